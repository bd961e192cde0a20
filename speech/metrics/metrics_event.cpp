/*
 * Stamps metrics events on creation, orders them and routes them to visitors. Constructing an
 * event records the monotonic time and the calling thread's id; dispatch then hands the event's
 * accept the visitor itself. Frame history events also carry a thread CPU reading and an interned
 * name pointer.
 */
#include "ravix/metrics/metrics_event.h"

#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "ravix/util/clocks.h"

namespace ravix {
namespace {

const std::string* intern(const std::string& name) {
  static std::recursive_mutex mutex;
  // Never freed: event names outlive every event that points at them.
  static auto* table = new std::unordered_set<std::string>();
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // A set's elements keep their address through rehashing, so equal names yield one pointer that
  // later inserts leave valid.
  return &*table->insert(name).first;
}

}  // namespace

MetricsEvent::MetricsEvent() : timestampNs_(util::monotonicNowNsec()), thread_(pthread_self()) {}
MetricsEvent::~MetricsEvent() = default;

bool MetricsEventOrder::operator()(const MetricsEvent& a, const MetricsEvent& b) const {
  // Ties in time fall back to the index that MetricsTimeline::add assigns, so they keep the order
  // of adding.
  if (a.timestampNs() != b.timestampNs()) return a.timestampNs() < b.timestampNs();
  return a.sequenceIndex() < b.sequenceIndex();
}

MetricsEventVisitor::~MetricsEventVisitor() = default;
void MetricsEventVisitor::dispatch(const MetricsEvent& event) { event.accept(*this); }

MetricsSink::~MetricsSink() = default;

FrameHistoryMetricsEvent::FrameHistoryMetricsEvent(uint64_t frameIndex, int milestone, const std::string& name,
                                                   int32_t auxiliary)
    : frameIndex_(frameIndex),
      milestone_(milestone),
      name_(intern(name)),
      threadCpuNs_(util::threadCpuTimeUsec() * 1000),
      auxiliary_(auxiliary) {}

std::ostream& operator<<(std::ostream& out, const FrameHistoryMetricsEvent& event) {
  out << *event.name();
  switch (event.milestone()) {
    case FrameHistoryMetricsEvent::FRAME_HISTORY_RESUME: out << "Resume"; break;
    case FrameHistoryMetricsEvent::FRAME_HISTORY_BREAK: out << "Break"; break;
    default: throw std::runtime_error("Unrecognized frame history milestone");
  }
  return out << '_' << event.frameIndex() << ':' << event.auxiliary();
}

}  // namespace ravix
