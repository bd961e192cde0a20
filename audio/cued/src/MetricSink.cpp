/*
 * Copies one SDK metric event into one platform metric record: the record is opened for the
 * event's source, filled point by point and then handed over with its priority. A record that
 * cannot be opened drops the event, while a data point that cannot be added is logged and the rest
 * still follow.
 */
#include "MetricSink.h"

#include <ujo_log.h>
#include <ujo_metric.h>

#include <cinttypes>
#include <cstdlib>
#include <string>

namespace cued {

namespace {

namespace sdkMetrics = orlinClientSDK::qvxCommon::utils::metrics;

constexpr const char* kTag = "cued";
constexpr const char* kProgram = "UXEvent";
constexpr const char* kFile = "MetricSink";
// The fixed values the platform is given when a record is opened.
constexpr uint32_t kRecordSizeKib = 16;
constexpr uint32_t kRecordEventType = 1;

// The format must be a string literal, since it is joined to the prefix; __func__ names the
// function the macro is used in.
#define METRIC_LOG(priority, format, ...) ujo_log(0, priority, kTag, "%s::%s - " format, kFile, __func__, ##__VA_ARGS__)

bool startMetric(ujoMetric_event_t* record, const std::string& source) {
    METRIC_LOG(UJO_LOG_INFO, "startMetric. metricSource = %s", source.c_str());
    // The platform calls used here return 0 on success.
    if (ujo_metric_qmet_start_event(record, kRecordSizeKib, kRecordEventType, kProgram, source.c_str()) != 0) {
        METRIC_LOG(UJO_LOG_ERROR, "startMetricFailed. metricSource = %s", source.c_str());
        return false;
    }
    return true;
}

// Values arrive as text whatever their type, so counters and durations are parsed here. A point of
// another type is left out silently.
void addDataPoint(ujoMetric_event_t* record, const sdkMetrics::DataPoint& point) {
    const std::string& name = point.getName();
    const std::string& value = point.getValue();
    switch (point.getDataType()) {
        case sdkMetrics::DataType::STRING:
            METRIC_LOG(UJO_LOG_INFO, "addStringDataPoint. name = %s, value = %s", name.c_str(), value.c_str());
            if (ujo_metric_qmet_add_string(record, name.c_str(), value.c_str(), value.size()) != 0)
                METRIC_LOG(UJO_LOG_WARNING, "addStringDataPointFailed. name = %s, value = %s", name.c_str(),
                           value.c_str());
            break;
        case sdkMetrics::DataType::COUNTER: {
            // Text with no leading number counts as 0, and parsing stops at the first character
            // that is no digit: "12ms" gives 12.
            const int count = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
            METRIC_LOG(UJO_LOG_INFO, "addCounterDataPoint. name = %s, count = %d", name.c_str(), count);
            if (ujo_metric_qmet_add_counter(record, name.c_str(), count) != 0)
                METRIC_LOG(UJO_LOG_ERROR, "addCounterDataPointFailed. name = %s", name.c_str());
            break;
        }
        case sdkMetrics::DataType::DURATION: {
            const unsigned long long duration = std::strtoull(value.c_str(), nullptr, 10);
            METRIC_LOG(UJO_LOG_INFO, "addTimerDataPoint. name = %s, duration = %llu", name.c_str(), duration);
            if (ujo_metric_qmet_add_timer(record, name.c_str(), static_cast<int64_t>(duration)) != 0)
                METRIC_LOG(UJO_LOG_ERROR, "addTimerDataPointFailed. name = %s", name.c_str());
            break;
        }
        default:
            break;
    }
}

}  // namespace

void MetricSink::consumeMetric(std::shared_ptr<sdkMetrics::MetricEvent> metricEvent) {
    if (!metricEvent) return;
    const std::string& activity = metricEvent->getActivityName();
    // Only the first dash splits: "cued-play-x" gives source "cued" and name "play-x". Without a
    // dash the whole activity is the source and the name is empty.
    const auto dash = activity.find('-');
    const std::string source = activity.substr(0, dash);
    std::string name = dash == std::string::npos ? "" : activity.substr(dash + 1);
    // Cuts the name at its first line break; with none, find gives npos and the name stays whole.
    // The name is only logged, not put in the record.
    name = name.substr(0, name.find('\n'));
    METRIC_LOG(UJO_LOG_DEBUG, "metric name = %s", name.c_str());

    ujoMetric_event_t record{};
    if (!startMetric(&record, source)) return;
    for (const auto& point : metricEvent->getDataPoints()) addDataPoint(&record, point);
    const int priority = static_cast<int>(metricEvent->getPriority());
    // High priority is told twice, by this flag and by the number passed next to it; other
    // priorities set no flag.
    const uint32_t flags = metricEvent->getPriority() == sdkMetrics::MetricEvent::Priority::HIGH
                               ? static_cast<uint32_t>(UJO_METRIC_FLAG_HIGH_PRIORITY)
                               : 0u;
    if (ujo_metric_qmet_record_event(&record, flags, priority) != 0)
        METRIC_LOG(UJO_LOG_ERROR, "consumeMetricFailed. recordMetric Failed");
}

}  // namespace cued
