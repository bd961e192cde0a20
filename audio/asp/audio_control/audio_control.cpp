#include "voxdsp/asp/audio_control.h"

#include <android/log.h>
#include <port/port_path.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "voxdsp/config_file.h"

#define AC_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/AC", __VA_ARGS__)
#define AC_INFO(...) __android_log_print(ANDROID_LOG_INFO, "ASP/AC", __VA_ARGS__)
#define AC_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, "ASP/AC", __VA_ARGS__)
#define EQ_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/UserEq", __VA_ARGS__)

namespace asp {
namespace {

struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;
using TextPtr = std::unique_ptr<char, decltype(&cJSON_free)>;

constexpr int32_t kBalanceMax = 100;
constexpr float kBalanceSlope = -401.373291015625f;
constexpr float kBalanceOffset = 4.01373291015625f;
constexpr float kGainFloorDb = -200.0f;
constexpr int32_t kDefaultLevelPercent = 80;
constexpr int32_t kConsumerLevel = 1;
constexpr int32_t kLeftChannel = 1;
constexpr int32_t kRightChannel = 2;
constexpr int32_t kLevelChannel = 3;
constexpr const char *kBandNames[] = {"BASS", "MIDRANGE", "TREBLE"};
constexpr const char *kSettingsFiles[] = {"/data/cvzn_audio/audioCtrl.cfg", "/etc/audioserver/vendor/audioCtrl.cfg",
                                          "/data/vendor/cvzn_audio/audioCtrl.cfg", "/data/misc/audio/audioCtrl.cfg"};

TextPtr compact(const cJSON *json) { return TextPtr(json ? cJSON_PrintUnformatted(json) : nullptr, cJSON_free); }

// Copies a text with its terminator when it fits.
bool copyReply(const char *text, char *reply, int32_t size, const char *fn) {
    const int32_t needed = static_cast<int32_t>(std::strlen(text)) + 1;
    if (!reply || size < needed) {
        AC_ERR("%s: buffer_size (%d) is too small to fill reply (%d)", fn, size, needed);
        return false;
    }
    std::memcpy(reply, text, static_cast<size_t>(needed));
    return true;
}

float clampGain(float gain) { return std::min(0.0f, std::max(kGainFloorDb, gain)); }

}  // namespace

const std::vector<std::string> &AudioControl::legacyUserEqFiles() {
    static const std::vector<std::string> files = {"/data/misc/media/userEq.log", "/data/vendor/cvzn_audio/userEq.log",
                                                   "/data/cvzn_audio/userEq.log", "/data/misc/audio/userEq.cfg",
                                                   "/data/misc/audio/userEq.log"};
    return files;
}

AudioControl::AudioControl(EventSink sink, ConfigFileIO *io)
    : sink_(std::move(sink)), io_(io ? io : &ConfigFileIO::instance()) {}

AudioControl::~AudioControl() {
    std::lock_guard<std::mutex> guard(lock_);
    cJSON_Delete(userEq_);
    userEq_ = nullptr;
}

// ---- front end -----------------------------------------------------------

int32_t AudioControl::afeGetUserEqInfo(voxdsp::UserEqInfo *info) {
    return frontEnd_ ? frontEnd_->getUserEqInfo(info) : 1;
}
void AudioControl::afeSetUserEq(const BandLevels &levels) {
    voxdsp::UserEqBandLevels applied;
    if (frontEnd_) frontEnd_->setUserEq(levels, &applied);
}
void AudioControl::afeSetAvlContentType(int32_t type) {
    if (frontEnd_) frontEnd_->setAVLContentType(type);
}
void AudioControl::afeSetSpeechEnhancement(int32_t on) {
    if (frontEnd_) frontEnd_->setSpeechEnhancement(on);
}
void AudioControl::afeSetUpmixingState(int32_t on) {
    if (frontEnd_) frontEnd_->setUpmixingState(on);
}

// ---- lifecycle -----------------------------------------------------------

int32_t AudioControl::init(int32_t features, voxdsp::AudioFrontEndBase *afe) {
    std::lock_guard<std::mutex> guard(lock_);
    features_ = features;
    frontEnd_ = afe;
    if (features_ & AC_FEATURE_USER_EQ) initUserEqLocked();
    importConfigLocked();
    return 0;
}

void AudioControl::initUserEqLocked() {
    voxdsp::UserEqInfo info;
    if (afeGetUserEqInfo(&info) == 0) {
        defaultLevelDelta_ = info.defaultStep;
        defaultLevel_ = (info.rangeMin + info.rangeMax) / 2;
    }
    BandLevels levels;
    if (importUserEqConfigLocked(&levels) == 1)
        afeSetUserEq(levels);
    else
        AC_ERR("ASP could not persist User EQ values after reboot");
}

int32_t AudioControl::importUserEqConfigLocked(BandLevels *out) {
    constexpr const char *fn = "importUserEqConfig";
    cJSON_Delete(userEq_);
    userEq_ = nullptr;
    for (const char *path : kSettingsFiles) {
        if (!pathExists(port::path(path))) continue;
        userEq_ = voxdsp::loadJsonFile(path);
        break;
    }
    if (userEq_ && cJSON_GetObjectItem(userEq_, "bands")) {
        for (const std::string &legacy : legacyUserEqFiles()) {
            const std::string path = port::path(legacy);
            if (pathExists(path)) unlink(path.c_str());
        }
        TextPtr text = compact(userEq_);
        return convertUserEqJSONToVector(userEq_, text.get(), true, out, defaultLevelDelta_) == 0 ? 1 : 0;
    }
    cJSON_Delete(userEq_);
    userEq_ = nullptr;
    for (const std::string &legacy : legacyUserEqFiles()) {
        AC_DEBUG("%s %s\n", fn, legacy.c_str());
        userEq_ = voxdsp::loadJsonFile(legacy.c_str());
        if (!userEq_) continue;
        TextPtr text = compact(userEq_);
        return convertUserEqJSONToVector(userEq_, text.get(), true, out, defaultLevelDelta_) == 0 ? 1 : 0;
    }
    AC_ERR("UserEq file could not be read, constructing default json");
    buildDefaultUserEqLocked();
    return 0;
}

void AudioControl::buildDefaultUserEqLocked() {
    JsonPtr root(cJSON_CreateObject());
    if (!root) return;
    cJSON *bands = cJSON_AddArrayToObject(root.get(), "bands");
    if (!bands) {
        EQ_ERR("ReadUserEqValuesFailed");
        return;
    }
    for (const char *name : kBandNames) {
        cJSON *band = cJSON_CreateObject();
        if (!band || !cJSON_AddStringToObject(band, "name", name) ||
            !cJSON_AddNumberToObject(band, "level", defaultLevel_) || !cJSON_AddItemToArray(bands, band)) {
            cJSON_Delete(band);
            EQ_ERR("initializeBandFailed %s", name);
            return;
        }
    }
    userEq_ = root.release();
}

int32_t AudioControl::importConfigLocked() {
    constexpr const char *fn = "importConfig";
    std::string text;
    JsonPtr root;
    if (io_->readAsText(&text) == ASP_STATUS_OK && !text.empty()) root.reset(cJSON_Parse(text.c_str()));
    if (!root) {
        AC_ERR("%s: Failed to read audioCtrl.cfg", fn);
        return 0;
    }
    if (features_ & AC_FEATURE_BALANCE) {
        const cJSON *balance = cJSON_GetObjectItem(root.get(), "lrbalance");
        if (!cJSON_IsNumber(balance)) return -1;
        applyBalanceLocked(balance->valueint);
    }
    if (features_ & AC_FEATURE_RCA_IN) {
        const cJSON *level = cJSON_GetObjectItem(root.get(), "rca_in_consumer_level");
        if (!cJSON_IsNumber(level)) {
            rcaInConsumerLevel_ = 0;
            AC_ERR("%s: Failed to parse %s", fn, "rca_in_consumer_level");
            return -1;
        }
        rcaInConsumerLevel_ = level->valueint;
    }
    if (features_ & AC_FEATURE_CROSSOVER) {
        const cJSON *crossover = cJSON_GetObjectItem(root.get(), "crossover");
        if (!crossover) {
            AC_ERR("%s: Failed to parse %s", fn, "crossover");
            return -1;
        }
        const int32_t enabled = getCJsonBoolVal(crossover, "enable");
        if (enabled < 0) {
            AC_ERR("%s: Failed to parse %s %s", fn, "crossover", "enable");
            return -1;
        }
        crossoverEnabled_ = enabled != 0;
        const cJSON *config = cJSON_GetObjectItem(crossover, "config");
        if (!config) {
            AC_ERR("%s: Failed to parse %s %s", fn, "crossover", "config");
            return -1;
        }
        TextPtr configText = compact(config);
        if (!configText) {
            AC_ERR("%s: Failed to convert crossover json config to string", fn);
            return -1;
        }
        CrossoverRecord record;
        if (convertCrossOverConfig(configText.get(), &record) < 0) {
            AC_ERR("%s: Invalid crossover config", fn);
            return -1;
        }
        crossoverRecord_ = record;
        crossoverConfig_ = configText.get();
    }
    if (importAudioSettingLocked(AC_FEATURE_NORMALIZATION, &audioNormalization_, text.c_str(), "audio normalization") != 0 ||
        importAudioSettingLocked(AC_FEATURE_SPEECH_ENHANCEMENT, &speechEnhancement_, text.c_str(),
                                 "speech enhancement") != 0 ||
        importAudioSettingLocked(AC_FEATURE_UPMIX, &upmixMode_, text.c_str(), "upmixing") != 0)
        return -1;
    return 1;
}

int32_t AudioControl::importAudioSettingLocked(int32_t feature, AudioSettings *setting, const char *text,
                                               const char *what) {
    if (!(features_ & feature) || setting->setJsonToAudioSettings(text)) return 0;
    AC_ERR("%s: Invalid %s config", "importConfig", what);
    return -1;
}

// ---- settings document ---------------------------------------------------

cJSON *AudioControl::convertConfigToJsonLocked() {
    constexpr const char *fn = "convertConfigToJsonLocked";
    JsonPtr root(cJSON_CreateObject());
    if (!root) {
        AC_ERR("%s: root json or configString = NULL !", fn);
        return nullptr;
    }
    const cJSON *bands = userEq_ ? cJSON_GetObjectItem(userEq_, "bands") : nullptr;
    if ((features_ & AC_FEATURE_USER_EQ) && bands)
        cJSON_AddItemToObject(root.get(), "bands", cJSON_Duplicate(bands, true));
    if (features_ & AC_FEATURE_CROSSOVER) {
        cJSON *crossover = cJSON_AddObjectToObject(root.get(), "crossover");
        if (!crossover) {
            AC_ERR("%s: crossover cJSON create error!!", fn);
            return nullptr;
        }
        cJSON_AddBoolToObject(crossover, "enable", crossoverEnabled_);
        if (cJSON *config = crossoverConfig_.empty() ? nullptr : cJSON_Parse(crossoverConfig_.c_str()))
            cJSON_AddItemToObject(crossover, "config", config);
    }
    if (features_ & AC_FEATURE_BALANCE) cJSON_AddNumberToObject(root.get(), "lrbalance", balance_);
    if (features_ & AC_FEATURE_RCA_IN) cJSON_AddNumberToObject(root.get(), "rca_in_consumer_level", rcaInConsumerLevel_);
    const struct {
        int32_t feature;
        const AudioSettings *setting;
    } settings[] = {{AC_FEATURE_NORMALIZATION, &audioNormalization_},
                    {AC_FEATURE_SPEECH_ENHANCEMENT, &speechEnhancement_},
                    {AC_FEATURE_UPMIX, &upmixMode_}};
    for (const auto &s : settings) {
        if (!(features_ & s.feature)) continue;
        char text[kJsonTextMax];
        if (!s.setting->getJsonFromAudioSettings(text, sizeof text)) continue;
        if (cJSON *value = cJSON_Parse(text)) cJSON_AddItemToObject(root.get(), s.setting->name().c_str(), value);
    }
    return root.release();
}

void AudioControl::exportConfigLocked() {
    JsonPtr document(convertConfigToJsonLocked());
    TextPtr text = compact(document.get());
    if (!text) {
        AC_ERR("%s: Failed to convert config to JSON", "exportConfigLocked");
        return;
    }
    io_->updateFromJson(text.get());  // the save logs its own failures
}

int32_t AudioControl::getAllConfig(char *reply, int32_t size) {
    constexpr const char *fn = "getAllConfig";
    std::lock_guard<std::mutex> guard(lock_);
    JsonPtr document(convertConfigToJsonLocked());
    TextPtr text = compact(document.get());
    if (!text) {
        AC_ERR("%s: Failed to generate JSON string!", fn);
        return 0;
    }
    return copyReply(text.get(), reply, size, fn) ? 1 : 0;
}

// ---- host events and the front end -------------------------------------

int32_t AudioControl::reportParameterLocked(const char *key, const char *value) {
    char parameter[kAcEventParameterBytes] = {};
    const int written = std::snprintf(parameter, sizeof parameter, "%s=%s", key, value);
    if (written < 0 || written >= kAcEventParameterBytes) return -1;
    if (sink_) sink_(kAcEventHostParameter, kAcEventParameterBytes, parameter);
    return 0;
}

int32_t AudioControl::sendRcaInLevelLocked(int32_t level) {
    const std::string value = std::to_string(level);
    if (reportParameterLocked("rca_in_consumer_level", value.c_str()) != 0) {
        AC_ERR("Failed to generate RCA_IN set request");
        return 0;
    }
    return 1;
}

// Only the features this product has reach the front end and the host.
int32_t AudioControl::updateAudioConfigToAFELocked(int32_t features) {
    features &= features_;
    constexpr const char *fn = "updateAudioConfigToAFE";
    if (features & AC_FEATURE_NORMALIZATION) {
        int32_t type = CONTENT_NONE;
        audioNormalization_.isEnabled(streamTypes_, oxaClusterInfo_, &type);
        afeSetAvlContentType(type);
        AC_INFO("%s: update normalization avl type = %d ", fn, type);
    }
    if (features & AC_FEATURE_SPEECH_ENHANCEMENT) {
        const int32_t on = speechEnhancement_.isEnabled(streamTypes_, oxaClusterInfo_, nullptr) ? 1 : 0;
        afeSetSpeechEnhancement(on);
        AC_INFO("%s: update speech enhancement = %d ", fn, on);
    }
    if (features & AC_FEATURE_UPMIX) {
        const bool on = upmixMode_.isEnabled(streamTypes_, oxaClusterInfo_, nullptr);
        const char *state = on ? "active" : "bypass";
        afeSetUpmixingState(on ? 1 : 0);
        // During a call (and right after it) the host's effect chain is left alone.
        if (!((streamTypes_ | previousStreamTypes_) & STREAM_VOIP)) {
            if (reportParameterLocked("proxy_effect_dap-select", state) != 0) {
                AC_ERR("%s Fail to notify upmix info to proxy hal", fn);
                return 0;
            }
            AC_INFO("%s: update upmixing = %s ", fn, state);
        }
    }
    return 1;
}

int32_t AudioControl::setOxaClusterInfo(const char *json) {
    std::lock_guard<std::mutex> guard(lock_);
    // The conversion answers "not bonded" for a text it cannot read as well:
    // refuse a text without both fields first.
    JsonPtr parsed(json ? cJSON_Parse(json) : nullptr);
    if (!parsed || !cJSON_IsString(cJSON_GetObjectItem(parsed.get(), "isEnabled")) ||
        !cJSON_IsString(cJSON_GetObjectItem(parsed.get(), "clusterType"))) {
        convertOxaClusterInfo(json);  // logs why
        return 0;
    }
    oxaClusterInfo_ = convertOxaClusterInfo(json) ? 1 : 0;
    if (updateAudioConfigToAFELocked(features_) == 0) {
        AC_ERR("Fail to update audio control to AFE for oxa cluster info");
        return 0;
    }
    return 1;
}

int32_t AudioControl::updateStreamType(int32_t type, bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    previousStreamTypes_ = streamTypes_;
    streamTypes_ = on ? (streamTypes_ | type) : (streamTypes_ & ~type);
    if (updateAudioConfigToAFELocked(features_) == 0) {
        AC_ERR("%s: Fail to update audio control to AFE : stream type = %d", "updateStreamType", type);
        return 0;
    }
    return 1;
}

// ---- balance, level, line-in --------------------------------------------

void AudioControl::resetAll() {
    std::lock_guard<std::mutex> guard(lock_);
    channelGainDb_.fill(0.0f);
    balance_ = 0;
    levelPercent_ = kDefaultLevelPercent;
    crossoverEnabled_ = false;
    crossoverConfig_.clear();
    rcaInConsumerLevel_ = kConsumerLevel;
    if (sendRcaInLevelLocked(kConsumerLevel) == 0)
        AC_ERR("%s: Failed to set RCA_IN line level to consumer level", "resetAll");
    exportConfigLocked();
}

int32_t AudioControl::applyBalanceLocked(int32_t requested) {
    const int32_t r = std::max(-kBalanceMax, std::min(kBalanceMax, requested));
    balance_ = r;
    const int32_t m = r < 0 ? -r : r;
    float attenuation = kGainFloorDb;
    if (m < kBalanceMax) attenuation = clampGain(kBalanceSlope / static_cast<float>(kBalanceMax - m) + kBalanceOffset);
    channelGainDb_[kLeftChannel] = r > 0 ? attenuation : 0.0f;
    channelGainDb_[kRightChannel] = r < 0 ? attenuation : 0.0f;
    return r;
}

int32_t AudioControl::getBalance() {
    std::lock_guard<std::mutex> guard(lock_);
    return balance_;
}

int32_t AudioControl::setBalance(int32_t requested) {
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t effective = applyBalanceLocked(requested);
    exportConfigLocked();
    return effective;
}

int32_t AudioControl::getRcaInConsumerLevel() {
    std::lock_guard<std::mutex> guard(lock_);
    return rcaInConsumerLevel_ != 0 ? 1 : 0;
}

int32_t AudioControl::setRcaInAnalogLevel(int32_t level) {
    constexpr const char *fn = "setRcaInAnalogLevel";
    std::lock_guard<std::mutex> guard(lock_);
    if (level == rcaInConsumerLevel_) {
        AC_INFO("%s: RCA_IN level is not changed (%d), do nothing", fn, level);
        return 1;
    }
    if (sendRcaInLevelLocked(level) == 0) return 0;
    rcaInConsumerLevel_ = level;
    exportConfigLocked();
    return 1;
}

int32_t AudioControl::getLevelPercent() {
    std::lock_guard<std::mutex> guard(lock_);
    return levelPercent_;
}

int32_t AudioControl::setLevelPercent(int32_t level) {
    std::lock_guard<std::mutex> guard(lock_);
    levelPercent_ = std::max(0, std::min(100, level));
    channelGainDb_[kLevelChannel] =
        levelPercent_ == 0 ? kGainFloorDb : clampGain(20.0f * std::log10(static_cast<float>(levelPercent_) / 100.0f));
    return levelPercent_;
}

float AudioControl::getChannelGainDb(int32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= kAcChannelGains) return 0.0f;
    return channelGainDb_[static_cast<size_t>(index)];
}

// ---- user equaliser ------------------------------------------------------

int32_t AudioControl::importUserEqConfig(BandLevels *out) {
    std::lock_guard<std::mutex> guard(lock_);
    return importUserEqConfigLocked(out);
}

void AudioControl::getUserEqAllBands(char *reply, int32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    JsonPtr root(cJSON_CreateObject());
    const cJSON *bands = userEq_ ? cJSON_GetObjectItem(userEq_, "bands") : nullptr;
    if (root && bands) cJSON_AddItemToObject(root.get(), "bands", cJSON_Duplicate(bands, true));
    if (!root || getCJsonChars(root.get(), reply, size) != 0) AC_ERR("%s failed", "getUserEqAllBands");
}

int32_t AudioControl::convertUserEqReset(const char *request, std::vector<int32_t> *out) {
    std::lock_guard<std::mutex> guard(lock_);
    return convertUserEqResetJSONToVector(request, out) == 0 ? 1 : 0;
}

int32_t AudioControl::convertUserEq(const char *request, int32_t absolute, BandLevels *out) {
    std::lock_guard<std::mutex> guard(lock_);
    return convertUserEqJSONToVector(userEq_, request, absolute != 0, out, defaultLevelDelta_) == 0 ? 1 : 0;
}

void AudioControl::storeUserEqBandsLocked(const BandLevels &applied) {
    cJSON *bands = userEq_ ? cJSON_GetObjectItem(userEq_, "bands") : nullptr;
    if (!bands) return;
    for (const auto &pair : applied) {
        const int32_t id = pair.first;
        if (id < USER_EQ_BASS || id > USER_EQ_TREBLE || id >= cJSON_GetArraySize(bands)) continue;
        cJSON *band = cJSON_CreateObject();
        if (!band) continue;
        cJSON_AddStringToObject(band, "name", kBandNames[id]);
        cJSON_AddNumberToObject(band, "level", pair.second);
        cJSON_ReplaceItemInArray(bands, id, band);
    }
}

int32_t AudioControl::saveUserEq(const BandLevels &applied) {
    std::lock_guard<std::mutex> guard(lock_);
    storeUserEqBandsLocked(applied);
    exportConfigLocked();
    return 1;
}

// ---- crossover -----------------------------------------------------------

bool AudioControl::isCrossoverEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return crossoverEnabled_;
}

void AudioControl::getCrossoverRecord(int32_t *record) {
    std::lock_guard<std::mutex> guard(lock_);
    if (record) std::memcpy(record, crossoverRecord_.words, sizeof crossoverRecord_.words);
}

int32_t AudioControl::getCrossoverConfig(char *reply, int32_t size) {
    constexpr const char *fn = "getCrossoverConfig";
    std::lock_guard<std::mutex> guard(lock_);
    JsonPtr root(cJSON_CreateObject());
    if (!root || !cJSON_AddBoolToObject(root.get(), "enable", crossoverEnabled_)) {
        AC_ERR("%s: cJSON create error!!", fn);
        return 0;
    }
    if (cJSON *config = crossoverConfig_.empty() ? nullptr : cJSON_Parse(crossoverConfig_.c_str()))
        cJSON_AddItemToObject(root.get(), "config", config);
    TextPtr text = compact(root.get());
    if (!text) {
        AC_ERR("%s: Failed to convert config to string", fn);
        return 0;
    }
    return copyReply(text.get(), reply, size, fn) ? 1 : 0;
}

int32_t AudioControl::setCrossoverConfig(const char *text) {
    constexpr const char *fn = "setCrossoverConfig";
    if (!text) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::strncmp(text, "off", 3) == 0) {
        AC_INFO("%s: crossover is off", fn);
        crossoverEnabled_ = false;
    } else {
        CrossoverRecord record;
        if (convertCrossOverConfig(text, &record) < 0) {
            AC_INFO("%s: invalid crossover request", fn);
            return 0;
        }
        crossoverRecord_ = record;
        crossoverEnabled_ = true;
        crossoverConfig_ = text;
    }
    exportConfigLocked();
    return 1;
}

// ---- the three audio settings -------------------------------------------

int32_t AudioControl::setSettingLocked(int32_t feature, AudioSettings *setting, const char *text,
                                       const char *failure) {
    if (!(features_ & feature) || !text) return 0;
    // A refused text leaves the setting as it was.
    AudioSettings candidate(setting->name());
    if (!candidate.setJsonToAudioSettings(text)) return 0;
    *setting = candidate;
    exportConfigLocked();
    if (updateAudioConfigToAFELocked(feature) == 0) {
        AC_ERR("%s", failure);
        return 0;
    }
    return 1;
}

int32_t AudioControl::getSettingLocked(int32_t feature, const AudioSettings &setting, char *reply, int32_t size) {
    if (!(features_ & feature) || !reply) return 0;
    return setting.getAudioSettingsJson(reply, size) ? 1 : 0;
}

int32_t AudioControl::setAudioNormalizationConfig(const char *text) {
    std::lock_guard<std::mutex> guard(lock_);
    return setSettingLocked(AC_FEATURE_NORMALIZATION, &audioNormalization_, text,
                            "Fail to update audio control to AFE : normalization");
}
int32_t AudioControl::getAudioNormalizationConfig(char *reply, int32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    return getSettingLocked(AC_FEATURE_NORMALIZATION, audioNormalization_, reply, size);
}
int32_t AudioControl::setSpeechEnhancementConfig(const char *text) {
    std::lock_guard<std::mutex> guard(lock_);
    return setSettingLocked(AC_FEATURE_SPEECH_ENHANCEMENT, &speechEnhancement_, text,
                            "Fail to update audio control to AFE : speech enhancement");
}
int32_t AudioControl::getSpeechEnhancementConfig(char *reply, int32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    return getSettingLocked(AC_FEATURE_SPEECH_ENHANCEMENT, speechEnhancement_, reply, size);
}
int32_t AudioControl::setUpmixingConfig(const char *text) {
    std::lock_guard<std::mutex> guard(lock_);
    return setSettingLocked(AC_FEATURE_UPMIX, &upmixMode_, text, "Fail to update audio control to AFE : upmixing");
}
int32_t AudioControl::getUpmixingConfig(char *reply, int32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    return getSettingLocked(AC_FEATURE_UPMIX, upmixMode_, reply, size);
}

}  // namespace asp
