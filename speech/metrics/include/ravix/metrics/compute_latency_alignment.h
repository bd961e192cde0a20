// Per-frame compute latency along the critical path: each pipeline stage
// reports when it resumed and stopped work on a frame; segments of work are
// chained by thread (work on one thread is sequential) and by stage (a
// stage's output feeds the next), and each frame's span is the earliest
// start and latest finish of its segments once every segment waits for its
// priors.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "ravix/metrics/metrics_event.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API ComputeLatencySegment {
  enum State { NOT_VISITED = 0, IN_PROGRESS = 1, DONE = 2 };
  ComputeLatencySegment(FrameHistoryMetricsEvent b, FrameHistoryMetricsEvent e)
      : begin(std::move(b)), end(std::move(e)) {}
  FrameHistoryMetricsEvent begin;
  FrameHistoryMetricsEvent end;
  std::vector<ComputeLatencySegment*> priors;
  int64_t start = 0;   // A, nanoseconds
  int64_t finish = 0;  // B, nanoseconds
  State state = NOT_VISITED;
};

RAVIX_API std::ostream& operator<<(std::ostream& out, const ComputeLatencySegment& segment);

class RAVIX_API ComputeLatencyAlignmentCalculator : public MetricsEventVisitor {
 public:
  using Segments = std::map<uint64_t, std::deque<ComputeLatencySegment>>;
  enum class Clock { WALL, THREAD_CPU };

  using MetricsEventVisitor::visit;
  void visit(const FrameHistoryMetricsEvent& event) override;
  // True when every thread's events alternate resume/break per frame;
  // logs the first problem.
  bool validate() const;
  Segments buildSegments() const;
  static void linkStages(Segments& segments);
  // B <- A + duration for every segment.
  static void applyDurations(Segments& segments, Clock clock);
  static void resolve(Segments& segments);
  // The smallest start and largest finish of the frame's segments.
  static std::pair<int64_t, int64_t> frameSpan(const Segments& segments, uint64_t frame);

 private:
  struct Order {
    bool operator()(const FrameHistoryMetricsEvent& a, const FrameHistoryMetricsEvent& b) const {
      return MetricsEventOrder()(a, b);
    }
  };
  std::map<pthread_t, std::set<FrameHistoryMetricsEvent, Order>> threads_;
};

}  // namespace ravix
