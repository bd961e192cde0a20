/*
 * Turns a decoded path into a score line, a label list, a phone list or timed words. Two functions
 * walk a lattice from its start state and differ in strictness: linearLabels throws on a dead end
 * or a second arc, while hypothesesFromLinearPath follows the first arc and stops quietly at a
 * dead end. Both bound the walk by the state count, so a cycle ends in an exception instead of an
 * endless loop. The functions share no state and can be called in any order.
 */
#include "ravix/decoder/decoder_utils.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <sstream>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/lattice-functions.h"
#include "ravix/util/located_error.h"
#include "ravix/util/ravix_frame_model.h"

namespace ravix {

namespace {

constexpr const char* kDecoderUtilsSource = "decoder/decoder_utils";
constexpr int kNoArcLine = 33;
constexpr int kSecondArcLine = 39;
constexpr int kFramesLine = 59;
constexpr float kUsecPerMsec = 1000.0f;

using CompactWeight = kaldi::CompactLatticeWeight;

// OpenFst gives a non-final state the weight Zero, so any other final weight counts as final,
// whatever its cost.
bool isFinal(const kaldi::CompactLattice& lattice, kaldi::CompactLatticeArc::StateId s) {
  return lattice.Final(s) != CompactWeight::Zero();
}

// A linear path walked from the start visits each state once; more steps
// than states mean a cycle.
[[noreturn]] void cyclic() { RAVIX_THROW_AT("Lattice is not linear: its path returns to a state"); }

}  // namespace

std::string formatLogLikelihood(const kaldi::LatticeWeight& weight, int32_t numFrames) {
  // The total is divided by the frame count below, so zero and negative counts are refused first.
  if (!(numFrames > 0)) throwRuntimeErrorAt("assertion \"numFrames > 0\" failed", kDecoderUtilsSource, kFramesLine);
  const float graph = weight.Value1(), acoustic = weight.Value2();
  // Both values are costs, so the sum is negated: graph 20 and acoustic 80 over 50 frames give
  // -100 and -2 per frame. The two scores at the end of the line keep their cost sign.
  const float total = -(graph + acoustic);
  std::ostringstream text;
  text << "log-likelihood=" << total << " frames=" << numFrames << " loglik/frame=" << total / numFrames
       << " viterbi-graph-score=" << graph << " viterbi-am-score=" << acoustic;
  return text.str();
}

std::vector<int32_t> linearLabels(const kaldi::Lattice& lattice) {
  kaldi::CompactLattice compact;
  kaldi::ConvertLattice(lattice, &compact);
  std::vector<int32_t> labels;
  auto s = compact.Start();
  if (s == fst::kNoStateId) return labels;
  for (int steps = 0; !isFinal(compact, s); ++steps) {
    // A straight path over 3 states takes at most 2 steps, so the count can pass 3 only when a
    // state repeats.
    if (steps > compact.NumStates()) cyclic();
    fst::ArcIterator<kaldi::CompactLattice> arcs(compact, s);
    if (arcs.Done()) throwRuntimeErrorAt("assertion \"!iter.Done()\" failed", kDecoderUtilsSource, kNoArcLine);
    // Copied, because the iterator moves on before the arc is used.
    const kaldi::CompactLatticeArc arc = arcs.Value();
    arcs.Next();
    if (!arcs.Done()) throwRuntimeErrorAt("assertion \"iter.Done()\" failed", kDecoderUtilsSource, kSecondArcLine);
    // Label 0 is epsilon in OpenFst and stands for no word.
    if (arc.ilabel != 0) labels.push_back(arc.ilabel);
    s = arc.nextstate;
  }
  return labels;
}

std::vector<int32_t> transitionIdsToPhones(const kaldi::TransitionModel& model, const std::vector<int32_t>& ids) {
  std::vector<int32_t> phones;
  phones.reserve(ids.size());
  // Kaldi numbers transition states from 1 while the tuple vector starts at 0, hence the -1. The
  // output has one phone per id, so a phone held for five frames appears five times.
  for (const int32_t id : ids) phones.push_back(model.tuples()[model.TransitionIdToTransitionState(id) - 1].phone);
  return phones;
}

void hypothesesFromLinearPath(boost::shared_ptr<std::vector<Hypothesis>>& result,
                              const kaldi::CompactLattice& lattice, float startTimeMs, float endTimeMs,
                              const RavixFrameModel& frameModel) {
  struct Step {
    int32_t label;
    // Frames used up by the earlier arcs, which places the start of this step in time.
    size_t framesBefore;
  };
  std::vector<Step> steps;
  size_t frames = 0;
  auto s = lattice.Start();
  // A state without arcs ends the walk as a final state would.
  for (int count = 0; s != fst::kNoStateId && !isFinal(lattice, s); ++count) {
    if (count > lattice.NumStates()) cyclic();
    fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, s);
    if (arcs.Done()) break;
    const kaldi::CompactLatticeArc& arc = arcs.Value();
    steps.push_back({arc.ilabel, frames});
    // The string of a compact weight holds one transition id per frame, so its length is the arc's
    // duration.
    frames += arc.weight.String().size();
    s = arc.nextstate;
  }
  result = boost::make_shared<std::vector<Hypothesis>>();
  // Milliseconds per lattice frame: a shift of 10000 microseconds and a reduction factor of 3 give
  // 10000 / 1000 * 3 = 30.
  const float unit = static_cast<float>(frameModel.frameShiftUsec()) / kUsecPerMsec *
                     static_cast<float>(frameModel.timeReductionFactor());
  std::vector<ResultToken> words;
  float previousEnd = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const float candidate = startTimeMs + static_cast<float>(steps[i].framesBefore) * unit;
    // Clamping keeps the times ordered and inside the segment. With start 1000, unit 30 and steps
    // at frames 0 and 10, an end of 1500 gives 1000-1300 and 1300-1500; an end of 1200 gives
    // 1000-1200 and an empty word at 1200.
    const float start = std::min(std::max({candidate, previousEnd, startTimeMs}), endTimeMs);
    const float end =
        i + 1 == steps.size()
            ? endTimeMs
            : std::min(std::max(startTimeMs + static_cast<float>(steps[i + 1].framesBefore) * unit, start), endTimeMs);
    ResultToken word;
    word.arcId = i;
    word.tokenId = steps[i].label;
    word.negLogPosterior = 0.0f;
    word.posterior = 1.0f;
    // Both fields receive milliseconds here, not frame numbers.
    word.startFrame = start;
    word.endFrame = end;
    word.confidence = 1.0f;
    words.push_back(std::move(word));
    previousEnd = end;
  }
  result->emplace_back(std::move(words), 1.0f);
}

}  // namespace ravix
