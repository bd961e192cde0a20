// Small routines the decoders and rescorers share: the hypothesis record
// they hand on, a likelihood summary for logs, the labels of a linear
// lattice, and phones of transition ids.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/metrics/result_tokens.h"
#include "ravix_export.h"

namespace kaldi {
class TransitionModel;
}

namespace ravix {

class RavixFrameModel;

// "log-likelihood=... frames=... loglik/frame=... viterbi-graph-score=...
// viterbi-am-score=..."; `numFrames` must be positive.
RAVIX_API std::string formatLogLikelihood(const kaldi::LatticeWeight& weight, int32_t numFrames);

// The non-epsilon labels along a linear lattice, up to its first final
// state; a state on the way with no arc or several arcs is an assertion
// failure.
RAVIX_API std::vector<int32_t> linearLabels(const kaldi::Lattice& lattice);

RAVIX_API std::vector<int32_t> transitionIdsToPhones(const kaldi::TransitionModel& model,
                                                      const std::vector<int32_t>& ids);

// True when the iterator ends before a second arc; advances it at most
// twice.
template <class ArcIterator>
bool hasAtMostOneArc(ArcIterator& arcs) {
  if (arcs.Done()) return true;
  arcs.Next();
  if (arcs.Done()) return true;
  arcs.Next();
  return false;
}

// One hypothesis (cost 1) of the words along the first arcs of a linear
// compact lattice: token k has arc id k, the word as token id, posterior
// and confidence 1, and as start and end frame its times in milliseconds,
// from the frames before it, clamped to [startTimeMs, endTimeMs]; the last
// word ends at endTimeMs.
RAVIX_API void hypothesesFromLinearPath(boost::shared_ptr<std::vector<Hypothesis>>& result,
                                        const kaldi::CompactLattice& lattice, float startTimeMs, float endTimeMs,
                                        const RavixFrameModel& frameModel);

}  // namespace ravix
