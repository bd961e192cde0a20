/*
 * Builds an event with the words of a finished result's hypotheses and posts it to the context.
 * The words come from the payload's n-best list when there is one; otherwise unique best paths are
 * taken from its lattice, which also gives each word a graph and an acoustic cost. Invalid input
 * is logged and malformed paths are reported, but neither stops recognition.
 */
#include "ravix/results/nbest_list_event.h"

#include "ravix/fstext/compact_lattice_unique_nbest.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;

const char* const kInvalidInput = "Invalid input of emitNbestListEvent() function.";
const char* const kFinalBeforeEnd = "getUniqueNbestList() - Unexpected final weight before the end of hypothesis path";
const char* const kMultipleArcs = "getUniqueNbestList() - Unexpected multiple arcs on a hypothesis path";
const char* const kNoFinalAtEnd = "getUniqueNbestList() - Unexpected final weight at the end of hypothesis path";

// Skips tokens with id 0 and leaves both costs unset, as a list carries none. A hypothesis without
// words still gets one blank word, so positions in the event match those in the list.
void fromList(const std::vector<Hypothesis>& list, const ID2TokenMap& tokens, NbestListEvent& event) {
  for (const Hypothesis& hypothesis : list) {
    NbestListEvent::Words words;
    for (const ResultToken& token : hypothesis.tokens) {
      if (token.tokenId != 0) words.push_back({lookupTokenText(tokens, token.tokenId).first, {}, {}});
    }
    if (words.empty()) words.push_back({});
    event.mutableHypotheses().push_back(std::move(words));
  }
}

// The words of the chain that starts with `first`: each word takes the
// costs of the epsilon arcs before it, the last word those after it.
NbestListEvent::Words pathWords(const CompactLattice& paths, const CompactLatticeArc& first,
                                const ID2TokenMap& tokens) {
  // Costs gather until a word takes them. Arcs of (1, 2) without a word, (3, 4) with one and (0.5,
  // 0) without one give that word 4 and 6, and the rest raises it to 4.5 and 6. Weights of final
  // states are not added.
  NbestListEvent::Words words;
  float graph = 0.0f;
  float acoustic = 0.0f;
  const CompactLatticeArc* arc = &first;
  // Chains end; the bound only keeps a malformed one from looping.
  for (int32_t steps = 0; steps <= paths.NumStates(); ++steps) {
    graph += arc->weight.Weight().Value1();
    acoustic += arc->weight.Weight().Value2();
    if (arc->olabel != 0) {
      words.push_back({lookupTokenText(tokens, arc->olabel).first, graph, acoustic});
      graph = acoustic = 0.0f;
    }
    const auto state = arc->nextstate;
    const size_t arcs = paths.NumArcs(state);
    const bool final = paths.Final(state) != CompactLatticeWeight::Zero();
    // A state without arcs ends the path, and it should be final; if not, the words found so far
    // are still used.
    if (arcs == 0) {
      if (!final) util::logMessage(util::LOG_ERROR, kNoFinalAtEnd);
      break;
    }
    // Oddities in mid-path are only logged, and the walk goes on along the first arc.
    if (final) util::logMessage(util::LOG_ERROR, kFinalBeforeEnd);
    if (arcs > 1) util::logMessage(util::LOG_ERROR, kMultipleArcs);
    fst::ArcIterator<CompactLattice> next(paths, state);
    // The iterator ends with this round, but the arc it refers to is stored in `paths`, so the
    // pointer stays good.
    arc = &next.Value();
  }
  // A path without words keeps its costs on one empty word.
  if (words.empty()) {
    words.push_back({std::string(), graph, acoustic});
  } else if (graph != 0.0f || acoustic != 0.0f) {
    *words.back().graphCost += graph;
    *words.back().acousticCost += acoustic;
  }
  return words;
}

void fromLattice(const CompactLattice& lattice, uint32_t count, const ID2TokenMap& tokens, NbestListEvent& event) {
  CompactLattice paths;
  CompactLatticeUniqueNBest(lattice, count, &paths);
  // No start state means that no path was found, and the event then stays without hypotheses.
  if (paths.Start() == fst::kNoStateId) return;
  // Each arc leaving the start state opens one path of its own.
  for (fst::ArcIterator<CompactLattice> first(paths, paths.Start()); !first.Done(); first.Next()) {
    event.mutableHypotheses().push_back(pathWords(paths, first.Value(), tokens));
  }
}

}  // namespace

void emitNbestListEvent(const std::shared_ptr<RecognitionContext>& context,
                        const boost::shared_ptr<LargeVocabResultPayload>& payload,
                        const std::shared_ptr<const ID2TokenMap>& tokens, const std::string& stageName,
                        int32_t nbestCount) {
  if (!context || !payload || !tokens || nbestCount < 0) {
    util::logMessage(util::LOG_ERROR, kInvalidInput);
    return;
  }
  // Other result types are passed over silently, as they are no error.
  if (payload->resultType != ASR_FINISHED) return;
  if (!payload->nbest && !payload->lattice) return;
  auto event = std::make_shared<NbestListEvent>(payload->utteranceIndex, payload->resultIndex,
                                                  payload->mSubunitIndex, stageName);
  // The list wins over the lattice, and nbestCount has no effect on it.
  if (payload->nbest) {
    fromList(*payload->nbest, *tokens, *event);
  } else {
    fromLattice(*payload->lattice, static_cast<uint32_t>(nbestCount), *tokens, *event);
  }
  postMetaDataEvent(*context, std::move(event));
}

}  // namespace ravix
