// The properties and events of the audio daemon's service as the plug-in
// serves them. Writes that change audio state only queue a command; the
// main loop applies it in its next batch.
#include "soundctl/AudioCtrl.h"

#include "FocusStack.h"
#include "Log.h"
#include "PropertyCopy.h"
#include "VolumeModel.h"
#include "audiofw/StringPacket.h"
#include "mipc.h"
#include "port/port_path.h"

#include <cstring>
#include <string>
#include <vector>

namespace audioctrl {

namespace {

constexpr const char *const kIntProperties[] = {
    "MainVolume", "DuckMusicStreamVol", "DuckEarconStreamVol", "DuckLineInStreamVol", "AlarmVolume",
    "AlarmVolumeTemp", "ResetAlarmVolume", "TTSVolume", "Mute", "MusicAudible", "playLatency", "AllowMic",
    "MixerInfo", "EnableLineout", "BTUnpair", "AuxDirection", "AuxPlaybackState", "AuxPluggedState",
    "A2DPSinkConnect", "BTSCO_quillet", "SilenceMic", "LPMState", "MusicAVLState",
    "AUDIO_FOCUS_UNREGISTER_LISTENER", "AUDIO_FOCUS_STACK_REGISTER_OBSERVER",
    "AUDIO_FOCUS_STACK_UNREGISTER_OBSERVER", "AUDIO_FOCUS_ALLOCATE_SESSION_ID", "AUDIO_FOCUS_RECYCLE_SESSION_ID",
    "AudioServerReady",
};
constexpr const char *const kStrProperties[] = {
    "mode", "AlarmVolumeRampMode", "A2DPSourceConnect", "UserEffect", "SetAudioHALParam", "OutputDevice",
    "PassThrough", "MZSP_CMD_SET_OXA_LOCAL_REQUEST", "DumpAFE", "AUDIO_FOCUS_REQUEST", "AUDIO_FOCUS_RELEASE",
    "AUDIO_FOCUS_REGISTER_LISTENER",
};
constexpr const char *kFormatsProperty = "NativePlaybackFormats";

constexpr const char *kButtonService = "com.zephan.buttond";
constexpr const char *kAspService = "com.zephan.mzsp";
constexpr const char *kSpeakerService = "com.zephan.lyrantspk";
constexpr const char *kMuteStateEvent = "muteStateChanged";
constexpr const char *kLineInActivityEvent = "lineinput_activity_state";
constexpr const char *kRampEvent = "AlarmVolumeRampSettings";
constexpr const char *kLpmEvent = "notify_lpmsd_event";
constexpr const char *kMixerInfoPath = "/data/mixer_meta/MixerState.txt";
constexpr const char *kRampPayload = "<enabled>:<startGain>:<endGain>:<durationInMs>";
constexpr const char *kOxaLeft = "{\"config\":2}";
constexpr const char *kOxaRight = "{\"config\":4}";
constexpr int kButtonMuted = 9, kButtonUnmuted = 8;
// The one native playback format: rate, channel mask, format, flags.
constexpr int32_t kNativeFormat[] = {48000, 3, 2, 0};

constexpr int kStatusNone = 0;
constexpr int kStatusUnknown = 1;
constexpr int kStatusInternal = 2;
constexpr int kStatusNoSuchProperty = 8;
constexpr int kStatusBufferTooSmall = 10;
constexpr int kStatusInvalidArg = 12;
constexpr int kStatusNotAllowed = 13;

int buttonState(int state) {
    if (state == kButtonMuted) return 1;
    if (state == kButtonUnmuted) return 0;
    return state;
}

}  // namespace

void AudioCtrl::queue(int command, int value, const char *text, bool quiet) {
    pushWork(tWorkItem(command, kSourceMipc, value, text, quiet));
}

// ---- registration ----

int AudioCtrl::registerProperties() {
    std::vector<MipcIntPropertyEntry> ints;
    for (const char *name : kIntProperties) ints.push_back({name, mipcGetIntProp, mipcSetIntProp, this});
    ints.push_back({nullptr, nullptr, nullptr, nullptr});
    std::vector<MipcStringPropertyEntry> strs;
    for (const char *name : kStrProperties) strs.push_back({name, mipcGetStrProp, mipcSetStrProp, this});
    strs.push_back({nullptr, nullptr, nullptr, nullptr});

    auto refused = [this](const char *const *names, size_t count) {
        for (size_t i = 0; m_refuses && i < count; ++i) {
            if (m_refuses(names[i])) return static_cast<int>(i);
        }
        return -1;
    };
    int failed = refused(kIntProperties, sizeof kIntProperties / sizeof kIntProperties[0]);
    if (failed < 0 && MipcRegisterIntProperties(m_handle, ints.data(), &failed) == 0) failed = -1;
    if (failed >= 0) {
        SOUNDCTL_E("E AudioCtrl:MipcRegisterIntPropFailed:propertyLine=%d:", failed);
        return -1;
    }
    m_registered = true;
    failed = refused(kStrProperties, sizeof kStrProperties / sizeof kStrProperties[0]);
    if (failed < 0 && MipcRegisterStringProperties(m_handle, strs.data(), &failed) == 0) failed = -1;
    if (failed >= 0) {
        SOUNDCTL_E("E AudioCtrl:MipcRegisterIntPropFailed:propertyLine=%d:", failed);
        return -1;
    }
    if (MipcRegisterCharArrayProperty(m_handle, kFormatsProperty, nullptr, nullptr, MipcSetThenGetStrProp, this) != 0) {
        SOUNDCTL_E("E AudioCtrl:MipcRegisterIntPropFailed:propertyLine=%d:", 0);
        return -1;
    }
    return 0;
}

void AudioCtrl::unregisterProperties() {
    if (m_handle == nullptr || !m_registered) return;
    for (const char *name : kIntProperties) MipcUnregisterProperty(m_handle, name, nullptr);
    for (const char *name : kStrProperties) MipcUnregisterProperty(m_handle, name, nullptr);
    MipcUnregisterProperty(m_handle, kFormatsProperty, nullptr);
    MipcUnsubscribeExt(m_handle, kButtonService, kMuteStateEvent, nullptr);
    m_registered = false;
}

void AudioCtrl::subscribeEvents() {
    struct Subscription {
        const char *source;
        const char *event;
        const char *logName;
    };
    const Subscription subscriptions[] = {
        {kButtonService, kMuteStateEvent, "button"},
        {kAspService, kLineInActivityEvent, kLineInActivityEvent},
        {kSpeakerService, kRampEvent, kRampEvent},
        {kAspService, kLpmEvent, kLpmEvent},
    };
    for (const Subscription &s : subscriptions) {
        if (m_handle == nullptr || MipcSubscribeExt(m_handle, s.source, s.event, mipcEvtCallback, this) != 0) {
            SOUNDCTL_E("E AudioCtrl:MipcSubscribeExtFailed:reason=subscribeEventFailed,event=%s:", s.logName);
        }
    }
}

// ---- integer properties ----

int AudioCtrl::mipcGetIntProp(MipcHandleStruct *, const char *name, int *value, void *data) {
    if (name == nullptr || value == nullptr) return kStatusNoSuchProperty;
    return static_cast<AudioCtrl *>(data)->getIntProp(name, value);
}

int AudioCtrl::mipcSetIntProp(MipcHandleStruct *, const char *name, int value, void *data) {
    if (name == nullptr) return kStatusUnknown;
    return static_cast<AudioCtrl *>(data)->setIntProp(name, value);
}

int AudioCtrl::getIntProp(const std::string &name, int *value) {
    // Values kept in atomics or on this thread need no lock.
    if (name == "AuxDirection") *value = m_auxDirection;
    else if (name == "AuxPlaybackState") *value = m_auxPlaybackState;
    else if (name == "AuxPluggedState") *value = m_auxPluggedState;
    else if (name == "SilenceMic") *value = m_micSilenceState ? 1 : 0;
    else if (name == "LPMState") *value = m_lpmState;
    else if (name == "AudioServerReady") *value = 1;
    else if (name == "AUDIO_FOCUS_ALLOCATE_SESSION_ID") {
        unsigned int id = 0;
        if (m_focus->allocateAudioFocusSessionId(id) != 0) return kStatusInvalidArg;
        *value = static_cast<int>(id);
    } else {
        Lock lock(m_stateLock);
        if (!m_volume) return kStatusNoSuchProperty;
        if (name == "MainVolume") *value = m_volume->mainVolume();
        else if (name == "AlarmVolume") *value = m_volume->alarmVolume();
        else if (name == "TTSVolume") *value = m_volume->ttsVolume();
        else if (name == "Mute") *value = m_volume->muted() ? 1 : 0;
        else if (name == "MusicAudible") *value = m_volume->musicHeard() ? 1 : 0;
        else if (name == "AllowMic") *value = m_allowMic ? 1 : 0;
        else return kStatusNoSuchProperty;
    }
    return kStatusNone;
}

int AudioCtrl::setIntProp(const std::string &name, int value) {
    struct Queued {
        const char *name;
        int command;
    };
    static const Queued kQueued[] = {
        {"MainVolume", kCmdButton},
        {"DuckMusicStreamVol", kCmdDuckMusic},
        {"DuckEarconStreamVol", kCmdDuckEarcon},
        {"DuckLineInStreamVol", kCmdDuckLineIn},
        {"AlarmVolume", kCmdVolMain},
        {"AlarmVolumeTemp", kCmdVolPhone},
        {"ResetAlarmVolume", kCmdBtMute},
        {"TTSVolume", kCmdVolCurrent},
        {"EnableLineout", kCmdLineOut},
        {"BTUnpair", kCmdUnpairBt},
        {"AuxDirection", kCmdAuxDirection},
        {"AuxPlaybackState", kCmdAuxPlayback},
        {"MusicAVLState", kCmdMusicLeveling},
        {"AUDIO_FOCUS_UNREGISTER_LISTENER", kCmdFocusUnregister},
        {"AUDIO_FOCUS_STACK_REGISTER_OBSERVER", kCmdStackObserverRegister},
        {"AUDIO_FOCUS_STACK_UNREGISTER_OBSERVER", kCmdStackObserverUnregister},
    };
    for (const Queued &q : kQueued) {
        if (name == q.name) {
            queue(q.command, value);
            return kStatusNone;
        }
    }
    if (name == "Mute") {
        queue(kCmdMute, value >= 1 ? 1 : 0, nullptr, true);
    } else if (name == "playLatency") {
        Lock lock(m_stateLock);
        if (m_mixer) m_mixer->logPlayLatency();
    } else if (name == "AllowMic") {
        AllowMicRecording(value != 0);
    } else if (name == "MixerInfo") {
        const std::string path = port::path(kMixerInfoPath);
        SOUNDCTL_I("I AudioCtrl:mipcSetIntProp:%s: Path %s", "MixerInfo", path.c_str());
        Lock lock(m_stateLock);
        if (m_mixer) m_mixer->dumpMixerInfo(path.c_str());
    } else if (name == "A2DPSinkConnect") {
        SOUNDCTL_I("I AudioCtrl:mipcSetIntProp:[%d]: a2dp sink state", value);
        queue(kCmdPwrSuspend, value);
    } else if (name == "BTSCO_quillet") {
        SOUNDCTL_I("I AudioCtrl:mipcSetIntProp:[%d]: BTSCO state", value);
        queue(kCmdBtSco, value);
    } else if (name == "SilenceMic") {
        if (!m_devBuild) {
            SOUNDCTL_E("E AudioCtrl:%s:MicSilence is not enabled for user build:", "mipcSetIntProp");
            return kStatusNotAllowed;
        }
        queue(kCmdSilenceMic, value);
    } else if (name == "AUDIO_FOCUS_RECYCLE_SESSION_ID") {
        m_focus->recycleAudioFocusSessionId(static_cast<unsigned int>(value));
    } else {
        return kStatusUnknown;
    }
    return kStatusNone;
}

// ---- string properties ----

int AudioCtrl::mipcGetStrProp(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *data) {
    if (name == nullptr || size == nullptr) return kStatusUnknown;
    std::string text;
    const int status = static_cast<AudioCtrl *>(data)->getStrProp(name, &text);
    if (status != kStatusNone) return status;
    return copyStringOut(text, buffer, size);
}

int AudioCtrl::mipcSetStrProp(MipcHandleStruct *, const char *name, const char *value, void *data) {
    if (name == nullptr) return kStatusUnknown;
    return static_cast<AudioCtrl *>(data)->setStrProp(name, value);
}

int AudioCtrl::getStrProp(const std::string &name, std::string *value) {
    if (name == "PassThrough" && !m_devBuild) {
        SOUNDCTL_E("E AudioCtrl:%s:PassThrough is not enabled for user build:", "mipcGetStrProp");
        return kStatusNotAllowed;
    }
    Lock lock(m_stateLock);
    if (!m_volume) return kStatusUnknown;
    if (name == "mode") {
        const int mode = m_volume->mode();
        if (mode < 0 || mode >= kModeCount) return kStatusUnknown;
        *value = kModeNames[mode];
    } else if (name == "OutputDevice") {
        *value = m_volume->outputDevice();
    } else if (name == "PassThrough") {
        *value = m_passThrough;
    } else if (name == "DumpAFE") {
        *value = m_mixer ? m_mixer->dumpAfe() : std::string();
    } else {
        return kStatusUnknown;
    }
    return kStatusNone;
}

int AudioCtrl::setStrProp(const std::string &name, const char *value) {
    const char *text = value != nullptr ? value : "";
    if (name == "mode") {
        const int mode = modeStr2Int(text);
        if (mode < 0) return kStatusUnknown;
        queue(kCmdMode, mode);
    } else if (name == "AlarmVolumeRampMode") {
        std::vector<int> fields;
        parseString2Int(text, fields);
        if (fields.size() < 4) {
            SOUNDCTL_E("E AudioCtrl:%s(): Incorrect payload: %s: Expecting: %s", "mipcSetStrProp", text, kRampPayload);
            return kStatusUnknown;
        }
        // The duration is sign-extended, as the property carries an int.
        setAlarmVolumeRampSettings(fields[0], fields[1], fields[2],
                                   static_cast<uint64_t>(static_cast<int64_t>(fields[3])));
    } else if (name == "A2DPSourceConnect") {
        Lock lock(m_stateLock);
        if (!m_mixer || m_mixer->connectA2dpSource(text) != 0) return kStatusInvalidArg;
    } else if (name == "UserEffect") {
        queue(kCmdUserEffect, 0, text);
    } else if (name == "SetAudioHALParam") {
        if (value == nullptr) {
            SOUNDCTL_E("E Mixer_mipcSetStrProp:Error NULL string provided::");
            return kStatusInvalidArg;
        }
        Lock lock(m_stateLock);
        if (!m_mixer || m_mixer->setAudioHalParam(value) != 0) return kStatusInternal;
    } else if (name == "PassThrough") {
        if (!m_devBuild) {
            SOUNDCTL_E("E AudioCtrl:%s:PassThrough is not enabled for user build:", "mipcSetStrProp");
            return kStatusNotAllowed;
        }
        SOUNDCTL_I("I AudioCtrl:mipcSetStrProp:Enabling pass through with wav file: %s:", text);
        Lock lock(m_stateLock);
        if (m_mixer) m_mixer->startPassThrough(text);
        m_passThrough = "On";
    } else if (name == "MZSP_CMD_SET_OXA_LOCAL_REQUEST") {
        if (value == nullptr) {
            SOUNDCTL_E("E Mixer_mipcSetStrProp:Error NULL string provided::");
            return kStatusInvalidArg;
        }
        int role = 0;
        if (std::strcmp(value, kOxaLeft) == 0) {
            role = 1;
            SOUNDCTL_I("I Mixer_mipcSetStrProp:oxa playback role=left::");
        } else if (std::strcmp(value, kOxaRight) == 0) {
            role = 2;
            SOUNDCTL_I("I Mixer_mipcSetStrProp:oxa playback role=right::");
        } else {
            SOUNDCTL_I("I Mixer_mipcSetStrProp:oxa playback role=singleton::");
        }
        queue(kCmdOxaRole, role);
    } else if (name == "AUDIO_FOCUS_REQUEST") {
        queue(kCmdFocusRequest, 0, text);
    } else if (name == "AUDIO_FOCUS_RELEASE") {
        queue(kCmdFocusRelease, 0, text);
    } else if (name == "AUDIO_FOCUS_REGISTER_LISTENER") {
        queue(kCmdFocusRegister, 0, text);
    } else {
        return kStatusUnknown;
    }
    return kStatusNone;
}

int AudioCtrl::MipcSetThenGetStrProp(MipcHandleStruct *, const char *name, const char *, unsigned int, char *buffer,
                                     unsigned int *size, void *) {
    if (name == nullptr || size == nullptr || std::strcmp(name, kFormatsProperty) != 0) return kStatusUnknown;
    // The request (the client's attributes and device) does not change the
    // answer: the mixer plays one native format.
    calvex::audio::StringPacket packet;
    for (int32_t v : kNativeFormat) packet.writeInt32(v);
    const std::string text = packet.text();
    const unsigned int needed = static_cast<unsigned int>(text.size());
    const bool fits = buffer != nullptr && *size >= needed;
    if (fits) std::memcpy(buffer, text.data(), needed);
    *size = needed;
    return fits ? kStatusNone : kStatusBufferTooSmall;
}

// ---- events of other services ----

void AudioCtrl::mipcEvtCallback(MipcHandleStruct *, const char *eventName, MipcEventHandleStruct *event, void *data) {
    if (eventName == nullptr || event == nullptr || data == nullptr) return;
    const char *source = MipcGetEventSource(event);
    static_cast<AudioCtrl *>(data)->handleGlobalEvent(source != nullptr ? source : "", eventName, event);
}

void AudioCtrl::handleGlobalEvent(const std::string &source, const std::string &name, MipcEventHandleStruct *event) {
    int status = 0;
    if (name == kRampEvent) {
        int enabled = 0, startGain = 0, endGain = 0;
        uint64_t duration = 0;
        if ((status = MipcGetIntParam(event, &enabled)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampEnabled,status=%d:", status);
        } else if ((status = MipcGetIntParam(event, &startGain)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampStartGain,status=%d:", status);
        } else if ((status = MipcGetIntParam(event, &endGain)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampEndGain,status=%d:", status);
        } else if ((status = MipcGetUInt64Param(event, &duration)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampDurationInMs,status=%d:", status);
        }
        if (status != 0) {
            setAlarmVolumeRampSettings(0, -1, -1, 0);
            return;
        }
        setAlarmVolumeRampSettings(enabled, startGain, endGain, duration);
    } else if (name == kMuteStateEvent) {
        int state = 0;
        if ((status = MipcGetIntParam(event, &state)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidMuteState, status=%d:", status);
            return;
        }
        Lock lock(m_stateLock);
        if (m_mixer) m_mixer->setMicMuteState(buttonState(state));
    } else if (name == kLineInActivityEvent) {
        int activity = 0;
        if ((status = MipcGetIntParam(event, &activity)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:Unable to get activity detect state, status=%d:", status);
            return;
        }
        if (m_events->send("AuxInputActivity", {activity}) != 0) {
            SOUNDCTL_I("I AudioCtrl:NotifyStateChanged::Failed to send event: %s", "AuxInputActivity");
        }
    } else if (name == kLpmEvent) {
        int state = 0;
        if ((status = MipcGetIntParam(event, &state)) != 0) {
            SOUNDCTL_E("E AudioCtrl:handleGlobalEvent:reason=invalidLpmState,status=%d:", status);
            return;
        }
        m_lpmState = state;
    } else {
        SOUNDCTL_W("W AudioCtrl:handleGlobalEvent:unexpected event %s from %s:", name.c_str(), source.c_str());
    }
}

int AudioCtrl::getMicMuteState() {
    int state = -1;
    const int status = m_handle != nullptr ? MipcGetIntProperty(m_handle, kButtonService, "muteState", &state) : -1;
    if (status != 0) {
        SOUNDCTL_E("E AudioCtrl:getMicMuteState:get mic state from button failed: %d:", status);
        m_micMuteState = -1;
        return m_micMuteState;
    }
    m_micMuteState = buttonState(state);
    SOUNDCTL_I("I AudioCtrl:getMicMuteState:m_micMuteState: %d:", m_micMuteState);
    return m_micMuteState;
}

}  // namespace audioctrl
