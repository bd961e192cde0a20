// HTTP probes over the client context's streams. The manager's thread
// starts a probe; the context's loop thread runs the stream callbacks and
// the osal timer thread the watch. They share the profile: its watch state
// changes only by compare-and-set, which settles whether the watch reports
// a time-out and whether the stream stops the watch.
#include "http_test.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstring>

#include "acm.h"
#include "acm_ss.h"
#include "cutils/properties.h"
#include "diag_report.h"
#include "netsvc_internal.h"
#include "wifi_diags.h"

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetHttpTest";
constexpr const char *kPrimaryPath = "/HTTPConnTest.txt";
constexpr const char *kBackupPath = "/wifistub.html";
constexpr int kAttachState = LWS_SYSTATE_OPERATIONAL;
constexpr unsigned kStreamTimeout = 5000000;
constexpr int kLwsDumpLevel = 4;
constexpr uint64_t kNetworkClass = 4;
constexpr int kFlagSom = 1;
constexpr int kFlagEom = 2;
constexpr char kCpdPayload[] = "{\"trigger\": \"cpdcheck\", \"src\":\"wifidiag\"}";

struct StreamUser {
    lws_ss_handle *handle;
    void *opaque;
    uint32_t count;
    char body[kHttpBodySize + 1];
    HttpProfile *profile;
};

HttpProfile gPrimary;
HttpProfile gBackup;
std::atomic<HttpProfile *> gLast{nullptr};
// The detection stream: created once on the loop thread, then reused.
lws_ss_handle *gCpdStream = nullptr;

void copyText(char *to, const char *from) {
    std::strncpy(to, from ? from : "", kProbeTextSize - 1);
    to[kProbeTextSize - 1] = 0;
}

const char *watchName(int state) { return state == kWatchWait ? "WAIT" : "TIMEOUT"; }

// ---- captive-portal detection stream ----

lws_ss_state_return_t cpdRx(void *userobj, const uint8_t *buf, size_t len, int flags) {
    constexpr const char *fn = "ujoNetMgr_ss_cp_rx_fn";
    auto *user = static_cast<StreamUser *>(userobj);
    ujoLog_log(0, kLogDebug, kTag, "%s: %s: len %d, flags: %d", kMod, fn, int(len), flags);
    lwsl_hexdump_level(kLwsDumpLevel, buf, len);
    constexpr size_t kHeader = 16;
    const char *json = len > kHeader ? reinterpret_cast<const char *>(buf) + kHeader : "";
    const size_t jsonLength = len > kHeader ? len - kHeader : 0;
    if (lws_json_simple_strcmp(json, jsonLength, "\"type\":", "cpd") != 0) {
        ujoLog_log(0, kLogInfo, kTag, "%s: %s: not CPD result", kMod, fn);
        return LWSSSSRET_OK;
    }
    HttpProfile *profile = user ? user->profile : nullptr;
    if (!profile) {
        ujoLog_log(0, kLogError, kTag, "%s: %s: profile nullptr", kMod, fn);
    } else {
        struct Verdict {
            const char *text;
            int result;
            const char *log;
            int level;
        };
        static const Verdict verdicts[] = {
            {"OK", kCpdOk, "%s: %s: CPD OK", kLogInfo},
            {"Captive", kCpdCaptive, "%s: %s: CPD Detected", kLogInfo},
            {"No internet", kCpdNoInternet, "%s: %s: CPD No Internet", kLogInfo},
            {"Unknown", kHttpNone, "%s: %s: CPD Unknown", kLogError},
        };
        const Verdict *found = nullptr;
        for (const Verdict &v : verdicts)
            if (lws_json_simple_strcmp(json, jsonLength, "\"result\":", v.text) == 0) found = &v;
        if (found) {
            profile->result = found->result;
            ujoLog_log(0, found->level, kTag, found->log, kMod, fn);
        } else {
            ujoLog_log(0, kLogError, kTag, "%s: %s: CPD Bad Result", kMod, fn);
        }
    }
    netMgrSetMsg(kMsgCaptiveResult);
    return LWSSSSRET_OK;
}

lws_ss_state_return_t cpdTx(void *, lws_ss_tx_ordinal_t, uint8_t *buf, size_t *len, int *flags) {
    constexpr size_t kHeader = 16;
    const size_t payload = sizeof kCpdPayload - 1;
    if (*len < kHeader + payload) return LWSSSSRET_TX_DONT_SEND;
    lws_ser_wu64be(buf, kNetworkClass);
    lws_ser_wu64be(buf + 8, 0);
    std::memcpy(buf + kHeader, kCpdPayload, payload);
    *len = kHeader + payload;
    *flags = kFlagSom | kFlagEom;
    return LWSSSSRET_OK;
}

lws_ss_state_return_t cpdState(void *userobj, void *, lws_ss_constate_t state, lws_ss_tx_ordinal_t) {
    constexpr const char *fn = "ujoNetMgr_ss_cp_state_fn";
    auto *user = static_cast<StreamUser *>(userobj);
    ujoLog_log(0, kLogInfo, kTag, "%s: %s: %s", kMod, fn, lws_ss_state_name(int(state)));
    if (!user) {
        ujoLog_log(0, kLogError, kTag, "%s: %s mss NULL ", kMod, fn);
        return LWSSSSRET_OK;
    }
    if (int(state) == ACM_SS_CREATING) user->profile = static_cast<HttpProfile *>(user->opaque);
    if (int(state) == ACM_SS_CONNECTED) {
        const int rc = lws_ss_request_tx(user->handle);
        if (rc != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: lws_ss_request_tx fail (%d)", kMod, rc);
            return static_cast<lws_ss_state_return_t>(rc);
        }
    }
    if (int(state) == ACM_SS_DESTROYING && user->handle == gCpdStream) gCpdStream = nullptr;
    return LWSSSSRET_OK;
}

// ---- connection-test streams ----

lws_ss_state_return_t httpRx(void *userobj, const uint8_t *buf, size_t len, int flags) {
    constexpr const char *fn = "ujoNetHttpTest_ss_http_rx_fn";
    auto *user = static_cast<StreamUser *>(userobj);
    if (!user || !buf) {
        ujoLog_log(0, kLogError, kTag, "%s: %s nullptr", kMod, fn);
        return LWSSSSRET_OK;
    }
    ujoLog_log(0, kLogDebug, kTag, "%s: %s: len %d, flags: %d", kMod, fn, int(len), flags);
    if (flags & kFlagSom) {
        user->count = 0;
        std::memset(user->body, 0, sizeof user->body);
    }
    // The body kept is always its first part: a piece that would overflow
    // is cut to what still fits (dropping it whole would let a later small
    // piece stand in for the start of the body).
    const size_t room = kHttpBodySize - user->count;
    if (len == 0 || len > room)
        ujoLog_log(0, kLogError, kTag, "%s: %s: ERR out of buf, len %d, pos %d: bufsz %d", kMod, fn, int(len),
                   int(user->count), int(kHttpBodySize));
    const size_t take = std::min(len, room);
    std::memcpy(user->body + user->count, buf, take);
    user->count += static_cast<uint32_t>(take);
    user->body[user->count] = 0;
    if (flags & kFlagEom) ujoLog_log(0, kLogDebug, kTag, "%s: %s EOM %d", kMod, fn, int(user->count));
    return LWSSSSRET_OK;
}

bool finalState(int state) {
    return state == ACM_SS_UNREACHABLE || state == ACM_SS_ALL_RETRIES_FAILED || state == ACM_SS_QOS_ACK_REMOTE ||
           state == ACM_SS_QOS_NACK_REMOTE || state == ACM_SS_TIMEOUT;
}

// The stream's own result of a final state; the watch may have reported a
// time-out before, and this result still follows as its own message.
lws_ss_state_return_t reportStream(HttpProfile *profile, int result) {
    if (!profile) {
        ujoLog_log(0, kLogError, kTag, "%s: %s empty profile", kMod, "ujoNetHttpTest_ss_http_state_fn");
        return LWSSSSRET_DESTROY_ME;
    }
    profile->latency = diagElapsedMs(profile->start);
    profile->result = result;
    gLast = profile;
    netMgrSetMsg(kMsgHttpTestDone);
    return LWSSSSRET_OK;
}

lws_ss_state_return_t httpState(void *userobj, void *, lws_ss_constate_t cs, lws_ss_tx_ordinal_t ord) {
    constexpr const char *fn = "ujoNetHttpTest_ss_http_state_fn";
    auto *user = static_cast<StreamUser *>(userobj);
    const int state = int(cs);
    if (!user) {
        ujoLog_log(0, kLogError, kTag, "%s: %s mss NULL ", kMod, fn);
        return LWSSSSRET_OK;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: %s: %s, ord 0x%x ", kMod, fn, lws_ss_state_name(state), unsigned(ord));
    if (state == ACM_SS_CREATING) user->profile = static_cast<HttpProfile *>(user->opaque);
    HttpProfile *profile = user->profile;
    if (profile) {
        int expected = kWatchTimeout;
        if (profile->watch.compare_exchange_strong(expected, kWatchDone))
            ujoLog_log(0, kLogInfo, kTag, "%s: %s httpwatch TIMEOUT", kMod, fn);
        expected = kWatchWait;
        if (finalState(state) && profile->watch.compare_exchange_strong(expected, kWatchDone))
            ujoTime_timerStop(profile->watchTimer);
    }
    switch (state) {
    case ACM_SS_CREATING: {
        lws_ss_start_timeout(user->handle, kStreamTimeout);
        const int rc = lws_ss_client_connect(user->handle);
        if (rc != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: lws_ss_request_tx_len or lws_ss_client_coonect fails (%d)", kMod, rc);
            return static_cast<lws_ss_state_return_t>(rc);
        }
        return LWSSSSRET_OK;
    }
    case ACM_SS_DISCONNECTED:
    case ACM_SS_ALL_RETRIES_FAILED:
        return LWSSSSRET_DESTROY_ME;
    case ACM_SS_UNREACHABLE:
    case ACM_SS_QOS_NACK_REMOTE:
    case ACM_SS_TIMEOUT:
        reportStream(profile, state == ACM_SS_QOS_NACK_REMOTE ? kHttpRefused : kHttpUnreachable);
        return LWSSSSRET_DESTROY_ME;
    case ACM_SS_QOS_ACK_REMOTE:
        return reportStream(profile, profile ? httpTest200(profile->expected, user->body, user->count) : 0);
    default:
        return LWSSSSRET_OK;
    }
}

lws_ss_info_t streamInfo(const char *type, bool detection) {
    lws_ss_info_t info;
    std::memset(&info, 0, sizeof info);
    info.streamtype = type;
    info.user_alloc = sizeof(StreamUser);
    info.handle_offset = offsetof(StreamUser, handle);
    info.opaque_user_data_offset = offsetof(StreamUser, opaque);
    info.rx = detection ? cpdRx : httpRx;
    info.tx = detection ? cpdTx : nullptr;
    info.state = detection ? cpdState : httpState;
    return info;
}

const lws_ss_info_t kCpdInfo = streamInfo("_lws_smd", true);
const lws_ss_info_t kPrimaryInfo = streamInfo("wifidiag", false);
const lws_ss_info_t kBackupInfo = streamInfo("wifidiagbk", false);

// On the loop thread once the context is operational.
void startStream(lws_context *context, int, void *opaque) {
    constexpr const char *fn = "ujoNetMgr_ss_start";
    auto *profile = static_cast<HttpProfile *>(opaque);
    if (!context || !profile) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to attach wifidiag ss cxt", kMod);
        return;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: %s %d", kMod, fn, profile->kind);
    if (profile->kind == kKindCaptive) {
        if (gCpdStream) {
            const int rc = lws_ss_request_tx(gCpdStream);
            if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: lws_ss_request_tx fail (%d)", kMod, rc);
            return;
        }
        lws_ss_handle *handle = nullptr;
        if (lws_ss_create(context, 0, &kCpdInfo, nullptr, &handle, nullptr, nullptr) != 0 || !handle) {
            ujoLog_log(0, kLogError, kTag, "%s: Failed to create %s ss cxt", kMod, kCpdInfo.streamtype);
            return;
        }
        gCpdStream = handle;
        static_cast<StreamUser *>(lws_ss_to_user_object(handle))->profile = profile;
        return;
    }
    const lws_ss_info_t &info = profile->kind == kKindBackup ? kBackupInfo : kPrimaryInfo;
    if (lws_ss_create(context, 0, &info, profile, nullptr, nullptr, nullptr) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Failed to create %s ss cxt", kMod, info.streamtype);
}

void watchTimerCb(void *argument) {
    constexpr const char *fn = "ujoNetMgr_httpTestWatchTimerCb";
    auto *profile = static_cast<HttpProfile *>(argument);
    int expected = kWatchWait;
    if (!profile->watch.compare_exchange_strong(expected, kWatchTimeout)) {
        ujoLog_log(0, kLogInfo, kTag, "%s: %s watchState %u", kMod, fn, unsigned(expected));
        return;
    }
    ujoLog_log(0, kLogWarn, kTag, "%s: %s watchState WAIT->TIMEOUT", kMod, fn);
    profile->latency = diagElapsedMs(profile->start);
    profile->result = kHttpUnreachable;
    gLast = profile;
    netMgrSetMsg(kMsgHttpTestDone);
}

// The watch of a connection test; false when the probe must not start.
bool armWatch(HttpProfile *profile) {
    const int watch = profile->watch.load();
    if (watch == kWatchWait || watch == kWatchTimeout) {
        ujoLog_log(0, kLogWarn, kTag, "%s: watchState is still %s", kMod, watchName(watch));
        if (watch == kWatchTimeout) {
            profile->result = kHttpUnreachable;
            gLast = profile;
            netMgrSetMsg(kMsgHttpTestDone);
        }
        return false;
    }
    int rc = ujoTime_timerNew(&profile->watchTimer, 0, 0, watchTimerCb, profile);
    if (rc != 0 && rc != -26) {
        ujoLog_log(0, kLogError, kTag, "%s: watch timer ujoTime_timerNew failed: %d", kMod, rc);
        return false;
    }
    profile->watch = kWatchWait;
    rc = ujoTime_timerStart(profile->watchTimer, kHttpWatchMs);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: watch timer ujoTime_timerStart failed: %d", kMod, rc);
        profile->watch = kWatchIdle;
        return false;
    }
    gLast = profile;
    return true;
}

void fillProfile(HttpProfile &profile, const char *hostKey, const char *path, const char *markerKey, int kind) {
    char value[PROPERTY_VALUE_MAX];
    property_get(hostKey, value, "");
    copyText(profile.host, value);
    copyText(profile.path, path);
    property_get(markerKey, value, "");
    copyText(profile.expected, value);
    profile.result = kHttpInProgress;
    profile.kind = kind;
}

}  // namespace

void runHttpTest(HttpProfile *profile) {
    if (!profile) return;
    if (profile->kind == kKindCaptive) {
        profile->result = kHttpNone;
    } else {
        profile->result = kHttpInProgress;
        if (!armWatch(profile)) return;
    }
    profile->latency = 0;
    diagGetTime(&profile->start);
    if (acm_init() != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: acm_init() failed", kMod);
        return;
    }
    lws_context *context = nullptr;
    const int rc = acmHttpClient_get_context(&context);
    if (rc != 0 || !context) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed(%d) get acm Ctx", kMod, rc);
        return;
    }
    lws_state_manager_t *manager = lws_system_get_state_manager(context);
    ujoLog_log(0, kLogInfo, kTag, "%s: %s %s state: %d", kMod, "ujoNetMgr_runHttpTestAsync", profile->host,
               manager ? manager->state : -1);
    const lws_system_ops_t *ops = lws_system_get_ops(context);
    if (!ops || !ops->attach ||
        ops->attach(context, 0, startStream, static_cast<lws_system_states_t>(kAttachState), profile, nullptr) != 0)
        ujoLog_log(0, kLogError, kTag, "%s: Failed to attach", kMod);
}

int httpTest200(const char *expected, const char *body, size_t length) {
    if (expected && expected[0]) {
        const size_t n = std::strlen(expected);
        const char *end = body + length;
        if (body && std::search(body, end, expected, expected + n) != end) return kHttpPassed;
        ujoLog_log(0, kLogError, kTag, "%s: auth string not found", kMod);
        return kHttpNoMarker;
    }
    if (length == 0) ujoLog_log(0, kLogInfo, kTag, "%s: http 200 empty content treated as 204", kMod);
    return kHttpPassed;
}

void httpTestInitProfiles() {
    fillProfile(gPrimary, kPropContentHost, kPrimaryPath, kPropContentMarker, kKindPrimary);
    fillProfile(gBackup, kPropBackupHost, kBackupPath, kPropBackupMarker, kKindBackup);
}

HttpProfile *httpPrimaryProfile() { return &gPrimary; }
HttpProfile *httpBackupProfile() { return &gBackup; }

namespace {

void runConnTest(HttpProfile &profile, const char *emptyEvent) {
    if (diagInMonitoring() != 1) return;
    if (profile.host[0] && profile.path[0]) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=runHttpConnectionTestAttempt, host=%s", kMod, profile.host);
        runHttpTest(&profile);
        return;
    }
    ujoLog_log(0, kLogWarn, kTag, emptyEvent, kMod);
    netMgrSetMsg(kMsgReportStatistics);
}

}  // namespace

void httpRunConnTest() { runConnTest(gPrimary, "%s: event=httpConnectionTestUrlEmpty"); }
void httpRunConnTestBackup() { runConnTest(gBackup, "%s: event=httpConnectionTestUrlBackupEmpty"); }

void httpConnTestHandler(const char *host, int result, uint64_t latency) {
    if (diagInMonitoring() != 1) return;
    // Compared over the backup host's length; an unset backup host would
    // match every host, so it never makes a test the backup one.
    const size_t backupLength = std::strlen(gBackup.host);
    const bool backup = host && backupLength > 0 && std::strncmp(host, gBackup.host, backupLength) == 0;
    const char *shown = host ? host : "";
    diagClearTestResult();
    switch (result) {
    case kHttpNoMarker:
        diagRecordHttpFailed();
        ujoLog_log(0, kLogError, kTag, "%s: event=runHttpConnectionTestError, host=%s, reason=contentDoesNotMatch",
                   kMod, shown);
        break;
    case kHttpUnreachable:
        diagRecordHttpFailed();
        ujoLog_log(0, kLogError, kTag, "%s: event=runHttpConnectionTestError, host=%s, unreachable", kMod, shown);
        break;
    case kHttpInProgress:
    case kHttpRefused:
        diagRecordHttpFailed();
        ujoLog_log(0, kLogError, kTag, "%s: event=runHttpConnectionTestError, host=%s, nack: %d", kMod, shown, result);
        break;
    case kHttpPassed:
        diagRecordHttpPassed();
        diagReportSuccess(latency);
        ujoLog_log(0, kLogInfo, kTag,
                   "%s: event=runHttpConnectionTestSuccess, host=%s, http acked: %d, latency=%llu", kMod, shown,
                   result, static_cast<unsigned long long>(latency));
        netMgrSetMsg(kMsgAuthenticated);
        diagSetCaptivePortalAuth(true);
        netMgrSetMsg(kMsgReportStatistics);
        return;
    default:
        break;
    }
    diagReportFailure();
    netMgrSetMsg(backup ? kMsgReportStatistics : kMsgRunBackupTest);
}

void httpHandleLastConnTest() {
    HttpProfile *last = gLast.load();
    if (!last) return;
    httpConnTestHandler(last->host, last->result.load(), last->latency.load());
}

}  // namespace netcore
