// Moving a word lattice from the recogniser's runtime word ids onto the keys
// of a symbol table of its own words, so the lattice can be composed with
// FSTs over that table.
#pragma once

#include <fst/symbol-table.h>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix_export.h"

namespace ravix {

// For every state in id order and every arc in stored order: both labels
// become the key `symbols` has (or now gives) the text of the arc's word in
// `words`, the word's runtime id offered as that key. The caller installs
// `symbols` on the lattice. Epsilon arcs stay epsilon. A word id with no text in `words` is a
// std::invalid_argument (two unknown ids would otherwise become one word).
RAVIX_API void relabelLatticeWithSymbolTable(const RuntimeSymbolTable& words, kaldi::CompactLattice* lattice,
                                             fst::SymbolTable* symbols);

}  // namespace ravix
