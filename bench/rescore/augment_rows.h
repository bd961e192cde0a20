// The augmenter rows of rescore_bench: lattices passed through a word-to-word
// FST beside OpenFST's composition and determinisation of the same lattice
// and FST.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "bench/report.h"
#include "kaldi/lat/kaldi-lattice.h"

namespace rescore_bench {

// Augments every lattice with a 5,000-arc G2G FST (phi copying the words it
// does not name) beside OpenFST doing the same on the same data: the
// lattice's words with both costs and the numbers of their alignments
// composed with the same FST, the alignments put back, epsilons removed and
// the compact lattice determinised (one core, CPU time, target <= 1.5; best
// paths' words, costs and alignments checked equal).
void augmenterRows(bench::Report& report, const std::vector<boost::shared_ptr<const kaldi::CompactLattice>>& lattices);

}  // namespace rescore_bench
