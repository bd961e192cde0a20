// The SDK's metric events of the daemon's components, as platform metric
// records: the activity name "source-name" names the record's source, each
// data point becomes a string, counter or timer of the record.
#ifndef CUED_METRIC_SINK_H
#define CUED_METRIC_SINK_H

#include "clientsdk/Metrics.h"

#include <memory>

namespace cued {

class MetricSink : public orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface {
public:
    void consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> metricEvent) override;
};

}  // namespace cued

#endif
