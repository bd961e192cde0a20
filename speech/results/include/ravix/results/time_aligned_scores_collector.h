// Keeps the scorer's time-aligned scores of every frame of the session, as
// the metadata stream brings them, for forced alignment to read back by
// utterance. Filled on the scorer's thread, read on the result chain's:
// every operation locks.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ravix/scorer/persistent_scores.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TimeAlignedScoresCollector : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  // Frames above this index are refused: their table would outgrow any
  // session's stream of frames.
  static constexpr uint64_t kMaxFrameIndex = 0xffffffffu;

  // What a reader gets of the table at one moment: its size, and the
  // non-empty entries of the frames asked for that it holds.
  struct Snapshot {
    size_t size = 0;
    std::vector<boost::shared_ptr<const PerFrameTimeAlignedScoresData>> entries;
  };

  ~TimeAlignedScoresCollector() override;
  // Hands the element its visitor: only time-aligned scores are kept.
  void add(const boost::shared_ptr<const MetaDataElement>& element) override;
  using MetaDataElementVisitor::visit;
  // The first event of a frame is kept, later ones ignored.
  void visit(const PerFrameTimeAlignedScoresData& event) override;

  // Frames [start, end) as far as collected; no entries when the table
  // holds fewer than `start`.
  Snapshot snapshot(uint64_t start, uint64_t end) const;

 private:
  mutable std::mutex mMutex;
  std::vector<boost::shared_ptr<const PerFrameTimeAlignedScoresData>> mScoresByFrame;
};

}  // namespace ravix
