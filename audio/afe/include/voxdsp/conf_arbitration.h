// Records of the microphone side and of the reports: the serial ARA
// canceller stages, the AEC/ARA utilities, the second-version fixed beam
// former's noise coefficients, device arbitration, the SPL meter and the
// bypass flags of feature extraction and level reporting.
#ifndef VOXDSP_CONF_ARBITRATION_H
#define VOXDSP_CONF_ARBITRATION_H

#include <cstdint>

#include "voxdsp/conf_canceller.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Extends the generic canceller record, so one object carries the shared stage settings as well as
// these; code taking a ConfSBGenericCanceller reference sees only the base part.
struct ConfSB_AEC_ARA : ConfSBGenericCanceller {
    float m_stepSizeErrorScale = 0;
    float refSigEnThresh = 0;
    bool m_enableVSS = false;
    bool useXCorrForVss = false;
    uint32_t m_ord2toOrd1RatioPercent = 0;
    int32_t m_enableRoundRobin = 0;
    float vssFreezeThreshold = 0;
    uint32_t energyStartFreqHz = 0, energyEndFreqHz = 0;
    float kNoiseAlpha = 0, kEnergyAlpha = 0, kVssScaleFactorNr = 0, kVssScaleFactorDr = 0;
    uint32_t initialFastConvergenceTimeSec = 0, resetTimeOnSilenceSec = 0;
    float gainStep = 0, maxGainWithPlayback = 0, maxGainNoPlayback = 0;
    int32_t numBands = 0, numBeams = 0, settingsCount = 0, samplingRate = 0, deciRate = 0, sbFrameLength = 0;
    ConfRefTarBeamSelector refTarSelector;
    // A separate flag is needed because refTarSelector is held by value and so exists in every
    // record, whether or not it was configured.
    bool refTarSelectorPresent = false;
};
VOXDSP_API int parseSB_AEC_ARA(const AfeConfigFile &config, int32_t numBeams, int32_t samplingRate,
                               int32_t sbFrameLength, const ConfDFTFilterBank &filterBank, const JsonNode *node,
                               ConfSB_AEC_ARA *record);

// The whole record is 25 × 4 = 100 bytes.
constexpr int32_t kAecAraUtilsWords = 25;
// 25 four-byte words; words 17-19 and 22-23 hold unsigned values, 3, 5, 9
// and 11 are not read.
struct ConfAECARAUtilsV2 {
    // Both members share the same four bytes and nothing records which one was stored; only the
    // word's position tells. Reading the wrong one gives a different number: the bits of 1.0f read
    // as an unsigned integer are 1065353216.
    union Word {
        float f;
        uint32_t u;
    } words[kAecAraUtilsWords] = {};
};
VOXDSP_API int parseAECARAUtilsV2(const JsonNode *node, ConfAECARAUtilsV2 *record);

struct ConfSBBeamFormerV2 {
    uint32_t m_numTaps = 0;
    int32_t m_numMics = 0;
    uint32_t m_numBeams = 0;
    // Both noise pointers are non-owning and null until set. Copying the record copies only the
    // addresses, so the coefficient memory must outlive every copy.
    const float *normalNoise = nullptr;
    const float *diffusedNoise = nullptr;
};
VOXDSP_API int parseSBBeamFormerV2(const AfeConfigFile &config, const JsonNode *node, int32_t numMics,
                                   AlignedBuffer *normalNoise, AlignedBuffer *diffusedNoise, ConfSBBeamFormerV2 *record);

struct ConfDeviceArbitration {
    float ambientGain_dB = 0, voiceGain_dB = 0;
    int32_t oneMicChNum = 0;
    bool setupSystemGain = false;
    float pgaGain_dB = 0, adcGain_dB = 0, afeInputGain_dB = 0, afeOutputGain_dB = 0;
    float referenceAudioLevelOutputInDb = 0, referenceOneMicAudioLevelOutputInDb = 0;
};
VOXDSP_API int parseDeviceArbitration(const JsonNode *node, ConfDeviceArbitration *record);

// The two text results are handed back as pointers, not as copies, so whatever holds the
// characters must stay alive while the caller uses them.
VOXDSP_API int parseSplMeter(const JsonNode *node, float *factor, uint32_t *valuesPerSecond, const char **responseTime,
                             const char **readingValue);
VOXDSP_API int parseNormalizedLevelReporting(const JsonNode *node, bool *bypass);
VOXDSP_API int parseEspBypass(const JsonNode *node, bool *bypass);

}  // namespace voxdsp

#endif
