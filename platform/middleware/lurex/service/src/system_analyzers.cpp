// The analyzers of the device's own state (system information, the LED
// pattern shown) and the remote actions.
#include <sys/time.h>

#include <cstring>

#include "lurex_system.h"
#include "ujo_log.h"
#include "ujo_ota.h"
#include "ujo_pwr.h"
#include "ujo_vipc.h"
#include "ujohal_device_info.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr int kInvalid = -11;
constexpr int kBadReply = -36;
constexpr uint16_t kLedService = 129;
constexpr uint16_t kLedGetProperty = 4;
constexpr size_t kLedRequestSize = 260;
constexpr size_t kLedHeader = 6;
constexpr uint8_t kTextType = 1;
constexpr size_t kBuildRoom = 64;
constexpr size_t kOsRoom = 16;
constexpr const char *kPatternName = "Pattern";

uint64_t nowMs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
}

lurexInference_t systemRecord(uint32_t code) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = LUREX_RESOURCE_SYSTEM_INFO;
    r.severity = LUREX_SEVERITY_INFO;
    return r;
}

void readEntry(ujohal_device_info_entry_t entry, uint8_t *out, size_t room) {
    char text[kBuildRoom + 1] = {};
    const int n = ujoDeviceInfoDsHal_getEntry(entry, text, sizeof(text));
    if (n < 1) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error getting os build info", "system_analyzers.cpp", __LINE__);
        std::strcpy(text, "Unknown");
    }
    std::memcpy(out, text, strnlen(text, room));
}

void runSystemInfo(const lurexAnalysisContext_t *context) {
    const char *name = "SystemInfoAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = nowMs();
    uint8_t block[LUREX_SYSTEM_INFO_SIZE] = {};
    readEntry(UJOHAL_DEVICE_INFO_BUILD, block, kBuildRoom);
    readEntry(UJOHAL_DEVICE_INFO_OS_VERSION, block + kBuildRoom, kOsRoom);
    lurexInference_t r = systemRecord(LUREX_SYSTEM_INFO);
    r.metadata = block;
    r.metadataLength = sizeof(block);
    lurexReportInference(name, context, &r);
    lurexReportCompletion(name, context);
    reportAnalyzerTime(start, name);
}

// The connection's events are only logged.
int ledEvents(ujoVipc_parameter_t *p) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Received VIPC callback for type %d", int(p->type));
    if (p->type != UJO_VIPC_MSG_EVENT) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Type %d is not supported", "system_analyzers.cpp", __LINE__, int(p->type));
        return 0;
    }
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Got event from server %d, eid = %d, length = %d, context %p", int(p->remote_uuid),
            int(p->event_id), p->data_length ? int(*p->data_length) : 0, p->user_context);
    if (p->event_id == SERVER_DOWN)
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Server %d is down", "system_analyzers.cpp", __LINE__, int(p->remote_uuid));
    return 0;
}

void putParameter(uint8_t *at, const char *text) {
    const uint32_t length = uint32_t(std::strlen(text));
    at[0] = kTextType;
    at[1] = 0;
    for (int i = 0; i < 4; ++i) at[2 + i] = uint8_t(length >> (8 * i));
    std::memcpy(at + kLedHeader, text, length);
}

// The pattern text of a reply, into the zeroed 128-byte block.
int parseLedReply(const uint8_t *reply, uint32_t length, uint8_t *pattern) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Parsing received payload. Payload length = %d", int(length));
    if (length <= kLedHeader) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Payload length shorter than minimum expected", "system_analyzers.cpp",
                __LINE__);
        return kInvalid;
    }
    if (reply[0] != kTextType) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unexpected response type. Expected string. Got %d", "system_analyzers.cpp",
                __LINE__, int(reply[0]));
        return kBadReply;
    }
    if (reply[1] != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unexpected response type. Expected Int. Got %d", "system_analyzers.cpp",
                __LINE__, int(reply[1]));
        return kBadReply;
    }
    const uint32_t textLength = uint32_t(reply[2]) | uint32_t(reply[3]) << 8 | uint32_t(reply[4]) << 16 | uint32_t(reply[5]) << 24;
    if (textLength >= LUREX_LED_PATTERN_SIZE) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Pattern string at %d is longer than allotted %d characters",
                "system_analyzers.cpp", __LINE__, int(textLength), LUREX_LED_PATTERN_SIZE);
        return kBadReply;
    }
    if (length < textLength + kLedHeader) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Payload smaller (%d) than expected (%d)", "system_analyzers.cpp", __LINE__,
                int(length), int(textLength + kLedHeader));
        return kInvalid;
    }
    std::memcpy(pattern, reply + kLedHeader, textLength);
    ujo_log(0, UJO_LOG_DEBUG, kTag, "LED Pattern received %s", reinterpret_cast<const char *>(pattern));
    return 0;
}

int askLedPattern(uint8_t *pattern) {
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = kLedService;
    config.handler = ledEvents;
    config.max_payload_size = kLedRequestSize;
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
    if (ujoVipc_connect(&handle, &config) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error connecting to LED controller", "system_analyzers.cpp", __LINE__);
        return kInvalid;
    }
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Connected to LED controller server successfully");
    uint8_t request[kLedRequestSize] = {};
    putParameter(request, kPatternName);
    putParameter(request + kLedHeader + std::strlen(kPatternName), "");
    uint8_t reply[kLedRequestSize] = {};
    ujoVipc_rpcSyncParams_t call;
    std::memset(&call, 0, sizeof(call));
    call.function_id = kLedGetProperty;
    call.request = request;
    call.request_length = sizeof(request);
    call.response = reply;
    call.response_size = sizeof(reply);
    call.response_mode = UJO_VIPC_RESPONSE_USER_BUFFER;
    int rc = ujoVipc_rpcSync(handle, &call);
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed rpc sync from vantor LED controller", "system_analyzers.cpp", __LINE__);
    } else if (call.response_mode != 0) {
        rc = call.response_mode;
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed rpc sync from vantor LED controller, %d", "system_analyzers.cpp",
                __LINE__, rc);
    } else if ((rc = parseLedReply(reply, call.response_size, pattern)) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed deserializing payload from glowctl", "system_analyzers.cpp", __LINE__);
    }
    ujoVipc_disconnect(&handle);
    return rc;
}

void runLedPattern(const lurexAnalysisContext_t *context) {
    const char *name = "LedPatternAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = nowMs();
    uint8_t pattern[LUREX_LED_PATTERN_SIZE] = {};
    lurexInference_t r = systemRecord(LUREX_DEVICE_STATE_LED_PATTERN);
    r.metadataLength = LUREX_LED_PATTERN_SIZE;
    if (askLedPattern(pattern) == 0)
        r.metadata = pattern;
    else
        r.error = 1;
    lurexReportInference(name, context, &r);
    lurexReportCompletion(name, context);
    reportAnalyzerTime(start, name);
}

}  // namespace

namespace {

// The software-update client of the analyzer, from its init to its deinit
// (both on the dispatcher thread).
ujoOta_clientContext_t g_ota = nullptr;

int initSoftwareUpdate() {
    const int rc = ujoOta_createClientContext(&g_ota);
    if (rc != 0)
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "system_analyzers.cpp", __LINE__,
                "Error gettin OTA client context", rc);
    return rc;
}

void deinitSoftwareUpdate() {
    if (g_ota) ujoOta_destroyClientContext(g_ota);
    g_ota = nullptr;
}

void runSoftwareUpdate(const lurexAnalysisContext_t *context) {
    const char *name = "SoftwareUpdateAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = nowMs();
    uint32_t count = 0;
    // The count travels in the result document only: the record's metadata
    // length stays 0.
    uint8_t block[LUREX_UPDATE_COUNT_SIZE] = {};
    lurexInference_t r = systemRecord(LUREX_SOFTWARE_STATE_UNKNOWN);
    if (ujoOta_getAvailableUpdatesCount(g_ota, &count) != 0) {
        r.error = 1;
        r.message = "Error getting OTA update count";
    } else {
        ujo_log(0, UJO_LOG_INFO, kTag, "OS pending update count: %d", int(count));
        const uint16_t shown = count > 0xFFFF ? 0xFFFF : uint16_t(count);
        block[0] = uint8_t(shown);
        block[1] = uint8_t(shown >> 8);
        r.code = count > 0 ? LUREX_OS_UPDATE_PENDING : LUREX_SOFTWARE_UP_TO_DATE;
        r.severity = count > 0 ? LUREX_SEVERITY_WARNING : LUREX_SEVERITY_INFO;
        r.metadata = block;
    }
    lurexReportInference(name, context, &r);
    lurexReportCompletion(name, context);
    reportAnalyzerTime(start, name);
}

int forceUpdate() {
    ujoOta_clientContext_t ota = nullptr;
    const int rc = ujoOta_createClientContext(&ota);
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "system_analyzers.cpp", __LINE__, "Error initializing OTA ctx", rc);
        return rc;
    }
    if (ujoOta_forceUpdate(ota) != 0) {
        reportCount("UpdateSoftwareFailureErrorCount", 1);
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: OTA API failed to force an update", "system_analyzers.cpp", __LINE__);
    }
    ujoOta_destroyClientContext(ota);
    return 0;
}

}  // namespace

extern "C" const lurexAnalyzer_t lurexSoftwareUpdateAnalyzer = {
    LUREX_RESOURCE_SYSTEM_INFO, "SoftwareUpdateAnalyzer", runSoftwareUpdate, initSoftwareUpdate, deinitSoftwareUpdate,
    nullptr, nullptr, 0};
extern "C" const lurexAnalyzer_t lurexSystemInfoAnalyzer = {LUREX_RESOURCE_SYSTEM_INFO, "SystemInfoAnalyzer", runSystemInfo,
                                                            nullptr, nullptr, nullptr, nullptr, 0};
extern "C" const lurexAnalyzer_t lurexLedPatternAnalyzer = {LUREX_RESOURCE_SYSTEM_INFO, "LedPatternAnalyzer", runLedPattern,
                                                            nullptr, nullptr, nullptr, nullptr, 1};

extern "C" int lurexExecuteAction(uint32_t action, lurexActionStatus_t callback, uintptr_t userData) {
    switch (action) {
    case LUREX_ACTION_REBOOT:
        if (!callback) return kInvalid;
        ujo_log(0, UJO_LOG_INFO, kTag, "Executing reboot action");
        callback(action, LUREX_ACTION_INVOKED, "Reboot invoked", userData);
        reportCount("RebootInvokedCount", 1);
        if (ujoPWR_reboot(0, 1, "Remote reboot") != 0) {
            reportCount("RebootFailureErrorCount", 1);
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Power API failed to reboot", "system_analyzers.cpp", __LINE__);
        }
        return 0;
    case LUREX_ACTION_UPDATE_SOFTWARE:
        if (!callback) return kInvalid;
        ujo_log(0, UJO_LOG_INFO, kTag, "Executing software update action");
        callback(action, LUREX_ACTION_INVOKED, "Update software invoked", userData);
        reportCount("UpdateSoftwareInvokedCount", 1);
        return forceUpdate();
    case LUREX_ACTION_UNKNOWN:
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unsupported action", "system_analyzers.cpp", __LINE__);
        return kInvalid;
    default: return 0;
    }
}
