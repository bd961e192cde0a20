// The per-recognition metrics sink: an append-only, thread-safe sequence of
// events in arrival order, walked by visitors over a copy.
#pragma once

#include <boost/shared_ptr.hpp>
#include <deque>
#include <mutex>

#include "ravix/metrics/metrics_event.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API MetricsTimeline : public MetricsSink {
 public:
  using Events = std::deque<boost::shared_ptr<const MetricsEvent>>;

  class RAVIX_API Snapshot {
   public:
    explicit Snapshot(Events events) : events_(std::move(events)) {}
    void visitAll(MetricsEventVisitor& visitor) const;
    const Events& events() const { return events_; }

   private:
    Events events_;
  };

  void add(const boost::shared_ptr<const MetricsEvent>& event) override;
  boost::shared_ptr<Snapshot> snapshot() const;
  Snapshot visitAll(MetricsEventVisitor& visitor) const;
  size_t size() const;

 private:
  Events events_;
  mutable std::mutex mutex_;
};

}  // namespace ravix
