// The audio-control settings file: one JSON object, saved whole and synced
// to storage on every change.
#include <fcntl.h>
#include <unistd.h>

#include <port/port_path.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "utils_log.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/config_file.h"

namespace asp {

const char *const kAudioCtrlPrimary = "/data/cvzn_audio/audioCtrl.cfg";
const char *const kAudioCtrlMisc = "/data/misc/audio/audioCtrl.cfg";
const char *const kAudioCtrlVendor = "/data/vendor/cvzn_audio/audioCtrl.cfg";

namespace {

constexpr const char *kPrimaryFolder = "/data/cvzn_audio";
constexpr const char *kVendorFolder = "/data/vendor/cvzn_audio";
// Only these keys are taken over from an update; any other key in the incoming text is dropped.
const char *const kSettingKeys[] = {"bands",      "crossover",         "lrbalance", "rca_in_consumer_level",
                                    "audioNormalization", "speechEnhancement", "upmixMode"};

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Picks the first folder that exists, primary before vendor, with the misc path as the last
// resort. Loading looks in another order: primary, misc, vendor.
std::string saveTarget() {
    if (pathExists(port::path(kPrimaryFolder))) return kAudioCtrlPrimary;
    if (pathExists(port::path(kVendorFolder))) return kAudioCtrlVendor;
    return kAudioCtrlMisc;
}

}  // namespace

ConfigFileIO &ConfigFileIO::instance() {
    static ConfigFileIO *io = new ConfigFileIO;  // lives until the process exits
    return *io;
}

ConfigFileIO::ConfigFileIO() {
    // The first file that exists decides, even if it cannot be parsed; later candidates are then
    // not tried and the settings start empty.
    for (const char *candidate : {kAudioCtrlPrimary, kAudioCtrlMisc, kAudioCtrlVendor}) {
        const std::string path = port::path(candidate);
        if (!pathExists(path)) continue;
        mRoot = voxdsp::loadJsonFile(candidate);  // takes the device path
        break;
    }
    // Warns only when no file exists at all, which tells a first start from a file that failed to
    // load.
    if (!mRoot && !pathExists(port::path(kAudioCtrlPrimary)) && !pathExists(port::path(kAudioCtrlMisc)) &&
        !pathExists(port::path(kAudioCtrlVendor)))
        UTILS_WARN("%s: none of %s, %s and %s exist", "ConfigFileIO", kAudioCtrlPrimary, kAudioCtrlVendor,
                   kAudioCtrlMisc);
    // From here on the root is an object, which the update relies on when it adds keys. Valid JSON
    // of another kind, such as an array, is thrown away; deleting a null root does nothing.
    if (!mRoot || !cJSON_IsObject(mRoot)) {
        cJSON_Delete(mRoot);
        mRoot = cJSON_CreateObject();
    }
}

ConfigFileIO::~ConfigFileIO() { cJSON_Delete(mRoot); }

int32_t ConfigFileIO::saveToFileLocked() {
    constexpr const char *fn = "saveToFileLocked";
    const std::string device = saveTarget();
    const std::string path = port::path(device);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
    if (!file) {
        UTILS_ERR("%s: Failed to open file '%s'", fn, device.c_str());
        return ASP_STATUS_INVALID;
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(mRoot), cJSON_free);
    if (!text) {
        UTILS_ERR("%s: Failed to write %d bytes into file '%s', error: %s", fn, 0, device.c_str(), "print failed");
        return ASP_STATUS_NO_MEMORY;
    }
    UTILS_DEBUG("%s: Save config: %s", fn, text.get());
    const size_t length = std::strlen(text.get());
    if (std::fwrite(text.get(), 1, length, file.get()) != length) {
        UTILS_ERR("%s: Failed to write %d bytes into file '%s', error: %s", fn, static_cast<int>(length),
                  device.c_str(), std::strerror(errno));
        return ASP_STATUS_NO_MEMORY;
    }
    // Flushing has to come before the sync: it moves the stdio buffer to the kernel, and fsync
    // writes out only what the kernel already has.
    if (const int flushed = std::fflush(file.get()); flushed != 0) {
        UTILS_ERR("%s: Failed to flush file '%s', error: %s", fn, device.c_str(), std::strerror(errno));
        return flushed;
    }
    if (const int synced = fsync(fileno(file.get())); synced != 0) {
        UTILS_ERR("%s: Failed to sync file '%s', error: %s", fn, device.c_str(), std::strerror(errno));
        return synced;
    }
    // Reached only after a successful sync, so the old misc file is not removed before the new
    // settings are on storage. The comparison is by text, not by pointer.
    if (device == kAudioCtrlPrimary) {
        const std::string legacy = port::path(kAudioCtrlMisc);
        if (pathExists(legacy)) unlink(legacy.c_str());
    }
    return ASP_STATUS_OK;
}

int32_t ConfigFileIO::updateFromJson(const char *text) {
    constexpr const char *fn = "updateFromJson";
    cJSON *input = text ? cJSON_Parse(text) : nullptr;
    if (!input) {
        UTILS_ERR("%s: Input json is NULL", fn);
        return ASP_STATUS_NO_DATA;
    }
    for (const char *key : kSettingKeys) {
        // Detaching hands the value over to this function, so it survives the deletion of the
        // input below. A key missing from the input leaves the stored setting as it was.
        cJSON *value = cJSON_DetachItemFromObject(input, key);
        if (!value) continue;
        // The old entry goes first, because adding does not replace: the object would end up with
        // the same key twice.
        cJSON_DeleteItemFromObject(mRoot, key);
        cJSON_AddItemToObject(mRoot, key, value);
    }
    cJSON_Delete(input);
    // Saves even if no known key was found, and the result of the save is the result of the
    // update.
    return saveToFileLocked();
}

int32_t ConfigFileIO::readAsText(std::string *out) const {
    if (!mRoot) {
        UTILS_ERR("%s: mRoot is NULL", "readAsText");
        return ASP_STATUS_NO_DATA;
    }
    // cJSON allocated the text, so cJSON_free has to release it, on every way out.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(mRoot), cJSON_free);
    *out = text ? text.get() : "";
    return ASP_STATUS_OK;
}

}  // namespace asp
