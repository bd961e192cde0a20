/*
 * Publishes metrics through two interfaces: counters go to QMET at once, while Tavira events are
 * held by name until a counter has been recorded. publishCounterMetric then calls flushPending,
 * which checks each held event against the metric configuration and passes it to
 * recordQcsTaviraMetricVecEvent. Callers should therefore queue an event before publishing the
 * counter that is to carry it out. Conversion errors leave as exceptions, which the idle detector
 * catches.
 */
#include "loadhealerd/metric.h"

#include <ujo_metric.h>
#include <ujo_tavira_metrics_api.h>

#include <cstring>
#include <ctime>

#include "loadhealerd/log.h"

namespace loadhealerd {
namespace {

constexpr const char *kClass = "LoadhealerdMetric";
constexpr uint32_t kQmetEventKib = 8;
constexpr uint32_t kQmetEventType = 1;
constexpr int kTaviraSamplingRate = 100;
// Serves both as the answer for an unknown type and as the starting result of an event that has no
// datapoint yet.
constexpr int kNoDatapoint = -1;
constexpr int kPredefined[] = {11, 10, 5, 8, 0, 7, 9, 4, 12, 1};

// Lets a unique_ptr free the event on each early return before it is recorded.
struct EventFree {
    void operator()(tavira_metric_event_s *event) const { ujoTavira_freeMetricEvent(event); }
};
using TaviraEvent = std::unique_ptr<tavira_metric_event_s, EventFree>;

// The time of day of `text` ("%H:%M:%S") on today's date.
time_t timeOfDay(const std::string &text) {
    time_t now = time(nullptr);
    struct tm day {};
    localtime_r(&now, &day);
    // Overwrites the hour, minute and second of the current local time, so "07:30:00" becomes
    // 07:30 today.
    strptime(text.c_str(), "%H:%M:%S", &day);
    // A negative value makes mktime work out whether daylight saving time applies.
    day.tm_isdst = -1;
    return mktime(&day);
}

// 0 when added, the add call's error otherwise, kNoDatapoint for an
// unknown type.
int addDatapoint(tavira_metric_event_s *event, const MetricField &field, const std::string &value) {
    const char *tag = field.dimensionTag.c_str();
    if (field.type == "str") return ujoTavira_addStringDatapoint(event, tag, value.c_str());
    // std::stoi throws on text that is not a number and on values beyond the int range, although
    // the datapoint itself is 64 bits wide.
    if (field.type == "int") return ujoTavira_addLong64Datapoint(event, tag, static_cast<int64_t>(std::stoi(value)));
    if (field.type == "float") return ujoTavira_addDoubleDatapoint(event, tag, std::stod(value));
    // The comparison is exact: "True" and "1" are both sent as false.
    if (field.type == "bool") return ujoTavira_addBooleanDatapoint(event, tag, value == "true");
    if (field.type == "ts") return ujoTavira_addTimestampDatapoint(event, tag, timeOfDay(value));
    return kNoDatapoint;
}

}  // namespace

LoadhealerdMetric::LoadhealerdMetric(std::string programName)
    : programName_(std::move(programName)), taviraClient_(ujoTavira_createClient(), ujoTavira_destroyClient) {}

void LoadhealerdMetric::addPendingTaviraEvent(const std::string &metricName, const KeyValues &values) {
    // A second event with the same name replaces the first if no flush came in between.
    pending_[metricName] = values;
}

void LoadhealerdMetric::publishCounterMetric(const std::string &source, const std::string &counter, int value) {
    ujoMetric_event_t event;
    std::memset(&event, 0, sizeof event);
    if (ujo_metric_qmet_start_event(&event, kQmetEventKib, kQmetEventType, programName_.c_str(), source.c_str()) != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Error starting QMET metric event");
        return;
    }
    int result = ujo_metric_qmet_add_counter(&event, counter.c_str(), value);
    if (result != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Error=%d adding new counter QMET metric", result);
        return;
    }
    result = ujo_metric_qmet_record_event(&event, 0);
    if (result != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Error=%d recording QMET metric event", result);
        return;
    }
    // Reached once the counter has been recorded; after an earlier error the events stay queued
    // for the next counter.
    if (MetricConfig::getInstance().enabled()) flushPending();
}

void LoadhealerdMetric::flushPending() {
    MetricConfigEntry entry;
    if (!MetricConfig::getInstance().lookup(kIdleDetectorMetric, entry)) return;
    if (!entry.taviraMetricInterface.active) return;
    std::map<std::string, KeyValues> pending;
    // Emptying the member before sending means that each event is tried once: one that fails or is
    // skipped is not queued again.
    pending.swap(pending_);
    for (const auto &item : pending) {
        // An event must have as many values as the configuration lists metrics. The pair
        // duration_type and duration_value fits a list of two and is dropped for a list of three.
        if (item.second.size() != entry.taviraMetricInterface.metrics.size()) continue;
        recordQcsTaviraMetricVecEvent(item.second, entry);
    }
}

int LoadhealerdMetric::recordQcsTaviraMetricVecEvent(const KeyValues &values, const MetricConfigEntry &entry) {
    const TaviraMetricInterface &tavira = entry.taviraMetricInterface;
    TaviraEvent event(ujoTavira_createMetricEvent(MetricConfig::getInstance().groupId().c_str(),
                                                  tavira.schema_id.c_str(), kTaviraSamplingRate));
    int result = kNoDatapoint;
    for (size_t i = 0; i < values.size() && i < tavira.metrics.size(); ++i) {
        const MetricField &field = tavira.metrics[i];
        // Values are matched by position as well as by name, so the right names in another order
        // are skipped.
        if (values[i].first != field.name) continue;
        const int added = addDatapoint(event.get(), field, values[i].second);
        if (added == kNoDatapoint && result == 0) continue;  // an unknown type after a datapoint adds nothing
        // An unknown type ends the event here if no datapoint was added before it, because result
        // is then still kNoDatapoint.
        if (added != 0) {
            LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Error=%d addData metric event", added);
            return added;
        }
        result = 0;
    }
    // Still kNoDatapoint when no name matched, so an event without datapoints is freed instead of
    // recorded.
    if (result != 0) return result;
    for (int code : kPredefined) ujoTavira_addPredefined(event.get(), code);
    // release gives up ownership to the record call, so the event must not be used or freed here
    // afterwards, even on an error.
    result = ujoTavira_recordMetricEvent(taviraClient_.get(), event.release());
    if (result != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Error=%d record metric event", result);
        return result;
    }
    return 0;
}

}  // namespace loadhealerd
