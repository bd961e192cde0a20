/*
 * Keeps string settings in one JSON object in memory and writes the whole object back to its file
 * after each save or clear. The static calls fetch the shared store from the Vp registry and hand
 * over to the Internal methods, which hold the mutex for the full operation. Numbers are stored as
 * decimal text and converted on reading. A store has to be registered first: without one, saves
 * and clears just log an error and reads return false.
 */
#include "oxad/KeyValueSettings.h"

#include <cjson/cJSON.h>
#include <cjsonx/cjsonx.h>

#include <cstdlib>
#include <stdexcept>

#include "port/port_fs.h"

namespace Oxad {
namespace {
constexpr mode_t kFileMode = 0644;

// Returns a shared pointer, so the store stays alive for the caller's operation even if the
// registry entry is replaced meanwhile.
std::shared_ptr<KeyValueSettings> store() {
    std::shared_ptr<KeyValueSettings> settings = Vp::get(Vp::mkvs);
    if (!settings) OXAD_LOG(kLogError, "KeyValueSettings:store:no settings store registered");
    return settings;
}

// A document is usable only as an object of settings.
cJSON *loadDocument(const std::string &path) {
    cJSON *document = cJSON_Parse_File(path.c_str(), CJSONX_REQUIRE_END);
    // Valid JSON of another kind, such as an array, is freed here and treated like a missing file.
    // A returned document belongs to the caller.
    if (document && !cJSON_IsObject(document)) {
        cJSON_Delete(document);
        return nullptr;
    }
    return document;
}

// For example "/data/set" gives "/data" and "set", "/set" gives "/" and "set", and a bare "set"
// gives "." and "set".
void splitPath(const std::string &path, std::string *folder, std::string *name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

KeyValueSettings::KeyValueSettings(const std::string &path) { initInternal(path); }

void KeyValueSettings::initInternal(const std::string &path) {
    auto lock = TrackedLock(mMutex, "KeyValueSettings", "initInternal");
    cJSON *document = loadDocument(path);
    OXAD_LOG(kLogInfo, "KeyValueSettings:init:%sloaded from %s", document ? "" : "nothing ", path.c_str());
    // A missing or unusable file leads to an empty object. The file itself is not touched until
    // the first save or clear.
    if (!document) document = cJSON_CreateObject();
    if (!document) {
        OXAD_LOG(kLogError, "KeyValueSettings:init:failed to create json");
        return;
    }
    // Reached only with a document in hand. An empty mDocument therefore marks a store that failed
    // to start, and the other methods test for it.
    mPath = path;
    mDocument.reset(document, cJSON_Delete);
}

void KeyValueSettings::saveSettingInternal(const std::string &key, const std::string &value) {
    auto lock = TrackedLock(mMutex, "KeyValueSettings", "saveSettingInternal");
    if (!mDocument) {
        OXAD_LOG(kLogError, "KeyValueSettings:saveSetting:not initialized");
        return;
    }
    // cJSON appends without looking for an existing key, so the old item has to go first.
    // Otherwise the object would hold the key twice.
    cJSON_DeleteItemFromObjectCaseSensitive(mDocument.get(), key.c_str());
    cJSON_AddItemToObject(mDocument.get(), key.c_str(), cJSON_CreateString(value.c_str()));
    saveSettingsLocked();
}

void KeyValueSettings::clearSettingInternal(const std::string &key) {
    auto lock = TrackedLock(mMutex, "KeyValueSettings", "clearSettingInternal");
    if (!mDocument) {
        OXAD_LOG(kLogError, "KeyValueSettings:clearSetting:not initialized");
        return;
    }
    // Clearing a key that is not there changes nothing in memory, but the file is still rewritten.
    cJSON_DeleteItemFromObjectCaseSensitive(mDocument.get(), key.c_str());
    saveSettingsLocked();
}

bool KeyValueSettings::getSettingInternal(const std::string &key, std::string *value) {
    auto lock = TrackedLock(mMutex, "KeyValueSettings", "getSettingInternal");
    if (!mDocument) {
        OXAD_LOG(kLogError, "KeyValueSettings:getSetting:not initialized");
        return false;
    }
    bool found = false;
    // The text is copied into *value before the lock is released, because a later save may free
    // the item it came from. If the key is not found, *value stays as it was.
    const char *text = cJSON_GetStringItem(mDocument.get(), key.c_str(), &found);
    if (!found) return false;
    *value = text;
    return true;
}

// The caller must hold mMutex, from the change to the end of the write, so that files are written
// in the order of the changes.
void KeyValueSettings::saveSettingsLocked() {
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(mDocument.get()), cJSON_free);
    if (!printed) {
        OXAD_LOG(kLogError, "KeyValueSettings:saveSettings:failed to print json");
        return;
    }
    // Written through a temporary file and renamed, so a crash mid-write
    // never leaves a half file behind.
    std::string folder, name;
    splitPath(mPath, &folder, &name);
    const std::string text(printed.get());
    // A failed write is only logged. The new value stays in memory and reaches the file with the
    // next write that succeeds.
    if (port::replaceFile(folder, name, text.data(), text.size(), kFileMode, true) != 0) {
        OXAD_LOG(kLogError, "KeyValueSettings:saveSettings:failed to open");
    }
}

void KeyValueSettings::saveSetting(const std::string &key, const std::string &value) {
    if (std::shared_ptr<KeyValueSettings> settings = store()) settings->saveSettingInternal(key, value);
}

template <>
void KeyValueSettings::saveSetting<int>(const std::string &key, int value) {
    // The std::string argument selects the plain overload, so this does not call itself; 42 is
    // stored as "42".
    saveSetting(key, std::to_string(value));
}

template <>
void KeyValueSettings::saveSetting<unsigned long long>(const std::string &key, unsigned long long value) {
    saveSetting(key, std::to_string(value));
}

template <>
bool KeyValueSettings::getSetting<std::string>(const std::string &key, std::string *value) {
    std::shared_ptr<KeyValueSettings> settings = store();
    std::string text;
    if (!settings || !settings->getSettingInternal(key, &text)) return false;
    *value = std::move(text);
    return true;
}

template <>
bool KeyValueSettings::getSetting<unsigned long long>(const std::string &key, unsigned long long *value) {
    std::shared_ptr<KeyValueSettings> settings = store();
    std::string text;
    if (!settings || !settings->getSettingInternal(key, &text)) return false;
    // Text without a leading number throws invalid_argument, and one too large for the type, such
    // as 99999999999999999999999, ends in the general handler. Either way *value is unchanged and
    // the result is false, as for a missing key.
    try {
        *value = std::stoull(text, nullptr, 10);
        return true;
    } catch (const std::invalid_argument &) {
        logGetSettingError(key, text, "invalid_argument");
    } catch (...) {
        logGetSettingError(key, text, "...");
    }
    return false;
}

void KeyValueSettings::clearSetting(const std::string &key) {
    if (std::shared_ptr<KeyValueSettings> settings = store()) settings->clearSettingInternal(key);
}

void KeyValueSettings::logGetSettingError(const std::string &key, const std::string &value,
                                          const std::string &reason) {
    OXAD_LOG(kLogError, "KeyValueSettings:getSetting:failed to convert (%s, %s) due to %s", key.c_str(),
             value.c_str(), reason.c_str());
}

}  // namespace Oxad
