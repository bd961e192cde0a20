// The service's publications through the event manager: the Wi-Fi service
// (module 13) and the network service (module 34).
#include "netsvc_internal.h"

#include "ujo_eventmgr.h"
#include "unified.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiSvcEvent";
constexpr uint32_t kWifiModule = 13;
constexpr uint32_t kNetModule = 34;
constexpr size_t kConnInfoSize = 76;
constexpr size_t kProfileUpdateSize = 44;
constexpr size_t kProfileUpdateType = 40;
constexpr int kNoCode = -1;

std::mutex gMutex;
ujoEventMgr_publisherHandle_t gWifi = nullptr;
ujoEventMgr_publisherHandle_t gNet = nullptr;

int publish(ujoEventMgr_publisherHandle_t *handle, uint8_t group, uint32_t event, const void *data, uint32_t length) {
    ujoEventMgr_publishParams_t params{};
    ujoEventMgr_setPublishParams(data, length, &params);
    const int rc = ujoEventMgr_publish(handle, group, event, data ? &params : nullptr);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to publish, status: %d", kMod, rc);
    return rc;
}

struct Group {
    uint8_t group;
    uint32_t event;  // fixed code, or 0 when it comes from a state
    const char *log;
};

}  // namespace

int wifiEventFromState(uint32_t state) {
    switch (state) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 5: return 32;
    default:
        ujoLog_log(0, kLogWarn, kTag, "%s: unknown wifi state %d", kMod, int(state));
        return kNoCode;
    }
}

int softApEventFromState(uint32_t state) {
    if (state <= 3) return 1 << state;
    ujoLog_log(0, kLogWarn, kTag, "%s: unknown softAP state %d", kMod, int(state));
    return kNoCode;
}

int smallEventFromState(uint32_t state, const char *what) {
    if (state <= 2) return 1 << state;
    ujoLog_log(0, kLogWarn, kTag, "%s: unknown %s state %d", kMod, what, int(state));
    return kNoCode;
}

int registerPublishers() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gWifi) {
        const int rc = ujoEventMgr_registerPublisher(kWifiModule, &gWifi);
        if (rc != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: failed to register publisher %d", "UjoWifiSvc", rc);
            return kFail;
        }
    }
    if (!gNet) {
        const int rc = ujoEventMgr_registerPublisher(kNetModule, &gNet);
        if (rc != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: %s: ujoEventMgr_registerPublisher error. status=%d\n", "UjoNetSvc",
                       __func__, rc);
            return kFail;
        }
    }
    return kOk;
}

void deregisterPublishers() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gWifi) ujoEventMgr_deregisterPublisher(&gWifi);
    if (gNet) ujoEventMgr_deregisterPublisher(&gNet);
    gWifi = nullptr;
    gNet = nullptr;
}

int wifiPublishEvent(int kind, const void *data, uint32_t length) {
    static const Group kGroups[] = {
        {1, 2, "%s: Publish wifi scan done event"},  {1, 4, "%s: Publish wifi scan start event"},
        {1, 1, "%s: Publish wifi ready event"},      {2, 0, "%s: Publish wifi state event %lu"},
        {4, 0, "%s: Publish wifi softap state event %d"}, {3, 0, "%s: Publish wifi captive portal state event %d"},
        {5, 0, "%s: Publish wifi profile update event %d"}, {6, 1, "%s: Publish provisionee found event"},
        {6, 2, "%s: Publish provisionee connected event"}, {6, 4, "%s: Publish provisionee disconnected event"},
        {6, 8, "%s: Publish provisionee removed event"},
    };
    ujoLog_log(0, kLogDebug, kTag, "%s: Publish event %d ", kMod, kind);
    if (kind < 0 || kind > 10) {
        ujoLog_log(0, kLogError, kTag, "%s: Unknown event to publish %d", kMod, kind);
        return kInvalid;
    }
    const Group &g = kGroups[kind];
    const auto *bytes = static_cast<const uint8_t *>(data);
    int code = static_cast<int>(g.event);
    const void *payload = nullptr;
    uint32_t payloadLength = 0;
    switch (kind) {
    case 3:  // the state word, then the connection information
        if (!bytes || length < 4 + kConnInfoSize) return kInvalid;
        code = wifiEventFromState(readU32(bytes));
        payload = bytes + 4;
        payloadLength = kConnInfoSize;
        break;
    case 4:
        if (!bytes || length < 4) return kInvalid;
        code = softApEventFromState(readU32(bytes));
        break;
    case 5:
        if (!bytes || length < 4) return kInvalid;
        code = smallEventFromState(readU32(bytes), "captive portal");
        break;
    case 6:
        if (!bytes || length < kProfileUpdateSize) return kInvalid;
        code = smallEventFromState(readU32(bytes + kProfileUpdateType), "profile update");
        payload = bytes;
        payloadLength = kProfileUpdateSize;
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        payload = data;
        payloadLength = length;
        break;
    default:
        break;
    }
    if (code == kNoCode) return kInvalid;
    if (kind == 3)
        ujoLog_log(0, kLogInfo, kTag, g.log, kMod, static_cast<unsigned long>(code));
    else
        ujoLog_log(0, kLogInfo, kTag, g.log, kMod, code);
    int rc = kFail;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gWifi) rc = publish(&gWifi, g.group, static_cast<uint32_t>(code), payload, payloadLength);
    }
    if (kind == 0) unifiedHandleScanDone();
    return rc;
}

int netPublishNetStateEvent(uint32_t state, const ujoNetSvc_intf_t &intf, const void *extra, uint32_t extraLength) {
    if (state > 5) return kInvalid;
    std::vector<uint8_t> payload(kIfRecordSize + (extra ? extraLength : 0));
    encodeIf(intf, payload.data());
    if (extra && extraLength) std::memcpy(payload.data() + kIfRecordSize, extra, extraLength);
    int rc = kFail;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gNet) rc = publish(&gNet, 1, 1u << state, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    // The unified status follows every state, published or not.
    unifiedHandleNetStateEvent(intf, 1u << state, payload.data(), payload.size());
    return rc;
}

int netPublishCaptiveEvent(uint32_t state, const ujoNetSvc_intf_t &intf) {
    if (state > 2) return kInvalid;
    uint8_t record[kIfRecordSize];
    encodeIf(intf, record);
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gNet) return kFail;
    return publish(&gNet, 2, 1u << state, record, sizeof record);
}

}  // namespace netcore
