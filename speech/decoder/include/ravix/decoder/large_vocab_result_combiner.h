// Turns one group of a multi-decoder's subunit results (one per subunit,
// same utterance, kind and indices) into one result: the union of their
// lattices, its best path, costs, alignment and phones. Final lattices are
// preferred to non-final ones; the subunits' lattices are emptied as soon
// as they have been used.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LargeVocabResultCombiner
    : public Processor<std::vector<LargeVocabResultPayloadPtr>, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "LargeVocabResultCombiner";

  // The transition model may be empty (no phones).
  LargeVocabResultCombiner(std::shared_ptr<RecognitionContext> context, const RavixRecognitionFrameModel& frameModel,
                           boost::shared_ptr<const kaldi::TransitionModel> transitionModel);
  ~LargeVocabResultCombiner() override;

 protected:
  // Throws std::runtime_error when a result does not belong to the group
  // of the last subunit's result.
  void process(std::vector<LargeVocabResultPayloadPtr> group) override;

 private:
  LargeVocabResultPayloadPtr combine(const std::vector<LargeVocabResultPayloadPtr>& group) const;

  RavixRecognitionFrameModel mFrameModel;
  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
};

}  // namespace ravix
