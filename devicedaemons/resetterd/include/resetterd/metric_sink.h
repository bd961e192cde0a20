// The only sink of the reset player's metric recorder: each metric event
// becomes one event of the platform qmet service, program "FactoryReset".
#ifndef RESETTERD_METRIC_SINK_H
#define RESETTERD_METRIC_SINK_H

#include <clientsdk/Metrics.h>

#include <memory>

namespace resetterd {

class MetricSink : public orlinClientSDK::qvxCommon::utils::metrics::MetricSinkInterface {
public:
    void consumeMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> metricEvent) override;
};

}  // namespace resetterd

#endif
