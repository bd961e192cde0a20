// Reports arrive on the dispatcher threads, reachability results on the
// network manager's thread and expiries on the timer thread. The records
// live behind one mutex that is never held across a timer call (stopping a
// timer waits for its running callback, which takes the same mutex).
#include "unified.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "netsvc_internal.h"
#include "qzm_metrics.h"
#include "ujo_eventmgr.h"
#include "ujo_wifihal.h"
#include "ujohal_kv_storage.h"

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetworkUnifiedStatus";
constexpr const char *kUnifiedTag = "ujo_net_unified";
constexpr uint32_t kNetModule = 34;
constexpr uint8_t kUnifiedGroup = 3;
constexpr uint32_t kCodeConnected = 2;
constexpr uint32_t kCodeDisconnected = 8;
constexpr size_t kConnInfoSize = 76;
constexpr size_t kWifiReportSize = kIfRecordSize + kConnInfoSize;
constexpr size_t kReasonOffset = 68;
constexpr uint32_t kReasonAuthFailure = 1;
constexpr size_t kSsidOffset = 6;
constexpr size_t kSsidLengthOffset = 38;
constexpr size_t kMaxSsid = 32;
constexpr size_t kBssidSize = 6;
constexpr size_t kScanEntries = 200;
constexpr size_t kScanEntrySize = 48;
constexpr size_t kScanHeader = 4;
constexpr size_t kScanBssidOffset = 32;
constexpr size_t kScanSsidLengthOffset = 38;
constexpr uint8_t kSsidChangedAfter = 2;
constexpr int kTimerExists = -26;

struct Snapshot {
    uint8_t info[kConnInfoSize] = {};
    ujoTime_t start{};
};

std::mutex gMutex;  // sClientMutex: the last-known record and the snapshots
uint8_t gLastKnown[kConnInfoSize] = {};
Snapshot gShort;
Snapshot gLong;
std::atomic<uint8_t> gLastCode{kUnifiedNone};
std::atomic<uint8_t> gSsidChanged{0};
std::atomic<uint32_t> gLongTimeout{kUnifiedLongMs};
ujoTime_timer_t gShortTimer = nullptr;
ujoTime_timer_t gLongTimer = nullptr;
ujoTime_timer_t gInetTimer = nullptr;
ujoEventMgr_publisherHandle_t gPublisher = nullptr;
std::mutex gPublisherMutex;

bool running(ujoTime_timer_t t) { return t && ujoTime_timerIsRunning(t) == 1; }

void stopIfRunning(ujoTime_timer_t t, const char *what) {
    if (!running(t)) return;
    const int rc = ujoTime_timerStop(t);
    if (rc != 0) ujoLog_log(0, kLogError, kUnifiedTag, "%s: failed to stop %s timer status:%d", kMod, what, rc);
}

std::string ssidOf(const uint8_t *info) {
    const size_t n = info[kSsidLengthOffset] <= kMaxSsid ? info[kSsidLengthOffset] : kMaxSsid;
    return std::string(reinterpret_cast<const char *>(info + kSsidOffset), n);
}

int metricNumber(uint8_t code) {
    switch (code) {
    case kUnifiedConnected: return 1;
    case kUnifiedWrongPassword: return 2;
    case kUnifiedShortDisconnect: return 3;
    case kUnifiedLongDisconnect: return 4;
    case kUnifiedBad: return 5;
    case kUnifiedLocal: return 6;
    case kUnifiedGood: return 7;
    default:
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: Invalid metric code", kMod);
        return 0;
    }
}

void broadcast(uint8_t code, const uint8_t *payload) {
    ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: broadcast event", kMod);
    if (!payload) {
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: Error, no data for this event", kMod);
        return;
    }
    int rc;
    {
        std::lock_guard<std::mutex> lock(gPublisherMutex);
        ujoEventMgr_publishParams_t params{};
        ujoEventMgr_setPublishParams(payload, kUnifiedPayloadSize, &params);
        rc = gPublisher ? ujoEventMgr_publish(&gPublisher, kUnifiedGroup, code, &params) : kFail;
    }
    if (rc != 0) {
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: %s: ujoEventMgr_publish error. status=%d\n", kMod, __func__, rc);
        return;
    }
    std::string metric = std::to_string(metricNumber(code));
    const bool timeout = code == kUnifiedShortDisconnect || code == kUnifiedLongDisconnect;
    if (timeout && payload[88]) metric += "-SSID";
    const std::string metadata = "key=wifi;metadata=" + metric;
    qzmVlog("net-unified-status", 1.0, "count", metadata.c_str());
    ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: log metric event: %s", kMod, metric.c_str());
}

// Interface type, code, and the connection information at 8 when given.
void broadcastWithInfo(uint32_t type, uint8_t code, const uint8_t *info) {
    uint8_t payload[kUnifiedPayloadSize] = {};
    writeU32(payload, type);
    writeU32(payload + 4, code);
    if (info) std::memcpy(payload + 8, info, kConnInfoSize);
    broadcast(code, payload);
    gLastCode = code;
}

// Codes 16, 32 and 64 describe the active interface.
void broadcastReachability(uint8_t code) {
    ujoNetSvc_intf_t active{};
    uint8_t info[kConnInfoSize];
    if (getDefaultInterfaceName(&active) != 0) {
        broadcastWithInfo(0, code, nullptr);
        return;
    }
    const bool wifi = active.type == kIfWifi;
    if (wifi) stationConnectionInfo(info);
    broadcastWithInfo(active.type, code, wifi ? info : nullptr);
}

uint32_t elapsedMs(const ujoTime_t &start) {
    ujoTime_t now{};
    ujoTime_time(&now);
    int64_t seconds = now.seconds - start.seconds;
    int64_t micros = now.microseconds - start.microseconds;
    if (micros < 0) {
        --seconds;
        micros += 1000000;
    }
    return static_cast<uint32_t>(seconds * 1000 + micros / 1000);
}

void timeoutBroadcast(const Snapshot &snapshot, uint8_t code, const char *log) {
    uint8_t payload[kUnifiedPayloadSize] = {};
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        s = snapshot;
    }
    const uint32_t elapsed = elapsedMs(s.start);
    const uint8_t changed = gSsidChanged.load() > kSsidChangedAfter ? 1 : 0;
    ujoLog_log(0, kLogInfo, kUnifiedTag, log, kMod, int(elapsed), ssidOf(s.info).c_str(), int(changed));
    writeU32(payload, kIfWifi);
    writeU32(payload + 4, code);
    writeU32(payload + 8, elapsed);
    std::memcpy(payload + 12, s.info, kConnInfoSize);
    payload[88] = changed;
    broadcast(code, payload);
    gLastCode = code;
}

void shortTimerCb(void *) {
    timeoutBroadcast(gShort, kUnifiedShortDisconnect, "%s: broadcast short timeout value %d ssid:%s, ssidchange:%d");
}

void longTimerCb(void *) {
    timeoutBroadcast(gLong, kUnifiedLongDisconnect, "%s: broadcast long timeout value %d ssid:%s, ssidchange:%d");
}

void inetTimerCb(void *) { broadcastReachability(kUnifiedLocal); }

void startTimer(ujoTime_timer_t t, uint32_t ms, const char *failure) {
    const int rc = t ? ujoTime_timerStart(t, ms) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kUnifiedTag, failure, kMod, rc);
}

// Starts the disconnect timers that are not running; `info`, when given,
// becomes the snapshot of each timer started.
void startDisconnectTimers(const uint8_t *info, uint32_t longMs) {
    ujoTime_t now{};
    ujoTime_time(&now);
    if (!running(gShortTimer)) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (info) std::memcpy(gShort.info, info, kConnInfoSize);
            gShort.start = now;
        }
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: start disconnect timers", kMod);
        startTimer(gShortTimer, kUnifiedShortMs, "%s: failed to start short disconnect timer status:%d");
    }
    if (!running(gLongTimer)) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (info) std::memcpy(gLong.info, info, kConnInfoSize);
            gLong.start = gShort.start;
        }
        startTimer(gLongTimer, longMs, "%s: failed to start long disconnect timer status:%d");
    }
}

void rememberLastKnown(const uint8_t *info) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::memcpy(gLastKnown, info, kConnInfoSize);
    const int rc = ujoKeyValueDsHal_set(kLastKnownKey, gLastKnown, kConnInfoSize);
    if (rc != 0) ujoLog_log(0, kLogError, kUnifiedTag, "%s: failed to persist last known network: %d", kMod, rc);
}

void handleWifi(uint32_t code, const uint8_t *data, size_t length) {
    const uint8_t *info = data ? data + kIfRecordSize : nullptr;
    if (code == kCodeConnected) {
        if (length != kWifiReportSize || !data) {
            ujoLog_log(0, kLogError, kUnifiedTag, "%s: Incoming connected event data is not right", kMod);
            return;
        }
        rememberLastKnown(info);
        stopIfRunning(gShortTimer, "short disconnect");
        broadcastWithInfo(kIfWifi, kUnifiedConnected, info);
        return;
    }
    if (code != kCodeDisconnected) return;
    if (isActiveInterfaceEthernet()) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: Ethernet is connected, ignore Wifi disconnect state", kMod);
        return;
    }
    if (isActiveInterfaceMesh()) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: Mesh is connected, ignore Wifi disconnect state", kMod);
        return;
    }
    if (length != kWifiReportSize || !data) {
        // Without the connection information there is nothing to judge.
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: Incoming disconnect event data is not right", kMod);
        return;
    }
    rememberLastKnown(info);
    if (readU32(info + kReasonOffset) == kReasonAuthFailure) {
        stopIfRunning(gShortTimer, "short disconnect");
        stopIfRunning(gLongTimer, "long disconnect");
        if (gLastCode.load() == kUnifiedWrongPassword) {
            ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat bad password event, ignore", kMod);
            return;
        }
        broadcastWithInfo(kIfWifi, kUnifiedWrongPassword, info);
        return;
    }
    const uint8_t last = gLastCode.load();
    if (last == kUnifiedShortDisconnect || last == kUnifiedLongDisconnect) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat disconnect event, ignore", kMod);
        return;
    }
    startDisconnectTimers(info, gLongTimeout.load());
}

void handleWired(uint32_t type, uint32_t code, const char *log) {
    ujoLog_log(0, kLogInfo, kUnifiedTag, log, kMod);
    if (code == kCodeConnected) {
        stopIfRunning(gShortTimer, "short disconnect");
        broadcastWithInfo(type, kUnifiedConnected, nullptr);
        return;
    }
    if (code != kCodeDisconnected) return;
    if (stationInterfaceState() != 1 || !wifiSvcHasUsableProfile()) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: WiFi profile not enabled, ignore", kMod);
        return;
    }
    const uint8_t last = gLastCode.load();
    if (last == kUnifiedShortDisconnect || last == kUnifiedLongDisconnect) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat disconnect event, ignore", kMod);
        return;
    }
    startDisconnectTimers(nullptr, kUnifiedLongMs);
}

bool createTimer(ujoTime_timer_t *t, ujoTime_timerCallback_t cb, const char *failure) {
    const int rc = ujoTime_timerNew(t, 0, 0, cb, nullptr);
    if (rc == 0 || rc == kTimerExists) return true;
    ujoLog_log(0, kLogError, kUnifiedTag, failure, kMod, __func__, rc);
    return false;
}

}  // namespace

int unifiedInit() {
    gSsidChanged = 0;
    gLongTimeout = kUnifiedLongMs;
    {
        std::lock_guard<std::mutex> lock(gPublisherMutex);
        if (!gPublisher && ujoEventMgr_registerPublisher(kNetModule, &gPublisher) != 0) {
            ujoLog_log(0, kLogError, kUnifiedTag, "%s: %s: error registering event publisher", kMod, __func__);
            gPublisher = nullptr;
        }
    }
    bool timers = createTimer(&gShortTimer, shortTimerCb, "%s: %s: disconnect short timer creation error. status=%d\n");
    timers &= createTimer(&gLongTimer, longTimerCb, "%s: %s: disconnect long timer creation error. status=%d\n");
    timers &= createTimer(&gInetTimer, inetTimerCb, "%s: %s: inet unreachable long timer creation error. status=%d\n");
    if (!timers) ujoLog_log(0, kLogError, kUnifiedTag, "%s: %s: error registering timers", kMod, __func__);
    uint8_t stored[kConnInfoSize] = {};
    if (ujoKeyValueDsHal_get(kLastKnownKey, stored, sizeof stored) > 0) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: persisted networks, start disconnect timers for ssid:%s", kMod,
                   ssidOf(stored).c_str());
        rememberLastKnown(stored);
        stopIfRunning(gShortTimer, "short disconnect");
        stopIfRunning(gLongTimer, "long disconnect");
        startDisconnectTimers(stored, gLongTimeout.load());
    }
    gLastCode = kUnifiedNone;
    ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: ujoNetUnified_init success\n", kMod);
    return kOk;
}

int unifiedDeinit() {
    {
        std::lock_guard<std::mutex> lock(gPublisherMutex);
        if (gPublisher && ujoEventMgr_deregisterPublisher(&gPublisher) != 0)
            ujoLog_log(0, kLogError, kUnifiedTag, "%s: %s: error deregistering event publisher", kMod, __func__);
        gPublisher = nullptr;
    }
    bool ok = true;
    for (ujoTime_timer_t *t : {&gShortTimer, &gLongTimer, &gInetTimer}) {
        if (*t && ujoTime_timerDelete(*t) != 0) ok = false;
        *t = nullptr;
    }
    if (!ok) ujoLog_log(0, kLogError, kUnifiedTag, "%s: %s: error deregistering timers", kMod, __func__);
    ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: ujoNetUnified_deinit success\n", kMod);
    return kOk;
}

void unifiedHandleNetStateEvent(const ujoNetSvc_intf_t &intf, uint32_t code, const uint8_t *data, size_t length) {
    switch (intf.type) {
    case kIfWifi: handleWifi(code, data, length); break;
    case kIfEthernet: handleWired(kIfEthernet, code, "%s: handleEthernetEventState"); break;
    case kIfMesh: handleWired(kIfMesh, code, "%s: handleMeshEventState"); break;
    default: break;
    }
}

void unifiedHandleScanDone() {
    static uint8_t results[kScanHeader + kScanEntries * kScanEntrySize];
    static std::mutex resultsMutex;
    std::lock_guard<std::mutex> scanLock(resultsMutex);
    const int rc = ujoWifiHal_getDetailedScanResults(results, sizeof results);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: Error getting scan results: %d\n", kMod, rc);
        return;
    }
    uint8_t known[kConnInfoSize];
    {
        std::lock_guard<std::mutex> lock(gMutex);
        std::memcpy(known, gLastKnown, sizeof known);
    }
    const std::string knownSsid = ssidOf(known);
    size_t count = size_t(results[0]) | size_t(results[1]) << 8;
    if (count > kScanEntries) count = kScanEntries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *entry = results + kScanHeader + i * kScanEntrySize;
        const size_t length = entry[kScanSsidLengthOffset];
        if (length > kMaxSsid) {
            ujoLog_log(0, kLogWarn, kUnifiedTag, "%s: Invalid ssid length ignored...\n", kMod);
            continue;
        }
        if (std::memcmp(entry + kScanBssidOffset, known, kBssidSize) != 0) continue;
        const std::string ssid(reinterpret_cast<const char *>(entry), length);
        if (ssid == knownSsid) {
            gSsidChanged = 0;
            ujoLog_log(0, kLogInfo, kUnifiedTag,
                       "%s: ssid matches last known connection info saved ssid:%s scan ssid:%s", kMod,
                       knownSsid.c_str(), ssid.c_str());
        } else {
            const uint8_t n = gSsidChanged.load();
            if (n < 255) gSsidChanged = static_cast<uint8_t>(n + 1);
            ujoLog_log(0, kLogInfo, kUnifiedTag,
                       "%s: ssid changed from last known connection info saved ssid:%s scan ssid:%s", kMod,
                       knownSsid.c_str(), ssid.c_str());
        }
    }
}

int unifiedHandleGoodConnection() {
    stopIfRunning(gInetTimer, "inet unreachable");
    stopIfRunning(gLongTimer, "long disconnect");
    if (gLastCode.load() == kUnifiedGood) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat GOOD_CONNECTION event, ignore", kMod);
        return kOk;
    }
    broadcastReachability(kUnifiedGood);
    return kOk;
}

int unifiedHandleBadConnection() {
    if (gLastCode.load() == kUnifiedBad) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat bad connection event, ignore", kMod);
        return kOk;
    }
    broadcastReachability(kUnifiedBad);
    return kOk;
}

int unifiedHandleLocalConnection() {
    if (gLastCode.load() == kUnifiedLocal) {
        ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: repeat local connection event, ignore", kMod);
        return kOk;
    }
    if (!running(gInetTimer))
        startTimer(gInetTimer, kUnifiedInetMs, "%s: failed to start long inet unreachable timer status:%d");
    return kOk;
}

int unifiedSetLongDiscTimeout(uint32_t ms) {
    if (ms >= kUnifiedLongMs) {
        ujoLog_log(0, kLogError, kUnifiedTag, "%s: not a valid new LONG_DISCONNECT timer value\n", kMod);
        return kFail;
    }
    gLongTimeout = ms;
    ujoLog_log(0, kLogInfo, kUnifiedTag, "%s: set new LONG_DISCONNECT timer value: %d\n", kMod, int(ms));
    return kOk;
}

uint8_t unifiedLastCode() { return gLastCode.load(); }

}  // namespace netcore
