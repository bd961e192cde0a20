/*
 * Sorts per-frame events out of a metadata stream by double dispatch: a non-null element calls
 * back the visit overload for its type, which files frame events by index for later range queries.
 */
#include "ravix/feproc_framework/dnn_vad_event_collector.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

namespace ravix {

void DnnVadEventCollector::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) event->accept(*this);
}

void DnnVadEventCollector::visit(const PerFrameDnnVadEvent& event) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  // Grow before taking the slot reference, which a resize could invalidate; frame 7 on an empty
  // vector makes 8 slots, 0 to 6 null.
  if (event.frameIndex >= events_.size()) events_.resize(event.frameIndex + 1);
  EventPtr& slot = events_[event.frameIndex];
  if (slot) {
    throw std::runtime_error("PerFrameDnnVadEvent at frame '" + std::to_string(event.frameIndex) +
                             "' has already been collected.");
  }
  slot = boost::make_shared<const PerFrameDnnVadEvent>(event);
}

std::vector<DnnVadEventCollector::EventPtr> DnnVadEventCollector::eventsInRange(uint64_t start, uint64_t end) const {
  std::vector<EventPtr> found;
  boost::lock_guard<boost::mutex> lock(mutex_);
  // Clamps to the slots present: with 8, [5, 20) reads 5 to 7, and a start of 8 or more finds
  // nothing.
  const uint64_t stop = std::min<uint64_t>(end, events_.size());
  for (uint64_t frame = start; frame < stop; ++frame) {
    if (events_[frame]) found.push_back(events_[frame]);
  }
  return found;
}

}  // namespace ravix
