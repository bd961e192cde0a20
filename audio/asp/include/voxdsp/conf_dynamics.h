// Configuration records of the dereverberator, the noise reducers and
// comfort noise, and the gain blocks (adaptive attenuator, feedback reducer,
// sub-band and full-band AGC, gain ramp-up).
#ifndef VOXDSP_CONF_DYNAMICS_H
#define VOXDSP_CONF_DYNAMICS_H

#include <cstdint>
#include <map>
#include <string>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Holds the tuning values of the dereverberation, noise and gain stages, with one reader for each
// record that takes the stage's JSON node and fills the caller's record. Fields start at zero or
// false, apart from the name maps of the ramp record, whose constructor is defined elsewhere.
// Where a stage has variants, the kind is handed out beside the record rather than stored in it:
// gain control is first classified by readAgcType, and the result decides which of the two AGC
// records to read. The short inline functions are second names that forward to the readers
// unchanged.
struct CdrDereverberatorConfig {
    float forgettingFactor = 0, forgettingFactorLow = 0, forgettingFactorInc = 0;
    float overSubtractionFactor = 0, overSubtractionFactorLow = 0;
    float gMin = 0, distance = 0, snrThresholdDER = 0, cdrMax = 0, cdrDryStart = 0;
    float resNestThreshold = 0, resMaskMin = 0, resMaskAdapt = 0, cdrAdapt = 0;
    float minCDRDB = 0, gainLowCDR = 0, regularizer = 0, alpha = 0, beta = 0;
    int32_t transBandOffset = 0, mic0 = 0, mic1 = 0, numBand = 0, sampleRate = 0, sigmoidWidth = 0;
    int32_t maxFramesDerSwitch = 0;
    bool spectralSmooth = false, regularize = false, disableDerFE = false;
};
// Ends the process (exit status 0) unless the definition is "CDR Dereverberator".
VOXDSP_API int readCdrDereverberator(const JsonNode *node, CdrDereverberatorConfig *record);
// Forwards without looking at the definition name, so a node of another kind ends the process here
// too. Callers must pick out the right node before the call.
inline int parseDereverberatorConfig(const JsonNode *node, CdrDereverberatorConfig *record) {
    return readCdrDereverberator(node, record);
}

struct NoiseReductorConfig {
    int32_t numBands = 0, numChannels = 0;
    bool bypass = false;
    int32_t filterWidth = 0;
    float inputAdaptationFactor = 0, noiseAdaptationFactor = 0, noiseIncMin = 0, noiseAmpFactor = 0;
    float gainExponent = 0, peakAdaptationFactor = 0, noiseInputRatio = 0, initMag = 0;
    float noiseMagnPedestal = 0, erleThreshold = 0;
    float derNoiseAdapt = 0, derSnrAdapt = 0, derNoiseEstimateMin = 0, snrCalibFactor = 0;
    int32_t derInitFrame = 0;
};
// Hands back the definition name (inside the document).
VOXDSP_API int readNoiseReductor(const JsonNode *node, NoiseReductorConfig *record, const char **typeName);
// The name handed back points into the JSON document and is not a copy. Store it in a std::string
// if it has to outlive the document.
inline int readNoiseReductorConfig(const JsonNode *node, NoiseReductorConfig *record, const char **typeName) {
    return readNoiseReductor(node, record, typeName);
}

struct RxFullbandNrConfig {
    bool bypass = false;
    // Zero until read, so none of these may serve as a divisor or transform size before the reader
    // has filled the record.
    int32_t nfft = 0, d = 0, v = 0, trainingFrames = 0;
    float alphaSmooth = 0, alphaMax = 0, minSearch = 0, vadThreshold = 0;
    int32_t vadHangover = 0;
    float minFactor = 0, divFactor = 0;
    // These four floats sit between divFactor and noiseSmooth. Initialising the record by position
    // must count them, or the later values land in the wrong fields.
    float reserved[4] = {0, 0, 0, 0};
    float noiseSmooth = 0, noiseControl = 0, gainSmooth = 0, minSnr = 0;
    // An integer, unlike minSnr. A fractional setting cannot be kept here: converting 12.5 to this
    // type gives 12.
    int32_t maxSnr = 0;
    float snrSmooth = 0;
};
VOXDSP_API int readRxFullbandNr(const JsonNode *node, RxFullbandNrConfig *record);
inline int readRxFullbandNRConfig(const JsonNode *node, RxFullbandNrConfig *record) {
    return readRxFullbandNr(node, record);
}

struct CngConfig {
    int32_t numChannels = 0, numBands = 0;
    bool bypass = false;
    float noiseBias = 0;
    // Not tied to numBands by the record. Code that subtracts it should first make sure it is no
    // larger, since 32 bands less 40 would give -8.
    int32_t excludeTopNBands = 0;
};
// The definition name comes back separately because CngConfig has no field for it.
VOXDSP_API int readCng(const JsonNode *node, CngConfig *record, const char **typeName);
inline int parseComfortNoiseGeneratorConfig(const JsonNode *node, CngConfig *record, const char **typeName) {
    return readCng(node, record, typeName);
}

struct AdlaConfig {
    int32_t samplingRate = 0;
    float attack = 0, decay = 0, minGain = 0;
    int32_t volumeIndexThreshold = 0;
};
VOXDSP_API int readAdla(const JsonNode *node, AdlaConfig *record);

struct AfrConfig {
    bool bypass = false;
    int32_t halfSizeSbGroups = 0;
    float maxEnvDiff = 0, minSbEnvAmpl = 0;
    int32_t attenuationRampDown = 0;
    float sbEnvelopeAttack = 0, sbEnvelopeDecay = 0, sbAttenuation = 0;
};
VOXDSP_API int readAfr(const JsonNode *node, AfrConfig *record);
inline int parseAdaptiveFeedbackReducerConfig(const JsonNode *node, AfrConfig *record) { return readAfr(node, record); }

// Gain control types by definition name.
enum AgcType : int32_t { kAgcRefused = 0, kAgcSubband = 1, kAgcFullband = 2 };
// The output is a plain int32_t, the underlying type of AgcType, so it compares directly with the
// enumerators. A result of 1 calls for SubbandAgcConfig with readSubbandAgc, and 2 for AGCConfig
// with readFullbandAgc; 0 matches neither record.
VOXDSP_API int readAgcType(const JsonNode *node, int32_t *type);
inline int selectGainControlType(const JsonNode *node, int32_t *type) { return readAgcType(node, type); }

struct SubbandAgcConfig {
    bool bypass = false;
    int32_t numBands = 0, sampleRate = 0, numRefFrame = 0;
    // The three levels are separate fields and not an array, so code that works by level must
    // choose the field by name. The voice SNR thresholds below are split into the same levels 0 to
    // 2.
    int32_t snrCountThLevel0 = 0, snrCountThLevel1 = 0, snrCountThLevel2 = 0;
    float inputAdaptFactor = 0, noiseAdaptFactor = 0, noiseIncMin = 0, noiseMagMax = 0;
    float snrMaxdB = 0, snrMindB = 0, snrThdB = 0;
    float voiceSnrThLevel0dB = 0, voiceSnrThLevel1dB = 0, voiceSnrThLevel2dB = 0;
    float gainMaxdB = 0, desireddBFs = 0, noiseGateThdB = 0, attackTimeMs = 0, releaseTimeMs = 0;
    float initGaindB = 0, slewRatedB = 0, guardBanddB = 0, desireddBFsDelta = 0;
    float agcResLimitAttackFbGainTh = 0, agcResLimitSbGainSbGainTh = 0;
    bool agcResSoftThEnabled = false;
};
VOXDSP_API int readSubbandAgc(const JsonNode *node, SubbandAgcConfig *record);

// VoipAgcConfig is an alias of this type and not a type of its own. A field added here therefore
// appears in both, and a function cannot be overloaded on the two names.
struct AGCConfig {
    bool m_txPath = false;
    int32_t numBands = 0, sampleRate = 0, channelCount = 0, frameLength = 0;
    bool m_bypass = false;
    float m_targetLevel = 0, m_gainSmoothingFactor = 0, m_envAttack = 0, m_envDecay = 0, m_envFastDecay = 0;
    int32_t m_envCountLim = 0;
    float noiseAttackRateSlow = 0, noiseAttackRateFast = 0;
    int32_t noiseAttackCountThrshld = 0;
    float noiseReleaseRate = 0;
    float m_dBDiff = 0, m_flrMinFloor = 0, m_flrMinSignal = 0, m_constantGain = 0;
    float m_rmsAttack = 0, m_rmsFastAttack = 0;
    int32_t m_rmsAttackEventLimit = 0;
    float m_rmsDecay = 0, m_rmsFastDecay = 0;
    int32_t m_rmsDecayEventLimitShort = 0, m_rmsDecayEventLimitLong = 0, m_VAD0CountThreshold = 0;
    float m_noiseGainDecayRate = 0, m_noiseAdditionalAttenuate = 0;
    bool enableGainDecayGateByRes = false;
    float m_maxGainDB = 0, m_minGainDB = 0, m_maxGainIncRate = 0, m_maxGainDecRate = 0;
    float m_SNRSmoothingConstant = 0, m_SNRThreshold4GainAdjst = 0, m_NoiseMindB = 0;
    bool compressorEnabled = false;
    float m_compressorAttack = 0, m_compressorDecay = 0, m_compressorThresholdDB = 0, m_compressorRatio = 0;
    float m_fblThreshdB = 0, m_fblInputVoldB = 0, m_fblRelease = 0, m_fblLookAheadms = 0;
    float m_resAveGainThresh = 0;
    // The entry count is kept apart from the buffer, and the two must change together. A valid
    // index runs from 0 to lengthVolTable - 1; at the default of 0 there is no valid index.
    int32_t lengthVolTable = 0;
    AlignedBuffer voiceCallVolTable;
};
using VoipAgcConfig = AGCConfig;
VOXDSP_API int readFullbandAgc(const JsonNode *node, AGCConfig *record);

// The declared constructor keeps this from being an aggregate, so it cannot be filled by a brace
// list of fields. The two maps belong to each object, and copying a record copies them too.
struct VOXDSP_API GainRampUpConfig {
    GainRampUpConfig();
    // Look names up with find. The index operator would insert an unknown name with the number 0,
    // which then looks like a valid mode.
    std::map<std::string, int32_t> rampTypes;
    // The reverse of rampTypes. A mode added to one map needs its counterpart in the other, and
    // two names sharing a number can keep only one entry here.
    std::map<int32_t, std::string> rampNames;
    float m_alphaTimeMs = 0, m_gainInitdB = 0, m_delayCounter = 0;
    int32_t m_rampMode = 0;
    // A second set of the same four settings for the reboot case. It is stored independently, so
    // changing the ordinary ramp does not change this one.
    float rebootAlphaTimeMs = 0, m_rebootGainInitdB = 0, rebootDelayCounter = 0;
    int32_t rebootRampMode = 0;
};
VOXDSP_API int readGainRampUp(const JsonNode *node, GainRampUpConfig *record);
inline int parseGainRampUpConfig(const JsonNode *node, GainRampUpConfig *record) { return readGainRampUp(node, record); }

}  // namespace voxdsp

#endif
