// Engine metrics: counters, times, states and timers with dimensions,
// reported through a delegate the embedding application supplies.
#ifndef LYRANT_METRICS_H
#define LYRANT_METRICS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lyrant_export.h"

namespace lyrant {

using MetricDimensions = std::vector<std::pair<std::string, std::string>>;

// Called from any engine thread, several at once.
class LYRANT_EXPORT MetricsDelegate {
public:
    virtual ~MetricsDelegate() = default;
    virtual void recordCount(const std::string &name, int32_t count, const MetricDimensions &dimensions) = 0;
    virtual void recordTime(const std::string &name, int64_t time, const MetricDimensions &dimensions) = 0;
    virtual void recordState(const std::string &name, const std::string &state,
                             const MetricDimensions &dimensions) = 0;
    virtual void startTimer(const std::string &name) = 0;
    virtual void recordEndTimer(const std::string &name, const MetricDimensions &dimensions) = 0;
    virtual void terminateTimer(const std::string &name) = 0;
};

class LYRANT_EXPORT DummyMetricsDelegate : public MetricsDelegate {
public:
    ~DummyMetricsDelegate() override;
    void recordCount(const std::string &name, int32_t count, const MetricDimensions &dimensions) override;
    void recordTime(const std::string &name, int64_t time, const MetricDimensions &dimensions) override;
    void recordState(const std::string &name, const std::string &state, const MetricDimensions &dimensions) override;
    void startTimer(const std::string &name) override;
    void recordEndTimer(const std::string &name, const MetricDimensions &dimensions) override;
    void terminateTimer(const std::string &name) override;
};

// The process-wide slot for code without a delegate of its own.
class LYRANT_EXPORT MetricsRecorder {
public:
    // Not owned: the caller clears the slot before the delegate goes.
    static void setMetricsDelegate(MetricsDelegate *delegate);
    // The installed delegate, or a dummy that discards everything.
    static MetricsDelegate &metrics();

private:
    static std::atomic<MetricsDelegate *> sDelegate;
};

// The per-player metric name: the constant's text, "_" and the player's
// metrics name; the text alone when the name is empty.
LYRANT_EXPORT std::string composeMetricName(const std::string &metricsName, const std::string &metric);

}  // namespace lyrant

#endif
