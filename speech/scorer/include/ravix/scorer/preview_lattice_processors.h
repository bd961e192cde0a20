// Previews of a recognition in progress: the 1-best word sequence of the
// decoder's lattice over the current segment, sent on as an event (previews
// travel as events, final results as payloads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix/results/result_tokens.h"
#include "ravix/processing/processor.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// Frames first to last, both included.
struct RAVIX_API LatticeFrameRange {
  int32_t first = 0;
  int32_t last = -1;
};

// The lattice's best path as one hypothesis of the words that start inside
// the range: each token carries its word id, its first frame, the frame
// after its last, and its arc's cost (graph plus acoustic) as its negative
// log posterior. Epsilon and boundary words give no token. A lattice
// without a path gives an empty hypothesis.
RAVIX_API Hypothesis extractOneBest(const kaldi::CompactLattice& lattice, const LatticeFrameRange& range,
                                    const WordBoundarySettings& settings);

class RAVIX_API PreviewLatticeToNBest
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static const std::string NAME;  // "preview_l2nb"
  PreviewLatticeToNBest(std::shared_ptr<RecognitionContext> context, bool enabled);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  bool enabled_;
};

// Passes results on as they come: payloads as payloads, previews as events.
class RAVIX_API PreviewLatticePostProcessing : public PassThrough<LargeVocabResultPayloadPtr> {
 public:
  static const std::string NAME;  // "preview_pp"
  explicit PreviewLatticePostProcessing(std::shared_ptr<RecognitionContext> context);
};

}  // namespace ravix
