/*
 * Collects shared events under a mutex and numbers them by position; readers work on copies of the
 * list.
 */
#include "ravix/metrics/metrics_timeline.h"

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

void MetricsTimeline::Snapshot::visitAll(MetricsEventVisitor& visitor) const {
  for (const auto& event : events_) event->accept(visitor);
}

void MetricsTimeline::add(const boost::shared_ptr<const MetricsEvent>& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  RAVIX_ASSERT(event);
  // Set under the lock, so the index matches the position: 0 for the first event.
  event->setSequenceIndex(events_.size());
  events_.push_back(event);
}

boost::shared_ptr<MetricsTimeline::Snapshot> MetricsTimeline::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boost::make_shared<Snapshot>(events_);
}

MetricsTimeline::Snapshot MetricsTimeline::visitAll(MetricsEventVisitor& visitor) const {
  Events copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = events_;
  }
  // The lock is already released, so the visitor may call add without deadlock.
  Snapshot snapshot(std::move(copy));
  snapshot.visitAll(visitor);
  return snapshot;
}

size_t MetricsTimeline::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

}  // namespace ravix
