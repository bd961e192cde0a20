// Configuration records of the detectors (tap, low-power sound, microphone
// energy and decay), the FIR, biquad and parametric equaliser blocks, the
// spatial-audio center channel and the playback signal power meter.
#ifndef VOXDSP_CONF_DETECTOR_EQ_H
#define VOXDSP_CONF_DETECTOR_EQ_H

#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One FIR equaliser switched by volume.
struct FirEqConfig {
    // A default record is not bypassed yet holds no filters, so test the list for emptiness as
    // well as this flag before filtering.
    bool bypass = false;
    std::vector<AlignedBuffer> filters;
    // The boundaries, filters and file names are separate vectors with separate lengths. Nothing
    // in the record forces them to agree, so check the length of the vector you index.
    std::vector<int32_t> volumeBoundaries;
    std::vector<std::string> fileNames;
};
VOXDSP_API void resizeFirEqList(std::vector<FirEqConfig> *list, int32_t count);
VOXDSP_API int readExternalFirEq(const AfeConfigFile &config, const JsonNode *node, FirEqConfig *record, int reverse);
// Forwards its arguments unchanged and hands back the reader's result, so both names can be used
// interchangeably. A change to the parameters of readExternalFirEq must be mirrored here.
inline int readFirConfiguration(const AfeConfigFile &config, const JsonNode *node, FirEqConfig *record, int reverse) {
    return readExternalFirEq(config, node, record, reverse);
}

// A frequency-domain FIR equaliser: its coefficient files and partitioning.
struct FdFirEqConfig {
    // Held as a member rather than a base, so code that works on a plain FirEqConfig can be given
    // the address of this field.
    FirEqConfig fir;
    // Both sizes are unsigned and start at zero. Subtracting a larger partition length from a
    // smaller transform size wraps to a huge number instead of going negative, and the zero
    // default must not reach a division.
    uint32_t fftSize = 0;
    uint32_t partitionLength = 0;
};
VOXDSP_API int parseFrequencyDomainFirEQ(const AfeConfigFile &config, const JsonNode *node, FdFirEqConfig *record);

// Compare these names by content, for instance with strcmp. Comparing the pointers tests
// addresses, which differ from those of equal text inside the configuration document.
constexpr const char *kDnnTapDetector = "DNN Tap Detector";
constexpr const char *kIldTapDetector = "ILD Tap Detector";

// One record carries the settings of both detector types, but it has no field for the type itself.
// The type comes back only through the typeName argument of readTapDetector, so a caller has to
// keep it beside the record.
struct TapDetectorConfig {
    int32_t numTapMics = 0;
    int32_t numCoherenceMics = 0;
    AlignedBuffer tapMicIndexes;
    AlignedBuffer coherenceMicIndexes;
    int32_t frontEndValues[2] = {0, 0};
    int32_t frameLength = 0;
    float doubleTapWindowSec = 0;
    bool onlyInAlarmMode = false;
    float pressLockoutSec = 0;
    float tapHangoverSec = 0;
    int32_t lookbackFrames = 0;
    // Each entry has its own bypass flag, volume boundaries and filters, so switching one off
    // leaves the others in force.
    std::vector<FirEqConfig> aecFilters;
    int32_t tapAecMode = 0;
    int32_t startBand = 0, numNonAggregatedBands = 0, numBandsToAggregate = 0;
    float detectAlpha = 0, detectedThreshold = 0;
    float ildThresholdDb = 0, ildEps = 0, micPowerThresholdDb = 0, smoothingCoefficient = 0;
    bool bandpassBypass = false;
    // The ILD frame length and microphone count are stored apart from frameLength and numTapMics
    // above. Changing one pair does not update the other.
    int32_t ildFrameLength = 0, ildNumMics = 0;
    int32_t ildInternal[2] = {0, 0};
    AlignedBuffer bandpassCoefficients;
    float coherenceSmoothingTc = 0;
    int32_t coherenceStartHz = 0, coherenceEndHz = 0, hfCoherenceStartHz = 0, hfCoherenceEndHz = 0;
    float coherenceThreshold = 0, hfCoherenceThreshold = 0, coherenceEpsilon = 0, hfCoherenceEpsilon = 0;
    float ildOverallThresholdDb = 0;
    bool separateNotification = false;
    // detectionVersion is a float. Whole numbers compare exactly, but a value read as 1.1 is not
    // equal to the double literal 1.1, so such a test needs a float literal or a range.
    float micVarianceWindowSec = 0, micVarianceThreshold = 0, detectionVersion = 0, coherenceAttackTcSec = 0;
    float micGainDb = 0;
};
// Ends the process (exit status 0) for an unknown type or an ILD detector
// without its band-pass filter.
VOXDSP_API int readTapDetector(const AfeConfigFile &config, const JsonNode *node, TapDetectorConfig *record,
                               int32_t maxMics, int32_t frontEndValue0, int32_t frontEndValue1,
                               const char **typeName);
// Adds no check of its own, so the process exit described for readTapDetector applies equally to
// callers of this name.
inline int readTapDetectorConfig(const AfeConfigFile &config, const JsonNode *node, TapDetectorConfig *record,
                                 int32_t maxMics, int32_t frontEndValue0, int32_t frontEndValue1,
                                 const char **typeName) {
    return readTapDetector(config, node, record, maxMics, frontEndValue0, frontEndValue1, typeName);
}

// 0 for a missing node, else 1 with the coefficients and the bypass flag.
VOXDSP_API int readBiquadBlock(const AfeConfigFile &config, const JsonNode *node, AlignedBuffer *coefficients,
                               bool *bypass);
// The 0 for a missing node passes straight through, so callers must test the result before they
// use the coefficients.
inline int readCoefficientsConfig(const AfeConfigFile &config, const JsonNode *node, AlignedBuffer *coefficients,
                                  bool *bypass) {
    return readBiquadBlock(config, node, coefficients, bypass);
}

// Reads the parametric-equaliser document that "External Config" names.
VOXDSP_API int readParametricEq(const AfeConfigFile &config, const JsonNode *node, ConfParametricEQ *record);
inline int readParametricEQFile(const AfeConfigFile &config, const JsonNode *node, ConfParametricEQ *record) {
    return readParametricEq(config, node, record);
}

// The first-version and V2 switches are independent flags that all start off. Nothing here makes
// enableV2 imply m_enable, so code that needs both must test both.
struct LowPowerModeSoundDetectorConfig {
    bool m_enable = false;
    bool enableV2 = false;
    bool shadowModeV2 = false;
    bool m_enableDebug = false;
    float m_alphaFast = 0, m_alphaSlow = 0, m_alphaDiffRMSSmooth = 0, m_diffRMSSmoothThres = 0;
    // fastVarianceThresV2 is separate from m_fastVarianceThres, so tuning one version leaves the
    // threshold of the other alone.
    float m_slowVarianceThres = 0, m_fastVarianceThres = 0, fastVarianceThresV2 = 0;
    float m_hangoverTime = 0, m_uploadFreq = 0;
};
// The high-pass equaliser is a second output and not part of the detector record. Whoever copies
// or stores the record must carry the equaliser along separately.
VOXDSP_API int readLowPowerSoundDetector(const AfeConfigFile &config, const JsonNode *node,
                                         LowPowerModeSoundDetectorConfig *record, ConfParametricEQ *highPass);
inline int parseLowPowerModeSoundDetectorConfig(const AfeConfigFile &config, const JsonNode *node,
                                                LowPowerModeSoundDetectorConfig *record, ConfParametricEQ *highPass) {
    return readLowPowerSoundDetector(config, node, record, highPass);
}

// The three outputs have the same type, so the compiler accepts them in a wrong order. Pass them
// as enable, bypass, addCenter.
VOXDSP_API int readSpatialCenterSwitches(const JsonNode *node, bool *enable, bool *bypass, bool *addCenter);

struct CenterChannelExtractorConfig {
    bool m_enable = false, m_downmix = false, m_lowLatency = false, m_useMomentum = false;
    float m_filterUpdateRate = 0, m_leakageUpdateHz = 0, m_midPowerRatioThr = 0, m_centerMagDiffThr = 0;
    float m_magSensitivity = 0, m_phaseSensitivity = 0;
};
VOXDSP_API int readCenterChannelExtractor(const JsonNode *node, CenterChannelExtractorConfig *record);

// A delay record: a channel count, then the delay in samples.
struct DelayInSamplesConfig {
    // The field order matters for brace initialisation: {2, 480} means two channels with a delay
    // of 480 samples, not the reverse.
    int32_t numChannels = 0;
    int32_t delay = 0;
};
VOXDSP_API int readDelayInSamples(const JsonNode *node, DelayInSamplesConfig *record);

struct PlaybackSignalPowerConfig {
    bool m_enable = false;
    int32_t averagingMs = 0;
};
VOXDSP_API int readPlaybackSignalPower(const JsonNode *node, PlaybackSignalPowerConfig *record);

struct ConfMicEnergy {
    float m_MicEnergyInitValue = 0, m_MicEnergySmoothingFactor = 0, m_MicSilenceThreshold = 0;
};
VOXDSP_API int readMicEnergy(const JsonNode *node, ConfMicEnergy *record);

// The channel count and frame length are also arguments of the reader below. Both are int32_t and
// adjacent, so a swapped call such as (128, 4) for 4 channels of 128 samples still compiles.
struct MicDecayDetectorConfig {
    int32_t m_numChannels = 0, m_frameLen = 0, m_framesPeriod = 0, m_bufferPeriod = 0, m_accumThreshold = 0;
    float m_noiseAdaptationFactor = 0, m_noiseCeiling = 0, m_noiseFloor = 0, m_diffThreshold = 0;
};
VOXDSP_API int readMicDecayDetector(const JsonNode *node, MicDecayDetectorConfig *record, int32_t numChannels,
                                    int32_t frameLength);
inline int readMicDecayDetectorConfig(const JsonNode *node, MicDecayDetectorConfig *record, int32_t numChannels,
                                      int32_t frameLength) {
    return readMicDecayDetector(node, record, numChannels, frameLength);
}

}  // namespace voxdsp

#endif
