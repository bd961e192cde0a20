// The recording layer keeps no state of its own: it is called from the
// manager, the station machine and the unified status alike.
#include "qzm_metrics.h"

#include <stdarg.h>

#include <cstring>
#include <string>
#include <vector>

#include "cutils/properties.h"
#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kQzmTag = "WifiQzmMetrics";
constexpr const char *kMod = "ujoWifiQzmMetrics";
constexpr const char *kProgram = "wifiQZM";
constexpr const char *kDefaultKey = "count";
constexpr const char *kDefaultGroup = "wifi-metrics";
constexpr const char *kDefaultSchema = "wifi-metrics-v1";
constexpr size_t kMetadataText = 10488;
constexpr uint32_t kVlogFlags = 0x40;
constexpr uint32_t kVlogSize = 0x10;
constexpr uint32_t kVlogEventType = 13;

std::string setting(const char *key, const char *fallback) {
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, fallback);
    return value;
}

}  // namespace

int qzmAddMetadata(ujoMetric_vitalsMetadata_t *set, const char *format, ...) {
    std::vector<char> text(kMetadataText + 1);
    va_list args;
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    const std::string all(text.data());
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
            ujoLog_log(0, kLogError, kQzmTag, "%s: Failed to add metadata", kMod);
            return kInvalid;
        }
        const int rc = ujoMetric_vitalsAddMetadata(set, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
        if (rc != 0) return rc;
        at = end + 1;
    }
    return kOk;
}

int qzmRecord(const char *operation, double value, const char *key, const ujoMetric_vitalsMetadata_t *set) {
    if (!operation) {
        ujoLog_log(0, kLogError, kQzmTag, "%s: Failed to record metric - Operation missing", kMod);
        return kNull;
    }
    ujoMetric_params_t params;
    std::memset(&params, 0, sizeof params);
    const std::string group = setting(kPropMetricsGroup, kDefaultGroup);
    const std::string schema = setting(kPropMetricsSchema, kDefaultSchema);
    ujoMetric_initParams(&params, 0, group.c_str(), schema.c_str());
    ujoMetric_initParams(&params, 1, kProgram, operation);
    ujoMetric_event_t scratch;
    std::memset(&scratch, 0, sizeof scratch);
    const int rc = ujoMetric_vitalsRecordEventWithParams(&scratch, 0, static_cast<uint64_t>(static_cast<int64_t>(value)),
                                                         key ? key : kDefaultKey, set, nullptr, &params);
    if (rc != 0) return rc;
    ujoLog_log(0, kLogInfo, kQzmTag, "%s: Successfully recorded metric with operation:%s", kMod, operation);
    return kOk;
}

int qzmVlog(const char *operation, double value, const char *key, const char *metadata) {
    if (!operation) {
        ujoLog_log(0, kLogError, kQzmTag, "%s: Failed to record metric - Operation missing", kMod);
        return kNull;
    }
    const std::string group = setting(kPropMetricsGroup, kDefaultGroup);
    const std::string schema = setting(kPropMetricsSchema, kDefaultSchema);
    const int rc = ujo_metric_record(kVlogFlags, kVlogSize, kVlogEventType, kProgram, operation, UJO_METRIC_VALUE_INT64,
                                     key ? key : kDefaultKey, metadata, 0, static_cast<int64_t>(value), group.c_str(),
                                     schema.c_str());
    if (rc != 0) return rc;
    ujoLog_log(0, kLogInfo, kQzmTag, "%s: Successfully recorded metric with operation:%s", kMod, operation);
    return kOk;
}

}  // namespace netcore
