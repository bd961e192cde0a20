// Mode-specific tuning: a module of "AFE.cfg" may hold one tuning object per
// playback output mode; the chosen one is presented to the module's parser
// as members of the module itself, after its own members, and removed again.
// Also the file-name rule of the external tuning files.
#ifndef VOXDSP_JSON_MODE_CONFIG_H
#define VOXDSP_JSON_MODE_CONFIG_H

#include <cstdint>
#include <string>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/json_tree.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API JSONModeConfig {
public:
    static constexpr int32_t kMaxMode = 3;
    static constexpr const char *kDefaultMode = "default speaker mode";

    explicit JSONModeConfig(std::string name = "JSONModeConfig") : name_(std::move(name)) {}

    // "internal", "lineout", "bluetooth", "hdmi"; any other index logs and
    // gives "default speaker mode".
    const char *getModeString(int32_t mode) const;
    // Appends the chosen mode's members to `module` after a marker member
    // named after this object; null (nothing added) when no tuning applies.
    JsonNode *applyModeTuning(JsonNode *module, int32_t mode) const;
    void removeModeTuning(JsonNode *module, JsonNode *marker) const;

    int parseResidualEchoSuppressorForMode(int32_t mode, JsonNode *module, ResConfig *record,
                                           const char **typeName) const;
    int parseGainControlTypeForMode(int32_t mode, JsonNode *module, int32_t *type) const;

    const std::string &name() const { return name_; }

private:
    std::string name_;
};

// prefix "_" name when the prefix is not empty, else the name.
VOXDSP_API std::string prefixedFileName(const std::string &prefix, const char *name);

// Entries of the module's "External Config" array (0 when missing).
VOXDSP_API int32_t countExternalConfigs(const JsonNode *module);

}  // namespace voxdsp

#endif
