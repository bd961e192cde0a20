// Debugging dumps of compact lattices, and the pieces their names and
// costs are made of.
#pragma once

#include <cstdint>
#include <string>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/util/decode_event.h"
#include "ravix_export.h"

namespace ravix {

// Writes `lattice` as a one-entry archive <directory>/<name>.lattice with
// key `name`, creating the folders it needs and replacing an archive of the
// same name. Every failure is a std::runtime_error "Exception while writing
// compact lattice named ark:<path> to disk : <cause>".
RAVIX_API void writeCompactLatticeToDisk(const std::string& directory, const std::string& name,
                                         const kaldi::CompactLattice& lattice);

// "_speculative<resultIndex>" for a speculative result, else "".
RAVIX_API std::string speculativeSuffix(AsrResultType resultType, uint64_t resultIndex);

// Multiplies the acoustic cost of every arc and final weight by `factor`;
// graph costs and transition ids stay.
RAVIX_API void scaleLatticeAcousticCosts(kaldi::CompactLattice& lattice, float factor);

}  // namespace ravix
