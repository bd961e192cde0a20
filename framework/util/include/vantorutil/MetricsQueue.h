/* The process's queue on which MetricsWrapper's finished records are
 * written after their owner let them go. */
#ifndef VANTORUTIL_METRICS_QUEUE_H
#define VANTORUTIL_METRICS_QUEUE_H

#include <chrono>

#include "vantorutil_base_export.h"

namespace corvane {
namespace util {

// Waits until every record queued so far is written, at most `limit`;
// false when some were not by then. For one about to remove what the
// records are written to (a test's temporary root, before it goes).
VANTORUTIL_BASE_EXPORT bool waitForQueuedMetrics(std::chrono::milliseconds limit);

}  // namespace util
}  // namespace corvane

#endif
