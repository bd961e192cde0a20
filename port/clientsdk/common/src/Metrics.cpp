#include "clientsdk/Metrics.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace metrics {

MetricEvent::MetricEvent(std::string activityName, Priority priority, std::vector<DataPoint> dataPoints,
                         std::chrono::steady_clock::time_point steadyTimestamp)
        : m_activityName(std::move(activityName)),
          m_priority(priority),
          m_dataPoints(std::move(dataPoints)),
          m_steadyTimestamp(steadyTimestamp) {}

Optional<DataPoint> MetricEvent::getDataPoint(const std::string& name, DataType type) const {
    for (auto it = m_dataPoints.rbegin(); it != m_dataPoints.rend(); ++it) {
        if (it->getName() == name && it->getDataType() == type) return *it;
    }
    return Optional<DataPoint>();
}

MetricEventBuilder& MetricEventBuilder::setActivityName(const std::string& name) {
    m_activityName = name;
    return *this;
}

MetricEventBuilder& MetricEventBuilder::setPriority(MetricEvent::Priority priority) {
    m_priority = priority;
    return *this;
}

MetricEventBuilder& MetricEventBuilder::addDataPoint(const DataPoint& dataPoint) {
    if (dataPoint.isValid()) m_dataPoints.push_back(dataPoint);
    return *this;
}

MetricEventBuilder& MetricEventBuilder::addDataPoints(const std::vector<DataPoint>& dataPoints) {
    for (const auto& dataPoint : dataPoints) addDataPoint(dataPoint);
    return *this;
}

std::shared_ptr<MetricEvent> MetricEventBuilder::build() const {
    if (m_activityName.empty()) {
        logger::ocsdkError(logger::LogEntry("MetricEventBuilder", "buildFailed").d("reason", "emptyActivityName"));
        return nullptr;
    }
    return std::make_shared<MetricEvent>(m_activityName, m_priority, m_dataPoints, std::chrono::steady_clock::now());
}

DataPointCounterBuilder& DataPointCounterBuilder::setName(const std::string& name) {
    m_name = name;
    return *this;
}

DataPointCounterBuilder& DataPointCounterBuilder::increment(uint64_t amount) {
    m_count += amount;
    return *this;
}

DataPoint DataPointCounterBuilder::build() const {
    return DataPoint(m_name, std::to_string(m_count), DataType::COUNTER);
}

DataPointStringBuilder& DataPointStringBuilder::setName(const std::string& name) {
    m_name = name;
    return *this;
}

DataPointStringBuilder& DataPointStringBuilder::setValue(const std::string& value) {
    m_value = value;
    return *this;
}

DataPoint DataPointStringBuilder::build() const { return DataPoint(m_name, m_value, DataType::STRING); }

DataPointDurationBuilder::DataPointDurationBuilder(std::chrono::milliseconds duration) : m_duration(duration) {}

DataPointDurationBuilder& DataPointDurationBuilder::setName(const std::string& name) {
    m_name = name;
    return *this;
}

DataPointDurationBuilder& DataPointDurationBuilder::startDurationTimer() {
    m_started = std::chrono::steady_clock::now();
    m_running = true;
    return *this;
}

DataPointDurationBuilder& DataPointDurationBuilder::stopDurationTimer() {
    if (m_running) {
        m_duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
        m_running = false;
    }
    return *this;
}

DataPoint DataPointDurationBuilder::build() const {
    return DataPoint(m_name, std::to_string(m_duration.count()), DataType::DURATION);
}

void UplData::addTimepoint(const std::string& name, TimePoint time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timepoints[name] = time;
}

UplData::TimePoint UplData::getTimepoint(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_timepoints.find(name);
    return found == m_timepoints.end() ? TimePoint() : found->second;
}

void UplData::addString(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strings[name] = value;
}

std::string UplData::getString(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_strings.find(name);
    return found == m_strings.end() ? "" : found->second;
}

void UplData::addDirectiveTimepoint(const std::string& messageId, TimePoint time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directiveTimepoints[messageId] = time;
}

UplData::TimePoint UplData::getDirectiveTimepoint(const std::string& messageId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_directiveTimepoints.find(messageId);
    return found == m_directiveTimepoints.end() ? TimePoint() : found->second;
}

}  // namespace metrics
}  // namespace utils
}  // namespace qvxCommon

namespace metrics {
namespace implementations {

using qvxCommon::utils::metrics::MetricEvent;
using qvxCommon::utils::metrics::MetricSinkInterface;

// The executor goes first and runs the queued events while the sinks live.
MetricRecorder::~MetricRecorder() = default;

std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> MetricRecorder::createMetricRecorderInterface(
    std::unique_ptr<MetricSinkInterface> sink) {
    auto recorder = std::make_shared<MetricRecorder>();
    if (!recorder->addSink(std::move(sink))) return nullptr;
    return recorder;
}

bool MetricRecorder::addSink(std::unique_ptr<MetricSinkInterface> sink) {
    if (!sink) return false;
    std::shared_ptr<MetricSinkInterface> shared(std::move(sink));
    // Added on the recorder's thread, in order with the events.
    m_executor.execute([this, shared] { m_sinks.push_back(shared); });
    return true;
}

void MetricRecorder::recordMetric(std::shared_ptr<MetricEvent> metricEvent) {
    if (!metricEvent) return;
    m_executor.execute([this, metricEvent] {
        for (const auto& sink : m_sinks) sink->consumeMetric(metricEvent);
    });
}

}  // namespace implementations
}  // namespace metrics
}  // namespace orlinClientSDK
