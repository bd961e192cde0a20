// Loudspeaker dynamics records: single limiter and compressor stages, the
// multi-band compressor-limiter (one per external file, i.e. per speaker
// power mode), the band-split filter bank, the power-mode tables and the
// microphone occlusion switches; and the generic multi-band records with
// their own crossovers and pre-filter biquads.
#ifndef VOXDSP_CONF_MBCL_H
#define VOXDSP_CONF_MBCL_H

#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Used per band, as the full-band stage of ConfMBCL and in the automatic volume levelling record,
// so a changed default here reaches all three.
struct ConfLimiter {
    bool bypass = false;
    float inVol = 0, thresh = 0, release = 0;
    // The only numeric member with a non-zero default.
    float lookAhead = 2.0f;
};
struct ConfCompressor {
    bool bypass = false;
    // The ratio starts at 0, not at the neutral 1:1, so the stage values mean something only once
    // they are filled in.
    float inVol = 0, ratio = 0, thresh = 0, gainMin = 0;
};
// Compressor and limiter each have their own bypass, so a band can run one without the other.
struct ConfMBCLBand {
    ConfCompressor compressor;
    ConfLimiter limiter;
};
struct ConfMBCL {
    static constexpr int32_t kDefaultSamplingRate = 48000;
    // Bypasses exist at several levels: this one, the two below for parts of the record, and one
    // in each band stage and in the full-band limiter. They are independent flags; setting one
    // leaves the others as they were.
    bool bypass = false;
    bool bypassPreFilter = false;
    bool bypassMBC = false;
    float inVol = 0;
    uint32_t numBands = 0;
    int32_t m_samplingRate = kDefaultSamplingRate;
    bool m_bypassLkAhdBuffer48kMBC = false;
    // Splitting into N bands takes N - 1 crossover points, so three bands have two. Don't index
    // this vector by band number without checking its own size; numBands is stored separately and
    // nothing here ties the two together.
    std::vector<float> filterBankFC;
    std::vector<ConfMBCLBand> bands;
    ConfLimiter fullBandLimiter;
};
struct ConfMultiBandFilterBank {
    bool bypass = false;
    uint32_t numBands = 0;
    std::vector<float> filterBankFC;
};
struct ConfMicOcclusionDetector {
    bool enableChargingState = false, enableHandheldDetect = false, enableAOD = false;
};

VOXDSP_API int parseLimiterConfig(const JsonNode *node, ConfLimiter *record);
VOXDSP_API int parseCompressorConfig(const JsonNode *node, ConfCompressor *record);
// Reads a single tree. parseMBCLConfigList is the entry point that has the config object and so
// can go through the external files.
VOXDSP_API int parseMBCLConfig(const JsonNode *root, ConfMBCL *record);
// One record per "External Config" file of the module; `names` (optional)
// receives the file names.
VOXDSP_API int parseMBCLConfigList(const AfeConfigFile &config, const JsonNode *module, std::vector<ConfMBCL> *records,
                                   std::vector<std::string> *names);
VOXDSP_API int parseMultiBandFilterBankConfig(const JsonNode *node, ConfMultiBandFilterBank *record);
// 1, or 0 when the table length does not match (the modes then unchanged).
VOXDSP_API int parseSpeakerPowerModes(const JsonNode *node, std::vector<int32_t> *modes, int32_t numConfigs);
// Unlike parseSpeakerPowerModes, this takes no record count, so it cannot compare the length of
// the mode table with the number of loaded records.
VOXDSP_API int parseThrottlingLimiterSettings(const JsonNode *node, std::vector<int32_t> *modes,
                                              std::vector<float> *limiterSettings);
VOXDSP_API int parseUspdFblLimiterSettings(const JsonNode *node, std::vector<float> *limiterSettings);
VOXDSP_API int parseMicOcclusionDetectorConfig(const JsonNode *node, ConfMicOcclusionDetector *record);

struct ConfGenericMBC {
    // Bounds m_inVol, but numChannels is a plain integer that nothing in the record limits. Code
    // that loops over the channels must keep the index below 5.
    static constexpr int kMaxChannels = 5;
    bool bypass = false, m_bypassBiQuad1 = false, m_bypassBiQuad2 = false;
    uint32_t numBands = 0, numChannels = 0;
    float lookAheadMs = 0;
    bool debugMode = false, fullBandLimiterEnabled = false;
    AlignedBuffer filterBankFC, m_coeffBiQuad1, m_coeffBiQuad2;
    // The array counts from 0 and the names from 1: channel index 0 is m_inVol1 and index 4 is
    // m_inVol5.
    AlignedBuffer m_inVol[kMaxChannels];  // m_inVol1 ... m_inVol5
    AlignedBuffer m_levelAttack, m_levelRelease, m_compThresh_dB, m_compRatio, m_gainSmFactorAttack,
        m_gainSmFactorRelease;
    AlignedBuffer processChannels, processBands;
    // The full-band stage has one value per parameter, hence scalars where the band parameters
    // above are buffers.
    float m_fullBandLevelAttack = 0, m_fullBandLevelRelease = 0, m_fullBandGainAttack = 0, m_fullBandGainRelease = 0,
          m_fullBandCompRatio = 0, m_fullBandCompThresh_dB = 0;
};
struct ConfMBCompressor {
    bool bypass = false;
    uint32_t numBands = 0, numChannels = 0;
    float m_lookAheadTime = 0;
    AlignedBuffer filterBankFC, m_inputGain, m_outputGain, m_attackTime, m_releaseTime, m_threshold, m_ratio;
    AlignedBuffer processChannels, processBands;
};
// A single-band limiter: it has no band count or crossovers, and its threshold and times are
// scalars where ConfMBLimiter holds buffers.
struct ConfLimiterV2 {
    bool bypass = false, excursionLimiterEnabled = false;
    float inputVolumeDb = 0, thresholdDb = 0, excursionThresholdMm = 0, excursionFullscaleMm = 0;
    float lookAheadMs = 0, holdTimeMs = 0, releaseTimeMs = 0;
    AlignedBuffer processChannels, m_coeffBiQuad1, m_coeffBiQuad2;
};
struct ConfMBLimiter {
    bool bypass = false, m_bypassBiQuad1 = false, m_bypassBiQuad2 = false;
    uint32_t numBands = 0, numChannels = 0;
    float m_lookAheadLen_ms = 0;
    bool debugMode = false;
    // There is one input volume buffer here, not one per channel as in ConfGenericMBC, so the two
    // records can't share indexing code.
    AlignedBuffer filterBankFC, m_coeffBiQuad1, m_coeffBiQuad2, m_inVol1, m_holdTime_ms, m_releaseTime_ms, m_thresh_dB;
    AlignedBuffer processChannels, processBands;
};

VOXDSP_API int parseGenericMBC(const JsonNode *node, ConfGenericMBC *record);
VOXDSP_API int parseMBCompressor(const JsonNode *node, ConfMBCompressor *record);
VOXDSP_API int parseLimiterV2(const JsonNode *node, ConfLimiterV2 *record);
VOXDSP_API int parseMBLimiter(const JsonNode *node, ConfMBLimiter *record);

}  // namespace voxdsp

#endif
