// The diagnostics round on the network manager's thread: start, pings,
// classification, the status actions and the network bounce.
#include "wifi_diags.h"

#include <atomic>
#include <cstring>

#include "diag_bounce.h"
#include "diag_classify.h"
#include "diag_ping_target.h"
#include "diag_report.h"
#include "http_test.h"
#include "netsvc_internal.h"
#include "ujo_nethal.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr int kWakeUpTimer = 2;
constexpr int kPlainTimer = 0;
constexpr int kTimerExists = -26;
constexpr int kCaptiveConnected = 1;
constexpr size_t kGatewayOffset = 44;
constexpr size_t kNameServerOffset = 64;
constexpr size_t kBssidSize = 6;
constexpr size_t kConnectionInfoSize = 76;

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
};

Diags gDiags;

uint64_t nowMs() {
    ujoTime_spec_t now{};
    diagGetTime(&now);
    return diagTimeSpecToMs(now);
}

void roundTimerCb(void *) {
    if (gMonitoring != 1) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=RUN_TEST_CONTINUOUSLY", kMod);
    diagSetCaptivePortalAuth(false);
    netMgrSetMsg(kMsgRunPingTest);
}

void bounceTimerCb(void *) { netMgrSetMsg(kMsgBounceTimeout); }

bool createTimer(ujoTime_timer_t *timer, int type, ujoTime_timerCallback_t cb, const char *failure) {
    const int rc = ujoTime_timerNew(timer, type, 0, cb, nullptr);
    if (rc == 0 || rc == kTimerExists) return true;
    ujoLog_log(0, kLogError, kTag, failure, kMod);
    return false;
}

void startRound() {
    diagSetCaptivePortalAuth(false);
    netMgrSetMsg(kMsgRunPingTest);
}

// The gateway and name servers of the default interface.
void loadTargets() {
    for (DiagAddress &a : gDiags.targets) a = DiagAddress{};
    ujoNetSvc_intf_t active{};
    uint8_t info[UJO_NETHAL_IPINFO_SIZE] = {};
    if (getDefaultInterfaceName(&active) != 0 || ujoNetHal_getIpInfo(active.name, info) != 0) {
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
        if (std::memcmp(bssid, gDiags.bssid, kBssidSize) != 0)
            ujoLog_log(0, kLogInfo, kTag, "%s: network-bounce connected to the other AP", kMod);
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
    if (ujoWifiHal_disconnect() != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: disconnection failed.", kMod);
    if (ujoWifiHal_reconnect() != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: reconnection failed.", kMod);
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
        break;
    case kDiagLocal:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=LOCAL_CONNECTION", kMod);
        bounceSuccessCheck();
        break;
    case kDiagBad: {
        ujoLog_log(0, kLogWarn, kTag, "%s: event=BAD_CONNECTION", kMod);
        const uint64_t now = nowMs();
        if (diagShouldBounce(gDiags.bounce, now)) performBounce(now);
        break;
    }
    default:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=UNKNOWN_CONNECTION", kMod);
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
}

void diagDeinit() {
    gMonitoring = 0;
    if (gDiags.roundTimer) ujoTime_timerDelete(gDiags.roundTimer);
    if (gDiags.bounceTimer) ujoTime_timerDelete(gDiags.bounceTimer);
    gDiags.roundTimer = nullptr;
    gDiags.bounceTimer = nullptr;
}

void diagStartMonitoring() {
    if (gMonitoring) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=START_WIFI_DIAGS, action=startMonitoring", kMod);
    gMonitoring = 1;
    diagReportReset();
    httpTestInitProfiles();
    loadTargets();
    createTimer(&gDiags.roundTimer, kWakeUpTimer, roundTimerCb, "%s: Error: wifidiags timer create failed.");
    createTimer(&gDiags.bounceTimer, kPlainTimer, bounceTimerCb, "%s: Error: bounce timer create failed.");
    startRound();
}

void diagStopMonitoring() {
    if (!gMonitoring) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: event=STOP_WIFI_DIAGS, action=stopMonitoring", kMod);
    gMonitoring = 0;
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
    const DiagVerdict verdict =
        diagClassify(diagTestResult(), netMgrCaptivePortalState() == kCaptiveConnected, false);
    actOn(verdict);
    if (!diagCaptivePortalAuth()) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=evaluatingCaptivePortal", kMod);
        netMgrSetMsg(kMsgEvaluateCaptive);
    }
    if (!gDiags.roundTimer || ujoTime_timerStart(gDiags.roundTimer, kDiagRoundMs) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s: wifidiags timer start failed.", kMod, __func__);
}

void diagOnBounceTimeout() { gDiags.bounceInProgress = false; }

}  // namespace netcore
