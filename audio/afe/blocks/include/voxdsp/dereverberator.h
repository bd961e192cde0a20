// Two-microphone dereverberation of the call uplink: per sub-band, the
// coherence of the two microphones is compared with that of an ideal diffuse
// field for their spacing, giving a coherent-to-diffuse ratio (CDR) and from
// it a spectral gain. A second operation tracks the mean CDR and counts how
// strongly the call path should rely on the dereverberated signal.
#ifndef VOXDSP_DEREVERBERATOR_H
#define VOXDSP_DEREVERBERATOR_H

#include <complex>
#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Fills a zero-filled record with the block's built-in parameter set (the
// fields not named here stay as they are; see the definition).
VOXDSP_API void initDereverberatorParameters(CdrDereverberatorConfig *record);

class VOXDSP_API Dereverberator {
public:
    static constexpr float kSpeedOfSound = 342.0f;
    static constexpr int32_t kFrameCounterLimit = 12;

    explicit Dereverberator(const CdrDereverberatorConfig &config);
    void reset();
    // Channels 0 and 1 of `mics` are the first and second microphone; writes
    // numBands gains. Bands beyond the frame's bins read as silence.
    void process(const SBFrame &mics, float *gainsOut);
    // Returns the switch counter (0 … maxFramesDerSwitch).
    int32_t updateSwitch(const float *gains, float snrDb, float residualLevel);

    float meanCdrDb() const { return meanCdrDb_; }
    float switchFraction() const { return fraction_; }
    bool active() const { return active_; }
    float meanGain() const { return meanGain_; }
    float cutOffBand() const { return cutOffBand_; }
    // The SNR hysteresis thresholds, 2 dB either side of snrThresholdDER.
    float snrHigh() const { return snrHigh_; }
    float snrLow() const { return snrLow_; }
    int32_t numBands() const { return bands_; }
    // Per-band read-outs of the last frame.
    const std::vector<float> &coherence() const { return coherence_; }
    const std::vector<float> &cdr() const { return cdr_; }
    const std::vector<float> &diffuseCoherence() const { return diffuse_; }

private:
    void smoothAcrossBands();
    float gainFor(int32_t k) const;

    CdrDereverberatorConfig config_;
    int32_t bands_;
    float cutOffBand_;
    float cdrWetLinear_, cdrMaxLinear_;
    float snrHigh_, snrLow_;
    std::vector<float> lambda_, lambdaComplement_, overSubtraction_, diffuse_, diffuseSquared_;
    std::vector<std::complex<float>> x1_, x2_, cross_, phi12_, phi12Prev_;
    std::vector<float> p1_, p2_, phi11_, phi22_, phi11Prev_, phi22Prev_;
    std::vector<float> coherence_, cdr_, work_, gains_;
    int32_t frameCounter_ = 0;
    float residual_ = 0.0f;
    float meanCdrDb_ = 0.0f;
    float lastSnr_ = 0.0f;
    int32_t counter_ = 0;
    float fraction_ = 0.0f;
    bool active_ = false;
    float meanGain_ = 1.0f;
};

}  // namespace voxdsp

#endif
