/*
 * Removes listed words from recognition results before they are passed on. In the lattice a muted
 * word's arc becomes an epsilon arc; in the hypothesis list its token is dropped and a list event
 * is emitted. Words are matched by their vocabulary text, not by id. The lattice is edited in
 * place, while the list is replaced.
 */
#include "ravix/results/token_muting_processor.h"

#include <boost/make_shared.hpp>

#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"

namespace ravix {

// The token map is built from the member because the parameter has been moved from, so mVocabulary
// must be declared before tokens_.
TokenMutingProcessor::TokenMutingProcessor(std::shared_ptr<RecognitionContext> context,
                                           std::shared_ptr<const std::unordered_set<std::string>> mutedWords,
                                           std::shared_ptr<const RuntimeSymbolTable> vocabulary, bool mutePreviewsOnly)
    : Processor(kName, std::move(context)),
      mMutedWords(std::move(mutedWords)),
      mVocabulary(std::move(vocabulary)),
      mMutePreviewsOnly(mutePreviewsOnly),
      tokens_(std::make_shared<ID2TokenMap>(mVocabulary)) {}

bool TokenMutingProcessor::muted(int64_t wordId) const {
  return mMutedWords->count(mVocabulary->findSymbol(wordId).text) != 0;
}

void TokenMutingProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (mMutePreviewsOnly && payload->resultType != ASR_PREVIEW) {
    publish(payload);
    return;
  }
  if (auto* lattice = payload->lattice.get()) {
    for (fst::StateIterator<kaldi::CompactLattice> states(*lattice); !states.Done(); states.Next()) {
      for (fst::MutableArcIterator<kaldi::CompactLattice> arcs(lattice, states.Value()); !arcs.Done(); arcs.Next()) {
        kaldi::CompactLatticeArc arc = arcs.Value();
        if (!muted(arc.olabel)) continue;
        // Clearing the labels keeps weight, transition ids and states, so path scores and the
        // timing of the other words do not change.
        arc.ilabel = arc.olabel = 0;
        arcs.SetValue(arc);
      }
    }
  }
  if (const auto& nbest = payload->nbest) {
    // The new list below is made from the front hypothesis alone; any other count throws, and the
    // payload is not published.
    RAVIX_ASSERT(nbest->size() == 1);
    std::vector<ResultToken> kept;
    for (const ResultToken& token : nbest->front().tokens) {
      if (!muted(token.tokenId)) kept.push_back(token);
    }
    // A new list rather than a changed one: earlier stages may share it.
    auto muted = boost::make_shared<std::vector<Hypothesis>>();
    muted->emplace_back(std::move(kept), 1.0f);
    payload->nbest = muted;
    emitNbestListEvent(context_, payload, tokens_, kName, 1);
  }
  publish(payload);
}

}  // namespace ravix
