// The Wi-Fi service's power resource, the priority scan that moves the
// device to its highest-priority network when it comes into range, and the
// network watchdog that restarts the Wi-Fi stack when good connectivity is
// not confirmed for a while.
#ifndef NETCORE_POWER_WATCHDOG_H
#define NETCORE_POWER_WATCHDOG_H

#include <stdint.h>

#include "ujo_pwr.h"

namespace netcore {

// "C" when the SSID of a connection information record holds the
// companion device's soft access point prefix and, behind it, its suffix
// (settings), else "-".
const char *accessPointMarker(const uint8_t *info);

// ---- power ----
void wifiSvcPwrInit();
ujoPWR_resource_t wifiSvcPowerHandle();
// Acquires or releases `handle` when `held` says it is needed; logs with
// `what` ("WifiDiags", "VQX", ...).
void pwrAcquire(ujoPWR_resource_t handle, bool *held, const char *tag, const char *what);
void pwrRelease(ujoPWR_resource_t handle, bool *held, const char *tag, const char *what);

// ---- priority scan ----
constexpr uint32_t kPrioStepMs = 120000;
constexpr uint32_t kPrioMaxMs = 1800000;
constexpr uint32_t kPrioScanTimeoutMs = 10000;
void prioWifiConnected();
void prioWifiDisconnected();
// The current background interval (0: not started).
uint32_t prioInterval();

// ---- network watchdog ----
typedef int (*WatchdogAction)();
constexpr uint32_t kWatchdogRestartMs = 180000;
constexpr uint32_t kWatchdogPauseMs = 1800000;
int netWatchdogInit(uint32_t timeoutMs, WatchdogAction action);
int netWatchdogEnable();
int netWatchdogDisable();
void netWatchdogReset();
bool netWatchdogRestartInProgress();
// Without text: the emulation counter, consuming one step; with text: sets
// it (0 on success).
int netWatchdogTriggerNetRecovery(const char *text);
void netWatchdogDeinit();

}  // namespace netcore

#endif
