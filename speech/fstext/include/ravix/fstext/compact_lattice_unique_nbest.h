// The n best paths of an acyclic compact lattice whose word sequences
// differ, and the relabelling of a lattice's words into a symbol table.
#pragma once

#include <cstdint>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class RuntimeSymbolTable;

// Adds to `output` (an empty lattice) a start state, a final state and one
// chain per path for the n best paths with distinct word sequences, best
// first; epsilon words do not count. n = 0 asks for every distinct word
// sequence. A lattice without a start state adds nothing; a cyclic one is
// refused with the assertion "Lattice is cyclic!" and leaves `output` as it
// was.
RAVIX_API void CompactLatticeUniqueNBest(const kaldi::CompactLattice& input, uint32_t n,
                                         kaldi::CompactLattice* output);

// Relabels every arc with the key `table` gives the arc's word, as `words`
// names it (a word already in `table` keeps its key).
RAVIX_API void addLatticeWordsToSymbolTable(const RuntimeSymbolTable& words, kaldi::CompactLattice* lattice,
                                            fst::SymbolTable* table);

}  // namespace ravix
