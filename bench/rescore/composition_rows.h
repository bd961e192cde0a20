// The composition model's row of rescore_bench: its network runs per
// lattice against the waves of the push-forward rescoring.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "bench/report.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/language_model.h"

namespace rescore_bench {

// Rescores the lattices (push-forward, a histogram limit per state) with
// the composition model over the neural-model tests' torch-exported
// context encoder, activation and interpolation networks, its two
// components (one always on, one activatable) both `component`; prints the
// network runs per lattice beside its waves and the most runs any one wave
// took (target <= 3: each network at most once a wave).
void compositionLmRows(bench::Report& report,
                       const std::vector<boost::shared_ptr<const kaldi::CompactLattice>>& lattices,
                       const boost::shared_ptr<ravix::LanguageModel>& component);

}  // namespace rescore_bench
