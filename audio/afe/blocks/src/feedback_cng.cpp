/*
 * Two independent spectral tools. The feedback reducer follows an envelope per subband, finds
 * bands that stand far above their neighbours and attenuates them in both frames for a set number
 * of frames, so a detection takes effect from the next call. The comfort noise generator replaces
 * bins below a given noise floor with values at that floor, with a pseudo-random sign. Both carry
 * state from frame to frame, which reset() returns to its start.
 */
#include "voxdsp/feedback_cng.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {

namespace {

constexpr int32_t kDefaultHalfGroup = 16;
constexpr float kDefaultMaxEnvDiff = 6.0f;
constexpr float kDefaultMinEnvAmpl = 0.1f;
constexpr int32_t kDefaultRampDown = 31;
constexpr float kDefaultAttack = 1.0f;
constexpr float kDefaultDecay = 0.0625f;
constexpr float kDefaultAttenuation = 0.05f;
constexpr int32_t kDefaultCngBands = 128;
constexpr const char *kRandomFillerCng = "Random Filler CNG";

// Bins are packed kBinsPerVcplx to an element, so the bin index is divided before it is compared
// with the frame's capacity.
bool validBin(const SBFrame &frame, int32_t channel, int32_t k) {
    return channel < frame.channels && k / kBinsPerVcplx < frame.capacity;
}

}  // namespace

AfrConfig defaultAfrConfig() {
    AfrConfig c;
    c.halfSizeSbGroups = kDefaultHalfGroup;
    c.maxEnvDiff = kDefaultMaxEnvDiff;
    c.minSbEnvAmpl = kDefaultMinEnvAmpl;
    c.attenuationRampDown = kDefaultRampDown;
    c.sbEnvelopeAttack = kDefaultAttack;
    c.sbEnvelopeDecay = kDefaultDecay;
    c.sbAttenuation = kDefaultAttenuation;
    return c;
}

AdaptiveFeedbackReducer::AdaptiveFeedbackReducer(const AfrConfig &config, int32_t subbands)
    : bypass(config.bypass),
      bands_(std::max(subbands, 0)),
      half_(std::max(config.halfSizeSbGroups, 0)),
      maxEnvDiff_(config.maxEnvDiff),
      minEnvAmpl_(config.minSbEnvAmpl),
      rampDown_(config.attenuationRampDown) {
    // A window wider than the bands covers them all.
    width_ = std::min(2 * half_ + 1, bands_);
    const size_t n = static_cast<size_t>(bands_);
    attack_.assign(n, config.sbEnvelopeAttack);
    decay_.assign(n, config.sbEnvelopeDecay);
    attenuation_.assign(n, config.sbAttenuation);
    reset();
}

void AdaptiveFeedbackReducer::reset() {
    const size_t n = static_cast<size_t>(bands_);
    envelopes_.assign(n, 0.0);
    counters_.assign(n, 0);
    neighbours_.assign(n, 0.0);
    minEnvelope_ = maxEnvelope_ = 0.0;
}

// Near the edges the window stops sliding instead of shrinking, so its width stays the same. With
// 128 bands and a half size of 16 the width is 33: band 5 starts at 0, and band 120 at 95 instead
// of 104.
int32_t AdaptiveFeedbackReducer::windowStart(int32_t k) const {
    return std::min(std::max(k - half_, 0), bands_ - width_);
}

// Window sum minus the band's own envelope; the windows at the edges are the
// first and last full windows.
void AdaptiveFeedbackReducer::neighbourSums() {
    double sum = 0.0;
    for (int32_t i = 0; i < width_; ++i) sum += envelopes_[i];
    int32_t start = 0;
    minEnvelope_ = maxEnvelope_ = bands_ > 0 ? envelopes_[0] : 0.0;
    for (int32_t k = 0; k < bands_; ++k) {
        const int32_t wanted = windowStart(k);
        // Slides the sum by adding the band that enters and removing the one that leaves, so the
        // cost does not grow with the window's width.
        while (start < wanted) {
            sum += envelopes_[start + width_] - envelopes_[start];
            ++start;
        }
        neighbours_[k] = sum - envelopes_[k];
        minEnvelope_ = std::min(minEnvelope_, envelopes_[k]);
        maxEnvelope_ = std::max(maxEnvelope_, envelopes_[k]);
    }
}

void AdaptiveFeedbackReducer::process(SBFrame &frameA, SBFrame &frameB) {
    if (bypass || bands_ == 0) return;
    // Number of neighbours in a full window. Multiplying the envelope by it compares against the
    // neighbours' mean without dividing by a sum that may be 0. With 32 neighbours of 0.4 and a
    // limit of 6, an envelope of 3 is a peak: 96 > 76.8.
    const double groupSize = 2.0 * half_;
    for (int32_t k = 0; k < bands_; ++k) {
        if (!validBin(frameA, 0, k)) break;
        vcplx &a = frameA.at(0, k / kBinsPerVcplx);
        const int32_t lane = k % kBinsPerVcplx;
        const double x = std::fabs(a.re[lane]) + std::fabs(a.im[lane]);
        // A NaN or infinite sample is kept out of the envelope, which could not recover from it.
        if (std::isfinite(x)) {
            const double c = x > envelopes_[k] ? attack_[k] : decay_[k];
            envelopes_[k] = x * c + envelopes_[k] * (1.0 - c);
        }
        // The envelope above was taken before attenuation, so a reduced band is still judged by
        // its incoming level and does not release itself.
        if (counters_[k] == 0) continue;
        a.re[lane] *= attenuation_[k];
        a.im[lane] *= attenuation_[k];
        if (validBin(frameB, 0, k)) {
            vcplx &b = frameB.at(0, k / kBinsPerVcplx);
            b.re[lane] *= attenuation_[k];
            b.im[lane] *= attenuation_[k];
        }
        --counters_[k];
    }
    neighbourSums();
    // A peak's own envelope leaves its neighbours' sums, so that a band
    // beside a peak is judged against its quiet neighbours only.
    for (int32_t p = 0; p < bands_; ++p) {
        // Sums already lowered by earlier peaks are used here, so a second peak close to a
        // stronger one can still be found. The limit at 0 below absorbs rounding and repeated
        // subtraction.
        if (!(envelopes_[p] * groupSize > maxEnvDiff_ * neighbours_[p])) continue;
        const int32_t start = windowStart(p);
        for (int32_t k = start; k < start + width_; ++k) {
            if (k == p) continue;
            neighbours_[k] = std::max(neighbours_[k] - envelopes_[p], 0.0);
        }
    }
    // Keeps faint bands from counting as feedback just because their neighbours are fainter. With
    // envelopes from 0 to 10 and a factor of 0.1, a band must exceed 1.
    const double amplitudeFloor = (minEnvelope_ + maxEnvelope_) * minEnvAmpl_;
    for (int32_t k = 0; k < bands_; ++k) {
        // A band that is still a peak gets its full count again, so the countdown runs out only
        // after the peak has gone.
        if (envelopes_[k] * groupSize > maxEnvDiff_ * neighbours_[k] && envelopes_[k] > amplitudeFloor)
            counters_[k] = rampDown_;
    }
}

ComfortNoiseGenerator::ComfortNoiseGenerator() : bypass(false), channels(1), bands(kDefaultCngBands) {}

ComfortNoiseGenerator::ComfortNoiseGenerator(const CngConfig &config)
    : bypass(config.bypass), channels(std::max(config.numChannels, 0)), bands(std::max(config.numBands, 0)) {}

void ComfortNoiseGenerator::reset() {
    // Restarts both the axis alternation and the random sequence, so equal input after a reset
    // gives equal noise.
    realAxis_ = true;
    state_ = kSeed;
}

// Needs one floor pointer per channel, each with a value for every band processed. Input and
// output may be the same frame, because each bin is read into locals before it is written.
void ComfortNoiseGenerator::process(const SBFrame &in, SBFrame &out, const float *const *floor) {
    if (bypass || floor == nullptr) {
        if (&in != &out && in.data != nullptr && out.data != nullptr)
            std::memcpy(out.data, in.data, static_cast<size_t>(std::min(in.total, out.total)) * sizeof(vcplx));
        out.length = in.length;
        return;
    }
    for (int32_t c = 0; c < channels; ++c) {
        for (int32_t k = 0; k < bands; ++k) {
            if (!validBin(in, c, k) || !validBin(out, c, k)) break;
            const int32_t lane = k % kBinsPerVcplx;
            const vcplx &x = in.at(c, k / kBinsPerVcplx);
            vcplx &y = out.at(c, k / kBinsPerVcplx);
            const float re = x.re[lane], im = x.im[lane];
            const float level = floor[c][k];
            // Written as a negated comparison so that a NaN bin or floor also takes the copy
            // branch and is not replaced by noise.
            if (!(std::sqrt(re * re + im * im) < level)) {
                y.re[lane] = re;
                y.im[lane] = im;
                continue;
            }
            // Xorshift generator; it would stay at zero forever from a zero state, so kSeed must
            // not be 0. It advances for filled bins only, so the sequence depends on channel and
            // band order.
            uint32_t s = state_;
            s ^= s << 13;
            s ^= s >> 17;
            state_ = s ^ (s << 5);
            const float value = (s & 1u) != 0 ? level : -level;
            // The whole level goes on one axis, so the filled bin's magnitude equals the floor
            // exactly; the axis alternates from one filled bin to the next.
            y.re[lane] = realAxis_ ? value : 0.0f;
            y.im[lane] = realAxis_ ? 0.0f : value;
            realAxis_ = !realAxis_;
        }
    }
    out.length = in.length;
}

// The name must match exactly. A null or different name ends the whole process, so callers get no
// error value to handle.
ComfortNoiseGenerator makeComfortNoiseGenerator(const char *typeName, const CngConfig &config) {
    if (typeName == nullptr || std::strcmp(typeName, kRandomFillerCng) != 0) {
        afeLog("Error: CNG type not supported!\n");
        std::exit(0);
    }
    return ComfortNoiseGenerator(config);
}

}  // namespace voxdsp
