// The attender rows of rescore_bench: the lattice attender's word graph
// beside OpenFST making the same graph from the lattice's word acceptor.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "bench/report.h"
#include "kaldi/lat/kaldi-lattice.h"

namespace rescore_bench {

// The word graph (graph plus acoustic cost, epsilons removed, weights
// pushed to the start, determinised, minimised, sorted) of every lattice,
// beside OpenFST's RmEpsilon, Push, Determinize, Minimize and TopSort of
// the lattice's word acceptor: one core, CPU time per lattice, target
// <= 1.2; best paths and graph sizes checked equal.
void attenderWordGraphRows(bench::Report& report,
                           const std::vector<boost::shared_ptr<const kaldi::CompactLattice>>& lattices);

}  // namespace rescore_bench
