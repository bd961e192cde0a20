#include "ravix/scorer/preview_lattice_processors.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "kaldi/lat/lattice-functions.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr float kOneBestProbability = 1.0f;

}  // namespace

Hypothesis extractOneBest(const kaldi::CompactLattice& lattice, const LatticeFrameRange& range,
                          const WordBoundarySettings& settings) {
  std::vector<ResultToken> words;
  kaldi::CompactLattice best;
  kaldi::CompactLatticeShortestPath(lattice, &best);
  auto state = best.Start();
  int32_t frame = 0;
  // The shortest path is a chain: one arc per state up to the final one.
  while (state != fst::kNoStateId && best.NumArcs(state) > 0) {
    fst::ArcIterator<kaldi::CompactLattice> arc(best, state);
    const kaldi::CompactLatticeArc& a = arc.Value();
    const int32_t start = frame;
    frame += static_cast<int32_t>(a.weight.String().size());
    const bool isWord = a.olabel != 0 && settings.boundaryWordIds.count(a.olabel) == 0;
    if (isWord && start >= range.first && start <= range.last) {
      ResultToken token;
      token.tokenId = a.olabel;
      token.startFrame = static_cast<float>(start);
      token.endFrame = static_cast<float>(frame);
      token.negLogPosterior = a.weight.Weight().Value1() + a.weight.Weight().Value2();
      words.push_back(token);
    }
    state = a.nextstate;
  }
  return Hypothesis(std::move(words), kOneBestProbability);
}

const std::string PreviewLatticeToNBest::NAME = "preview_l2nb";

PreviewLatticeToNBest::PreviewLatticeToNBest(std::shared_ptr<RecognitionContext> context, bool enabled)
    : Processor(NAME, std::move(context)), enabled_(enabled) {}

void PreviewLatticeToNBest::process(LargeVocabResultPayloadPtr payload) {
  if (payload->isFinal()) {
    publish(std::move(payload));
    return;
  }
  if (enabled_ && payload->lattice) {
    util::logMessage(util::LOG_DEBUG, "Generating 1-best preview from lattice");
    const LatticeFrameRange range{payload->segmentStartFrame, payload->lastDecodedFrame};
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(
        1, extractOneBest(*payload->lattice, range, getContext()->getWordBoundarySettings()));
  }
  publishEvent(boost::any(payload));
}

const std::string PreviewLatticePostProcessing::NAME = "preview_pp";

PreviewLatticePostProcessing::PreviewLatticePostProcessing(std::shared_ptr<RecognitionContext> context)
    : PassThrough(NAME, std::move(context)) {}

}  // namespace ravix
