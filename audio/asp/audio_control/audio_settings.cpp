#include "voxdsp/asp/audio_settings.h"

#include <android/log.h>
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

#include "voxdsp/asp/asp_utils.h"

#define AS_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/AS", __VA_ARGS__)
#define AS_INFO(...) __android_log_print(ANDROID_LOG_INFO, "ASP/AS", __VA_ARGS__)
#define AS_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, "ASP/AS", __VA_ARGS__)

namespace asp {
namespace {

constexpr int32_t kStreamMusicBit = 1;
constexpr int32_t kStreamSpeechBit = 2;
constexpr int32_t kStreamVoipBit = 4;
constexpr int32_t kStreamAlarmBit = 8;
constexpr int32_t kStreamFlashBit = 16;
constexpr const char *kNormalization = "audioNormalization";
constexpr const char *kUpmix = "upmixMode";
constexpr const char *kSpeechEnhancement = "speechEnhancement";
const char *const kClusterTexts[] = {"SINGLETON", "BONDED_CLUSTER", "CLASSIC_CLUSTER"};

struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

const char *clusterText(int32_t type) {
    return type >= 0 && type < 3 ? kClusterTexts[type] : kClusterTexts[0];
}

int32_t clusterOf(const cJSON *type) {
    if (!cJSON_IsString(type)) return CLUSTER_SINGLETON;
    for (int32_t i = 0; i < 3; ++i)
        if (std::strcmp(type->valuestring, kClusterTexts[i]) == 0) return i;
    return CLUSTER_SINGLETON;
}

}  // namespace

AudioSettings::AudioSettings(std::string name) : mName(std::move(name)) {
    mEntries.push_back(Entry{mName == kUpmix, CLUSTER_SINGLETON, ""});
}

bool AudioSettings::isEnabled(int32_t s, int32_t c, int32_t *contentType) const {
    constexpr const char *fn = "isEnabled";
    int32_t ignored = 0;
    int32_t &content = contentType ? *contentType : ignored;
    if (mName == kNormalization) {
        if (s & kStreamVoipBit) {
            AS_INFO("%s, disable normalization in VOIP mode", fn);
            content = CONTENT_NONE;
            return false;
        }
        if (s & kStreamAlarmBit) {
            AS_INFO("%s, disable normalization in ALARM mode", fn);
            content = CONTENT_NONE;
            return false;
        }
        if (s & kStreamFlashBit) {
            AS_INFO("%s, enable normalization in FLASH BRIEFING mode", fn);
            content = CONTENT_FLASH_BRIEFING;
            return true;
        }
    } else if (mName == kUpmix && (s & kStreamVoipBit)) {
        AS_INFO("%s, disable upmixing in VOIP mode", fn);
        return false;
    } else if (mName == kSpeechEnhancement && (s & kStreamVoipBit)) {
        AS_INFO("%s, disable speechEnhancement in VOIP mode", fn);
        return false;
    }
    bool enabled = mName == kUpmix;  // no entry for the cluster
    bool known = enabled;
    for (const Entry &entry : mEntries) {
        if (entry.clusterType != c) continue;
        enabled = entry.enabled;
        known = true;
        break;
    }
    if (!known || !enabled) {
        content = CONTENT_NONE;
        return false;
    }
    content = (s & kStreamSpeechBit) ? CONTENT_SPEECH : (s & kStreamMusicBit) ? CONTENT_MUSIC : CONTENT_NONE;
    return true;
}

bool AudioSettings::getJsonFromAudioSettings(char *buffer, int32_t size) const {
    JsonPtr array(cJSON_CreateArray());
    if (!array) {
        AS_ERR("%s can't create root json", "getJsonFromAudioSettings");
        return false;
    }
    for (const Entry &entry : mEntries) {
        cJSON *object = cJSON_CreateObject();
        cJSON *target = object ? cJSON_CreateObject() : nullptr;
        if (!object || !target || !cJSON_AddBoolToObject(object, "isEnabled", entry.enabled) ||
            !cJSON_AddStringToObject(target, "type", clusterText(entry.clusterType)) ||
            (!entry.id.empty() && !cJSON_AddStringToObject(target, "id", entry.id.c_str()))) {
            AS_ERR("%s can't create json object\n", "getJsonFromAudioSettings");
            cJSON_Delete(target);
            cJSON_Delete(object);
            return false;
        }
        cJSON_AddItemToObject(object, "target", target);
        cJSON_AddItemToArray(array.get(), object);
    }
    return getCJsonChars(array.get(), buffer, size) == 0;
}

bool AudioSettings::getAudioSettingsJson(char *buffer, int32_t size) const {
    char scratch[kJsonTextMax];
    if (!getJsonFromAudioSettings(scratch, sizeof(scratch))) {
        AS_ERR("%s getJsonFromAudioSettings failed", "getAudioSettingsJson");
        return false;
    }
    JsonPtr object(cJSON_CreateObject());
    cJSON *array = cJSON_Parse(scratch);
    if (!object || !array) {
        cJSON_Delete(array);
        return false;
    }
    cJSON_AddItemToObject(object.get(), mName.c_str(), array);
    return getCJsonChars(object.get(), buffer, size) == 0;
}

bool AudioSettings::setJsonToAudioSettings(const char *text) {
    constexpr const char *fn = "setJsonToAudioSettings";
    AS_DEBUG("%s mName=%s, json config=%s\n", fn, mName.c_str(), text ? text : "(null)");
    mEntries.clear();
    JsonPtr root(text ? cJSON_Parse(text) : nullptr);
    if (!root) {
        AS_ERR("%s parsing json fail", fn);
        return false;
    }
    const cJSON *list = cJSON_GetObjectItem(root.get(), mName.c_str());
    if (!list) {
        AS_ERR("%s no %s field in cjson", fn, mName.c_str());
        return false;
    }
    const cJSON *element = nullptr;
    cJSON_ArrayForEach(element, list) {
        Entry entry;
        const int32_t enabled = getCJsonBoolVal(element, "isEnabled");
        if (enabled < 0) {
            AS_ERR("%s wrong value for isEnabled field in json\n", fn);
            return false;
        }
        entry.enabled = enabled != 0;
        const cJSON *target = cJSON_GetObjectItem(element, "target");
        entry.clusterType = clusterOf(cJSON_GetObjectItem(target, "type"));
        const cJSON *id = cJSON_GetObjectItem(target, "id");
        if (cJSON_IsString(id)) entry.id = id->valuestring;
        mEntries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace asp
