// The Wi-Fi manager's commands, states and the control events that carry a
// command and its payload to the manager's thread.
#ifndef WLANCORE_MANAGER_TYPES_H
#define WLANCORE_MANAGER_TYPES_H

#include <deque>
#include <string>
#include <variant>

#include "wlancore/NetworkItem.h"
#include "wlancore/Thread.h"

namespace wlan {

enum class Cmd : int {
    Start = 0,
    SetCountryCode = 1,
    Disconnect = 2,
    Connect = 3,
    Reconnect = 4,
    Scan = 5,
    ScanDone = 6,
    SetPowerSaveMode = 7,
    SetLpmDutyCycle = 8,
    CreateNetwork = 9,
    DeleteNetwork = 10,
    UpdateNetwork = 11,
    EnableAllNetworks = 12,
    DisableAllNetworks = 13,
    EnableNetwork = 14,
    DisableNetwork = 15,
    ConnectTimeout = 17,
    SyncState = 19,
    MakeOpenApList = 20,
    WpaEvent = 22,
    SaveConfig = 23,
    RestoreConfig = 24,
    SyncEapKey = 25,
    ZqsInit = 26,
    ZqsDeinit = 27,
    ZqsAdd = 28,
    ZqsRemove = 29,
    HideSsid = 30,
    TxDutyCycle = 31,
    RestartSupplicant = 32,
    Stop = 33,
    BadValue = 10000,
};

enum class State : int {
    NotAvailable = 0,
    Idle = 1,
    Associated = 2,
    Searching = 3,
};

// {value, text} pairs ending with {0, null}.
struct DictEntry {
    int value;
    const char *text;
};
extern const DictEntry cmdDict[];
extern const DictEntry stateDict[];

// The display text, or "<Cmd unknown>" / "<State unknown>".
const char *str(Cmd cmd);
const char *str(State state);

// A command and the payload it carries. The payload is held by value and
// goes with the event, so a command that is ignored or fails leaks nothing.
struct ControlEvent {
    using Payload = std::variant<std::monostate, std::string, NetworkItem, int>;
    Cmd cmd = Cmd::BadValue;
    Payload payload;

    const std::string *text() const { return std::get_if<std::string>(&payload); }
    const NetworkItem *item() const { return std::get_if<NetworkItem>(&payload); }
    const int *number() const { return std::get_if<int>(&payload); }
};

// Commands not yet executed, oldest first. Posting never waits for the
// command to run.
class CommandQueue {
public:
    void post(ControlEvent event);
    // Takes the oldest command into `event`; false when there is none.
    bool take(ControlEvent &event);
    size_t size();
    Mutex &lock() { return mutex_; }

private:
    Mutex mutex_;
    std::deque<ControlEvent> events_;
};

}  // namespace wlan

#endif
