// The word sequence of a lattice's best path.
#pragma once

#include <cstdint>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace ravix {

// The word ids of the lattice's best path, in order, epsilons left out;
// none for a lattice without a start state.
RAVIX_API std::vector<int32_t> bestPathWords(const kaldi::CompactLattice& lattice);

}  // namespace ravix
