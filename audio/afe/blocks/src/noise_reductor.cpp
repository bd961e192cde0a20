/*
 * Suppresses steady noise in frequency-domain frames by scaling each band with a gain no greater
 * than 1. Magnitudes are smoothed across bands and then over time, a slowly rising minimum of them
 * serves as the noise level, and the gain follows from their ratio. The noise can also come from
 * outside: the table from getNoiseEstimates has the shape that processWithNoiseEstimate takes.
 * Each channel carries its smoothed magnitudes and noise from frame to frame, so frames must
 * arrive in order. The SNR queries use that state and advance energy holds of their own, so the
 * number of calls matters too.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/noise_reduction.h"

namespace voxdsp {

namespace {

constexpr float kGainGuard = 1e-10f;
constexpr float kEnergyFloor = 1e-10f;
constexpr float kExternalNoiseScale = 0.422f;
constexpr float kStartSnrDb = 10.0f;
constexpr float kInitialSnrReport = 5.0f;
constexpr float kSnrMinDb = -20.0f;
constexpr float kSnrMaxDb = 200.0f;
constexpr float kNoReport = -200.0f;
constexpr float kGatedDecay = 0.995f;
constexpr int32_t kGatedWarmUpCalls = 2000;
constexpr float kGatedNoiseFloor = 1e-6f;
constexpr float kGatedOffsetDb = 12.0f;
constexpr float kGatedScale = 1.67f;
constexpr float kGatedSignalRatio = 10.0f;

void copyFrame(const Frame<vcplx> &in, Frame<vcplx> &out) {
    // An in-place call has nothing to copy, and memcpy must not be given overlapping buffers. The
    // smaller total bounds the copy when the frames differ in size.
    if (&in != &out && in.data != nullptr && out.data != nullptr)
        std::memcpy(out.data, in.data, static_cast<size_t>(std::min(in.total, out.total)) * sizeof(vcplx));
    out.length = in.length;
}

// Range check for Frame::at. Capacity counts vcplx groups, so the band is divided by the lanes per
// group: with 4 lanes, band 9 lies in group 2 and needs a capacity of at least 3. Negative indices
// are not tested; the callers count up from 0.
bool hasBin(const Frame<vcplx> &frame, int32_t c, int32_t k) {
    return c < frame.channels && k / kBinsPerVcplx < frame.capacity;
}

// Each part is read just before it is written, so in and out may be the same frame. Bands that
// either frame lacks are skipped and leave out as it was.
void scaleBin(const Frame<vcplx> &in, Frame<vcplx> &out, int32_t c, int32_t k, float gain) {
    if (!hasBin(in, c, k) || !hasBin(out, c, k)) return;
    const int32_t lane = k % kBinsPerVcplx;
    const vcplx &x = in.at(c, k / kBinsPerVcplx);
    vcplx &y = out.at(c, k / kBinsPerVcplx);
    y.re[lane] = x.re[lane] * gain;
    y.im[lane] = x.im[lane] * gain;
}

// Mirrors an index outside 0 … n − 1 back into the bands.
int32_t mirrored(int32_t j, int32_t n) {
    if (j < 0) j = -j;
    // The edge band is not repeated: with n = 5, index 5 becomes 3, just as -2 becomes 2.
    if (j >= n) j = 2 * (n - 1) - j;
    // One reflection is not enough when the filter is wider than the bands: with n = 2, index -4
    // becomes 4, then -2, and is clamped to 0.
    return std::min(std::max(j, 0), n - 1);
}

}  // namespace

void NoiseReductorChannel::configure(const NoiseReductorConfig &config) {
    // configuredBypass keeps the configured setting so that restoreBypass can undo a later
    // setBypass.
    bypass = configuredBypass = config.bypass ? 1 : 0;
    numBands = std::max(config.numBands, 0);
    const size_t n = static_cast<size_t>(numBands);
    // The loops index these vectors up to numBands without further checks, so they must all have
    // this length.
    for (auto *v : {&magnitude, &freqSmoothed, &timeSmoothed, &previousSmoothed, &noise, &peakGains, &gains,
                    &previousNoise, &blendTarget})
        v->assign(n, 0.0f);
    filterWidth = std::max(config.filterWidth, 0);
    // Turns the sum over 2 * filterWidth + 1 bands into a mean; a width of 2 gives 1/5.
    smoothingNorm = 1.0f / static_cast<float>(2 * filterWidth + 1);
    alpha = config.inputAdaptationFactor;
    oneMinusAlpha = 1.0f - alpha;
    noiseAdaptationFactor = config.noiseAdaptationFactor;
    noiseIncMin = config.noiseIncMin;
    noiseAmpFactor = config.noiseAmpFactor;
    gainExponent = config.gainExponent;
    peakAdaptationFactor = config.peakAdaptationFactor;
    noiseInputRatio = config.noiseInputRatio;
    noiseMagnPedestal = config.noiseMagnPedestal;
    erleThreshold = config.erleThreshold;
    derSnrAdapt = config.derSnrAdapt;
    derNoiseEstimateMin = config.derNoiseEstimateMin;
    derNoiseAdapt = config.derNoiseAdapt;
    derInitFrame = config.derInitFrame;
    snrCalibFactor = config.snrCalibFactor;
    // Has to follow the zero fill above, which would wipe it. The first frame is smoothed from
    // initMag, and its noise rises from there.
    std::fill(previousSmoothed.begin(), previousSmoothed.end(), config.initMag);
    std::fill(previousNoise.begin(), previousNoise.end(), config.initMag);
    previousPeak = config.initMag;
    snr_dB = kStartSnrDb;
}

// Common first stage of process, estimate and processWithNoiseEstimate. It only reads the previous
// frame's state; the callers store timeSmoothed and currentPeak as the new previous values
// afterwards, and without that step the smoothing would never move on.
void NoiseReductorChannel::analyse(const Frame<vcplx> &in, int32_t c) {
    for (int32_t k = 0; k < numBands; ++k) {
        float m = 0.0f;
        if (hasBin(in, c, k)) {
            const vcplx &x = in.at(c, k / kBinsPerVcplx);
            const float re = x.re[k % kBinsPerVcplx], im = x.im[k % kBinsPerVcplx];
            // Infinite parts count as 0 as well: they would stay in the smoothing for good.
            if (std::isfinite(re) && std::isfinite(im)) m = std::sqrt(re * re + im * im);
        }
        magnitude[k] = m + noiseMagnPedestal;
    }
    currentPeak = 0.0f;
    // A second loop is needed because each mean reads magnitudes on both sides of k.
    for (int32_t k = 0; k < numBands; ++k) {
        float sum = 0.0f;
        for (int32_t j = k - filterWidth; j <= k + filterWidth; ++j) sum += magnitude[mirrored(j, numBands)];
        freqSmoothed[k] = smoothingNorm * sum;
        // alpha weights the past: with alpha = 0.9, a previous value of 1 and a new one of 2 give
        // 1.1.
        timeSmoothed[k] = alpha * previousSmoothed[k] + oneMinusAlpha * freqSmoothed[k];
        currentPeak = std::max(currentPeak, timeSmoothed[k]);
    }
    if (currentPeak < previousPeak) currentPeak = peakAdaptationFactor * previousPeak;
}

void NoiseReductorChannel::process(const Frame<vcplx> &in, Frame<vcplx> &out, int32_t c) {
    if (bypass) {
        copyFrame(in, out);
        return;
    }
    analyse(in, c);
    for (int32_t k = 0; k < numBands; ++k) {
        // The noise follows a drop at once but rises by the larger of a factor and a fixed step,
        // and the step lets it leave 0. With factor 1.01, step 0.001 and previous noise 1, a
        // smoothed value of 5 gives 1.01 and one of 0.8 gives 0.8.
        noise[k] = std::min(std::max(noiseAdaptationFactor * previousNoise[k], previousNoise[k] + noiseIncMin),
                            timeSmoothed[k]);
        // Once the noise has caught up with a steady input, the gain is about 1 / noiseAmpFactor:
        // with a factor of 2, 0.8 / 1.6 gives 0.5. The guard avoids a division by zero.
        gains[k] = std::min(timeSmoothed[k] / (noiseAmpFactor * noise[k] + kGainGuard), 1.0f);
        scaleBin(in, out, c, k, gains[k]);
    }
    previousSmoothed = timeSmoothed;
    previousNoise = noise;
    previousPeak = currentPeak;
    out.length = in.length;
}

// Tracks the noise by the same rule as process, but writes no output and does not look at bypass.
void NoiseReductorChannel::estimate(const Frame<vcplx> &in, int32_t c) {
    analyse(in, c);
    for (int32_t k = 0; k < numBands; ++k)
        noise[k] = std::min(timeSmoothed[k],
                            std::max(noiseAdaptationFactor * previousNoise[k], previousNoise[k] + noiseIncMin));
    previousSmoothed = timeSmoothed;
    previousNoise = noise;
    std::fill(peakGains.begin(), peakGains.end(), 1.0f);
    previousPeak = currentPeak;
}

// The channel's own noise is neither read nor updated here, so sumEnergies keeps seeing the value
// from the last process or estimate call. noiseEstimate and weights must each hold numBands
// values.
void NoiseReductorChannel::processWithNoiseEstimate(const Frame<vcplx> &in, Frame<vcplx> &out, int32_t c,
                                                    const float *noiseEstimate, const float *weights, float blend) {
    if (bypass) {
        copyFrame(in, out);
        return;
    }
    analyse(in, c);
    for (int32_t k = 0; k < numBands; ++k) {
        float g = std::min(timeSmoothed[k] * weights[k] * kExternalNoiseScale /
                               (noiseAmpFactor * noiseEstimate[k] + kGainGuard),
                           1.0f);
        // A negative blend switches blending off. The minimum lets a target only lower the gain:
        // with g = 0.8 and blend 0.5, a target of 0.2 gives 0.5, while a target of 1 mixes to 0.9
        // and leaves 0.8.
        if (blend >= 0.0f) {
            const double mixed = (1.0 - blend) * static_cast<double>(g) + static_cast<double>(blend) * blendTarget[k];
            g = static_cast<float>(std::min(static_cast<double>(g), mixed));
        }
        gains[k] = g;
        scaleBin(in, out, c, k, g);
    }
    previousSmoothed = timeSmoothed;
    previousPeak = currentPeak;
    out.length = in.length;
}

void NoiseReductorChannel::sumEnergies() {
    energySignal = 0.0f;
    energyNoise = 0.0f;
    for (int32_t k = 0; k < numBands; ++k) {
        energySignal += timeSmoothed[k] * timeSmoothed[k];
        energyNoise += noise[k] * noise[k];
    }
}

float NoiseReductorChannel::snrEstimate() {
    sumEnergies();
    float result = 0.0f;
    if (energySignal > kEnergyFloor && energyNoise > kEnergyFloor) {
        // Both holds jump to a larger energy at once and otherwise decay by derNoiseAdapt, so a
        // brief dip does not pass straight into the ratio.
        float signal = energySignal > signalEnergyHold ? energySignal : signalEnergyHold * derNoiseAdapt;
        float noiseValue = energyNoise > noiseEnergyHold ? energyNoise : noiseEnergyHold * derNoiseAdapt;
        signal = std::max(signal, derNoiseEstimateMin);
        noiseValue = std::max(noiseValue, derNoiseEstimateMin);
        signalEnergyHold = signal;
        noiseEnergyHold = noiseValue;
        const float db = 10.0f * std::log10(signal / (noiseValue * snrCalibFactor));
        // With derSnrAdapt = 0.9, a stored 10 dB and a new 20 dB give 11 dB.
        result = std::min(std::max(derSnrAdapt * snr_dB + (1.0f - derSnrAdapt) * db, kSnrMinDb), kSnrMaxDb);
    }
    // When either energy is at or below the floor, 0 is stored, and the next smoothing starts from
    // 0 dB.
    snr_dB = result;
    // The first derInitFrame calls return a fixed figure while the holds and snr_dB already
    // settle.
    if (frameCount < derInitFrame) {
        ++frameCount;
        return kInitialSnrReport;
    }
    return result;
}

// Uses the same two energy holds as snrEstimate, each method applying its own decay, so calling
// both on one channel affects both results. While snrHold is set, nothing advances.
float NoiseReductorChannel::gatedSnrEstimate() {
    if (snrHold) return kNoReport;
    sumEnergies();
    float value = kNoReport;
    if (energySignal != 0.0f && energyNoise != 0.0f) {
        signalEnergyHold = energySignal > signalEnergyHold ? energySignal : signalEnergyHold * kGatedDecay;
        noiseEnergyHold = energyNoise > noiseEnergyHold ? energyNoise : noiseEnergyHold * kGatedDecay;
        // Only calls with both energies non-zero count towards the warm-up; the holds already run
        // during it.
        if (gatedCalls < kGatedWarmUpCalls) {
            ++gatedCalls;
        } else {
            noiseEnergyHold = std::max(noiseEnergyHold, kGatedNoiseFloor);
            value = std::min(std::max(10.0f * std::log10(signalEnergyHold / noiseEnergyHold), -kSnrMaxDb), kSnrMaxDb);
        }
    }
    // The gate compares the current energies, not the holds. A held ratio of 30 dB is reported as
    // (30 - 12) * 1.67 = 30.06. A ratio clamped to -200 equals kNoReport and counts as no report.
    if (value != kNoReport && energySignal > kGatedSignalRatio * energyNoise) return (value - kGatedOffsetDb) * kGatedScale;
    return kNoReport;
}

NoiseReductor::NoiseReductor(const NoiseReductorConfig &config)
    : channels_(static_cast<size_t>(std::max(config.numChannels, 0))) {
    for (NoiseReductorChannel &c : channels_) c.configure(config);
    noisePointers_.resize(channels_.size());
    gainPointers_.resize(channels_.size());
}

void NoiseReductor::process(const Frame<vcplx> &in, Frame<vcplx> &out) {
    for (size_t c = 0; c < channels_.size(); ++c) channels_[c].process(in, out, static_cast<int32_t>(c));
}

void NoiseReductor::estimate(const Frame<vcplx> &in, const float *) {
    for (size_t c = 0; c < channels_.size(); ++c) channels_[c].estimate(in, static_cast<int32_t>(c));
}

void NoiseReductor::processWithNoiseEstimate(const Frame<vcplx> &in, Frame<vcplx> &out, const float *const *noise,
                                             const float *const *weights, float blend) {
    for (size_t c = 0; c < channels_.size(); ++c) {
        // Without an estimate for a channel there is nothing to suppress with.
        if (noise == nullptr || weights == nullptr || noise[c] == nullptr || weights[c] == nullptr) {
            // copyFrame covers the whole frame, so the call ends here and the channels from c on
            // do not advance their smoothing.
            copyFrame(in, out);
            return;
        }
        channels_[c].processWithNoiseEstimate(in, out, static_cast<int32_t>(c), noise[c], weights[c], blend);
    }
}

// The pointers lead into the channels' own vectors, so they must not outlive this object, and the
// values behind them change with the next frame.
const float *const *NoiseReductor::getNoiseEstimates() {
    for (size_t c = 0; c < channels_.size(); ++c) noisePointers_[c] = channels_[c].noise.data();
    return noisePointers_.data();
}

const float *const *NoiseReductor::getGains() {
    for (size_t c = 0; c < channels_.size(); ++c) gainPointers_[c] = channels_[c].peakGains.data();
    return gainPointers_.data();
}

void NoiseReductor::setBlendTargets(const float *values) {
    if (channels_.empty() || values == nullptr) return;
    // Reads numBands values from the caller and sets the targets of channel 0 only.
    std::copy(values, values + channels_[0].numBands, channels_[0].blendTarget.begin());
}

void NoiseReductor::setBypass(bool flag) {
    for (NoiseReductorChannel &c : channels_) c.bypass = flag ? 1 : 0;
}

void NoiseReductor::restoreBypass() {
    for (NoiseReductorChannel &c : channels_) c.bypass = c.configuredBypass;
}

// Configuration and setBypass treat the channels alike, so the first one answers for all.
bool NoiseReductor::getBypass() const { return !channels_.empty() && channels_[0].bypass != 0; }

void NoiseReductor::setSnrHold(bool flag) {
    // The SNR queries read channel 0 alone, so only its flag is set.
    if (!channels_.empty()) channels_[0].snrHold = flag ? 1 : 0;
}

float NoiseReductor::getSnrEstimate() { return channels_.empty() ? 0.0f : channels_[0].snrEstimate(); }

float NoiseReductor::getGatedSnrEstimate() { return channels_.empty() ? kNoReport : channels_[0].gatedSnrEstimate(); }

}  // namespace voxdsp
