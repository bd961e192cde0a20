// The processor behind a lattice decoder: each result carries the token
// trellis and the online determiniser that followed it while frames came
// in; this processor takes the best path and its costs, finishes the
// determinisation into the result's word lattice, adds the frame alignment
// and the best path's costs, posts the score event and the n-best list,
// drops the trellis and passes the result on.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/decoder/lattice-faster-decoder-config.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/core/id2token_map.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace kaldi {
class Trellis;
}

namespace ravix {

class OnlineDeterminizer;

// The stages of a result are timed on the recognition's metrics timeline.
using ScopedStageTimer = MetricsTimelineScope;

class RAVIX_API LatticeConstructionProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "LatticeConstructor";
  // A lattice beam this small means the multi-trellis beam adjuster left
  // this subunit out: an empty lattice, no determinisation.
  static constexpr float kMinLatticeBeam = 1.0f / 1024.0f;

  // The transition model may be empty (no phone alignment). With
  // `abandonOnEmptyLattice` a result whose lattice comes out empty is
  // dropped; without it the lattice becomes a single state.
  LatticeConstructionProcessor(std::shared_ptr<RecognitionContext> context,
                               const kaldi::LatticeFasterDecoderConfig& decoderOptions,
                               boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                               const RavixRecognitionFrameModel& frameModel, bool removePhones, int32_t subunitIndex,
                               std::shared_ptr<const ID2TokenMap> nbestSource, int32_t nbestCount,
                               bool abandonOnEmptyLattice);
  ~LatticeConstructionProcessor() override;

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;
  void processPayloadImpl(const LargeVocabResultPayloadPtr& payload);

 private:
  struct BestPath {
    std::vector<int32_t> inputLabels;
    float graphCost = 0;
    float acousticCost = 0;
  };
  BestPath traceBestPath(bool useFinalCosts) const;
  void reportScores(const LargeVocabResultPayload& payload, const BestPath& best) const;

  boost::shared_ptr<kaldi::Trellis> mTrellis;
  boost::shared_ptr<OnlineDeterminizer> mOnlineDet;
  kaldi::LatticeFasterDecoderConfig mDecoderOptions;
  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  RavixRecognitionFrameModel mFrameModel;
  bool mRemovePhones;
  int32_t mSubunitIndex;
  std::shared_ptr<const ID2TokenMap> mNbestSource;
  int32_t mNbestCount;
  bool mAbandonOnEmptyLattice;
  std::string mTraceStage;
  std::string mConstructionStage;
};

}  // namespace ravix
