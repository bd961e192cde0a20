// The mixer directory and its files.
#include "blendapi/MixerUtils.h"

#include "Log.h"
#include "port/port_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace mixer {

namespace fs = std::filesystem;

namespace {

constexpr const char *kPingName = "Ping";
constexpr const char *kMultiChName = "MultiChSetup";
constexpr int kStreamInfoLines = 9;
// Lines are read 199 characters at a time, as the mixer reads them.
constexpr int kLineBuffer = 200;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write;

std::string streamInfoPath(const std::string &shmName) {
    return UtilStreamsDir() + (!shmName.empty() && shmName[0] == '/' ? "" : "/") + shmName;
}

// The leading decimal integer of a line, 0 when there is none.
long leadingNumber(const char *line) {
    char *end = nullptr;
    const long long value = std::strtoll(line, &end, 10);
    return end == line ? 0 : static_cast<long>(value);
}

// One line of at most 199 characters, without its line feed; false at the
// end of the file.
bool readLine(std::FILE *file, char (&buffer)[kLineBuffer]) {
    if (!std::fgets(buffer, kLineBuffer, file)) return false;
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
    return true;
}

bool setFileMode(const std::string &path) {
    std::error_code error;
    fs::permissions(path, kFileMode, fs::perm_options::replace, error);
    return !error;
}

}  // namespace

std::string UtilStreamsDir() { return port::path(kMixerStreamsDir); }

bool UtilCheckDir() {
    // Without its trailing "/": a file in the directory's place is then
    // seen as what it is.
    const std::string dir = fs::path(UtilStreamsDir()).parent_path().string();
    std::error_code error;
    const fs::file_status status = fs::symlink_status(dir, error);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        // Something else holds the directory's place: it goes.
        if (!fs::remove(dir, error) || error) {
            BLEND_E("E Mixer_Utils:create_directory failed %s::", dir.c_str());
            return false;
        }
    }
    if (!fs::create_directories(dir, error) || error) {
        BLEND_E("E Mixer_Utils:create_directory failed %s::", dir.c_str());
        return false;
    }
    return true;
}

int UtilWriteFile(const sStreamInfo &info) {
    UtilCheckDir();
    const std::string path = streamInfoPath(info.shmName);
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) return -1;
    if (!setFileMode(path)) {
        BLEND_E("E Mixer_Utils:UtilWriteFile:Failed to set permissions: %s:", path.c_str());
        return -1;
    }
    const std::string lines[kStreamInfoLines] = {
        info.shmName, info.device, std::to_string(info.direction), std::to_string(info.rate),
        std::to_string(info.numCh), std::to_string(info.sampleSize), std::to_string(info.pid),
        std::to_string(info.mode), info.streamName,
    };
    for (const std::string &line : lines) out << line << '\n' << std::flush;
    out.close();
    return out ? 0 : -1;
}

int UtilReadFile(const std::string &name, sStreamInfo &info) {
    BLEND_D("D Mixer_Utils:ReadFile:%s:", name.c_str());
    const std::string path = UtilStreamsDir() + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file) {
        BLEND_E("E Mixer_Utils:AddStream:Failed to open %s:", path.c_str());
        return -1;
    }
    char line[kLineBuffer];
    for (int i = 0; i < kStreamInfoLines; ++i) {
        if (!readLine(file, line)) line[0] = '\0';
        switch (i) {
        case 0: info.shmName = line; break;
        case 1: info.device = line; break;
        case 2: info.direction = static_cast<int32_t>(leadingNumber(line)); break;
        case 3: info.rate = static_cast<uint32_t>(leadingNumber(line)); break;
        case 4: info.numCh = static_cast<uint32_t>(leadingNumber(line)); break;
        case 5: info.sampleSize = static_cast<uint32_t>(leadingNumber(line)); break;
        case 6: info.pid = static_cast<int32_t>(leadingNumber(line)); break;
        case 7: info.mode = static_cast<uint32_t>(leadingNumber(line)); break;
        default: info.streamName = line; break;
        }
    }
    std::fclose(file);
    return 0;
}

void UtilRemoveFile(const std::string &name) {
    const std::string path = streamInfoPath(name);
    std::error_code error;
    fs::remove(path, error);
    if (error)
        BLEND_W("W Mixer_Utils:%s:Failed to remove: %s:Error: %s", "UtilRemoveFile", name.c_str(),
                error.message().c_str());
}

bool UtilPing() {
    if (!UtilCheckDir()) return false;
    const std::string path = UtilStreamsDir() + "/" + kPingName;
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        BLEND_E("E Mixer_Utils:UtilPing:Failed to open %s:", path.c_str());
        return false;
    }
    return true;
}

bool UtilMultiChAsrSetup(const int32_t *channels, int count, bool asrOut, int32_t refOut) {
    if (!UtilCheckDir()) return false;
    const std::string path = UtilStreamsDir() + "/" + kMultiChName;
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        BLEND_E("E Mixer_Utils:%s:Failed to open %s:", "UtilMultiChAsrSetup", path.c_str());
        return false;
    }
    if (!setFileMode(path)) {
        BLEND_E("E Mixer_Utils:%s:Failed to set permissions: %s:", "UtilMultiChAsrSetup", path.c_str());
        return false;
    }
    std::string line = "mic_channels=[";
    for (int i = 0; channels && i < count; ++i) line += (i ? "," : "") + std::to_string(channels[i]);
    line += "];ASR_out=";
    line += asrOut ? "true" : "false";
    line += ";ref_out=" + std::to_string(refOut);
    out << line << '\n' << std::flush;
    out.close();
    return static_cast<bool>(out);
}

std::string UtilReadMultiChAsrSetup(const std::string &name) {
    BLEND_D("D Mixer_Utils:%s:%s:", "UtilReadMultiChAsrSetup", name.c_str());
    const std::string path = UtilStreamsDir() + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file) {
        BLEND_E("E Mixer_Utils:%s:Failed to open:", "UtilReadMultiChAsrSetup");
        return "";
    }
    char line[kLineBuffer];
    std::string first = readLine(file, line) ? line : "";
    std::fclose(file);
    return first;
}

int UtilStoi(const std::string &text, int32_t *result) {
    try {
        const int value = std::stoi(text);
        if (result) *result = value;
        return 0;
    } catch (const std::invalid_argument &e) {
        BLEND_E("E Mixer_Utils:%s:Invalid argument:%s - %s to int:", "UtilStoi", e.what(), text.c_str());
    } catch (const std::out_of_range &e) {
        BLEND_E("E Mixer_Utils:%s:Out of Range error:%s - %s to int:", "UtilStoi", e.what(), text.c_str());
    } catch (const std::exception &e) {
        BLEND_E("E Mixer_Utils:%s:Undefined error:%s - %s to int:", "UtilStoi", e.what(), text.c_str());
    }
    return -1;
}

int UtilTimeDiffMs(const struct timespec &start, const struct timespec &end, uint32_t *result) {
    const bool startZero = start.tv_sec == 0 && start.tv_nsec == 0, endZero = end.tv_sec == 0 && end.tv_nsec == 0;
    if (startZero || endZero || !result) return -1;
    long long seconds = static_cast<long long>(end.tv_sec) - start.tv_sec;
    long long nanos = static_cast<long long>(end.tv_nsec) - start.tv_nsec;
    if (nanos < 0) {
        nanos += 1000000000LL;
        seconds -= 1;
    }
    *result = static_cast<uint32_t>(seconds * 1000 + nanos / 1000000);
    return 0;
}

}  // namespace mixer
