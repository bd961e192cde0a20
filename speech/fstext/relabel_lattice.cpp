/*
 * Replaces both labels of each non-epsilon arc in a compact lattice with the key its word text has
 * in the output symbol table, filling that table on the way. A word without text throws, and arcs
 * already visited then keep their new labels.
 */
#include "ravix/fstext/relabel_lattice.h"

#include <fst/mutable-fst.h>

#include <stdexcept>
#include <string>

namespace ravix {
namespace {

constexpr kaldi::CompactLatticeArc::Label kEpsilon = 0;

}  // namespace

void relabelLatticeWithSymbolTable(const RuntimeSymbolTable& words, kaldi::CompactLattice* lattice,
                                   fst::SymbolTable* symbols) {
  if (!lattice || !symbols) throw std::invalid_argument("relabelLatticeWithSymbolTable: no lattice or symbol table");
  for (kaldi::CompactLattice::StateId state = 0; state < lattice->NumStates(); ++state) {
    for (fst::MutableArcIterator<kaldi::CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
      kaldi::CompactLatticeArc arc = arcs.Value();
      if (arc.olabel == kEpsilon) continue;
      const std::string text = words.findSymbol(arc.olabel).text;
      if (text.empty()) {
        throw std::invalid_argument("Lattice word id " + std::to_string(arc.olabel) +
                                    " has no text in the word symbol table");
      }
      // AddSymbol returns the existing key when the text is already present, so the result can
      // differ from the old label and must be used.
      const auto key = static_cast<kaldi::CompactLatticeArc::Label>(symbols->AddSymbol(text, arc.olabel));
      arc.ilabel = key;
      arc.olabel = key;
      arcs.SetValue(arc);
    }
  }
}

}  // namespace ravix
