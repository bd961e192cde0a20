/*
 * Sends a one-count event to the metric library under a mutex that covers everything from the
 * check of the flag to its setting, so two threads cannot both find it clear and send.
 */
#include "Metric.h"

#include "ujo_metric.h"

#include <atomic>
#include <mutex>

namespace mixer {

namespace {
constexpr uint32_t kEventSizeKib = 8;
constexpr uint32_t kEventType = 1;
// Atomic because shmOpenFailMetricEmitted reads it without taking metricMutex.
std::atomic<bool> m_ShmFailMetricEmitted{false};
std::mutex metricMutex;
}  // namespace

void recordShmOpenFailMetric() {
    std::lock_guard<std::mutex> lock(metricMutex);
    if (m_ShmFailMetricEmitted) return;
    ujoMetric_event_t event{};
    const int started = ujo_metric_qmet_start_event(&event, kEventSizeKib, kEventType, "Mixer", "DataTrans");
    const int added = ujo_metric_qmet_add_counter(&event, "shmOpenFail", 1);
    const int recorded = ujo_metric_qmet_record_event(&event, 0);
    if (started == 0 && added == 0 && recorded == 0) m_ShmFailMetricEmitted = true;
}

bool shmOpenFailMetricEmitted() { return m_ShmFailMetricEmitted; }

}  // namespace mixer
