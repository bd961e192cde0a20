/*
 * Splits a stereo signal into left and right without the centre, the centre itself and a plain
 * downmix, by overlapped FFT frames. process() collects input in history_; after hop_ new samples
 * transformFrame() windows and transforms both channels, computeMask() rates per bin how alike
 * they are, buildCentreFilter() turns that mask into a filter, and overlapAdd() pushes one
 * finished hop per output into queue_. process() then takes one frame from the queues, which start
 * with enough zeros to cover calls that complete no hop. scratch_ and filter_ are reused for
 * several stages of a frame, so the order inside transformFrame() matters.
 */
#include "voxdsp/centre_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kSilentPower = 2.751221472863105e-11f;
constexpr float kSilentBin = 3.814697265625e-06f;  // 2^-18
constexpr float kTiny = 5.2452087e-06f;
constexpr float kExponentTop = 0.99999475f;
constexpr float kLn2 = 0.6931f;
constexpr float kDecibelPerNeper = 4.342944819032518f;
constexpr float kPhaseScale = 0.9187f / 25.0f;

// Geometry: FFT size and hop, normal and low latency.
constexpr int32_t kFftNormal = 2048, kHopNormal = 1536;
constexpr int32_t kFftLow = 512, kHopLow = 384;

// The taper's flanks are a cumulative Hann curve t − sin(2πt)/2π placed so
// that its first values are 1.4817e-4, 1.80975e-4, 2.18285e-4, 2.60388e-4
// (2048 points; the 512-point table is the same curve at a quarter of the
// scale). The falling flank is the complement of the rising one at the hop,
// so that overlapped frames add up to one and centre plus side gives back
// the input.
constexpr double kRiseOffset = 14.4894, kRiseSpan = 512.828;

// With n = 2048 and hop = 1536 the overlap is 512 and each flank 514 long. Position 1536 is j = 2
// of the falling flank and index 0 of the next frame's rise: 1 - 1.48e-4 plus 1.48e-4 makes 1. The
// rise reaches 1 before its end, so the falling flank ends at 0.
std::vector<float> taperWindow(int32_t n, int32_t hop) {
    const int32_t overlap = n - hop;
    const int32_t flank = overlap + 2;
    const double scale = static_cast<double>(overlap) / (kFftNormal - kHopNormal);
    std::vector<float> w(static_cast<size_t>(n), 1.0f);
    std::vector<double> rise(static_cast<size_t>(flank));
    for (int32_t i = 0; i < flank; ++i) {
        const double t = std::min(1.0, (i + kRiseOffset * scale) / (kRiseSpan * scale));
        rise[static_cast<size_t>(i)] = t - std::sin(2.0 * M_PI * t) / (2.0 * M_PI);
        w[static_cast<size_t>(i)] = static_cast<float>(rise[static_cast<size_t>(i)]);
    }
    // Falling flank j (from n − flank) meets the next frame's rise at j − 2.
    for (int32_t j = 0; j < flank; ++j) {
        const double value = j < 2 ? 1.0 : 1.0 - rise[static_cast<size_t>(j - 2)];
        w[static_cast<size_t>(n - flank + j)] = static_cast<float>(value);
    }
    return w;
}

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

CentreExtractor::CentreExtractor(const CentreExtractorConfig &config, int32_t frameLength)
    : config_(config), frameLength_(std::max(frameLength, 1)) {
    n_ = config.lowLatency ? kFftLow : kFftNormal;
    hop_ = config.lowLatency ? kHopLow : kHopNormal;
    bins_ = n_ / 2 + 1;
    // Filtering n samples with n taps gives 2n - 1 samples, so a transform of 2n points keeps the
    // convolution from wrapping round.
    n2_ = 2 * n_;
    window_ = taperWindow(n_, hop_);
    for (auto *v : {&alpha_, &mask_, &previousMask_, &midPower_}) v->assign(static_cast<size_t>(bins_), 0.0f);
    for (int c = 0; c < 2; ++c) {
        history_[c].assign(static_cast<size_t>(n_), 0.0f);
        spectrum_[c].assign(static_cast<size_t>(n2_ + 2), 0.0f);
        wide_[c].assign(static_cast<size_t>(n2_ + 2), 0.0f);
    }
    filter_.assign(static_cast<size_t>(n2_ + 2), 0.0f);
    scratch_.assign(static_cast<size_t>(n2_ + 2), 0.0f);
    // The smallest prefill that keeps the queue from running dry. With frames of 128 and a hop of
    // 384 it is 384 - 128 = 256: two calls drain it to 0, the third adds 384 and takes 128, which
    // leaves 256 again.
    prefill_ = hop_ - gcd(frameLength_, hop_);
    for (auto &o : overlap_) o.assign(static_cast<size_t>(n2_), 0.0f);
    for (auto &q : queue_) q.assign(static_cast<size_t>(prefill_ + 2 * (hop_ + frameLength_)), 0.0f);
    queueFill_ = prefill_;
    forward_.reset(fftPlanCreate(n_, 1));
    inverse_.reset(fftPlanCreate(n_, -1));
    forwardWide_.reset(fftPlanCreate(n2_, 1));
    inverseWide_.reset(fftPlanCreate(n2_, -1));
    setUpdateRates(config.filterUpdateRateMs, config.leakageHz);
}

// An input sample enters at n - hop in the frame, overlapAdd() moves it by n / 2, and the prefill
// comes on top. In low latency with frames of 128 that is 128 + 256 + 256 = 640 samples.
int32_t CentreExtractor::latency() const { return prefill_ + 3 * n_ / 2 - hop_; }

void CentreExtractor::setUpdateRates(float filterUpdateRateMs, float leakageHz) {
    const double framesPerSecond = static_cast<double>(kSampleRate) / hop_;
    // The step per hop that shrinks a mask error to 0.001 of its size within filterUpdateRateMs.
    // If that time spans 10 hops, the factor is 1 - 0.001^0.1, about 0.5. A time of 0 gives 1,
    // which makes computeMask() skip smoothing altogether.
    baseFactor_ = filterUpdateRateMs == 0.0f
                      ? 1.0f
                      : static_cast<float>(1.0 - std::pow(0.001, 1.0 / (filterUpdateRateMs / 1000.0 * framesPerSecond)));
    std::fill(alpha_.begin(), alpha_.end(), baseFactor_);
    if (leakageHz != 0.0f) {
        // The leakage frequency in bins of the wide transform.
        const float b = leakageHz / kSampleRate * static_cast<float>(n2_);
        std::vector<float> e(static_cast<size_t>(n2_ / 2 + 1));
        for (size_t k = 0; k < e.size(); ++k) {
            const float kf = static_cast<float>(k);
            float v = 1.0f - std::exp(-(kLn2 / b) * kf);
            // Here kf cancels out and v is 0.5 * kf / b, a straight line that meets the
            // exponential curve at 0.5 when kf equals b. With b = 8, bin 4 gets 0.25, bin 8 gets
            // 0.5 and bin 16 about 0.75.
            if (kf < b && k > 0) v = 1.0f - std::exp(kf * std::log(1.0f - 0.5f * kf / b) / kf);
            if (v < kTiny) v = 0.0f;
            if (v > kExponentTop) v = 1.0f;
            e[k] = v;
        }
        // The curve gives 0 at DC, which would stop that bin's smoothing from moving, so it
        // borrows its neighbour's exponent.
        e[0] = e[1];
        // The exponent slows low bins down: 1 keeps baseFactor_, smaller values give smaller
        // steps. Index 2k is used because e is laid out in wide bins.
        for (int32_t k = 0; k < bins_; ++k)
            alpha_[static_cast<size_t>(k)] = 1.0f - std::pow(1.0f - baseFactor_, e[static_cast<size_t>(2 * k)]);
    }
    // Lower limit for every bin: a mask error falls to 0.001 within one second at the latest.
    const float floor = 1.0f - std::pow(0.001f, static_cast<float>(hop_) / kSampleRate);
    for (float &a : alpha_) a = std::max(a, floor);
}

// Leaves alpha_ alone, so the update rates survive. The spectra and work buffers need no clearing
// because a frame overwrites them before reading them. Queue positions go back to the prefill,
// which keeps latency() valid.
void CentreExtractor::reset() {
    for (auto *v : {&mask_, &previousMask_, &midPower_}) std::fill(v->begin(), v->end(), 0.0f);
    for (auto &h : history_) std::fill(h.begin(), h.end(), 0.0f);
    for (auto &o : overlap_) std::fill(o.begin(), o.end(), 0.0f);
    for (auto &q : queue_) std::fill(q.begin(), q.end(), 0.0f);
    pending_ = 0;
    queueRead_ = 0;
    queueFill_ = prefill_;
}

void CentreExtractor::process(const Frame<float> &in, Frame<float> &out) {
    // This path does not touch the queues, so its output lacks the delay that latency() reports.
    if (!config_.enable || bypass) {
        copyFrame(in, out);
        return;
    }
    if (in.interleaved != 0 || out.interleaved != 0 || in.channels < 1 || out.channels < 3 ||
        in.capacity < frameLength_ || out.capacity < frameLength_) {
        afeLog("CentreExtractor: frames of %d/%d channels and %d/%d samples, stereo in, three channels of %d out needed\n",
               in.channels, out.channels, in.capacity, out.capacity, frameLength_);
        copyFrame(in, out);
        return;
    }
    // For mono input both pointers name the same channel, so left equals right and the fresh mask
    // is 1 in every bin.
    const float *source[2] = {in.data, in.data + (in.channels > 1 ? in.capacity : 0)};
    int32_t done = 0;
    while (done < frameLength_) {
        // Stops at the hop boundary, so a long frame can complete several hops in one call and a
        // short one may complete none.
        const int32_t take = std::min(hop_ - pending_, frameLength_ - done);
        for (int c = 0; c < 2; ++c)
            std::memcpy(history_[c].data() + (n_ - hop_ + pending_), source[c] + done, static_cast<size_t>(take) * sizeof(float));
        pending_ += take;
        done += take;
        if (pending_ < hop_) continue;
        transformFrame();
        for (auto &h : history_) std::memmove(h.data(), h.data() + hop_, static_cast<size_t>(n_ - hop_) * sizeof(float));
        pending_ = 0;
    }
    const int32_t outputs = std::min(out.channels, kOutputs);
    for (int32_t c = 0; c < outputs; ++c)
        std::memcpy(out.data + c * out.capacity, queue_[c].data() + queueRead_, static_cast<size_t>(frameLength_) * sizeof(float));
    // The fourth output is computed in any case; without downmix it is overwritten with silence
    // here.
    if (!config_.downmix && outputs > 3) std::fill(out.data + 3 * out.capacity, out.data + 3 * out.capacity + frameLength_, 0.0f);
    queueRead_ += frameLength_;
    queueFill_ -= frameLength_;
    out.length = frameLength_;
}

void CentreExtractor::transformFrame() {
    // Windowed frames, zero-padded to the wide transform; the narrow
    // transform's bin k is the wide transform's bin 2k.
    for (int c = 0; c < 2; ++c) {
        float *time = scratch_.data();
        std::fill(time, time + n2_, 0.0f);
        for (int32_t i = 0; i < n_; ++i) time[i] = history_[c][static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
        // overlapAdd() needs the windowed samples later, while scratch_ is reused for the next
        // channel and for the filter taps.
        std::memcpy(wide_[c].data(), time, static_cast<size_t>(n_) * sizeof(float));
        fftRealExecute(time, spectrum_[c].data(), forwardWide_.get());
    }
    // The mask must be ready before the filter is built, and the filter before the product below,
    // whose inverse transform then overwrites it.
    computeMask();
    buildCentreFilter();
    // Centre spectrum 0.5 (L + R) H over the wide transform.
    float *centre = scratch_.data();
    const float *l = spectrum_[0].data(), *r = spectrum_[1].data(), *h = filter_.data();
    for (int32_t k = 0; k <= n_; ++k) {
        const float sr = 0.5f * (l[2 * k] + r[2 * k]), si = 0.5f * (l[2 * k + 1] + r[2 * k + 1]);
        centre[2 * k] = sr * h[2 * k] - si * h[2 * k + 1];
        centre[2 * k + 1] = sr * h[2 * k + 1] + si * h[2 * k];
    }
    centre[1] = 0.0f;
    fftRealExecute(centre, filter_.data(), inverseWide_.get());  // filter_ now holds the centre samples
    overlapAdd();
}

void CentreExtractor::computeMask() {
    // Turns the exponent into decibels: ln m below equals magnitudeSensitivity times the level
    // difference in dB.
    const float magnitudePower = kDecibelPerNeper * config_.magnitudeSensitivity;
    const float phase = kPhaseScale * config_.phaseSensitivity;
    const bool smoothing = baseFactor_ != 1.0f;
    for (int32_t k = 0; k < bins_; ++k) {
        float lr = spectrum_[0][static_cast<size_t>(4 * k)], li = spectrum_[0][static_cast<size_t>(4 * k + 1)];
        float rr = spectrum_[1][static_cast<size_t>(4 * k)], ri = spectrum_[1][static_cast<size_t>(4 * k + 1)];
        // Taken before the silence substitution below changes lr and rr, so that midPower_ sees
        // the real sum.
        const float midRe = lr + rr, midIm = li + ri;
        float lp = lr * lr + li * li, rp = rr * rr + ri * ri;
        // A silent bin is replaced by a tiny real value, which keeps rp / lp finite. If both sides
        // are silent they become equal, and the fresh mask is 1.
        if (lp < kSilentPower) {
            lr = kSilentBin;
            li = 0.0f;
            lp = kSilentBin * kSilentBin;
        }
        if (rp < kSilentPower) {
            rr = kSilentBin;
            ri = 0.0f;
            rp = kSilentBin * kSilentBin;
        }
        // ρ = R / L: |ρ|² = |R|² / |L|², arg ρ = arg(R conj(L)).
        const float m = std::pow(rp / lp, magnitudePower);
        const float theta = std::atan2(ri * lr - rr * li, rr * lr + ri * li);
        // Dividing the phase angle by the bin's radians per sample gives a time difference in
        // samples, so one sensitivity suits every frequency. DC has no such frequency and takes a
        // tiny value to avoid dividing by zero.
        const float omega = k == 0 ? kTiny : 2.0f * kPi * static_cast<float>(k) / static_cast<float>(n_);
        const float x = phase * theta / omega, x2 = x * x;
        // 1 for equal levels, and the same whichever side is louder, since m and 1 / m give one
        // result. At sensitivity 0.1 and a power ratio of 4, m is about 1.83 and the similarity
        // 0.84.
        const float similarity = 2.0f * m / (m * m + 1.0f);
        // The denominator is 8! times the series of cosh x up to x^8, so this approximates 1 /
        // cosh x: 1 at x = 0, falling towards 0 as the time difference grows.
        const float rational =
            40320.0f / ((x2 + 17.98435907965805f) * (x2 + 2.467478827526231f) * (x2 * x2 + 35.54816209281572f * x2 + 908.5987257237348f));
        const float fresh = similarity * rational;
        float &previous = previousMask_[static_cast<size_t>(k)];
        if (!smoothing) {
            mask_[static_cast<size_t>(k)] = fresh;
            continue;
        }
        const float delta = fresh - previous;
        // Only large changes are smoothed; a small one is taken over at once.
        bool follow = delta * delta > config_.centreMagnitudeDifferenceThreshold;
        if (config_.useMomentum) {
            const float midPower = midRe * midRe + midIm * midIm;
            // Last frame's power over this one's, so above 1 where the bin is fading. With
            // momentum, smoothing also needs this ratio to exceed its threshold.
            const float ratio = midPower_[static_cast<size_t>(k)] / (midPower + kTiny);
            midPower_[static_cast<size_t>(k)] = midPower;
            follow = follow && ratio > config_.midPowerRatioThreshold;
        }
        const float value = follow ? previous + alpha_[static_cast<size_t>(k)] * delta : fresh;
        mask_[static_cast<size_t>(k)] = value;
        previous = value;
    }
}

void CentreExtractor::buildCentreFilter() {
    // The mask times (−1)^k is the narrow response of a zero-phase filter
    // moved by half a frame; its n taps, zero-padded, give the wide response,
    // whose even bins are the mask again and whose odd bins interpolate.
    float *packed = filter_.data();
    std::fill(packed, packed + n_ + 2, 0.0f);
    for (int32_t k = 0; k < bins_; ++k) packed[2 * k] = (k & 1) ? -mask_[static_cast<size_t>(k)] : mask_[static_cast<size_t>(k)];
    float *taps = scratch_.data();
    fftRealExecute(packed, taps, inverse_.get());
    std::fill(taps + n_, taps + n2_, 0.0f);
    fftRealExecute(taps, filter_.data(), forwardWide_.get());
}

void CentreExtractor::overlapAdd() {
    const float *centre = filter_.data();
    // The filter's taps are centred on n / 2, so the unfiltered samples are moved by the same
    // amount. Without it the centre would not line up with the input it is subtracted from.
    const int32_t offset = n_ / 2;
    for (int32_t i = 0; i < n2_; ++i) {
        overlap_[0][static_cast<size_t>(i)] -= centre[i];
        overlap_[1][static_cast<size_t>(i)] -= centre[i];
        overlap_[2][static_cast<size_t>(i)] += centre[i];
    }
    for (int32_t i = 0; i < n_; ++i) {
        const float l = wide_[0][static_cast<size_t>(i)], r = wide_[1][static_cast<size_t>(i)];
        overlap_[0][static_cast<size_t>(offset + i)] += l;
        overlap_[1][static_cast<size_t>(offset + i)] += r;
        overlap_[3][static_cast<size_t>(offset + i)] += 0.5f * (l + r);
    }
    // The first hop samples are complete: no later frame reaches them.
    const size_t capacity = queue_[0].size();
    // Moves the unread samples to the front when the next hop would not fit. At the start of a
    // call at most prefill_ samples are queued, and a call adds less than hop_ + frameLength_, so
    // they fit after the move.
    if (static_cast<size_t>(queueRead_ + queueFill_ + hop_) > capacity) {
        for (auto &q : queue_) std::memmove(q.data(), q.data() + queueRead_, static_cast<size_t>(queueFill_) * sizeof(float));
        queueRead_ = 0;
    }
    for (int32_t c = 0; c < kOutputs; ++c) {
        std::vector<float> &o = overlap_[c];
        std::memcpy(queue_[c].data() + queueRead_ + queueFill_, o.data(), static_cast<size_t>(hop_) * sizeof(float));
        std::memmove(o.data(), o.data() + hop_, static_cast<size_t>(n2_ - hop_) * sizeof(float));
        // The move leaves old samples in the tail, where the next frames will add.
        std::fill(o.end() - hop_, o.end(), 0.0f);
    }
    queueFill_ += hop_;
}

}  // namespace voxdsp
