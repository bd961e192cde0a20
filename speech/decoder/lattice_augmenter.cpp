/*
 * Rewrites a word lattice by composing it with a G2G FST, and carries the acoustic costs and
 * alignments, which a tropical FST can't hold, around the composition. convertLattice gives the
 * lattice arcs and final weights unique input labels and records their origin in mStateArcIndices;
 * foldArc uses the labels that survive composition to fetch the rest from the input. The result is
 * then cleaned of epsilons, determinized, optionally minimized and relabelled. The index table
 * belongs to the current transform call, so calls on one object must not overlap, and the input
 * must stay unchanged until folding is done.
 */
#include "ravix/decoder/lattice_augmenter.h"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/matcher.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ravix/decoder/compact_lattice_common_divisor.h"
#include "ravix/fstext/relabel_lattice.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;

constexpr const char kLatticeAugmenterSource[] = "decoder/lattice_augmenter";
// Stands in for an arc position when a label came from a final weight; real positions start at 0,
// so the two can't be confused.
constexpr int32_t kFinalWeightPosition = -1;
constexpr size_t kComposeCacheBytes = 8388608;
constexpr float kDeterminizeDelta = 1.0f / 1024.0f;

// The library's matcher over the G2G FST: the replace FST's own, which
// finds arcs in the rule FSTs without expanding them, whenever it applies.
using ReplaceMatcher = fst::Matcher<fst::StdFst>;
using PhiMatcher = fst::PhiMatcher<ReplaceMatcher>;
using SigmaMatcher = fst::SigmaMatcher<PhiMatcher>;
using LatticeMatcher = fst::Matcher<fst::StdFst>;
// The common prefix of the alignments, not the best weight with its whole
// alignment: two paths of one word sequence rarely share an alignment, and
// dividing one by the other's would fail.
using DeterminizeOptions = fst::DeterminizeFstOptions<kaldi::CompactLatticeArc, CompactLatticeWeightCommonDivisorWithZero>;

// The phi arc is followed when a state has no arc for the wanted label. MATCHER_REWRITE_ALWAYS
// puts the matched word in place of phi on the output side too, so phi itself doesn't end up as a
// word. The outer matcher owns the inner one.
PhiMatcher* phiMatcher(const fst::StdFst& g2g, int32_t phiLabel) {
  return new PhiMatcher(g2g, fst::MATCH_INPUT, phiLabel, true, fst::MATCHER_REWRITE_ALWAYS,
                        new ReplaceMatcher(g2g, fst::MATCH_INPUT));
}

// For costs that come from the G2G FST alone: no acoustic part, and no alignment because they
// cover no frames.
CompactLatticeWeight graphOnly(float graphCost) { return CompactLatticeWeight(LatticeWeight(graphCost, 0.0f), {}); }

// Merges the states whose futures are equal, weights and alignments
// included. The library's weighted minimization pushes weights first, which
// needs every arc's alignment to begin with its state's best future one and
// fails on nearly every lattice; with each (word, weight) pair encoded as
// one label nothing is pushed.
void minimizeLattice(CompactLattice* lattice) {
  fst::EncodeMapper<CompactLatticeArc> pairs(fst::kEncodeLabels | fst::kEncodeWeights, fst::ENCODE);
  fst::Encode(lattice, &pairs);
  fst::Minimize(lattice);
  // Must use the mapper that encoded the lattice, as it holds the table of (word, weight) pairs.
  fst::Decode(lattice, pairs);
}

}  // namespace

LatticeAugmenter::LatticeAugmenter(boost::shared_ptr<G2GFst> g2gFst,
                                   boost::shared_ptr<const RuntimeSymbolTable> wordSymbols, int32_t phiLabel,
                                   int32_t sigmaLabel, bool doMinimization, bool debugMode,
                                   std::string debugDirectory, float scaleFactor)
    : mG2GFst(std::move(g2gFst)),
      mWordSymbols(std::move(wordSymbols)),
      mPhiLabel(phiLabel),
      mSigmaLabel(sigmaLabel),
      mDoMinimization(doMinimization),
      mDebugMode(debugMode),
      mDebugDirectory(std::move(debugDirectory)),
      mScaleFactor(scaleFactor) {
  if (!mG2GFst) throw std::invalid_argument("LatticeAugmenter needs a G2G FST");
}

// Labels index mStateArcIndices, so entries left from an earlier lattice would make foldArc read
// the wrong arcs. Relabelling comes last and also applies when the input is passed through because
// composition left nothing.
void LatticeAugmenter::transform(const CompactLattice& input, CompactLattice* output, int32_t) {
  mStateArcIndices.clear();
  const fst::StdVectorFst converted = convertLattice(input);
  if (dumps()) {
    dumpFst(converted, "fst_converted_from_lattice.fst");
    // Copying into a vector FST expands the whole G2G FST, a cost that is paid just when dumping.
    dumpFst(fst::StdVectorFst(*mG2GFst), "g2g_fst.fst");
  }
  composedFstToLattice(input, composeWithG2G(converted), output);
  relabel(output);
}

// Every lattice arc and final weight becomes an arc of its own input label,
// so that each arc of the composition names the lattice arc it came from.
fst::StdVectorFst LatticeAugmenter::convertLattice(const CompactLattice& input) {
  fst::StdVectorFst converted;
  // One state is added beyond the lattice's own to collect the arcs that stand for final weights.
  // It becomes the one final state, at no cost, since those arcs carry the weights.
  const int32_t extraFinal = input.NumStates();
  converted.ReserveStates(extraFinal + 1);
  for (int32_t state = 0; state <= extraFinal; ++state) converted.AddState();
  converted.SetStart(input.Start());
  converted.SetFinal(extraFinal, fst::TropicalWeight::One());
  // Labels start at 1 because 0 is epsilon, so label n belongs to entry n - 1. If state 0 has two
  // arcs and state 1 is final, labels 1, 2 and 3 map to (0, 0), (0, 1) and (1, -1).
  int32_t label = 1;
  for (int32_t state = 0; state < extraFinal; ++state) {
    int32_t position = 0;
    converted.ReserveArcs(state, input.NumArcs(state) + 1);
    for (fst::ArcIterator<CompactLattice> arcs(input, state); !arcs.Done(); arcs.Next(), ++position, ++label) {
      const CompactLatticeArc& arc = arcs.Value();
      // The weight is the graph cost alone; the acoustic cost and the alignment wait in the input
      // for foldArc.
      converted.AddArc(state, fst::StdArc(label, arc.olabel, arc.weight.Weight().Value1(), arc.nextstate));
      mStateArcIndices.emplace_back(state, position);
    }
    const CompactLatticeWeight final = input.Final(state);
    // A state that is not final uses up no label, which keeps labels and entries in step.
    if (final == CompactLatticeWeight::Zero()) continue;
    converted.AddArc(state, fst::StdArc(label, 0, final.Weight().Value1(), extraFinal));
    mStateArcIndices.emplace_back(state, kFinalWeightPosition);
    ++label;
  }
  return converted;
}

fst::StdVectorFst LatticeAugmenter::composeWithG2G(const fst::StdVectorFst& converted) const {
  // Phi is tested first, so a sigma label takes effect just together with a phi label.
  if (mPhiLabel == kNoLabel) {
    util::logMessage(util::LOG_DEBUG, "Lattice augmenter has neither Phi or Sigma matcher enabled.");
    return compose(converted, new ReplaceMatcher(*mG2GFst, fst::MATCH_INPUT));
  }
  if (mSigmaLabel == kNoLabel) {
    util::logMessage(util::LOG_DEBUG, "Lattice augmenter has only Phi matcher enabled.");
    return compose(converted, phiMatcher(*mG2GFst, mPhiLabel));
  }
  util::logMessage(util::LOG_DEBUG, "Lattice augmenter has Phi and Sigma matcher enabled.");
  return compose(converted, new SigmaMatcher(*mG2GFst, fst::MATCH_INPUT, mSigmaLabel, fst::MATCHER_REWRITE_ALWAYS,
                                             phiMatcher(*mG2GFst, mPhiLabel)));
}

// The converted lattice's arcs are in no label order, so every match is
// looked up on the G2G side; `matcher` is handed to the composition.
template <class G2GMatcher>
fst::StdVectorFst LatticeAugmenter::compose(const fst::StdVectorFst& converted, G2GMatcher* matcher) const {
  // Copying the lazy composition into a vector FST expands it here, while both operands are alive.
  // The composition takes ownership of the two matchers, so callers must not delete the one they
  // pass.
  fst::CacheOptions cache(true, kComposeCacheBytes);
  fst::ComposeFstImplOptions<LatticeMatcher, G2GMatcher> options(
      cache, new LatticeMatcher(converted, fst::MATCH_NONE), matcher);
  return fst::StdVectorFst(fst::ComposeFst<fst::StdArc>(converted, *mG2GFst, options));
}

void LatticeAugmenter::composedFstToLattice(const CompactLattice& input, fst::StdVectorFst composed,
                                            CompactLattice* output) const {
  // Drops states that lie on no complete path. If none remain, the G2G FST accepts no path of the
  // lattice and the input is returned instead of an empty result.
  fst::Connect(&composed);
  if (composed.NumStates() == 0) {
    util::logMessage(util::LOG_WARN, "Lattice after composition has no survival states.");
    *output = input;
    return;
  }
  if (dumps()) dumpFst(composed, "composed_lattice_and_g2g.fst");
  // foldArc still reads the input after this, so input and output must be different objects.
  output->DeleteStates();
  output->ReserveStates(composed.NumStates());
  for (int32_t state = 0; state < composed.NumStates(); ++state) output->AddState();
  output->SetStart(composed.Start());
  for (int32_t state = 0; state < composed.NumStates(); ++state) {
    const float final = composed.Final(state).Value();
    // An infinite cost means the state is not final. A finite one comes from the G2G FST, as the
    // lattice's own final weights are on arcs by now.
    if (final != std::numeric_limits<float>::infinity()) output->SetFinal(state, graphOnly(final));
    output->ReserveArcs(state, composed.NumArcs(state));
    for (fst::ArcIterator<fst::StdVectorFst> arcs(composed, state); !arcs.Done(); arcs.Next()) {
      output->AddArc(state, foldArc(input, arcs.Value()));
    }
  }
  finishLattice(output);
}

CompactLatticeArc LatticeAugmenter::foldArc(const CompactLattice& input, const fst::StdArc& composed) const {
  const auto label = composed.olabel;
  const float cost = composed.weight.Value();
  if (composed.ilabel < 0 || static_cast<size_t>(composed.ilabel) > mStateArcIndices.size()) {
    throwRuntimeErrorAt("assertion \"composedArc.ilabel <= mStateArcIndices.size()\" failed", kLatticeAugmenterSource,
                        __LINE__);
  }
  // Label 0 marks an arc the G2G FST took without consuming a lattice arc, so there is no origin
  // to look up.
  if (composed.ilabel == 0) return CompactLatticeArc(label, label, graphOnly(cost), composed.nextstate);
  const auto& origin = mStateArcIndices[composed.ilabel - 1];
  if (origin.second == kFinalWeightPosition) {
    const CompactLatticeWeight final = input.Final(origin.first);
    return CompactLatticeArc(label, label,
                             CompactLatticeWeight(LatticeWeight(cost, final.Weight().Value2()), final.String()),
                             composed.nextstate);
  }
  fst::ArcIterator<CompactLattice> arcs(input, origin.first);
  arcs.Seek(origin.second);
  const CompactLatticeWeight& weight = arcs.Value().weight;
  const float graph = weight.Weight().Value1();
  // Scales just what the composition added: graph cost 2, composed cost 5 and factor 0.5 give 2 +
  // 3 * 0.5 = 3.5. The shortcut returns the cost untouched by rounding when nothing was added or
  // the factor is 1.
  const float scaled = (cost == graph || mScaleFactor == 1.0f) ? cost : graph + (cost - graph) * mScaleFactor;
  return CompactLatticeArc(label, label, CompactLatticeWeight(LatticeWeight(scaled, weight.Weight().Value2()), weight.String()),
                           composed.nextstate);
}

void LatticeAugmenter::finishLattice(CompactLattice* output) const {
  // Epsilons go first because determinization would treat them as ordinary labels. This also folds
  // the word-less arcs made from final weights, together with their alignments, into their
  // neighbours.
  fst::RmEpsilon(output);
  if (dumps()) {
    // The dump is a debugging aid, so a failure to write it is logged and the lattice is still
    // finished.
    try {
      writeCompactLatticeToDisk(mDebugDirectory, "composed_fst_to_lattice", *output);
    } catch (const std::exception& error) {
      util::logMessage(util::LOG_WARN, error.what());
    }
  }
  const CompactLattice determinized(fst::DeterminizeFst<CompactLatticeArc>(*output, DeterminizeOptions(fst::CacheOptions(), kDeterminizeDelta)));
  *output = determinized;
  if (mDoMinimization) {
    util::logMessage(util::LOG_DEBUG, "Perform lattice minimization.");
    minimizeLattice(output);
  }
  util::logMessage(util::LOG_DEBUG, "Lattice has been successfully augmented.");
}

void LatticeAugmenter::relabel(CompactLattice* output) const {
  if (!mWordSymbols) return;
  fst::SymbolTable words;
  relabelLatticeWithSymbolTable(*mWordSymbols, output, &words);
  // The lattice keeps its own copy of the table, so the local one may go out of scope.
  output->SetInputSymbols(&words);
  output->SetOutputSymbols(&words);
}

void LatticeAugmenter::dumpFst(const fst::StdFst& fst, const std::string& file) const {
  fst.Write(mDebugDirectory + "/" + file);
}

}  // namespace ravix
