// Antenna diversity: once the internet is reachable, and every hour while
// connected, switch to the other antenna when it hears the access point
// better.
#include "netsvc_internal.h"

#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <atomic>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoAntDiv";
constexpr uint32_t kCheckPeriodMs = 3600000;
// At this signal level or stronger the other antenna is not even measured.
constexpr int8_t kGoodEnough = -56;
constexpr int kOtherReads = 3;
constexpr uint32_t kPeriodicTimer = 1;

// Zero turns the automatic check on; with the initial 1, antDivNetworkConnected() does nothing.
std::atomic<uint8_t> gSetting{1};
ujoTime_timer_t gTimer = nullptr;

void check() {
    ujoLog_log(0, kLogInfo, kTag, "%s: Check Antenna switch", kMod);
    int8_t current = 0;
    if (ujoWifiHal_getRssi(&current) != 0) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Failed on getting rssi", kMod);
        // A failed reading becomes 0, which passes the kGoodEnough test below, so the antenna
        // stays as it is.
        current = 0;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: Current rssi = %d", kMod, current);
    if (current >= kGoodEnough) {
        ujoLog_log(0, kLogInfo, kTag, "%s: No need for antenna switch", kMod);
        return;
    }
    int8_t other = 0;
    bool read = false;
    // Stops at the first success, after at most three tries.
    for (int attempt = 0; attempt < kOtherReads && !read; ++attempt) read = ujoWifiHal_getOtherAntRssi(&other) == 0;
    if (!read) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Failed on getting other antenna rssi", kMod);
        other = 0;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: Current rssi = %d, Other ant rssi = %d", kMod, current, other);
    // Zero marks a failed reading. Otherwise the less negative value wins: -60 beats a current
    // -70, while equal values cause no switch.
    if (other != 0 && other > current) {
        if (ujoWifiHal_switchAntenna() == 0) {
            ujoLog_log(0, kLogInfo, kTag, "%s: antenna switch succeeded", kMod);
        } else {
            ujoLog_log(0, kLogError, kTag, "%s: Failed on switch antenna", kMod);
            ujoLog_log(0, kLogError, kTag, "%s: antenna switch failed", kMod);
        }
        return;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: No need for antenna switch", kMod);
}

void timerFired(void *) {
    ujoLog_log(0, kLogInfo, kTag, "%s: Antenna switch timer cb", kMod);
    check();
}

}  // namespace

void antDivInit() {}

// Only stores the value; it is read at the next antDivNetworkConnected(), and a timer already
// running is not touched.
int antDivSetAntenna(uint8_t setting) {
    gSetting = setting;
    return kOk;
}

// Checks once at once, then leaves the repeats to the timer. Returns 0 also when the setting
// disables it, and -1 when the timer cannot be created or started.
int8_t antDivNetworkConnected() {
    if (gSetting.load() != 0) return 0;
    check();
    const int created = ujoTime_timerNew(&gTimer, 0, kPeriodicTimer, timerFired, nullptr);
    // An existing timer is fine: disconnecting only stops it, so a reconnection finds the earlier
    // one and restarts it.
    if (created != 0 && created != UJO_OSAL_EXISTS) {
        ujoLog_log(0, kLogError, kTag, "%s: antenna switch timer create failed: %d", kMod, created);
        return -1;
    }
    const int started = ujoTime_timerStart(gTimer, kCheckPeriodMs);
    if (started != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerStart failed: %d", kMod, started);
        return -1;
    }
    return 0;
}

int8_t antDivNetworkDisconnected() {
    // No timer was ever created, for instance because the setting disabled the check.
    if (!gTimer) return 0;
    const int rc = ujoTime_timerStop(gTimer);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerStop failed: %d", kMod, rc);
        return -1;
    }
    return 0;
}

void antDivDeinit() {
    if (gTimer) ujoTime_timerDelete(gTimer);
    // Cleared so that a later disconnect or second deinit does not use the deleted timer.
    gTimer = nullptr;
}

}  // namespace netcore
