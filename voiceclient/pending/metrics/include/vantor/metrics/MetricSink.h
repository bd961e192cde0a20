/* Placeholders: the resubmitter that retries the device's metric records
 * and the metric recorder's sink over it and the two IPC services. */
#ifndef VANTOR_METRICS_METRIC_SINK_H
#define VANTOR_METRICS_METRIC_SINK_H

#include <memory>

#include "clientsdk/Metrics.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace timeSequenceBuilder {
class TimeSequenceBuilderCapabilityAgent;
}  // namespace timeSequenceBuilder
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class MetricResubmitter {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("null ScheduledExecutor") without the executor.
    static std::shared_ptr<MetricResubmitter> create(std::shared_ptr<util::ScheduledExecutor> executor);
};

// Takes every event and keeps none.
class MetricSink : public orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    MetricSink(std::shared_ptr<MetricResubmitter> resubmitter, std::shared_ptr<util::MipcWrapper> mipcWrapper,
               std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> metricEvent) override;
};

// The sink feeding metric events to the time-sequence builder: takes every
// event and keeps none; holds the agent weakly, never keeping it alive.
class TimeSequenceMetricSink : public orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    explicit TimeSequenceMetricSink(
        std::weak_ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent> agent)
        : m_agent(std::move(agent)) {}
    void consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> metricEvent) override;

private:
    std::weak_ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent> m_agent;
};

// Records "create".
class SplitbenchConfigReader;

// Tags the audio player's metrics with the content player mode and hands
// them to the recorder; records "recordMetric".
class MediaPortabilityMetricRecorderDelegate
    : public orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    MediaPortabilityMetricRecorderDelegate(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> recorder,
        std::shared_ptr<SplitbenchConfigReader> modeReader)
        : m_recorder(std::move(recorder)), m_modeReader(std::move(modeReader)) {}
    void recordMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> metricEvent) override {
        placeholder().record("recordMetric");
        if (m_recorder) m_recorder->recordMetric(std::move(metricEvent));
    }

private:
    const std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> m_recorder;
    const std::shared_ptr<SplitbenchConfigReader> m_modeReader;
};

std::unique_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface> createTimeSequenceMetricSink(
    std::shared_ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent> agent);

}  // namespace vantorApp
}  // namespace corvane

#endif
