#include "voxdsp/conf_equaliser.h"

#include <algorithm>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kCoefficientAlignment = 16;
constexpr uint32_t kBiquadsPerSet = 4;
constexpr int64_t kMaxBytes = 0xFFFFFFFFLL;
const BiquadDefinition kFillerBiquad{BYPASS, 1000.0f, 0.707f, 0.0f};

// Definition counts whose storage does not fit 32 bits are an impossible
// allocation, which ends the process like every other.
void checkDefinitionCount(uint32_t count) {
    int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(BiquadDefinition));
    if (bytes > kMaxBytes) afeAlignedAlloc(bytes, sizeof(void *));
}

}  // namespace

BiquadTypeMaps::BiquadTypeMaps() {
    static const char *const kNames[] = {"LOW_PASS", "HIGH_PASS", "BAND_PASS", "NOTCH", "PEAK", "LOW_SHELF",
                                         "HIGH_SHELF", "BYPASS", "PEAK_CB", "LOW_SHELF_CB", "HIGH_SHELF_CB",
                                         "ALL_PASS"};
    for (int32_t type = 0; type <= ALL_PASS; ++type) {
        byName[kNames[type]] = type;
        byType[type] = kNames[type];
    }
}

int32_t BiquadTypeMaps::typeOf(const std::string &name) { return byName[name]; }

const char *BiquadTypeMaps::nameOf(int32_t type) const {
    auto it = byType.find(type);
    return it == byType.end() ? "" : it->second.c_str();
}

void printParametricEQ(const ConfParametricEQ &r) {
    vizivOraLog("Conf Parametric EQ:\n");
    vizivOraLog("Frame Length    = %d\n", r.frameLength);
    vizivOraLog("Num Channels    = %d\n", r.numChannels);
    vizivOraLog("sampling Rate   = %d\n", r.samplingRate);
    vizivOraLog("bypass          = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("numBiquads      = %d\n", static_cast<int>(r.numBiquads));
    for (size_t i = 0; i < r.definitions.size(); ++i) {
        const BiquadDefinition &d = r.definitions[i];
        vizivOraLog("Biquad #: %d\n", static_cast<int>(i + 1));
        vizivOraLog("type#   : %s\n", r.types.nameOf(d.type));
        vizivOraLog("Fc      : %f\n", static_cast<double>(d.fc));
        vizivOraLog("Q       : %f\n", static_cast<double>(d.q));
        vizivOraLog("Gain    : %f dB\n", static_cast<double>(d.gain));
    }
}

int parseParametricEQ(const JsonNode *root, ConfParametricEQ *r) {
    if (!root) return 1;
    readTagBool(&r->bypass, root, "Bypass", kReq);
    vizivOraLog("Parametric EQ Bypass = %d\n\n", r->bypass ? 1 : 0);
    int32_t numBiquads = static_cast<int32_t>(r->numBiquads);
    readTagInt(&numBiquads, root, "NumBiquads", kReq);
    const JsonNode *definitions = readTagNode(root, "Biquad Definitions", kReq);
    int32_t count = cJSON_IsArray(definitions) ? countJsonChildren(definitions) : 0;
    if (count != numBiquads)
        vizivOraLog("Number of Biquad-Definitions %d does not match Number of Biquads %d\n", count, numBiquads);
    if (numBiquads % static_cast<int32_t>(kBiquadsPerSet) != 0) vizivOraLog("Number of Biquads is not a multiple of 4\n\n");
    // Slots without a definition in the file hold pass-through filters.
    r->numBiquads = static_cast<uint32_t>(std::max(0, numBiquads));
    checkDefinitionCount(r->numBiquads);
    r->definitions.assign(r->numBiquads, kFillerBiquad);
    const JsonNode *item = definitions ? definitions->child : nullptr;
    for (uint32_t i = 0; i < r->numBiquads && item; ++i, item = item->next) {
        BiquadDefinition &d = r->definitions[i];
        std::string type;
        if (readTagStdString(&type, item, "FilterType", kReq)) d.type = r->types.typeOf(type);
        readTagFloat(&d.fc, item, "Fc", kReq);
        readTagFloat(&d.q, item, "Q", kReq);
        readTagFloat(&d.gain, item, "GaindB", kReq);
    }
    printParametricEQ(*r);
    return 1;
}

int readBiquad1x4Coefficients(const JsonNode *node, AlignedBuffer *buffer, bool *bypass, const char *arrayName) {
    buffer->resize(kBiquadSetFloats, kCoefficientAlignment);
    if (bypass) {
        *bypass = false;
        readTagBool(bypass, node, "Bypass", kOpt);
    }
    const JsonNode *array = readTagNode(node, arrayName, kReq);
    int32_t length = cJSON_IsArray(array) ? countJsonChildren(array) : 0;
    vizivOraLog("ArraySize = %d\n", length);
    if (length != kBiquadSetFloats)
        vizivOraLog("biquad1x4: We need %d coefficients but config has %d\n", kBiquadSetFloats, length);
    const JsonNode *item = array ? array->child : nullptr;
    for (int32_t i = 0; i < kBiquadSetFloats && item; ++i, item = item->next)
        (*buffer)[i] = static_cast<float>(jsonDoubleValue(item));
    return 1;
}

int readFirCoefficients(const char *path, AlignedBuffer *coefficients, int reverse) {
    loadCoefficientFile("", path, coefficients);
    if (reverse != 1) return 1;
    vizivOraLog("Reversing order of FIR coefficients\n");
    if (coefficients->count >= 2) std::reverse(coefficients->floats(), coefficients->floats() + coefficients->count);
    return 1;
}

}  // namespace voxdsp
