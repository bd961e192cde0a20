// Equaliser configuration records: parametric EQs from biquad definitions,
// four-section biquad coefficient arrays and FIR coefficient files.
#ifndef VOXDSP_CONF_EQUALISER_H
#define VOXDSP_CONF_EQUALISER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

enum BiquadFilterType : int32_t {
    LOW_PASS = 0,
    HIGH_PASS = 1,
    BAND_PASS = 2,
    NOTCH = 3,
    PEAK = 4,
    LOW_SHELF = 5,
    HIGH_SHELF = 6,
    BYPASS = 7,
    PEAK_CB = 8,
    LOW_SHELF_CB = 9,
    HIGH_SHELF_CB = 10,
    ALL_PASS = 11,
};

// Coefficients of one four-section biquad set: a1, a2, b0, b1, b2 for each
// of four sections.
constexpr int32_t kBiquadSetFloats = 20;

struct BiquadDefinition {
    int32_t type = 0;
    float fc = 0;
    float q = 0;
    float gain = 0;
};

// Both maps between filter-type names and values, filled with the twelve
// types; a name not in the map yields LOW_PASS and is added.
struct VOXDSP_API BiquadTypeMaps {
    BiquadTypeMaps();
    int32_t typeOf(const std::string &name);
    const char *nameOf(int32_t type) const;
    std::map<std::string, int32_t> byName;
    std::map<int32_t, std::string> byType;
};

struct ConfParametricEQ {
    BiquadTypeMaps types;
    int32_t frameLength = 0;
    int32_t numChannels = 0;
    int32_t samplingRate = 0;
    bool bypass = false;
    uint32_t numBiquads = 0;
    bool commonCoefficients = false;
    std::vector<BiquadDefinition> definitions;
};

VOXDSP_API int parseParametricEQ(const JsonNode *root, ConfParametricEQ *record);
VOXDSP_API void printParametricEQ(const ConfParametricEQ &record);
inline int readParametricEqConfig(const JsonNode *root, ConfParametricEQ *record) {
    return parseParametricEQ(root, record);
}

// One parametric equaliser per "External Config" file (one per channel, the
// vendor prefix rule applied), gathered into `record` channel by channel,
// each channel's block padded with pass-through filters.
VOXDSP_API int parseExternalParametricEQ(const AfeConfigFile &config, const JsonNode *module,
                                         ConfParametricEQ *record, const std::string &prefix);

constexpr int32_t kHeadroomPoints = 31;

struct ConfUserEQ {
    BiquadTypeMaps types;
    bool bypass = false;
    bool commonCoefficients = true;
    bool performGainAdjustment = false;
    int32_t frameLength = 0;
    int32_t numChannels = 0;
    int32_t samplingRate = 0;
    uint32_t numBiquads = 0;
    uint32_t numBands = 0;
    std::vector<int32_t> numBiquadsPerBand;
    std::vector<float> biquadGainScaling;
    uint32_t levelRangeMin = 0, levelRangeMax = 0, levelDefaultStep = 0;
    float headroomCurve[kHeadroomPoints] = {};
    std::vector<BiquadDefinition> definitions;
};
VOXDSP_API int parseUserEQ(const JsonNode *root, ConfUserEQ *record);
VOXDSP_API int parseUserEQConfigFile(const AfeConfigFile &config, const JsonNode *module, ConfUserEQ *record);

// Volume levels (16-byte aligned ints) and one 20-coefficient set per level.
VOXDSP_API int parseVolumeEQ(const AfeConfigFile &config, const JsonNode *module, AlignedBuffer *levels,
                             AlignedBuffer *coefficients, bool *bypass);

// Fixed-coefficient IIR equalisers: 1 or 0 at the first error.
VOXDSP_API int parseIIREQ(const AfeConfigFile &config, const JsonNode *module, int32_t defaultChannels,
                          AlignedBuffer *coefficients, bool *common, int32_t *numSets, int32_t *numChannels,
                          const std::string &prefix);

// Per-channel integer delays (samples).
struct ConfDelay {
    bool bypass = false;
    int32_t frameLength = 0;
    int32_t numChannels = 0;
    AlignedBuffer delays;  // ints
};
VOXDSP_API void dumpDelay(const ConfDelay &record);

// Fixed-coefficient IIR equaliser with per-channel phase-compensation delays.
struct ConfBiquad {
    bool bypass = false;
    int32_t frameLength = 0;
    int32_t numChannels = 0;
    int32_t nSets = 0;
    const float *coefficients = nullptr;
    bool commonCoefficients = false;
    ConfDelay delay;
};
// 1, or 0 at the first error (the record then partly filled).
VOXDSP_API int parseIIREQWithPhaseCompensation(const AfeConfigFile &config, const JsonNode *module, ConfBiquad *record,
                                               AlignedBuffer *coefficients, const std::string &prefix);

// Coefficient sets of the spatial-audio effect and of the room EQ.
VOXDSP_API int parseSpatialAudioEffectCoefficients(const AfeConfigFile &config, const JsonNode *module,
                                                   AlignedBufferArray *sets);
VOXDSP_API int parseRoomEQCoefficients(const AfeConfigFile &config, const JsonNode *module, AlignedBufferArray *sets);

// Sizes `buffer` to one set (16-byte aligned), reads the optional "Bypass"
// when `bypass` is given and copies the first 20 values of `arrayName`.
VOXDSP_API int readBiquad1x4Coefficients(const JsonNode *node, AlignedBuffer *buffer, bool *bypass,
                                         const char *arrayName);
inline int readBiquadCoefficients(const JsonNode *node, AlignedBuffer *buffer, bool *bypass, const char *arrayName) {
    return readBiquad1x4Coefficients(node, buffer, bypass, arrayName);
}

// Loads a coefficient file at a full device path, reversed when asked.
VOXDSP_API int readFirCoefficients(const char *path, AlignedBuffer *coefficients, int reverse);
inline int readFirCoefficientFile(const char *path, AlignedBuffer *coefficients, int reverse) {
    return readFirCoefficients(path, coefficients, reverse);
}

}  // namespace voxdsp

#endif
