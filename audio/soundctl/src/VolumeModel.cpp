#include "VolumeModel.h"

#include "Log.h"
#include "mipc.h"

#include <algorithm>

namespace audioctrl {

namespace {

constexpr int kMinVolume = 0;
constexpr int kMaxVolume = 100;
constexpr int kModeTtsOverZero = 2;
constexpr int kModeEarconOverZero = 4;
constexpr int kModeAlarmOverMute = 6;
constexpr int kModeAttenuated = 8;
constexpr int kModeAlarmWithMedia = 10;

constexpr int kSourceRemote = 4;
constexpr int kSourceMipc = 3;
constexpr std::chrono::seconds kDebounceWindow{2};
constexpr std::chrono::seconds kDebounceTimer{1};

constexpr int kMaskMusic = 1;
constexpr int kMaskTts = 2;
constexpr int kMaskEarcon = 4;
constexpr int kMaskAlarm = 32;

struct ModeRow {
    int control;
    int mask;
};
const ModeRow kModes[kModeCount] = {
    {kControlMain, 63}, {kControlMain, 55}, {kControlMain, 6},  {kControlMain, 6},
    {kControlMain, 4},  {kControlMain, 4},  {kControlAlarm, 36}, {kControlMain, 23},
    {kControlMain, 23}, {kControlAlarm, 55}, {kControlAlarm, 55}, {kControlMain, 0},
};

// Modes whose streams keep sounding while muted.
bool soundsWhileMuted(int mode) {
    return (mode >= kModeTtsOverZero && mode <= kModeAlarmOverMute) || mode == 9 || mode == kModeAlarmWithMedia;
}

int clampVolume(int volume) {
    return std::min(kMaxVolume, std::max(kMinVolume, volume));
}

bool validMode(int mode) {
    return mode >= 0 && mode < kModeCount;
}

}  // namespace

int volumeStep(int volume) {
    if (volume <= 0) return 0;
    const int v = std::min(volume, kMaxVolume);
    return std::max(1, (3 * v + 1) / 10);
}

int modeStr2Int(const std::string &name) {
    for (int i = 0; i < kModeCount; ++i) {
        if (name == kModeNames[i]) return i;
    }
    return -1;
}

int controlModeOf(int mode) {
    return validMode(mode) ? kModes[mode].control : kControlMain;
}

int streamMaskOf(int mode) {
    return validMode(mode) ? kModes[mode].mask : 0;
}

int curveDeviceOf(const std::string &outputDevice) {
    if (outputDevice == "AUX##") return kDeviceLineOut;
    if (outputDevice == "BT##") return kDeviceBluetooth;
    return kDeviceSpeaker;
}

VolumeModel::VolumeModel(AudiodMixerApi &mixer, EventSender &events, std::function<int(int)> notifyAsp)
    : m_mixer(mixer), m_events(events), m_notifyAsp(std::move(notifyAsp)) {}

void VolumeModel::load(const LoadedVolumes &loaded) {
    m_main = loaded.main;
    m_alarm = loaded.alarm;
    m_tempAlarm = loaded.alarm;
    m_tts = loaded.tts;
    m_mode = loaded.mode;
    m_muted = loaded.muted;
}

void VolumeModel::setSpecificVolume(int controlMode, int volume, int source) {
    volume = clampVolume(volume);
    switch (controlMode) {
    case kControlTts:
        m_notifyAsp(volume);
        m_tts = volume;
        m_ttsChanged = true;
        SOUNDCTL_D("D AudioCtrl:setTTSVolume:volume=%d:", volume);
        return;
    case kControlAlarm:
        if (source == 2 || source == 3) {
            SOUNDCTL_D("D AudioCtrl:setAlarmVolume:volume=%d:", volume);
            m_alarm = volume;
            m_tempAlarm = volume;
            m_alarmChanged = true;
            m_tempAlarmChanged = true;
        } else {
            m_tempAlarm = volume;
            m_tempAlarmChanged = true;
            SOUNDCTL_D("D AudioCtrl:setTempAlarmVolume:volume=%d:", volume);
        }
        return;
    case kControlMain:
        if (m_mode == kModeTtsOverZero || m_mode == kModeEarconOverZero) modeChange(kModeAttenuated);
        if (volume != m_main || !m_aspTold) {
            if (m_notifyAsp(volume) == 0) m_aspTold = true;
        }
        m_main = volume;
        m_mainChanged = true;
        m_lastSource = source;
        return;
    default:
        SOUNDCTL_E("E AudioCtrl:setCurrentVolumeFailed:reason=invalidControlMode,mode=%d:", controlMode);
        return;
    }
}

int VolumeModel::getSpecificVolume(int controlMode, int source) const {
    switch (controlMode) {
    case kControlTts:
        return m_tts;
    case kControlMain:
        return m_main;
    case kControlAlarm:
        if (source == 0 || source == 1) return m_tempAlarm;
        if (source == 2 || source == 3) return m_alarm;
        return 0;
    default:
        SOUNDCTL_E("E AudioCtrl:getCurrentVolumeFailed:reason=invalidControlMode,mode=%d:", controlMode);
        return 0;
    }
}

int VolumeModel::getCurrentVolumeLocked(int source) const {
    return getSpecificVolume(controlModeOf(m_mode), source);
}

void VolumeModel::modeChange(int newMode) {
    SOUNDCTL_I("I AudioCtrl:modeChange:newMode=%d:", newMode);
    if (!validMode(newMode)) {
        SOUNDCTL_W("W AudioCtrl:modeChange:invalid newMode=%d:", newMode);
        return;
    }
    int target = newMode;
    if (newMode == kModeMusic) {
        m_baseMode = kModeMusic;
    } else if (newMode == kModeDefault) {
        target = m_baseMode;
    }
    if (target == kModeAlarmWithMedia && m_main > m_tempAlarm) m_tempAlarm = m_main;
    const bool overMute = newMode >= kModeTtsOverZero && newMode <= kModeAlarmOverMute;
    if (controlModeOf(target) != kControlMain || !m_muted || overMute) {
        m_mode = target;
    } else {
        if (newMode != kModeSilent) m_savedMode = newMode;
        if (m_mode == kModeSilent) {
            SOUNDCTL_D("D AudioCtrl:modeChange:newMode=%d:ignoring change to %d while muted", kModeSilent, newMode);
        }
        m_mode = kModeSilent;
    }
    if (m_mode == kModeSilent && !m_muted) changeMute(true, 0);
    SOUNDCTL_D("D AudioCtrl:modeChange:newMode=%d:", m_mode);
}

bool VolumeModel::setMuteState(int state, int source, bool quiet) {
    const bool mute = state >= 1;
    SOUNDCTL_D("D AudioCtrl:setMuteState:newState=%s:", mute ? "Mute" : "Unmute");
    if (mute) {
        const bool wasMuted = m_muted;
        changeMute(true, source);
        if (!wasMuted) {
            m_savedMode = m_mode;
            modeChange(kModeSilent);
        }
        return true;
    }
    if (m_muted) {
        changeMute(false, source);
        m_mode = m_savedMode;
    }
    if (!quiet) {
        const int control = controlModeOf(m_mode);
        if (getSpecificVolume(control, source) == 0) setSpecificVolume(control, kUnmuteVolume, source);
    }
    return true;
}

void VolumeModel::changeMute(bool muted, int source) {
    m_muted = muted;
    const int status = m_events.send("MuteChanged", {muted ? 1 : 0, getCurrentVolumeLocked(source)});
    if (status == kEventNotCreated) {
        SOUNDCTL_E("E AudioCtrl:changeMute:reason=MipcNewEventFailed,status=0:");
    } else if (status != 0) {
        SOUNDCTL_E("E AudioCtrl:changeMute:reason=MipcSendEventFailed,status=%s:Failed to send the Changed event",
                   MipcGetErrorString(status));
    }
}

void VolumeModel::setDuckLevel(int stream, int level) {
    if (stream == kStreamMusic) m_musicDuck = level;
    if (stream == kStreamEarcon) m_earconDuck = level;
    if (stream == kStreamLineIn) m_lineInDuck = level;
}

int VolumeModel::verifyDuckedVolume(int level) const {
    return level >= 0 && level < m_main ? level : 0;
}

const Curve &VolumeModel::curve(int kind) const {
    return m_curves.curves[static_cast<size_t>(curveDeviceOf(m_outputDevice))][static_cast<size_t>(kind)];
}

int VolumeModel::curveEntry(int kind, int volume) const {
    return curve(kind)[static_cast<size_t>(volumeStep(volume))];
}

int VolumeModel::updateVolumes() {
    std::array<int, kStreamCount> v{};
    const int mask = streamMaskOf(m_mode);
    const bool music = (mask & kMaskMusic) != 0;
    v[kStreamMusic] = music ? curveEntry(kCurveMusic, m_main) : 0;
    v[kStreamLineIn] = v[kStreamMusic];
    v[kStreamVoip] = music ? curveEntry(kCurveVoip, m_main) : 0;
    v[kStreamTts] = (mask & kMaskTts) ? curveEntry(kCurveTts, m_tts) : 0;
    v[kStreamAlarm] = (mask & kMaskAlarm) ? curveEntry(kCurveAlarm, m_tempAlarm) : 0;
    v[kStreamEarcon] = (mask & kMaskEarcon) ? curveEntry(kCurveTts, m_main) : 0;
    if (m_mode == kModeTtsOverZero) {
        v[kStreamTts] = kOverZeroVolume;
        v[kStreamEarcon] = kOverZeroVolume;
    } else if (m_mode == kModeEarconOverZero) {
        v[kStreamEarcon] = kOverZeroVolume;
    }
    if (m_musicDuck != -1) {
        m_musicDuck = verifyDuckedVolume(m_musicDuck);
        v[kStreamMusic] = curveEntry(kCurveMusic, m_musicDuck);
    }
    if (m_earconDuck != -1) {
        m_earconDuck = verifyDuckedVolume(m_earconDuck);
        v[kStreamEarcon] = curveEntry(kCurveTts, m_earconDuck);
    }
    if (m_lineInDuck != -1) {
        m_lineInDuck = verifyDuckedVolume(m_lineInDuck);
        v[kStreamLineIn] = curveEntry(kCurveMusic, m_lineInDuck);
    }
    if (m_muted && !soundsWhileMuted(m_mode)) v.fill(0);
    SOUNDCTL_I("I AudioCtrl:updateVolumesPAVals:music=%d,earcon=%d,tts=%d,voip=%d,alarm=%d,linein=%d:",
               v[kStreamMusic], v[kStreamEarcon], v[kStreamTts], v[kStreamVoip], v[kStreamAlarm], v[kStreamLineIn]);
    setPaVolumes(v, kSpeakerVolume, false);
    return 0;
}

bool VolumeModel::setPaVolumes(const std::array<int, kStreamCount> &volumes, int speakerVolume, bool) {
    bool changed = false;
    for (int i = 0; i < kStreamCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        bool flag = false;
        if (i == kStreamMusic) flag = volumes[kStreamMusic] <= volumes[kStreamLineIn];
        if (i == kStreamLineIn) flag = volumes[kStreamLineIn] < volumes[kStreamMusic];
        m_mixer.setStreamVolume(kStreamNames[i], volumes[at], speakerVolume, flag);
        if (m_lastStreams[at] != volumes[at]) changed = true;
        m_lastStreams[at] = volumes[at];
    }
    return changed;
}

int VolumeModel::getTTSVolume(int volume) const {
    if (volume > kMaxVolume) return 0;
    return curveEntry(kCurveTts, volume);
}

void VolumeModel::sendUpdates(bool forceAll) {
    const auto now = m_clock->now();
    if (!m_debounceStarted) {
        m_debounceStarted = true;
        m_lastDebounced = now;
    }
    int failed = 0;
    if (m_mainChanged || forceAll) {
        m_mainChanged = false;
        const bool due = now - m_lastDebounced > kDebounceWindow || forceAll;
        std::vector<EventParam> params{m_main};
        if (m_lastSource == kSourceRemote) {
            params.emplace_back(kSourceRemote);
            params.emplace_back(m_remoteOrigin);
        } else {
            params.emplace_back(m_lastSource);
        }
        failed |= m_events.send("MainVolumeChanged", params);
        if (due) failed |= m_events.send("DebouncedMainVolumeChanged", params);
        if (!forceAll) {
            if (due) {
                m_lastDebounced = now;
                m_debounceArmed = false;
            } else {
                m_debounceArmed = true;
                m_debounceDeadline = now + kDebounceTimer;
            }
        }
    }
    if (m_alarmChanged || m_tempAlarmChanged || forceAll) {
        failed |= m_events.send("AlarmVolumeChanged", {m_tempAlarm});
        m_alarmChanged = false;
        m_tempAlarmChanged = false;
    }
    if (m_ttsChanged || forceAll) {
        failed |= m_events.send("TTSVolumeChanged", {m_tts});
        m_ttsChanged = false;
    }
    if (forceAll) {
        changeMute(m_muted, kSourceMipc);
    }
    m_lastMuteReported = m_muted;
    const bool heard = m_lastStreams[kStreamMusic] != 0 && m_main != 0 && !m_muted;
    if (heard && (!m_musicHeard || forceAll)) {
        m_musicHeard = true;
        failed |= m_events.send("MusicAudibleChanged", {1});
    } else if (!heard && (m_musicHeard || forceAll)) {
        m_musicHeard = false;
        failed |= m_events.send("MusicAudibleChanged", {0});
    }
    if (failed != 0) SOUNDCTL_E("E AudioCtrl:sendUpdates:MipcSendEventFailed,status=%d:", failed);
    SOUNDCTL_I("I AudioCtrl:sendUpdates:Mode: %d Main: %d Music_duck: %d Earcon_duck: %d LineIn Duck: %d Alarm: %d "
               "Alarm_temp: %d TTS: %d SpkrMute: %d:",
               m_mode, m_main, m_musicDuck, m_earconDuck, m_lineInDuck, m_alarm, m_tempAlarm, m_tts, m_muted ? 1 : 0);
}

}  // namespace audioctrl
