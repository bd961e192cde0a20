/*
 * Keeps the mapper's three configuration files in one of two sibling directories, with a link
 * naming the one in use. A new set is written whole into the idle directory; then the two swap
 * roles and the link is renamed over to the new one. setUpDirectories has to run first, because it
 * fills in the link path and the two directory members that the other methods build on. The link
 * left on disk by an earlier run tells it which directory was active. onConfigurations and
 * readChannelMask take the same mutex, so a mask is not read halfway through an update.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "oxad/CommonUtil.h"
#include "oxad/Log.h"
#include "oxad/TQXMapper.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogState = 3;
constexpr mode_t kPrivateDirMode = 0700;
constexpr char kDataDirName[] = "TQX";
constexpr char kMicrophoneDirName[] = "microphoneData";
constexpr char kLinkName[] = "configuration";
constexpr char kDirOne[] = ".d1";
constexpr char kDirTwo[] = ".d2";
constexpr char kDeviceConfigFile[] = "deviceConfig";
constexpr char kStreamingConfigFile[] = "streamingConfig";
constexpr char kChannelMaskFile[] = "channelMask";

std::string settingsDirectory() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->getWritableSettingsDirectory() : std::string();
}

// Creates or truncates `path` with exactly `bytes`; false when the file
// cannot be opened, written or closed.
bool writeWholeFile(const std::string &path, const void *bytes, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector may hand over a null pointer, so fwrite is skipped for size 0 and the file
    // is simply left empty.
    bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    // The stream is buffered, so a full disk may only show when fclose flushes; its result counts
    // as much as that of fwrite.
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool readLink(const std::string &link, std::string *target) {
    std::string buffer(4096, '\0');
    ssize_t length = readlink(link.c_str(), &buffer[0], buffer.size());
    // readlink adds no terminator and cuts a long target without an error, so a full buffer counts
    // as failure: 4095 characters pass, 4096 do not.
    if (length < 0 || size_t(length) >= buffer.size()) return false;
    buffer.resize(size_t(length));
    *target = buffer;
    return true;
}

// Points `link` at `target` by renaming a fresh link over it, so the link
// never goes missing and never points at a half-written directory.
bool replaceLink(const std::string &link, const std::string &target) {
    std::string fresh = link + ".new";
    // symlink fails when the name already exists, so a link left by an interrupted run has to go
    // first.
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0) return false;
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

void TQXMapper::setUpDirectories() {
    // mkdir makes a single level, so the data directory must come before the three inside it.
    for (const std::string &dir :
         {dataDir(), microphoneDataDir(), configDir(kDirOne), configDir(kDirTwo)}) {
        mkdir(dir.c_str(), kPrivateDirMode);  // "already exists" is fine
    }
    mConfigurationLink = dataDir() + "/" + kLinkName;
    std::string target;
    if (!readLink(mConfigurationLink, &target)) {
        OXAD_LOG(kLogState, "TQXMapper:Constructor:No active configuration directory");
        mActiveDirectory.clear();
        mWritableDirectory = configDir(kDirOne);
        return;
    }
    mActiveDirectory = target;
    // The comparison uses full paths, as onConfigurations stores them in the link. A link to .d1
    // makes .d2 writable; any other target makes .d1 writable.
    mWritableDirectory = target == configDir(kDirOne) ? configDir(kDirTwo) : configDir(kDirOne);
}

std::string TQXMapper::dataDir() const { return settingsDirectory() + "/" + kDataDirName; }

std::string TQXMapper::microphoneDataDir() const { return dataDir() + "/" + kMicrophoneDirName; }

std::string TQXMapper::configDir(const char *name) const { return dataDir() + "/" + name; }

bool TQXMapper::onConfigurations(const std::vector<uint8_t> &deviceConfig, const std::vector<uint8_t> &streamingConfig,
                                 uint64_t channelMask) {
    auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onConfigurations", "mMappingMutex");
    // A failed write returns before the directories swap, so the link still names the previous
    // set; what was half written here is truncated by the next call.
    if (!writeWholeFile(mWritableDirectory + "/" + kDeviceConfigFile, deviceConfig.data(), deviceConfig.size())) {
        OXAD_LOG(kLogFailure, "TQXMapper:onConfigurations:Problem writing the deviceConfig. Not updating configs.");
        return false;
    }
    if (!writeWholeFile(mWritableDirectory + "/" + kStreamingConfigFile, streamingConfig.data(),
                        streamingConfig.size())) {
        OXAD_LOG(kLogFailure, "TQXMapper:onConfigurations:Problem writing the streamingConfig. Not updating configs.");
        return false;
    }
    std::string mask = std::to_string(channelMask);
    if (!writeWholeFile(mWritableDirectory + "/" + kChannelMaskFile, mask.data(), mask.size())) {
        OXAD_LOG(kLogFailure, "TQXMapper:onConfigurations:Problem writing the channelMask. Not updating configs.");
        return false;
    }
    if (!mActiveDirectory.empty()) {
        // With .d1 active and .d2 just written, .d2 becomes active and .d1 is the place for the
        // next set.
        std::swap(mActiveDirectory, mWritableDirectory);
    } else {
        OXAD_LOG(kLogState, "TQXMapper:onConfigurations:First time setting directory. ActiveDirectory:%s, WritableDirectory:%s",
                 mActiveDirectory.c_str(), mWritableDirectory.c_str());
        mActiveDirectory = mWritableDirectory;
        mWritableDirectory = configDir(kDirTwo);
    }
    if (!replaceLink(mConfigurationLink, mActiveDirectory)) {
        OXAD_LOG(kLogFailure, "TQXMapper:onConfigurations:Problem creating the symlink. Not updating configs.");
        return false;
    }
    OXAD_LOG(kLogState, "TQXMapper:onConfigurations:Active:%s, Writable:%s, Configuration:%s", mActiveDirectory.c_str(),
             mWritableDirectory.c_str(), mConfigurationLink.c_str());
    // The superseded files go only after the link has moved, so whoever follows the link finds a
    // full set throughout.
    CommonUtil::removeFilesFromDirectory(mWritableDirectory);
    return true;
}

uint64_t TQXMapper::readChannelMask() {
    auto lock = TrackedLock(mMappingMutex, "TQXMapper", "readChannelMask", "mMappingMutex");
    std::ifstream file(mActiveDirectory + "/" + kChannelMaskFile);
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    try {
        // stoull throws on text without a leading number and on a value beyond 64 bits. A file
        // that cannot be opened yields empty text and ends in the same handler, giving 0.
        return std::stoull(text, nullptr, 10);
    } catch (const std::exception &) {
        OXAD_LOG(kLogFailure, "TQXMapper:getChannelMask:Invalid channel mask %s", text.c_str());
        return 0;
    }
}

}  // namespace Oxad
