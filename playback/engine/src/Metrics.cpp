/*
 * Gives the engine one global place to record metrics. Callers go through metrics(), which returns
 * the installed delegate or, when there is none, a dummy that ignores everything, so they need no
 * null check.
 */
#include "lyrant/Metrics.h"

namespace lyrant {

DummyMetricsDelegate::~DummyMetricsDelegate() = default;
void DummyMetricsDelegate::recordCount(const std::string &, int32_t, const MetricDimensions &) {}
void DummyMetricsDelegate::recordTime(const std::string &, int64_t, const MetricDimensions &) {}
void DummyMetricsDelegate::recordState(const std::string &, const std::string &, const MetricDimensions &) {}
void DummyMetricsDelegate::startTimer(const std::string &) {}
void DummyMetricsDelegate::recordEndTimer(const std::string &, const MetricDimensions &) {}
void DummyMetricsDelegate::terminateTimer(const std::string &) {}

std::atomic<MetricsDelegate *> MetricsRecorder::sDelegate{nullptr};

// The pointer is not owned: the delegate must stay alive until no thread can still be using it,
// even after it is replaced.
void MetricsRecorder::setMetricsDelegate(MetricsDelegate *delegate) { sDelegate.store(delegate); }

MetricsDelegate &MetricsRecorder::metrics() {
    // Never destroyed: engine threads may record while the process exits.
    static DummyMetricsDelegate *const dummy = new DummyMetricsDelegate;
    MetricsDelegate *delegate = sDelegate.load();
    return delegate ? *delegate : *dummy;
}

// The metric comes first: "latency" with the metrics name "fetcher" gives "latency_fetcher".
std::string composeMetricName(const std::string &metricsName, const std::string &metric) {
    if (metricsName.empty()) return metric;
    return metric + "_" + metricsName;
}

}  // namespace lyrant
