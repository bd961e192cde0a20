// Configuration records of the echo and interference cancellers: the
// sub-band canceller and its common record, AEC, AIC, ABF, serial and
// residual-reference cancellers, AEC_V2, ARA_V2 and motion compensation.
#ifndef VOXDSP_CONF_CANCELLER_H
#define VOXDSP_CONF_CANCELLER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Marker of a float that no reader set.
constexpr float kUnsetFloat = -8.8f;

// One sub-band canceller. Members start at the canceller list's unset
// markers; readGenericCanceller stores its own defaults before reading.
struct ConfSBCanceler {
    bool enable = false;
    int32_t m_nRefsPerInput = 0;
    int32_t numRefsRoundRobin = 0;
    int32_t reserved0 = 0;
    int32_t reserved1 = 0;
    std::vector<AlignedBuffer> inputReferences;
    int32_t m_taiLen = -1;
    float m_maxStepSize = kUnsetFloat;
    int32_t m_adaptBandLoHz = -1;
    int32_t m_adaptBandHiHz = -1;
    float m_leakyFactor = kUnsetFloat;
    bool subDuplexMode = false;
    int32_t subDuplexSBstart = 0;
    int32_t subDuplexSBstop = 0;
    int32_t subDuplexNumVads = 0;
    int32_t subDuplexNoiseClsfrVAD = 0;
    int32_t subDuplexAttenuationDelay = 0;
    float subDuplexVadMinNoiseReduction = 0;
    float subDuplexGainAttack = 0;
    float subDuplexMinimumAttenuation = 0;
    float subDuplexMinimumAttnThresh = 0;
    float subDuplexVadEnvAttack = 0;
    float subDuplexVadEnvDecay = 0;
    float subDuplexVadEnvFastDecay = 0;
    int32_t subDuplexVadEnvCountLim = 0;
    float subDuplexVadFlrAttack = 0;
    float subDuplexVadFlrDecay = 0;
    float subDuplexVadFlrFastAttack = 0;
    int32_t subDuplexVadFlrCountLim = 0;
    float subDuplexVadFlrMinDelta = 0;
    float subDuplexVadInitialNoiseLevel = 0;
    float subDuplexVadMinNoiseLevel = 0;
    int32_t subDuplexVadFlrMstatLength = 0;
    int32_t subDuplexVadFlrMstatSubFrms = 0;
    int32_t stepSizeType = -1;
    float m_stepSizeRednScale = kUnsetFloat;
    bool m_bandBasedTailLen = false;
    bool m_bandBasedStepSize = false;
    float divFactorThd = kUnsetFloat;
    float regFactorScale = kUnsetFloat;
    float m_smFactRefPwr = -1.0f;
    float smFactStat = -1.0f;
};

enum StepSizeType : int32_t { SS_DISABLED = 0, SS_AEC_ORIGINAL = 1, SS_ABF_ORIGINAL = 2 };

// Replaces the list by `count` cancellers at their unset markers.
VOXDSP_API void resizeCancellerList(std::vector<ConfSBCanceler> *list, int32_t count);
VOXDSP_API int readGenericCanceller(const JsonNode *node, ConfSBCanceler *record);
inline int readGenericCancellerSettings(const JsonNode *node, ConfSBCanceler *record) {
    return readGenericCanceller(node, record);
}

// The common first part of the AEC, AIC and ABF records, at the initial
// values of a record created for the serial and residual cancellers.
struct ConfSBGenericCanceller {
    int32_t m_nBands = 0;
    int32_t m_nInputs = 0;
    int32_t m_nRefs = 2;
    int32_t refsPerInput = 2;
    int32_t reserved[2] = {0, 0};
    int32_t m_nInputsToAdapt = 0;
    AlignedBuffer adaptedInputs;
    int32_t m_samplingRate = 0;
    int32_t m_deciRate = 0;
    float m_refSigEnThresh = 0.0f;
    int32_t m_taiLen = -1;
    int32_t m_adaptBandLoHz = -1;
    int32_t m_adaptBandHiHz = -1;
    bool m_bandBasedTailLen = false;
    bool m_bandBasedStepSize = false;
    float m_maxStepSize = kUnsetFloat;
    float m_stepSizeRednScale = kUnsetFloat;
    float m_leakyFactor = kUnsetFloat;
    std::vector<ConfSBCanceler> cancellers;
};
// Reads "Adapted Inputs Indexes" and prints the common part.
VOXDSP_API int readAdaptedInputs(const JsonNode *node, ConfSBGenericCanceller *record);
VOXDSP_API void printGenericCanceller(const ConfSBGenericCanceller &record);

struct ConfSBAEC : ConfSBGenericCanceller {
    bool m_bypass = false;
    float m_stepSizeErrorScale = kUnsetFloat;
    bool m_enableVSS = false;
    int32_t m_ord2toOrd1RatioPercent = -1;
    int32_t m_enableRoundRobin = 0;
    int32_t numRefsRoundRobin = -1;
    bool m_enableRvss = false;
    float m_rvssDeltaMin = 0.1f;
    float m_rvssDeltaInit = 10.0f;
    float m_rvssTimeConstSec = 10.0f;
};
VOXDSP_API int readSbAec(const AfeConfigFile &config, int32_t numInputs, int32_t numRefs, int32_t samplingRate,
                         const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSBAEC *record);
VOXDSP_API void printSbAec(const ConfSBAEC &record);
inline int readSBAECConfig(const AfeConfigFile &config, int32_t numInputs, int32_t numRefs, int32_t samplingRate,
                           const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSBAEC *record) {
    return readSbAec(config, numInputs, numRefs, samplingRate, filterBank, node, record);
}

struct ConfMotionInfo {
    int32_t m_compensationen = 0;
};
VOXDSP_API int readMotionInfo(const JsonNode *node, ConfMotionInfo *record);

struct ConfAecV2 {
    int32_t numMics = 0;
    int32_t numRefs = 0;
    int32_t activeRefsInternal = 0;
    int32_t activeRefsNoPlayback = 0;
    int32_t activeRefsLineout = 0;
    int32_t activeRefsOxa = 0;
    int32_t activeRefsBluetooth = 0;
    int32_t tailLength = 0;
    int32_t fftLen = 0;
    float errStartFreq = 0;
    float errStopFreq = 0;
};
using ConfAEC_V2 = ConfAecV2;
VOXDSP_API int readAecV2(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                         const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfAecV2 *record);
inline int parseAecV2Config(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                            const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfAecV2 *record) {
    return readAecV2(config, numMics, numRefs, samplingRate, filterBank, node, record);
}

// Per-route values of ARA_V2, in the order of the route arrays below.
enum AraRoute : int32_t { kAraInternal = 0, kAraNoPlayback, kAraLineout, kAraOxa, kAraBluetooth, kAraRoutes };

struct ConfAraV2 {
    int32_t numBeams = 0;
    int32_t mergeInternal = 0, mergeNoPlayback = 0, mergeOxa = 0, mergeLineout = 0, mergeBluetooth = 0;
    int32_t maxRefBeams = 0;
    int32_t refsInternal = 0, refsNoPlayback = 0, refsOxa = 0, refsLineout = 0, refsBluetooth = 0;
    int32_t fftLen = 0;
    float errStartFreq = 0, errStopFreq = 0;
    int32_t maxTailLength = 0;
    int32_t tailInternal = 0, tailNoPlayback = 0, tailLineout = 0, tailOxa = 0, tailBluetooth = 0;
    AlignedBuffer mergeIndexes[kAraRoutes];  // INT, no playback, line out, OXA, BT
    IntMatrix targetToRef[kAraRoutes];
};
using AraV2Config = ConfAraV2;
VOXDSP_API int readAraV2(const AfeConfigFile &config, int32_t numBeams, int32_t samplingRate,
                         const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfAraV2 *record);
inline int readAraV2Config(const AfeConfigFile &config, int32_t numBeams, int32_t samplingRate,
                           const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfAraV2 *record) {
    return readAraV2(config, numBeams, samplingRate, filterBank, node, record);
}
VOXDSP_API int readIntArrayN(const JsonNode *node, const char *key, AlignedBuffer *buffer, int32_t count);

struct ConfSerialAEC {
    int32_t totalMics = 0;
    int32_t totalRefs = 0;
    int32_t numAecs = 0;
    int32_t reserved = 0;
    int32_t nBands = 0;
    std::vector<std::unique_ptr<ConfSBAEC>> aecs;
    AlignedBuffer micIndexes;
    std::vector<AlignedBuffer> refIndexes;
};
VOXDSP_API int readSerialAec(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                             const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSerialAEC *record);

struct ConfRRCAEC {
    ConfSerialAEC serialAec;
    std::unique_ptr<ConfSBAEC> rrcAec;
    int32_t rrcDelay = 0;
    bool enableRoundRobin = false;
    int32_t adaptBandLoHz = 0;
    int32_t adaptBandHiHz = 0;
    int32_t nBands = 0;
    int32_t samplingRate = 0;
    int32_t deciRate = 0;
    int32_t firstTailLength = 0;
};
VOXDSP_API int readRrcAec(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                          const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfRRCAEC *record);

struct ConfSBAIC : ConfSBGenericCanceller {
    int32_t m_nMics = 0;
    const float *m_coefs = nullptr;
    int32_t m_nCoefs = 0;
    int32_t m_VSSLoHz = 0;
    int32_t m_VSSHiHz = 0;
    float m_stepSizeErrorScale = 0;
    bool m_useVariableLeakyFactorANC = false;
};
// The AIC and the ABF answer 0 after a line when they adapt more beams, or
// another beam, than their fixed beam former makes.
VOXDSP_API int readSbAic(const AfeConfigFile &config, int32_t numMics, int32_t samplingRate,
                         const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSBAIC *record,
                         AlignedBuffer *coefficients);

struct ConfSBABF : ConfSBGenericCanceller {
    int32_t m_nMics = 0;
    const float *m_coefs = nullptr;
    int32_t m_nCoefs = 0;
    int32_t m_VSSLoHz = 0;
    int32_t m_VSSHiHz = 0;
    float m_stepSizeErrorScale = 0;
    float m_divFactorThdVss = 0;
    bool m_enableVSS = false;
    bool m_enableRoundRobin = false;
    int32_t m_powLoHz = 0;
    int32_t m_powHiHz = 0;
    float m_smStatVSSAtt = 0;
    float m_smStatVSSRel = 0;
    float m_minSNR = 0;
    float m_maxSNR = 0;
    float m_smFactPwr = 0;
    float m_sigMidPntVSS = 0;
    float m_sigSlopeVSS = 0;
};
VOXDSP_API int readSbAbf(const AfeConfigFile &config, int32_t numMics, int32_t samplingRate,
                         const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSBABF *record,
                         AlignedBuffer *coefficients);

}  // namespace voxdsp

#endif
