// The centre channel extractor of the spatial audio chain: a short-time
// Fourier mask of magnitude-and-phase similarity between left and right
// splits a stereo programme into the centre (what both channels share), the
// left and right sides (each input minus the centre) and the mid down-mix.
#ifndef VOXDSP_CENTRE_EXTRACTOR_H
#define VOXDSP_CENTRE_EXTRACTOR_H

#include <cstdint>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Section "Center Channel Extractor".
struct CentreExtractorConfig {
    bool enable = false;
    bool downmix = false;
    bool lowLatency = false;
    bool useMomentum = false;
    float filterUpdateRateMs = 62.5f;
    float leakageHz = 600.0f;
    float midPowerRatioThreshold = 0.01f;
    float centreMagnitudeDifferenceThreshold = 1e-06f;
    float magnitudeSensitivity = 0.175f;
    float phaseSensitivity = 2.0f;
};

class VOXDSP_API CentreExtractor : public AfeBlock {
public:
    static constexpr int32_t kSampleRate = 48000;
    static constexpr int32_t kOutputs = 4;  // left side, right side, centre, down-mix

    CentreExtractor(const CentreExtractorConfig &config, int32_t frameLength);
    // `in`: two channels (one is taken as both); `out`: at least three channels
    // of frameLength samples, a fourth receiving the down-mix when enabled.
    void process(const Frame<float> &in, Frame<float> &out) override;
    void reset() override;
    void setUpdateRates(float filterUpdateRateMs, float leakageHz);

    int32_t fftSize() const { return n_; }
    int32_t hop() const { return hop_; }
    // Samples from an input to the same content at the output.
    int32_t latency() const;
    const std::vector<float> &window() const { return window_; }
    const std::vector<float> &smoothing() const { return alpha_; }

private:
    void transformFrame();
    void computeMask();
    void buildCentreFilter();
    void overlapAdd();

    CentreExtractorConfig config_;
    int32_t frameLength_;
    int32_t n_, hop_, bins_, n2_;
    float baseFactor_ = 1.0f;
    std::vector<float> window_;
    std::vector<float> alpha_, mask_, previousMask_, midPower_;
    // Input history (n_ per channel), pending count, spectra and time buffers.
    std::vector<float> history_[2];
    int32_t pending_ = 0;
    std::vector<float> spectrum_[2], wide_[2], filter_, scratch_;
    std::vector<float> overlap_[kOutputs];
    // Output queue, kOutputs channels of ring storage.
    std::vector<float> queue_[kOutputs];
    int32_t queueRead_ = 0, queueFill_ = 0, prefill_ = 0;
    FftPlanOwner forward_, inverse_, forwardWide_, inverseWide_;
};

}  // namespace voxdsp

#endif
