// The file that keeps the user's volumes and mute state across restarts.
// Lines 1-4 are read back at start; the rest is for people reading it.
#ifndef SOUNDCTL_VOLUMES_FILE_H
#define SOUNDCTL_VOLUMES_FILE_H

#include <array>
#include <string>

namespace audioctrl {

constexpr int kStreamCount = 6;
extern const char *const kStreamNames[kStreamCount];

constexpr int kModeDefault = 0;
constexpr int kModeMusic = 1;
constexpr int kModeSilent = 11;
constexpr int kModeCount = 12;
extern const char *const kModeNames[kModeCount];

constexpr const char *kVolumesFile = "/data/mixer_meta/audiodVolumes";

// One persistence request: the state after a main-loop batch.
struct AudioUpdate {
    int type = 0;  // 0: store volumes, the only type
    int main = 0;
    int alarm = 0;
    int tempAlarm = 0;
    int tts = 0;
    bool muted = false;
    int speakerVolume = 100;
    int mode = kModeMusic;
    std::array<int, kStreamCount> streams{{-1, -1, -1, -1, -1, -1}};
};

struct DuckLevels {
    int music = -1;
    int earcon = -1;
    int lineIn = -1;
};

// Rewrites the file at host path `path`; 0, or -1 (logged) when writing failed.
int storeVolumes(const std::string &path, const AudioUpdate &update, const DuckLevels &ducks);

struct LoadedVolumes {
    int main = 40;
    int alarm = 60;
    int tts = 40;
    int mode = kModeMusic;
    bool muted = false;
};

// The volumes to start with: the file's at host path `path`, the system
// properties' where it is missing, and 40 (60 for the alarm) for any value
// outside 0-100 or unreadable.
LoadedVolumes loadVolumes(const std::string &path);

}  // namespace audioctrl

#endif
