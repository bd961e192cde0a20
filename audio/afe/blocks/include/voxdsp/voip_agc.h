// Automatic gain control of the call paths: per frame a level in dB, a voice
// decision, speech and noise level tracking, a gain moved toward the target
// during speech and decaying in noise, applied with a ramp, then a level
// compressor or a full-band limiter. On the receive path the level is
// corrected by the call's volume table so the volume does not steer the gain.
#ifndef VOXDSP_VOIP_AGC_H
#define VOXDSP_VOIP_AGC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aux_blocks.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/frame.h"
#include "voxdsp/limiters.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API AgcVad {
public:
    explicit AgcVad(const AGCConfig &config);
    void reset();
    bool decide(float level_dB);

    float envAttack, envDecay, envFastDecay;
    int32_t envCountLim;
    float vadThreshold_dB, minFloor_dB, minSignal_dB;
    float noiseAttackSlow, noiseAttackFast;
    int32_t noiseAttackCount;
    float noiseRelease;
    HoldEnvelopeFollower follower;
    float noiseFloor_dB = -40.0f;
    int32_t inactiveCount = 0, activeCount = 0;
    bool voice = false;
    int32_t noiseCount = 0;
    float noiseRate;
};

class VOXDSP_API AgcLevelTracker {
public:
    explicit AgcLevelTracker(const AGCConfig &config);
    void reset();
    // Returns rms_dB; noise_dB is updated in frames without voice.
    void update(float level_dB, bool voice);

    float rmsAttack, rmsDecay, rmsFastAttack, rmsFastDecay;
    int32_t rmsAttackEventLimit, rmsDecayEventLimitShort, rmsDecayEventLimitLong, vad0CountThreshold;
    float rms_dB = -50.0f;
    int32_t attackEvents = 0;
    float attackCoef;
    int32_t decayEvents = 0;
    float decayCoef;
    int32_t silentFrames = 0;
    int32_t decayEventLimit;
    float noise_dB = -70.0f;
    float noiseMin_dB;
    int32_t noiseCount = 0;
    float noiseCoef = 0.001f;
};

class VOXDSP_API AgcCompressor {
public:
    AgcCompressor(float attack, float decay, float ratio, float threshold_dB);
    void reset();
    void process(float level, const Frame<float> &input, Frame<float> &output);

    float attack, decay, ratio, threshold_dB;
    float level_dB = -20.0f;
    float lastLinearGain = 1.0f;
    float slope;
};

class VOXDSP_API VoipAgc {
public:
    explicit VoipAgc(const VoipAgcConfig &config);
    void applyConfig(const VoipAgcConfig &config);
    void reset();
    // The first channel's valid samples, or the numBands bins of a sub-band
    // frame; volume index 0 … 100 (100 where there is no volume).
    void measureLevel(const Frame<float> &frame, int32_t volumeIndex);
    void measureLevel(const SBFrame &frame, int32_t volumeIndex);
    void process(const Frame<float> &input, Frame<float> &output);
    void applyConstantGain(const Frame<float> &input, Frame<float> &output);
    void applyConstantGain(const SBFrame &input, SBFrame &output);
    void setResAverageGain(float value) { resAverageGain = value; }
    void setAdaptationEnabled(bool flag) { adaptationEnabled = flag; }
    void setBypass(bool flag) { bypass = flag; }
    bool getBypass() const { return bypass; }
    void restoreBypass() { bypass = configuredBypass; }
    float getSnrEstimate();

    std::unique_ptr<AgcVad> vad;
    float constantGain = 1.0f;
    std::unique_ptr<AgcLevelTracker> levelTracker;
    std::unique_ptr<AgcCompressor> compressor;
    std::unique_ptr<MchLimiter> fbl;
    Frame<float> work;
    bool rxPath = false;
    bool bypass = false, configuredBypass = false, adaptationEnabled = true;
    float targetLevel_dB = 0, speechGain_dB = 0, speechLinearGain = 1, lastLinearGain = 1;
    bool voice = false;
    int32_t numBands = 0, sampleRate = 0, channelCount = 0, frameLength = 0;
    float gainSmoothing = 0, noiseExtraAttenuation_dB = 0, noiseLinearGain = 1, noiseGain_dB = 0, noiseGainDecay = 0;
    bool gateByRes = false;
    float maxGain_dB = 0, minGain_dB = 0, maxGainIncRate = 0, maxGainIncPerFrame = 0, maxGainDecRate = 0,
          maxGainDecPerFrame = 0;
    float smoothedSnr_dB = 10, snrSmoothing = 0, snrThreshold_dB = 0;
    float level_dB = 0;
    bool useCompressor = false;
    float compressorAttack = 0.5f, compressorDecay = 0.09f, compressorThreshold_dB = -20, compressorRatio = 100;
    float fblThreshold_dB = -20, fblInputVol_dB = 0, fblRelease = 10;
    float resGainThreshold = 0, resAverageGain = 0, snrEstimate = -200;
    int32_t calls = 0;
    std::vector<float> volumeTable;
    float volumeOffset_dB = 0;

private:
    void finishLevel(float power, int32_t volumeIndex);
    float ramp(const Frame<float> &input, Frame<float> &output, float start, float target) const;
};

}  // namespace voxdsp

#endif
