/*
 * Keeps peaks below a threshold with three look-ahead limiters. MchLimiter works sample by sample:
 * a ring per channel delays the signal, and a peak scales down the samples still waiting in it.
 * Limiter works frame by frame: it derives one target gain from the frame's peak and ramps to it
 * while the tail of the previous frame is being output. MBLimiter splits the signal with a filter
 * bank, runs one Limiter in place on each chosen band and sums the bands again. Within a limiter
 * the channels share one gain, which preserves their balance.
 */
#include "voxdsp/limiters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dynamics_tuning.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t kMaxChannels = 5;
constexpr int32_t kCrossoverBands = FilterBank::kBands;
// These linear limits correspond to -64 dB and +10 dB.
constexpr float kMinInputGain = 0.000630957f, kMaxInputGain = 3.1622777f;
constexpr float kMinLookAheadMs = 0.5f, kMaxLookAheadMs = 2.0f;
constexpr float kMchMinReleaseMs = 180.0f, kMchMaxReleaseMs = 400.0f;
// The product is truncated to whole samples: at 48 kHz it lies just under 20 and yields 19.
constexpr double kMchHoldSeconds = 0.001 * 0.41666666;
constexpr double kMchReleaseSeconds = 0.18;
constexpr float kMinReleaseMs = 8.0f, kMaxReleaseMs = 400.0f;
constexpr float kMaxHoldMs = 200.0f;
constexpr float kDefaultHoldMs = 24.0f;
// Places the target gain a hair below the exact ratio, leaving room for rounding in the later
// multiplications.
constexpr float kTargetMargin = 0.9999999f;
// Lies below any magnitude, so the first sample replaces it.
constexpr float kPeakStart = -0.1f;
constexpr int32_t kBiquadWords = 5;

float clampInputGain(float linear) { return std::min(std::max(linear, kMinInputGain), kMaxInputGain); }

// threshold / peak by multiplications only: the peak is scaled by powers of
// two into (0.5, 1], where a linear estimate and three Newton steps reach
// single precision, and the result is scaled back.
float ratioBelow(float threshold, float peak) {
    // An infinite peak would be halved for ever: nothing of it may pass.
    if (!(peak <= std::numeric_limits<float>::max())) return 0.0f;
    // Counts the halvings so they can be undone at the end. For threshold 0.5 and peak 2, the peak
    // becomes 1 with exponent 1, the steps yield 0.5 and one halving returns 0.25.
    int32_t exponent = 0;
    while (peak > 1.0f) {
        peak *= 0.5f;
        ++exponent;
    }
    // Without the test for a positive peak, zero would be doubled for ever.
    while (peak <= 0.5f && peak > 0.0f) {
        peak *= 2.0f;
        --exponent;
    }
    // The estimate is within about 9 % of 1 / peak, and each Newton step squares the relative
    // error: roughly 0.086, 0.0074, 5.5e-5, then 3e-9.
    float e = 2.914f - 2.0f * peak;
    e = e * (2.0f - peak * e);
    e = e * (2.0f - peak * e);
    float r = e * (2.0f - peak * e) * threshold;
    for (; exponent > 0; --exponent) r *= 0.5f;
    for (; exponent < 0; ++exponent) r *= 2.0f;
    return r;
}

// Direct form II with two state words. The first two coefficients are the feedback terms,
// subtracted here, and the other three are the feedforward terms.
float biquadSample(float x, const float *c, float *w) {
    const float v = x - c[0] * w[0] - c[1] * w[1];
    const float y = c[2] * v + c[3] * w[0] + c[4] * w[1];
    w[1] = w[0];
    w[0] = v;
    return y;
}

}  // namespace

// ---- MchLimiter ----

MchLimiter::MchLimiter(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t firstChannel)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      firstChannel_(std::max(firstChannel, 0)),
      lookAhead_(std::max(static_cast<int32_t>(samplingRate * 0.002), 1)),
      lookAheadInverse_(1.0f / static_cast<float>(lookAhead_)),
      holdSamples_(static_cast<uint32_t>(std::max(samplingRate * kMchHoldSeconds, 0.0))),
      releaseSamples_(std::max(static_cast<int32_t>(samplingRate * kMchReleaseSeconds), 1)),
      releaseInverse_(1.0f / static_cast<float>(releaseSamples_)),
      stride_(lookAhead_),
      delay_(static_cast<size_t>(kMaxChannels * lookAhead_), 0.0f) {
    afeLog("MchLimiter()\n");
    reset();
}

void MchLimiter::applySettings(const ConfLimiter &r) {
    setBypass(r.bypass);
    inputGain_ = clampInputGain(static_cast<float>(std::pow(10.0, r.inVol / 20.0)));
    afeLog("limiter invol Set to %fdB\n", static_cast<double>(r.inVol));
    threshold_ = static_cast<float>(std::pow(10.0, r.thresh / 20.0));
    setReleaseTime(r.release);
    const float ms = std::min(std::max(r.lookAhead, kMinLookAheadMs), kMaxLookAheadMs);
    // The delay was sized for the longest look-ahead at construction.
    lookAhead_ = std::min(std::max(static_cast<int32_t>(ms * 0.001f * samplingRate_), 1), stride_);
    lookAheadInverse_ = 1.0f / static_cast<float>(lookAhead_);
    // limitSample() wraps only when the position equals lookAhead_, so a position left beyond a
    // shortened ring would run on past it.
    position_ %= lookAhead_;
}

// A gain step already computed is not changed here; the next attack derives a new one from the
// inverse.
void MchLimiter::setReleaseTime(float ms) {
    const float used = std::min(std::max(ms, kMchMinReleaseMs), kMchMaxReleaseMs);
    releaseSamples_ = std::max(static_cast<int32_t>(used * 0.001f * samplingRate_), 1);
    releaseInverse_ = 1.0f / static_cast<float>(releaseSamples_);
}

void MchLimiter::setThreshold_dB(float db) { threshold_ = static_cast<float>(std::pow(10.0, db / 20.0)); }

void MchLimiter::setInputGain(float linear) { inputGain_ = clampInputGain(linear); }

// Returns the signal state to silence and unity gain but keeps the settings.
void MchLimiter::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    position_ = 0;
    holdCounter_ = 0;
    releaseCounter_ = 0;
    releaseStep_ = 0.0f;
    gain_ = 1.0f;
}

void MchLimiter::attack(float peak) {
    const float r = ratioBelow(threshold_, peak);
    // The peak was measured after the current gain was applied, so only the missing factor is
    // multiplied in.
    gain_ *= r;
    // The samples still in the delay fade into the reduction: r for the
    // newest, rising by (1 − r)/L per slot towards the oldest.
    const float step = (1.0f - r) * lookAheadInverse_;
    // For r = 0.5 and a ring of 4, the factors are 0.5, 0.625, 0.75 and 0.875, walking back from
    // the slot just written.
    float factor = r;
    int32_t slot = position_;
    for (int32_t i = 0; i < lookAhead_; ++i) {
        for (int32_t k = 0; k < numChannels_; ++k) delay_[k * stride_ + slot] *= factor;
        factor += step;
        slot = slot == 0 ? lookAhead_ - 1 : slot - 1;
    }
    // Zero means idle, so the hold counter starts at 1. Clearing the release counter lets a new
    // peak cancel a release in progress.
    holdCounter_ = 1;
    releaseCounter_ = 0;
    // Spreads the whole climb back to unity evenly over the release time.
    releaseStep_ = (1.0f - gain_) * releaseInverse_;
}

void MchLimiter::limitSample(int32_t n, const Frame<float> &input, Frame<float> &output) {
    float peak = kPeakStart;
    for (int32_t k = 0; k < numChannels_; ++k) {
        const int32_t channel = firstChannel_ + k;
        float &slot = delay_[k * stride_ + position_];
        // The input is read before the output is written, which lets both share a buffer, and the
        // old slot goes out before it is overwritten. Each sample thus leaves lookAhead_ calls
        // after it entered.
        const float x = input.data[channel * input.capacity + n];
        output.data[channel * output.capacity + n] = slot;
        // With limiting off the ring is a pure delay without input gain, so the latency does not
        // change.
        slot = limiting ? x * gain_ * inputGain_ : x;
        peak = std::max(peak, std::fabs(slot));
    }
    if (limiting) {
        if (peak > threshold_) {
            attack(peak);
        } else if (holdCounter_ > 0) {
            // The sample that ends the hold already takes the first release step.
            if (static_cast<uint32_t>(holdCounter_++) == holdSamples_) {
                holdCounter_ = 0;
                releaseCounter_ = 1;
                gain_ = std::min(gain_ + releaseStep_, 1.0f);
            }
        } else if (releaseCounter_ > 0) {
            // Rounding of the summed steps must not lift the gain above 1.
            gain_ = std::min(gain_ + releaseStep_, 1.0f);
            // Small steps may sum to slightly less than 1, so the gain is set exactly when the
            // count is reached.
            if (releaseCounter_++ == releaseSamples_) {
                releaseCounter_ = 0;
                gain_ = 1.0f;
                releaseStep_ = 0.0f;
            }
        }
    }
    if (++position_ == lookAhead_) position_ = 0;
}

void MchLimiter::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    // One past the highest channel used. A frame that does not fit is logged and its output is
    // left untouched.
    const int32_t last = firstChannel_ + numChannels_;
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < last || output.channels < last ||
        input.capacity < frameLength_ || output.capacity < frameLength_) {
        afeLog("MchLimiter: frame of %d/%d channels and %d/%d samples, channels %d-%d of %d samples needed\n",
               input.channels, output.channels, input.capacity, output.capacity, firstChannel_, last - 1, frameLength_);
        return;
    }
    for (int32_t n = 0; n < frameLength_; ++n) limitSample(n, input, output);
    output.length = frameLength_;
}

// ---- Limiter ----

Limiter::Limiter(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t channelBlock)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)),
      frameLength_(std::max(frameLength, 1)),
      samplingRate_(samplingRate),
      channelBlock_(std::max(channelBlock, 0)) {
    afeLog("Limiter()\n");
    processChannels_.resize(static_cast<size_t>(numChannels_));
    for (int32_t i = 0; i < numChannels_; ++i) processChannels_[i] = i;
    // These setters size the delay, the history and the hold length, which reset() below relies
    // on.
    setLookAhead(kMaxLookAheadMs);
    setHoldTime(kDefaultHoldMs);
    setReleaseTime(kMinReleaseMs);
    copy_.assign(static_cast<size_t>(numChannels_ * frameLength_), 0.0f);
    gains_.assign(static_cast<size_t>(frameLength_), 1.0f);
    reset();
}

void Limiter::applySettings(const ConfLimiterV2 &r) {
    setBypass(r.bypass);
    inputGain_ = clampInputGain(static_cast<float>(std::pow(10.0, r.inputVolumeDb / 20.0)));
    afeLog("limiter invol Set to %fdB\n", static_cast<double>(r.inputVolumeDb));
    threshold_ =
        std::min(std::max(static_cast<float>(std::pow(10.0, r.thresholdDb / 20.0)), kMinThreshold), kMaxThreshold);
    setLookAhead(r.lookAheadMs);
    setHoldTime(r.holdTimeMs);
    setReleaseTime(r.releaseTimeMs);
    processChannels_ = dynamics::slots(r.processChannels, numChannels_, 0, "Limiter", "channel");
    excursionEnabled_ = r.excursionLimiterEnabled;
    if (!excursionEnabled_) return;
    excursionFullScale_ = r.excursionFullscaleMm;
    // The excursion signal is compared in units of full scale: 0.4 mm of 0.8 mm becomes 0.5. A
    // zero full scale gives 1 instead of a division by zero.
    excursionThreshold_ = r.excursionFullscaleMm != 0.0f ? r.excursionThresholdMm / r.excursionFullscaleMm : 1.0f;
    // Four words per channel, two for each of the cascaded biquads.
    biquadState_.assign(static_cast<size_t>(numChannels_ * 4), 0.0f);
    excursion_.assign(static_cast<size_t>(numChannels_ * frameLength_), 0.0f);
    const auto copyBiquad = [](const AlignedBuffer &values, float *c, const char *name) {
        // Too short a list leaves the biquad with the coefficients it already had.
        if (values.count < kBiquadWords) {
            afeLog("Limiter: \"%s\" has %d of %d values, the biquad passes its input\n", name, values.count,
                   kBiquadWords);
            return;
        }
        for (int32_t k = 0; k < kBiquadWords; ++k) c[k] = values[k];
    };
    copyBiquad(r.m_coeffBiQuad1, biquad1_, "BiQuad Coeff1");
    copyBiquad(r.m_coeffBiQuad2, biquad2_, "BiQuad Coeff2");
}

void Limiter::setLookAhead(float ms) {
    const float used = std::min(std::max(ms, kMinLookAheadMs), kMaxLookAheadMs);
    // The delay is taken from each frame: it cannot be longer than one.
    lookAhead_ = std::min(std::max(static_cast<int32_t>(used * 0.001f * samplingRate_), 1), frameLength_);
    // Resizing also clears the stored tail, so a call between frames puts silence in its place.
    delay_.assign(static_cast<size_t>(kMaxChannels * lookAhead_), 0.0f);
}

void Limiter::setHoldTime(float ms) {
    const float used = std::min(std::max(ms, 0.0f), kMaxHoldMs);
    // The hold is rounded to whole frames: 24 ms at 48 kHz with 480 samples per frame is 2.4,
    // which becomes 2.
    holdFrames_ = static_cast<int32_t>(used * 0.001f * samplingRate_ / frameLength_ + 0.5f);
    // Room for the current frame and the held ones; 1 stands for no reduction.
    history_.assign(static_cast<size_t>(holdFrames_ + 1), 1.0f);
    historyPosition_ = 0;
    holdCounter_ = std::min(holdCounter_, holdFrames_);
}

void Limiter::setReleaseTime(float ms) {
    const float used = std::min(std::max(ms, kMinReleaseMs), kMaxReleaseMs);
    // After the release time the remaining distance to the target has shrunk to 0.37 of its start,
    // close to 1/e.
    releaseCoef_ = static_cast<float>(std::pow(0.37, 1.0 / (used * 0.001 * samplingRate_)));
}

void Limiter::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    gain_ = target_ = 1.0f;
    attackStep_ = 0.0f;
    // A full counter means that the hold has expired, so nothing is held after a reset.
    holdCounter_ = holdFrames_;
    historyPosition_ = 0;
    // A NaN frame must not outlive a reset in the history either.
    for (float &d : history_)
        if (!std::isfinite(d)) d = 1.0f;
    if (excursionEnabled_) std::fill(biquadState_.begin(), biquadState_.end(), 0.0f);
}

// Returns the gain that brings the peak of all rows, after input gain, just under the threshold:
// peak 0.8 at unity input gain with threshold 0.4 gives almost 0.5. Quieter frames return 1, and
// NaN samples are passed over because the comparison in std::max fails.
float Limiter::frameTarget(const float *rows, float threshold) const {
    float p = 0.0f;
    for (int32_t i = 0; i < numChannels_ * frameLength_; ++i) p = std::max(p, std::fabs(rows[i]));
    const float level = p * inputGain_;
    return threshold < level ? threshold * kTargetMargin / level : 1.0f;
}

// Chooses the gain curve for the frame from the target d: unity, attack, hold or release. The
// first lookAhead_ output samples come from the previous frame and the rest from this one.
void Limiter::fillOutput(Frame<float> &output, float d) {
    const int32_t late = frameLength_ - lookAhead_;
    if (d == 1.0f && gain_ == 1.0f) {
        std::fill(gains_.begin(), gains_.end(), 1.0f);
    } else if (d <= gain_) {
        // The ramp ends on d just as the last delayed sample leaves, so this frame's own samples
        // start at the reduced gain. From 1 to 0.6 over 4 samples the gains are 0.9, 0.8, 0.7 and
        // 0.6.
        attackStep_ = (gain_ - d) / static_cast<float>(lookAhead_);
        float g = gain_;
        for (int32_t n = 0; n < lookAhead_; ++n) gains_[n] = g -= attackStep_;
        for (int32_t n = lookAhead_; n < frameLength_; ++n) gains_[n] = d;
        // Storing d itself drops the rounding left by the repeated subtraction. An equal target
        // also lands in this branch and restarts the hold.
        gain_ = target_ = d;
        holdCounter_ = 0;
    } else if (holdCounter_ < holdFrames_) {
        std::fill(gains_.begin(), gains_.end(), gain_);
        ++holdCounter_;
    } else {
        // While delayed samples are still going out the target may fall but not rise.
        target_ = std::min(d, target_);
        for (int32_t n = 0; n < lookAhead_; ++n)
            gains_[n] = gain_ = releaseCoef_ * gain_ + (1.0f - releaseCoef_) * target_;
        // From here on the target is the lowest one in the history, so a peak within the hold span
        // still limits the recovery.
        target_ = *std::min_element(history_.begin(), history_.end());
        target_ = std::min(target_, 1.0f);
        for (int32_t n = lookAhead_; n < frameLength_; ++n)
            gains_[n] = gain_ = releaseCoef_ * gain_ + (1.0f - releaseCoef_) * target_;
    }
    for (int32_t i = 0; i < numChannels_; ++i) {
        // Skips the rows of earlier blocks: with 2 channels, block 3 and channel 1, the output row
        // is 7.
        float *out = output.data + (processChannels_[i] + numChannels_ * channelBlock_) * output.capacity;
        const float *delayed = delay_.data() + i * lookAhead_;
        const float *row = copy_.data() + i * frameLength_;
        // The delay holds raw samples; input gain is applied here, once, on the way out.
        for (int32_t n = 0; n < lookAhead_; ++n) out[n] = delayed[n] * inputGain_ * gains_[n];
        for (int32_t n = 0; n < late; ++n) out[lookAhead_ + n] = row[n] * inputGain_ * gains_[lookAhead_ + n];
    }
}

void Limiter::process(const Frame<float> &input, Frame<float> &output) {
    // Copying first lets channels outside processChannels_ pass through, without the look-ahead
    // delay. Bypassed or unfitting frames end up as this plain copy.
    if (input.data != output.data) copyFrame(input, output);
    if (bypass) return;
    const int32_t base = numChannels_ * channelBlock_;
    const bool fits = input.interleaved == 0 && output.interleaved == 0 && input.capacity >= frameLength_ &&
                      output.capacity >= frameLength_ &&
                      std::all_of(processChannels_.begin(), processChannels_.end(), [&](int32_t ch) {
                          return base + ch < input.channels && base + ch < output.channels;
                      });
    if (!fits) {
        afeLog("Limiter: frame of %d/%d channels and %d/%d samples does not fit block %d of %d channels, %d samples\n",
               input.channels, output.channels, input.capacity, output.capacity, channelBlock_, numChannels_,
               frameLength_);
        return;
    }
    for (int32_t i = 0; i < numChannels_; ++i) {
        const float *in = input.data + (base + processChannels_[i]) * input.capacity;
        // Working from packed copies allows the output to overwrite the input when both are the
        // same frame.
        std::memcpy(copy_.data() + i * frameLength_, in, static_cast<size_t>(frameLength_) * sizeof(float));
        if (!excursionEnabled_) continue;
        float *x = excursion_.data() + i * frameLength_;
        float *w = biquadState_.data() + i * 4;
        for (int32_t n = 0; n < frameLength_; ++n)
            x[n] = biquadSample(biquadSample(in[n], biquad1_, w), biquad2_, w + 2);
    }
    float d = frameTarget(copy_.data(), threshold_);
    // The stricter of the two limits decides the gain for all channels.
    if (excursionEnabled_) d = std::min(d, frameTarget(excursion_.data(), excursionThreshold_));
    // Stored before fillOutput() so that the minimum over the history includes the current frame.
    history_[historyPosition_] = d;
    historyPosition_ = (historyPosition_ + 1) % static_cast<int32_t>(history_.size());
    fillOutput(output, d);
    const int32_t late = frameLength_ - lookAhead_;
    // Must come after fillOutput(), which still needs the previous tail.
    for (int32_t i = 0; i < numChannels_; ++i)
        std::memcpy(delay_.data() + i * lookAhead_, copy_.data() + i * frameLength_ + late,
                    static_cast<size_t>(lookAhead_) * sizeof(float));
    output.length = input.length;
}

// ---- MBLimiter ----

MBLimiter::MBLimiter(int32_t frameLength, int32_t samplingRate, const ConfMBLimiter &r)
    : bypass(r.bypass),
      filterBank_(std::min<uint32_t>(r.numChannels, kMaxChannels), frameLength, samplingRate),
      mixer_(static_cast<int32_t>(filterBank_.numChannels()), kCrossoverBands, frameLength),
      numChannels_(static_cast<int32_t>(filterBank_.numChannels())),
      numBands_(static_cast<int32_t>(std::min<uint32_t>(r.numBands, kCrossoverBands))),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate) {
    afeLog("Sampling Frequency = %d \n", samplingRate);
    processBands_ = dynamics::slots(r.processBands, numBands_, kCrossoverBands, "MBLimiter", "band");
    processChannels_ = dynamics::slots(r.processChannels, numChannels_, 0, "MBLimiter", "channel");
    remap_ = dynamics::remaps(processChannels_);
    filterBank_.setBypass(bypass);
    mixer_.bypass = bypass;
    const int32_t crossovers = std::min(r.filterBankFC.count, kCrossoverBands - 1);
    // Frequencies are cut to whole hertz, and surplus entries are ignored since n bands have n - 1
    // crossovers.
    for (int32_t i = 0; i < crossovers; ++i)
        filterBank_.setCrossover(static_cast<float>(static_cast<int32_t>(r.filterBankFC[i])), i);
    // Sized for all crossover bands even if fewer are limited; the others still reach the mixer,
    // without limiting.
    bandFrame_ = Frame<float>(kCrossoverBands * numChannels_, frameLength_);
    if (remap_) remapFrame_ = Frame<float>(numChannels_, frameLength_);
    for (int32_t b = 0; b < numBands_; ++b)
        limiters_.emplace_back(new Limiter(numChannels_, frameLength_, samplingRate_, processBands_[b]));
    bandThreshold_.assign(static_cast<size_t>(numBands_), 0.0f);
    // The limiters and bandThreshold_ must exist by now, since this call writes to both.
    applySettings(r);
    reset();
}

void MBLimiter::applySettings(const ConfMBLimiter &r) {
    for (int32_t b = 0; b < numBands_; ++b) {
        ConfLimiterV2 band;
        band.bypass = r.bypass;
        band.excursionLimiterEnabled = false;
        band.lookAheadMs = r.m_lookAheadLen_ms;
        band.processChannels.resize(numChannels_, 16);
        // Channels are already packed in order inside each band block, so every limiter uses the
        // identity order.
        for (int32_t c = 0; c < numChannels_; ++c) band.processChannels.ints()[c] = c;
        band.inputVolumeDb = dynamics::element(r.m_inVol1, b, 0.0f, "MBLimiter", "Input Volume");
        band.thresholdDb = dynamics::element(r.m_thresh_dB, b, 0.0f, "MBLimiter", "Threshold");
        band.holdTimeMs = dynamics::element(r.m_holdTime_ms, b, 0.0f, "MBLimiter", "Hold Time");
        band.releaseTimeMs = dynamics::element(r.m_releaseTime_ms, b, 0.0f, "MBLimiter", "Release Time");
        // Keeps the requested value in decibels, whereas the limiter clamps its own linear
        // threshold.
        bandThreshold_[b] = band.thresholdDb;
        limiters_[b]->applySettings(band);
    }
}

void MBLimiter::reset() {
    filterBank_.reset();
    for (auto &limiter : limiters_) limiter->reset();
    afeLog("MBLimiter Blk Reset \n");
}

float MBLimiter::getBandThreshold(int32_t band) const {
    // An unknown band yields 0, which cannot be told apart from a threshold of 0 dB.
    return band >= 0 && band < numBands_ ? bandThreshold_[band] : 0.0f;
}

void MBLimiter::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (!dynamics::channelsFit("MBLimiter", input, output, frameLength_, numChannels_, processChannels_)) return;
    // Selected channels are gathered into consecutive rows for the filter bank and scattered back
    // after mixing; with the plain order the frames are used directly.
    if (remap_) dynamics::gatherChannels(input, remapFrame_, processChannels_, numChannels_, frameLength_);
    filterBank_.process(remap_ ? remapFrame_ : input, bandFrame_);
    // Each limiter changes only the rows of its own band block, so all can work in place on the
    // shared frame.
    for (auto &limiter : limiters_) limiter->process(bandFrame_, bandFrame_);
    mixer_.sumBands(bandFrame_, remap_ ? remapFrame_ : output);
    if (remap_) dynamics::scatterChannels(remapFrame_, output, processChannels_, numChannels_, frameLength_);
    output.length = frameLength_;
}

}  // namespace voxdsp
