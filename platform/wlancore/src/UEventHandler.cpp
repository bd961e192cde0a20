#include "wlancore/UEventHandler.h"

#include <limits.h>
#include <linux/netlink.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "Log.h"
#include "Payload.h"
#include "wlancore/Events.h"

namespace wlan {

namespace {

constexpr const char *kComponent = "wifi_uevent";
constexpr int kReceiveBuffer = 65536;
constexpr int kPollMs = 500;
constexpr size_t kMessageSize = 512;
constexpr size_t kTextSize = 128;
constexpr const char *kThermalChange = "change@/devices/virtual/thermal/cooling_device";
constexpr const char *kWifiDevice = "CDTYPE=wifi";
constexpr const char *kStateKey = "THERMAL_STATE=";
constexpr size_t kStateKeyLength = 14;

void powerSave(ThermalControl &manager, int mode) {
    char text[kTextSize];
    snprintf(text, sizeof text, "powerSaveMode=%d%cpowerSaveBehavior=0%cfromThermal=1", mode, kFieldSeparator,
             kFieldSeparator);
    manager.setPowerSaveMode(text);
}

int openUeventSocket() {
    const int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (s < 0) {
        WLAN_LOG(kLogError, "%s: not able to create UEVENT socket", kComponent);
        return -1;
    }
    const int size = kReceiveBuffer;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    struct sockaddr_nl address;
    memset(&address, 0, sizeof address);
    address.nl_family = AF_NETLINK;
    address.nl_pid = uint32_t(getpid());
    address.nl_groups = 0xFFFFFFFFu;
    if (bind(s, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        WLAN_LOG(kLogError, "%s: not able to bind UEVENT socket", kComponent);
        close(s);
        return -1;
    }
    return s;
}

// The decimal number at the start of `text` (0 when none), held to an int.
int stateNumber(const char *text) {
    const long value = strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

}  // namespace

int thermalStateOf(const char *message, size_t length) {
    const std::string whole(message, length);
    if (whole.find(kThermalChange) == std::string::npos) return -1;
    size_t at = strnlen(message, length) + 1;
    if (at >= length) return -1;
    bool wifi = false;
    int state = -1;
    while (at < length && message[at] != '\0' && !(wifi && state >= 0)) {
        const size_t size = strnlen(message + at, length - at);
        const std::string field(message + at, size);
        if (field.find(kWifiDevice) != std::string::npos) wifi = true;
        if (field.find(kStateKey) != std::string::npos && field.size() >= kStateKeyLength)
            state = stateNumber(field.c_str() + kStateKeyLength);
        at += size + 1;
    }
    return wifi && state >= 0 ? state : -1;
}

WifiUEventHandler::WifiUEventHandler(ThermalControl &manager) : manager_(manager) {}

WifiUEventHandler::~WifiUEventHandler() {
    cancel();
    if (status() != 0) WLAN_LOG(kLogError, "%s: error=%d", kComponent, status());
    stopAndJoin();
}

void WifiUEventHandler::init() { start(); }

void WifiUEventHandler::reset() { handleThermalStateChange(0); }

int WifiUEventHandler::handleThermalStateChange(int newState) {
    MutexLock hold(stateLock_);
    if (newState == thermalState_) {
        WLAN_LOG(kLogProgress, "%s: handleThermalStateChange, previous thermal state = new state, no action needed",
                 kComponent);
        return 0;
    }
    switch (thermalState_) {
        case 2: powerSave(manager_, 0); break;
        case 1: manager_.setTxDutyCycle("100"); break;
        case 0: break;
        default:
            WLAN_LOG(kLogProgress, "%s: handleThermalEventState, Not Supported: previous thermal state invalid",
                     kComponent);
    }
    WLAN_LOG(kLogProgress, "%s: new Thermal State = %d", kComponent, newState);
    switch (newState) {
        case 2: powerSave(manager_, 1); break;
        case 1: manager_.setTxDutyCycle("50"); break;
        case 0: break;
        default:
            WLAN_LOG(kLogProgress, "%s: handleThermalEventState, Not Supported: invalid new thermal state",
                     kComponent);
    }
    thermalState_ = newState;
    return 0;
}

void WifiUEventHandler::run() {
    WLAN_LOG(kLogVerbose, "%s: WifiUEventHandler started", kComponent);
    const int s = openUeventSocket();
    if (s < 0) return;
    try {
        while (is_running()) {
            struct pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) continue;
            char message[kMessageSize];
            const ssize_t got = recv(s, message, kMessageSize - 1, 0);
            if (got <= 0) continue;
            message[got] = '\0';
            const int state = thermalStateOf(message, size_t(got));
            if (state < 0 || !manager_.isStarted()) continue;
            WLAN_LOG(kLogProgress, "%s: Thermal state = %d", kComponent, state);
            handleThermalStateChange(state);
        }
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kComponent, "virtual void WifiUEventHandler::run()", __LINE__, e.what());
    }
    WLAN_LOG(kLogVerbose, "%s: WifiUEventHandler exited", kComponent);
    close(s);
    postEvent(new SystemEvent(SystemEvent::ThreadFatal, std::string("WifiUEventHandler")));
}

}  // namespace wlan
