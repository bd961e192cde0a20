// Configuration records of the room adaptation detector and its network,
// the residual echo suppressors and the false wake-word prevention.
#ifndef VOXDSP_CONF_ROOM_RES_H
#define VOXDSP_CONF_ROOM_RES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Gathers the settings for detecting the room from echo behaviour, including a small neural
// network, and for suppressing residual echo and unwanted wake-ups. The network is a list of
// layers held by RadDnnConfig, which in turn sits inside RadConfig next to a canceller record.
// Readers fill the caller's records from JSON; the suppressor reader also hands back the type
// name, which tells the caller which kind its shared record describes. Some malformed definitions
// end the process instead of returning an error, as noted at the readers concerned.
struct RadDnnLayer {
    int32_t inSize = 0;
    // In a chain of fully connected layers this must equal inSize of the next one. A layer from 40
    // to 64 values then needs 2560 weights and 64 bias values.
    int32_t outSize = 0;
    std::vector<float> weights;
    std::vector<float> bias;
    // Holds a number, whereas the names are kept in activationNames of the enclosing record.
    int32_t activation = 0;
};

struct VOXDSP_API RadDnnConfig {
    RadDnnConfig();
    // Maps a name to the number stored in a layer. Use find, since the index operator would turn
    // an unknown name into a new entry with the number 0.
    std::map<std::string, int32_t> activationNames;
    std::string modelName;
    int32_t inputSize = 0;
    std::vector<float> scalingVector;
    std::vector<float> meanVector;
    int32_t width = 0;
    int32_t outputSize = 0;
    // Stored separately from the vector below, so use layers.size() as the bound when walking the
    // layers.
    int32_t numLayers = 0;
    std::vector<RadDnnLayer> layers;
};
// Takes the root of a JSON document, unlike the readers that take a definition node inside one.
VOXDSP_API int readRadDnn(const JsonNode *root, RadDnnConfig *record);

struct RadConfig {
    AlignedBuffer micIndexes;
    AlignedBuffer spkIndexes;
    float m_erleThreshold = 0;
    int32_t m_impRespSelLength = 0;
    int32_t m_impRespPreRoll = 0;
    int32_t m_impRespMaxPeakIdx = 0;
    float m_dnnConfidenceTh = 0;
    float m_dnnConfidenceTh_Wall = 0;
    bool m_roomDetLogEnable = false;
    float m_roomDetSmoothFactor = 0;
    float roomDetHysteresis = 0;
    int32_t m_roomDetHistoryBufferSize = 0;
    // The rrc record below exists whether or not this is set, so its presence proves nothing. Test
    // the flag before relying on those values.
    bool m_separateRadAecDefined = false;
    ConfRRCAEC rrc;
    RadDnnConfig dnn;
    int32_t m_erleComputeLowBand = 0;
    int32_t m_erleComputeHighBand = 0;
};
// The three counts share one type and are easily swapped: microphones, then references, then the
// sampling rate. The filter bank must have been read before this call.
VOXDSP_API int readAutoRad(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                           const ConfDFTFilterBank &filterBank, const JsonNode *node, RadConfig *record);

// Residual echo suppressor types, by definition name.
constexpr const char *kResKkt = "Karush-Kuhn-Tucker RES";
// Compare the whole name. A search for "Frequency Masking" would match both this type and the Lite
// one, which differ only in what follows.
constexpr const char *kResFrequencyMasking = "Frequency Masking RES";
constexpr const char *kResFrequencyMaskingLite = "Frequency Masking Lite RES";
constexpr const char *kResSsl = "ASR SSLFreqMaskingLiteRES";
constexpr const char *kResVires = "ASR VIRES";

// Serves all the suppressor types but does not say which one it describes; the caller keeps that
// from typeName. Fields that a type does not use may still hold their defaults.
struct ResConfig {
    bool bypass = false;
    int32_t numVolume = 0;
    float aecVssSumTh = 0;
    float maskFreqSmoothTc = 0, maskTimeSmoothTc = 0, erleUpTh = 0, attnFactorScale = 0;
    int32_t initAggressiveCounterFrames = 0, attenuateLowerBinIdx = 0;
    float attenuationToLowerBinsLinear = 0;
    int32_t attenuateUpperBinCount = 0;
    float attenuationToUpperBinsLinear = 0;
    float largeAttenuationFactor = 0;
    float attenuationFactor = 0;
    int32_t numLowBands = 0;
    bool enableDtd = false;
    AlignedBuffer attenuationPerBand;
    AlignedBuffer attenuationPerBandEchoOnly;
    int32_t sslPlaybackRampUp = 0, sslPlaybackRampDown = 0;
    float sslRefSmoothingConst = 0, sslPlaybackPwrMax = 0, sslPlaybackPwrMin = 0, sslMicPwrSmoother = 0;
    float statHighQuiet = 0, statHighLoud = 0;
    bool sharedResMasks = false;
    // These buffers start out default-constructed, and a type may leave some unfilled. Check that
    // a buffer holds data before reading it.
    AlignedBuffer smoothFactorPower, farTh, avgGainLowTh, avgAttX, avgGainHighTh, statHigh, statWidth, gainInc;
    AlignedBuffer smoothFactorGainRise, smoothFactorGainFall, erleAecFactor, erleAecAttX;
    AlignedBuffer dtdSmoothUp, dtdSmoothDown, dtdDecisionTh, eesEnergyThresh, eesMaskGainThresh, eesGainFactor;
};
// Ends the process (exit status 0) for a definition name of no known type.
VOXDSP_API int readResidualEchoSuppressor(const JsonNode *node, ResConfig *record, const char **typeName);
inline int readResidualEchoSuppressorConfig(const JsonNode *node, ResConfig *record, const char **typeName) {
    return readResidualEchoSuppressor(node, record, typeName);
}

struct ConfSBWWRES {
    AlignedBuffer micIndexes;
    float m_serThreshold = 0;
    float m_maskRatio = 0;
    bool m_enableBinaryMask = false;
    // The band limits are in Hz, so they must be converted with the filter bank's resolution
    // before they index bands.
    int32_t m_resBandLoHz = 0;
    int32_t m_resBandHiHz = 0;
    int32_t m_bndGrpBW = 0;
    float m_erleHistTail = 0;
    int32_t enableAboveVolume = 0;
};
VOXDSP_API int readSbWwRes(const AfeConfigFile &config, int32_t numMics, const JsonNode *node, ConfSBWWRES *record);
inline int parseResConfig(const AfeConfigFile &config, int32_t numMics, const JsonNode *node, ConfSBWWRES *record) {
    return readSbWwRes(config, numMics, node, record);
}

struct FalseWWPreventionConfig {
    // Sizes talkThresholds at two values for each step, 20 floats in all. Changing it also changes
    // the volume range that the table covers.
    static constexpr int kVolumeSteps = 10;
    bool m_enable = false;
    bool m_enableDTD = false;
    int32_t dtdHangoverFrames = 0;
    // Starts true, unlike the other flags here, so a record that was never filled has this state
    // on.
    bool defaultEncodingState = true;
    float m_alphaFast = 0, m_alphaSlow = 0, m_clipThresHigh = 0, m_clipThresLow = 0;
    float m_varianceThres = 0, m_timeConst = 0, m_holdThres = 0;
    // Per volume step 10, 20 ... 100: the double-talk value, then the single-talk value.
    float talkThresholds[2 * kVolumeSteps] = {};
    // A set must hold exactly three values, because the reader ends the process for any other
    // number.
    std::vector<AlignedBuffer> dtdParameters;
    // The step counts from 0, so step = volume / 10 - 1 for a volume on the grid. Volume 30 is
    // step 2 and reads entry 4. Valid steps are 0 to 9; step 10 would read beyond the 20 entries.
    float doubleTalk(int step) const { return talkThresholds[2 * step]; }
    // Takes the odd entry that follows the double-talk value, so volume 30, step 2, reads entry 5.
    // The same range of steps applies.
    float singleTalk(int step) const { return talkThresholds[2 * step + 1]; }
};
// Ends the process (exit status 0) for a hangover below 1 or a parameter set
// of other than three values.
VOXDSP_API int readFalseWwPrevention(const JsonNode *node, FalseWWPreventionConfig *record);
inline int parseFalseWWPreventionConfig(const JsonNode *node, FalseWWPreventionConfig *record) {
    return readFalseWwPrevention(node, record);
}

}  // namespace voxdsp

#endif
