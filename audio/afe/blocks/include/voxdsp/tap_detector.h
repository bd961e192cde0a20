// Tap detectors: decide frame by frame whether the microphones picked up a
// physical tap on the device rather than sound from the room. The ILD
// detector looks for a large level difference between the tap microphones
// together with inter-microphone coherence; the DNN detector classifies log
// band energies of two microphones with a small network. TapEventState
// turns the per-block decisions into single and double taps (double-tap
// window, lockout holds, hangover).
#ifndef VOXDSP_TAP_DETECTOR_H
#define VOXDSP_TAP_DETECTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aux_blocks.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/fft.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Block decisions to tap results: 0 none, 1 single tap, 2 double tap.
class VOXDSP_API TapEventState {
public:
    void configure(int32_t windowLength, int32_t lockoutLength, int32_t hangoverLength);
    void reset();
    // One block: smoothing with the hangover, counting within the window,
    // the holds. `rising` tells whether this block started a tap.
    int32_t step(int32_t decision, bool *rising);
    // Hold 1 or 2: while its counter runs, taps are discarded.
    void setHold(int32_t which, bool flag);

    int32_t windowLength() const { return windowLength_; }
    int32_t hangoverLength() const { return hangoverLength_; }
    int32_t holdLength() const { return holdLength_[0]; }
    int32_t smoothedDecision() const { return lastDecision_; }
    bool pending() const { return pending_; }

private:
    int32_t windowLength_ = 0;
    int32_t hangoverLength_ = 0;
    int32_t holdLength_[2] = {0, 0};
    int32_t holdCounter_[2] = {0, 0};
    bool hold_[2] = {false, false};
    int32_t lastDecision_ = 0;
    int32_t hangover_ = 0;
    int32_t previousDecision_ = 0;
    int32_t tapCount_ = 0;
    int32_t windowCounter_ = 0;
    bool pending_ = false;
};

class VOXDSP_API TapDetector {
public:
    // The record's microphone sample rate and frame length (frontEndValues)
    // and the tap frame length fix the timing.
    explicit TapDetector(const TapDetectorConfig &config);
    virtual ~TapDetector() = default;
    TapDetector(const TapDetector &) = delete;
    TapDetector &operator=(const TapDetector &) = delete;

    virtual int getStates(void *values, size_t size);
    virtual void reset();
    // Tap microphones (channels 0 … M − 1) and coherence microphones, one
    // tap frame each.
    virtual int detectTap(const Frame<float> &mics, const Frame<float> &aux) = 0;
    virtual int detectTap(const SBFrame &frame) = 0;
    virtual int detectTap(const Frame<vcplx> &frame) = 0;
    virtual void pushState(int32_t mode);
    virtual void printStates();
    // A level of the detector that gates results in microphone-only mode.
    virtual float levelGate() const { return 0.0f; }

    // Smoothing and counting of one block decision; pushState follows the
    // rising edges; with `gate`, a result needs the largest levelGate()
    // since its first tap to reach the variance threshold.
    int32_t track(int32_t decision, bool gate);

    bool configured() const { return configured_; }
    int32_t numMics() const { return numMics_; }
    int32_t frameLength() const { return frameLength_; }
    int32_t micFrameLength() const { return micFrameLength_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t lookbackFrames() const { return lookback_; }
    float micGain() const { return micGain_; }
    bool onlyInAlarmMode() const { return onlyInAlarm_; }
    TapEventState &events() { return events_; }
    const std::vector<std::vector<float>> &echoFilters() const { return echoFilters_; }

protected:
    bool configured_ = false;
    int32_t numMics_;
    int32_t frameLength_;
    int32_t micFrameLength_;
    int32_t sampleRate_;
    int32_t lookback_;
    float micGain_;
    float varianceThreshold_;
    bool onlyInAlarm_;
    TapEventState events_;
    std::vector<std::vector<float>> echoFilters_;
    float gatePeak_ = 0.0f;
    bool counting_ = false;
};

// The FFT of the ILD detector's spectral path (its length and hop are not
// in the record): by default 2L points, hop L, periodic Hann window.
struct TapFftSetup {
    int32_t fftLength = 0;  // 0: twice the tap frame length
    int32_t hop = 0;        // 0: the tap frame length
};

class VOXDSP_API IldTapDetector : public TapDetector {
public:
    static constexpr int32_t kStoredIlds = 8;

    explicit IldTapDetector(const TapDetectorConfig &config, TapFftSetup fft = {});
    ~IldTapDetector() override;

    int getStates(void *values, size_t size) override;
    void reset() override;
    int detectTap(const Frame<float> &mics, const Frame<float> &aux) override;
    int detectTap(const SBFrame &frame) override;
    int detectTap(const Frame<vcplx> &frame) override;
    void pushState(int32_t mode) override;
    void printStates() override;
    float levelGate() const override { return maxVariance_; }

    float ild() const { return ild_; }
    float lowCoherence() const { return coherence_; }
    float highCoherence() const { return highCoherence_; }
    double smoothedPower(int32_t mic) const { return smoothedPower_[mic]; }
    int32_t lowBandFirst() const { return lowFirst_; }
    int32_t lowBandCount() const { return lowCount_; }
    int32_t highBandFirst() const { return highFirst_; }
    int32_t highBandCount() const { return highCount_; }

private:
    void spectralPath(const Frame<float> &aux);
    void levelPath(const Frame<float> &mics);
    void bandOf(int32_t startHz, int32_t endHz, int32_t *first, int32_t *count) const;

    TapDetectorConfig const *config_;
    int32_t fftLength_, hop_, bins_;
    float alpha_, attack_, smoothing_;
    float ildThreshold_, ildOverallThreshold_, powerThreshold_, ildEps_;
    float coherenceThreshold_, hfCoherenceThreshold_, coherenceEps_, hfCoherenceEps_;
    int32_t powerWindow_, varianceWindow_;
    int32_t lowFirst_ = 0, lowCount_ = 0, highFirst_ = 0, highCount_ = 0;
    FftPlan *plan_ = nullptr;
    std::vector<float> window_, fftIn_, fftOut_;
    std::vector<std::vector<float>> history_;  // per coherence channel
    std::vector<float> spectra_[2];            // packed spectra of the two channels
    std::vector<float> sxx_, syy_, sxyRe_, sxyIm_, lowCoh_, highCoh_;
    float coherence_ = 0.0f, highCoherence_ = 0.0f;
    std::vector<float> bandpassCoefficients_;
    std::unique_ptr<BiquadCascadeFilter> bandpass_;
    Frame<float> scaledMics_, filtered_, scaledAux_;
    std::vector<std::vector<double>> energyRing_;  // per mic, K + 1 frame energies
    std::vector<std::vector<float>> levelRing_;    // per mic, D levels
    int32_t energyPos_ = 0, levelPos_ = 0, levelFill_ = 0;
    std::vector<double> smoothedPower_;
    float maxVariance_ = 0.0f;
    float ild_ = 1.0f;
    float stored_[kStoredIlds] = {};
    int32_t storedNewest_ = 0, storedCount_ = 0;
};

class VOXDSP_API DnnTapDetector : public TapDetector {
public:
    // `network` holds the layers and the input mean and scale vectors;
    // `analysis` the tap path's filter bank (null: sub-band input only).
    DnnTapDetector(const TapDetectorConfig &config, const RadDnnConfig &network,
                   const ConfDFTFilterBank *analysis = nullptr);

    void reset() override;
    int detectTap(const Frame<float> &mics, const Frame<float> &aux) override;
    int detectTap(const SBFrame &frame) override;
    int detectTap(const Frame<vcplx> &frame) override;

    int32_t featuresPerMic() const { return features_; }
    float smoothed() const { return smoothed_; }
    float probability() const { return probability_; }
    // The normalised input vector of the last frame.
    const std::vector<float> &input() const { return input_; }

private:
    void appendFeatures(const Frame<vcplx> &frame, int32_t channel);

    const RadDnnConfig &network_;
    int32_t startBand_, plainBands_, perAggregate_;
    int32_t features_ = 0;
    float alpha_, threshold_;
    std::vector<std::vector<float>> rings_;  // per mic, (K + 1)·F values
    int32_t ringPos_ = 0;
    std::vector<float> input_;
    std::vector<float> output_;
    DenseNetworkScratch layers_;
    float smoothed_ = 0.0f;
    float probability_ = 0.0f;
    std::unique_ptr<AnalysisBank> analysis_;
    Frame<float> copied_;
    SBFrame subbands_;
};

// The detector of a record's type name; null (with the log line) for a type
// it does not know.
VOXDSP_API std::unique_ptr<TapDetector> makeTapDetector(const char *typeName, const TapDetectorConfig &config,
                                                        const RadDnnConfig *network,
                                                        const ConfDFTFilterBank *analysis = nullptr);

}  // namespace voxdsp

#endif
