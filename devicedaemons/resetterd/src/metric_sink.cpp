#include "resetterd/metric_sink.h"

#include <ujo_metric.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "resetterd/log.h"

namespace resetterd {
namespace {

namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;

constexpr const char *kSource = "MetricSink";
constexpr const char *kProgram = "FactoryReset";
constexpr uint32_t kEventSizeKib = 16;
constexpr uint32_t kEventType = 1;
constexpr uint32_t kHighPriorityFlags = 64;

// Decimal text as the C library reads it: what does not parse counts 0.
int32_t toCounter(const std::string &text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

uint64_t toDuration(const std::string &text) { return std::strtoull(text.c_str(), nullptr, 10); }

void addDataPoint(ujoMetric_event_t *event, const metrics::DataPoint &point) {
    const char *f = "consumeMetric";
    const std::string &name = point.getName();
    const std::string &value = point.getValue();
    switch (point.getDataType()) {
        case metrics::DataType::STRING:
            FR_LOG(UJO_LOG_INFO, kSource, f, "addStringDataPoint. name = %s, value = %s", name.c_str(), value.c_str());
            if (ujo_metric_qmet_add_string(event, name.c_str(), value.c_str(), value.size()) != 0) {
                FR_LOG(UJO_LOG_WARNING, kSource, f, "addStringDataPointFailed. name = %s, value = %s", name.c_str(),
                       value.c_str());
            }
            return;
        case metrics::DataType::COUNTER: {
            const int32_t count = toCounter(value);
            FR_LOG(UJO_LOG_INFO, kSource, f, "addCounterDataPoint. name = %s, count = %d", name.c_str(), count);
            if (ujo_metric_qmet_add_counter(event, name.c_str(), count) != 0) {
                FR_LOG(UJO_LOG_ERROR, kSource, f, "addCounterDataPointFailed. name = %s", name.c_str());
            }
            return;
        }
        case metrics::DataType::DURATION: {
            const uint64_t duration = toDuration(value);
            FR_LOG(UJO_LOG_INFO, kSource, f, "addTimerDataPoint. name = %s, duration = %llu", name.c_str(),
                   static_cast<unsigned long long>(duration));
            if (ujo_metric_qmet_add_timer(event, name.c_str(), static_cast<int64_t>(duration)) != 0) {
                FR_LOG(UJO_LOG_ERROR, kSource, f, "addTimerDataPointFailed. name = %s", name.c_str());
            }
            return;
        }
    }
}

}  // namespace

void MetricSink::consumeMetric(std::shared_ptr<metrics::MetricEvent> metricEvent) {
    const char *f = "consumeMetric";
    if (!metricEvent) return;
    const std::string &activity = metricEvent->getActivityName();
    const size_t dash = activity.find('-');
    const std::string source = activity.substr(0, dash);
    std::string name = dash == std::string::npos ? "" : activity.substr(dash + 1);
    name = name.substr(0, name.find('\n'));
    FR_LOG(UJO_LOG_DEBUG, kSource, f, "metric name = %s", name.c_str());
    ujoMetric_event_t event{};
    FR_LOG(UJO_LOG_INFO, kSource, f, "startMetric. metricSource = %s", source.c_str());
    if (ujo_metric_qmet_start_event(&event, kEventSizeKib, kEventType, kProgram, source.c_str()) != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "startMetric failed. metricSource = %s", source.c_str());
        return;
    }
    for (const metrics::DataPoint &point : metricEvent->getDataPoints()) addDataPoint(&event, point);
    const int priority = static_cast<int>(metricEvent->getPriority());
    const uint32_t flags = metricEvent->getPriority() == metrics::MetricEvent::Priority::HIGH ? kHighPriorityFlags : 0;
    if (ujo_metric_qmet_record_event(&event, flags, priority) != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "consumeMetricFailed. recordMetric Failed");
    }
}

}  // namespace resetterd
