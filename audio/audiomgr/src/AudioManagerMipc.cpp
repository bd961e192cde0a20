#include "AudioManagerMipc.h"

#include "Log.h"
#include "Names.h"
#include "audiofw/Parameter.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>

namespace calvex {
namespace audio {
namespace framework {

namespace {
constexpr const char *kAudiod = "com.zephan.audiod";
constexpr int kStatusNoParameter = 7;
constexpr int kStatusNoProperty = 8;
constexpr int kStatusInvalidArgument = 12;
constexpr size_t kRampTextSize = 32;
constexpr size_t kA2dpTextSize = 256;

const char *statusText(int status) {
    const char *text = MipcGetErrorString(status);
    return text != nullptr ? text : "unknown";
}

// The daemon's output-device texts.
const std::unordered_map<std::string, corvane_audio_devices_e> kAudiodPropToDevice = {
    {"SPEAKER##", CORVANE_AUDIO_DEVICE_SPEAKER},
    {"AUX##", CORVANE_AUDIO_DEVICE_AUX_LINE},
    {"BT##", CORVANE_AUDIO_DEVICE_BT_A2DP},
    {"HDMI##", CORVANE_AUDIO_DEVICE_HDMI},
};

const char *volumeProperty(int32_t type, bool forWrite) {
    switch (type) {
    case CORVANE_AUDIO_VOLUME_TYPE_DEFAULT:
    case CORVANE_AUDIO_VOLUME_TYPE_MUSIC:
        return "MainVolume";
    case CORVANE_AUDIO_VOLUME_TYPE_TTS:
        return "TTSVolume";
    case CORVANE_AUDIO_VOLUME_TYPE_VOICE_CALL:
        return forWrite ? nullptr : "PhoneVolume";
    case CORVANE_AUDIO_VOLUME_TYPE_ALARM:
        return "AlarmVolume";
    default:
        return nullptr;
    }
}

constexpr const char *kModeTexts[] = {"Default", "Music", "Alarm", "Silent"};
}  // namespace

AudioManagerMipc::AudioManagerMipc() : pid(static_cast<int32_t>(::getpid())) {
    mipcHandle = MipcOpenNoName();
    if (mipcHandle == nullptr) AM_LOG(4, "AudioManagerMipc", "%s(): InitMipcFailed, reason=mipcOpenFailed");
}

AudioManagerMipc::~AudioManagerMipc() {
    if (mipcHandle != nullptr) MipcClose(mipcHandle);
    std::lock_guard<std::mutex> lock(listenerLock);
    focusListeners.clear();
    std::lock_guard<std::mutex> observer(observerLock);
    stackObserver = nullptr;
}

int AudioManagerMipc::setInt(const char *name, int value) { return MipcSetIntProperty(mipcHandle, kAudiod, name, value); }

int AudioManagerMipc::getInt(const char *name, int *value) const {
    return MipcGetIntProperty(mipcHandle, kAudiod, name, value);
}

int AudioManagerMipc::setText(const char *name, const std::string &value) {
    return MipcSetStringProperty(mipcHandle, kAudiod, name, value.c_str());
}

int AudioManagerMipc::getText(const char *name, std::string *value) const {
    char *text = nullptr;
    const int status = MipcGetStringProperty(mipcHandle, kAudiod, name, &text);
    if (status == 0 && text != nullptr) *value = text;
    if (text != nullptr) MipcFreeString(text);
    if (status != 0) return status;
    return text != nullptr ? 0 : kStatusNoParameter;
}

bool AudioManagerMipc::isServerReady() {
    if (mipcHandle == nullptr) return false;
    int value = 0;
    const int status = getInt("AudioServerReady", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Failed to get prop=%s status=%d", "AudioServerReady", status);
        return false;
    }
    return value != 0;
}

int32_t AudioManagerMipc::setVolume(corvane_audio_volume_type_e type, int32_t level, corvane_audio_volume_flags_e flags) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    utils::Parameter record;
    record.emplaceInt("VolumeType", type);
    record.emplaceInt("VolumeLevel", level);
    record.emplaceInt("VolumeFlags", flags);
    int status = setText("SetVolume", record.serialize());
    if (status == kStatusNoProperty) {
        // A daemon without the record form takes the level alone.
        const char *name = volumeProperty(type, true);
        if (name == nullptr) {
            AM_LOG(4, __func__, "%s(): Unsupported volume type: %d", type);
            status = kStatusInvalidArgument;
        } else {
            status = setInt(name, level);
        }
    }
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to setVolume type=%s", statusText(status),
               volumeTypeName(type));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getVolume(corvane_audio_volume_type_e type, int32_t *level) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    const char *name = volumeProperty(type, false);
    const int status = name == nullptr ? kStatusNoParameter : getInt(name, level);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to getStreamVolume on %s", statusText(status),
               volumeTypeName(type));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::setAlarmVolumeRamp(bool enable, uint16_t startGain, uint16_t endGain, uint64_t durationMs) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    AM_LOG(1, __func__, "%s(): enable: %d startGain: %d endGain: %d durationMs: %lld", enable ? 1 : 0, startGain,
           endGain, static_cast<long long>(durationMs));
    char text[kRampTextSize];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d", enable ? 1 : 0, startGain, endGain,
                  static_cast<int32_t>(static_cast<uint32_t>(durationMs)));
    const int status = setText("AlarmVolumeRampMode", text);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s", statusText(status));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::setAuxMode(corvane_aux_mode_e mode) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    const int status = setInt("AuxDirection", mode);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to setAuxMode for %s", statusText(status),
               auxModeName(mode));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getAuxMode(corvane_aux_mode_e *mode) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    int value = 0;
    const int status = getInt("AuxDirection", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to getAuxMode", statusText(status));
        return kAudioIpcFailure;
    }
    *mode = static_cast<corvane_aux_mode_e>(value);
    return 0;
}

int32_t AudioManagerMipc::setAuxInPlaybackState(corvane_aux_input_state_e state) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    corvane_aux_mode_e mode = CORVANE_AUX_MODE_OUTPUT;
    if (getAuxMode(&mode) != 0 || mode != CORVANE_AUX_MODE_INPUT) return kAudioInvalid;
    int plugged = 0;
    const int plugStatus = getInt("AuxPluggedState", &plugged);
    if (plugStatus != 0 || plugged == 0) {
        AM_LOG(3, __func__, "%s(): check aux plug state, Mipc status: %s, AuxIn plug state = %d",
               statusText(plugStatus), plugged);
    }
    const int status = setInt("AuxPlaybackState", state);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to setAuxInPlaybackState for %s", statusText(status),
               auxInputStateName(state));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getAuxInPlaybackState(corvane_aux_input_state_e *state) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    int value = 0;
    const int status = getInt("AuxPlaybackState", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to getAuxInPlaybackState", statusText(status));
        return kAudioIpcFailure;
    }
    *state = static_cast<corvane_aux_input_state_e>(value);
    return 0;
}

int32_t AudioManagerMipc::setDeviceConnectState(corvane_audio_devices_e device, corvane_audio_role_e role, bool connect,
                                                const char *name) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    const std::string address = name != nullptr ? name : "";
    char deviceText[kDeviceTextSize];
    deviceMaskToText(device, deviceText);
    AM_LOG(1, __func__, "%s():, device = %s role = %s connect = %d name = %s", deviceText, roleName(role),
           connect ? 1 : 0, address.c_str());
    if (role == CORVANE_AUDIO_ROLE_SOURCE_AND_SINK) return 0;
    int status = kStatusNoParameter;
    const bool oneRole = role == CORVANE_AUDIO_ROLE_SOURCE || role == CORVANE_AUDIO_ROLE_SINK;
    if (oneRole && device == CORVANE_AUDIO_DEVICE_BT_A2DP) {
        if (role == CORVANE_AUDIO_ROLE_SOURCE) {
            char text[kA2dpTextSize];
            std::snprintf(text, sizeof text, "%d:%s", connect ? 1 : 0, address.c_str());
            (void)setText("A2DPSourceConnect", text);
        }
        status = setInt("A2DPSinkConnect", connect ? 1 : 0);
    } else if (oneRole && device == CORVANE_AUDIO_DEVICE_BT_SCO) {
        status = setInt("BTSCO_quillet", connect ? 1 : 0);
    } else if (oneRole && device == CORVANE_AUDIO_DEVICE_AUX_LINE) {
        status = setInt("AuxPluggedState", connect ? 1 : 0);
    } else if (oneRole && device == CORVANE_AUDIO_DEVICE_HDMI) {
        utils::Parameter record;
        record.emplaceInt("device", device);
        record.emplaceInt("connect", connect ? 1 : 0);
        record.emplaceInt("role", role);
        record.emplace("address", address);
        status = setText("DeviceConnectState", record.serialize());
    }
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s, Failed to setSinkDeviceConnectState for %s", statusText(status),
               deviceText);
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::setMode(corvane_audio_mode_e mode) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    if (mode < 0 || mode > CORVANE_AUDIO_MODE_SILENT) {
        AM_LOG(4, __func__, "%s(): Unsupported mode: %s", modeName(mode));
        return kAudioInvalid;
    }
    const int status = setText("mode", kModeTexts[mode]);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason = %s, mode = %s", statusText(status), modeName(mode));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getMode(corvane_audio_mode_e *mode) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    std::string text;
    const int status = getText("mode", &text);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s", statusText(status));
        return kAudioIpcFailure;
    }
    for (int32_t m = 0; m <= CORVANE_AUDIO_MODE_SILENT; ++m) {
        if (text == kModeTexts[m]) {
            *mode = static_cast<corvane_audio_mode_e>(m);
            return 0;
        }
    }
    *mode = CORVANE_AUDIO_MODE_DEFAULT;
    return kAudioIpcFailure;
}

int32_t AudioManagerMipc::setMicMute(bool mute) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    const int allow = mute ? 0 : 1;
    const int status = setInt("AllowMic", allow);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason = %s, allowMic = %d", statusText(status), allow);
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getMicMute(bool *mute) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    int value = 0;
    const int status = getInt("AllowMic", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason = %s", statusText(status));
        return kAudioIpcFailure;
    }
    *mute = value == 0;
    return 0;
}

int32_t AudioManagerMipc::setGlobalMute(bool mute, corvane_audio_volume_flags_e flags) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    utils::Parameter record;
    record.emplaceInt("MuteValue", mute ? 1 : 0);
    record.emplaceInt("MuteFlags", flags);
    int status = setText("SetMute", record.serialize());
    if (status == kStatusNoProperty) status = setInt("Mute", mute ? 1 : 0);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s", statusText(status));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getGlobalMute(bool *mute) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    AM_LOG(1, __func__, "%s():");
    int value = 0;
    const int status = getInt("Mute", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): failed, reason=%s", statusText(status));
        return kAudioIpcFailure;
    }
    *mute = value != 0;
    return 0;
}

int32_t AudioManagerMipc::duckVolume(corvane_audio_volume_type_e type, int32_t gain) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    const char *name = type == CORVANE_AUDIO_VOLUME_TYPE_MUSIC          ? "DuckMusicStreamVol"
                       : type == CORVANE_AUDIO_VOLUME_TYPE_NOTIFICATION ? "DuckEarconStreamVol"
                       : type == CORVANE_AUDIO_VOLUME_TYPE_AUX          ? "DuckLineInStreamVol"
                                                                        : nullptr;
    const int status = name == nullptr ? kStatusNoParameter : setInt(name, gain);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Failed, reason = %s, Failed to duckVolume on %s", statusText(status),
               volumeTypeName(type));
        return kAudioIpcFailure;
    }
    return 0;
}

int32_t AudioManagerMipc::getActivePlaybackDevice(corvane_audio_devices_e *device) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    std::string text;
    const int status = getText("OutputDevice", &text);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Failed to get active playback device,err = %s", statusText(status));
        return kAudioNoDevice;
    }
    *device = CORVANE_AUDIO_DEVICE_SPEAKER;
    const auto found = kAudiodPropToDevice.find(text);
    if (found != kAudiodPropToDevice.end()) {
        *device = found->second;
    } else {
        AM_LOG(4, __func__, "%s(): Device not found in kAudiodPropToDevice. Device=%s, Returning default device %s",
               text.c_str(), "speaker");
    }
    return 0;
}

// Operations this transport does not carry.
int32_t AudioManagerMipc::setActiveVolume(int32_t, corvane_audio_volume_flags_e) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::updateVolume(corvane_audio_volume_type_e, corvane_audio_volume_update_e,
                                       corvane_audio_volume_flags_e) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::updateActiveVolume(corvane_audio_volume_update_e, corvane_audio_volume_type_e,
                                             corvane_audio_volume_flags_e) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::getDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, const char *,
                                                bool *connected) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    if (connected != nullptr) *connected = false;
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::getAudioDeviceList(corvane_audio_devices_e, corvane_audio_role_e,
                                             corvane_audio_device_info_s[kMaxDeviceInfos], uint32_t *count) const {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    if (count != nullptr) *count = 0;
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::startTelephony(corvane_audio_devices_e, const char *, corvane_audio_telephony_mode_e) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return kAudioUnsupported;
}

int32_t AudioManagerMipc::stopTelephony(corvane_audio_devices_e, const char *) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return kAudioUnsupported;
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
