// A histogram of the single-float metrics of a keyword pipeline: 20 bins
// over [0, 1], values outside counted in the first or last bin.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/histogram.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LstmHistogramMetricsCalculator : public MetricsEventVisitor, public MetricsSink {
 public:
  LstmHistogramMetricsCalculator();
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  using MetricsEventVisitor::visit;
  void visit(const SingleFloatMetricsEvent& event) override;

  const Histogram& histogram() const { return histogram_; }
  uint64_t eventCount() const { return eventCount_; }

 private:
  Histogram histogram_;
  uint64_t eventCount_ = 0;
};

}  // namespace ravix
