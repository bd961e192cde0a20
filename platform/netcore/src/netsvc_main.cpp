// Start-up and shut-down of the network service.
#include "netsvc_internal.h"
#include "power_watchdog.h"
#include "statistic.h"
#include "unified.h"

#include "static_config.h"
#include "ujo_wifihal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" UJO_NETSVC_EXPORT ujoNetSvc_intf_t g_wlan0_intf = {netcore::kIfWifi, "wlan0", 1, 2, {0, 0}};

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetSvc";
constexpr uint8_t kWlanPriority = 2;
constexpr uint32_t kStationEnable = 121;

}  // namespace

int netSvcInit() {
    iftblInit();
    Registration self{};
    self.record.type = kIfNetSvc;
    self.sync = netSvcSyncIftbl;
    self.async = netSvcAsyncIftbl;
    int rc = registerInterface(&self);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to register interface: %d", kMod, rc);
        return rc;
    }
    rc = intfCtrlInit();
    if (rc == 0) ifaceconfig::loadConfig();
    return rc;
}

int wifiSvcInit() {
    Registration wlan{};
    wlan.record.type = kIfWifi;
    std::strncpy(wlan.record.name, "wlan0", kIfNameSize - 1);
    wlan.record.priority = kWlanPriority;
    wlan.sync = wifiSvcSyncIftbl;
    wlan.async = wifiSvcAsyncIftbl;
    const int rc = registerInterface(&wlan);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to register interface: %d", kMod, rc);
        return rc;
    }
    g_wlan0_intf = wlan.record;
    ujoLog_log(0, kLogInfo, kTag, "%s: ujo wifi svc got %s if id %u ", kMod, g_wlan0_intf.name, g_wlan0_intf.if_id);
    return kOk;
}

int wifiSvcStart() {
    int rc = wifiDispatcherInit();
    if (rc != 0) return rc;
    if (registerPublishers() != 0) return kFail;
    wifiSvcPwrInit();
    wifiStatisticInit();
    wifiSvcReset();
    wifiSvcLoadStores();
    softApInit();
    // The station machine starts the HAL. Without the Wi-Fi host the
    // service still serves its callers; Wi-Fi reports itself not ready
    // until the host is reached.
    return wifiDispatchMsg(kStationEnable, nullptr, 0);
}

int wifiSvcStop() {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujo wifi service stop", kMod);
    ujoWifiHal_stop();
    wifiDispatcherDeInit();
    deregisterPublishers();
    return kOk;
}

int netSvcStart() {
    int rc = rpcInit();
    if (rc != 0) return rc;
    rc = netMgrInit();
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_NetMgr_init failed", kMod);
        return kFail;
    }
    unifiedInit();
    return kOk;
}

int netSvcStop() {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujo network service stop", kMod);
    rpcDeInit();
    unifiedDeinit();
    netMgrFree();
    return kOk;
}

int initMainLoop(int flag) {
    int rc = netSvcInit();
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to initialize net service: %d", kMod, rc);
        return rc;
    }
    rc = wifiSvcInit();
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to initialize wifi service: %d", kMod, rc);
        return rc;
    }
    rc = wifiSvcStart();
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to start wifi service: %d", kMod, rc);
        return rc;
    }
    rc = netSvcStart();
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to start net service: %d", kMod, rc);
        wifiSvcStop();
        return rc;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: ujo net svc netmgr start", kMod);
    netMgrStart();
    if (flag == 1) {
        wifiSvcStop();
        netSvcStop();
    }
    return kOk;
}

}  // namespace netcore

using namespace netcore;

extern "C" UJO_NETSVC_EXPORT void ujoNetSvc_create(void) {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetSvc_create() not needed here", kMod);
}

extern "C" UJO_NETSVC_EXPORT void ujoNetSvc_requestStop(void) { netMgrStop(); }

extern "C" UJO_NETSVC_EXPORT int ujoNetSvc_main(int argc, char **argv) {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetSvc_main enter", kMod);
    bool daemonise = false;
    // The host's own options may sit beside ours; only "-B" is ours.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "-B") == 0)
            daemonise = true;
        else if (argv[i] && argv[i][0] == '-')
            ujoLog_log(0, kLogWarn, kTag, "%s: unknown option: %d", kMod, argv[i][1]);
    }
    if (daemonise) {
        const pid_t pid = fork();
        if (pid < 0) {
            ujoLog_log(0, kLogError, kTag, "%s: error creating daemon", kMod);
            std::exit(1);
        }
        if (pid > 0) std::exit(0);
        umask(0);
        ujoLog_log(0, kLogInfo, kTag, "%s: daemon created", kMod);
    }
    int rc = ujoWifiHal_init(nullptr);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to initialize wifi hal: %d", kMod, rc);
        return rc;
    }
    rc = initMainLoop(1);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_initMainLoop: %d", kMod, rc);
        return rc;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoWifiSvc_main exit", kMod);
    return kOk;
}
