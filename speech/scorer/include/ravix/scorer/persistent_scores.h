// Owning score shelves, and the processor that replaces a frame's borrowed
// shelves (lazy or shallow, valid only until their scorer moves on) by
// owning copies, for consumers that keep frames.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API SimpleScoreShelf : public ScoreShelfAbc {
 public:
  explicit SimpleScoreShelf(std::vector<float> scores) : scores_(std::move(scores)) {}
  int numScores() override { return static_cast<int>(scores_.size()); }
  const float* data() override { return scores_.data(); }
  std::vector<float> getScoresAtRow(int) override { return scores_; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int index) override { return scores_.at(static_cast<size_t>(index)); }

 private:
  std::vector<float> scores_;
};

// A frame's time-aligned scores, published for the forced aligner.
struct RAVIX_API PerFrameTimeAlignedScoresData : public FrameLevelMetaDataEvent {
  PerFrameTimeAlignedScoresData(uint64_t index, boost::shared_ptr<ScoreShelfAbc> scores)
      : frameIndex(index), shelf(std::move(scores)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex;
  boost::shared_ptr<ScoreShelfAbc> shelf;
};

class RAVIX_API ToPersistentScoresProcessor
    : public Processor<boost::shared_ptr<FramePayload>, boost::shared_ptr<FramePayload>> {
 public:
  ToPersistentScoresProcessor(std::shared_ptr<RecognitionContext> context, bool publishTimeAlignedScores,
                              const primitives::FeatureTypeT& featureType);

 protected:
  void process(boost::shared_ptr<FramePayload> payload) override;

 private:
  primitives::FeatureTypeT featureType_;
  bool publishTimeAlignedScores_;
};

}  // namespace ravix
