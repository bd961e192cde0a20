/*
 * Applies queued volume, mute, ducking, routing and focus changes on one thread. pushWork adds an
 * item and wakes mainThread, which runs the waiting items through handleCmd, updates the volume
 * model once and queues a snapshot that processUpdate stores in the volumes file. A second thread
 * steps the alarm ramp by pushing items onto the same queue. The state lock guards the queue and
 * the volume model, the alarm lock guards the ramp, and where both are held the state lock comes
 * first. AudioCtrlInit sets up what the threads use before mainThread starts, and AudioCtrlDeInit
 * joins them before releasing it.
 */
#include "soundctl/AudioCtrl.h"

#include "EventSender.h"
#include "FocusStack.h"
#include "PowerManager.h"
#include "Log.h"
#include "VolumeCurves.h"
#include "VolumeModel.h"
#include "VolumesFile.h"
#include "WorkQueue.h"
#include "blendapi/MixerUtils.h"
#include "mipc.h"
#include "port/port_path.h"

#include <cutils/properties.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <fstream>
#include <stdexcept>

namespace audioctrl {

MipcHandleStruct *AudioCtrl::m_handle = nullptr;
std::atomic<int> AudioCtrl::m_auxPluggedState{0};
std::atomic<int> AudioCtrl::m_auxDirection{0};
std::atomic<int> AudioCtrl::m_auxPlaybackState{0};
std::atomic<bool> AudioCtrl::m_micSilenceState{false};
bool AudioCtrl::m_devBuild = false;

namespace {

// Indexed by command number, so the order has to follow tCtrlCmd. The 14 names cover commands 0 to
// 13; commandName answers "UnknownCmd" for higher numbers.
const char *const kCommandNames[] = {
    "Mode",     "Button",       "VolMain",    "VolPhone",   "VolAlarm",
    "VolCurrent", "Mute",       "BtMute",     "Attn",       "RstAlarm",
    "StreamStart", "StreamEnd", "PwrSuspend", "AlarmVolumeRampMode",
};
constexpr const char *kSystemCurves = "/system/etc/VolumeCurves.xml";
constexpr const char *kDataCurves = "/data/mixer_meta/VolumeCurves.xml";
constexpr mode_t kVolumesFileMode = 0660;
constexpr const char *kLevelingProperty = "audio_ctrl.music_avl.enable";
constexpr int kLevelingEffect = 1;
constexpr int kLevelingOperation = 3;
constexpr const char *kNoSharedMemory = "INVALID_SHM";
constexpr const char *kAspService = "com.zephan.mzsp";
constexpr const char *kAspVolumeProperty = "MZSP_CMD_NOTIFY_CURRENT_VOLUME";

constexpr const char *kBuildTagsProperty = "ro.build.tags";
constexpr const char *kDevKeys = "dev-keys";
constexpr int kAspRetryMs = 5;
// 1000 attempts 5 ms apart bound the wait at start to about 5 seconds.
constexpr int kAspAttempts = 1000;
constexpr int kRampTickMs = 1000;
// Volume units per one-second tick, used when the settings give no usable step.
constexpr double kDefaultRampStep = 3.5;
constexpr const char *kBtDevice = "BT##";
constexpr const char *kOutputChangedEvent = "OutputDeviceChanged";
constexpr const char *kFocusEvent = "AUDIO_FOCUS_EVENT_CB";
constexpr const char *kFocusStackEvent = "AUDIO_FOCUS_STACK_EVENT_CB";

// Indexed by volSource. The six names cover sources 0 to 5, so kSourceTemporary, 6, is logged as
// "UnknownSrc".
const char *const kSourceNames[] = {"Ring", "A_VUI", "A_GUI", "Mipc", "Remote", "AlarmVolumeRampMode"};

const char *commandName(int command) {
    constexpr int named = static_cast<int>(sizeof(kCommandNames) / sizeof(kCommandNames[0]));
    return command >= 0 && command < named ? kCommandNames[command] : "UnknownCmd";
}

const char *sourceName(int source) {
    constexpr int named = static_cast<int>(sizeof(kSourceNames) / sizeof(kSourceNames[0]));
    return source >= 0 && source < named ? kSourceNames[source] : "UnknownSrc";
}

// Null stays null and is not turned into an empty string, so an item without text can still be
// told from one with "". The extra byte holds the terminator.
std::unique_ptr<char[]> copyText(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    return copy;
}

}  // namespace

tWorkItem::tWorkItem(int command_, volSource source_, int value_, const char *text_, bool quiet_)
    : command(command_), source(source_), value(value_), quiet(quiet_), text(copyText(text_)) {}

// A unique_ptr cannot be copied, so the text is duplicated. pushWork depends on this: the queued
// item must outlive the caller's own.
tWorkItem::tWorkItem(const tWorkItem &other)
    : command(other.command), source(other.source), value(other.value), quiet(other.quiet),
      text(copyText(other.text.get())) {}

tWorkItem &tWorkItem::operator=(const tWorkItem &other) {
    if (this == &other) return *this;
    command = other.command;
    source = other.source;
    value = other.value;
    quiet = other.quiet;
    text = copyText(other.text.get());
    return *this;
}

AudioFocusHost::~AudioFocusHost() = default;

// The update queue and the focus stack both receive `this` while the object is still being built.
// The queue's thread is not started until AudioCtrlInit.
AudioCtrl::AudioCtrl()
    : m_clock(corvane::util::TaskClock::steady()),
      m_updates(new WorkQueue<AudioCtrl, AudioUpdate>(this, &AudioCtrl::processUpdate)),
      m_focus(std::make_shared<AudioFocusStack>(this)) {
    // One power manager for the process, made with the first object.
    static std::once_flag powerOnce;
    // The power manager is static and shared, so a second AudioCtrl must reuse it rather than
    // replace it under the first.
    std::call_once(powerOnce, [] { m_pwrMgrPtr = std::make_shared<PowerManager>(); });
    char tags[PROPERTY_VALUE_MAX] = {};
    m_devBuild = property_get(kBuildTagsProperty, tags, "") > 0 && std::strstr(tags, kDevKeys) != nullptr;
}

// Destroying a std::thread that is still joinable ends the process, so teardown also runs here. If
// the host has already called AudioCtrlDeInit, the joinable checks pass over the threads that were
// joined.
AudioCtrl::~AudioCtrl() {
    AudioCtrlDeInit();
}

void AudioCtrl::setClock(std::shared_ptr<corvane::util::TaskClock> clock) {
    // A null clock is ignored, which keeps the steady clock from the constructor. The volume model
    // is handed the clock during AudioCtrlInit, so a later change would not reach it from here.
    if (clock) m_clock = std::move(clock);
}

int AudioCtrl::AudioCtrlInit(MipcHandleStruct *handle, std::shared_ptr<AudiodMixerApi> mixer) {
    m_handle = handle;
    // Checked before a thread starts, so this failure leaves none to join. The handle is already
    // stored, and AudioCtrlDeInit will close it.
    if (!mixer) {
        SOUNDCTL_E("E AudioCtrl:AudioCtrlInit:reason=noMixer:");
        return -1;
    }
    {
        Lock lock(m_stateLock);
        m_mixer = std::move(mixer);
        m_events.reset(new MipcEventSender(handle));
        // The model is built from references to the mixer and the event sender, so both must exist
        // first and must outlive it. Its callback leads back into notifyASPVolumeChanged.
        m_volume.reset(new VolumeModel(*m_mixer, *m_events, [this](int volume) { return notifyASPVolumeChanged(volume); }));
        m_volume->setClock(m_clock);
        readCurves();
    }
    m_updates->start();
    startAlarmVolAscendingThread();
    {
        Lock lock(m_stateLock);
        // The stored volumes have to be in the model before mainThread starts, because that
        // thread's first act is to apply the model's volumes.
        m_volume->load(loadVolumes(port::path(kVolumesFile)));
        RestoreAuxMode();
        restoreVolumeLevelingStates();
        m_running = true;
    }
    // A null handle means running without IPC: no events are subscribed and no properties
    // registered, but the threads still start.
    if (handle != nullptr) {
        subscribeEvents();
        // By now the update queue and the ramp thread are running, so after this -1 the object
        // still needs AudioCtrlDeInit or its destructor.
        if (registerProperties() != 0) return -1;
    }
    m_mainThread = std::thread(&AudioCtrl::mainThread, this);
    startAuxDetection();
    {
        std::lock_guard<std::mutex> keep(m_delayedLock);
        // Set before the thread exists; delayedWorkThread would otherwise find the flag false and
        // exit at once.
        m_delayedKeepAlive = true;
    }
    m_delayedThread = std::thread(&AudioCtrl::delayedWorkThread, this);
    const std::string volumesFile = port::path(kVolumesFile);
    // A failure here, for example because the file does not exist yet, is logged and does not fail
    // the initialisation.
    if (::chmod(volumesFile.c_str(), kVolumesFileMode) != 0) {
        SOUNDCTL_E("E AudioCtrl:AudioCtrlInit:Failed to set permissions: %s:", std::strerror(errno));
    }
    return 0;
}

void AudioCtrl::readCurves() {
    VolumeCurves curves;
    const std::string system = port::path(kSystemCurves);
    // The system file wins if it can be opened; otherwise the curves come from the data path. The
    // temporary stream closes again at once. The caller holds the state lock, since the curves go
    // into m_volume.
    const bool systemOpens = static_cast<bool>(std::ifstream(system));
    ReadVolumeCurves(systemOpens ? system : port::path(kDataCurves), curves);
    m_volume->setCurves(curves);
}

int AudioCtrl::notifyASPVolumeChanged(int volume) {
    // Without a handle the result is 0, which tellAspAtStart takes as success. A run without IPC
    // therefore does not sit through the retries.
    if (m_handle == nullptr) {
        SOUNDCTL_E("E AudioCtrl:Error sending volume metric to ASP::Invalid Handle");
        return 0;
    }
    const int status = MipcSetIntProperty(m_handle, kAspService, kAspVolumeProperty, volume);
    if (status != 0) SOUNDCTL_D("D AudioCtrl:Error setting volume to ASP:reason=[%d]:", status);
    return status;
}

void AudioCtrl::queueUpdate() {
    // The values are copied while the caller holds the state lock, so the file can be written
    // later on another thread without touching the volumes in the model.
    AudioUpdate update;
    update.main = m_volume->mainVolume();
    update.alarm = m_volume->alarmVolume();
    update.tempAlarm = m_volume->tempAlarmVolume();
    update.tts = m_volume->ttsVolume();
    update.muted = m_volume->muted();
    update.speakerVolume = kSpeakerVolume;
    update.mode = m_volume->mode();
    update.streams = m_volume->lastStreams();
    try {
        m_updates->enqueue(update);
    } catch (const std::logic_error &) {
        // Teardown has begun: the file keeps the previous batch.
    }
}

void AudioCtrl::processUpdate(const AudioUpdate &update) {
    if (update.type != 0) return;
    DuckLevels ducks;
    {
        // The lock covers just the copy of the duck levels and is released before the file is
        // written, so slow storage does not block pushWork. The levels are those at writing time,
        // not those of the queued batch.
        Lock lock(m_stateLock);
        if (m_volume) ducks = m_volume->duckLevels();
    }
    const int result = storeVolumes(port::path(kVolumesFile), update, ducks);
    if (result < 0) SOUNDCTL_E("E AudioCtrl:processUpdateFail:reason=storeVolumesError,result=%d:", result);
}

int AudioCtrl::mainVolume() const {
    Lock lock(m_stateLock);
    // Before AudioCtrlInit and after AudioCtrlDeInit there is no model, and the getters fall back
    // to 0, kModeMusic or false. They take the state lock, which is not recursive, so code running
    // inside handleCmd must use m_volume directly.
    return m_volume ? m_volume->mainVolume() : 0;
}

int AudioCtrl::mode() const {
    Lock lock(m_stateLock);
    return m_volume ? m_volume->mode() : kModeMusic;
}

bool AudioCtrl::muted() const {
    Lock lock(m_stateLock);
    return m_volume && m_volume->muted();
}

void AudioCtrl::AudioCtrlDeInit() {
    unregisterProperties();
    if (m_mainThread.joinable()) {
        {
            // The flag changes under the lock the waiter uses. Without it the change could fall
            // between the waiter's check and its sleep, and the notification would be lost.
            Lock lock(m_stateLock);
            m_running = false;
        }
        m_cmdCond.notify_all();
        m_mainThread.join();
    }
    if (m_rampThread.joinable()) {
        {
            std::lock_guard<std::mutex> alarm(m_alarmLock);
            m_rampRunning = false;
        }
        m_rampCond.notify_all();
        m_rampThread.join();
    }
    stopAuxDetection();
    if (m_delayedThread.joinable()) {
        {
            std::lock_guard<std::mutex> keep(m_delayedLock);
            m_delayedKeepAlive = false;
        }
        m_delayedCond.notify_all();
        m_delayedThread.join();
    }
    // The update queue stops after mainThread has been joined, because that thread is the one
    // calling queueUpdate.
    if (m_updates->started()) {
        // Pending writes are dropped: the file keeps the last batch written.
        try {
            m_updates->requestFinish(true);
        } catch (const std::logic_error &) {
        }
        m_updates->waitFinish();
    }
    // The handle goes first: once it is closed no IPC callback can reach
    // the mixer or the event sender released below.
    if (m_handle != nullptr) {
        MipcClose(m_handle);
        m_handle = nullptr;
    }
    Lock lock(m_stateLock);
    // Work still queued at teardown is never applied.
    m_cmdQueue.clear();
    // The model goes first, since it was built on references to the event sender and the mixer.
    m_volume.reset();
    m_events.reset();
    m_mixer.reset();
}

void AudioCtrl::pushWork(const tWorkItem &item) const {
    {
        // Takes the state lock, so the caller must hold neither it nor the alarm lock: the first
        // would hang on itself, the second would reverse the lock order. The item is copied with
        // its text, and items pushed before mainThread starts wait for it.
        Lock lock(m_stateLock);
        m_cmdQueue.push_back(item);
    }
    m_cmdCond.notify_all();
}

size_t AudioCtrl::queuedWork() const {
    Lock lock(m_stateLock);
    return m_cmdQueue.size();
}

void AudioCtrl::mainThread() {
    // The running flag was set before this thread started: setting it here
    // would undo a teardown that came first.
    Lock lock(m_stateLock);
    // The state lock is held from here on and let go just inside the waits. Code called from this
    // thread must therefore not lock it again.
    m_mixer->setSpeakerVolume(kSpeakerVolume);
    m_volume->updateVolumes();
    m_volume->sendUpdates(true);
    tellAspAtStart(lock);
    // -1 stands for no state to pass on, and the mixer is then left as it is.
    if (getMicMuteState() != -1) m_mixer->setMicMuteState(m_micMuteState);
    SOUNDCTL_I("I AudioCtrl:mainThread:Ready:");
    while (m_running) {
        m_cmdCond.wait(lock, [this] { return !m_cmdQueue.empty() || !m_running; });
        if (!m_running) break;
        const auto start = m_clock->now();
        const int startMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
        SOUNDCTL_D("D AudioCtrl:mainThread Start=%d (%s:%s:%d)", startMs, __PRETTY_FUNCTION__, __FILE__, __LINE__);
        // The lock stays held while the queue is drained, so other threads cannot add items during
        // the batch; what they push runs in the next cycle.
        while (!m_cmdQueue.empty() && m_running) {
            tWorkItem item = std::move(m_cmdQueue.front());
            m_cmdQueue.pop_front();
            handleCmd(item);
        }
        if (m_running) {
            // One update serves the whole batch. Ten volume items that arrive together set the
            // model ten times but lead to a single updateVolumes and one queued file write.
            m_volume->updateVolumes();
            m_volume->sendUpdates(false);
            queueUpdate();
        }
        // The sleep counts from the moment the batch's time was measured: a
        // clock that moves in between must not push the cycle's end later.
        const auto measured = m_clock->now();
        const int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(measured - start).count());
        SOUNDCTL_D("D AudioCtrl:mainThread LoopDone=%d (%s:%s:%d)", elapsed, __PRETTY_FUNCTION__, __FILE__, __LINE__);
        // A batch that took 30 ms is followed by a 70 ms sleep, which keeps the cycle at 100 ms.
        // One that took 120 ms gives -20, and sleepForMs returns at once.
        sleepForMs(lock, kCycleMs - elapsed, measured);
    }
    SOUNDCTL_W("W AudioCtrl:mainThread:Exiting!!!:");
}

void AudioCtrl::tellAspAtStart(Lock &lock) {
    // A nonzero status means the service did not take the volume, so the call is repeated. The
    // wait releases the state lock, which lets pushWork queue items meanwhile; they are handled
    // once this returns.
    for (int attempt = 1; m_running && notifyASPVolumeChanged(m_volume->mainVolume()) != 0; ++attempt) {
        if (attempt >= kAspAttempts) {
            SOUNDCTL_E("E AudioCtrl:Timeout %d ms communicating with ASP Mipc::", kAspAttempts * kAspRetryMs);
            return;
        }
        waitMs(lock, m_cmdCond, kAspRetryMs, [this] { return !m_running; });
    }
}

void AudioCtrl::sleepForMs(Lock &lock, int ms, corvane::util::TaskClock::TimePoint from) {
    if (ms < 1) return;
    if (ms > kMaxSleepMs) {
        SOUNDCTL_E("E AudioCtrl:sleepForMs:ReachedMaxDuration=%d:", ms);
        ms = kMaxSleepMs;
    }
    // The sleep's end is fixed before its line is written: whoever reads
    // the line (a test moving the clock) knows the end no longer moves.
    const auto until = from + std::chrono::milliseconds(ms);
    SOUNDCTL_D("D AudioCtrl:sleepForMs:%d:", ms);
    // Teardown cuts the sleep short; new work waits for the next cycle.
    waitUntil(lock, m_cmdCond, until, [this] { return !m_running; });
}

void AudioCtrl::waitMs(Lock &lock, std::condition_variable &cond, int ms, const std::function<bool()> &stop) {
    waitUntil(lock, cond, m_clock->now() + std::chrono::milliseconds(ms), stop);
}

void AudioCtrl::waitUntil(Lock &lock, std::condition_variable &cond, corvane::util::TaskClock::TimePoint until,
                          const std::function<bool()> &stop) {
    while (!stop() && m_clock->now() < until) cond.wait_until(lock, m_clock->wakeBy(until));
}

void AudioCtrl::handleCmd(tWorkItem &item) {
    // Numbers outside the two enums are dropped here, so the code below can rely on a known range.
    if (item.command < 0 || item.command > kLastCommand || item.source < 0 || item.source > kLastSource) {
        SOUNDCTL_W("W AudioCtrl:handleCmd:Out of range: cmd type %d src %d:", item.command,
                   static_cast<int>(item.source));
        return;
    }
    SOUNDCTL_D("D AudioCtrl:handleCmd:RxCmd=%s,src=%s, value=%d:", commandName(item.command), sourceName(item.source),
               item.value);
    // The handlers below get an empty string instead of null when an item has no text.
    const char *text = item.text ? item.text.get() : "";
    switch (item.command) {
    case kCmdMode:
    case kCmdButton:
    case kCmdVolMain:
    case kCmdVolPhone:
    case kCmdVolAlarm:
    case kCmdVolCurrent:
    case kCmdMute:
    case kCmdBtMute:
    case kCmdStreamStart:
        handleVolumeCmd(item);
        break;
    // Accepted without effect, so these two do not reach the unknown-type error.
    case kCmdAttn:
    case kCmdRstAlarm:
        break;
    case kCmdPwrSuspend:
        m_mixer->setA2dpSinkState(item.value);
        break;
    case kCmdLineOut:
        m_mixer->enableLineOut(item.value);
        // The mixer receives the raw value, but aux power goes on for exactly 1; another nonzero
        // value gives 0 here.
        SetAuxPower(item.value == 1);
        break;
    case kCmdHostTextA:
        m_mixer->hostTextOperationA(text);
        break;
    case kCmdHostTextB:
        m_mixer->hostTextOperationB(text);
        break;
    case kCmdDuckMusic:
    case kCmdDuckEarcon:
    case kCmdDuckLineIn:
        setDuckLevel(item.command, item.value);
        break;
    case kCmdBtSco:
        m_mixer->setBtScoState(item.value);
        break;
    case kCmdSilenceMic:
        m_micSilenceState = item.value != 0;
        m_mixer->silenceMic(item.value);
        break;
    case kCmdHostValueA:
        m_mixer->hostValueOperationA(item.value);
        break;
    case kCmdHostValueC:
        m_mixer->hostValueOperationC(item.value);
        break;
    case kCmdAbort:
        // Sleeps in real time, not on the clock seam, with the state lock held, so callers of
        // pushWork block until the process aborts. abort() does not return, hence no break.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAbortDelayMs));
        std::abort();
    case kCmdUnpairBt:
        m_mixer->unpairBt();
        break;
    case kCmdHostValueB:
        m_mixer->hostValueOperationB(item.value);
        break;
    case kCmdUserEffect: {
        const int result = m_mixer->userEffect(text, 1);
        if (result != 0) SOUNDCTL_W("W AudioCtrl:UserEffect:failed to control user effect:");
        break;
    }
    case kCmdOxaRole: {
        const int result = m_mixer->setOxaPlaybackRole(item.value);
        if (result != 0) SOUNDCTL_W("W AudioCtrl:SetOxaPlaybackRole:failed to set OXA playback role:");
        break;
    }
    case kCmdMusicLeveling:
        setMusicVolumeLevelingState(item.value);
        break;
    case kCmdAuxDirection:
    case kCmdAuxPlayback:
    case kCmdFocusRegister:
    case kCmdFocusUnregister:
    case kCmdFocusRequest:
    case kCmdFocusRelease:
    case kCmdStackObserverRegister:
    case kCmdStackObserverUnregister:
        handleRoutingAndFocusCmd(item);
        break;
    default:  // 11, 25, 28
        SOUNDCTL_E("E AudioCtrl:handleCmd:unknownType=%d:", item.command);
        break;
    }
    item.text.reset();
}

void AudioCtrl::handleVolumeCmd(tWorkItem &item) {
    // The alarm commands also take the alarm lock, always inside the state
    // lock, so that the ramp thread (which takes only the alarm lock) never
    // waits on them in the opposite order.
    VolumeModel &volume = *m_volume;
    // Which control a command sets is decided by the call in its case. kCmdButton sets the main
    // control, kCmdVolMain the alarm control, kCmdVolAlarm the control of the current mode and
    // kCmdVolCurrent the TTS control.
    switch (item.command) {
    case kCmdMode:
        volume.modeChange(item.value);
        break;
    case kCmdButton:
        volume.setSpecificVolume(kControlMain, item.value, item.source);
        break;
    case kCmdVolMain:
    // kCmdStreamStart is also how the ramp thread delivers its steps, with kSourceAlarmRamp as the
    // source.
    case kCmdStreamStart: {
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        volume.setSpecificVolume(kControlAlarm, item.value, item.source);
        break;
    }
    case kCmdVolPhone: {
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        // The same control as above, but the source is replaced by kSourceTemporary whatever the
        // item carried.
        volume.setSpecificVolume(kControlAlarm, item.value, kSourceTemporary);
        break;
    }
    case kCmdVolAlarm: {
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        // Ends a running ramp, so that its later ticks do not overwrite this volume. The ramp
        // thread notices after its current second; a step it has already queued is still applied.
        m_rampActive = false;
        volume.setSpecificVolume(controlModeOf(volume.mode()), item.value, item.source);
        break;
    }
    case kCmdVolCurrent:
        volume.setSpecificVolume(kControlTts, item.value, item.source);
        break;
    case kCmdMute:
        volume.setMuteState(item.value, item.source, item.quiet);
        break;
    // setAlarmVolumeRampSettings pushes this command when the ramp is switched off, which drops
    // the temporary alarm volume.
    case kCmdBtMute: {
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        volume.resetTemporaryAlarm();
        break;
    }
    default:
        break;
    }
}

void AudioCtrl::handleRoutingAndFocusCmd(tWorkItem &item) {
    const char *text = item.text ? item.text.get() : "";
    switch (item.command) {
    case kCmdAuxDirection:
        setAuxDirection(item.value);
        break;
    case kCmdAuxPlayback:
        setAuxPlaybackState(item.value);
        break;
    case kCmdFocusRegister:
        m_focus->registerAudioFocusListener(text);
        break;
    case kCmdFocusUnregister:
        m_focus->unregisterAudioFocusListener(item.value);
        break;
    case kCmdFocusRequest:
        m_focus->requestAudioFocus(text);
        break;
    case kCmdFocusRelease:
        m_focus->releaseAudioFocus(text);
        break;
    case kCmdStackObserverRegister:
        m_focus->registerAudioFocusStackObserver(item.value);
        break;
    case kCmdStackObserverUnregister:
        m_focus->unregisterAudioFocusStackObserver(item.value);
        break;
    default:
        break;
    }
}

void AudioCtrl::setMusicVolumeLevelingState(int state) {
    SOUNDCTL_I("I AudioCtrl:setMusicVolumeLevelingState:state=%d:", state);
    m_musicLeveling = state != 0;
    property_set(kLevelingProperty, state != 0 ? "1" : "0");
    // The flag and the property keep the new state even if the mixer refuses the effect; the
    // failure is just logged.
    if (registerUserEffect(kLevelingEffect, kLevelingOperation, kNoSharedMemory) != 0) {
        SOUNDCTL_W("W AudioCtrl:setMusicVolumeLevelingState:failed to notify mixer streams:");
    }
}

void AudioCtrl::restoreVolumeLevelingStates() {
    // Reads the flag back during AudioCtrlInit without notifying the mixer.
    m_musicLeveling = property_get_bool(kLevelingProperty, 0) != 0;
    SOUNDCTL_I("I AudioCtrl:restoreVolumeLevelingStates:state=%d:", m_musicLeveling.load() ? 1 : 0);
}

int AudioCtrl::registerUserEffect(int effect, int operation, const char *shmName) {
    // The operation comes before the effect: operation 3 and effect 1 without shared memory give
    // "3,1,INVALID_SHM". Without a mixer the result is -1.
    const std::string text =
        std::to_string(operation) + "," + std::to_string(effect) + "," + (shmName != nullptr ? shmName : "");
    return m_mixer ? m_mixer->userEffect(text.c_str(), 0) : -1;
}

void AudioCtrl::setDuckLevel(int command, int level) {
    if (command == kCmdDuckMusic) m_volume->setDuckLevel(kStreamMusic, level);
    if (command == kCmdDuckEarcon) m_volume->setDuckLevel(kStreamEarcon, level);
    if (command == kCmdDuckLineIn) m_volume->setDuckLevel(kStreamLineIn, level);
    // Recomputed over the streams rather than taken from `level`, so releasing one duck leaves the
    // flag set while another stream is still ducked.
    m_someDucked = m_volume->isAnyStreamDucked();
}

int AudioCtrl::musicDuckLevel() const {
    Lock lock(m_stateLock);
    // Without a model the answer is -1, the same value as for a stream that is not ducked.
    return m_volume ? m_volume->duckLevels().music : -1;
}

int AudioCtrl::earconDuckLevel() const {
    Lock lock(m_stateLock);
    return m_volume ? m_volume->duckLevels().earcon : -1;
}

int AudioCtrl::lineInDuckLevel() const {
    Lock lock(m_stateLock);
    return m_volume ? m_volume->duckLevels().lineIn : -1;
}

bool AudioCtrl::someStreamDucked() const {
    Lock lock(m_stateLock);
    return m_someDucked;
}

void AudioCtrl::AllowMicRecording(bool allowed) {
    Lock lock(m_stateLock);
    if (m_mixer) m_mixer->allowMicRecording(allowed);
    // The flag is kept even without a mixer, so allowMic reports the last request and not the
    // mixer's state.
    m_allowMic = allowed;
}

bool AudioCtrl::allowMic() const {
    Lock lock(m_stateLock);
    return m_allowMic;
}

void AudioCtrl::parseString2Int(const char *text, std::vector<int> &out) {
    if (text == nullptr) return;
    const std::string all(text);
    size_t begin = 0;
    while (begin <= all.size()) {
        // With no further colon find() returns npos, which min() cuts to the text's end; begin
        // then passes the size and the loop stops. "10:20:x" appends 10 and 20 and returns at x.
        // Values already in `out` are kept.
        const size_t end = std::min(all.find(':', begin), all.size());
        int32_t value = 0;
        if (mixer::UtilStoi(all.substr(begin, end - begin), &value) != 0) return;
        out.push_back(value);
        begin = end + 1;
    }
}

// Focus events go to one process: the event's name ends in its pid.
void AudioCtrl::notifyAudioFocusChanged(int pid, unsigned int sessionId, int focusEvent) {
    // No lock is taken in the focus callbacks, because focus commands run in handleCmd with the
    // state lock already held and a second lock would hang.
    if (!m_events) return;
    const std::string name = std::string(kFocusEvent) + std::to_string(pid);
    const int status = m_events->send(name.c_str(), {static_cast<int>(sessionId), focusEvent});
    if (status != 0) SOUNDCTL_E("E AudioCtrl:Error to notify Audio Focus event:reasone: status = %d:", status);
}

void AudioCtrl::notifyAudioFocusStackChanged(int pid, int groupId, int focusEvent) {
    if (!m_events) return;
    const std::string name = std::string(kFocusStackEvent) + std::to_string(pid);
    const int status = m_events->send(name.c_str(), {groupId, focusEvent});
    if (status != 0) SOUNDCTL_D("D AudioCtrl:Error to notify Audio Focus stack event:reasone: status = %d:", status);
}

void AudioCtrl::duckVolume(int pid, unsigned int sessionId, int level) {
    if (m_mixer) m_mixer->duckFocusStream(pid, sessionId, level);
}

void AudioCtrl::unduckVolume(int pid, unsigned int sessionId) {
    if (m_mixer) m_mixer->duckFocusStream(pid, sessionId, kUnduckedLevel);
}

void AudioCtrl::pauseStream(int pid, unsigned int sessionId) {
    if (m_mixer) m_mixer->pauseFocusStream(pid, sessionId);
}

void AudioCtrl::resumeStream(int pid, unsigned int sessionId) {
    if (m_mixer) m_mixer->resumeFocusStream(pid, sessionId);
}

void AudioCtrl::delayedWorkThread() {
    std::unique_lock<std::mutex> lock(m_delayedLock);
    m_delayedCond.wait(lock, [this] { return !m_delayedKeepAlive; });
    SOUNDCTL_I("I AudioCtrl:delayedWorkThread:exiting:");
}

// ---- the alarm ramp ----

void AudioCtrl::setAlarmVolumeRampSettings(int enabled, int startGain, int endGain, uint64_t durationInMs) {
    if (enabled == 0) {
        {
            // This scope ends before pushWork, which takes the state lock; calling it with the
            // alarm lock held could deadlock against handleVolumeCmd.
            std::lock_guard<std::mutex> alarm(m_alarmLock);
            if (m_rampActive) SOUNDCTL_I("I AudioCtrl:setAlarmVolumeRampSettings:StopAscendingAlarmVolume:");
            m_rampActive = false;
        }
        pushWork(tWorkItem(kCmdBtMute, kSourceAlarmRamp, 0));
        return;
    }
    // The alarm volume is read under the state lock before the alarm lock
    // is taken: the order of the two locks is never reversed.
    const unsigned int alarmVolume = static_cast<unsigned int>(std::max(0, alarmVolumeNow()));
    {
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        if (startGain >= 0 && endGain >= 0 && durationInMs != 0) {
            SOUNDCTL_I("I AudioCtrl:setAlarmVolumeRampSettings:StartAscendingAlarmVolume startGain:%dendGain:%d, "
                       "durationInMs:%llu:",
                       startGain, endGain, static_cast<unsigned long long>(durationInMs));
            // Gains are percentages of the alarm volume, in whole numbers. With volume 80, gains
            // 25 and 100 and 60000 ms, the start is 20, the target 80 and the step 60 / 60000 *
            // 1000 = 1 per tick, so the target is reached after 60 seconds.
            m_rampStart = static_cast<unsigned int>(startGain) * alarmVolume / 100u;
            m_rampTarget = alarmVolume * static_cast<unsigned int>(endGain) / 100u;
            // A target below the start wraps to a huge step: the first tick
            // lands on the target.
            const uint32_t difference = m_rampTarget - m_rampStart;
            m_rampStep = static_cast<double>(difference) / static_cast<double>(durationInMs) * 1000.0;
            // Equal start and target give a step of 0, which is replaced by the default; the first
            // tick then meets the target anyway.
            if (!(m_rampStep > 0.0)) m_rampStep = kDefaultRampStep;
        } else {
            SOUNDCTL_I("I AudioCtrl:setAlarmVolumeRampSettings:StartAscendingAlarmVolume default ramp:");
            // The default ramp climbs from 0 by 3.5 per second, so an alarm volume of 70 is
            // reached at tick 20.
            m_rampStart = 0;
            m_rampTarget = alarmVolume;
            m_rampStep = kDefaultRampStep;
        }
        m_rampActive = true;
        m_ascCurrentAlarmVolume = 0;
        m_rampTicks = 0;
        // The new generation tells a ramp thread that is pushing or waiting that its settings are
        // stale, so it starts over at tick 0.
        ++m_rampGeneration;
    }
    m_rampCond.notify_all();
}

int AudioCtrl::alarmVolumeNow() const {
    Lock lock(m_stateLock);
    return m_volume ? m_volume->alarmVolume() : 0;
}

void AudioCtrl::startAlarmVolAscendingThread() {
    // Set before the thread starts, or its loop could end before the first ramp.
    m_rampRunning = true;
    m_rampThread = std::thread(&AudioCtrl::ascendAlarmVolumeThread, this);
}

void AudioCtrl::ascendAlarmVolumeThread() {
    SOUNDCTL_I("I AudioCtrl:ascendAlarmVolumeThread:Ready:");
    Lock lock(m_alarmLock);
    while (m_rampRunning) {
        m_rampCond.wait(lock, [this] { return m_rampActive || !m_rampRunning; });
        if (!m_rampRunning) break;
        SOUNDCTL_I("I AudioCtrl:ascendAlarmVolumeThread:m_ascCurrentAlarmVolume=%d:", m_ascCurrentAlarmVolume);
        // Computed from the tick count instead of adding to the last volume, so fractions are not
        // lost: start 0 and step 3.5 give 0, 3, 7, 10, 14.
        const double next = static_cast<double>(m_rampStart) + m_rampStep * m_rampTicks;
        // Converting a double outside the range of unsigned int is undefined, so both ends are
        // clamped first.
        m_ascCurrentAlarmVolume = next <= 0.0 ? 0u
                                  : next >= static_cast<double>(UINT32_MAX) ? UINT32_MAX
                                                                             : static_cast<unsigned int>(next);
        if (m_ascCurrentAlarmVolume >= m_rampTarget) {
            SOUNDCTL_I("I AudioCtrl:ascendAlarmVolumeThread:Reached Target Alarm Volume, Stop Ramping:");
            // Cleared before the lock is released. Clearing it after pushWork would cancel a ramp
            // that was set in the meantime.
            m_rampActive = false;
            // The target itself is sent, not the computed step, which may overshoot: with target
            // 60 and step 3.5, tick 18 computes 63 and 60 is queued.
            const int target = static_cast<int>(std::min<unsigned int>(m_rampTarget, INT32_MAX));
            const unsigned int generation = m_rampGeneration;
            // pushWork needs the state lock, so the alarm lock is let go around it. Settings can
            // change in that gap, and the saved generation reveals it.
            lock.unlock();
            pushWork(tWorkItem(kCmdStreamStart, kSourceAlarmRamp, target));
            lock.lock();
            if (m_rampGeneration != generation) continue;
        } else {
            const int current = static_cast<int>(m_ascCurrentAlarmVolume);
            // The next tick is a second from this one, however long the
            // queueing takes.
            const auto nextTick = m_clock->now() + std::chrono::milliseconds(kRampTickMs);
            const unsigned int generation = m_rampGeneration;
            lock.unlock();
            pushWork(tWorkItem(kCmdStreamStart, kSourceAlarmRamp, current));
            lock.lock();
            // New settings end the second early and start again at tick 0.
            waitUntil(lock, m_rampCond, nextTick,
                      [this, generation] { return !m_rampRunning.load() || m_rampGeneration != generation; });
            // Skips the increment below, so that the new ramp begins with tick 0 and not 1.
            if (m_rampGeneration != generation) continue;
        }
        ++m_rampTicks;
    }
    SOUNDCTL_I("I AudioCtrl:ascendAlarmVolumeThread:Exit:");
}

// ---- output device ----

void AudioCtrl::reportOutputChanged(const char *device) {
    const std::string reported = device != nullptr ? device : "";
    std::string stored;
    {
        Lock lock(m_stateLock);
        // Without a model nothing is stored and no event goes out.
        if (!m_volume) return;
        // A Bluetooth name is stored as the bare "BT##", so different Bluetooth devices count as
        // one output. The event below still carries the full reported name.
        m_volume->setOutputDevice(reported.find(kBtDevice) != std::string::npos ? kBtDevice : reported);
        stored = m_volume->outputDevice();
        startPendingLineIn(stored);
    }
    // The IPC library's own line for this event is switched off ("%l" 0).
    const int status = m_handle != nullptr
                           ? MipcCreateAndSendEventWithParameters(m_handle, kOutputChangedEvent, "%l%s", 0, reported.c_str())
                           : kEventNotCreated;
    if (status != 0) SOUNDCTL_W("W AudioCtrl:outputChangedWarn:sendOutputChangedEventFailed,status=%d:", status);
    SOUNDCTL_I("I AudioCtrl:reportOutputChanged:Event Name:%s, Output Device:%s:", kOutputChangedEvent, stored.c_str());
}

std::string AudioCtrl::outputDevice() const {
    Lock lock(m_stateLock);
    return m_volume ? m_volume->outputDevice() : std::string();
}

}  // namespace audioctrl
