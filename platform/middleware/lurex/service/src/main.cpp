// lurexd: the connectivity diagnostics daemon. Its analyzers run on one
// dispatcher thread; local clients reach it over socket-IPC service 14.
// Runs until the process ends. Its one optional argument names a platform
// configuration file (key=value lines) the platform starts with. On virtual
// time (UJO_OSAL_VIRTUAL_TIME=1) it serves the clock's control socket
// "/run/lurexd.ctl" under the device root ("advance <ms>" lines).
#include <cstdio>
#include <cstdlib>

#include "clock_control.h"
#include "lurex.h"
#include "lurex_cloud.h"
#include "lurex_events.h"
#include "lurex_ipc.h"
#include "lurex_system.h"
#include "lurex_wifi.h"
#include "ujo_log.h"
#include "ujo_osal.h"
#include "ujo_platform.h"

namespace {

constexpr const char *kTag = "ujoMain";
constexpr int kPrioritySlot = 3;
constexpr uint32_t kQueueLength = 20;
constexpr uint32_t kStackSize = 2048;
constexpr const char *kClockControl = "/run/lurexd.ctl";

// The analyzers this build has, in the table's order.
const lurexAnalyzer_t kAnalyzers[] = {
    lurexWifiSignalStrengthAnalyzer, lurexWifiDiagsAnalyzer,    lurexConnectivityAnalyzer,   lurexCaptivePortalAnalyzer,
    lurexConnectionStatusAnalyzer,   lurexCorvaneReachabilityAnalyzer, lurexSystemInfoAnalyzer, lurexTtsAnalyzer,
    lurexWifiLatencyAnalyzer,        lurexWifiPacketLossAnalyzer, lurexSoftwareUpdateAnalyzer, lurexLedPatternAnalyzer};

constexpr uint32_t kProactivePeriodSeconds = 86400;  // once a day
constexpr lurexResource_t kProactiveResources = 0xFFFFFFFBu;  // all but TTS

// The module's start on the dispatcher thread, once the analyzers are up.
int startCloud() {
    int rc = lurexMessaging_init();
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, "lurexd", "%s:%d: %s (%d)", "main.cpp", __LINE__, "Failure initializing LUREX messaging", rc);
        return rc;
    }
    rc = lurexSchedulePeriodicAnalysis(0, kProactivePeriodSeconds, lurexUpload, kProactiveResources);
    if (rc != 0)
        ujo_log(0, UJO_LOG_ERROR, "lurexd", "%s:%d: %s (%d)", "main.cpp", __LINE__, "Error dispatching periodic analysis", rc);
    return rc;
}

int failed(const char *what, int rc) {
    ujo_log(0, UJO_LOG_ERROR, kTag, what, rc);
    return rc;
}

// A file that cannot be opened starts the platform without configuration;
// one that does not parse ends the program.
int initPlatform(const char *configPath) {
    FILE *file = configPath != nullptr ? std::fopen(configPath, "r") : nullptr;
    if (file == nullptr) {
        const int rc = ujo_init();
        return rc != 0 ? failed("Platform init failed: %d", rc) : 0;
    }
    ujoUserConfig_t config{UJO_USER_CONFIG_VERSION, nullptr};
    int rc = ujoUserConfig_parser(file, &config);
    std::fclose(file);
    if (rc != 0) {
        std::free(config.settings);
        return failed("Config parse failed: %d", rc);
    }
    rc = ujo_initWithConfig(&config);
    std::free(config.settings);
    if (rc != 0) return failed("Platform init with config failed: %d", rc);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int rc = initPlatform(argc > 1 ? argv[1] : nullptr);
    if (rc != 0) return rc;
    if ((rc = ujoDispatcher_init()) != 0) return failed("Dispatcher init failed: %d", rc);
    if (ujoOsal_virtualTimeIsEnabled() && !port::hosts::serveClockControl(kClockControl))
        return failed("Clock control failed: %d", -1);
    if ((rc = lurexIpc_start()) != 0) return failed("IPC function failed: %d", rc);
    ujoDispatcher_t dispatcher = nullptr;
    rc = ujoDispatcher_create(&dispatcher, "ujo_lurexd_queue", kQueueLength, kStackSize, prio_config[kPrioritySlot]);
    if (rc != 0) return failed("Dispatcher create failed: %d", rc);
    if ((rc = ujoDispatcher_setSystemDispatcher(dispatcher)) != 0)
        return failed("Dispatcher set system dispatcher failed: %d", rc);
    tavira_client_s *metrics = ujoTavira_createClient();
    lurexMetrics_setClient(metrics);
    lurexModule_setActionExecutor(lurexExecuteAction);
    lurexModule_setStartHook(startCloud);
    ujo_log(0, UJO_LOG_INFO, kTag, "LUREX Initialized");
    if ((rc = lurexModule_register(dispatcher, kAnalyzers, sizeof(kAnalyzers) / sizeof(kAnalyzers[0]))) != 0)
        return failed("Dispatcher register module failed: %d", rc);
    ujoDispatcher_join(dispatcher);
    return 0;
}
