// The network manager: a single worker over a queue of message types that
// follows the network state and holds the captive-portal verdict.
#include "netsvc_internal.h"

#include "cutils/properties.h"
#include "diag_report.h"
#include "http_test.h"
#include "ujo_osal.h"
#include "wifi_diags.h"
#include "wifi_metrics.h"
#include "power_watchdog.h"
#include "qzm_metrics.h"
#include "ujo_vqx.h"
#include "ujo_wifihal.h"
#include "ujohal_kv_storage.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetMgr";
// Room for 80 / 4 = 20 messages; the list of early messages has the same limit.
constexpr size_t kQueueBytes = 80;
constexpr size_t kItem = 4;
constexpr uint32_t kPutTimeoutMs = 2000;
constexpr int kCaptiveAuthenticated = 0;
constexpr int kCaptiveConnected = 1;
constexpr int kCaptiveFailed = 2;
constexpr int kCaptiveNotEvaluated = 3;
constexpr uint32_t kMsgWifiReady = 0;
constexpr uint32_t kMsgConnected = 1;
constexpr uint32_t kMsgDisconnected = 2;
constexpr uint32_t kMsgCaptiveFailed = 6;
constexpr uint32_t kMsgLogMetrics = 14;
constexpr uint32_t kMsgLastKnown = 16;
// Not one of the manager's message types: asks the loop to return.
constexpr uint32_t kMsgStop = 0xFFFFFFFFu;
constexpr uint64_t kRecentAuthMs = 500;
constexpr uint32_t kCaptiveRetryMs = 500;
constexpr uint8_t kCaptiveRetries = 2;
// What ujoTime_timerNew returns for a timer made by an earlier call; the callers take it as
// success and start that timer again.
constexpr int kTimerExists = -26;
constexpr const char *kCpdPath = "/generate_204";
constexpr const char *kCountryKey = "wifi_country_code";
constexpr size_t kCountrySize = 4;
constexpr uint32_t kMsgCountryQuery = 15;
constexpr uint32_t kMsgCountryResult = 16;
constexpr int64_t kCountryRepeatS = 3600;
constexpr uint32_t kCountryRetryMs = 15000;
constexpr uint8_t kCountryRetries = 3;

// Indexed by message type, from 0 to kMsgLastKnown, so order and length must follow the message
// numbers. Type 11 has no message and keeps a null entry.
constexpr const char *kMsgNames[] = {
    "UJO_WIFI_NETMGR_WIFI_READY",
    "UJO_WIFI_NETMGR_NETWORK_CONNECTED",
    "UJO_WIFI_NETMGR_NETWORK_DISCONNECTED",
    "UJO_WIFI_NETMGR_EVALUATE_CAPTIVE_PORTAL",
    "UJO_WIFI_NETMGR_CAPTIVE_PORTAL_RESP_HANDLER",
    "UJO_WIFI_NETMGR_CAPTIVE_PORTAL_AUTHENTICATED",
    "UJO_WIFI_NETMGR_CAPTIVE_PORTAL_FAILED",
    "UJO_WIFI_DIAGS_RUN_ICMP_TEST",
    "UJO_WIFI_DIAGS_RUN_HTTP_CONN_TEST",
    "UJO_WIFI_DIAGS_RUN_HTTP_CONN_TEST_HANDLER",
    "UJO_WIFI_DIAGS_RUN_BACKUP_HTTP_CONN_TEST",
    nullptr,
    "UJO_WIFI_DIAGS_NETWORK_BOUNCE_FAILURE",
    "UJO_WIFI_DIAGS_REPORT_NETWORK_STATISTICS",
    "UJO_WIFI_METRICS_LOG_METRICS",
    "UJO_WIFI_NETMGR_VQX_QUERY",
    "UJO_WIFI_NETMGR_VQX_RESP_HANDLER",
};

void *gBuffer = nullptr;
ujoMq_t gQueue = nullptr;
std::atomic<int> gNetworkState{kNetDisconnected};
std::atomic<int> gCaptiveState{kCaptiveNotEvaluated};
// Counts the retries of the current evaluation; a new connection or a published failure sets it
// back to 0.
uint8_t gCaptiveRetry = 0;
ujoTime_timer_t gCaptiveTimer = nullptr;
HttpProfile gCaptiveProfile;
// When the state last became authenticated; cleared by a client's request
// on its own thread, hence the lock.
std::mutex gAuthMutex;
bool gAuthSet = false;
ujoTime_spec_t gAuthTime{};

// Posters on other threads (the HTTP client's loop, timers) may still post
// while the service stops: the queue goes only under this lock.
std::mutex gQueueMutex;
// A stop asked for before the queue exists (a signal while the service
// still starts) is kept, under the queue's lock, until the loop sees it.
bool gStopRequested = false;
// Messages posted before the queue is first made (the HAL may report Wi-Fi
// ready while the service still starts) wait here, under the queue's lock,
// and go into the queue first once it exists; once it has existed, a
// message without a queue (the service stopping) is dropped.
std::vector<uint32_t> gEarly;
// Stays true after the queue is deleted, which is how putLocked() tells a service that is starting
// from one that is stopping.
bool gQueueMade = false;

// The caller must hold gQueueMutex. The put may wait for room with the lock held; the loop reads
// the queue without that lock, so messages can still drain meanwhile.
void putLocked(uint32_t type) {
    if (!gQueue) {
        if (!gQueueMade && gEarly.size() < kQueueBytes / kItem) gEarly.push_back(type);
        return;
    }
    uint8_t item[kItem];
    writeU32(item, type);
    if (ujoMq_put(gQueue, item, kPutTimeoutMs) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Error: ujoNetMgr_putMsg failed to put a message, type:%d", kMod, int(type));
}

void put(uint32_t type) {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    putLocked(type);
}

void clearAuthTime() {
    std::lock_guard<std::mutex> lock(gAuthMutex);
    gAuthSet = false;
}

// Timer callbacks only post a message, so the evaluation itself runs on the manager's worker.
void captiveRetryCb(void *) { put(kMsgEvaluateCaptive); }

// The timer is created on the first retry and then reused; netMgrFree() deletes it.
void armCaptiveRetry() {
    const int rc = ujoTime_timerNew(&gCaptiveTimer, 0, 0, captiveRetryCb, nullptr);
    if (rc != 0 && rc != kTimerExists) ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerNew failed: %d", kMod, rc);
    const int start = ujoTime_timerStart(gCaptiveTimer, kCaptiveRetryMs);
    if (start != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timerStart failed: %d", kMod, start);
}

// Tells two groups of subscribers: the Wi-Fi event carries only the state word, the network event
// also an empty interface record.
void publishCaptive(int state) {
    uint8_t word[4];
    writeU32(word, static_cast<uint32_t>(state));
    wifiPublishEvent(5, word, sizeof word);
    netPublishCaptiveEvent(static_cast<uint32_t>(state), ujoNetSvc_intf_t{});
}

void setCaptive(int state, const char *logName) {
    ujoLog_log(0, kLogInfo, kTag, "%s: %s", kMod, logName);
    // Stored before publishing, so a subscriber that asks for the state on receiving the event
    // gets the new one.
    gCaptiveState = state;
    publishCaptive(state);
}

// Starts a captive-portal probe unless the network is down or was authenticated a moment ago. The
// outcome comes back as kMsgCaptiveResult and is judged by judgeCaptive().
void evaluate() {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetMgr_internalEvaluateCaptive", kMod);
    if (gNetworkState.load() == kNetDisconnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: network is disconnected, no need for captive evaluation", kMod);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gAuthMutex);
        // Without a kept time the age is the largest possible value and the probe runs.
        // Authenticated 200 ms ago means no probe; from 500 ms on there is one.
        const uint64_t since = gAuthSet ? diagElapsedMs(gAuthTime) : UINT64_MAX;
        if (since < kRecentAuthMs) {
            ujoLog_log(0, kLogInfo, kTag, "%s: authenticated %llums ago, no need for captive evaluation", kMod,
                       static_cast<unsigned long long>(since));
            return;
        }
    }
    runHttpTest(&gCaptiveProfile);
}

// Turns the probe's result into a retry, a published state or an authentication. Results without a
// branch, such as kHttpNone, leave the published state as it is.
void judgeCaptive() {
    const int result = gCaptiveProfile.result.load();
    ujoLog_log(0, kLogInfo, kTag, "%s: Captive Portal state %d", kMod, result);
    // A verdict that arrives after the connection was lost belongs to it:
    // publishing it would describe a network the device is no longer on.
    if (gNetworkState.load() != kNetConnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: network is disconnected, captive portal verdict dropped", kMod);
        return;
    }
    if (result == kCpdNoInternet) {
        // Two retries make three probes: the first two failures raise the counter to 1 and 2 and
        // start the timer, the third publishes the failure and resets the counter.
        if (gCaptiveRetry < kCaptiveRetries) {
            ujoLog_log(0, kLogInfo, kTag, "%s: Captive portal failed, try again in %d ms", kMod, int(kCaptiveRetryMs));
            ++gCaptiveRetry;
            armCaptiveRetry();
        } else {
            setCaptive(kCaptiveFailed, "UJO_WIFI_MGR_CAPTIVE_PORTAL_FAILED");
            gCaptiveRetry = 0;
            put(kMsgCaptiveFailed);
        }
    } else if (result == kCpdCaptive) {
        setCaptive(kCaptiveConnected, "UJO_WIFI_MGR_CAPTIVE_PORTAL_CONNECTED");
    } else if (result == kCpdOk) {
        // The state is not set here: authenticated() handles this message and first checks that an
        // interface is still active.
        put(kMsgAuthenticated);
    }
    // Monitoring starts whatever the verdict was, even while a retry is pending. The state is read
    // again because the connection may have gone during the steps above.
    if (gNetworkState.load() == kNetConnected) diagStartMonitoring();
}

// ---- country lookup ----

struct Country {
    char code[kCountrySize] = {};
    std::atomic<int> status{0};
    // Survives netMgrResetParameter(), unlike the set flag, so the hourly limit also holds across
    // reconnects.
    bool looked = false;  // a lookup succeeded before
    int64_t lastLookupS = 0;
    // Keeps a second request from starting while the context below is in use by the first.
    std::atomic<bool> inFlight{false};
    bool set = false;
    uint8_t retry = 0;
    ujoVqxAsync_context_t context{};
    ujoTime_timer_t retryTimer = nullptr;
    // Handed to pwrAcquire() and pwrRelease() together with the power handle, to track this
    // lookup's hold.
    bool wakeLock = false;
};
Country gCountry;
std::mutex gCountryMutex;  // the code and status: the service's thread writes them

// Gives 0 when the clock cannot be read.
int64_t clockSeconds() {
    ujoTime_spec_t now{};
    return diagGetTime(&now) == 0 ? now.seconds : 0;
}

// Runs on the lookup service's thread, so it only stores the outcome and posts a message; the
// driver call, the key store and the retries are left to countryResult() on the worker.
void countryDone(ujoVqxAsync_context_t *, const char *code, int status) {
    gCountry.inFlight = false;
    {
        std::lock_guard<std::mutex> lock(gCountryMutex);
        if (status == 0 && code) {
            ujoLog_log(0, kLogInfo, kTag, "%s: VQX Async request country code(%s) done", kMod, code);
            std::memset(gCountry.code, 0, sizeof gCountry.code);
            // Keeps at most three characters, which leaves the fourth byte for the terminator.
            std::strncpy(gCountry.code, code, 3);
            gCountry.code[3] = 0;
        } else {
            ujoLog_log(0, kLogError, kTag, "%s: VQX Async request country code error: %d", kMod, status);
        }
        gCountry.status = status;
    }
    // Posted after code and status are stored, so the worker finds this lookup's outcome when it
    // handles the message.
    put(kMsgCountryResult);
}

void countryRetryCb(void *) { put(kMsgCountryQuery); }

// Asks for the country unless it is already set, a request is running or the last success is under
// an hour old. After a success 600 seconds ago, a reconnect sends no query, since 600 is less than
// 3600.
void startCountryLookup() {
    if (gCountry.set || gCountry.inFlight.load()) return;
    if (gCountry.looked) {
        const int64_t since = clockSeconds() - gCountry.lastLookupS;
        if (since < kCountryRepeatS) {
            ujoLog_log(0, kLogInfo, kTag, "%s: Not trying to query VQX since last query is only %lld seconds ago", kMod,
                       static_cast<long long>(since));
            return;
        }
    }
    // The hold spans the retries too: countryResult() lets go after success, countryRetry() when
    // it gives up.
    pwrAcquire(wifiSvcPowerHandle(), &gCountry.wakeLock, kMod, "VQX");
    gCountry.context.callback = countryDone;
    gCountry.context.user = &gCountry.context;
    int rc = ujoVqxAsync_init(&gCountry.context);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: VQX Async init failed, error code = %d", kMod, rc);
    // Set before the request, because countryDone() may run before the call returns; set
    // afterwards, the flag could stay up with nothing in flight.
    gCountry.inFlight = true;
    rc = ujoVqxAsync_requestCountry(&gCountry.context);
    if (rc != 0) {
        gCountry.inFlight = false;
        ujoLog_log(0, kLogError, kTag, "%s: VQX Async request country code failed, error code = %d", kMod, rc);
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: VQX Async request sent", kMod);
}

// Allows three retries 15 seconds apart, so a lookup that keeps failing is tried four times before
// the metric is logged and the wake lock released. authenticated() resets the counter.
void countryRetry() {
    if (gCountry.retry >= kCountryRetries) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetMgr failed to get VQX result", kMod);
        qzmVlog("cc_not_found", 1.0, "count", "notfound");
        pwrRelease(wifiSvcPowerHandle(), &gCountry.wakeLock, kMod, "VQX");
        return;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: VQX query failed, try again in %d ms", kMod, int(kCountryRetryMs));
    ++gCountry.retry;
    const int rc = ujoTime_timerNew(&gCountry.retryTimer, 0, 0, countryRetryCb, nullptr);
    if (rc != 0 && rc != kTimerExists) ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timer_new failed: %d", kMod, rc);
    const int start = ujoTime_timerStart(gCountry.retryTimer, kCountryRetryMs);
    if (start != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoTime_timer_start failed: %d", kMod, start);
}

// Worker side of the lookup: passes the code to the driver, then keeps it for the next start.
void countryResult() {
    char code[kCountrySize];
    int status;
    {
        // Takes a copy so that the driver and storage calls below run without the lock.
        std::lock_guard<std::mutex> lock(gCountryMutex);
        std::memcpy(code, gCountry.code, sizeof code);
        status = gCountry.status.load();
    }
    if (status != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetMgr VQX cannot get countrycode, %d", kMod, status);
        countryRetry();
        return;
    }
    gCountry.set = true;
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetMgr set Country Code %s", kMod, code);
    const int rc = ujoWifiHal_setCountryCode(code, static_cast<uint32_t>(strnlen(code, kCountrySize)));
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to set country code (hal): %d", kMod, rc);
        countryRetry();
        return;
    }
    gCountry.looked = true;
    // The hour runs from a code the driver accepted; failed attempts do not start it.
    gCountry.lastLookupS = clockSeconds();
    // loadCountryCode() reads this key when Wi-Fi is next ready. A failed write is only logged, as
    // the driver already has the code.
    const int stored = ujoKeyValueDsHal_set(kCountryKey, code, strnlen(code, kCountrySize));
    if (stored != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to set country code: %d", kMod, stored);
    char metadata[64];
    std::snprintf(metadata, sizeof metadata, "wifi-reg-domain_%s", code);
    qzmVlog("setCountryCode", 1.0, "count", metadata);
    pwrRelease(wifiSvcPowerHandle(), &gCountry.wakeLock, kMod, "VQX");
}

// Publishes the authenticated state, then starts what depends on working internet access, the
// country lookup included.
void authenticated() {
    ujoNetSvc_intf_t active{};
    // The message may have waited in the queue while the connection was lost; without an active
    // interface it no longer applies.
    if (getDefaultInterfaceName(&active) != 0 || active.if_id == 0) {
        ujoLog_log(0, kLogInfo, kTag, "%s: Interface is not connected, ignore CAPTIVE_PORTAL_AUTHENTICATED event", kMod);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gAuthMutex);
        // If the clock cannot be read no time is kept, and the next evaluation probes as usual.
        gAuthSet = diagGetTime(&gAuthTime) == 0;
    }
    setCaptive(kCaptiveAuthenticated, "UJO_WIFI_MGR_CAPTIVE_PORTAL_AUTHENTICATED");
    antDivNetworkConnected();
    // Each authentication gives the lookup its full number of retries again.
    gCountry.retry = 0;
    startCountryLookup();
}

// The country kept from an earlier lookup goes to the driver at once.
void loadCountryCode() {
    // One byte longer than the read, so the code stays terminated even if all four bytes are
    // filled.
    char code[kCountrySize + 1] = {};
    const int n = ujoKeyValueDsHal_get(kCountryKey, code, kCountrySize);
    if (n <= 0) {
        ujoLog_log(0, kLogWarn, kTag, "%s: ujoNetMgr_loadCountryCode cannot get country", kMod);
        return;
    }
    const int rc = ujoWifiHal_setCountryCode(code, static_cast<uint32_t>(strnlen(code, kCountrySize)));
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to set country code (hal): %d", kMod, rc);
}

// Runs one message on the worker's thread. A handler that blocks here holds up the messages behind
// it.
void handle(uint32_t type) {
    // The range check comes first because the type indexes the name table. Authentication, bounce
    // timeout and the country query (15) are left out of this log line.
    if (type <= kMsgLastKnown && kMsgNames[type] && type != kMsgAuthenticated && type != kMsgBounceTimeout &&
        type != 15)
        ujoLog_log(0, kLogInfo, kTag, "%s: %s %s", kMod, "ujoNetMgr_handleEvent", kMsgNames[type]);
    switch (type) {
    case kMsgWifiReady:
        wifiMetricsStart();
        loadCountryCode();
        break;
    case kMsgConnected:
        gCaptiveRetry = 0;
        // Must precede evaluate(), which does nothing while the state is disconnected.
        gNetworkState = kNetConnected;
        evaluate();
        // The metrics are logged directly here instead of through a posted message, so the line
        // handle() would write for that message is written by hand.
        ujoLog_log(0, kLogInfo, kTag, "%s: %s %s", kMod, "ujoNetMgr_handleEvent", kMsgNames[kMsgLogMetrics]);
        wifiMetricsLogMetrics();
        break;
    case kMsgDisconnected:
        netMgrResetParameter();
        break;
    case kMsgEvaluateCaptive:
        evaluate();
        break;
    case kMsgCaptiveResult:
        judgeCaptive();
        break;
    case kMsgAuthenticated:
        authenticated();
        break;
    case kMsgCaptiveFailed:
        break;
    case kMsgLogMetrics:
        wifiMetricsLogMetrics();
        break;
    case kMsgRunPingTest:
        diagRunPingTest();
        break;
    case kMsgRunHttpTest:
        httpRunConnTest();
        break;
    case kMsgHttpTestDone:
        httpHandleLastConnTest();
        break;
    case kMsgRunBackupTest:
        httpRunConnTestBackup();
        break;
    case kMsgBounceTimeout:
        ujoLog_log(0, kLogInfo, kTag, "%s: event=networkBounceFailure", kMod);
        diagOnBounceTimeout();
        break;
    case kMsgReportStatistics:
        diagReportNetworkStatistics();
        break;
    case kMsgCountryQuery:
        startCountryLookup();
        break;
    case kMsgCountryResult:
        countryResult();
        break;
    default:
        if (type > kMsgLastKnown || type == 11) ujoLog_log(0, kLogWarn, kTag, "%s: %s unknown event", kMod, __func__);
        break;
    }
}

// The host is read once per init, so a changed property takes effect at the next netMgrInit().
// Each copy stops one byte short, which keeps the last byte of the zeroed profile as terminator.
void initCaptiveProfile() {
    char host[PROPERTY_VALUE_MAX];
    property_get(kPropCpdHost, host, "");
    std::strncpy(gCaptiveProfile.host, host, kProbeTextSize - 1);
    std::strncpy(gCaptiveProfile.path, kCpdPath, kProbeTextSize - 1);
    gCaptiveProfile.expected[0] = 0;
    gCaptiveProfile.kind = kKindCaptive;
    gCaptiveProfile.result = kHttpNone;
}

}  // namespace

// Sets up state, profile, diagnostics and metrics before the queue exists; messages posted
// meanwhile wait in gEarly. If the queue cannot be made, the buffer is freed and the error
// returned.
int netMgrInit() {
    gBuffer = ujoAlloc_alloc(kAllocTag, 0, kQueueBytes);
    if (!gBuffer) {
        ujoLog_log(0, kLogError, kTag, "%s: mq_buf ujoAlloc_alloc failed", kMod);
        return kNoMemory;
    }
    gCaptiveRetry = 0;
    netMgrResetParameter();
    initCaptiveProfile();
    diagInit();
    wifiMetricsInit();
    int rc;
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        rc = ujoMq_create(gBuffer, kQueueBytes, kItem, &gQueue);
        if (rc == 0) {
            gQueueMade = true;
            // Still under the queue's lock, so no other poster can get in ahead of the early
            // messages. At most 20 were kept, which is what the queue holds.
            for (uint32_t type : gEarly) putLocked(type);
        }
        gEarly.clear();
    }
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoMQ_create failed", kMod);
        ujoAlloc_free(kAllocTag, 0, gBuffer);
        gBuffer = nullptr;
        return rc;
    }
    return kOk;
}

// Runs the message loop on the caller's thread and returns on a stop, on a failed read or when
// there is no queue.
void netMgrStart() {
    ujoLog_log(0, kLogInfo, kTag, "%s: ujoNetMgr_start...", kMod);
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        if (gStopRequested) {
            // The request is used up, so a later start runs normally.
            gStopRequested = false;
            return;
        }
    }
    for (;;) {
        uint8_t item[kItem];
        if (!gQueue || ujoMq_get(gQueue, item) != 0) return;
        const uint32_t type = readU32(item);
        // The stop comes through the queue like any message, so the loop ends between two messages
        // and not in the middle of one.
        if (type == kMsgStop) return;
        ujoLog_log(0, kLogDebug, kTag, "%s: ujoNetMgr_handleEvent type = %d", kMod, int(type));
        handle(type);
    }
}

// May be called from another thread and does not wait for the loop to end.
void netMgrStop() {
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        if (!gQueue) {
            gStopRequested = true;
            return;
        }
    }
    // Outside the block above because put() takes the same mutex, which cannot be locked twice by
    // one thread.
    put(kMsgStop);
}

// Call this only after netMgrStart() has returned, since the loop reads gQueue without the lock.
// The timers go first because their callbacks post to the queue; the buffer goes last because the
// queue was built on it.
void netMgrFree() {
    if (gCaptiveTimer) ujoTime_timerDelete(gCaptiveTimer);
    gCaptiveTimer = nullptr;
    if (gCountry.retryTimer) ujoTime_timerDelete(gCountry.retryTimer);
    gCountry.retryTimer = nullptr;
    diagDeinit();
    wifiMetricsDeinit();
    antDivDeinit();
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (gQueue) ujoMq_delete(gQueue);
    gQueue = nullptr;
    if (gBuffer) ujoAlloc_free(kAllocTag, 0, gBuffer);
    gBuffer = nullptr;
}

int netMgrCaptivePortalState() { return gCaptiveState.load(); }

// Serves a client's request for a new evaluation. kOk means that it was posted; the verdict
// follows as an event.
int netMgrEvaluateCaptive() {
    if (gNetworkState.load() != kNetConnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: network is not connected, ignore captive evaluation", kMod);
        return kFail;
    }
    // Without this a request within 500 ms of the last authentication would be skipped by
    // evaluate().
    clearAuthTime();
    put(kMsgEvaluateCaptive);
    return kOk;
}

void netMgrSetMsg(uint32_t type) { put(type); }

// Only posts, so gNetworkState changes when the worker gets to the message, not when this returns.
// Other states are ignored.
void netMgrOnNetworkStateEvent(uint32_t state) {
    if (state == kNetConnected) put(kMsgConnected);
    if (state == kNetDisconnected) put(kMsgDisconnected);
}

// Returns the manager to its disconnected state. It is called at init, by the worker on a
// disconnect, and by interfaceController() before it reports a new connection. The timers are
// stopped but kept for reuse.
void netMgrResetParameter() {
    gNetworkState = kNetDisconnected;
    clearAuthTime();
    gCaptiveState = kCaptiveNotEvaluated;
    if (gCaptiveTimer) ujoTime_timerStop(gCaptiveTimer);
    if (gCountry.retryTimer) ujoTime_timerStop(gCountry.retryTimer);
    // Lets the next authentication look up the country again, subject to the hourly limit.
    gCountry.set = false;
    gCountry.inFlight = false;
    diagStopMonitoring();
    antDivNetworkDisconnected();
}

}  // namespace netcore
