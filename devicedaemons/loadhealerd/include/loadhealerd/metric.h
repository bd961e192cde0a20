// Publishes the recovery's measurements: qmet counters, and tavira events
// that wait until a counter has been published.
#ifndef LOADHEALERD_METRIC_H
#define LOADHEALERD_METRIC_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loadhealerd/metric_config.h"

struct tavira_client_s;

namespace loadhealerd {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

constexpr const char *kIdleDetectorMetric = "IdleDetector";

class LoadhealerdMetric {
public:
    explicit LoadhealerdMetric(std::string programName);

    void addPendingTaviraEvent(const std::string &metricName, const KeyValues &values);
    // Publishes one counter, then flushes the pending tavira events. Throws
    // std::invalid_argument / std::out_of_range for a pending value that
    // does not convert to its configured number type.
    void publishCounterMetric(const std::string &source, const std::string &counter, int value);
    // 0 on success.
    int recordQcsTaviraMetricVecEvent(const KeyValues &values, const MetricConfigEntry &entry);

    size_t pendingCount() const { return pending_.size(); }

private:
    void flushPending();

    std::string programName_;
    std::map<std::string, KeyValues> pending_;
    std::shared_ptr<tavira_client_s> taviraClient_;
};

}  // namespace loadhealerd

#endif
