/*
 * Reduces steady noise by scaling spectral magnitudes. process takes hop_ new samples, joins them
 * to the previous half frame, transforms them, updates a noise floor per bin, decides whether the
 * frame is speech, derives a gain per bin and overlap-adds the result. The order matters:
 * minimumStatisticsStep fills smoothed_ and sigma2_, decideSpeech reads them, and its verdict
 * steers both the noise update and the gains. The output power of one frame feeds the SNR estimate
 * of the next, so frames must arrive in sequence.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/noise_reduction.h"

namespace voxdsp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kGuard = 1e-12f;
constexpr float kMinimumStart = 1e12f;
constexpr float kAlphaFloor = 0.28f;
constexpr float kBetaCeiling = 0.8f;
constexpr float kQinvCeiling = 0.5f;
constexpr float kRunningBias = 1.8f;
constexpr float kSubWindowBias = 2.0f;
constexpr uint32_t kDitherSeed = 41235902u;
constexpr float kNoReport = -200.0f;
constexpr float kReportDecay = 0.995f;
constexpr int32_t kReportWarmUpCalls = 2000;
constexpr float kReportOffsetDb = 7.0f;
constexpr float kReportScale = 1.14f;

// Bias correction of the minimum over a window of the given length.
struct WindowBias {
    int32_t frames;
    float m;
};
constexpr WindowBias kWindowBias[] = {{1, 0.0f},    {2, 0.26f},   {5, 0.48f},  {8, 0.58f},  {10, 0.61f},
                                      {15, 0.668f}, {20, 0.705f}, {30, 0.762f}, {40, 0.8f},  {60, 0.841f},
                                      {80, 0.865f}, {120, 0.89f}, {140, 0.9f},  {160, 0.91f}};

// Lengths are matched exactly, without interpolation, so the configured d and v should be lengths
// from the table. Others print a message and get 0, the value of a one-frame window.
float windowBias(int32_t frames) {
    for (const WindowBias &b : kWindowBias)
        if (b.frames == frames) return b.m;
    std::printf("Element not found\n");
    std::fflush(stdout);
    return 0.0f;
}

uint32_t xorshift(uint32_t r) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
}

bool powerOfTwo(int32_t n) { return n >= 4 && (n & (n - 1)) == 0; }

}  // namespace

// A size that is not a power of two from 4 up is replaced by 256. Hop and bin count follow from
// the size in use, not the one asked for: 256 gives 128 and 129.
RxFullbandNR::RxFullbandNR(const RxFullbandNrConfig &config)
    : config_(config),
      nfft_(powerOfTwo(config.nfft) ? config.nfft : 256),
      hop_(nfft_ / 2),
      bins_(hop_ + 1) {
    if (nfft_ != config.nfft) afeLog("RxFullbandNR: nfft %d is not a power of two, using %d\n", config.nfft, nfft_);
    invTraining_ = config.trainingFrames > 0 ? 1.0f / static_cast<float>(config.trainingFrames) : 1.0f;
    invDivFactor_ = 1.0f / config.divFactor;
    mD_ = windowBias(config.d);
    mV_ = windowBias(config.v);
    invOneMinusMD_ = 1.0f / (1.0f - mD_);
    invOneMinusMV_ = 1.0f / (1.0f - mV_);
    std::vector<double> hamming(static_cast<size_t>(nfft_));
    double sum = 0.0;
    for (int32_t i = 0; i < nfft_; ++i) {
        hamming[i] = 0.54 - 0.46 * std::cos(2.0 * kPi * i / nfft_);
        sum += hamming[i];
    }
    for (int32_t i = 0; i < nfft_; ++i) {
        // The analysis window is a Hamming window scaled to sum to hop_. The synthesis window is a
        // Hann window divided by the same Hamming values, so their product is a Hann window up to
        // a constant, and Hann windows shifted by hop_ add up to 1. Changing one window without
        // the other breaks the reconstruction. Hamming values stay at 0.08 or above, so the
        // division is defined.
        window_.push_back(static_cast<float>(hamming[i] * hop_ / sum));
        synthesisWindow_.push_back(static_cast<float>((1.0 - std::cos(2.0 * kPi * i / nfft_)) / 2.0 / hamming[i]));
    }
    forward_ = fftPlanCreate(nfft_, 1);
    inverse_ = fftPlanCreate(nfft_, -1);
    const size_t n = static_cast<size_t>(nfft_), b = static_cast<size_t>(bins_), h = static_cast<size_t>(hop_);
    frame_.resize(n);
    // Holds bins_ complex pairs: nfft_ / 2 + 1 pairs take nfft_ + 2 floats.
    spectrum_.resize(n + 2);
    full_.resize(2 * n);
    timeOut_.resize(2 * n);
    dithered_.resize(h);
    overlap_.resize(h);
    previousHalf_.resize(h);
    for (auto *v : {&power_, &magnitude_, &sigma2_, &smoothedPrev_, &smoothed_, &moment1_, &moment2_, &runningMin_,
                    &subMin_, &storedMin_, &training_, &noisePsd_, &gain_, &gainPrev_, &estimatePower_,
                    &estimatePowerPrev_})
        v->assign(b, 0.0f);
    reset();
}

// Everything a frame leaves behind starts again: the previous call's noise
// estimate would otherwise shape the new call's training frames.
void RxFullbandNR::clearHistory() {
    for (auto *v : {&power_, &magnitude_, &sigma2_, &smoothedPrev_, &smoothed_, &moment1_, &moment2_, &noisePsd_,
                    &gain_, &estimatePower_, &estimatePowerPrev_})
        std::fill(v->begin(), v->end(), 0.0f);
    std::fill(subMin_.begin(), subMin_.end(), kMinimumStart);
    speech_ = false;
    reportHold_ = 0.0f;
    reportCalls_ = 0;
}

RxFullbandNR::~RxFullbandNR() {
    fftPlanDestroy(forward_);
    fftPlanDestroy(inverse_);
}

// With the counter at 0 the next frame becomes number 1 and seeds the statistics from its own
// power. Starting subWindowCounter_ at v makes that frame close a sub-window, so storedMin_ gets a
// measured minimum at once instead of staying 0.
void RxFullbandNR::reset() {
    frameCounter_ = 0;
    alphaC_ = 0.0f;
    hangover_ = 0;
    std::fill(previousHalf_.begin(), previousHalf_.end(), 0.0f);
    std::fill(overlap_.begin(), overlap_.end(), 0.0f);
    std::fill(gainPrev_.begin(), gainPrev_.end(), 0.0f);
    std::fill(storedMin_.begin(), storedMin_.end(), 0.0f);
    std::fill(training_.begin(), training_.end(), 0.0f);
    std::fill(runningMin_.begin(), runningMin_.end(), kMinimumStart);
    subWindowCounter_ = config_.v;
    clearHistory();
}

void RxFullbandNR::process(const Frame<float> &in, Frame<float> &out) {
    // Passing samples through leaves the history as it is. memmove is needed because the two
    // buffers may overlap.
    if (config_.bypass || in.length != hop_ || out.capacity < hop_) {
        const int32_t n = std::min(in.length, out.capacity);
        if (in.data != out.data) std::memmove(out.data, in.data, static_cast<size_t>(std::max(n, 0)) * sizeof(float));
        out.length = in.length;
        return;
    }
    // The seed restarts on each call, so each frame gets the same dither and results are
    // repeatable. The added value lies between about -1.5e-5 and 4.6e-5, which keeps digital
    // silence from producing an all-zero frame.
    uint32_t r = kDitherSeed;
    for (int32_t i = 0; i < hop_; ++i) {
        r = xorshift(r);
        // A non-finite sample enters as 0: it would stay in the overlap and
        // the noise tracking for good.
        const float x = std::isfinite(in.data[i]) ? in.data[i] : 0.0f;
        dithered_[i] = x + (static_cast<float>(r) * 1.4210855e-14f - 1.5258789e-05f);
    }
    // The counter stops one past the training length: with 10 training frames it runs from 1 to 11
    // and stays there, so it cannot overflow.
    if (frameCounter_ <= config_.trainingFrames) ++frameCounter_;
    const bool first = frameCounter_ == 1;
    for (int32_t i = 0; i < hop_; ++i) {
        frame_[i] = previousHalf_[i] * window_[i];
        frame_[hop_ + i] = dithered_[i] * window_[hop_ + i];
    }
    // The half is kept without its window, because the next frame needs it under the other half of
    // the window.
    std::copy(dithered_.begin(), dithered_.end(), previousHalf_.begin());
    fftRealExecute(frame_.data(), spectrum_.data(), forward_);
    for (int32_t k = 0; k < bins_; ++k) {
        const float re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
        power_[k] = re * re + im * im;
        magnitude_[k] = std::sqrt(power_[k]);
    }
    minimumStatisticsStep(first);
    if (frameCounter_ <= config_.trainingFrames)
        for (int32_t k = 0; k < bins_; ++k) training_[k] += magnitude_[k];
    // The mean magnitude is squared, not the power averaged. Until this frame noisePsd_ stays 0,
    // so the SNR of a bin with noticeable power is clipped at maxSnr.
    if (frameCounter_ == config_.trainingFrames)
        for (int32_t k = 0; k < bins_; ++k) {
            const float mean = training_[k] * invTraining_;
            noisePsd_[k] = mean * mean;
        }
    decideSpeech(first);
    if (frameCounter_ > config_.trainingFrames && !speech_)
        for (int32_t k = 0; k < bins_; ++k)
            noisePsd_[k] = config_.noiseSmooth * noisePsd_[k] + (1.0f - config_.noiseSmooth) * sigma2_[k];

    float gMin = 1e30f;
    const float maxSnr = static_cast<float>(config_.maxSnr);
    for (int32_t k = 0; k < bins_; ++k) {
        // gamma is the SNR of this frame, and xi mixes it with the previous frame's output so that
        // gains do not jump with each noisy frame. The first frame has no previous output, and 1
        // takes the place of that ratio. With xi = 4 and noiseControl = 1 the gain is 2/3.
        const float gamma = std::min(power_[k] / (noisePsd_[k] + kGuard), maxSnr);
        const float excess = std::max(gamma - 1.0f, 0.0f);
        const float xi = first ? config_.snrSmooth + (1.0f - config_.snrSmooth) * excess
                               : std::max(config_.snrSmooth * estimatePowerPrev_[k] / (noisePsd_[k] + kGuard) +
                                              (1.0f - config_.snrSmooth) * excess,
                                          config_.minSnr);
        const float root = std::sqrt(xi);
        gain_[k] = root / (config_.noiseControl + root + kGuard);
        gMin = std::min(gMin, gain_[k]);
    }
    // Without speech, bins that stand out from the smallest gain are pushed down. With gMin 0.1,
    // minFactor 3 and divFactor 2, a gain of 0.5 becomes 0.25 while 0.2 stays.
    if (!speech_)
        for (int32_t k = 0; k < bins_; ++k)
            if (gain_[k] > gMin * config_.minFactor) gain_[k] *= invDivFactor_;
    for (int32_t k = 0; k < bins_; ++k) {
        gain_[k] = (1.0f - config_.gainSmooth) * gain_[k] + config_.gainSmooth * gainPrev_[k];
        gainPrev_[k] = gain_[k];
        const float estimate = gain_[k] * magnitude_[k];
        estimatePower_[k] = estimate * estimate;
    }
    estimatePowerPrev_ = estimatePower_;
    synthesise();
    for (int32_t i = 0; i < hop_; ++i) {
        // The first half completes the tail stored by the last frame, and the second half waits
        // for the next call, so the output lags the input by one hop.
        out.data[i] = overlap_[i] + timeOut_[2 * i];
        overlap_[i] = timeOut_[2 * (hop_ + i)];
    }
    out.length = hop_;
}

// Tracks the noise floor as the minimum of the smoothed power, which needs no pauses in speech. A
// minimum lies below the mean, hence the bias factors. sigma2_ still holds the last frame's floor
// while a bin's smoothing is computed, and smoothedPrev_ is replaced last for the same reason.
void RxFullbandNR::minimumStatisticsStep(bool first) {
    if (first)
        for (int32_t k = 0; k < bins_; ++k) {
            sigma2_[k] = smoothedPrev_[k] = moment1_[k] = power_[k];
            moment2_[k] = power_[k] * power_[k];
        }
    float sumP = 0.0f, sumPrev = 0.0f;
    for (int32_t k = 0; k < bins_; ++k) {
        sumP += power_[k];
        sumPrev += smoothedPrev_[k];
    }
    // alphaTilde falls as the smoothed total drifts from the frame's total: twice the total gives
    // e = 1 and 0.5. A lower value shortens the smoothing in all bins so that it catches up.
    const float e = sumPrev / (sumP + kGuard) - 1.0f;
    const float alphaTilde = 1.0f / (e * e + 1.0f);
    alphaC_ = config_.alphaSmooth * alphaC_ + (1.0f - config_.alphaSmooth) * std::max(alphaTilde, config_.alphaSmooth);
    const float d = static_cast<float>(config_.d), v = static_cast<float>(config_.v);
    const bool windowEnd = subWindowCounter_ == config_.v;
    for (int32_t k = 0; k < bins_; ++k) {
        const float ratio = smoothedPrev_[k] / (sigma2_[k] + kGuard) - 1.0f;
        const float alpha = std::max(config_.alphaMax * alphaC_ / (ratio * ratio + 1.0f), kAlphaFloor);
        smoothed_[k] = alpha * smoothedPrev_[k] + (1.0f - alpha) * power_[k];
        const float beta = std::min(alpha * alpha, kBetaCeiling);
        moment1_[k] = beta * moment1_[k] + (1.0f - beta) * smoothed_[k];
        moment2_[k] = beta * moment2_[k] + (1.0f - beta) * smoothed_[k] * smoothed_[k];
        const float variance = moment2_[k] - moment1_[k] * moment1_[k];
        // The cap keeps 1/qInv at 2 or more. At the cap with d = 8 and mD_ = 0.58, qD is (2 -
        // 1.16) / 0.42 = 2 and bMinD is 1 + 14 / 2 = 8. A bin with zero variance gets a correction
        // of 1.
        const float qInv = std::min(variance / (2.0f * sigma2_[k] * sigma2_[k] + kGuard), kQinvCeiling);
        const float qD = (1.0f / qInv - 2.0f * mD_) * invOneMinusMD_;
        const float qV = (1.0f / qInv - 2.0f * mV_) * invOneMinusMV_;
        const float bMinD = 1.0f + 2.0f * (d - 1.0f) / (qD + kGuard);
        const float bMinV = 1.0f + 2.0f * (v - 1.0f) / (qV + kGuard);
        const float candidate = smoothed_[k] * bMinD * kRunningBias;
        if (candidate < runningMin_[k]) {
            runningMin_[k] = candidate;
            subMin_[k] = smoothed_[k] * bMinV * kSubWindowBias;
        }
        // Once every v frames the running minimum becomes the stored one and the search restarts.
        // A sub-window minimum slightly above it, within slopeLimit_, is taken instead, which lets
        // the floor rise.
        if (windowEnd) {
            storedMin_[k] = runningMin_[k];
            if (subMin_[k] > runningMin_[k] && subMin_[k] < slopeLimit_ * runningMin_[k])
                storedMin_[k] = runningMin_[k] = subMin_[k];
            runningMin_[k] = subMin_[k] = kMinimumStart;
            sigma2_[k] = storedMin_[k];
        } else {
            sigma2_[k] = std::min(subMin_[k], storedMin_[k]);
            // The first frame of a sub-window leaves storedMin_ alone. From the second on it can
            // only sink until the sub-window ends.
            if (subWindowCounter_ >= 2) storedMin_[k] = sigma2_[k];
        }
    }
    subWindowCounter_ = windowEnd ? 1 : subWindowCounter_ + 1;
    smoothedPrev_ = smoothed_;
}

// Averages the log likelihood ratio of speech against noise over the bins: gamma 5 and xi 4 give 4
// - ln 5, about 2.39. It reads sigma2_ and not noisePsd_, whose update depends on this verdict.
void RxFullbandNR::decideSpeech(bool first) {
    const float maxSnr = static_cast<float>(config_.maxSnr);
    float sum = 0.0f;
    for (int32_t k = 0; k < bins_; ++k) {
        const float gamma = std::min(smoothed_[k] / sigma2_[k], maxSnr);
        const float excess = std::max(gamma - 1.0f, 0.0f);
        const float xi = first ? config_.snrSmooth + (1.0f - config_.snrSmooth) * excess
                               : std::max(config_.snrSmooth * estimatePowerPrev_[k] / (sigma2_[k] + kGuard) +
                                              (1.0f - config_.snrSmooth) * excess,
                                          config_.minSnr);
        sum += gamma * xi / (1.0f + xi) - std::log1p(xi);
    }
    const float mean = sum / static_cast<float>(bins_);
    const bool previous = speech_;
    if (frameCounter_ < 2) {
        speech_ = mean >= config_.vadThreshold;
        return;
    }
    if (mean < config_.vadThreshold) {
        // The hangover prolongs speech but cannot start it. With vadHangover 4, three quiet frames
        // after speech still count as speech and the fourth does not.
        ++hangover_;
        speech_ = hangover_ < config_.vadHangover && previous;
    } else {
        hangover_ = 0;
        speech_ = true;
    }
}

// The reduced magnitudes with the input's phase, mirrored to a full
// spectrum, back to time samples through the synthesis window.
void RxFullbandNR::synthesise() {
    for (int32_t k = 0; k < bins_; ++k) {
        const float scale = std::sqrt(estimatePower_[k]) / (magnitude_[k] + kGuard);
        full_[2 * k] = spectrum_[2 * k] * scale;
        full_[2 * k + 1] = spectrum_[2 * k + 1] * scale;
    }
    // Conjugate mirror bins make the time signal real, so only real parts are used later. With
    // nfft_ 256, bin 129 copies bin 127, and bins 0 and 128 have no partner.
    for (int32_t k = bins_; k < nfft_; ++k) {
        full_[2 * k] = full_[2 * (nfft_ - k)];
        full_[2 * k + 1] = -full_[2 * (nfft_ - k) + 1];
    }
    fftComplexExecute(full_.data(), timeOut_.data(), inverse_);
    for (int32_t i = 0; i < nfft_; ++i) timeOut_[2 * i] *= synthesisWindow_[i];
}

// Calling this changes state: the held power decays by 0.995 unless a louder frame replaces it,
// and the first 2000 calls only warm up. -200 means no report. In speech, 17 dB is reported as (17
// - 7) * 1.14 = 11.4.
float RxFullbandNR::getReportSnr() {
    float sumP = 0.0f, sumNoise = 0.0f;
    for (int32_t k = 0; k < bins_; ++k) {
        sumP += power_[k];
        sumNoise += noisePsd_[k];
    }
    float value = kNoReport;
    if (sumP != 0.0f && sumNoise != 0.0f) {
        reportHold_ = sumP > reportHold_ ? sumP : reportHold_ * kReportDecay;
        value = 10.0f * std::log10(reportHold_ / sumNoise);
        if (value >= 200.0f || value <= kNoReport) value = kNoReport;
    }
    if (reportCalls_ < kReportWarmUpCalls) {
        ++reportCalls_;
        return kNoReport;
    }
    return value != kNoReport && speech_ ? (value - kReportOffsetDb) * kReportScale : kNoReport;
}

}  // namespace voxdsp
