// Noise reduction of the call paths: the sub-band recursive magnitude
// estimator (uplink and received signal), and the received signal's
// full-band reducer with its own short-time transform, minimum-statistics
// noise tracking, a likelihood-ratio speech decision and a smoothed gain.
#ifndef VOXDSP_NOISE_REDUCTION_H
#define VOXDSP_NOISE_REDUCTION_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/fft.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One channel of the recursive magnitude estimator.
class VOXDSP_API NoiseReductorChannel {
public:
    NoiseReductorChannel() = default;
    void configure(const NoiseReductorConfig &config);
    // The three forms on channel `c` of the frames.
    void process(const Frame<vcplx> &in, Frame<vcplx> &out, int32_t c);
    void estimate(const Frame<vcplx> &in, int32_t c);
    void processWithNoiseEstimate(const Frame<vcplx> &in, Frame<vcplx> &out, int32_t c, const float *noiseEstimate,
                                  const float *weights, float blend);
    float snrEstimate();
    float gatedSnrEstimate();

    uint8_t bypass = 0, configuredBypass = 0;
    int32_t numBands = 128;
    std::vector<float> magnitude, freqSmoothed, timeSmoothed, previousSmoothed, noise, peakGains, gains,
        previousNoise, blendTarget;
    float currentPeak = 0, previousPeak = 0;
    float snr_dB = 0, signalEnergyHold = 0, noiseEnergyHold = 0;
    int32_t filterWidth = 0;
    float smoothingNorm = 1;
    float alpha = 0, oneMinusAlpha = 1;
    float noiseAdaptationFactor = 0, noiseIncMin = 0, noiseAmpFactor = 0, gainExponent = 0, peakAdaptationFactor = 0,
          noiseInputRatio = 0, noiseMagnPedestal = 0, erleThreshold = 0;
    float derSnrAdapt = 0, derNoiseEstimateMin = 0, derNoiseAdapt = 0;
    int32_t derInitFrame = 100;
    float snrCalibFactor = 1.0f;
    float energySignal = 0, energyNoise = 0;
    uint8_t snrHold = 0;
    int32_t frameCount = 0;
    int32_t gatedCalls = 0;

private:
    void analyse(const Frame<vcplx> &in, int32_t c);
    void sumEnergies();
};

class VOXDSP_API NoiseReductor {
public:
    explicit NoiseReductor(const NoiseReductorConfig &config);
    void process(const Frame<vcplx> &in, Frame<vcplx> &out);
    // The gating values do not influence the estimate.
    void estimate(const Frame<vcplx> &in, const float *gating = nullptr);
    void processWithNoiseEstimate(const Frame<vcplx> &in, Frame<vcplx> &out, const float *const *noise,
                                  const float *const *weights, float blend);
    const float *const *getNoiseEstimates();
    const float *const *getGains();
    void setBlendTargets(const float *values);
    void setBypass(bool flag);
    void restoreBypass();
    bool getBypass() const;
    void setSnrHold(bool flag);
    float getSnrEstimate();
    float getGatedSnrEstimate();
    int32_t channelCount() const { return static_cast<int32_t>(channels_.size()); }
    NoiseReductorChannel &channel(int32_t c) { return channels_[static_cast<size_t>(c)]; }

private:
    std::vector<NoiseReductorChannel> channels_;
    std::vector<const float *> noisePointers_, gainPointers_;
};

// Full-band noise reduction of the received voice: frames of nfft/2 samples
// in and out (one channel), a Hamming analysis window, half-frame hop and
// overlap-add synthesis.
class VOXDSP_API RxFullbandNR {
public:
    explicit RxFullbandNR(const RxFullbandNrConfig &config);
    ~RxFullbandNR();
    RxFullbandNR(const RxFullbandNR &) = delete;
    RxFullbandNR &operator=(const RxFullbandNR &) = delete;

    void reset();
    // A frame of another length than the hop passes unchanged.
    void process(const Frame<float> &in, Frame<float> &out);
    float getReportSnr();

    int32_t hop() const { return hop_; }
    int32_t bins() const { return bins_; }
    // The last frame's analysis spectrum (bins re, im pairs), the noise PSD
    // the gain uses, the minimum-statistics estimate and the gains.
    const std::vector<float> &spectrum() const { return spectrum_; }
    const std::vector<float> &noisePsd() const { return noisePsd_; }
    const std::vector<float> &minimumStatistics() const { return sigma2_; }
    const std::vector<float> &gains() const { return gain_; }
    bool speech() const { return speech_; }
    float biasFactorD() const { return mD_; }
    float biasFactorV() const { return mV_; }

private:
    void clearHistory();
    void minimumStatisticsStep(bool first);
    void decideSpeech(bool first);
    void synthesise();

    RxFullbandNrConfig config_;
    int32_t nfft_, hop_, bins_;
    float invTraining_, invDivFactor_;
    float mD_, mV_, invOneMinusMD_, invOneMinusMV_;
    std::vector<float> window_, synthesisWindow_;
    FftPlan *forward_ = nullptr;
    FftPlan *inverse_ = nullptr;
    std::vector<float> frame_, spectrum_, power_, magnitude_;
    std::vector<float> sigma2_, smoothedPrev_, smoothed_, moment1_, moment2_, runningMin_, subMin_, storedMin_;
    std::vector<float> training_, noisePsd_, gain_, gainPrev_, estimatePower_, estimatePowerPrev_;
    std::vector<float> overlap_, previousHalf_, full_, timeOut_, dithered_;
    int32_t frameCounter_ = 0;
    float alphaC_ = 0.0f;
    int32_t subWindowCounter_ = 0;
    float slopeLimit_ = 1.2f;
    int32_t hangover_ = 0;
    bool speech_ = false;
    float reportHold_ = 0.0f;
    int32_t reportCalls_ = 0;
};

}  // namespace voxdsp

#endif
