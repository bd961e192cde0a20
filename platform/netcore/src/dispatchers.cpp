// The Wi-Fi service dispatcher (asynchronous requests, HAL events, both
// state machines) and the network service dispatcher (network state
// reports for the interface controller). Each posts a record from its
// message pool; data up to the data pool's item size is copied into a pool
// item, larger data onto the heap.
#include "netsvc_internal.h"
#include "power_watchdog.h"
#include "zqs.h"

#include "ujo_dispatcher.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <atomic>
#include <cstring>

namespace netcore {
namespace {

constexpr uint32_t kMsgPoolItem = 32;
constexpr uint32_t kMsgPoolCount = 20;
constexpr uint32_t kDataPoolCount = 10;
constexpr uint32_t kQueueDepth = 20;
constexpr uint32_t kStackSize = 4096;
constexpr size_t kServicePriority = 5;  // the network core's entry of prio_config

struct Dispatcher {
    const char *logTag;
    const char *dispatcherName;
    const char *moduleName;
    uint32_t dataItem;
    int (*handler)(DispatchRecord *);
    ujoMp_t msgPool = nullptr;
    ujoMp_t dataPool = nullptr;
    ujoDispatcher_t dispatcher = nullptr;
    ujoDispatcher_module_t module = nullptr;
    std::atomic<ujoSem_t> gate{nullptr};  // tests: each record waits for a post
};

Dispatcher gWifi{"UjoWifiSvcDispatcher", "ujo_wifi_svc_main_queue", "UjoWifiSvcDisp", kWifiDataItem, wifiEventHandler};
Dispatcher gNet{"UjoNetSvcDispatcher", "ujo_net_svc_main_queue", "UjoNetSvcDisp", kNetDataItem, netEventHandler};

// A flush marker carries a semaphore: once it is handled, everything posted
// before it has been handled and released.
constexpr uint32_t kEventRecord = 0;
constexpr uint32_t kEventFlush = 1;

int moduleHandler(ujoDispatcher_module_t module, uint32_t event, void *data, uint32_t length) {
    auto *d = static_cast<Dispatcher *>(ujoDispatcher_moduleData(module));
    if (event == kEventFlush) {
        ujoSem_t done = nullptr;
        if (data && length == sizeof done) std::memcpy(&done, data, sizeof done);
        if (done) ujoSem_post(done);
        return kOk;
    }
    if (ujoSem_t gate = d->gate.load()) ujoSem_wait(gate);
    DispatchRecord *record = nullptr;
    if (data && length == sizeof record) std::memcpy(&record, data, sizeof record);
    return d->handler(record);
}

void halEvent(int event, void *data, uint32_t length) { onHalEvent(event, data, length); }
void zqsEvent(int event, void *data) { onZqsHalEvent(event, data); }

int init(Dispatcher &d, bool wifi) {
    ujoLog_log(0, kLogInfo, d.logTag, "%s: Create msg pool item_size=%d, item_cnt=%d", d.moduleName, kMsgPoolItem,
               kMsgPoolCount);
    d.msgPool = ujoMp_init(kMsgPoolItem, kMsgPoolCount);
    if (!d.msgPool) {
        ujoLog_log(0, kLogError, d.logTag, "%s: Failed in create msg pool", d.moduleName);
        return kNoMemory;
    }
    ujoLog_log(0, kLogInfo, d.logTag,
               wifi ? "%s: Create msg data pool, item_size=%d, item_cnt=%d"
                    : "%s: Create Netsvc msg data pool, item_size=%d, item_cnt=%d",
               d.moduleName, d.dataItem, kDataPoolCount);
    d.dataPool = ujoMp_init(d.dataItem, kDataPoolCount);
    if (!d.dataPool) {
        ujoLog_log(0, kLogError, d.logTag, "%s: Failed in create msg data pool", d.moduleName);
        return kNoMemory;
    }
    ujoLog_log(0, kLogInfo, d.logTag, wifi ? "%s: Wifi svc stack size = %d" : "%s: Net svc stack size = %d",
               d.moduleName, kStackSize);
    ujoDispatcher_init();
    int rc = ujoDispatcher_create(&d.dispatcher, d.dispatcherName, kQueueDepth, kStackSize,
                                  prio_config[kServicePriority]);
    if (rc != 0) {
        ujoLog_log(0, kLogError, d.logTag, wifi ? "%s: Dispatcher Init Failed" : "%s: Netsvc Dispatcher Init Failed",
                   d.moduleName);
        return rc;
    }
    ujoDispatcher_moduleDesc_t desc{};
    std::strncpy(desc.name, d.moduleName, sizeof desc.name - 1);
    desc.handler = moduleHandler;
    desc.module_data = &d;
    rc = ujoDispatcher_registerModule(d.dispatcher, &desc, &d.module);
    if (rc != 0) {
        ujoLog_log(0, kLogError, d.logTag, "%s: Dispatcher register module failed", d.moduleName);
        return rc;
    }
    ujoLog_log(0, kLogInfo, d.logTag, "%s: dispatcher ready", d.moduleName);
    if (wifi) {
        ujoWifiHal_registerEventHandler(halEvent);
        ujoWifiHal_registerZqsEventHandler(zqsEvent);
    }
    return kOk;
}

void releaseRecord(Dispatcher &d, DispatchRecord *record) {
    if (record->data) {
        if (record->heap)
            ujoAlloc_free(kAllocTag, 0, record->data);
        else
            ujoMp_free(d.dataPool, record->data);
    }
    ujoMp_free(d.msgPool, record);
}

int post(Dispatcher &d, uint32_t message, const void *data, uint32_t length, bool wifi) {
    if (!d.module) return kInvalid;
    auto *record = static_cast<DispatchRecord *>(ujoMp_alloc(d.msgPool));
    if (!record) {
        ujoLog_log(0, kLogError, d.logTag, "%s: failed allocating msg", d.moduleName);
        return kNoMemory;
    }
    *record = DispatchRecord{};
    record->message = message;
    if (data && length) {
        if (length > d.dataItem) {
            if (wifi)
                ujoLog_log(0, kLogInfo, d.logTag,
                           "%s: DispatchMsg data is too big for mempool, use heap, p_data_len = %lu, maxsize=%u",
                           d.moduleName, static_cast<unsigned long>(length), d.dataItem);
            else
                ujoLog_log(0, kLogInfo, d.logTag,
                           "%s: DispatchMsg data is too big for mempool, use heap, p_data_len = %d, maxsize=%d",
                           d.moduleName, int(length), int(d.dataItem));
            record->heap = 1;
            record->data = ujoAlloc_alloc(kAllocTag, 0, length);
        } else {
            record->data = ujoMp_alloc(d.dataPool);
        }
        if (!record->data) {
            ujoLog_log(0, kLogError, d.logTag, "%s: failed allocating msg data from mempool", d.moduleName);
            ujoMp_free(d.msgPool, record);
            return kNoMemory;
        }
        std::memcpy(record->data, data, length);
        record->length = length;
    }
    const int rc = ujoDispatcher_post(d.module, kEventRecord, &record, sizeof record);
    if (rc != 0) {
        ujoLog_log(0, kLogError, d.logTag, "%s: ujoDispatcher_post failed with %d", d.moduleName, rc);
        releaseRecord(d, record);
    }
    return rc;
}

// Lets the dispatcher finish what was posted, so that every record and copy
// is released before the pools go.
void flush(Dispatcher &d) {
    if (!d.module) return;
    ujoSem_t done = nullptr;
    if (ujoSem_new(0, &done) != 0) return;
    if (ujoDispatcher_post(d.module, kEventFlush, &done, sizeof done) == 0) ujoSem_wait(done);
    ujoSem_delete(done);
}

void deinit(Dispatcher &d, bool wifi) {
    ujoLog_log(0, kLogInfo, d.logTag, "%s: dispatcher stop", d.moduleName);
    flush(d);
    if (d.dispatcher) ujoDispatcher_destroy(d.dispatcher);
    d.dispatcher = nullptr;
    d.module = nullptr;
    if (d.msgPool) {
        const int rc = ujoMp_destroy(d.msgPool);
        if (rc != 0)
            ujoLog_log(0, kLogError, d.logTag,
                       wifi ? "%s: Failed to destroy MsgQueueMP, status = %d"
                            : "%s: Failed to destroy Netsvc MsgQueueMP, status = %d",
                       d.moduleName, rc);
    }
    if (d.dataPool) {
        const int rc = ujoMp_destroy(d.dataPool);
        if (rc != 0)
            ujoLog_log(0, kLogError, d.logTag,
                       wifi ? "%s: Failed to destroy MsgDataMP, status = %d"
                            : "%s: Failed to destroy Netsvc MsgDataMP, status = %d",
                       d.moduleName, rc);
    }
    d.msgPool = nullptr;
    d.dataPool = nullptr;
    ujoDispatcher_deinit();
}

constexpr uint32_t kWifiMsgConnect = 7;
constexpr uint32_t kWifiMsgInterface = 68;
constexpr uint32_t kStationEnable = 121;
constexpr uint32_t kStationDisable = 122;
constexpr uint32_t kStationNoData = 135;

// Interface enable (1) or disable (0), two 32-bit words.
void setInterfaceState(const DispatchRecord *r) {
    if (!r->data || r->length < 8) return;
    const uint32_t state = readU32(r->data);
    if (state == 0) {
        ujoLog_log(0, kLogInfo, kTag, "%s: ujoWifiSvc_disableInterface, disable watchdog", "UjoWifiSvc");
        netWatchdogDisable();
        stationEvent(kStationDisable, nullptr, 0);
        softApEvent(kStationDisable, nullptr, 0);
    } else if (state == 1) {
        stationEvent(kStationEnable, nullptr, 0);
        softApEvent(kStationEnable, nullptr, 0);
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: Invalid WiFi Interface state setting %d", "UjoWifiSvc", int(state));
    }
}

}  // namespace

int wifiDispatcherInit() { return init(gWifi, true); }
int netDispatcherInit() { return init(gNet, false); }
int wifiDispatcherDeInit() {
    deinit(gWifi, true);
    return kOk;
}
int netDispatcherDeInit() {
    deinit(gNet, false);
    return kOk;
}

int wifiDispatcherJoin() {
    const int rc = gWifi.dispatcher ? ujoDispatcher_join(gWifi.dispatcher) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, gWifi.logTag, "%s: Failed on ujoDispatcher_join", gWifi.moduleName);
    return rc;
}

int netDispatcherJoin() {
    const int rc = gNet.dispatcher ? ujoDispatcher_join(gNet.dispatcher) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, gNet.logTag, "%s: Failed on Netsvc ujoDispatcher_join", gNet.moduleName);
    return rc;
}

int wifiDispatchMsg(uint32_t message, const void *data, uint32_t length) {
    return post(gWifi, message, data, length, true);
}

int netDispatchMsg(uint32_t message, const void *data, uint32_t length) {
    return post(gNet, message, data, length, false);
}

int wifiEventHandler(DispatchRecord *r) {
    if (!r) {
        ujoLog_log(0, kLogError, gWifi.logTag, "%s: Emptry event from dispatcher", gWifi.moduleName);
        return kInvalid;
    }
    const uint8_t m = static_cast<uint8_t>(r->message & 0xFF);
    ujoLog_log(0, kLogDebug, kTag, "%s: ujoWifiSvc_eventHandler event=%d", "UjoWifiSvc", m);
    switch (m) {
    case 104:
        if (!r->data) {
            ujoLog_log(0, kLogError, kTag, "%s: SVC_MSG_NETWORK_STATE must have data", "UjoWifiSvc");
            break;
        }
        stationEvent(m, r->data, r->length);
        break;
    case 105:
        if (!r->data) {
            ujoLog_log(0, kLogError, kTag, "%s: SVC_MSG_SOFTAP_STATE must have data", "UjoWifiSvc");
            break;
        }
        softApEvent(m, r->data, r->length);
        break;
    case kWifiMsgInterface:
        setInterfaceState(r);
        break;
    case 107:
        stationEvent(kStationNoData, nullptr, 0);
        break;
    case 9:
    case 54:
        softApEvent(m, r->data, r->length);
        break;
    default:
        if ((m >= 121 && m <= 140) || m == kWifiMsgConnect || m == 8 || m == 10 || (m >= 51 && m <= 67 && m != 64) ||
            (m >= 101 && m <= 106)) {
            stationEvent(m, r->data, r->length);
        } else if (m >= 141 && m <= 144) {
            softApEvent(m, r->data, r->length);
        } else {
            ujoLog_log(0, kLogError, kTag, "%s: Error: Unknown event %d", "UjoWifiSvc", m);
        }
        break;
    }
    releaseRecord(gWifi, r);
    return kOk;
}

int netEventHandler(DispatchRecord *r) {
    if (!r) {
        ujoLog_log(0, kLogError, gNet.logTag, "%s: Empty event from dispatcher", gNet.moduleName);
        return kInvalid;
    }
    const uint8_t m = static_cast<uint8_t>(r->message & 0xFF);
    ujoLog_log(0, kLogDebug, kTag, "%s: ujoNetSvc_eventHandler event=%d", "UjoNetSvc", m);
    if (m == kNetMsgNetworkState) {
        if (r->data)
            interfaceController(static_cast<const uint8_t *>(r->data), r->length);
        else
            ujoLog_log(0, kLogError, kTag, "%s: NET_SVC_MSG_NETWORK_STATE must have data", "UjoNetSvc");
    } else {
        ujoLog_log(0, kLogError, kTag, "%s: Error: Unknown event %d", "UjoNetSvc", m);
    }
    releaseRecord(gNet, r);
    return kOk;
}

int onHalEvent(int event, void *data, uint32_t length) {
    static const uint32_t kMessageOfEvent[] = {101, 102, 104, 105, 106, 103, 107};
    if (event < 0 || event > 6) {
        ujoLog_log(0, kLogError, kTag, "%s: Unknown HAL event %d\n", "UjoWifiSvc", event);
        return kFail;
    }
    return wifiDispatchMsg(kMessageOfEvent[event], data, length);
}

int onZqsHalEvent(int event, void *data) {
    switch (event) {
    case 0: zqsOnProvisioneeFound(static_cast<const uint8_t *>(data)); return kOk;
    case 1: zqsOnProvisioneeConnected(static_cast<const char *>(data)); return kOk;
    case 2: zqsOnProvisioneeDisconnected(static_cast<const char *>(data)); return kOk;
    default:
        ujoLog_log(0, kLogError, kTag, "%s: Unknown HAL event %d\n", "UjoWifiSvc", event);
        return kFail;
    }
}

void setWifiDispatcherGate(ujoSem_t gate) { gWifi.gate = gate; }

// Pool occupancy, for the tests of where copies live.
size_t wifiDataPoolFree() { return gWifi.dataPool ? ujoMp_available(gWifi.dataPool) : 0; }
size_t wifiMsgPoolFree() { return gWifi.msgPool ? ujoMp_available(gWifi.msgPool) : 0; }

}  // namespace netcore
