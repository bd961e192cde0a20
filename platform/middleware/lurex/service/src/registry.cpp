// The analyzer table: start-up and shutdown of the analyzers and of the
// network manager clients, network events, and analysis runs.
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "lurex.h"
#include "ujo_eventmgr.h"
#include "ujo_log.h"
#include "ujo_netmgr.h"
#include "ujo_wifimgr.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr int kInvalid = -11;
constexpr int kFailed = -1;
constexpr int kNotReady = -25;
constexpr uint32_t kWifiModule = 13;
constexpr uint32_t kNetworkModule = 34;
constexpr uint8_t kGroup = 1;
constexpr uint32_t kWifiReady = 1;
constexpr uint32_t kConnected = 2;
constexpr uint32_t kDisconnected = 8;
constexpr uint32_t kNetworkMask = kConnected | kDisconnected;
constexpr uint32_t kMinEventData = 24;
constexpr uint32_t kWifiEventData = 100;
constexpr size_t kSsidOffset = 30;
constexpr size_t kSsidLengthOffset = 62;
constexpr size_t kSsidRoom = 32;
constexpr size_t kIdOffset = 4;

struct Registry {
    const lurexAnalyzer_t *table = nullptr;
    size_t count = 0;
    lurexConnection_t current = {};
    ujoEventMgr_subscriberHandle_t wifi = nullptr;
    ujoEventMgr_subscriberHandle_t network = nullptr;
    // The run in progress (dispatcher thread).
    lurexAnalysisContext_t request = {};
    size_t scheduled = 0;
    size_t completed = 0;
};

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

int logged(int line, const char *text, int status) {
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "registry.cpp", line, text, status);
    return status;
}

int initNetworkManagers() {
    int rc = ujoWifiMgr_init();
    if (rc != 0) return logged(__LINE__, "Error initializing the Wifi manager!", rc);
    rc = ujoNetMgr_init(0);
    if (rc != 0) return logged(__LINE__, "Error initializing the network manager!", rc);
    ujo_log(0, UJO_LOG_INFO, kTag, "Network managers initialized");
    return 0;
}

void onWifiReady(ujoEventMgr_eventParams_t *event, void *) {
    ujo_log(0, UJO_LOG_INFO, kTag, "Received event group %x, event %x", unsigned(event->groupId), event->eventId);
    if (event->groupId != kGroup || event->eventId != kWifiReady) return;
    ujo_log(0, UJO_LOG_INFO, kTag, "Received wifi ready event, initializing network managers");
    if (initNetworkManagers() != 0)
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error initializing network managers", "registry.cpp", __LINE__);
}

// Runs on the dispatcher thread with a record the event handler made.
void connectedCall(uintptr_t argument) {
    auto *record = reinterpret_cast<lurexConnection_t *>(argument);
    lurexRegistry_connected(record);
    delete record;
}

void disconnectedCall(uintptr_t argument) {
    auto *record = reinterpret_cast<lurexConnection_t *>(argument);
    lurexRegistry_disconnected(record);
    delete record;
}

void onNetworkEvent(ujoEventMgr_eventParams_t *event, void *) {
    ujo_log(0, UJO_LOG_INFO, kTag, "Received event group %x, event %x", unsigned(event->groupId), event->eventId);
    if (event->groupId != kGroup || (event->eventId != kConnected && event->eventId != kDisconnected)) return;
    auto *record = new (std::nothrow) lurexConnection_t;
    if (!record) return;
    if (lurexRegistry_parseNetworkEvent(event->payload, event->length, record) != 0) {
        delete record;
        return;
    }
    const int rc = lurexPostCall(event->eventId == kConnected ? connectedCall : disconnectedCall,
                                 reinterpret_cast<uintptr_t>(record));
    if (rc != 0) delete record;
}

int subscribe(uint32_t module, ujoEventMgr_callback_t callback, uint32_t mask, ujoEventMgr_subscriberHandle_t *handle,
              const char *params, const char *registering, const char *subscribing) {
    ujoEventMgr_subscriberParams_t subscriber;
    int rc = ujoEventMgr_setCallbackSubscribeParams(&subscriber, callback, nullptr);
    if (rc != 0) return logged(__LINE__, params, rc);
    if ((rc = ujoEventMgr_registerSubscriber(module, &subscriber, handle)) != 0) return logged(__LINE__, registering, rc);
    if ((rc = ujoEventMgr_subscribe(handle, kGroup, mask)) != 0) return logged(__LINE__, subscribing, rc);
    return 0;
}

void completionFilter(const char *analyzer, const lurexInference_t *inference, uintptr_t) {
    Registry &r = registry();
    if (inference) {
        if (r.request.callback) r.request.callback(analyzer, inference, r.request.userData);
        return;
    }
    ujo_log(0, UJO_LOG_DEBUG, kTag, "%s completed", analyzer);
    if (++r.completed == r.scheduled && r.request.callback) r.request.callback(analyzer, nullptr, r.request.userData);
}

void fanOut(const lurexConnection_t *connection, bool connected) {
    Registry &r = registry();
    r.current = *connection;
    if (connection->interfaceType != 0) {
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Only wifi supported currently");
        return;
    }
    for (size_t i = 0; i < r.count; ++i) {
        const lurexAnalyzer_t &a = r.table[i];
        if (connected && a.onConnected) a.onConnected(&r.current);
        if (!connected && a.onDisconnected) a.onDisconnected(&r.current);
    }
    if (!connected) r.current = lurexConnection_t{};
}

}  // namespace

extern "C" int lurexHashSsid(const uint8_t *ssid, size_t length, char *out, size_t size) {
    if (!ssid || !out) return kInvalid;
    if (length == 0) return logged(__LINE__, "Invalid state", kInvalid);
    if (size < LUREX_NETWORK_ID_LEN) return logged(__LINE__, "Hashed SSID buffer too short", kInvalid);
    unsigned char digest[16];
    if (mbedtls_md5_ret(ssid, length, digest) != 0) return logged(__LINE__, "Failed to hash SSID", kFailed);
    // Four bytes in "%x" each into 8 bytes: at most 7 characters are kept.
    if (std::snprintf(out, LUREX_NETWORK_ID_LEN, "%x%x%x%x", digest[0], digest[1], digest[2], digest[3]) < 0)
        return logged(__LINE__, "Failed to format hashed SSID", kFailed);
    return 0;
}

extern "C" int lurexRegistry_parseNetworkEvent(const void *data, uint32_t length, lurexConnection_t *out) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (!bytes || length < kMinEventData) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Invalid event data", "registry.cpp", __LINE__);
        return kInvalid;
    }
    std::memset(out, 0, sizeof(*out));
    out->interfaceType = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    if (out->interfaceType != 0) {
        const char *id = reinterpret_cast<const char *>(bytes + kIdOffset);
        std::memcpy(out->networkId, id, strnlen(id, LUREX_NETWORK_ID_LEN - 1));
        return 0;
    }
    if (length != kWifiEventData) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Network connected event data not right", "registry.cpp", __LINE__);
        return kInvalid;
    }
    const size_t ssidLength = bytes[kSsidLengthOffset] < kSsidRoom ? bytes[kSsidLengthOffset] : kSsidRoom;
    if (lurexHashSsid(bytes + kSsidOffset, ssidLength, out->networkId, sizeof(out->networkId)) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed hashing SSID", "registry.cpp", __LINE__);
        return kInvalid;
    }
    return 0;
}

extern "C" int lurexRegistry_init(const lurexAnalyzer_t *table, size_t count) {
    Registry &r = registry();
    if (count == 0) return logged(__LINE__, "Invalid registry analyzer count", kInvalid);
    if (!table) return kInvalid;
    int rc = 0;
    if (ujoWifiMgr_isWifiReady()) {
        ujo_log(0, UJO_LOG_INFO, kTag, "Wifi ready, initializing network managers");
        rc = initNetworkManagers();
    } else {
        ujo_log(0, UJO_LOG_INFO, kTag, "Wifi not ready, waiting for wifi ready event");
        rc = subscribe(kWifiModule, onWifiReady, kWifiReady, &r.wifi, "Error subscribing to event manager for wifi",
                       "Error registering event subscriber for wifi", "Error subscribing to wifi manager");
        if (rc == 0) ujo_log(0, UJO_LOG_INFO, kTag, "Set up wifi events subscription");
    }
    if (rc != 0) return logged(__LINE__, "Error setting up network managers", rc);
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Initializing %d analyzers", int(count));
    for (size_t i = 0; i < count; ++i)
        if (table[i].init && table[i].init() != 0)
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failure initializing analyzer %s", "registry.cpp", __LINE__,
                    table[i].name);
    rc = subscribe(kNetworkModule, onNetworkEvent, kNetworkMask, &r.network,
                   "Error subscribing to event manager for network", "Error registering event subscriber for network",
                   "Error subscribing to network manager");
    if (rc != 0) return rc;
    // The table is there for runs once the start-up is complete.
    r.table = table;
    r.count = count;
    return 0;
}

extern "C" void lurexRegistry_deinit(void) {
    Registry &r = registry();
    for (size_t i = 0; i < r.count; ++i)
        if (r.table[i].deinit) r.table[i].deinit();
    ujoNetMgr_deinit();
    ujoWifiMgr_deinit();
    if (r.network) ujoEventMgr_deregisterSubscriber(&r.network);
    if (r.wifi) ujoEventMgr_deregisterSubscriber(&r.wifi);
    r.network = r.wifi = nullptr;
    r.table = nullptr;
    r.count = 0;
}

extern "C" int lurexRegistry_get(const lurexAnalyzer_t **table, size_t *count) {
    if (!table || !count) return kInvalid;
    *table = registry().table;
    *count = registry().count;
    return 0;
}

extern "C" void lurexRegistry_connected(const lurexConnection_t *connection) { fanOut(connection, true); }
extern "C" void lurexRegistry_disconnected(const lurexConnection_t *connection) { fanOut(connection, false); }

extern "C" int lurexRegistry_run(const lurexAnalysisContext_t *request, lurexResource_t mask, int proactive) {
    Registry &r = registry();
    if (!request) return kInvalid;
    r.completed = r.scheduled = 0;
    r.request = *request;
    const lurexAnalysisContext_t context = {request->userData, completionFilter};
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Analyzing resources %d", int(mask));
    const lurexAnalyzer_t *table = nullptr;
    size_t count = 0;
    if (lurexRegistry_get(&table, &count) != 0) return logged(__LINE__, "Error getting registry", kInvalid);
    if (!table || count == 0) return logged(__LINE__, "Registry uninitialized", kNotReady);
    for (size_t i = 0; i < count; ++i)
        if ((table[i].resource & mask) && !(proactive && table[i].onDemandOnly)) r.scheduled++;
    for (size_t i = 0; i < count; ++i) {
        const lurexAnalyzer_t &a = table[i];
        char resource[16];
        lurexResourceName(a.resource, resource, sizeof(resource));
        if (!(a.resource & mask)) {
            ujo_log(0, UJO_LOG_DEBUG, kTag, "Filtering out analyzer %s, for resource %s", a.name, resource);
        } else if (proactive && a.onDemandOnly) {
            ujo_log(0, UJO_LOG_DEBUG, kTag, "Filtering out analyzer %s for proactive run", a.name);
        } else if (a.run) {
            a.run(&context);
        }
    }
    return 0;
}
