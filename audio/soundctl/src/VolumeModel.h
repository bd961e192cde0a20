// The volume model: main, alarm (persistent and effective) and TTS volumes,
// the twelve playback modes, mute and ducking, and the rule that turns them
// into the six stream volumes sent to the mixer once per batch. Not
// thread-safe: its owner calls it with the state lock held.
#ifndef SOUNDCTL_VOLUME_MODEL_H
#define SOUNDCTL_VOLUME_MODEL_H

#include "EventSender.h"
#include "VolumeCurves.h"
#include "VolumesFile.h"
#include "port/audiohost/AudiodMixerApi.h"
#include "vantorutil/TaskClock.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace audioctrl {

// Which volume a mode's current volume is.
enum tCtrlModes : int { kControlMain = 0, kControlAlarm = 1, kControlTts = 2 };

constexpr int kStreamMusic = 0, kStreamTts = 1, kStreamEarcon = 2, kStreamVoip = 3, kStreamAlarm = 4,
              kStreamLineIn = 5;

// The step (0-30) of a volume 0-100 on the curves.
int volumeStep(int volume);
// The index of `name` in the mode table, -1 when absent.
int modeStr2Int(const std::string &name);
int controlModeOf(int mode);
int streamMaskOf(int mode);
// The curve set an output-device string selects.
int curveDeviceOf(const std::string &outputDevice);

class VolumeModel {
public:
    static constexpr int kUnmuteVolume = 25;
    static constexpr int kOverZeroVolume = 25;
    static constexpr int kSpeakerVolume = 100;

    // `notifyAsp` tells the signal-processing service the main volume and
    // returns the IPC status (0 when told).
    VolumeModel(AudiodMixerApi &mixer, EventSender &events, std::function<int(int)> notifyAsp);

    void setCurves(const VolumeCurves &curves) { m_curves = curves; }
    void load(const LoadedVolumes &loaded);

    void setSpecificVolume(int controlMode, int volume, int source);
    int getSpecificVolume(int controlMode, int source) const;
    int getCurrentVolumeLocked(int source) const;
    void modeChange(int newMode);
    bool setMuteState(int state, int source, bool quiet);
    void changeMute(bool muted, int source);
    void resetTemporaryAlarm() { m_tempAlarm = m_alarm; }

    void setDuckLevel(int stream, int level);
    bool isAnyStreamDucked() const { return m_musicDuck != -1 || m_earconDuck != -1; }
    int verifyDuckedVolume(int level) const;

    int updateVolumes();
    bool setPaVolumes(const std::array<int, kStreamCount> &volumes, int speakerVolume, bool flag);
    int getTTSVolume(int volume) const;

    void setOutputDevice(const std::string &device) { m_outputDevice = device; }
    const std::string &outputDevice() const { return m_outputDevice; }

    // The change events of a batch (all of them with `forceAll`, once at
    // start). The main-volume report is debounced: "DebouncedMainVolumeChanged"
    // goes with a change only when more than 2 s passed since the last one;
    // a change inside that window arms the debounce timer for 1 s.
    void sendUpdates(bool forceAll);
    void setClock(std::shared_ptr<corvane::util::TaskClock> clock) { m_clock = std::move(clock); }
    bool debounceArmed() const { return m_debounceArmed; }
    corvane::util::TaskClock::TimePoint debounceDeadline() const { return m_debounceDeadline; }
    bool musicHeard() const { return m_musicHeard; }

    int mode() const { return m_mode; }
    int savedMode() const { return m_savedMode; }
    bool muted() const { return m_muted; }
    int mainVolume() const { return m_main; }
    int alarmVolume() const { return m_alarm; }
    int tempAlarmVolume() const { return m_tempAlarm; }
    int ttsVolume() const { return m_tts; }
    int lastSource() const { return m_lastSource; }
    DuckLevels duckLevels() const { return DuckLevels{m_musicDuck, m_earconDuck, m_lineInDuck}; }
    const std::array<int, kStreamCount> &lastStreams() const { return m_lastStreams; }
    bool mainChanged() const { return m_mainChanged; }
    bool alarmChanged() const { return m_alarmChanged; }
    bool tempAlarmChanged() const { return m_tempAlarmChanged; }
    bool ttsChanged() const { return m_ttsChanged; }

private:
    const Curve &curve(int kind) const;
    int curveEntry(int kind, int volume) const;

    AudiodMixerApi &m_mixer;
    EventSender &m_events;
    std::function<int(int)> m_notifyAsp;
    VolumeCurves m_curves;

    int m_mode = kModeMusic;
    int m_baseMode = kModeMusic;
    int m_savedMode = kModeDefault;
    bool m_muted = false;
    int m_main = 0;
    int m_alarm = 0;
    int m_tempAlarm = 0;
    int m_tts = 0;
    int m_musicDuck = -1;
    int m_earconDuck = -1;
    int m_lineInDuck = -1;
    std::array<int, kStreamCount> m_lastStreams{{-1, -1, -1, -1, -1, -1}};
    int m_lastSource = 0;
    bool m_mainChanged = false;
    bool m_alarmChanged = false;
    bool m_tempAlarmChanged = false;
    bool m_ttsChanged = false;
    bool m_aspTold = false;
    bool m_lastMuteReported = false;
    bool m_musicHeard = true;
    std::string m_outputDevice;
    std::string m_remoteOrigin;  // never filled: no remote source sets it
    std::shared_ptr<corvane::util::TaskClock> m_clock = corvane::util::TaskClock::steady();
    bool m_debounceStarted = false;
    corvane::util::TaskClock::TimePoint m_lastDebounced{};
    bool m_debounceArmed = false;
    corvane::util::TaskClock::TimePoint m_debounceDeadline{};
};

}  // namespace audioctrl

#endif
