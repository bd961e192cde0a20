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
// does not name) and composes the compact lattice itself (both costs and the
// alignments carried, as the augmenter carries them) with the same FST
// through OpenFST, then removes epsilons and determinises (one core, CPU
// time, target <= 1.5, best paths checked equal).
void augmenterRows(bench::Report& report, const std::vector<boost::shared_ptr<const kaldi::CompactLattice>>& lattices);

}  // namespace rescore_bench
