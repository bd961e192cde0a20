// The engine's small persistent store: text keys to text values in one JSON
// file ("oxadlib-settings" in the OS interface's settings directory),
// rewritten whole after every change. The static operations reach the one
// store through Oxad::Vp::mkvs.
#ifndef OXAD_KEYVALUESETTINGS_H
#define OXAD_KEYVALUESETTINGS_H

#include <memory>
#include <string>

#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

struct cJSON;

namespace Oxad {

class OXA_EXPORT KeyValueSettings {
public:
    static constexpr const char *kFileName = "oxadlib-settings";

    explicit KeyValueSettings(const std::string &path);
    KeyValueSettings(const KeyValueSettings &) = delete;
    KeyValueSettings &operator=(const KeyValueSettings &) = delete;

    static void saveSetting(const std::string &key, const std::string &value);
    // For int and unsigned long long: stored as decimal text.
    template <typename T>
    static void saveSetting(const std::string &key, T value);
    // For std::string and unsigned long long. False when the key is absent,
    // the store is not initialised or the text is no such number; *value is
    // then unchanged.
    template <typename T>
    static bool getSetting(const std::string &key, T *value);
    static void clearSetting(const std::string &key);
    static void logGetSettingError(const std::string &key, const std::string &value, const std::string &reason);

    void initInternal(const std::string &path);
    void saveSettingInternal(const std::string &key, const std::string &value);
    bool getSettingInternal(const std::string &key, std::string *value);
    void clearSettingInternal(const std::string &key);

private:
    void saveSettingsLocked();

    TrackedMutex mMutex;
    std::string mPath;
    std::shared_ptr<cJSON> mDocument;
};

template <>
OXA_EXPORT void KeyValueSettings::saveSetting<int>(const std::string &key, int value);
template <>
OXA_EXPORT void KeyValueSettings::saveSetting<unsigned long long>(const std::string &key, unsigned long long value);
template <>
OXA_EXPORT bool KeyValueSettings::getSetting<std::string>(const std::string &key, std::string *value);
template <>
OXA_EXPORT bool KeyValueSettings::getSetting<unsigned long long>(const std::string &key, unsigned long long *value);

}  // namespace Oxad

#endif
