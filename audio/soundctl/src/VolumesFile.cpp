#include "VolumesFile.h"

#include "Log.h"

#include <cutils/properties.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace audioctrl {

const char *const kStreamNames[kStreamCount] = {"Music", "TTS", "Earcon", "Voip", "Alarm", "LineIn"};
const char *const kModeNames[kModeCount] = {
    "Default",        "Music",        "TTSOverZero", "TTSOverMute", "EarconOverZero", "EarconOverMute",
    "AlrmOverMute",   "Wakeword",     "Attenuated",  "Alarm",       "AlrmWithMedia",  "Silent",
};

namespace {

constexpr const char *kMainProperty = "persist.mixer.init.main.volume";
constexpr const char *kAlarmProperty = "persist.mixer.init.alarm.volume";
constexpr const char *kTtsProperty = "persist.mixer.init.tts.volume";
constexpr int kDefaultVolume = 40;
constexpr int kDefaultAlarmVolume = 60;
constexpr size_t kMaxLine = 199;
constexpr int kMaxVolume = 100;

// Line i of the file (at most kMaxLine characters), false at its end.
bool readLine(std::ifstream &in, std::string &line) {
    if (!std::getline(in, line)) return false;
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return true;
}

int parseVolume(int index, const std::string &line) {
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(line.c_str(), &end, 10);
    const int error = errno;
    if (end == line.c_str() || error != 0 || parsed < INT_MIN || parsed > INT_MAX) {
        SOUNDCTL_E("E AudioCtrl:loadVolumes:error=invalidVolumeValue,controlMode=%d,int=%d,errno=%d,string=%s:", index,
                   static_cast<int>(parsed), error, line.c_str());
        return -1;
    }
    return static_cast<int>(parsed);
}

int inBounds(int volume, int replacement) {
    if (volume >= 0 && volume <= kMaxVolume) return volume;
    SOUNDCTL_E("E AudioCtrl:loadVolumes:reason=volumeOutOfBounds:volume=%d", volume);
    return replacement;
}

}  // namespace

int storeVolumes(const std::string &path, const AudioUpdate &update, const DuckLevels &ducks) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << update.main << "\tMainVolume\n";
    out << update.alarm << "\tAlarmVolume\tTemporary Value:" << update.tempAlarm << "\n";
    out << update.tts << "\tTTSVolume\n";
    out << (update.muted ? "Muted" : "Not Muted") << "\n";
    out << "\n";
    out << "Debug only:\n";
    out << update.speakerVolume << "\tSpeaker Volume\n";
    for (int i = 0; i < kStreamCount; ++i) out << update.streams[static_cast<size_t>(i)] << "\t" << kStreamNames[i] << "\n";
    out << "Ducking Music: " << ducks.music << "\n";
    out << "Ducking Earcon: " << ducks.earcon << "\n";
    out << "Ducking Line In: " << ducks.lineIn << "\n";
    const bool knownMode = update.mode >= 0 && update.mode < kModeCount;
    out << "Mode: " << (knownMode ? kModeNames[update.mode] : "") << "\n";
    out.flush();
    const bool failed = !out;
    out.close();
    if (failed) {
        SOUNDCTL_E("E AudioCtrl:storeVolumes:reason=fstreamFailed:");
        return -1;
    }
    return 0;
}

LoadedVolumes loadVolumes(const std::string &path) {
    int values[3] = {
        property_get_int32(kMainProperty, kDefaultVolume),
        property_get_int32(kAlarmProperty, kDefaultAlarmVolume),
        property_get_int32(kTtsProperty, kDefaultVolume),
    };
    LoadedVolumes loaded;
    std::ifstream in(path);
    if (!in) {
        SOUNDCTL_E("E AudioCtrl:loadVolumes:reason=openFailed:file=%s", path.c_str());
    } else {
        std::string line;
        for (int i = 0; i < 3; ++i) {
            if (!readLine(in, line)) line.clear();
            values[i] = parseVolume(i, line);
        }
        if (!readLine(in, line)) line.clear();
        loaded.mode = kModeDefault;
        if (line == "Muted") {
            loaded.mode = kModeSilent;
            loaded.muted = true;
        }
    }
    loaded.main = inBounds(values[0], kDefaultVolume);
    loaded.alarm = inBounds(values[1], kDefaultAlarmVolume);
    loaded.tts = inBounds(values[2], kDefaultVolume);
    return loaded;
}

}  // namespace audioctrl
