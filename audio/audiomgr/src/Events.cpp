// The daemon's events: subscribed while a handler is registered, decoded
// by name and delivered to every handler on the IPC callback thread.
#include "AudioManagerMipc.h"
#include "Log.h"

#include <cstring>
#include <string>

namespace calvex {
namespace audio {
namespace framework {

namespace {
constexpr const char *kAudiod = "com.zephan.audiod";

const char *const kDaemonEventNames[] = {"TTSVolumeChanged", "MainVolumeChanged", "AlarmVolumeChanged",
                                         "OutputDeviceChanged", "MuteChanged", "AuxInputActivity",
                                         "AuxPluggedState", "AUDIO_USAGE_CHANGED", "mixerCrashed"};
constexpr const char *kBtPrefix = "BT##";
constexpr size_t kBtPrefixLength = 4;

const char *statusText(int status) {
    const char *text = MipcGetErrorString(status);
    return text != nullptr ? text : "unknown";
}

void logDecodeFailure(int status, const char *name) {
    AM_LOG(4, "dispatchAudioEvent",
           "%s():: Error = %s, Failed to decode the IPC message for: %s, Skipping notification to the clients",
           statusText(status), name);
}

// The flags parameter when present, else 0 after a warning.
int optionalFlags(MipcEventHandleStruct *event) {
    int flags = 0;
    if (MipcGetIntParam(event, &flags) != 0) {
        AM_LOG(3, "dispatchAudioEvent", "%s(): Message didn't contain flags info. Use default");
        return 0;
    }
    return flags;
}
}  // namespace

int32_t AudioManagerMipc::addAudioEventHandler(AudioEventHandler *handler) {
    AM_LOG(1, __func__, "%s():");
    if (mipcHandle == nullptr) return kAudioNoDevice;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        wasEmpty = handlers.empty();
        handlers.insert(handler);
    }
    if (!wasEmpty) return 0;
    for (const char *name : kDaemonEventNames) {
        AM_LOG(1, __func__, "%s(): Subscribe for MIPC message: %s", name);
        const int status = MipcSubscribeExt(mipcHandle, kAudiod, name, dispatchAudioEventCallback, this);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): Failed to subscribe for the event: %s, Error: %s", name, statusText(status));
            return kAudioIpcFailure;
        }
    }
    return 0;
}

int32_t AudioManagerMipc::removeAudioEventHandler(AudioEventHandler *handler) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    AM_LOG(1, __func__, "%s():");
    bool empty;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        handlers.erase(handler);
        empty = handlers.empty();
    }
    if (!empty) return 0;
    for (const char *name : kDaemonEventNames) {
        AM_LOG(1, __func__, "%s(): Unsubscribe for MIPC message: %s", name);
        const int status = MipcUnsubscribeExt(mipcHandle, kAudiod, name, nullptr);
        if (status != 0) {
            AM_LOG(3, __func__, "%s(): Failed to unsubscribe for the event: %s, Error: %s", name, statusText(status));
        }
    }
    return 0;
}

void AudioManagerMipc::dispatchAudioEventCallback(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event,
                                                  void *context) {
    static_cast<AudioManagerMipc *>(context)->dispatchAudioEvent(name, event);
}

template <typename Notify>
void AudioManagerMipc::deliver(Notify notify) {
    std::lock_guard<std::mutex> lock(handlerLock);
    for (AudioEventHandler *handler : handlers) notify(handler);
}

void AudioManagerMipc::dispatchVolume(const char *name, MipcEventHandleStruct *event, corvane_audio_volume_type_e type,
                                      bool hasSource) {
    int volume = 0;
    const int status = MipcGetIntParam(event, &volume);
    if (status != 0) {
        logDecodeFailure(status, name);
        return;
    }
    int source = 0;
    if (hasSource && MipcGetIntParam(event, &source) != 0) {
        AM_LOG(3, "dispatchAudioEvent", "%s(): Message didn't contain source info");
    }
    const auto flags = static_cast<corvane_audio_volume_flags_e>(optionalFlags(event));
    deliver([&](AudioEventHandler *h) { h->onAudioVolumeUpdate(type, static_cast<uint32_t>(volume), flags); });
}

void AudioManagerMipc::dispatchOutputDevice(const char *name, MipcEventHandleStruct *event) {
    const char *text = nullptr;
    const int status = MipcGetStringParam(event, &text);
    if (status != 0 || text == nullptr) {
        logDecodeFailure(status, name);
        return;
    }
    const std::string payload = text;
    AM_LOG(1, "dispatchAudioEvent", "%s(): event[%s] payload[%s]", name, payload.c_str());
    corvane_audio_devices_e device;
    std::string deviceName;
    if (payload.find(kBtPrefix) != std::string::npos) {
        device = CORVANE_AUDIO_DEVICE_BT_A2DP;
        if (payload.size() > kBtPrefixLength) deviceName = payload.substr(kBtPrefixLength);
    } else if (payload == "HDMI##") {
        device = CORVANE_AUDIO_DEVICE_HDMI;
    } else if (payload == "AUX##") {
        device = CORVANE_AUDIO_DEVICE_AUX_LINE;
    } else if (payload == "SPEAKER##") {
        device = CORVANE_AUDIO_DEVICE_SPEAKER;
    } else {
        AM_LOG(4, "dispatchAudioEvent", "%s(): unsupported device[%s]", payload.c_str());
        return;
    }
    deliver([&](AudioEventHandler *h) { h->onAudioOutputDeviceChange(device, deviceName.c_str(), ""); });
}

void AudioManagerMipc::dispatchAudioEvent(const char *name, MipcEventHandleStruct *event) {
    if (name == nullptr) return;
    AM_LOG(2, __func__, "%s(), eventName %s", name);
    const std::string event_name = name;
    int status = 0;
    if (event_name == "MainVolumeChanged") {
        dispatchVolume(name, event, CORVANE_AUDIO_VOLUME_TYPE_MUSIC, true);
    } else if (event_name == "AlarmVolumeChanged") {
        dispatchVolume(name, event, CORVANE_AUDIO_VOLUME_TYPE_ALARM, false);
    } else if (event_name == "TTSVolumeChanged") {
        dispatchVolume(name, event, CORVANE_AUDIO_VOLUME_TYPE_TTS, false);
    } else if (event_name == "MuteChanged") {
        int mute = 0;
        if ((status = MipcGetIntParam(event, &mute)) != 0) return logDecodeFailure(status, name);
        const auto flags = static_cast<corvane_audio_volume_flags_e>(optionalFlags(event));
        deliver([&](AudioEventHandler *h) { h->onAudioMuteUpdate(mute == 1, flags); });
    } else if (event_name == "AuxInputActivity") {
        int activity = 0;
        if ((status = MipcGetIntParam(event, &activity)) != 0) return logDecodeFailure(status, name);
        deliver([&](AudioEventHandler *h) { h->onAuxInputActivityChange(activity > 0); });
    } else if (event_name == "AuxPluggedState") {
        int plugged = 0;
        if ((status = MipcGetIntParam(event, &plugged)) != 0) return logDecodeFailure(status, name);
        int direction = 0;
        if ((status = getInt("AuxDirection", &direction)) != 0) {
            AM_LOG(4, __func__, "%s(): failed, reason = %s", statusText(status));
            return;
        }
        const auto role = direction == CORVANE_AUX_MODE_OUTPUT ? CORVANE_AUDIO_ROLE_SINK : CORVANE_AUDIO_ROLE_SOURCE;
        deliver([&](AudioEventHandler *h) { h->onDeviceConnectStateChange(CORVANE_AUDIO_DEVICE_AUX_LINE, role, plugged != 0); });
    } else if (event_name == "OutputDeviceChanged") {
        dispatchOutputDevice(name, event);
    } else if (event_name == "AUDIO_USAGE_CHANGED") {
        int usage = 0, active = 0;
        if ((status = MipcGetIntParam(event, &usage)) != 0) {
            AM_LOG(4, __func__,
                   "%s():: Error = %s, Failed to decode the IPC message for: %s, Skipping Message didn't contain audio "
                   "usage info",
                   statusText(status), name);
            return;
        }
        if ((status = MipcGetIntParam(event, &active)) != 0) {
            AM_LOG(4, __func__,
                   "%s():: Error = %s, Failed to decode the IPC message for: %s, Skipping Message didn't contain audio "
                   "usage active info",
                   statusText(status), name);
            return;
        }
        deliver([&](AudioEventHandler *h) { h->onAudioUsageChange(static_cast<corvane_audio_usage_e>(usage), active == 1); });
    } else if (event_name == "mixerCrashed") {
        deliver([](AudioEventHandler *h) { h->onMixerCrashed(); });
    } else {
        AM_LOG(3, __func__, "%s(): Unknown event: %s", name);
    }
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
