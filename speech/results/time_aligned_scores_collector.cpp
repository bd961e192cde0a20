/*
 * Keeps per-frame time aligned scores from a metadata stream so that a range of frames can be read
 * back later. Elements enter through add(), which dispatches on their type; visit() stores a copy
 * at its frame index, and snapshot() hands out shared pointers to the copies. One mutex guards the
 * vector, so writing and reading may happen on different threads.
 */
#include "ravix/results/time_aligned_scores_collector.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>

#include "ravix/util/logging.h"

namespace ravix {

TimeAlignedScoresCollector::~TimeAlignedScoresCollector() = default;

void TimeAlignedScoresCollector::add(const boost::shared_ptr<const MetaDataElement>& element) {
  if (element) element->accept(*this);
}

// The first scores for a frame win; later ones are dropped. The limit is checked before the vector
// grows, since one huge index would otherwise force a huge allocation. Skipped frames stay null:
// frames 0 and 3 give size 4 with nulls at 1 and 2.
void TimeAlignedScoresCollector::visit(const PerFrameTimeAlignedScoresData& event) {
  const uint64_t frame = event.frameIndex;
  if (frame > kMaxFrameIndex) {
    util::logMessage(util::LOG_ERROR, "Time aligned scores for frame " + std::to_string(frame) +
                                          " are beyond any frame of the session; ignored");
    return;
  }
  const auto index = static_cast<size_t>(frame);
  std::lock_guard<std::mutex> lock(mMutex);
  if (index < mScoresByFrame.size() && mScoresByFrame[index]) return;
  if (index >= mScoresByFrame.size()) mScoresByFrame.resize(index + 1);
  mScoresByFrame[index] = boost::make_shared<const PerFrameTimeAlignedScoresData>(event);
}

// Reads the half-open range [start, end) and leaves out frames without scores, while size counts
// all slots. With frames 0 and 3 stored, snapshot(1, 10) stops at 4 and returns size 4 with frame
// 3 alone.
TimeAlignedScoresCollector::Snapshot TimeAlignedScoresCollector::snapshot(uint64_t start, uint64_t end) const {
  std::lock_guard<std::mutex> lock(mMutex);
  Snapshot snapshot;
  snapshot.size = mScoresByFrame.size();
  if (snapshot.size < start) return snapshot;
  const uint64_t stop = std::min<uint64_t>(end, snapshot.size);
  for (uint64_t f = start; f < stop; ++f) {
    if (mScoresByFrame[static_cast<size_t>(f)]) snapshot.entries.push_back(mScoresByFrame[static_cast<size_t>(f)]);
  }
  return snapshot;
}

}  // namespace ravix
