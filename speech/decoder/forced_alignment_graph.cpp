// The graph of one hypothesis (its pronunciations composed with the HC
// transducer), its cache, and the two searches over the collected frames.
#include <boost/container_hash/hash.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "kaldi/lat/lattice-functions.h"
#include "ravix/decoder/forced_alignment_processor.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using NullSearch = kaldi::LatticeFasterDecoderExt<boost::shared_ptr<NullRescorer>>;

// The online determiniser's settings for a whole utterance at once.
constexpr uint32_t kDetPruneInterval = 0;
constexpr uint32_t kDetMinFrontierAdvance = 0;
constexpr uint32_t kDetFrontierDelay = 0;
constexpr uint32_t kDetMaxStringRepoRebuilds = 5;
constexpr int32_t kFinalResult = 2;
constexpr float kMaxLoadFactor = 1.0f;

// The text a pronunciation of the key stands for: every symbol of every
// phoneme result, without separators.
std::string pronunciationText(const ResultToken& token) {
  std::string text;
  for (const auto& result : token.phonemes) {
    for (const auto& symbol : result.symbols()) text += symbol;
  }
  return text;
}

// Needs at least one word and at least one token whose first phoneme result has symbols; the two
// need not be the same token. Without both, decodeHypothesis skips the search and reports success.
bool hasSomethingToAlign(const Hypothesis& hypothesis) {
  bool word = false;
  bool pronounced = false;
  for (const auto& token : hypothesis.tokens) {
    word = word || token.tokenId != 0;
    pronounced = pronounced || (!token.phonemes.empty() && !token.phonemes.front().symbols().empty());
  }
  return word && pronounced;
}

// Weight One is a cost of 0, so the pronunciation graph itself prefers no pronunciation or
// optional label over another.
void addArc(fst::StdVectorFst* graph, int32_t from, int32_t input, int32_t output, int32_t to) {
  graph->AddArc(from, fst::StdArc(input, output, fst::TropicalWeight::One(), to));
}

// One arc per optional label from `from` to a new state, which it returns.
int32_t addOptionalGap(fst::StdVectorFst* graph, int32_t from, const std::set<int32_t>& labels) {
  // The arcs lead to a new state and not back, so a gap takes at most one label of the set. Label
  // 0 among them is the epsilon that lets a path pass without taking any; an empty set would leave
  // the new state unreachable and the graph without a complete path.
  const int32_t to = graph->AddState();
  for (int32_t label : labels) addArc(graph, from, label, 0, to);
  return to;
}

}  // namespace

std::string AlignmentDescription::text() const {
  std::string text = "utterance " + std::to_string(utteranceIndex) + ", result " + std::to_string(resultIndex);
  // A negative index stands for the payload as a whole, before a hypothesis has been picked, and
  // is left out of the text.
  if (hypothesisIndex >= 0) text += ", hypothesis index " + std::to_string(hypothesisIndex);
  return text;
}

// The 32-bit combination a 32-bit device computes: the texts' hashes are
// taken to 32 bits as its size_t holds them.
size_t AlignmentKeyHash::operator()(const AlignmentKey& key) const {
  uint32_t seed = 0;
  for (const auto& entry : key) {
    boost::hash_detail::hash_combine_impl(seed, static_cast<uint32_t>(boost::hash<int32_t>()(entry.first)));
    boost::hash_detail::hash_combine_impl(seed, static_cast<uint32_t>(boost::hash<std::string>()(entry.second)));
  }
  return seed;
}

// Label-0 tokens are left out here just as buildPronunciationGraph skips them, so hypotheses that
// differ only in such tokens share one cached graph. The order of the words is part of the key.
AlignmentKey alignmentKeyOf(const Hypothesis& hypothesis) {
  AlignmentKey key;
  for (const auto& token : hypothesis.tokens) {
    if (token.tokenId != 0) key.emplace_back(token.tokenId, pronunciationText(token));
  }
  return key;
}

// The frames are held by pointer and must outlive this object, while the model is kept alive by
// the reference. `mTransitionModel` has to be declared ahead of `mTransitionModelRef`, because
// get() must read the argument before the move empties it.
ForcedAlignmentProcessor::DecodableScores::DecodableScores(
    const std::vector<CollectedScoreFrame>& frames, boost::shared_ptr<const kaldi::TransitionModel> transitionModel)
    : mFrames(&frames), mTransitionModel(transitionModel.get()), mTransitionModelRef(std::move(transitionModel)) {}

ForcedAlignmentProcessor::DecodableScores::~DecodableScores() = default;

// `frame` is a position in the collected vector, starting at 0, and not the session's frame index.
// Scores are stored per pdf, so the transition id is mapped first.
float ForcedAlignmentProcessor::DecodableScores::LogLikelihood(int32_t frame, int32_t transitionId) {
  return (*mFrames)[static_cast<size_t>(frame)].shelf->getScore(mTransitionModel->TransitionIdToPdf(transitionId));
}

// With no frames, IsLastFrame(-1) is true. FasterDecoder asks exactly this before its first frame,
// so an empty input ends the search at once.
bool ForcedAlignmentProcessor::DecodableScores::IsLastFrame(int32_t frame) const {
  return frame == NumFramesReady() - 1;
}

int32_t ForcedAlignmentProcessor::DecodableScores::NumFramesReady() const {
  return static_cast<int32_t>(mFrames->size());
}

ForcedAlignmentProcessor::ForcedAlignmentProcessor(std::shared_ptr<RecognitionContext> context, Members members)
    : Processor(kName, std::move(context)), mMembers(std::move(members)) {
  mGraphCache.max_load_factor(kMaxLoadFactor);
}

ForcedAlignmentProcessor::~ForcedAlignmentProcessor() = default;

// Words in order, each behind a gap of optional labels; a word's
// pronunciations are chains from one state, joined by epsilons when there
// are several; a word without any is crossed by an epsilon carrying it.
bool ForcedAlignmentProcessor::buildPronunciationGraph(const Hypothesis& hypothesis, fst::StdVectorFst* graph) const {
  // For one word 7 pronounced `a b`, state 0 is the start, the gap leads to 1, `a:7` to 2, `b:0`
  // to 3, and the closing gap to the final state 4.
  int32_t current = graph->AddState();
  graph->SetStart(current);
  for (const auto& token : hypothesis.tokens) {
    const int32_t word = token.tokenId;
    if (word == 0) continue;
    current = addOptionalGap(graph, current, mMembers.optionalLabels);
    std::vector<int32_t> ends;
    for (const auto& result : token.phonemes) {
      // An empty pronunciation adds no chain. The word is crossed by an epsilon only if none of
      // its pronunciations has symbols.
      if (result.symbols().empty()) continue;
      int32_t state = current;
      // The word label sits on the first arc of each chain and the rest output 0, so a path
      // through the word emits it exactly once.
      int32_t output = word;
      for (const auto& symbol : result.symbols()) {
        const int64_t label = mMembers.phonemeSymbols->Find(symbol);
        if (label == fst::kNoSymbol) {
          util::logMessage(util::LOG_ERROR, "No label found for phoneme symbol " + symbol +
                                                ", abandoning forced alignment for " + mDescription.text());
          // The graph is left half built here; graphOf drops it and caches nothing.
          return false;
        }
        const int32_t next = graph->AddState();
        addArc(graph, state, static_cast<int32_t>(label), output, next);
        output = 0;
        state = next;
      }
      ends.push_back(state);
    }
    if (ends.empty()) {
      const int32_t crossed = graph->AddState();
      addArc(graph, current, 0, word, crossed);
      current = crossed;
    } else if (ends.size() == 1) {
      current = ends.front();
    } else {
      const int32_t joined = graph->AddState();
      // The epsilons bring all chains to one state, so the next gap needs to be added only once.
      for (int32_t end : ends) addArc(graph, end, 0, 0, joined);
      current = joined;
    }
  }
  // The closing gap allows an optional label after the last word, as the others do before each
  // word.
  const int32_t final = addOptionalGap(graph, current, mMembers.optionalLabels);
  graph->SetFinal(final, fst::TropicalWeight::One());
  return true;
}

boost::shared_ptr<const fst::StdFst> ForcedAlignmentProcessor::graphOf(const Hypothesis& hypothesis,
                                                                      const AlignmentKey& key) {
  // Only complete graphs enter the cache. A hypothesis whose graph failed is built, and its error
  // logged, again the next time it comes up.
  const auto cached = mGraphCache.find(key);
  if (cached != mGraphCache.end()) return cached->second;
  fst::StdVectorFst pronunciations;
  if (!buildPronunciationGraph(hypothesis, &pronunciations)) return nullptr;
  fst::StdVectorFst determinized;
  // Shared beginnings are merged: for the pronunciations `a b` and `a c` of word 7, the two `a:7`
  // arcs become one.
  fst::Determinize(pronunciations, &determinized);
  // Compose matches the output labels of the phoneme model against the input labels here and needs
  // one of the two sides sorted on them.
  fst::ArcSort(&determinized, fst::ILabelCompare<fst::StdArc>());
  auto composed = boost::make_shared<fst::StdVectorFst>();
  fst::Compose(*mMembers.phonemeModel, determinized, composed.get());
  // No start state means that no path of the phoneme model yields the phonemes of this hypothesis,
  // so there is nothing to search.
  if (composed->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_ERROR, "Forced alignment produced an empty composition of HC and the phonemes for " +
                                          mDescription.text());
    return nullptr;
  }
  mGraphCache.emplace(key, composed);
  return composed;
}

// The lattice search from its start token, one emitting and one
// non-emitting pass per frame, then the best path with final costs
// determinised into a compact lattice.
boost::shared_ptr<kaldi::CompactLattice> ForcedAlignmentProcessor::latticeDecode(
    const fst::StdFst& graph, const std::vector<CollectedScoreFrame>& frames) const {
  // The condition covers both tests: 1 if either the phone table or the transition model is
  // missing, 0 if both are present. The transition model is dereferenced for each frame below, so
  // only the phone table can be absent in practice.
  const int32_t emittingLabel = !mMembers.phoneTable || !mMembers.transitionModel ? 1 : 0;
  NullSearch search(&graph, mMembers.latticeOptions, boost::make_shared<NullRescorer>(), mMembers.phoneTable,
                    mMembers.transitionModel, emittingLabel);
  const uint64_t firstIndex = frames.empty() ? 0 : frames.front().frameIndex;
  // This pass follows the epsilons leaving the start state before any frame is consumed, which is
  // why it belongs to step 0.
  search.ProcessNonemitting(0, static_cast<int64_t>(firstIndex), search.currentBeam(), false);
  // Step 0 precedes the first frame, so the trellis needs one entry more than there are frames:
  // three frames use entries 0 to 3.
  search.trellis()->ActiveTokens().resize(frames.size() + 1);
  for (size_t t = 1; t <= frames.size(); ++t) {
    const CollectedScoreFrame& frame = frames[t - 1];
    ScoreArrayAbc2DecodableInterface decodable(*frame.shelf, *mMembers.transitionModel);
    // Two counters run side by side: `t` is the step within this utterance, starting at 1, and
    // `index` is the frame's own number as it was collected.
    const auto index = static_cast<int64_t>(frame.frameIndex);
    const auto emitted = search.ProcessEmitting(&decodable, static_cast<int32_t>(t), index, false, 0);
    // The second value returned by the emitting pass takes the place that currentBeam() had in
    // step 0, so each non-emitting pass depends on the emitting pass just before it.
    search.ProcessNonemitting(static_cast<int32_t>(t), index, emitted.second, false);
  }
  // A null result makes decodeHypothesis report failure; no partial path is used when the search
  // stops short of a final state.
  if (!search.ReachedFinal(false, 0)) {
    util::logMessage(util::LOG_WARN, "Failed to reach final state in forced alignment for " + mDescription.text());
    return nullptr;
  }
  const auto bestPath = search.trellis()->MakeBestPathTrellis(true);
  OnlineDeterminizer determinizer(bestPath, kDetPruneInterval, kDetMinFrontierAdvance, kDetFrontierDelay,
                                  kDetMaxStringRepoRebuilds);
  // The copy is one path: every frame is numbered and finalisation
  // determinises it whole (a frame step's prune would take the last
  // frame's token, which has no links onward, for a dead end).
  determinizer.sortNewFrames();
  // The order matters: the frames are numbered, the last one is marked as final, finalize
  // determinises them, and only then can the lattice be written.
  determinizer.setFinalFrameToLast();
  determinizer.finalize(kFinalResult, true);
  auto lattice = boost::make_shared<kaldi::CompactLattice>();
  determinizer.writeLattice(lattice.get());
  if (lattice->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_ERROR, "Forced alignment produced an empty lattice for " + mDescription.text());
    return nullptr;
  }
  return lattice;
}

boost::shared_ptr<kaldi::CompactLattice> ForcedAlignmentProcessor::fasterDecode(
    const fst::StdFst& graph, const std::vector<CollectedScoreFrame>& frames) const {
  kaldi::FasterDecoder decoder(graph, mMembers.fasterOptions);
  // The decodable only points at `frames`, which is fine as both outlive the Decode call, and that
  // call runs over the whole utterance at once.
  DecodableScores decodable(frames, mMembers.transitionModel);
  decoder.Decode(&decodable);
  if (!decoder.ReachedFinal()) {
    util::logMessage(util::LOG_WARN, "Failed to reach final state in forced alignment for " + mDescription.text());
    return nullptr;
  }
  kaldi::Lattice best;
  decoder.GetBestPath(&best);
  if (best.Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_ERROR, "Forced alignment produced an empty lattice for " + mDescription.text());
    return nullptr;
  }
  auto lattice = boost::make_shared<kaldi::CompactLattice>();
  // The conversion moves the transition ids from the arcs' input labels into the weight strings
  // and leaves the words as labels. alignWords and the steps after it read this form, the same one
  // latticeDecode returns.
  kaldi::ConvertLattice(best, lattice.get());
  return lattice;
}

// There are three outcomes: true with a lattice, true with a null `bestPath` when there is nothing
// to align, and false when the graph, the decoder type or the search failed.
bool ForcedAlignmentProcessor::decodeHypothesis(const Hypothesis& hypothesis,
                                                const std::vector<CollectedScoreFrame>& frames,
                                                boost::shared_ptr<kaldi::CompactLattice>* bestPath) {
  bestPath->reset();
  if (!hasSomethingToAlign(hypothesis)) return true;
  const auto graph = graphOf(hypothesis, alignmentKeyOf(hypothesis));
  if (!graph) return false;
  const int32_t type = mMembers.decoderType;
  if (type != kForcedAlignmentFaster && type != kForcedAlignmentLattice) {
    util::logMessage(util::LOG_ERROR, "Unrecognized forced alignment decoder type (" + std::to_string(type) +
                                          ") for " + mDescription.text());
    return false;
  }
  // A search that cannot go on (no token left, no failsafe label) fails
  // this hypothesis only.
  try {
    *bestPath = type == kForcedAlignmentLattice ? latticeDecode(*graph, frames) : fasterDecode(*graph, frames);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR,
                     std::string("Forced alignment search failed for ") + mDescription.text() + ": " + e.what());
    return false;
  }
  // Both searches return null after logging their own failure, which becomes false here and stays
  // distinct from the early true above.
  return static_cast<bool>(*bestPath);
}

}  // namespace ravix
