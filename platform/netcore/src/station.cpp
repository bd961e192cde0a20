// The station machine: the Wi-Fi client side of the device. It starts and
// stops the HAL, turns the HAL's connection reports into the service's
// network state, runs IP provisioning (static or DHCP) with its time-outs,
// retries and renewal, tells the network service when wlan0 gains or loses
// its address, and publishes every change of its status record. Driven only
// from the Wi-Fi dispatcher thread; the timers only post events.
#include "netsvc_internal.h"
#include "power_watchdog.h"
#include "qzm_metrics.h"

#include "hsm.h"
#include "static_config.h"
#include "ujo_nethal.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiSvcSta";

enum StaState : uint16_t {
    kTop = 0,
    kDisabled = 1,
    kEnabling = 2,
    kEnabled = 3,
    kDisconnected = 4,
    kConnecting = 5,
    kObtainingIp = 6,
    kConnected = 7,
    kDisconnecting = 8,
    kStateCount = 9,
};

enum StaEvent : uint32_t {
    kEvEnable = 121,
    kEvDisable = 122,
    kEvConnect = 124,
    kEvDisconnect = 125,
    kEvEnableAll = 126,
    kEvDisableAll = 127,
    kEvHalReady = 129,
    kEvScanDone = 130,
    kEvScanStarted = 131,
    kEvHalConnecting = 132,
    kEvHalLinkUp = 133,
    kEvHalIpObtained = 134,
    kEvHalNoData = 135,
    kEvHalDisconnected = 136,
    kEvConnectRetry = 137,
    kEvObtainIpTimeout = 138,
    kEvReconnect = 139,
    kEvDhcpRenew = 140,
};

// Network states of the status record.
constexpr uint32_t kNetConnecting = 0;
constexpr uint32_t kNetLinkUp = 5;

// Disconnect reasons.
constexpr uint32_t kReasonAuthFailure = 1;
constexpr uint32_t kReasonDhcpTimeout = 2;
constexpr uint32_t kReasonHalRestarted = 3;
constexpr uint32_t kReasonConnected = 4;
constexpr uint32_t kReasonDisabled = 5;

// Connection information record.
constexpr size_t kInfoSize = UJO_WIFIHAL_CONNINFO_SIZE;
constexpr size_t kOffSsid = 6;
constexpr size_t kOffSsidLength = 38;
constexpr size_t kOffSecurity = 40;
constexpr size_t kOffIp = 44;
constexpr size_t kIpRecordSize = 20;
constexpr size_t kOffFrequency = 64;
constexpr size_t kOffReason = 68;
constexpr size_t kBssidSize = 6;
constexpr size_t kSsidMax = 32;
constexpr size_t kStatusSize = 4 + kInfoSize;
constexpr size_t kConnectSize = UJO_WIFIHAL_CONNECT_SIZE;

// IP information: the first address record at 4, lease and renewal times.
constexpr size_t kOffIpInfoAddress = 4;
constexpr size_t kOffLease = 124;
constexpr size_t kOffRenewal = 128;
constexpr uint32_t kLeaseShareMs = 480;  // 48% of the lease, in ms per second

constexpr uint32_t kObtainIpMs = 30000;
constexpr uint32_t kConnectRetryMs = 30000;
constexpr uint32_t kReconnectMs = 10000;
constexpr int kTimerExists = -26;
constexpr int kWakeTimerType = 2;

struct Timer {
    ujoTime_timer_t handle = nullptr;
    uint32_t event;
    int type;
};

struct Machine {
    ujoHsm_t hsm;
    std::mutex infoMutex;  // the status record, read by the IPC thread
    uint8_t status[kStatusSize] = {};
    std::atomic<uint32_t> netState{kNetDisconnected};
    std::atomic<uint32_t> interfaceState{0};
    std::atomic<bool> isStatic{false};
    std::atomic<bool> isHidden{false};
    std::atomic<bool> isEnterprise{false};
    bool connectingPublished = false;
    uint8_t previousBssid[kBssidSize] = {};
    bool previous24GHz = false;
    Timer obtainIp{nullptr, kEvObtainIpTimeout, 0};
    Timer connectRetry{nullptr, kEvConnectRetry, 0};
    Timer reconnect{nullptr, kEvReconnect, 0};
    Timer dhcpRenew{nullptr, kEvDhcpRenew, kWakeTimerType};
    // Time stamps on clock 3 (zero: unset) for the connection metrics.
    ujoTime_spec_t connectingAt{};
    ujoTime_spec_t connectedAt{};
    ujoTime_spec_t disconnectedAt{};
    ujoPWR_resource_t power = nullptr;
    std::mutex wakeMutex;  // the DHCP wake lock: timer thread and dispatcher
    bool dhcpWakeLock = false;
};

Machine &sta() {
    static Machine *m = new Machine();  // timer callbacks may outlive static teardown
    return *m;
}

uint8_t *info() { return sta().status + 4; }

void setNetState(uint32_t state) {
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    writeU32(sta().status, state);
    sta().netState = state;
}

void setReason(uint32_t reason) {
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    writeU32(info() + kOffReason, reason);
}

uint32_t reason() { return readU32(info() + kOffReason); }

void copyInfo(const void *data, uint32_t length) {
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    if (!data || length < kInfoSize) return;
    std::memcpy(info(), data, kInfoSize);
}

void publish() {
    uint8_t copy[kStatusSize];
    {
        std::lock_guard<std::mutex> lock(sta().infoMutex);
        std::memcpy(copy, sta().status, sizeof copy);
    }
    wifiPublishEvent(3, copy, sizeof copy);
}

void publishNetState(uint32_t state) {
    uint8_t copy[kInfoSize];
    {
        std::lock_guard<std::mutex> lock(sta().infoMutex);
        std::memcpy(copy, info(), sizeof copy);
    }
    netPublishNetStateEvent(state, g_wlan0_intf, copy, sizeof copy);
}

// Tells the network service that wlan0 has (1) or lost (3) its address.
void report(uint32_t state) {
    uint8_t record[kStateReportSize] = {};
    std::strncpy(reinterpret_cast<char *>(record), "wlan0", kIfNameSize - 1);
    writeU32(record + kIfNameSize, state);
    if (state == kNetConnected) ujoNetHal_getIpInfo("wlan0", record + kIfNameSize + 4);
    const int rc = netDispatchMsg(kNetMsgNetworkState, record, sizeof record);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: report network state %u failed: %d", kMod, state, rc);
}

// ---- connection metrics ----

constexpr int kMetricClock = 3;

bool isSet(const ujoTime_spec_t &t) { return t.seconds != 0 || t.nanoseconds != 0; }

void stamp(ujoTime_spec_t &t) {
    if (ujoTime_clockTime(kMetricClock, &t) != 0) t = ujoTime_spec_t{};
}

uint64_t sinceMs(const ujoTime_spec_t &t) {
    ujoTime_spec_t now{};
    if (ujoTime_clockTime(kMetricClock, &now) != 0) return 0;
    const int64_t ns = (now.seconds - t.seconds) * 1000000000LL + (now.nanoseconds - t.nanoseconds);
    return ns > 0 ? static_cast<uint64_t>(ns) / 1000000 : 0;
}

const char *kindOfNetwork() { return sta().isEnterprise.load() ? "eap" : "ap"; }

void countMetric(const char *name, const char *dimension) { qzmVlog(name, 1.0, "count", dimension); }

// A duration in milliseconds, with the band and access point of the
// previous connection when it is known.
void durationMetric(const char *name, uint64_t ms, bool withPrevious) {
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    const uint8_t *b = sta().previousBssid;
    if (withPrevious && (b[0] || b[1] || b[2]))
        qzmAddMetadata(&set, "key=%s;metadata=%02x-%02x-%02x-%02x-%02x", sta().previous24GHz ? "2G" : "5G", b[0], b[1],
                       b[2], b[3], b[4] & 0xF0);
    qzmRecord(name, static_cast<double>(ms), "ms", &set);
}

// ---- the DHCP wake lock ----

void dhcpWakeLockAcquire() {
    std::lock_guard<std::mutex> lock(sta().wakeMutex);
    if (!sta().power) return;
    if (ujoPWR_acquireResources(sta().power) == 0) {
        sta().dhcpWakeLock = true;
        ujoLog_log(0, kLogInfo, kTag, "%s: dhcp renew acquire wakelock done", kMod);
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: dhcp renew acquire wakelock failed", kMod);
    }
}

void dhcpWakeLockRelease(const char *done, const char *failed) {
    std::lock_guard<std::mutex> lock(sta().wakeMutex);
    if (!sta().dhcpWakeLock) return;
    if (ujoPWR_releaseResources(sta().power) == 0) {
        sta().dhcpWakeLock = false;
        ujoLog_log(0, kLogInfo, kTag, done, kMod);
    } else {
        ujoLog_log(0, kLogError, kTag, failed, kMod);
    }
}

void timerFired(void *argument) {
    const auto *t = static_cast<Timer *>(argument);
    if (t->event == kEvDhcpRenew) dhcpWakeLockAcquire();
    wifiDispatchMsg(t->event, nullptr, 0);
}

void startTimer(Timer &t, uint32_t periodMs) {
    int rc = ujoTime_timerNew(&t.handle, t.type, 0, timerFired, &t);
    if (rc != 0 && rc != kTimerExists) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerNew failed: %d", kMod, rc);
        return;
    }
    rc = ujoTime_timerStart(t.handle, periodMs);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerStart failed: %d", kMod, rc);
}

void stopTimer(Timer &t) {
    if (t.handle) ujoTime_timerStop(t.handle);
}

void stopIpProvisioning() {
    stopTimer(sta().dhcpRenew);
    ujoWifiHal_stopIpProvisioning();
}

void scheduleDhcpRenewal() {
    uint8_t ip[UJO_WIFIHAL_IPINFO_SIZE] = {};
    const int rc = ujoWifiHal_getIpInfo(ip);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to get IP info: %d", kMod, rc);
        return;
    }
    const uint32_t lease = readU32(ip + kOffLease);
    const uint32_t renewal = readU32(ip + kOffRenewal);
    if (lease == 0) return;
    const uint64_t ms = (renewal == 0 || renewal >= lease) ? uint64_t(lease) * kLeaseShareMs : uint64_t(renewal) * 1000;
    startTimer(sta().dhcpRenew, ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
}

void logStatus(uint32_t event, int rc) {
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to process event (%d), status = %d", kMod, int(event), rc);
}

// On 132: the first report of an attempt for a configured network is
// published as connecting.
void updateConnecting(const uint8_t *report, uint32_t length) {
    if (sta().connectingPublished || !report || length < kInfoSize) return;
    if (report[kOffSsidLength] == 0) {
        std::lock_guard<std::mutex> lock(sta().infoMutex);
        std::memset(info(), 0, kInfoSize);
        return;
    }
    copyInfo(report, length);
    const size_t ssidLength = report[kOffSsidLength] < kSsidMax ? report[kOffSsidLength] : kSsidMax;
    const uint32_t security = readU32(report + kOffSecurity);
    bool hidden = false;
    bool enterprise = false;
    if (!wifiSvcFindProfile(report + kOffSsid, ssidLength, security, &hidden, &enterprise)) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Failed getting configured network", kMod);
        return;
    }
    sta().isHidden = hidden;
    sta().isEnterprise = enterprise;
    sta().connectingPublished = true;
    if (!isSet(sta().connectingAt)) stamp(sta().connectingAt);
    countMetric("wifi-conn-attempt", kindOfNetwork());
    ujoLog_log(0, kLogInfo, kTag, "%s: Found configured network, isHidden=%d, isEap=%d, publish CONNECTING", kMod,
               int(hidden), int(enterprise));
    publish();
    publishNetState(kNetConnecting);
}

// ---- state handlers ----

void disabledEntry(ujoHsm_t *) {
    sta().interfaceState = 0;
    ujoLog_log(0, kLogInfo, kTag, "%s: wifi disabled...", kMod);
}

int disabledHandler(ujoHsm_t *m, uint32_t event, void *, uint32_t) {
    if (event != kEvEnable) return 0;
    if (ujoWifiHal_start() != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to start wifi HAL", kMod);
    ujoHsm_transition(m, kEnabling);
    return 1;
}

int enablingHandler(ujoHsm_t *m, uint32_t event, void *, uint32_t) {
    if (event != kEvHalReady) return 0;
    wifiSvcLoadStores();
    ujoHsm_transition(m, kEnabled);
    wifiPublishEvent(2, nullptr, 0);
    return 1;
}

void enabledEntry(ujoHsm_t *) {
    sta().interfaceState = 1;
    ujoLog_log(0, kLogInfo, kTag, "%s: wifi enabled...", kMod);
}

void toDisconnected(uint32_t why) {
    setNetState(kNetDisconnected);
    if (why) setReason(why);
    publish();
    report(kNetDisconnected);
}

int enabledHandler(ujoHsm_t *m, uint32_t event, void *data, uint32_t length) {
    ujoLog_log(0, kLogDebug, kTag, "%s: staEnabled_handler: event %d", kMod, int(event));
    const auto *bytes = static_cast<const uint8_t *>(data);
    switch (event) {
    case kEvDisable:
        logStatus(event, ujoWifiHal_disconnect());
        toDisconnected(kReasonDisabled);
        ujoWifiHal_stop();
        ujoLog_log(0, kLogInfo, kTag, "%s: WiFi is going to disable state", kMod);
        ujoHsm_transition(m, kDisabled);
        return 1;
    case kEvConnect: {
        if (!bytes || length < kConnectSize) return 1;
        uint8_t request[kConnectSize] = {};
        std::memcpy(request, bytes, 39);  // SSID, its length, the six bytes after
        std::memcpy(request + 40, bytes + 40, 4);
        logStatus(event, ujoWifiHal_connect(request));
        return 1;
    }
    case kEvDisconnect:
        logStatus(event, ujoWifiHal_disconnect());
        std::memset(sta().previousBssid, 0, kBssidSize);
        return 1;
    case kEvEnableAll:
        logStatus(event, ujoWifiHal_enableAllNetworks());
        return 1;
    case kEvDisableAll:
        logStatus(event, ujoWifiHal_disableAllNetworks());
        std::memset(sta().previousBssid, 0, kBssidSize);
        return 1;
    case kEvHalReady:
        ujoLog_log(0, kLogWarn, kTag, "%s: WIFI_READY - wifi HAL may have crashed, move to disconnected", kMod);
        softApEvent(kEvHalReady, nullptr, 0);
        stopIpProvisioning();
        toDisconnected(kReasonHalRestarted);
        ujoHsm_transition(m, kDisconnected);
        return 1;
    case kEvScanDone:
        wifiPublishEvent(0, nullptr, 0);
        return 1;
    case kEvScanStarted:
        wifiPublishEvent(1, nullptr, 0);
        return 1;
    case kEvHalConnecting:
        setNetState(kNetConnecting);
        sta().connectingPublished = false;
        updateConnecting(bytes, length);
        ujoHsm_transition(m, kConnecting);
        return 1;
    case kEvHalLinkUp: {
        setNetState(kNetLinkUp);
        copyInfo(bytes, length);
        publish();
        publishNetState(kNetLinkUp);
        stopIpProvisioning();
        uint8_t config[UJO_WIFIHAL_IPINFO_SIZE] = {};
        const bool found = bytes && length >= kInfoSize &&
                           netconfig::getConfig(bytes + kOffSsid, bytes[kOffSsidLength],
                                                readU32(bytes + kOffSecurity), config) == 0;
        ujoLog_log(0, kLogInfo, kTag, found ? "%s: Start IP provisioning ... STATIC IP"
                                            : "%s: Start IP provisioning ... DYNAMIC", kMod);
        sta().isStatic = found;
        const int rc = ujoWifiHal_startIpProvisioning(found ? config : nullptr);
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: IP provisioning failed to start: %d", kMod, rc);
        ujoHsm_transition(m, kObtainingIp);
        return 1;
    }
    case kEvHalIpObtained:
        setNetState(kNetConnected);
        if (bytes && length >= kInfoSize) {
            std::lock_guard<std::mutex> lock(sta().infoMutex);
            std::memcpy(info(), bytes, kBssidSize);
            std::memcpy(info() + kOffIp, bytes + kOffIp, kIpRecordSize);
            std::memcpy(info() + kOffFrequency, bytes + kOffFrequency, 2);
        }
        publish();
        scheduleDhcpRenewal();
        ujoHsm_transition(m, kConnected);
        // Reported once the machine is in its connected state: the network
        // manager's sample at connection, on its own thread, asks for it.
        report(kNetConnected);
        return 1;
    case kEvHalNoData:
        return 1;
    case kEvHalDisconnected:
        stopIpProvisioning();
        dhcpWakeLockRelease("%s: dhcp release wakelock done", "%s: dhcp release wakelock failed");
        if (reason() != kReasonDhcpTimeout && bytes && length >= kInfoSize) setReason(readU32(bytes + kOffReason));
        toDisconnected(0);
        ujoHsm_transition(m, kDisconnected);
        return 1;
    default:
        return 0;
    }
}

int disconnectedHandler(ujoHsm_t *, uint32_t event, void *, uint32_t) {
    if (event == kEvReconnect) {
        ujoLog_log(0, kLogInfo, kTag, "%s: Timer done, re-connecting...", kMod);
        logStatus(event, ujoWifiHal_reconnect());
        return 1;
    }
    if (event == kEvHalDisconnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: Already disconnected - ignore disconnected event", kMod);
        return 1;
    }
    return 0;
}

int connectingHandler(ujoHsm_t *m, uint32_t event, void *data, uint32_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (event == kEvHalConnecting) {
        updateConnecting(bytes, length);
        return 1;
    }
    if (event != kEvHalDisconnected) return 0;
    countMetric("wifi-conn-failure", kindOfNetwork());
    const uint32_t why = bytes && length >= kInfoSize ? readU32(bytes + kOffReason) : 0;
    setReason(why);
    if (why == kReasonAuthFailure) countMetric("wifi-wpa-auth-fail", "failure");
    if (why == kReasonHalRestarted || why == kReasonAuthFailure) return 0;  // the parent: disconnected
    ujoHsm_transition(m, kDisconnecting);
    return 1;
}

void obtainingIpEntry(ujoHsm_t *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: Obtaining IP... %d second timer START", kMod, int(kObtainIpMs / 1000));
    startTimer(sta().obtainIp, kObtainIpMs);
}

void obtainingIpExit(ujoHsm_t *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: Obtaining IP... timer STOP", kMod);
    stopTimer(sta().obtainIp);
}

void keepFrequency(const uint8_t *bytes, uint32_t length) {
    if (!bytes || length < kInfoSize) return;
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    std::memcpy(info() + kOffFrequency, bytes + kOffFrequency, 2);
}

int obtainingIpHandler(ujoHsm_t *, uint32_t event, void *data, uint32_t length) {
    ujoLog_log(0, kLogDebug, kTag, "%s: staObtainingIp_handler: event %d", kMod, int(event));
    switch (event) {
    case kEvDisable:
        stopIpProvisioning();
        return 0;
    case kEvObtainIpTimeout: {
        ujoLog_log(0, kLogWarn, kTag, "%s: Obtaining IP... timer DONE, dhcp failed - disconnecting...", kMod);
        setReason(kReasonDhcpTimeout);
        const int rc = ujoWifiHal_disconnect();
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to disconnect, status = %d", kMod, rc);
        ujoLog_log(0, kLogInfo, kTag, "%s: reconnect in %d seconds...", kMod, int(kReconnectMs / 1000));
        startTimer(sta().reconnect, kReconnectMs);
        return 1;
    }
    case kEvHalLinkUp:
        keepFrequency(static_cast<const uint8_t *>(data), length);
        return 1;
    default:
        return 0;
    }
}

// Remembers the access point and band of this connection for the next.
void connectedEntry(ujoHsm_t *) {
    Machine &m = sta();
    stamp(m.connectedAt);
    setReason(kReasonConnected);
    countMetric("wifi-conn-success", kindOfNetwork());
    if (isSet(m.connectingAt)) {
        durationMetric("wifi-connect-time", sinceMs(m.connectingAt), false);
        m.connectingAt = ujoTime_spec_t{};
    }
    if (isSet(m.disconnectedAt)) durationMetric("wifi-disconnect-duration", sinceMs(m.disconnectedAt), true);
    {
        std::lock_guard<std::mutex> lock(sta().infoMutex);
        const uint8_t *bssid = info();
        if (bssid[0] != 0 || bssid[1] != 0 || bssid[2] != 0) {
            std::memcpy(sta().previousBssid, bssid, kBssidSize);
            const uint16_t frequency = static_cast<uint16_t>(info()[kOffFrequency] | info()[kOffFrequency + 1] << 8);
            sta().previous24GHz = frequency >= 2401 && frequency < 2500;
        }
    }
    m.disconnectedAt = ujoTime_spec_t{};
    prioWifiConnected();
}

void disconnectedEntry(ujoHsm_t *) {
    Machine &m = sta();
    if (!isSet(m.disconnectedAt)) stamp(m.disconnectedAt);
    if (isSet(m.connectedAt)) {
        durationMetric("wifi-conn-duration", sinceMs(m.connectedAt), true);
        m.connectedAt = ujoTime_spec_t{};
    }
    prioWifiDisconnected();
}

void connectedExit(ujoHsm_t *) { ujoLog_log(0, kLogDebug, kTag, "%s: staConnected_exit", kMod); }

int connectedHandler(ujoHsm_t *, uint32_t event, void *data, uint32_t length) {
    ujoLog_log(0, kLogDebug, kTag, "%s: staConnected_handler: event %d", kMod, int(event));
    const auto *bytes = static_cast<const uint8_t *>(data);
    switch (event) {
    case kEvHalConnecting:
        return 1;
    case kEvHalLinkUp:
        keepFrequency(bytes, length);
        return 1;
    case kEvHalIpObtained: {
        dhcpWakeLockRelease("%s: dhcp renew release wakelock done", "%s: dhcp renew release wakelock failed");
        bool changed = false;
        if (bytes && length >= kInfoSize) {
            std::lock_guard<std::mutex> lock(sta().infoMutex);
            changed = std::memcmp(info() + kOffIp, bytes + kOffIp, kIpRecordSize) != 0;
            if (changed) std::memcpy(info() + kOffIp, bytes + kOffIp, kIpRecordSize);
        }
        if (changed) {
            publish();
            report(kNetConnected);
        } else {
            ujoLog_log(0, kLogInfo, kTag, "%s: DHCP renew IP address is not changed. Skip event", kMod);
        }
        scheduleDhcpRenewal();
        return 1;
    }
    case kEvDhcpRenew:
        logStatus(event, ujoWifiHal_startDhcpRenew());
        return 1;
    case kEvDisable:
        stopIpProvisioning();
        return 0;
    default:
        return 0;
    }
}

void disconnectingEntry(ujoHsm_t *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: Wait for connecting retry... %d second timer START", kMod,
               int(kConnectRetryMs / 1000));
    startTimer(sta().connectRetry, kConnectRetryMs);
}

void disconnectingExit(ujoHsm_t *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: Disconnecting... timer STOP", kMod);
    stopTimer(sta().connectRetry);
}

int disconnectingHandler(ujoHsm_t *m, uint32_t event, void *data, uint32_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    switch (event) {
    case kEvHalConnecting:
        return 1;
    case kEvConnectRetry:
        ujoLog_log(0, kLogInfo, kTag, "%s: Connecting retry... timer DONE, transition to DISCONNECTED", kMod);
        toDisconnected(0);
        ujoHsm_transition(m, kDisconnected);
        return 1;
    case kEvHalDisconnected: {
        const uint32_t why = bytes && length >= kInfoSize ? readU32(bytes + kOffReason) : 0;
        setReason(why);
        return why == kReasonAuthFailure || why == kReasonHalRestarted ? 0 : 1;
    }
    default:
        return 0;
    }
}

const ujoHsmState_t kStates[kStateCount] = {
    {"STA_STATE_TOP", kHsmNone, kDisabled, nullptr, nullptr, nullptr, nullptr},
    {"STA_STATE_WIFI_DISABLED", kTop, kHsmNone, disabledHandler, disabledEntry, nullptr, nullptr},
    {"STA_STATE_WIFI_ENABLING", kTop, kHsmNone, enablingHandler, nullptr, nullptr, nullptr},
    {"STA_STATE_WIFI_ENABLED", kTop, kDisconnected, enabledHandler, enabledEntry, nullptr, nullptr},
    {"STA_STATE_DISCONNECTED", kEnabled, kHsmNone, disconnectedHandler, disconnectedEntry, nullptr, nullptr},
    {"STA_STATE_CONNECTING", kEnabled, kHsmNone, connectingHandler, nullptr, nullptr, nullptr},
    {"STA_STATE_OBTAININGIP", kEnabled, kHsmNone, obtainingIpHandler, obtainingIpEntry, obtainingIpExit, nullptr},
    {"STA_STATE_CONNECTED", kEnabled, kHsmNone, connectedHandler, connectedEntry, connectedExit, nullptr},
    {"STA_STATE_DISCONNECTING", kEnabled, kHsmNone, disconnectingHandler, disconnectingEntry, disconnectingExit,
     nullptr},
};

}  // namespace

void stationInit() {
    ujoLog_log(0, kLogInfo, kTag, "%s: init sta hsm...", kMod);
    Machine &m = sta();
    for (Timer *t : {&m.obtainIp, &m.connectRetry, &m.reconnect, &m.dhcpRenew}) stopTimer(*t);
    {
        std::lock_guard<std::mutex> lock(m.infoMutex);
        std::memset(m.status, 0, sizeof m.status);
    }
    setNetState(kNetDisconnected);
    m.interfaceState = 0;
    m.isStatic = m.isHidden = m.isEnterprise = false;
    m.connectingPublished = false;
    m.connectingAt = m.connectedAt = m.disconnectedAt = ujoTime_spec_t{};
    m.power = wifiSvcPowerHandle();
    m.hsm = ujoHsm_t{kStates, kStateCount};
    ujoHsm_validate(&m.hsm, kStateCount);
    ujoHsm_init(&m.hsm, kTop);
}

void stationDispatch(uint32_t event, const void *data, uint32_t length) {
    ujoHsm_dispatch(&sta().hsm, event, const_cast<void *>(data), length);
}

int stationInState(uint16_t state) { return ujoHsm_inState(&sta().hsm, state); }

uint32_t stationInterfaceState() { return sta().interfaceState.load(); }

uint8_t stationNetworkState() { return static_cast<uint8_t>(sta().netState.load()); }

uint32_t stationReason() {
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    return reason();
}

bool stationIsStatic() { return sta().isStatic.load(); }
bool stationIsHidden() { return sta().isHidden.load(); }

void stationConnectionInfo(uint8_t out[UJO_WIFIHAL_CONNINFO_SIZE]) {
    uint8_t ip[UJO_WIFIHAL_IPINFO_SIZE] = {};
    const bool fresh = ujoWifiHal_getIpInfo(ip) == 0;
    std::lock_guard<std::mutex> lock(sta().infoMutex);
    if (fresh) std::memcpy(info() + kOffIp, ip + kOffIpInfoAddress, kIpRecordSize);
    std::memcpy(out, info(), kInfoSize);
}

}  // namespace netcore
