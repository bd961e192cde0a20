// The audio control plug-in of the audio daemon host. The host builds one
// AudioCtrl, hands it the IPC handle of its service and its mixer
// interface, and from then on every change of volumes, modes, mute, ducking
// and routing is a work item on one queue, applied in batches by the
// plug-in's main thread at most once per main-loop cycle.
#ifndef SOUNDCTL_AUDIO_CTRL_H
#define SOUNDCTL_AUDIO_CTRL_H

#include "soundctl_export.h"

#include "port/audiohost/AudiodMixerApi.h"
#include "vantorutil/TaskClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct MipcHandleStruct MipcHandleStruct;
typedef struct MipcEventHandleStruct MipcEventHandleStruct;

namespace audioctrl {

class AudioFocusStack;
class PowerManager;
class EventSender;
class MipcEventSender;
class VolumeModel;
struct AudioUpdate;
template <typename Owner, typename Item>
class WorkQueue;

// Who asked for a change; names as the debug log prints them.
enum volSource : int {
    kSourceRing = 0,
    kSourceAVui = 1,
    kSourceAGui = 2,
    kSourceMipc = 3,
    kSourceRemote = 4,
    kSourceAlarmRamp = 5,
    kSourceTemporary = 6,
};
constexpr int kLastSource = kSourceTemporary;

// Command numbers of the queue.
enum tCtrlCmd : int {
    kCmdMode = 0,
    kCmdButton = 1,
    kCmdVolMain = 2,
    kCmdVolPhone = 3,
    kCmdVolAlarm = 4,
    kCmdVolCurrent = 5,
    kCmdMute = 6,
    kCmdBtMute = 7,
    kCmdAttn = 8,
    kCmdRstAlarm = 9,
    kCmdStreamStart = 10,
    kCmdStreamEnd = 11,
    kCmdPwrSuspend = 12,
    kCmdLineOut = 13,
    kCmdHostTextA = 14,
    kCmdHostTextB = 15,
    kCmdDuckMusic = 16,
    kCmdDuckEarcon = 17,
    kCmdDuckLineIn = 18,
    kCmdBtSco = 19,
    kCmdSilenceMic = 20,
    kCmdHostValueA = 21,
    kCmdHostValueC = 22,
    kCmdAbort = 23,
    kCmdUnpairBt = 24,
    kCmdReserved25 = 25,
    kCmdAuxDirection = 26,
    kCmdAuxPlayback = 27,
    kCmdReserved28 = 28,
    kCmdHostValueB = 29,
    kCmdUserEffect = 30,
    kCmdOxaRole = 31,
    kCmdFocusRegister = 32,
    kCmdFocusUnregister = 33,
    kCmdFocusRequest = 34,
    kCmdFocusRelease = 35,
    kCmdStackObserverRegister = 36,
    kCmdStackObserverUnregister = 37,
    kCmdMusicLeveling = 38,
};
constexpr int kLastCommand = kCmdMusicLeveling;

// One queued change. `text` is the item's own copy; the main thread frees
// it once the command has run (or the item is dropped).
struct SOUNDCTL_EXPORT tWorkItem {
    int command = 0;
    volSource source = kSourceMipc;
    int value = 0;
    bool quiet = false;
    std::unique_ptr<char[]> text;

    tWorkItem() = default;
    tWorkItem(int command, volSource source, int value, const char *text = nullptr, bool quiet = false);
    tWorkItem(const tWorkItem &other);
    tWorkItem &operator=(const tWorkItem &other);
    tWorkItem(tWorkItem &&) = default;
    tWorkItem &operator=(tWorkItem &&) = default;
};

// What the focus stack asks of its host.
class SOUNDCTL_EXPORT AudioFocusHost {
public:
    virtual ~AudioFocusHost();
    virtual void notifyAudioFocusChanged(int pid, unsigned int sessionId, int focusEvent) = 0;
    virtual void notifyAudioFocusStackChanged(int pid, int groupId, int focusEvent) = 0;
    virtual void duckVolume(int pid, unsigned int sessionId, int level) = 0;
    virtual void unduckVolume(int pid, unsigned int sessionId) = 0;
    virtual void pauseStream(int pid, unsigned int sessionId) = 0;
    virtual void resumeStream(int pid, unsigned int sessionId) = 0;
};

class SOUNDCTL_EXPORT AudioCtrl : public AudioFocusHost {
public:
    static constexpr int kCycleMs = 100;
    static constexpr int kMaxSleepMs = 1000;
    static constexpr int kAbortDelayMs = 500;
    static constexpr int kSpeakerVolume = 100;
    static constexpr int kUnduckedLevel = 100;

    AudioCtrl();
    ~AudioCtrl() override;
    AudioCtrl(const AudioCtrl &) = delete;
    AudioCtrl &operator=(const AudioCtrl &) = delete;

    // Time of the main loop's cycles and sleeps; the steady clock unless a
    // test sets its own before AudioCtrlInit.
    void setClock(std::shared_ptr<corvane::util::TaskClock> clock);

    int AudioCtrlInit(MipcHandleStruct *handle, std::shared_ptr<AudiodMixerApi> mixer);
    void AudioCtrlDeInit();

    void pushWork(const tWorkItem &item) const;
    // How many queued items wait for the main loop's next cycle.
    size_t queuedWork() const;

    void AllowMicRecording(bool allowed);
    bool allowMic() const;

    // Splits "a:b:c" and appends each decimal field to `out`, stopping at
    // the first field that does not convert.
    static void parseString2Int(const char *text, std::vector<int> &out);

    void notifyAudioFocusChanged(int pid, unsigned int sessionId, int focusEvent) override;
    void notifyAudioFocusStackChanged(int pid, int groupId, int focusEvent) override;
    void duckVolume(int pid, unsigned int sessionId, int level) override;
    void unduckVolume(int pid, unsigned int sessionId) override;
    void pauseStream(int pid, unsigned int sessionId) override;
    void resumeStream(int pid, unsigned int sessionId) override;

    // Duck levels (-1 = not ducked) and whether music or earcons are ducked.
    int musicDuckLevel() const;
    int earconDuckLevel() const;
    int lineInDuckLevel() const;
    bool someStreamDucked() const;

    // The volumes now in force (read under the state lock).
    int mainVolume() const;
    int mode() const;
    bool muted() const;

    // Music volume leveling: the state is kept in a system property and
    // passed to the mixer as a user effect.
    void setMusicVolumeLevelingState(int state);
    void restoreVolumeLevelingStates();
    int registerUserEffect(int effect, int operation, const char *shmName);
    bool musicVolumeLeveling() const { return m_musicLeveling.load(); }

    // The alarm ramp: from startGain to endGain percent of the alarm
    // volume over durationInMs, one step per second; enabled 0 ends it.
    void setAlarmVolumeRampSettings(int enabled, int startGain, int endGain, uint64_t durationInMs);

    // The host tells the plug-in its new output device.
    void reportOutputChanged(const char *device);
    std::string outputDevice() const;

    // Development builds ("ro.build.tags" holds "dev-keys") serve the
    // microphone silencing and pass-through properties.
    static bool devBuild() { return m_devBuild; }

    // Test seam: consulted for each property before it is registered; a
    // name it refuses fails the registration of its table at that index.
    void setRegistrationHook(std::function<bool(const char *name)> refuses) { m_refuses = std::move(refuses); }

    // The update queue's handler: writes the volumes file.
    void processUpdate(const AudioUpdate &update);

    const std::shared_ptr<AudioFocusStack> &focusStack() const { return m_focus; }

    // The aux jack (see the .cpp for the kernel sources).
    static void auxSetState(AudiodMixerApi *mixer, int state);
    static int AuxConnected();
    static void auxHandleUevent(void *data, const char *message, int length);
    static void StoreAuxMode();
    static void RestoreAuxMode();
    static void SetAuxPower(int state);
    static void NotifyStateChangedInt(const char *event, int value);
    void SetAuxStateOnBoot(const std::string &path);

    static MipcHandleStruct *m_handle;
    static std::shared_ptr<PowerManager> m_pwrMgrPtr;
    static std::atomic<int> m_auxPluggedState;
    static std::atomic<int> m_auxDirection;
    static std::atomic<int> m_auxPlaybackState;
    static std::atomic<bool> m_micSilenceState;
    static bool m_devBuild;

private:
    using Lock = std::unique_lock<std::mutex>;

    // The service's property and event handlers (IPC callback thread).
    static int mipcGetIntProp(MipcHandleStruct *h, const char *name, int *value, void *data);
    static int mipcSetIntProp(MipcHandleStruct *h, const char *name, int value, void *data);
    static int mipcGetStrProp(MipcHandleStruct *h, const char *name, char *buffer, unsigned int *size, void *data);
    static int mipcSetStrProp(MipcHandleStruct *h, const char *name, const char *value, void *data);
    static int MipcSetThenGetStrProp(MipcHandleStruct *h, const char *name, const char *bytes, unsigned int length,
                                     char *buffer, unsigned int *size, void *data);
    static void mipcEvtCallback(MipcHandleStruct *h, const char *eventName, MipcEventHandleStruct *event, void *data);
    int getIntProp(const std::string &name, int *value);
    int setIntProp(const std::string &name, int value);
    int getStrProp(const std::string &name, std::string *value);
    int setStrProp(const std::string &name, const char *value);
    void handleGlobalEvent(const std::string &source, const std::string &name, MipcEventHandleStruct *event);
    void subscribeEvents();
    int registerProperties();
    void unregisterProperties();
    void queue(int command, int value, const char *text = nullptr, bool quiet = false);
    int getMicMuteState();

    static bool parseDecimal(const std::string &text, int32_t *value);
    void startAuxDetection();
    void stopAuxDetection();
    void auxThreadUevent();
    void auxThreadInputEvent(int stopFd);
    void readInputEvents(int epoll, int fd, int stopFd);
    void setAuxDirection(int value);
    void setAuxPlaybackState(int value);
    void startPendingLineIn(const std::string &device);

    // The delayed-work loop: runs while its keep-alive is held. Its one
    // timer, the main-volume debounce, is armed and cancelled by the
    // volume model and has no action of its own.
    void delayedWorkThread();

    void startAlarmVolAscendingThread();
    void ascendAlarmVolumeThread();
    void stopAlarmRamp();

    void mainThread();
    void handleCmd(tWorkItem &item);
    void handleVolumeCmd(tWorkItem &item);
    void handleRoutingAndFocusCmd(tWorkItem &item);
    void sleepForMs(Lock &lock, int ms, corvane::util::TaskClock::TimePoint from);
    // Waits `ms` on the clock seam, or until `stop` holds (checked on wake).
    void waitMs(Lock &lock, std::condition_variable &cond, int ms, const std::function<bool()> &stop);
    void waitUntil(Lock &lock, std::condition_variable &cond, corvane::util::TaskClock::TimePoint until,
                   const std::function<bool()> &stop);
    void tellAspAtStart(Lock &lock);
    int alarmVolumeNow() const;
    void setDuckLevel(int command, int level);
    void readCurves();
    void queueUpdate();
    int notifyASPVolumeChanged(int volume);

    mutable std::mutex m_stateLock;
    std::mutex m_alarmLock;
    mutable std::condition_variable m_cmdCond;
    mutable std::deque<tWorkItem> m_cmdQueue;
    bool m_running = true;

    std::atomic<bool> m_musicLeveling{false};
    bool m_someDucked = false;
    bool m_allowMic = true;

    std::shared_ptr<AudiodMixerApi> m_mixer;
    std::shared_ptr<corvane::util::TaskClock> m_clock;
    std::thread m_mainThread;
    std::unique_ptr<MipcEventSender> m_events;
    std::unique_ptr<VolumeModel> m_volume;
    std::unique_ptr<WorkQueue<AudioCtrl, AudioUpdate>> m_updates;
    std::shared_ptr<AudioFocusStack> m_focus;

    std::function<bool(const char *)> m_refuses;
    bool m_registered = false;
    std::string m_passThrough;
    int m_lpmState = -1;      // IPC callback thread only
    int m_micMuteState = -1;

    // Aux watcher: stopped by its flag (uevent retries) or its eventfd
    // (input events, which wait without a time-out).
    std::thread m_auxThread;
    std::mutex m_auxLock;
    std::condition_variable m_auxCond;
    bool m_auxStop = false;
    int m_auxStopFd = -1;
    bool m_ueventHandlerAdded = false;
    bool m_lineInStartPending = false;

    std::thread m_delayedThread;
    std::mutex m_delayedLock;
    std::condition_variable m_delayedCond;
    bool m_delayedKeepAlive = false;

    // Alarm ramp, under the alarm lock.
    std::thread m_rampThread;
    std::atomic<bool> m_rampRunning{false};
    std::condition_variable m_rampCond;
    bool m_rampActive = false;
    unsigned int m_ascCurrentAlarmVolume = 0;
    int m_rampTicks = 0;
    unsigned int m_rampStart = 0;
    unsigned int m_rampTarget = 0;
    double m_rampStep = 0.0;
    unsigned int m_rampGeneration = 0;
};

}  // namespace audioctrl

#endif
