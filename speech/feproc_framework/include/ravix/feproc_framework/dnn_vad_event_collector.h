// Keeps the DNN VAD's per-frame events of a whole session, one slot per
// frame index, for the result stages that read speech posteriors after
// the fact (the VAD-based SNR). Filled from the VAD's thread, read from the
// result chain's: every access locks.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix/utterance_detection/vad_detectors.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DnnVadEventCollector : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  using EventPtr = boost::shared_ptr<const PerFrameDnnVadEvent>;

  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  using MetaDataElementVisitor::visit;
  // Stores a copy in the event's slot, growing the slots as needed; a
  // second event for one frame throws std::runtime_error
  // "PerFrameDnnVadEvent at frame '<f>' has already been collected.".
  void visit(const PerFrameDnnVadEvent& event) override;

  // The collected events of the frames [start, end), in frame order; empty
  // slots are skipped.
  std::vector<EventPtr> eventsInRange(uint64_t start, uint64_t end) const;

 private:
  mutable boost::mutex mutex_;
  std::vector<EventPtr> events_;
};

}  // namespace ravix
