#include "wlancore/ManagerTypes.h"

#include <utility>

namespace wlan {
namespace {

// `str` looks at no more than these leading entries of each table.
constexpr int kCmdSearched = 32;
constexpr int kStateSearched = 4;

const char *lookUp(const DictEntry *table, int searched, int value, const char *unknown) {
    for (int i = 0; i < searched && table[i].text; ++i) {
        if (table[i].value == value) return table[i].text;
    }
    return unknown;
}

}  // namespace

const DictEntry cmdDict[] = {
    {0, "Start"},
    {1, "SetCountryCode"},
    {2, "Disconnect"},
    {3, "Connect"},
    {4, "Reconnect"},
    {5, "Scan"},
    {6, "ScanDone"},
    {7, "SetPowerSaveMode"},
    {8, "SetLpmDutyCycle"},
    {9, "CreateNetwork"},
    {10, "DeleteNetwork"},
    {11, "UpdateNetwork"},
    {12, "EnableAllNetworks"},
    {13, "DisableAllNetworks"},
    {14, "EnableNetwork"},
    {15, "DisableNetwork"},
    {17, "ConnectTimeout"},
    {19, "SyncState"},
    {20, "MakeOpenApList"},
    {22, "WPA Event"},
    {23, "Save Config"},
    {24, "Restore Config"},
    {25, "Sync Eap Key"},
    {26, "ZQS Init"},
    {27, "ZQS Deinit"},
    {28, "ZQS Add"},
    {29, "ZQS Remove"},
    {30, "Hide SSID"},
    {31, "Tx Duty Cycle"},
    {32, "Restart Supplicant"},
    {33, "Stop"},
    {10000, "BadValue"},
    {0, nullptr},
};

const DictEntry stateDict[] = {
    {0, "Not available"}, {1, "Idle"}, {2, "Associated"}, {3, "Searching"}, {0, nullptr},
};

const char *str(Cmd cmd) { return lookUp(cmdDict, kCmdSearched, static_cast<int>(cmd), "<Cmd unknown>"); }

const char *str(State state) { return lookUp(stateDict, kStateSearched, static_cast<int>(state), "<State unknown>"); }

void CommandQueue::post(ControlEvent event) {
    MutexLock hold(mutex_);
    events_.push_back(std::move(event));
}

bool CommandQueue::take(ControlEvent &event) {
    MutexLock hold(mutex_);
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

size_t CommandQueue::size() {
    MutexLock hold(mutex_);
    return events_.size();
}

}  // namespace wlan
