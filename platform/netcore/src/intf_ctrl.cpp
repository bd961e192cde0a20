// The active interface: the connected interface of highest priority.
#include "netsvc_internal.h"

#include "ujo_nethal.h"
#include "ujo_osal.h"

#include <cstring>
#include <mutex>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetSvcIntfCtrl";
constexpr uint8_t kWifiMsgEnableAll = 52;
constexpr uint8_t kWifiMsgDisableAll = 53;

// An if_id of 0 means that no interface is active, which is why the checks below test it before
// comparing anything else.
ujoNetSvc_intf_t gActive{};
ujoMutex_t sIntfCtrlMutex = nullptr;
std::once_flag gOnce;

// Fails until intfCtrlInit() has made the mutex, and setActive() then changes nothing.
int lock() {
    if (!sIntfCtrlMutex) return kFail;
    const int rc = ujoMutex_acquire(sIntfCtrlMutex);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_acquire sIntfCtrlMutex failed err=%d", kMod, rc);
    return rc;
}

void unlock() {
    const int rc = ujoMutex_release(sIntfCtrlMutex);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_release sIntfCtrlMutex failed err=%d", kMod, rc);
}

// Null clears the active interface.
void setActive(const ujoNetSvc_intf_t *record) {
    if (lock() != 0) return;
    if (record)
        gActive = *record;
    else
        gActive = ujoNetSvc_intf_t{};
    unlock();
}

// Wi-Fi of no higher priority than `reporter` follows it: off while it is
// connected, on again when it is lost.
void applyPriority(const ujoNetSvc_intf_t &reporter, bool enable) {
    ujoLog_log(0, kLogInfo, kTag, "%s: %s ifname %s, prio %d enable %d", kMod, __func__, reporter.name,
               reporter.priority, enable ? 1 : 0);
    for (uint8_t id = 1; id <= kMaxIfId; ++id) {
        if (id == reporter.if_id) continue;
        ujoNetSvc_intf_t other{};
        other.if_id = id;
        // Identifiers without a registered interface fail here and are skipped.
        if (getInterfaceByID(&other) != 0) continue;
        if (isInterfaceDisabled(id)) {
            ujoLog_log(0, kLogInfo, kTag, "%s: ifname %s is disabled", kMod, other.name);
            continue;
        }
        ujoLog_log(0, kLogInfo, kTag, "%s: find ifname %s, prio %d", kMod, other.name, other.priority);
        // With eth0 reporting at priority 6 and wlan0 at 2, wlan0 passes this test and gets the
        // message. Interfaces of other types are not switched, whatever their priority.
        if (other.priority > reporter.priority || other.type != kIfWifi) continue;
        ujoLog_log(0, kLogInfo, kTag, enable ? "%s: Enable WiFi interface %s" : "%s: Disable WiFi interface %s", kMod,
                   other.name);
        wifiDispatchMsg(enable ? kWifiMsgEnableAll : kWifiMsgDisableAll, nullptr, 0);
    }
}

// The DNS part of the state report: three records of 20 bytes, so bytes 84 to 143.
constexpr size_t kDnsOffset = 84;
constexpr size_t kDnsRecords = 3;
constexpr size_t kAddressRecord = 20;

// Null stands for no servers: the HAL then gets three zeroed records, which replace those of the
// lost interface.
void setDns(const uint8_t *records) {
    uint8_t list[kDnsRecords * kAddressRecord] = {};
    if (records) std::memcpy(list, records, sizeof list);
    const int rc = ujoNetHal_setDnsServers(list, kDnsRecords);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: setting DNS servers failed: %d", kMod, rc);
}

// Subscribers get the interface and, for Wi-Fi, the station's connection.
void publishState(uint32_t state, const ujoNetSvc_intf_t &intf) {
    uint8_t info[76];
    if (intf.type == kIfWifi) {
        stationConnectionInfo(info);
        netPublishNetStateEvent(state, intf, info, sizeof info);
    } else {
        netPublishNetStateEvent(state, intf, nullptr, 0);
    }
}

// Goes through getInterfaceByID(), so only registered interfaces are found; interfaceController()
// drops reports from others.
bool findByName(const char *name, ujoNetSvc_intf_t *out) {
    for (uint8_t id = 1; id <= kMaxIfId; ++id) {
        ujoNetSvc_intf_t r{};
        r.if_id = id;
        if (getInterfaceByID(&r) == 0 && std::strncmp(r.name, name, kIfNameSize) == 0) {
            *out = r;
            return true;
        }
    }
    return false;
}

}  // namespace

int intfCtrlInit() {
    std::call_once(gOnce, [] {
        if (ujoMutex_new(0, &sIntfCtrlMutex) != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_new failed", kMod);
    });
    // Has to follow the mutex creation, as setActive() needs the lock. A repeated init thus only
    // clears the active interface.
    setActive(nullptr);
    return sIntfCtrlMutex ? kOk : kFail;
}

// Copies under the lock and writes the caller's record only on success. A failure can mean that no
// interface is active as well as that the lock was not taken.
int getDefaultInterfaceName(ujoNetSvc_intf_t *record) {
    if (!record) return kNull;
    const int rc = lock();
    if (rc != 0) return rc;
    const ujoNetSvc_intf_t active = gActive;
    unlock();
    if (active.if_id == 0) return kFail;
    *record = active;
    return kOk;
}

int isActiveInterfaceById(uint8_t if_id) { return gActive.if_id != 0 && gActive.if_id == if_id ? 1 : 0; }

int isActiveInterfaceByName(const char *name) {
    if (!name || gActive.if_id == 0) return 0;
    return std::strncmp(gActive.name, name, kIfNameSize) == 0 ? 1 : 0;
}

int isActiveInterfaceWlan() { return gActive.if_id != 0 && gActive.type == kIfWifi ? 1 : 0; }
int isActiveInterfaceEthernet() { return gActive.if_id != 0 && gActive.type == kIfEthernet ? 1 : 0; }
int isActiveInterfaceMesh() { return gActive.if_id != 0 && gActive.type == kIfMesh ? 1 : 0; }

// Turns a link report into the choice of active interface. A connect may take over the active
// role, a disconnect gives it up, and DNS, the network manager and subscribers are then told in
// that order.
void interfaceController(const uint8_t *report, uint32_t length) {
    if (!report || length < kStateReportSize) return;
    char name[kIfNameSize];
    std::memcpy(name, report, kIfNameSize);
    // The name in the report may fill its field without a terminator.
    name[kIfNameSize - 1] = 0;
    const uint32_t state = readU32(report + kIfNameSize);
    ujoNetSvc_intf_t reporter{};
    if (!findByName(name, &reporter)) {
        ujoLog_log(0, kLogError, kTag,
                   "%s: Couldn't fine ifname %s in iftable, (%d), not able to control active interface.", kMod, name,
                   kNotFound);
        return;
    }
    if (state == kNetConnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: %s: network Connected id %d, prio %d", kMod, name, reporter.if_id,
                   reporter.priority);
        ujoNetSvc_intf_t active{};
        // Only a strictly lower priority is turned away: wlan0 at 2 loses to an active eth0 at 6,
        // while an equal priority, or the active interface reporting again, goes on. With nothing
        // active the lookup fails and the reporter is accepted.
        if (getDefaultInterfaceName(&active) == 0 && reporter.priority < active.priority) {
            ujoLog_log(0, kLogInfo, kTag, "%s: %s priority (%d) is lower than current interface(%s) priority (%d), ignore",
                       kMod, name, reporter.priority, active.name, active.priority);
            // Wi-Fi that came up beneath a better interface is switched off again, as it would
            // have been had it connected first.
            if (reporter.type == kIfWifi) wifiDispatchMsg(kWifiMsgDisableAll, nullptr, 0);
            return;
        }
        applyPriority(reporter, false);
        setActive(&reporter);
        // The DNS servers follow the active interface: the report's three
        // records (empty ones stay zero).
        setDns(report + kDnsOffset);
        // Comes before the connected event: the reset sets the network state to disconnected, and
        // done later it could undo what the worker sets when it handles that event.
        netMgrResetParameter();
        netMgrOnNetworkStateEvent(kNetConnected);
        publishState(kNetConnected, reporter);
        return;
    }
    if (state == kNetDisconnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: %s: network Disconnected", kMod, name);
        // Only the loss of the active interface brings Wi-Fi back and clears DNS. When Ethernet
        // has just had Wi-Fi switched off, the Wi-Fi disconnect that follows ends up here and is
        // merely published.
        if (isActiveInterfaceById(reporter.if_id)) {
            applyPriority(reporter, true);
            setActive(nullptr);
            setDns(nullptr);
            netMgrOnNetworkStateEvent(kNetDisconnected);
        }
        publishState(kNetDisconnected, reporter);
        return;
    }
    ujoLog_log(0, kLogWarn, kTag, "%s: %s: unknown event %d", kMod, name, int(state));
}

}  // namespace netcore
