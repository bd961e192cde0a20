// The per-decoder steps of the graph-search decoder factory that depend on
// configuration alone: the beam adjuster a decoder configuration names and
// the word phrase of a contextual endpointing FST.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/decoder/beam_adjuster.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// "beam_adjuster_subunit" followed by the subunit index.
RAVIX_API std::string beamAdjusterName(int32_t subunitIndex);

// The adjuster of a "beam_adjuster.strategy" object: trivial without one;
// "type" "decay" (with "decay_factor" and "best_path_delta") or "trivial".
// Every problem of the object is reported in one std::invalid_argument
// under the adjuster's name.
RAVIX_API boost::shared_ptr<BeamAdjuster> makeBeamAdjuster(const std::string& name,
                                                           const boost::shared_ptr<const Json>& strategy);

// The words of a contextual endpointing FST: from the start state, the
// first arc (in stored order) with a word output, again and again, until a
// state has none or is reached a second time (a word cycle ends the phrase
// there). Empty for an FST without a start state; a phrase found is logged.
RAVIX_API std::vector<int32_t> contextualEndpointingPhrase(const fst::StdFst& fst);

}  // namespace ravix
