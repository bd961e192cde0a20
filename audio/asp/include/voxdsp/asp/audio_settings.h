// One named playback feature of audio control ("audioNormalization",
// "speechEnhancement", "upmixMode"): on or off per cluster type, and whether
// it applies to the streams playing now.
#ifndef VOXDSP_ASP_AUDIO_SETTINGS_H
#define VOXDSP_ASP_AUDIO_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp_export.h"

namespace asp {

enum ClusterType : int32_t { CLUSTER_SINGLETON = 0, CLUSTER_BONDED = 1, CLUSTER_CLASSIC = 2 };
enum ContentType : int32_t { CONTENT_NONE = 0, CONTENT_MUSIC = 1, CONTENT_SPEECH = 2, CONTENT_FLASH_BRIEFING = 3 };

class VOXDSP_API AudioSettings {
public:
    struct Entry {
        bool enabled = false;
        int32_t clusterType = CLUSTER_SINGLETON;
        std::string id;
    };

    explicit AudioSettings(std::string name);
    bool isEnabled(int32_t streamTypes, int32_t clusterType, int32_t *contentType) const;
    bool getJsonFromAudioSettings(char *buffer, int32_t size) const;
    bool getAudioSettingsJson(char *buffer, int32_t size) const;
    bool setJsonToAudioSettings(const char *text);

    const std::string &name() const { return mName; }
    const std::vector<Entry> &entries() const { return mEntries; }

private:
    std::string mName;
    std::vector<Entry> mEntries;
};

}  // namespace asp

#endif
