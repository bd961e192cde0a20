// The aux jack: plug detection (switch uevents, or switch events of the
// input device), the jack's direction kept in the aux mode file, line-out
// and the line-in loopback, the power resource held while something is
// plugged in, and the output device the host reports.
#include "soundctl/AudioCtrl.h"

#include "AudioPatchCtrl.h"
#include "EventSender.h"
#include "Log.h"
#include "PowerManager.h"
#include "VolumeModel.h"
#include "port/input_event.h"
#include "port/port_path.h"
#include "port/uevent.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace audioctrl {

std::shared_ptr<PowerManager> AudioCtrl::m_pwrMgrPtr;

namespace {

constexpr const char *kSwitchStateFile = "/sys/class/switch/h2w/state";
constexpr const char *kAccdetFile = "/sys/bus/platform/drivers/Accdet_Driver/accdet_plugged";
constexpr const char *kInputDevice = "/dev/input/event0";
constexpr const char *kAuxModeFile = "/data/mixer_meta/MixerState.txt";
constexpr const char *kLineInMode = "LINEIN##";
constexpr const char *kLineOutMode = "AUX##";
constexpr const char *kSpeakerDevice = "SPEAKER##";
constexpr const char *kAuxClient = "AUX";
constexpr const char *kLineIn = "LineIn";
constexpr const char *kSwitchUevent = "change@/devices/virtual/switch/h2w";
constexpr const char *kSwitchState = "SWITCH_STATE=";
constexpr int kUeventRetryMs = 5;
constexpr int kUeventTries = 30000;
constexpr int kUeventLimitSec = 150;
constexpr int kSwitchEventType = 5;  // EV_SW
constexpr int kLineInDirection = 1;

}  // namespace

void AudioCtrl::NotifyStateChangedInt(const char *event, int value) {
    MipcEventSender sender(m_handle);
    if (sender.send(event, {value}) != 0) SOUNDCTL_I("I AudioCtrl:NotifyStateChanged::Failed to send event: %s", event);
}

void AudioCtrl::SetAuxPower(int state) {
    if (m_pwrMgrPtr) m_pwrMgrPtr->GetResource(kAuxClient, state != 0);
}

int AudioCtrl::AuxConnected() {
    return m_auxPluggedState;
}

void AudioCtrl::RestoreAuxMode() {
    std::ifstream in(port::path(kAuxModeFile));
    if (!in) return;
    std::string first;
    std::getline(in, first);
    m_auxDirection = first == kLineInMode ? 1 : 0;
}

void AudioCtrl::StoreAuxMode() {
    std::ofstream out(port::path(kAuxModeFile), std::ios::trunc);
    out << (m_auxDirection == kLineInDirection ? kLineInMode : kLineOutMode) << '\n';
}

void AudioCtrl::SetAuxStateOnBoot(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        SOUNDCTL_E("E AudioCtrl:%s :: open file %s fail:", "SetAuxStateOnBoot", path.c_str());
        return;
    }
    std::string first;
    std::getline(in, first);
    int32_t value = 0;
    if (!parseDecimal(first, &value)) value = 0;
    if (value == 1) {
        m_auxPluggedState = 1;
        SOUNDCTL_I("I AudioCtrl:AuxStateOnBoot::Aux Device Connected");
        if (m_auxDirection == kLineInDirection) {
            AudioPatchCtrl::StartAudioPatch(kLineIn);
            SOUNDCTL_I("I AudioCtrl:AuxStateOnBoot::Line In Mode Enabled on Boot");
        } else {
            if (m_mixer) m_mixer->enableLineOut(1);
            SOUNDCTL_I("I AudioCtrl:AuxStateOnBoot::Line Out Mode Enabled on Boot");
        }
        NotifyStateChangedInt("AuxPluggedState", 1);
    } else {
        SOUNDCTL_I("I AudioCtrl:AuxStateOnBoot::No Aux Device Connected");
        m_auxPluggedState = 0;
        NotifyStateChangedInt("AuxPluggedState", 0);
    }
    SetAuxPower(m_auxPluggedState);
}

void AudioCtrl::auxSetState(AudiodMixerApi *mixer, int state) {
    m_auxPluggedState = state;
    SetAuxPower(state);
    NotifyStateChangedInt("AuxPluggedState", state);
    if (m_auxDirection != kLineInDirection) {
        SOUNDCTL_I("I AudioCtrl:%s:Lineout State=%d:", "auxSetState", state);
        if (mixer != nullptr) mixer->enableLineOut(state);
        return;
    }
    SOUNDCTL_I("I AudioCtrl:%s:LineIn State=%d:", "auxSetState", state);
    // Plugging in starts nothing: the loopback follows "AuxPlaybackState".
    if (state == 0) AudioPatchCtrl::StopAudioPatch(kLineIn);
}

void AudioCtrl::auxHandleUevent(void *data, const char *message, int length) {
    if (message == nullptr || length <= 0) return;
    const size_t size = static_cast<size_t>(length);
    const size_t prefix = std::strlen(kSwitchUevent);
    if (size < prefix || std::memcmp(message, kSwitchUevent, prefix) != 0) return;
    // NUL-terminated strings within `length`; a last one without its NUL
    // ends at `length`.
    const std::string all(message, size);
    size_t begin = 0;
    while (begin < all.size()) {
        size_t end = all.find('\0', begin);
        if (end == std::string::npos) end = all.size();
        const std::string field = all.substr(begin, end - begin);
        if (field.compare(0, std::strlen(kSwitchState), kSwitchState) == 0) {
            int32_t state = 0;
            if (parseDecimal(field.substr(std::strlen(kSwitchState)), &state)) {
                auxSetState(static_cast<AudiodMixerApi *>(data), state);
            } else {
                SOUNDCTL_W("W AudioCtrl:auxHandleUevent:bad switch state %s:", field.c_str());
            }
            return;
        }
        begin = end + 1;
    }
}

bool AudioCtrl::parseDecimal(const std::string &text, int32_t *value) {
    std::vector<int> fields;
    parseString2Int(text.c_str(), fields);
    if (fields.size() != 1 || text.find(':') != std::string::npos) return false;
    *value = fields[0];
    return true;
}

void AudioCtrl::auxThreadUevent() {
    Lock lock(m_auxLock);
    int fd = -1;
    // The tries keep a 5 ms schedule from the first one, whatever each
    // attempt costs.
    const auto first = m_clock->now();
    for (int tries = 0;; ++tries) {
        if (m_auxStop) return;
        if (uevent_init() == 1) fd = uevent_get_fd();
        if (fd >= 0) break;
        if (tries >= kUeventTries) {
            SOUNDCTL_E("E AudioCtrl:lineOutThread:waiting for uevent timedout=%d sec:", kUeventLimitSec);
            return;
        }
        SOUNDCTL_D("D AudioCtrl:lineOutThread:waiting for uevent fd=%d:", fd);
        waitUntil(lock, m_auxCond, first + std::chrono::milliseconds(kUeventRetryMs * (tries + 1)),
                  [this] { return m_auxStop; });
    }
    if (uevent_add_native_handler(auxHandleUevent, m_mixer.get()) == 0) m_ueventHandlerAdded = true;
}

void AudioCtrl::auxThreadInputEvent(int stopFd) {
    static const char *const kOp = "auxThreadInputEvent";
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        SOUNDCTL_E("E AudioCtrl:%s :: epoll create fail err: %d:", kOp, errno);
        return;
    }
    const std::string device = port::path(kInputDevice);
    const int fd = port::openInputDevice(device.c_str());
    if (fd < 0) {
        SOUNDCTL_E("E AudioCtrl:%s :: open file %s fail err: %d:", kOp, device.c_str(), errno);
        ::close(epoll);
        return;
    }
    epoll_event in{};
    in.events = EPOLLIN | EPOLLWAKEUP;
    in.data.fd = fd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopFd;
    if (port::setInputClock(fd, CLOCK_MONOTONIC) != 0) {
        SOUNDCTL_E("E AudioCtrl:%s ::clk id not set err: %d:", kOp, errno);
    } else if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &in) != 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, stopFd, &stop) != 0) {
        SOUNDCTL_E("E AudioCtrl:%s :: epoll ctl fail err: %d:", kOp, errno);
    } else {
        readInputEvents(epoll, fd, stopFd);
    }
    ::close(fd);
    ::close(epoll);
}

void AudioCtrl::readInputEvents(int epoll, int fd, int stopFd) {
    static const char *const kOp = "auxThreadInputEvent";
    for (;;) {
        epoll_event ready{};
        const int n = ::epoll_wait(epoll, &ready, 1, -1);
        if (n < 0) {
            if (errno != EINTR) SOUNDCTL_E("E AudioCtrl:%s :: epoll event err: %d:", kOp, errno);
            continue;
        }
        if (n == 0) continue;
        if (ready.data.fd == stopFd) return;
        unsigned char bytes[port::kInputEventSize];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        port::InputEvent event;
        if (got < 0) continue;
        if (!port::decodeInputEvent(bytes, static_cast<size_t>(got), &event)) {
            SOUNDCTL_W("W AudioCtrl:%s:short input event of %d bytes:", kOp, static_cast<int>(got));
            continue;
        }
        if (event.type == kSwitchEventType) auxSetState(m_mixer.get(), event.value);
    }
}

void AudioCtrl::startAuxDetection() {
    const std::string switchState = port::path(kSwitchStateFile);
    if (std::ifstream(switchState)) {
        SetAuxStateOnBoot(switchState);
        m_auxThread = std::thread(&AudioCtrl::auxThreadUevent, this);
        return;
    }
    SetAuxStateOnBoot(port::path(kAccdetFile));
    m_auxStopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_auxStopFd < 0) {
        SOUNDCTL_E("E AudioCtrl:%s :: epoll create fail err: %d:", "auxThreadInputEvent", errno);
        return;
    }
    m_auxThread = std::thread(&AudioCtrl::auxThreadInputEvent, this, m_auxStopFd);
}

void AudioCtrl::stopAuxDetection() {
    if (m_auxThread.joinable()) {
        {
            Lock lock(m_auxLock);
            m_auxStop = true;
        }
        m_auxCond.notify_all();
        if (m_auxStopFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(m_auxStopFd, &one, sizeof one);
        }
        m_auxThread.join();
    }
    if (m_auxStopFd >= 0) {
        ::close(m_auxStopFd);
        m_auxStopFd = -1;
    }
    if (m_ueventHandlerAdded) {
        uevent_remove_native_handler(auxHandleUevent);
        m_ueventHandlerAdded = false;
    }
}

// Command 26: the jack's direction.
void AudioCtrl::setAuxDirection(int value) {
    if (value == kLineInDirection) {
        SOUNDCTL_I("I AudioCtrl:AuxMode:Switched To LineIn Aux %d:", m_auxPluggedState.load());
        m_auxDirection = kLineInDirection;
        if (m_auxPluggedState != 0) m_mixer->startLineInAux();
    } else {
        SOUNDCTL_I("I AudioCtrl:AuxMode:Switched To Line Out:");
        m_auxDirection = 0;
        AudioPatchCtrl::StopAudioPatch(kLineIn);
        if (m_auxPluggedState != 0) m_mixer->enableLineOut(1);
    }
    StoreAuxMode();
}

// Command 27: the line-in loopback.
void AudioCtrl::setAuxPlaybackState(int value) {
    switch (value) {
    case 0:
        SOUNDCTL_I("I AudioCtrl:AuxPlaybackState:Stopping LineIn Loopback:");
        AudioPatchCtrl::StopAudioPatch(kLineIn);
        m_auxPlaybackState = 0;
        break;
    case 1:
        // Line-out in use: the loopback waits until the speaker is back.
        if (m_volume->outputDevice() == kLineOutMode) {
            m_lineInStartPending = true;
            break;
        }
        SOUNDCTL_I("I AudioCtrl:AuxPlaybackState:Starting LineIn Loopback:");
        AudioPatchCtrl::StartAudioPatch(kLineIn);
        m_auxPlaybackState = 1;
        break;
    case 2:
        SOUNDCTL_I("I AudioCtrl:AuxPlaybackState:Muting LineIn Loopback:");
        AudioPatchCtrl::MuteAudioPatch(kLineIn);
        m_auxPlaybackState = 2;
        break;
    case 3:
        SOUNDCTL_I("I AudioCtrl:AuxPlaybackState:Unmuting LineIn Loopback:");
        AudioPatchCtrl::UnMuteAudioPatch(kLineIn);
        m_auxPlaybackState = 3;
        break;
    default:
        SOUNDCTL_W("W AudioCtrl:AuxPlaybackState:Invalid line in state %d:", value);
        break;
    }
}

void AudioCtrl::startPendingLineIn(const std::string &device) {
    if (device != kSpeakerDevice || !m_lineInStartPending) return;
    AudioPatchCtrl::StartAudioPatch(kLineIn);
    m_lineInStartPending = false;
}

}  // namespace audioctrl
