// Timer callbacks run on the osal timer thread; the reset, enable and
// disable calls on the manager's or the Wi-Fi dispatcher's thread. The
// watchdog's flags are atomics, its records are written by one side at a
// time (the timer is stopped or not yet armed while the other writes).
#include "power_watchdog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "cutils/properties.h"
#include "diag_report.h"
#include "netsvc_internal.h"
#include "qzm_metrics.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kPwrMod = "UjoWifiSvcLPM";
constexpr const char *kPrioMod = "UjoWifiSvcPrio";
constexpr const char *kDogMod = "++++ TRUMBIX ++++";
constexpr const char *kCaller = "WifiSvcLPM";
constexpr uint32_t kPwrType = 1;
constexpr uint32_t kDogPwrType = 0;
constexpr uint32_t kDogPwrOption = 180;
constexpr int kWakeUpTimer = 2;
constexpr int kTimerExists = -26;
constexpr uint32_t kWifiMsgScanAndConnect = 67;
constexpr size_t kProfileSize = UJO_WIFIHAL_PROFILE_SIZE;
constexpr size_t kOffSsidLength = 32;
constexpr size_t kOffSecurity = 208;
constexpr size_t kOffStatus = 216;
constexpr size_t kOffPriority = 412;
constexpr uint32_t kStatusDisabled = 1;
constexpr size_t kInfoSize = 76;
constexpr size_t kInfoSsid = 6;
constexpr size_t kInfoSsidLength = 38;
constexpr size_t kInfoSecurity = 40;
constexpr size_t kBssidSize = 6;
constexpr int kEmulationSelfRecovery = 16;
constexpr const char *kWatchdogMetric = "network-watchdog";
constexpr const char *kPropCompanionPrefix = "persist.netsvc.companion_ap_prefix";
constexpr const char *kPropCompanionSuffix = "persist.netsvc.companion_ap_suffix";

std::once_flag gPwrOnce;
ujoPWR_resource_t gPower = nullptr;

bool createTimer(ujoTime_timer_t *t, int type, ujoTime_timerCallback_t cb) {
    const int rc = ujoTime_timerNew(t, type, 0, cb, nullptr);
    return rc == 0 || rc == kTimerExists;
}

// ---- the current connection and the profiles ----

void connection(uint8_t info[kInfoSize]) { stationConnectionInfo(info); }

bool connectedOnHighestPriority() {
    static uint8_t list[UJO_WIFIHAL_MAX_PROFILES * kProfileSize];
    static std::mutex listMutex;
    std::lock_guard<std::mutex> lock(listMutex);
    uint32_t count = 0;
    const int rc = ujoWifiHal_getConfiguredNetworks(&count, list);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: Get config list failed(%d)", kPrioMod, rc);
        return false;
    }
    if (count == 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: No saved wifi conf", kPrioMod);
        return false;
    }
    if (count > UJO_WIFIHAL_MAX_PROFILES) count = UJO_WIFIHAL_MAX_PROFILES;
    uint8_t info[kInfoSize];
    connection(info);
    int highest = -1, connected = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = list + i * kProfileSize;
        if (readU32(p + kOffStatus) == kStatusDisabled) continue;
        highest = std::max<int>(highest, p[kOffPriority]);
        const bool same = p[kOffSsidLength] == info[kInfoSsidLength] && p[kOffSsidLength] <= 32 &&
                          std::memcmp(p, info + kInfoSsid, p[kOffSsidLength]) == 0 &&
                          readU32(p + kOffSecurity) == readU32(info + kInfoSecurity);
        if (same && connected < 0) connected = p[kOffPriority];
    }
    if (connected < 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: Can't find the connected profile", kPrioMod);
        return false;
    }
    if (connected == highest) {
        ujoLog_log(0, kLogInfo, kTag, "%s: Cur conn is highest priority %d", kPrioMod, highest);
        return true;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: Not highest priority hi=%d, conn=%d", kPrioMod, highest, connected);
    return false;
}

// ---- priority scan ----

struct Prio {
    ujoTime_timer_t background = nullptr;
    ujoTime_timer_t scanTimeout = nullptr;
    std::atomic<uint32_t> interval{0};
    bool held = false;
};
Prio gPrio;
std::mutex gPrioMutex;  // the wake-lock flag: timer thread and dispatcher

void prioReleaseLock() {
    std::lock_guard<std::mutex> lock(gPrioMutex);
    if (!gPrio.held) return;
    if (ujoPWR_releaseResources(wifiSvcPowerHandle()) == 0) {
        gPrio.held = false;
        ujoLog_log(0, kLogInfo, kTag, "%s: Released prio wakelock", kPrioMod);
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to release prio wakelock", kPrioMod);
    }
}

void prioScanCb(void *);

void prioStartBackground() {
    if (gPrio.background) ujoTime_timerStop(gPrio.background);
    if (!createTimer(&gPrio.background, kWakeUpTimer, prioScanCb))
        ujoLog_log(0, kLogError, kTag, "%s: Error: prio bg scan timer create failed %d.", kPrioMod, -1);
    uint32_t interval = gPrio.interval.load();
    if (interval == 0)
        interval = kPrioStepMs;
    else if (interval < kPrioMaxMs)
        interval += kPrioStepMs;
    gPrio.interval = interval;
    ujoLog_log(0, kLogInfo, kTag, "%s: Start Timer %dm for prio Bg scan", kPrioMod, int(interval / 60000));
    const int rc = ujoTime_timerStart(gPrio.background, interval);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: prio bg scan timer start failed %d.", kPrioMod, rc);
}

void prioScanTimeoutCb(void *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: prio scan timeout", kPrioMod);
    prioStartBackground();
    prioReleaseLock();
}

void prioScanCb(void *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: scan timer cb", kPrioMod);
    {
        std::lock_guard<std::mutex> lock(gPrioMutex);
        ujoPWR_resource_t power = wifiSvcPowerHandle();
        if (gPrio.held) {
            ujoLog_log(0, kLogWarn, kTag, "%s: Warning: prio wakelock is held arleady", kPrioMod);
        } else if (!power) {
            ujoLog_log(0, kLogError, kTag, "%s: Cannot get power resource handle", kPrioMod);
        } else if (ujoPWR_acquireResources(power) == 0) {
            gPrio.held = true;
            ujoLog_log(0, kLogInfo, kTag, "%s: Aquired prio wakelock", kPrioMod);
        } else {
            ujoLog_log(0, kLogError, kTag, "%s: Failed to aquire prio wakelock", kPrioMod);
        }
    }
    if (connectedOnHighestPriority()) {
        gPrio.interval = 0;
        prioReleaseLock();
        return;
    }
    int rc = createTimer(&gPrio.scanTimeout, 0, prioScanTimeoutCb) ? 0 : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: scan timer create failed: %d", kPrioMod, rc);
    if (rc == 0) {
        rc = ujoTime_timerStart(gPrio.scanTimeout, kPrioScanTimeoutMs);
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: scan timer start failed: %d", kPrioMod, rc);
    }
    if (rc != 0) prioReleaseLock();
    ujoLog_log(0, kLogInfo, kTag, "%s: trigger scan", kPrioMod);
    wifiDispatchMsg(kWifiMsgScanAndConnect, nullptr, 0);
}

// ---- network watchdog ----

struct Watchdog {
    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> attempts{0};
    uint32_t timeoutMs = 0;
    ujoTime_spec_t lastRestart{};
    ujoTime_spec_t lastReset{};
    ujoTime_timer_t timer = nullptr;
    WatchdogAction action = nullptr;
    uint8_t bssid[kBssidSize] = {};
    ujoPWR_resource_t power = nullptr;
};
Watchdog gDog;
std::atomic<int> gEmulation{0};

bool dogTimerRunning() { return gDog.timer && ujoTime_timerIsRunning(gDog.timer) == 1; }

void dogStart(uint32_t ms) {
    const int rc = gDog.timer ? ujoTime_timerStart(gDog.timer, ms) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: failed to start watchdog timer: %d", kDogMod, rc);
}

void dogTimerCb(void *) {
    if (!gDog.enabled.load()) return;
    if (!wifiSvcIsProfileEnabled()) {
        ujoLog_log(0, kLogInfo, kTag, "%s: No Wi-Fi profile enabled, disabling watchdog.", kDogMod);
        gDog.enabled = 0;
        gDog.attempts = 0;
        return;
    }
    const uint8_t attempts = gDog.attempts.load();
    ujoLog_log(0, kLogInfo, kTag, "%s: watchdog timer fired (attempt %d)", kDogMod, attempts + 1);
    uint8_t info[kInfoSize];
    connection(info);
    const char *marker = accessPointMarker(info);
    if (attempts < 2) {
        if (diagGetTime(&gDog.lastRestart) != 0) ujoLog_log(0, kLogError, kTag, "%s: Can't get time.", kDogMod);
        qzmVlog(kWatchdogMetric, 1.0, "count", "a");
        ujoLog_log(0, kLogWarn, kTag, "%s: Restarting network stack", kDogMod);
        gDog.attempts = static_cast<uint8_t>(attempts + 1);
        if (!gDog.power || ujoPWR_acquireResources(gDog.power) != 0)
            ujoLog_log(0, kLogError, kTag, "%s: error acquiring wake-lock", kDogMod);
        if (!gDog.action || gDog.action() != 0)
            ujoLog_log(0, kLogError, kTag, "%s: failed to restart network stack", kDogMod);
        dogStart(kWatchdogRestartMs);
        return;
    }
    const uint32_t pause = std::max<uint32_t>(kWatchdogPauseMs, 2 * gDog.timeoutMs);
    gDog.attempts = 0;
    ujoLog_log(0, kLogWarn, kTag, "%s: suspending (%dm) watchdog timer", kDogMod, int(pause / 60000));
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    qzmAddMetadata(&set, "key=%s", "f");
    if (marker[0] != '-') qzmAddMetadata(&set, "metadata3=%s", marker);
    qzmRecord(kWatchdogMetric, 1.0, "count", &set);
    dogStart(pause);
}

void rememberBssid() {
    uint8_t info[kInfoSize];
    connection(info);
    if (info[0] || info[1] || info[2]) std::memcpy(gDog.bssid, info, kBssidSize);
}

}  // namespace

// "C" when the SSID holds the companion prefix and, behind it, the suffix.
const char *accessPointMarker(const uint8_t *info) {
    const size_t length = info[kInfoSsidLength];
    if (length < 1 || length > 32) return "-";
    const std::string ssid(reinterpret_cast<const char *>(info + kInfoSsid), length);
    char prefix[PROPERTY_VALUE_MAX], suffix[PROPERTY_VALUE_MAX];
    property_get(kPropCompanionPrefix, prefix, "");
    property_get(kPropCompanionSuffix, suffix, "");
    if (!prefix[0]) return "-";
    const size_t at = ssid.find(prefix);
    if (at == std::string::npos) return "-";
    return ssid.find(suffix, at + std::strlen(prefix)) != std::string::npos ? "C" : "-";
}

// ---- power ----

void wifiSvcPwrInit() {
    std::call_once(gPwrOnce, [] {
        gPower = ujoPWR_createResource(kPwrType, kCaller, 0);
        if (!gPower) ujoLog_log(0, kLogError, kTag, "%s: Create Power Resource failed", kPwrMod);
    });
}

ujoPWR_resource_t wifiSvcPowerHandle() { return gPower; }

void pwrAcquire(ujoPWR_resource_t handle, bool *held, const char *tag, const char *what) {
    if (!handle || *held) return;
    const int rc = ujoPWR_acquireResources(handle);
    if (rc == 0) {
        *held = true;
        ujoLog_log(0, kLogInfo, kTag, "%s: %s acquire wakelock done", tag, what);
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: %s acquire wakelock failed (%d)", tag, what, rc);
    }
}

void pwrRelease(ujoPWR_resource_t handle, bool *held, const char *tag, const char *what) {
    if (!handle || !*held) return;
    const int rc = ujoPWR_releaseResources(handle);
    if (rc == 0) {
        *held = false;
        ujoLog_log(0, kLogInfo, kTag, "%s: %s release wakelock done", tag, what);
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: %s release wakelock failed (%d)", tag, what, rc);
    }
}

// ---- priority scan ----

void prioWifiConnected() {
    if (connectedOnHighestPriority()) {
        gPrio.interval = 0;
        if (gPrio.background) ujoTime_timerStop(gPrio.background);
        return;
    }
    prioStartBackground();
}

void prioWifiDisconnected() {
    if (gPrio.background) ujoTime_timerStop(gPrio.background);
    if (gPrio.scanTimeout) ujoTime_timerStop(gPrio.scanTimeout);
    prioReleaseLock();
}

uint32_t prioInterval() { return gPrio.interval.load(); }

// ---- network watchdog ----

int netWatchdogInit(uint32_t timeoutMs, WatchdogAction action) {
    if (timeoutMs == 0 || !action) return kInvalid;
    if (gDog.timer) ujoTime_timerStop(gDog.timer);
    const ujoTime_timer_t timer = gDog.timer;
    const ujoPWR_resource_t power = gDog.power;
    gDog.enabled = 0;
    gDog.attempts = 0;
    gDog.lastRestart = gDog.lastReset = ujoTime_spec_t{};
    std::memset(gDog.bssid, 0, sizeof gDog.bssid);
    gDog.timer = timer;
    const int rc = ujoTime_timerNew(&gDog.timer, 0, 0, dogTimerCb, nullptr);
    if (rc != 0 && rc != kTimerExists) {
        ujoLog_log(0, kLogError, kTag, "%s: failed to create watchdog timer", kDogMod);
        return rc;
    }
    gDog.timeoutMs = timeoutMs;
    gDog.action = action;
    // One resource for the process: the power manager's resources are not
    // given back, so a second initialisation keeps the first.
    gDog.power = power ? power : ujoPWR_createResource(kDogPwrType, kDogMod, kDogPwrOption);
    if (!gDog.power) ujoLog_log(0, kLogError, kTag, "%s: failed to get power handle", kDogMod);
    return rc;
}

int netWatchdogEnable() {
    int rc = 0;
    if (!gDog.enabled.load()) {
        rc = gDog.timer ? ujoTime_timerStart(gDog.timer, gDog.timeoutMs) : kFail;
        if (rc == 0) gDog.enabled = 1;
        ujoLog_log(0, kLogInfo, kTag, "%s: watchdog %s (%d)", kDogMod, rc == 0 ? "enabled" : "failed", rc);
    } else {
        ujoLog_log(0, kLogInfo, kTag, "%s: Network watchdog already enabled.", kDogMod);
        netWatchdogReset();
    }
    rememberBssid();
    return rc;
}

int netWatchdogDisable() {
    if (!gDog.enabled.load() || !dogTimerRunning()) return 0;
    ujoLog_log(0, kLogInfo, kTag, "%s: disabling watchdog timer", kDogMod);
    const int rc = ujoTime_timerStop(gDog.timer);
    gDog.enabled = 0;
    gDog.attempts = 0;
    return rc;
}

void netWatchdogReset() {
    const int emulation = gEmulation.load();
    if (emulation == kEmulationSelfRecovery) {
        gEmulation = 0;
    } else if (emulation != 0) {
        gEmulation = emulation - 1;
        if (emulation > kEmulationSelfRecovery) return;
    }
    if (!gDog.enabled.load() || !dogTimerRunning()) return;
    const uint8_t attempts = gDog.attempts.load();
    if (attempts != 0) {
        uint8_t info[kInfoSize];
        connection(info);
        const bool sameAp = std::memcmp(info, gDog.bssid, kBssidSize) == 0;
        const uint64_t seconds = diagElapsedMs(gDog.lastRestart) / 1000;
        const uint64_t offlineMinutes = diagElapsedMs(gDog.lastReset) / 60000;
        ujoLog_log(0, kLogInfo, kTag, "%s: network watchdog recovered %d %lus (offline %lum)", kDogMod,
                   sameAp ? 1 : 0, static_cast<unsigned long>(seconds), static_cast<unsigned long>(offlineMinutes));
        ujoMetric_vitalsMetadata_t set;
        ujoMetric_vitalsInitMetadata(&set, 0);
        qzmAddMetadata(&set, "key=%s;metadata=%s;metadata1=%d;metadata2=%lu;matadata3=%s", "s", sameAp ? "1" : "0",
                       attempts, static_cast<unsigned long>(offlineMinutes), accessPointMarker(info));
        qzmRecord(kWatchdogMetric, static_cast<double>(seconds), "s", &set);
        gDog.attempts = 0;
    }
    ujoLog_log(0, kLogDebug, kTag, "%s: resetting watchdog timer", kDogMod);
    dogStart(gDog.timeoutMs);
    if (diagGetTime(&gDog.lastReset) != 0) ujoLog_log(0, kLogError, kTag, "%s: Can't get time.", kDogMod);
}

bool netWatchdogRestartInProgress() { return gDog.attempts.load() != 0; }

int netWatchdogTriggerNetRecovery(const char *text) {
    if (!text) {
        const int value = gEmulation.load();
        if (value == kEmulationSelfRecovery) {
            gEmulation = 0;
            return 0;
        }
        if (value != 0) gEmulation = value - 1;
        return value;
    }
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (value < 0 || end == text) {
        ujoLog_log(0, kLogError, kTag, "%s: Invalid param %s (must be >= 0)", kDogMod, text);
        return kInvalid;
    }
    const int stored = value > 0xFFFF ? 0xFFFF : static_cast<int>(value);
    ujoLog_log(0, kLogInfo, kTag, "%s: Emulating %d %s", kDogMod, stored,
               stored < kEmulationSelfRecovery ? "network-bounce" : "network-self-recovery");
    gEmulation = stored;
    return 0;
}

void netWatchdogDeinit() {
    gDog.enabled = 0;
    if (gDog.timer) ujoTime_timerDelete(gDog.timer);
    gDog.timer = nullptr;
}

}  // namespace netcore
