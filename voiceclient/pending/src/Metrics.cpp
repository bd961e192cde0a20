#include "clientsdk/Logger.h"
#include "vantor/metrics/MetricSink.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

::vantor::pending::PlaceholderControl& MetricResubmitter::placeholder() {
    return ::vantor::pending::control<MetricResubmitter>();
}

std::shared_ptr<MetricResubmitter> MetricResubmitter::create(std::shared_ptr<util::ScheduledExecutor> executor) {
    return ::vantor::pending::createPlaceholder<MetricResubmitter>("MetricResubmitter", "createFailed",
                                                                   {{executor != nullptr, "null ScheduledExecutor"}});
}

::vantor::pending::PlaceholderControl& MetricSink::placeholder() { return ::vantor::pending::control<MetricSink>(); }

MetricSink::MetricSink(std::shared_ptr<MetricResubmitter>, std::shared_ptr<util::MipcWrapper>,
                       std::shared_ptr<util::VipcWrapper>) {
    placeholder().record("construct");
}

void MetricSink::consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent>) {
    placeholder().record("consumeMetric");
}

::vantor::pending::PlaceholderControl& MediaPortabilityMetricRecorderDelegate::placeholder() {
    return ::vantor::pending::control<MediaPortabilityMetricRecorderDelegate>();
}

::vantor::pending::PlaceholderControl& TimeSequenceMetricSink::placeholder() {
    return ::vantor::pending::control<TimeSequenceMetricSink>();
}

void TimeSequenceMetricSink::consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent>) {}

std::unique_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface> createTimeSequenceMetricSink(
    std::shared_ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent> agent) {
    TimeSequenceMetricSink::placeholder().record("create");
    return std::make_unique<TimeSequenceMetricSink>(agent);
}

}  // namespace vantorApp
}  // namespace corvane
