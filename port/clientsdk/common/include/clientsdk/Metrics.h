/* Metrics of the SDK: events of named data points, their builders, the
 * recorder that hands each event to its sinks on its own thread, and the
 * user-perceived-latency record. */
#ifndef CLIENTSDK_METRICS_H
#define CLIENTSDK_METRICS_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Threading.h"
#include "clientsdk/Values.h"
#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace metrics {

enum class DataType : int { DURATION = 0, COUNTER = 1, STRING = 2 };

class CLIENTSDK_EXPORT DataPoint {
public:
    DataPoint() = default;
    DataPoint(std::string name, std::string value, DataType type)
            : m_name(std::move(name)), m_value(std::move(value)), m_type(type) {}
    const std::string& getName() const { return m_name; }
    // Durations in milliseconds and counters as decimal text.
    const std::string& getValue() const { return m_value; }
    DataType getDataType() const { return m_type; }
    bool isValid() const { return !m_name.empty(); }
    bool operator==(const DataPoint& other) const {
        return m_name == other.m_name && m_value == other.m_value && m_type == other.m_type;
    }

private:
    std::string m_name;
    std::string m_value;
    DataType m_type = DataType::STRING;
};

class CLIENTSDK_EXPORT MetricEvent {
public:
    enum class Priority : int { NORMAL = 0, HIGH = 1 };

    MetricEvent(std::string activityName, Priority priority, std::vector<DataPoint> dataPoints,
                std::chrono::steady_clock::time_point steadyTimestamp);
    const std::string& getActivityName() const { return m_activityName; }
    Priority getPriority() const { return m_priority; }
    std::chrono::steady_clock::time_point getSteadyTimestamp() const { return m_steadyTimestamp; }
    // In the order they were added.
    const std::vector<DataPoint>& getDataPoints() const { return m_dataPoints; }
    // The last data point of that name and type.
    Optional<DataPoint> getDataPoint(const std::string& name, DataType type) const;

private:
    std::string m_activityName;
    Priority m_priority;
    std::vector<DataPoint> m_dataPoints;
    std::chrono::steady_clock::time_point m_steadyTimestamp;
};

class CLIENTSDK_EXPORT MetricEventBuilder {
public:
    MetricEventBuilder& setActivityName(const std::string& name);
    MetricEventBuilder& setPriority(MetricEvent::Priority priority);
    // Invalid (unnamed) data points are ignored.
    MetricEventBuilder& addDataPoint(const DataPoint& dataPoint);
    MetricEventBuilder& addDataPoints(const std::vector<DataPoint>& dataPoints);
    // None without an activity name.
    std::shared_ptr<MetricEvent> build() const;

private:
    std::string m_activityName;
    MetricEvent::Priority m_priority = MetricEvent::Priority::NORMAL;
    std::vector<DataPoint> m_dataPoints;
};

class CLIENTSDK_EXPORT DataPointCounterBuilder {
public:
    DataPointCounterBuilder& setName(const std::string& name);
    DataPointCounterBuilder& increment(uint64_t amount = 1);
    DataPoint build() const;

private:
    std::string m_name;
    uint64_t m_count = 0;
};

class CLIENTSDK_EXPORT DataPointStringBuilder {
public:
    DataPointStringBuilder& setName(const std::string& name);
    DataPointStringBuilder& setValue(const std::string& value);
    DataPoint build() const;

private:
    std::string m_name;
    std::string m_value;
};

class CLIENTSDK_EXPORT DataPointDurationBuilder {
public:
    DataPointDurationBuilder() = default;
    explicit DataPointDurationBuilder(std::chrono::milliseconds duration);
    DataPointDurationBuilder& setName(const std::string& name);
    DataPointDurationBuilder& startDurationTimer();
    DataPointDurationBuilder& stopDurationTimer();
    DataPoint build() const;

private:
    std::string m_name;
    std::chrono::milliseconds m_duration{0};
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
};

class MetricRecorderInterface {
public:
    virtual ~MetricRecorderInterface() = default;
    virtual void recordMetric(std::shared_ptr<MetricEvent> metricEvent) = 0;
};

class MetricSinkInterface {
public:
    virtual ~MetricSinkInterface() = default;
    virtual void consumeMetric(std::shared_ptr<MetricEvent> metricEvent) = 0;
};

// Named time points and texts of one user interaction.
class CLIENTSDK_EXPORT UplData {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void addTimepoint(const std::string& name, TimePoint time);
    // The zero time point when unset.
    TimePoint getTimepoint(const std::string& name) const;
    void addString(const std::string& name, const std::string& value);
    // "" when unset.
    std::string getString(const std::string& name) const;
    void addDirectiveTimepoint(const std::string& messageId, TimePoint time);
    TimePoint getDirectiveTimepoint(const std::string& messageId) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, TimePoint> m_timepoints;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, TimePoint> m_directiveTimepoints;
};

}  // namespace metrics
}  // namespace utils
}  // namespace qvxCommon

namespace metrics {
namespace implementations {

/* Hands every recorded event to each sink, one event at a time, in
 * recording order, on the recorder's own thread. Owns its sinks; events
 * recorded before destruction still reach them. */
class CLIENTSDK_EXPORT MetricRecorder : public qvxCommon::utils::metrics::MetricRecorderInterface {
public:
    MetricRecorder() = default;
    ~MetricRecorder() override;
    static std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> createMetricRecorderInterface(
        std::unique_ptr<qvxCommon::utils::metrics::MetricSinkInterface> sink);

    // False for an empty sink.
    bool addSink(std::unique_ptr<qvxCommon::utils::metrics::MetricSinkInterface> sink);
    void recordMetric(std::shared_ptr<qvxCommon::utils::metrics::MetricEvent> metricEvent) override;

private:
    // Sinks are touched only on the executor's thread once it runs.
    std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricSinkInterface>> m_sinks;
    qvxCommon::utils::threading::Executor m_executor;  // declared last: goes first
};

}  // namespace implementations
}  // namespace metrics
}  // namespace orlinClientSDK

#endif
