/*
 * Replaces spelled-out out-of-vocabulary regions, the stretches between a begin and an end marker,
 * by single words added to the vocabulary at run time. The lattice handler collects the paths
 * through a region and puts merged arcs in their place, then trims what no longer leads to a final
 * state. The processor runs it on the payload's lattice, optionally dumps the outcome, gives the
 * n-best tokens the same treatment and publishes the payload last. Both routes add words to one
 * shared vocabulary, so the dump can look up labels the handler has just made.
 */
#include "ravix/decoder/oov_handling_processor.h"

#include <boost/make_shared.hpp>
#include <set>
#include <utility>

#include "fst/adapt/openfst.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Lattice = kaldi::CompactLattice;
using Arc = kaldi::CompactLatticeArc;
using StateId = Arc::StateId;

constexpr const char kNbestSource[] = "decoder/oov_handling_processor";
constexpr int kNbestSizeLine = 73;

// OpenFst's Find gives -1 for a text the table lacks, so an unknown marker yields a label and no
// error.
int64_t labelOf(const fst::SymbolTable& vocabulary, const std::string& text) { return vocabulary.Find(text); }

// Returns a copy, because callers change the same state's arcs while they still use the value.
Arc arcAt(Lattice* lattice, StateId state, size_t position) {
  fst::ArcIterator<Lattice> arcs(*lattice, state);
  arcs.Seek(position);
  return arcs.Value();
}

// Changes only the target. The arc keeps its place, so positions held by a running walk stay
// valid, which deleting it would upset.
void redirect(Lattice* lattice, StateId state, size_t position, StateId target) {
  fst::MutableArcIterator<Lattice> arcs(lattice, state);
  arcs.Seek(position);
  Arc arc = arcs.Value();
  arc.nextstate = target;
  arcs.SetValue(arc);
}

}  // namespace

CompactLatticeOovHandler::CompactLatticeOovHandler(const SupplementalModelCompilerConfig& config,
                                                   RuntimeSymbolTable* vocabulary)
    : mOovConfig(config),
      mVocabulary(vocabulary),
      mBeginLabel(labelOf(*vocabulary, config.oovOptions.oovBoundaryBeginToken)),
      mEndLabel(labelOf(*vocabulary, config.oovOptions.oovBoundaryEndToken)) {}

// Times adds the costs and joins the alignments, so the merged arc carries the whole path's
// weight, markers included. Only the markers' text is left out: begin, "ab", "c", end gives the
// complete word "abc", and the same path without its end marker gives "abc" as a partial word.
CompactLatticeOovHandler::Arc CompactLatticeOovHandler::mergedArc(const std::vector<Arc>& path) const {
  RAVIX_ASSERT(!path.empty());
  kaldi::CompactLatticeWeight weight = kaldi::CompactLatticeWeight::One();
  std::string text;
  for (const Arc& arc : path) {
    weight = fst::Times(weight, arc.weight);
    if (arc.olabel != mBeginLabel && arc.olabel != mEndLabel) text += mVocabulary->findSymbol(arc.olabel).text;
  }
  const bool complete = path.back().olabel == mEndLabel;
  // Label 0 is epsilon: an empty region still yields an arc with its weight and target, so the
  // path through it stays connected.
  int64_t label = 0;
  if (text.empty()) {
    if (complete) {
      util::logMessage(util::LOG_ERROR, "Found an empty string OOV token in lattice, converting it to an epsilon");
    } else {
      util::logMessage(util::LOG_INFO, "Found an empty string partial OOV token in lattice, converting it to an epsilon");
    }
  } else {
    label = mVocabulary->addOovSymbol(text, complete ? kCompleteOovToken : kPartialOovToken);
  }
  return Arc(static_cast<int32_t>(label), static_cast<int32_t>(label), weight, path.back().nextstate);
}

// Every path from the begin marker's arc to an end marker or to a state
// without arcs gives one merged arc; the region's arcs are sent to the
// dead state once walked. The walk keeps its own stack, so that a long
// region cannot exhaust the thread's; an arc that would close a cycle
// inside the region is not followed.
void CompactLatticeOovHandler::expandRegion(Lattice* lattice, int32_t dead, const Arc& begin,
                                            std::vector<Arc>* merged) const {
  // `next` is the arc to take next. While `walking` is set, the arc at next - 1 is the last one on
  // `path` and must come off before another is taken.
  struct Frame {
    StateId state;
    size_t next = 0;
    bool walking = false;
  };
  std::vector<Arc> path{begin};
  std::vector<Frame> stack;
  std::set<StateId> onPath;
  // Decides what the path's last arc leads to: a finished merged arc, a dropped cycle or a new
  // frame. The end marker is tested first, so the state behind it is never entered as part of the
  // region.
  auto enter = [&](StateId state) {
    if (path.back().olabel == mEndLabel || lattice->NumArcs(state) == 0) {
      merged->push_back(mergedArc(path));
      return;
    }
    if (onPath.count(state) != 0) {
      util::logMessage(util::LOG_WARN, "Found a cycle inside an OOV region of the lattice; its closing arc is dropped");
      return;
    }
    onPath.insert(state);
    stack.push_back(Frame{state});
  };
  enter(begin.nextstate);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.walking) {
      path.pop_back();
      redirect(lattice, top.state, top.next - 1, dead);
      top.walking = false;
    }
    if (top.next >= lattice->NumArcs(top.state)) {
      onPath.erase(top.state);
      stack.pop_back();
      continue;
    }
    const Arc arc = arcAt(lattice, top.state, top.next);
    // Both fields are set before enter() runs, as its push_back may reallocate the stack and leave
    // `top` dangling.
    ++top.next;
    top.walking = true;
    path.push_back(arc);
    enter(arc.nextstate);
  }
}

// The dead state has no arcs and is not final, so whatever is redirected to it lies on no
// successful path and Connect removes it. Connect also renumbers states, so ids taken before this
// call do not hold after it.
void CompactLatticeOovHandler::handle(Lattice* lattice) const {
  const StateId dead = lattice->AddState();
  for (StateId state = 0; state < lattice->NumStates(); ++state) {
    std::vector<Arc> merged;
    for (size_t i = 0; i < lattice->NumArcs(state); ++i) {
      const Arc arc = arcAt(lattice, state, i);
      if (arc.olabel != mBeginLabel) continue;
      expandRegion(lattice, dead, arc, &merged);
      redirect(lattice, state, i, dead);
    }
    // Added after the scan, whose bound is read anew on each turn and would otherwise take in the
    // new arcs.
    for (const Arc& arc : merged) lattice->AddArc(state, arc);
  }
  fst::Connect(lattice);
  // With no successful path left, a single non-final start state keeps Start() valid.
  if (lattice->Start() == fst::kNoStateId) {
    lattice->DeleteStates();
    lattice->SetStart(lattice->AddState());
  }
}

OovHandlingProcessor::OovHandlingProcessor(std::shared_ptr<RecognitionContext> context,
                                           const SupplementalModelCompilerConfig& config,
                                           boost::shared_ptr<RuntimeSymbolTable> vocabulary, int32_t subunitIndex,
                                           std::string latticeDumpDirectory, float acousticScale)
    : Processor(kName, std::move(context)),
      mOovConfig(config),
      mVocabulary(std::move(vocabulary)),
      mSubunitIndex(subunitIndex),
      mLatticeDumpDirectory(std::move(latticeDumpDirectory)),
      mAcousticScale(acousticScale) {}

OovHandlingProcessor::~OovHandlingProcessor() = default;

void OovHandlingProcessor::process(LargeVocabResultPayloadPtr payload) {
  // Without a vocabulary no marker has a label: nothing to merge.
  if (!mVocabulary) {
    publish(payload);
    return;
  }
  if (payload->lattice) {
    CompactLatticeOovHandler(mOovConfig, mVocabulary.get()).handle(payload->lattice.get());
    if (!mLatticeDumpDirectory.empty()) dump(*payload);
  }
  if (payload->nbest) handleNbest(*payload->nbest);
  publish(payload);
}

// Expects exactly one hypothesis and throws otherwise. A merged token starts as a copy of its
// begin marker's token and changes only its id: a, begin, x, y, end, b becomes a, xy, b.
void OovHandlingProcessor::handleNbest(std::vector<Hypothesis>& nbest) const {
  if (nbest.size() != 1) throwRuntimeErrorAt("assertion \"nbest->size() == 1\" failed", kNbestSource, kNbestSizeLine);
  const int64_t begin = labelOf(*mVocabulary, mOovConfig.oovOptions.oovBoundaryBeginToken);
  const int64_t end = labelOf(*mVocabulary, mOovConfig.oovOptions.oovBoundaryEndToken);
  const std::vector<ResultToken>& tokens = nbest.front().tokens;
  std::vector<ResultToken> merged;
  for (size_t i = 0; i < tokens.size(); ++i) {
    ResultToken token = tokens[i];
    if (token.tokenId != begin) {
      merged.push_back(std::move(token));
      continue;
    }
    std::string text;
    // Shares `i` with the outer loop: it stops on the end marker, which the outer increment then
    // skips, or runs off the list, which marks the word as partial.
    for (; i < tokens.size() && tokens[i].tokenId != end; ++i) {
      if (tokens[i].tokenId != begin) text += mVocabulary->findSymbol(tokens[i].tokenId).text;
    }
    const bool complete = i < tokens.size();
    if (text.empty()) {
      if (complete) {
        util::logMessage(util::LOG_ERROR, "Found an empty string OOV token in n-best, dropping it from the result");
      } else {
        util::logMessage(util::LOG_INFO,
                         "Found an empty string partial OOV token in n-best, dropping it from the result");
      }
      continue;
    }
    token.tokenId = static_cast<int32_t>(mVocabulary->addOovSymbol(text, complete ? kCompleteOovToken : kPartialOovToken));
    merged.push_back(std::move(token));
  }
  // `tokens` refers into `nbest`, so the list may be cleared only once `merged` is complete.
  nbest.clear();
  nbest.emplace_back(std::move(merged), 1.0f);
}

// The dump shows words by text: every output label gets its text in a
// table of the dump's own, under the same key.
void OovHandlingProcessor::dump(const LargeVocabResultPayload& payload) const {
  Lattice copy = *payload.lattice;
  // Passes the reciprocal, 10 for a scale of 0.1, so the scale must not be zero. Working on a copy
  // leaves the published lattice's costs and labels alone.
  scaleLatticeAcousticCosts(copy, 1.0f / mAcousticScale);
  fst::SymbolTable symbols;
  for (fst::StateIterator<Lattice> states(copy); !states.Done(); states.Next()) {
    for (fst::MutableArcIterator<Lattice> arcs(&copy, states.Value()); !arcs.Done(); arcs.Next()) {
      Arc arc = arcs.Value();
      symbols.AddSymbol(mVocabulary->findSymbol(arc.olabel).text, arc.olabel);
      arc.ilabel = arc.olabel;
      arcs.SetValue(arc);
    }
  }
  // OpenFst stores its own copy of the table, so the local one may go out of scope.
  copy.SetOutputSymbols(&symbols);
  const std::string name = (context_ ? context_->getRecognitionId(true) : std::string()) + speculativeSuffix(payload) +
                           "_decoder_subunit" + std::to_string(mSubunitIndex);
  writeCompactLatticeToDisk(mLatticeDumpDirectory, name, copy);
}

}  // namespace ravix
