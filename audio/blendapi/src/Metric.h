// The shared-memory-open failure metric, recorded once per process.
#ifndef BLENDAPI_METRIC_H
#define BLENDAPI_METRIC_H

namespace mixer {

// Records "shmOpenFail" unless that succeeded before in this process; a
// failed attempt is retried at the next call.
void recordShmOpenFailMetric();
bool shmOpenFailMetricEmitted();

}  // namespace mixer

#endif
