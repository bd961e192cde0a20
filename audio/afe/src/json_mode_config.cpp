#include "voxdsp/json_mode_config.h"

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
const char *const kModeNames[] = {"internal", "lineout", "bluetooth", "hdmi"};
}  // namespace

const char *JSONModeConfig::getModeString(int32_t mode) const {
    if (mode >= 0 && mode <= kMaxMode) return kModeNames[mode];
    vizivOraLog("JSONModeConfig::getModeString: Mode type enum for config can only be between 0 and %d\n", kMaxMode);
    vizivOraLog("JSONModeConfig::getModeString <default> tuning will be loaded, if specified.\n");
    return kDefaultMode;
}

JsonNode *JSONModeConfig::applyModeTuning(JsonNode *module, int32_t mode) const {
    if (!module) return nullptr;
    bool known = mode >= 0 && mode <= kMaxMode;
    const char *modeName = getModeString(mode);
    const JsonNode *tuning = known ? readTagNode(module, modeName, 0) : nullptr;
    if (!tuning) {
        bool found = false;
        const char *fallback = getMemberString(module, kDefaultMode, &found);
        if (!found) return nullptr;
        vizivOraLog("JSONModeConfig: Tuning for mode %s used as default\n", fallback);
        tuning = readTagNode(module, fallback, 1);
        if (!tuning) return nullptr;
        modeName = fallback;
    }
    vizivOraLog("JSONModeConfig: Using tuning for mode: %s\n", modeName);
    JsonNode *marker = newJsonObject();
    if (!marker) return nullptr;
    addJsonMember(module, name_.c_str(), marker);
    appendJsonChildren(module, tuning->child);
    return marker;
}

void JSONModeConfig::removeModeTuning(JsonNode *module, JsonNode *marker) const {
    if (!module || !marker) return;
    // The members after the marker are references; the mode keeps its own.
    while (JsonNode *after = marker->next) {
        cJSON_DetachItemViaPointer(module, after);
        freeJsonTree(after);
    }
    // By pointer, so a module member that happens to share the marker's
    // name is never the one removed.
    freeJsonTree(cJSON_DetachItemViaPointer(module, marker));
}

int JSONModeConfig::parseResidualEchoSuppressorForMode(int32_t mode, JsonNode *module, ResConfig *record,
                                                       const char **typeName) const {
    JsonNode *marker = applyModeTuning(module, mode);
    readResidualEchoSuppressor(module, record, typeName);
    removeModeTuning(module, marker);
    return 1;
}

int JSONModeConfig::parseGainControlTypeForMode(int32_t mode, JsonNode *module, int32_t *type) const {
    JsonNode *marker = applyModeTuning(module, mode);
    readAgcType(module, type);
    removeModeTuning(module, marker);
    return 1;
}

std::string prefixedFileName(const std::string &prefix, const char *name) {
    std::string file = name ? name : "";
    return prefix.empty() ? file : prefix + "_" + file;
}

int32_t countExternalConfigs(const JsonNode *module) {
    const JsonNode *configs = readTagNode(module, "External Config", 1);
    return cJSON_IsArray(configs) ? countJsonChildren(configs) : 0;
}

}  // namespace voxdsp
