// The diagnostics round on the network manager's thread: start, pings,
// classification, the status actions and the network bounce.
#include "wifi_diags.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "diag_bounce.h"
#include "diag_classify.h"
#include "diag_metric.h"
#include "diag_ping_target.h"
#include "diag_report.h"
#include "http_test.h"
#include "netsvc_internal.h"
#include "qzm_metrics.h"
#include "cutils/properties.h"
#include "ujo_nethal.h"
#include "power_watchdog.h"
#include "unified.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr uint32_t kWatchdogTimeoutMs = 900000;
constexpr int kForcedBadMax = 15;
constexpr int kWakeUpTimer = 2;
constexpr int kPlainTimer = 0;
constexpr int kTimerExists = -26;
constexpr int kCaptiveConnected = 1;
constexpr size_t kGatewayOffset = 44;
constexpr size_t kNameServerOffset = 64;
constexpr size_t kBssidSize = 6;
constexpr size_t kConnectionInfoSize = 76;
constexpr uint64_t kStateChangeRepeatMs = 43200000;
constexpr size_t kStatsSize = 16;
constexpr size_t kPingStatsOffset = 8;
constexpr size_t kHttpStatsOffset = 88;
constexpr const char *kBounceMetric = "wifidiags-bounce";
constexpr const char *kStateChangeMetric = "wifidiags-state-change";
// Setting: the public resolvers the platform preconfigures (not pinged).
constexpr const char *kPropPreconfiguredDns = "persist.netsvc.preconfigured_dns";
constexpr const char *kDefaultPreconfiguredDns = "8.8.8.8,8.8.4.4";

// Read by the round timer's thread as well.
std::atomic<uint8_t> gMonitoring{0};

struct Diags {
    DiagAddress targets[kTargetCount];
    ujoTime_timer_t roundTimer = nullptr;
    ujoTime_timer_t bounceTimer = nullptr;
    BounceState bounce;
    bool bounceInProgress = false;
    ujoTime_spec_t sequenceStart{};
    uint8_t bssid[kBssidSize] = {};
    char apMarker[2] = {'-', 0};
    ujoPWR_resource_t power = nullptr;
    bool wakeLock = false;
    // State-change metric.
    uint32_t lastStatus = kDiagUnknown;
    uint8_t lastIndex = 0;
    ujoTime_spec_t lastRecord{};
};

Diags gDiags;

// The watchdog's restart: the station leaves its network and the Wi-Fi
// stack (the supplicant with it) starts again.
int asyncNetworkRestart() {
    if (ujoWifiHal_disconnect() != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: disconnection failed.", kMod);
    return ujoWifiHal_restart();
}

uint64_t nowMs() {
    ujoTime_spec_t now{};
    diagGetTime(&now);
    return diagTimeSpecToMs(now);
}

void startRound() {
    pwrAcquire(gDiags.power, &gDiags.wakeLock, kMod, "WifiDiags");
    diagSetCaptivePortalAuth(false);
    netMgrSetMsg(kMsgRunPingTest);
}

void roundTimerCb(void *) {
    if (gMonitoring != 1) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=RUN_TEST_CONTINUOUSLY", kMod);
    startRound();
}

void bounceTimerCb(void *) { netMgrSetMsg(kMsgBounceTimeout); }

bool createTimer(ujoTime_timer_t *timer, int type, ujoTime_timerCallback_t cb, const char *failure) {
    const int rc = ujoTime_timerNew(timer, type, 0, cb, nullptr);
    if (rc == 0 || rc == kTimerExists) return true;
    ujoLog_log(0, kLogError, kTag, failure, kMod);
    return false;
}


void loadResolvers() {
    char value[PROPERTY_VALUE_MAX];
    property_get(kPropPreconfiguredDns, value, kDefaultPreconfiguredDns);
    std::vector<std::string> list;
    std::string all(value);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) list.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    diagSetPreconfiguredResolvers(std::move(list));
}

// The gateway and name servers of the default interface.
void loadTargets() {
    loadResolvers();
    for (DiagAddress &a : gDiags.targets) a = DiagAddress{};
    ujoNetSvc_intf_t active{};
    uint8_t info[UJO_NETHAL_IPINFO_SIZE] = {};
    if (getDefaultInterfaceName(&active) != 0 || diagReadIpInfo(active.name, info) != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: getting IP info.", kMod);
    } else {
        gDiags.targets[kTargetGateway] = decodeDiagAddress(info + kGatewayOffset);
        for (int n = 0; n < 3; ++n)
            gDiags.targets[kTargetNs1 + n] = decodeDiagAddress(info + kNameServerOffset + n * kDiagAddressSize);
    }
    DiagAddress &local = gDiags.targets[kTargetLocalhost];
    local.family = 2;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(local.bytes, loopback, sizeof loopback);
}

void currentBssid(uint8_t out[kBssidSize]) {
    uint8_t info[kConnectionInfoSize];
    stationConnectionInfo(info);
    std::memcpy(out, info, kBssidSize);
}

uint64_t readU64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void markAccessPoint() {
    uint8_t info[kConnectionInfoSize];
    stationConnectionInfo(info);
    gDiags.apMarker[0] = accessPointMarker(info)[0];
}

void recordBounceRecovery(bool sameAp, uint64_t seconds) {
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    qzmAddMetadata(&set, "key=%s;metadata=%s;metadata1=%ld", "s", sameAp ? "1" : "0", gDiags.bounce.counter);
    if (gDiags.apMarker[0] != '-') qzmAddMetadata(&set, "metadata3=%s", gDiags.apMarker);
    qzmRecord(kBounceMetric, static_cast<double>(seconds), "s", &set);
}

// The state-change record: on a new status, a GOOD status through another
// name server, or every twelve hours of the same known status.
void stateChangeMetric(uint32_t status, bool httpPassed, int nameServer) {
    const uint8_t index = httpPassed ? 0 : static_cast<uint8_t>(nameServer);
    const uint32_t previous = gDiags.lastStatus;
    const uint8_t previousIndex = gDiags.lastIndex;
    gDiags.lastStatus = status;
    if (status == kDiagGood) gDiags.lastIndex = index;
    const uint64_t sinceRecord = diagElapsedMs(gDiags.lastRecord);
    const bool record = status != previous || (status == kDiagGood && index != previousIndex) ||
                        (status != kDiagUnknown && sinceRecord >= kStateChangeRepeatMs);
    if (!record) return;
    diagGetTime(&gDiags.lastRecord);
    uint8_t report[kDiagReportSize];
    diagGetReport(report);
    std::string tag;
    const uint8_t *entry = nullptr;
    if (status == kDiagGood && httpPassed) {
        entry = report + kHttpStatsOffset;
        tag = entry[1] == 0 ? "P" : "S";
    } else if (status == kDiagGood && nameServer > 0) {
        tag = "D" + std::to_string(nameServer);
        entry = report + kPingStatsOffset + kStatsSize * (kTargetNs1 + nameServer - 1);
    } else if (status == kDiagLocal) {
        tag = "G";
        entry = report + kPingStatsOffset + kStatsSize * kTargetGateway;
    }
    uint64_t value = 0, loss = 0;
    if (entry) {
        const unsigned total = unsigned(entry[0]) + entry[1];
        loss = total ? entry[1] * 100u / total : 0;
        value = readU64(entry + 8);
        if (entry == report + kHttpStatsOffset) value /= 10;
    }
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    qzmAddMetadata(&set, "%s", diagStateChangeMetadata(status, previous, tag, value, loss).c_str());
    qzmRecord(kStateChangeMetric, static_cast<double>(sinceRecord / 1000), "s", &set);
}

void bounceSuccessCheck() {
    if (gDiags.bounceInProgress) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=networkBounceSuccess", kMod);
        if (ujoTime_timerStop(gDiags.bounceTimer) != 0)
            ujoLog_log(0, kLogError, kTag, "%s: Error: bounce timer stop failed.", kMod);
        uint8_t bssid[kBssidSize];
        currentBssid(bssid);
        const uint64_t recovery = diagElapsedMs(gDiags.sequenceStart) / 1000;
        ujoLog_log(0, kLogInfo, kTag, "%s: event=networkBounce, action=networkBounceSuccess, recovery_time_s=%u", kMod,
                   unsigned(recovery));
        const bool sameAp = std::memcmp(bssid, gDiags.bssid, kBssidSize) == 0;
        recordBounceRecovery(sameAp, recovery);
        if (!sameAp) ujoLog_log(0, kLogInfo, kTag, "%s: network-bounce connected to the other AP", kMod);
    }
    ujoLog_log(0, kLogDebug, kTag, "%s: event=networkBounce, action=clearNetworkBounceQzmMetricsVariables, startTime=%llu",
               kMod, static_cast<unsigned long long>(diagTimeSpecToMs(gDiags.sequenceStart)));
    gDiags.sequenceStart = ujoTime_spec_t{};
    gDiags.bounceInProgress = false;
    gDiags.bounce.counter = 0;
    gDiags.bounce.disabled = false;
}

void performBounce(uint64_t now) {
    if (!isActiveInterfaceWlan()) return;
    diagCountBounce(gDiags.bounce, now);
    uint8_t bssid[kBssidSize];
    currentBssid(bssid);
    if (bssid[0] || bssid[1] || bssid[2]) std::memcpy(gDiags.bssid, bssid, kBssidSize);
    markAccessPoint();
    if (ujoWifiHal_disconnect() != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: disconnection failed.", kMod);
    if (ujoWifiHal_reconnect() != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: reconnection failed.", kMod);
    if (gDiags.bounce.counter == 1) qzmVlog(kBounceMetric, 1.0, "count", "a");
    if (diagTimeSpecToMs(gDiags.sequenceStart) == 0 && gDiags.bounce.counter == 1) {
        ujoLog_log(0, kLogDebug, kTag, "%s: event=networkBounce, action=initializeNetworkBounceQzmMetricsVariables",
                   kMod);
        diagGetTime(&gDiags.sequenceStart);
    }
    ujoLog_log(0, kLogDebug, kTag, "%s: event=networkBounce, action=updateNetworkBounceQzmMetricsVariables, startTime=%llu",
               kMod, static_cast<unsigned long long>(diagTimeSpecToMs(gDiags.sequenceStart)));
    gDiags.bounceInProgress = true;
    if (ujoTime_timerStart(gDiags.bounceTimer, kDiagBounceMs) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Error: bounce timer start failed.", kMod);
}

void actOn(const DiagVerdict &verdict) {
    diagSetStatus(verdict.status);
    switch (verdict.status) {
    case kDiagGood:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=GOOD_CONNECTION", kMod);
        bounceSuccessCheck();
        unifiedHandleGoodConnection();
        netWatchdogReset();
        stateChangeMetric(kDiagGood, verdict.httpPassed, verdict.nameServer);
        break;
    case kDiagLocal:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=LOCAL_CONNECTION", kMod);
        bounceSuccessCheck();
        unifiedHandleLocalConnection();
        netWatchdogReset();
        stateChangeMetric(kDiagLocal, false, 0);
        break;
    case kDiagBad: {
        ujoLog_log(0, kLogWarn, kTag, "%s: event=BAD_CONNECTION", kMod);
        stateChangeMetric(kDiagBad, false, 0);
        unifiedHandleBadConnection();
        const uint64_t now = nowMs();
        if (!netWatchdogRestartInProgress() && diagShouldBounce(gDiags.bounce, now)) performBounce(now);
        break;
    }
    default:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=UNKNOWN_CONNECTION", kMod);
        stateChangeMetric(kDiagUnknown, false, 0);
        break;
    }
}

}  // namespace

void diagInit() {
    diagStopMonitoring();
    const ujoTime_timer_t round = gDiags.roundTimer, bounce = gDiags.bounceTimer;
    gDiags = Diags{};
    gDiags.roundTimer = round;
    gDiags.bounceTimer = bounce;
    if (bounce) ujoTime_timerStop(bounce);
    diagReportReset();
    diagGetTime(&gDiags.lastRecord);
    netWatchdogInit(kWatchdogTimeoutMs, asyncNetworkRestart);
}

void diagDeinit() {
    gMonitoring = 0;
    if (gDiags.roundTimer) ujoTime_timerDelete(gDiags.roundTimer);
    if (gDiags.bounceTimer) ujoTime_timerDelete(gDiags.bounceTimer);
    gDiags.roundTimer = nullptr;
    gDiags.bounceTimer = nullptr;
}

void diagStartMonitoring() {
    if (isActiveInterfaceWlan()) {
        const int rc = netWatchdogEnable();
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: Failed to enable network watchdog: %d", kMod, rc);
    } else {
        const int rc = netWatchdogDisable();
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: Failed to disable network watchdog: %d", kMod, rc);
    }
    if (gMonitoring) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=START_WIFI_DIAGS, action=startMonitoring", kMod);
    gMonitoring = 1;
    diagReportReset();
    httpTestInitProfiles();
    loadTargets();
    createTimer(&gDiags.roundTimer, kWakeUpTimer, roundTimerCb, "%s: Error: wifidiags timer create failed.");
    createTimer(&gDiags.bounceTimer, kPlainTimer, bounceTimerCb, "%s: Error: bounce timer create failed.");
    gDiags.power = wifiSvcPowerHandle();
    if (!gDiags.power) ujoLog_log(0, kLogWarn, kTag, "%s: cannot get power resource handle", kMod);
    startRound();
}

void diagStopMonitoring() {
    if (!gMonitoring) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=STOP_WIFI_DIAGS, action=stopMonitoring", kMod);
    gMonitoring = 0;
    pwrRelease(gDiags.power, &gDiags.wakeLock, kMod, "WifiDiags");
    const int rc = gDiags.roundTimer ? ujoTime_timerStop(gDiags.roundTimer) : 0;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: wifidiags timer stop failed: %d", kMod, rc);
}

uint8_t diagInMonitoring() { return gMonitoring; }

void diagRunPingTest() {
    if (gMonitoring != 1) return;
    for (int t = 0; t < kTargetCount; ++t) diagPingTarget(t, gDiags.targets[t], gDiags.targets[kTargetGateway]);
    diagClearHttpStats();
    netMgrSetMsg(kMsgRunHttpTest);
}

void diagReportNetworkStatistics() {
    const int emulation = netWatchdogTriggerNetRecovery(nullptr);
    const bool forceBad = emulation >= 1 && emulation <= kForcedBadMax;
    const DiagVerdict verdict =
        diagClassify(diagTestResult(), netMgrCaptivePortalState() == kCaptiveConnected, forceBad);
    actOn(verdict);
    if (!diagCaptivePortalAuth()) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=evaluatingCaptivePortal", kMod);
        netMgrSetMsg(kMsgEvaluateCaptive);
    }
    if (!gDiags.roundTimer || ujoTime_timerStart(gDiags.roundTimer, kDiagRoundMs) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s: wifidiags timer start failed.", kMod, __func__);
    pwrRelease(gDiags.power, &gDiags.wakeLock, kMod, "WifiDiags");
}

void diagOnBounceTimeout() { gDiags.bounceInProgress = false; }

}  // namespace netcore
