// The network service's socket-IPC service: each call is routed by its
// function and interface identifiers to the network service's own handlers
// or to the handlers the interface registered.
#include "netsvc_internal.h"
#include "diag_report.h"
#include "unified.h"

#include "ujo_nethal.h"
#include "ujo_osal.h"
#include "ujo_vipc.h"

#include <cstdlib>
#include <cstring>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetSvc";
constexpr uint16_t kServiceId = 1;
constexpr uint16_t kServerConfigCount = 10;
constexpr int kStartAttempts = 4;
constexpr uint32_t kRetryDelayMs = 1000;
constexpr uint16_t kClientUp = 0xFFFB;
constexpr uint16_t kClientDown = 0xFFFC;

constexpr uint8_t kFnLastNetSvc = 22;
constexpr uint8_t kFnGetNetworkState = 11;
constexpr uint8_t kFnGetInterfaceState = 12;
constexpr uint8_t kFnAsyncEvaluateCaptive = 51;
constexpr uint8_t kFnAsyncInterfaceState = 52;
constexpr uint8_t kFnPrivilegedList = 121;
// Accepted for a disabled interface: its country code and its enabling.
constexpr uint8_t kFnDisabledExempt1 = 109;
constexpr uint8_t kFnDisabledExempt2 = 116;
constexpr uint8_t kCaptiveUnknown = 3;

int32_t gHandle = -1;

bool exempt(uint8_t function) { return function == kFnDisabledExempt1 || function == kFnDisabledExempt2; }

// The Wi-Fi messages of the RPC functions (0: none).
uint8_t translate(uint8_t f) {
    switch (f) {
    case 1: return 1;
    case 4: return 19;
    case 5: return 29;
    case 6: return 30;
    case 9: return 17;
    case 10: return 16;
    case 11: return 15;
    case 12: return 31;
    case 14: return 32;
    case 15: return 33;
    case 22: return 18;
    case 52: return 68;
    case 111: return 12;
    case 112: return 13;
    case 113: return 14;
    case 114: return 20;
    case 115: return 21;
    case 116: return 22;
    case 117: return 23;
    case 118: return 24;
    case 119: return 25;
    case 120: return 27;
    case 121: return 28;
    default: break;
    }
    if (f >= 101 && f <= 110) return static_cast<uint8_t>(f - 99);
    if (f >= 151 && f <= 154) return static_cast<uint8_t>(f - 100);
    if (f >= 155 && f <= 165) return static_cast<uint8_t>(f - 99);
    return 0;
}

int passToInterface(uint8_t if_id, uint8_t function, void *request, uint32_t *length) {
    int status = 0;
    SyncFn fn = getSyncFunction(if_id, &status);
    if (!fn) {
        ujoLog_log(0, kLogError, kTag, "%s: NULL syncMsgHandler for if_id %d", kMod, if_id);
        return kInvalid;
    }
    return fn(if_id, function, request, length);
}

bool concernsActive(uint8_t if_id) { return if_id == 0 || isActiveInterfaceById(if_id); }

int doGetNetworkState(uint8_t if_id, void *request, uint32_t *length) {
    if (!request || !length || *length < 1) return kInvalid;
    uint8_t target = if_id;
    if (if_id == 0) {
        ujoNetSvc_intf_t active{};
        if (getDefaultInterfaceName(&active) != 0) {
            ujoLog_log(0, kLogInfo, kTag,
                       "%s: ujoNetSvc_doGetNetworkState default interface not ready, return disconnected", kMod);
            static_cast<uint8_t *>(request)[0] = kNetDisconnected;
            *length = 1;
            return kOk;
        }
        target = active.if_id;
    }
    return passToInterface(target, kFnGetNetworkState, request, length);
}

int doGetIpv4Config(uint8_t if_id, void *request, uint32_t *length) {
    if (!request || !length) return kNull;
    ujoNetSvc_intf_t intf{};
    if (if_id == 0) {
        if (getDefaultInterfaceName(&intf) != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_doGetIpv4Config default interface not ready", kMod);
            return kFail;
        }
    } else {
        intf.if_id = if_id;
        if (getInterfaceByID(&intf) != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_doGetIpv4Config Not Supported if_id %d", kMod, if_id);
            return kIfNotSupported;
        }
    }
    uint8_t state[4];
    writeU32(state, kNetDisconnected);
    uint32_t stateLength = sizeof state;
    const int rc = passToInterface(intf.if_id, kFnGetNetworkState, state, &stateLength);
    uint8_t info[UJO_NETHAL_IPINFO_SIZE] = {};
    if (rc != 0 || state[0] != kNetConnected || ujoNetHal_getIpInfo(intf.name, info) != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_doGetIpv4Config if_id %d is not connected", kMod, intf.if_id);
        return kNotConnected;
    }
    std::memcpy(request, info, kIpConfigSize);
    *length = kIpConfigSize;
    return kOk;
}

int doGetMacAddress(uint8_t if_id, void *request, uint32_t *length) {
    ujoNetSvc_intf_t intf{};
    intf.if_id = if_id;
    const int rc = getInterfaceByID(&intf);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: if_id is not valid %d", kMod, if_id);
        return rc;
    }
    constexpr uint32_t kMacText = 18;
    if (!length || *length < kMacText) return kInvalid;
    const int status = ujoNetHal_getMacAddress(intf.name, static_cast<char *>(request), *length);
    if (status == 0) *length = kMacText;
    return status;
}

}  // namespace

uint8_t wifiMessageOf(uint8_t function) { return translate(function); }

int isInterfaceDisabled(uint8_t if_id) {
    if (if_id == 0) return 0;
    int status = 0;
    SyncFn fn = getSyncFunction(if_id, &status);
    if (!fn) return 0;
    uint8_t reply[8] = {};
    uint32_t length = sizeof reply;
    if (fn(if_id, kFnGetInterfaceState, reply, &length) != 0) return 0;
    return readU32(reply) == 0 ? 1 : 0;
}

int rpcSyncHandler(uint8_t if_id, uint8_t function, void *request, uint32_t *length) {
    if (function >= 1 && function <= kFnLastNetSvc) return netSvcSyncIftbl(if_id, function, request, length);
    int status = 0;
    SyncFn fn = getSyncFunction(if_id, &status);
    if (!fn) {
        ujoLog_log(0, kLogError, kTag, "%s: NULL syncMsgHandler for if_id %d", kMod, if_id);
        return kInvalid;
    }
    if (!exempt(function) && isInterfaceDisabled(if_id)) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Interface if_id (%d) is not ready yet or disabled", kMod, if_id);
        return kDisabled;
    }
    return fn(if_id, function, request, length);
}

int rpcAsyncHandler(uint8_t if_id, uint8_t function, void *data, uint32_t length) {
    if (function == kFnAsyncEvaluateCaptive || function == kFnAsyncInterfaceState)
        return netSvcAsyncIftbl(if_id, function, data, length);
    if (!exempt(function) && isInterfaceDisabled(if_id)) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Interface if_id (%d) is not ready yet or disabled", kMod, if_id);
        return kDisabled;
    }
    int status = 0;
    AsyncFn fn = getAsyncFunction(if_id, &status);
    if (!fn) {
        ujoLog_log(0, kLogError, kTag, "%s: NULL asyncMsgHandler for if_id %d", kMod, if_id);
        return kInvalid;
    }
    return fn(if_id, function, data, length);
}

int netSvcSyncIftbl(uint8_t if_id, uint8_t function, void *request, uint32_t *length) {
    ujoLog_log(0, kLogDebug, kTag, "%s: ujoNetSvc_syncIftblCBFunction, if_id %d, function %d", kMod, if_id, function);
    if (function != kFnGetInterfaceState && isInterfaceDisabled(if_id)) {
        ujoLog_log(0, kLogWarn, kTag, "%s: Interface (%d) is not ready yet or disabled", kMod, if_id);
        return kDisabled;
    }
    switch (function) {
    case 1:
    case 5:
    case 6:
    case 12:
    case 22:
        return passToInterface(if_id, function, request, length);
    case 2:
        return doGetInterfaceByName(request, length);
    case 3: {
        if (!request || !length || *length < kIfRecordSize) return kInvalid;
        ujoNetSvc_intf_t active{};
        const int rc = getDefaultInterfaceName(&active);
        if (rc == 0) {
            encodeIf(active, static_cast<uint8_t *>(request));
            *length = kIfRecordSize;
        }
        return rc;
    }
    case 4:
        return doGetIpv4Config(if_id, request, length);
    case 8:
        if (!concernsActive(if_id)) return kFail;
        if (!request || !length || *length < kDiagReportSize) return kInvalid;
        diagGetReport(static_cast<uint8_t *>(request));
        *length = kDiagReportSize;
        return kOk;
    case 9:
        return doGetMacAddress(if_id, request, length);
    case 10: {
        if (!request || !length || *length < 1) return kInvalid;
        static_cast<uint8_t *>(request)[0] =
            concernsActive(if_id) ? static_cast<uint8_t>(netMgrCaptivePortalState()) : kCaptiveUnknown;
        *length = 1;
        return kOk;
    }
    case 11:
        return doGetNetworkState(if_id, request, length);
    case 13:
        if (!request || !length || *length < 4) return kInvalid;
        return unifiedSetLongDiscTimeout(readU32(request));
    default:
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s() sync functionId %d\n", kMod, __func__, function);
        return kFail;
    }
}

int netSvcAsyncIftbl(uint8_t if_id, uint8_t function, void *data, uint32_t length) {
    if (function != kFnAsyncInterfaceState && isInterfaceDisabled(if_id)) return kDisabled;
    if (function == kFnAsyncEvaluateCaptive) {
        ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetSvc_doEvaluateCaptive", kMod);
        if (!concernsActive(if_id)) return kFail;
        return netMgrEvaluateCaptive();
    }
    if (function == kFnAsyncInterfaceState) {
        int status = 0;
        AsyncFn fn = getAsyncFunction(if_id, &status);
        if (!fn) return kInvalid;
        return fn(if_id, function, data, length);
    }
    ujoLog_log(0, kLogError, kTag, "%s: Error: %s() async functionId %d\n", kMod, __func__, function);
    return kFail;
}

int wifiSvcSyncIftbl(uint8_t, uint8_t function, void *request, uint32_t *length) {
    const uint8_t message = translate(function);
    if (!message) {
        ujoLog_log(0, kLogError, kTag, "%s: ujo wifi service can't convert ujoNetSvc_rpcmsgType_t # %d", kMod,
                   function);
        return kInvalid;
    }
    return wifiSyncMsgHandler(message, request, length);
}

int wifiSvcAsyncIftbl(uint8_t, uint8_t function, void *data, uint32_t length) {
    const uint8_t message = translate(function);
    if (!message) {
        ujoLog_log(0, kLogError, kTag, "%s: ujo wifi service can't convert ujoNetSvc_rpcmsgType_t # %d", kMod,
                   function);
        return kInvalid;
    }
    return wifiDispatchMsg(message, data, length);
}

int clientHasPrivilegedPermission(uint32_t gid) {
    ujoLog_log(0, kLogInfo, "ujo_net_mgr", "%s: %s client gid =%u", kMod, __func__, gid);
    if (gid == 0 || gid == kWifiGroup) return 1;
    ujoLog_log(0, kLogWarn, "ujo_net_mgr", "%s: %s gid must be wifi or root", kMod, __func__);
    return 0;
}

}  // namespace netcore

using namespace netcore;

extern "C" __attribute__((visibility("default"))) int ujoNetSvc_vipcServiceHandler(ujoVipc_parameter_t *message) {
    if (!message) return 0;
    const uint8_t function = static_cast<uint8_t>(message->function_id & 0xFF);
    const uint8_t if_id = static_cast<uint8_t>((message->function_id >> 8) & 0x0F);
    switch (message->type) {
    case UJO_VIPC_MSG_ASYNC:
    case UJO_VIPC_MSG_CALLBACK: {
        ujoLog_log(0, kLogDebug, kTag, "%s: %s: mixedID 0x%x function_id %d, if_id %d", kMod, __func__,
                   message->function_id, function, if_id);
        const uint32_t length = message->data_length ? *message->data_length : 0;
        const int rc = rpcAsyncHandler(if_id, function, message->data, length);
        if (message->status) *message->status = rc;
        return 0;
    }
    case UJO_VIPC_MSG_SYNC: {
        ujoLog_log(0, kLogDebug, kTag, "%s: %s: mixedID 0x%x function_id %d, if_id %d", kMod, __func__,
                   message->function_id, function, if_id);
        if (function == kFnPrivilegedList && clientHasPrivilegedPermission(static_cast<uint32_t>(message->gid)) != 1)
            return 0;
        const int rc = rpcSyncHandler(if_id, function, message->data, message->data_length);
        if (message->status) *message->status = rc;
        return 0;
    }
    case UJO_VIPC_MSG_EVENT:
        if (message->event_id == kClientUp)
            ujoLog_log(0, kLogInfo, kTag, "%s: VIPC CLIENT UP %d", kMod, message->client_id);
        else if (message->event_id == kClientDown)
            ujoLog_log(0, kLogInfo, kTag, "%s: VIPC CLIENT DOWN %d", kMod, message->client_id);
        else
            ujoLog_log(0, kLogWarn, kTag, "%s: unexpected VIPC event %d\n", kMod, message->event_id);
        return 0;
    default:
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s() type %d\n", kMod, __func__, int(message->type));
        return 0;
    }
}

namespace netcore {

int rpcInit() {
    netDispatcherInit();
    ujoVipc_serverConfig_t config{};
    config.service_uuid = kServiceId;
    config.service_handler = ujoNetSvc_vipcServiceHandler;
    config.reserved2 = kServerConfigCount;
    config.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    int rc = 0;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        rc = ujoVipc_start(&gHandle, &config);
        if (rc == 0) {
            ujoLog_log(0, kLogInfo, "UjoNetSvcVIPC", "%s: ujoNetSvc_start\n", kMod);
            return kOk;
        }
        ujoLog_log(0, kLogError, kTag, "%s: failed to start VIPC service for %d times, status = %d", kMod, attempt, rc);
        const int stopped = ujoVipc_stop(&gHandle);
        ujoLog_log(0, kLogError, kTag, "%s: stop VIPC service, status = %d", kMod, stopped);
        if (attempt < kStartAttempts) ujoThread_delay(kRetryDelayMs);
    }
    ujoLog_log(0, kLogError, kTag, "%s: exit: failed to start VIPC service, status = %d", kMod, rc);
    std::exit(1);
}

int rpcDeInit() {
    const int rc = ujoVipc_stop(&gHandle);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: VIPC fail, status = %d\n", kMod, rc);
    netDispatcherDeInit();
    return kOk;
}

}  // namespace netcore
