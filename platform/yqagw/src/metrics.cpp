#include "yqagw_metrics.h"

#include "ujo_log.h"
#include "ujo_metric.h"
#include "ujo_osal.h"
#include "yqagw_os.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *kTag = "YQA_METRICS";
constexpr const char *kProgram = "yqa-gateway";
constexpr const char *kGroup = "lrf6li9i";
constexpr const char *kDeviceSchema = "hrfl/2/02330400";
constexpr const char *kBulkSchema = "nb2u/2/02330400";
constexpr const char *kFirmwareSchema = "2hvp/2/03330400";
constexpr const char *kTransportSchema = "28ra/2/02330400";
constexpr const char *kStreamSchema = "htbh/2/02330400";
constexpr const char *kServerSchema = "v7f2/2/04330400";
constexpr uint32_t kRecordSizeKib = 8;
constexpr uint32_t kRecordEventType = 0;
constexpr size_t kPairSlots = 32;
constexpr int kMaxStatus = 65535;

struct PairEntry {
    uint8_t address[6];
    bool used;
};

struct Recorder {
    std::mutex mutex;
    uint64_t bulkStartMs = 0;
    uint64_t bulkBytes = 0;
    std::string firmwareVersion;
    int firmwareComponents = 0;
    PairEntry pairs[kPairSlots] = {};
    int pairCount = 0;
};

Recorder &recorder() {
    static Recorder r;
    return r;
}

using Dimensions = std::vector<std::pair<const char *, std::string>>;

int writeName(const char *name, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size);
    return snprintf(buffer, size, "%s", name);
}

const char *transportName(int kind) {
    static const char *const kNames[] = {"ble", "rfcomm", "iap", "usb"};
    return kind >= 0 && kind < 4 ? kNames[kind] : "unknown";
}

const char *productTypeName(int type) {
    switch (type) {
    case 1: return "headphone";
    case 2: return "speaker";
    case 3: return "automotive";
    case 4: return "health";
    case 5: return "smarthome";
    case 255: return "generic";
    case 65535: return "max";
    default: return "none";
    }
}

const char *streamName(int stream) {
    static const char *const kNames[] = {"control", "voice", "firmware", "diagnostics",
                                         "fitness", "bulk",  "orlin",    "trailnet"};
    return stream >= 0 && stream < 8 ? kNames[stream] : "unknown";
}

const char *statusName(int status) {
    static const char *const kNames[] = {"success", "unspecified", "unsupported", "busy", "memory_full",
                                         "invalid_parameters", "unable_to_connect"};
    return status >= 0 && status < 7 ? kNames[status] : "unknown";
}

const char *platformStatusName(int status) {
    switch (status) {
    case 0: return "success";
    case -19: return "in_progress";
    case -8: return "not_found";
    case -4: return "memory_full";
    case -3: return "out_of_resources";
    default: return "unspecified";
    }
}

void recordCountIn(const char *metric, const char *schema, int value) {
    ujo_metric_record(0, kRecordSizeKib, kRecordEventType, kProgram, metric, UJO_METRIC_VALUE_INT64, "count", nullptr,
                      0, static_cast<int64_t>(value), kGroup, schema);
    ujoLog_log(0, UJO_LOG_DEBUG, kTag, "Record %s %s=%d", metric, "count", value);
}

void recordCount(const char *metric, int value) { recordCountIn(metric, kDeviceSchema, value); }

void recordEvent(const char *metric, const char *schema, const Dimensions &dimensions,
                 const Dimensions &second = {}) {
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsMetadata_t set2;
    ujoMetric_vitalsInitMetadata(&set, 0);
    ujoMetric_vitalsInitMetadata(&set2, 0);
    for (const auto &[key, text] : dimensions) ujoMetric_vitalsAddMetadata(&set, key, text.c_str());
    for (const auto &[key, text] : second) ujoMetric_vitalsAddMetadata(&set2, key, text.c_str());
    ujoMetric_params_t params;
    std::memset(&params, 0, sizeof params);
    int result = ujoMetric_initParams(&params, 0, kGroup, schema);
    if (result != 0) {
        ujoLog_log(0, UJO_LOG_DEBUG, kTag, "Record %s schema init fail %d", metric, result);
        return;
    }
    result = ujoMetric_initParams(&params, 1, kProgram, metric);
    if (result != 0) {
        ujoLog_log(0, UJO_LOG_DEBUG, kTag, "Record %s program init fail %d", metric, result);
        return;
    }
    ujoMetric_event_t event;
    std::memset(&event, 0, sizeof event);
    const uint64_t value = 1;
    result = ujoMetric_vitalsRecordEventWithParams(&event, 0, value, "count", &set, second.empty() ? nullptr : &set2,
                                                   &params);
    ujoLog_log(0, UJO_LOG_DEBUG, kTag, "Record %s %s=%llu, record status %d", metric, "count",
               static_cast<unsigned long long>(value), result);
}

uint64_t nowMs() {
    ujoTime_t now{};
    ujoTime_time(&now);
    return osTimeToMs(static_cast<uint64_t>(now.seconds), static_cast<uint64_t>(now.microseconds));
}

const char *durationBucket(uint64_t ms) {
    if (ms <= 10000) return "<10s";
    if (ms <= 60000) return "10s-1min";
    if (ms <= 600000) return "1min-10min";
    return ">10min";
}

const char *sizeBucket(uint64_t bytes) {
    if (bytes <= 10240) return "<10KB";
    if (bytes <= 102400) return "10KB-100KB";
    if (bytes <= 1024000) return "100KB-1MB";
    return ">1MB";
}

}  // namespace

extern "C" {

int yqaMetricsUtilsGetTransport(int kind, char *buffer, size_t size) {
    return writeName(transportName(kind), buffer, size);
}
int yqaMetricsUtilsGetProductType(int type, char *buffer, size_t size) {
    return writeName(productTypeName(type), buffer, size);
}
int yqaMetricsUtilsGetStream(int stream, char *buffer, size_t size) {
    return writeName(streamName(stream), buffer, size);
}
int yqaMetricsUtilsGetYqaFailureReason(int status, char *buffer, size_t size) {
    return writeName(statusName(status), buffer, size);
}
int yqaMetricsUtilsGetUjoFailureReason(int status, char *buffer, size_t size) {
    return writeName(platformStatusName(status), buffer, size);
}

int yqaMetricsUtilsConvertPBErrorCode(uint32_t code) {
    static const int kStatus[] = {0, kMaxStatus, 1, 2, kMaxStatus, 5, 5, 3};
    return code < 8 ? kStatus[code] : kMaxStatus;
}

void yqaMetricsDeviceUpdatePair(const uint8_t address[6], int paired) {
    if (address == nullptr) return;
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    bool changed = false;
    for (PairEntry &entry : r.pairs) {
        if (paired && !entry.used) {
            std::memcpy(entry.address, address, sizeof entry.address);
            entry.used = true;
            ++r.pairCount;
            changed = true;
            break;
        }
        if (!paired && entry.used && std::memcmp(entry.address, address, sizeof entry.address) == 0) {
            entry.used = false;
            --r.pairCount;
            changed = true;
            break;
        }
    }
    if (changed) recordCount("yqa-num-paired-acc", r.pairCount);
    ujoLog_log(0, UJO_LOG_DEBUG, kTag, "Current pair count: %d", r.pairCount);
}

void yqaMetricsDeviceConnection(int productType) {
    recordEvent("yqa-connection", kDeviceSchema, {{"type", productTypeName(productType)}});
}

void yqaMetricsDeviceDisconnection(void) { recordCount("yqa-disconnection", 1); }

void yqaMetricsDeviceTransportType(int kind) {
    recordEvent("yqa-transport-type", kDeviceSchema, {{"transport", transportName(kind)}});
}

void yqaMetricsDeviceVersion(int major) {
    recordEvent("yqa-version", kDeviceSchema, {{"version", std::to_string(major)}});
}

void yqaMetricsDeviceNumConnectedAcc(int count) { recordCount("yqa-num-connected-acc", count); }

void yqaMetricsBdcInitRecorder(void) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.bulkStartMs = nowMs();
    r.bulkBytes = 0;
}

void yqaMetricsBdcRecordTime(void) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.bulkStartMs = nowMs();
}

void yqaMetricsBdcRecordDataSize(uint32_t bytes) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.bulkBytes += bytes;
}

void yqaMetricsBdcSuccess(void) {
    Recorder &r = recorder();
    std::string duration, size;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const uint64_t now = nowMs();
        duration = durationBucket(now > r.bulkStartMs ? now - r.bulkStartMs : 0);
        size = sizeBucket(r.bulkBytes);
        r.bulkBytes = 0;
    }
    recordEvent("yqa-bulk-data-success", kBulkSchema, {{"duration", duration}, {"size", size}});
}

void yqaMetricsBdcFailure(int status) {
    recordEvent("yqa-bulk-data-failure", kBulkSchema, {{"reason", statusName(status)}});
}

void yqaMetricsFwInitRecorder(const char *version, int componentCount) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.firmwareVersion = version != nullptr ? version : "";
    r.firmwareComponents = componentCount;
}

void yqaMetricsFwSuccess(void) {
    Recorder &r = recorder();
    std::string version, count;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        version = r.firmwareVersion;
        count = std::to_string(r.firmwareComponents);
    }
    recordEvent("yqa-ota-success", kFirmwareSchema, {{"count", count}}, {{"version", version}});
}

void yqaMetricsFwFailure(int status) {
    Recorder &r = recorder();
    std::string version, count;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        version = r.firmwareVersion;
        count = std::to_string(r.firmwareComponents);
    }
    recordEvent("yqa-ota-failure", kFirmwareSchema, {{"reason", statusName(status)}, {"count", count}},
                {{"version", version}});
}

void yqaMetricsTransportTransportFailure(int kind, int platformStatus) {
    if (platformStatus == 0) return;
    recordEvent("yqa-transport-failure", kTransportSchema,
                {{"transport", transportName(kind)}, {"reason", platformStatusName(platformStatus)}});
}

void yqaMetricsStreamFailure(int stream, int status) {
    if (status == 0) return;
    recordEvent("yqa-stream-failure", kStreamSchema, {{"stream", streamName(stream)}, {"reason", statusName(status)}});
}

void yqaMetricsStreamMsgFailure(int status) {
    recordEvent("yqa-msg-delivery-failure", kStreamSchema, {{"reason", statusName(status)}});
}

void yqaMetricsGenServerInit(void) { recordCountIn("yqa-server-initiate", kServerSchema, 1); }

void yqaMetricsGenServerDisconnected(int id) {
    recordEvent("yqa-server-disconnected", kServerSchema, {{"id", std::to_string(id)}});
}

void yqaMetricsReset(void) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.bulkStartMs = 0;
    r.bulkBytes = 0;
    r.firmwareVersion.clear();
    r.firmwareComponents = 0;
    std::memset(r.pairs, 0, sizeof r.pairs);
    r.pairCount = 0;
}

}  // extern "C"
