/*
 * Reads the words off the single best path, which ShortestPath leaves as a linear lattice. Label 0
 * is epsilon and is skipped; a lattice without a start state gives no words.
 */
#include "ravix/decoder/best_path_words.h"

#include <fst/shortest-path.h>

namespace ravix {

std::vector<int32_t> bestPathWords(const kaldi::CompactLattice& lattice) {
  std::vector<int32_t> words;
  if (lattice.Start() == fst::kNoStateId) return words;
  kaldi::CompactLattice best;
  fst::ShortestPath(lattice, &best);
  for (auto s = best.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::CompactLattice> arcs(best, s);
    if (arcs.Done()) break;
    if (arcs.Value().olabel != 0) words.push_back(arcs.Value().olabel);
    s = arcs.Value().nextstate;
  }
  return words;
}

}  // namespace ravix
