// Residual echo suppressors of the call uplink: after the sub-band echo
// canceller, a real gain per sub-band from the microphone signal D, the
// canceller output E and its echo estimate Y, applied to E. Three kinds:
// Karush-Kuhn-Tucker (a Wiener-like gain from smoothed cross and echo
// spectra), frequency masking (a mask from the coherence of D and Y) and its
// lite form (an over-subtraction gain smoothed over time and frequency).
// Parameters may follow the speaker volume through a table of rows.
#ifndef VOXDSP_RESIDUAL_ECHO_SUPPRESSORS_H
#define VOXDSP_RESIDUAL_ECHO_SUPPRESSORS_H

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/conf_room_res.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API ResidualEchoSuppressor {
public:
    static constexpr float kDefaultVssSumThreshold = 100000.0f;
    static constexpr float kDoubleTalkErle = -200.0f;

    ResidualEchoSuppressor(int32_t channels, int32_t bands, bool bypassFlag);
    virtual ~ResidualEchoSuppressor() = default;
    // E the canceller output, D the microphone, Y the echo estimate: sub-band
    // frames of the same layout. A bypassed suppressor copies E.
    virtual void process(const SBFrame &e, const SBFrame &d, SBFrame &out, const SBFrame &y) = 0;
    void setVssSum(float sum) { vssBelow = sum <= aecVssSumTh; }
    virtual void updateParams() {}
    virtual void restart() {}
    // New tuning (a new playback device): the settings change, the smoothed
    // spectra and gains go on. Between frames.
    virtual void applySettings(const ResConfig &config) { bypass = config.bypass; }
    virtual const float *getChannelView(int32_t channel) const { return nullptr; }

    int32_t channels, bands;
    bool bypass;
    int32_t volumeIndex = 0;
    int32_t lastVolume = -1;
    float aecVssSumTh = kDefaultVssSumThreshold;
    bool vssBelow = false, vssBelowPrevious = false;
    // Written by the call path each frame.
    float erleDb = 0.0f;
    int32_t coherenceFlag = 0;
    bool aggressive = false;
    // Results.
    bool doubleTalk = false;
    float meanMask = 1.0f;
    float erleRatio = 0.0f;

protected:
    bool copyWhenBypassed(const SBFrame &e, SBFrame &out) const;
    // Row of the volume table for the current volume index.
    int32_t volumeRow(int32_t rows) const;
};

class VOXDSP_API KktResidualEchoSuppressor : public ResidualEchoSuppressor {
public:
    static constexpr float kSmoothing = 0.95f;
    static constexpr float kAggressiveFactor = 1000.0f;

    KktResidualEchoSuppressor(const ResConfig &config, int32_t channels, int32_t bands);
    void process(const SBFrame &e, const SBFrame &d, SBFrame &out, const SBFrame &y) override;
    void applySettings(const ResConfig &config) override;

    float lowTracker = 0.0f, highTracker = 0.0f;
    std::vector<float> gains;  // band-major: gains[b * channels + j]

private:
    void refineDoubleTalk(const SBFrame &e, SBFrame &out);

    float attenuationFactor_ = 0.0f;
    bool enableDtd_ = false;
    int32_t numLowBands_ = 0;
    std::vector<float> perBand_, perBandEchoOnly_;
    std::vector<float> syy_;
    std::vector<std::complex<float>> sde_;
    std::vector<float> sdeMagnitude_;
};

// One row of a frequency masking suppressor's tuning.
struct MaskingParameters {
    float smoothFactorPower = 0.1f, farTh = 0.0f, avgGainLowTh = 0.6f, avgAttX = 0.005f, avgGainHighTh = 0.7f;
    float statHigh = 0.88f, statWidth = 0.041f, gainInc = 0.1f;
    float smoothFactorGainRise = 0.43f, smoothFactorGainFall = 0.53f, erleAecFactor = 6.0f, erleAecAttX = 0.001f;
    float dtdSmoothUp = 0.6f, dtdSmoothDown = 0.997f, dtdDecisionTh = 0.4f;
    float eesEnergyThresh = 0.0f, eesMaskGainThresh = 0.0f, eesGainFactor = 1.0f;
};

// The per-channel state both masking suppressors keep.
struct MaskingChannel {
    void resize(int32_t bands);
    MaskingParameters params;
    bool aggressive = false;
    std::vector<std::complex<float>> cross;  // Sdy (masking) or Sde (lite)
    std::vector<float> sdd, syy, see, mask, erle, work;
    // The coherence mask before the frame's attenuations: what the rise limit
    // of the next frame starts from.
    std::vector<float> rawMask;
    float averageGain = 1.0f;
    float dtdLevel = 0.0f;
    bool doubleTalk = false;
    float meanMask = 1.0f;
    float erleRatio = 0.0f;
};

class VOXDSP_API FrequencyMaskingResidualEchoSuppressor : public ResidualEchoSuppressor {
public:
    static constexpr int32_t kWarmUpFrames = 700;

    FrequencyMaskingResidualEchoSuppressor(const ResConfig &config, int32_t channels, int32_t bands);
    void process(const SBFrame &e, const SBFrame &d, SBFrame &out, const SBFrame &y) override;
    void updateParams() override;
    void restart() override;
    void applySettings(const ResConfig &config) override;

    int32_t warmUp;
    std::vector<MaskingChannel> processors;
    std::vector<MaskingParameters> table;

protected:
    FrequencyMaskingResidualEchoSuppressor(const ResConfig &config, int32_t channels, int32_t bands, int32_t warmUpFrames);
    // The volume row (or the built-in values) for every processor.
    virtual void applyRow(bool fromTable);
    virtual void startWarmUp();
    void selectParameters();
    virtual void processChannel(MaskingChannel &p, int32_t j, const SBFrame &e, const SBFrame &d, SBFrame &out,
                                const SBFrame &y);

    int32_t warmUpStart_;
};

class VOXDSP_API FrequencyMaskingLiteResidualEchoSuppressor : public FrequencyMaskingResidualEchoSuppressor {
public:
    FrequencyMaskingLiteResidualEchoSuppressor(const ResConfig &config, int32_t channels, int32_t bands);
    void process(const SBFrame &e, const SBFrame &d, SBFrame &out, const SBFrame &y) override;
    const float *getChannelView(int32_t channel) const override;
    void applySettings(const ResConfig &config) override;

protected:
    void applyRow(bool fromTable) override;
    void startWarmUp() override;
    void processChannel(MaskingChannel &p, int32_t j, const SBFrame &e, const SBFrame &d, SBFrame &out,
                        const SBFrame &y) override;

private:
    float maskFreqSmoothTc_, maskTimeSmoothTc_, erleUpTh_, attnFactorScale_, largeAttenuationFactor_;
    int32_t lowerBinIdx_, upperBinCount_;
    float lowerBinGain_, upperBinGain_;
};

// Builds the suppressor of a "res type"; any other type is a configuration
// error that ends the process ("Error: RES Type not supported!\n", exit 0).
VOXDSP_API std::unique_ptr<ResidualEchoSuppressor> makeResidualEchoSuppressor(const char *typeName,
                                                                              const ResConfig &config,
                                                                              int32_t channels, int32_t bands);

}  // namespace voxdsp

#endif
