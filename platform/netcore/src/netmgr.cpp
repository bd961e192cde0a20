// The network manager: a single worker over a queue of message types that
// follows the network state and holds the captive-portal verdict.
#include "netsvc_internal.h"

#include "ujo_osal.h"

#include <atomic>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetMgr";
constexpr size_t kQueueBytes = 80;
constexpr size_t kItem = 4;
constexpr uint32_t kPutTimeoutMs = 2000;
constexpr int kCaptiveNotEvaluated = 3;
constexpr uint32_t kMsgConnected = 1;
constexpr uint32_t kMsgDisconnected = 2;
constexpr uint32_t kMsgEvaluate = 3;
constexpr uint32_t kMsgLastKnown = 16;
// Not one of the manager's message types: asks the loop to return.
constexpr uint32_t kMsgStop = 0xFFFFFFFFu;

void *gBuffer = nullptr;
ujoMq_t gQueue = nullptr;
std::atomic<int> gNetworkState{kNetDisconnected};
std::atomic<int> gCaptiveState{kCaptiveNotEvaluated};

void put(uint32_t type) {
    if (!gQueue) return;
    uint8_t item[kItem];
    writeU32(item, type);
    if (ujoMq_put(gQueue, item, kPutTimeoutMs) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Error: ujoNetMgr_putMsg failed to put a message, type:%d", kMod, int(type));
}

}  // namespace

int netMgrInit() {
    gBuffer = ujoAlloc_alloc(kAllocTag, 0, kQueueBytes);
    if (!gBuffer) {
        ujoLog_log(0, kLogError, kTag, "%s: mq_buf ujoAlloc_alloc failed", kMod);
        return kNoMemory;
    }
    netMgrResetParameter();
    const int rc = ujoMq_create(gBuffer, kQueueBytes, kItem, &gQueue);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoMQ_create failed", kMod);
        ujoAlloc_free(kAllocTag, 0, gBuffer);
        gBuffer = nullptr;
        return rc;
    }
    return kOk;
}

void netMgrStart() {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetMgr_start...", kMod);
    for (;;) {
        uint8_t item[kItem];
        if (!gQueue || ujoMq_get(gQueue, item) != 0) return;
        const uint32_t type = readU32(item);
        if (type == kMsgStop) return;
        ujoLog_log(0, kLogDebug, kTag, "%s: ujoNetMgr_handleEvent type = %d", kMod, int(type));
        switch (type) {
        case kMsgConnected:
            gNetworkState = kNetConnected;
            break;
        case kMsgDisconnected:
            netMgrResetParameter();
            break;
        default:
            if (type > kMsgLastKnown || type == 11) ujoLog_log(0, kLogWarn, kTag, "%s: %s unknown event", kMod, __func__);
            break;
        }
    }
}

void netMgrStop() {
    if (!gQueue) return;
    put(kMsgStop);
}

void netMgrFree() {
    antDivDeinit();
    if (gQueue) ujoMq_delete(gQueue);
    gQueue = nullptr;
    if (gBuffer) ujoAlloc_free(kAllocTag, 0, gBuffer);
    gBuffer = nullptr;
}

int netMgrCaptivePortalState() { return gCaptiveState.load(); }

int netMgrEvaluateCaptive() {
    if (gNetworkState.load() != kNetConnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: network is not connected, ignore captive evaluation", kMod);
        return kFail;
    }
    put(kMsgEvaluate);
    return kOk;
}

void netMgrSetMsg(uint32_t type) { put(type); }

void netMgrOnNetworkStateEvent(uint32_t state) {
    if (state == kNetConnected) put(kMsgConnected);
    if (state == kNetDisconnected) put(kMsgDisconnected);
}

void netMgrResetParameter() {
    gNetworkState = kNetDisconnected;
    gCaptiveState = kCaptiveNotEvaluated;
    antDivNetworkDisconnected();
}

}  // namespace netcore
