// The call path's sub-band AGC: per bin a smoothed magnitude, a noise
// magnitude and an SNR; per frame a voice decision from how many bins pass
// three SNR levels, a level tracker and one gain moved toward the desired
// level during voice and back toward 1 after a hangover. Each bin gets that
// gain, eased toward 1 where its SNR is low and set to 1 where the echo
// suppressor removes strongly.
#ifndef VOXDSP_SUBBAND_AGC_H
#define VOXDSP_SUBBAND_AGC_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API SubbandAgc {
public:
    explicit SubbandAgc(const SubbandAgcConfig &config);
    virtual ~SubbandAgc() = default;
    virtual void process(const SBFrame &input, SBFrame &output);
    virtual void reinit(const SubbandAgcConfig &config);
    void applyConfig(const SubbandAgcConfig &config);
    void setResGain(float value) { resGain = value; }
    // numBands suppressor gains, or null.
    void setResBinGains(const float *gains) { resBinGains = gains; }

    bool active = false, wasActive = false;
    float desired = 1, noiseGate = 0, voiceSnr0 = 1, voiceSnr1 = 1, voiceSnr2 = 1;
    int32_t snrCount0 = 0, snrCount1 = 0, snrCount2 = 0;
    float level = 0, gain = 1, previousGain = 1;
    float levelCoef = 0, attackCoef = 0, releaseCoef = 0, slew = 1;
    float initGain = 1, guardHigh = 1, guardLow = 1;
    int32_t voiceRun = 0, hangover = 0, hangoverFrames = 15, minVoiceRun = 4, levelFrames = 0;
    bool inTarget = false, inGuard = false, initApplied = false;
    float targetHigh = 1, targetLow = 1;
    std::vector<float> magnitude, smoothed, previousSmoothed, noise, previousNoise, binGain, smoothedSnr;
    int32_t numBands = 0, sampleRate = 0;
    float snrMax = 1, snrMin = 1, maxGain = 1, snrTh = 1, snrSpanInverse = 1;
    float inputAdapt = 0, oneMinusInputAdapt = 1, noiseAdapt = 0, noiseIncMin = 0, noiseMagMax = 0;
    float resGain = 1.0f;
    const float *resBinGains = nullptr;
    float resAttackGainTh = 0, resBinGainTh = 0;
    bool resSoft = false;

private:
    void updateGain(bool activeInput, float largest);
};

}  // namespace voxdsp

#endif
