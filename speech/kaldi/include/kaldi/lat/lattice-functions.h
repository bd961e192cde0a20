// Conversions, scaling and best paths of lattices.
#ifndef KALDI_LAT_LATTICE_FUNCTIONS_H_
#define KALDI_LAT_LATTICE_FUNCTIONS_H_

#include <vector>

#include "kaldi/lat/kaldi-lattice.h"

namespace kaldi {

// Lattice -> compact lattice with the same paths: words become the labels
// (the lattice's output labels, or its input labels when !invert) and the
// other side's labels gather into the weights' strings; chains of states
// with one arc in and one out merge into one arc when they carry at most
// one word.
KALDI_API void ConvertLattice(const Lattice &ifst, CompactLattice *ofst, bool invert = true);
// Compact lattice -> lattice: each arc becomes a chain of arcs, one per
// transition id (input label) with the word (output label) on the first;
// final strings become chains into a new final state. With !invert the
// two label sides swap.
KALDI_API void ConvertLattice(const CompactLattice &ifst, Lattice *ofst, bool invert = true);

// The 2x2 scale matrix {{lmwt, 0}, {0, acwt}}.
KALDI_API std::vector<std::vector<double>> LatticeScale(double lmwt, double acwt);
// (graph, acoustic) := scale * (graph, acoustic) on every arc and final
// weight; Zero stays Zero and the unit matrix changes nothing.
KALDI_API void ScaleLattice(const std::vector<std::vector<double>> &scale, Lattice *lat);
KALDI_API void ScaleLattice(const std::vector<std::vector<double>> &scale, CompactLattice *clat);

// The best path (lowest graph plus acoustic cost) as a linear compact
// lattice; empty when no final state is reachable. A cyclic lattice is an
// error.
KALDI_API void CompactLatticeShortestPath(const CompactLattice &clat, CompactLattice *shortest_path);

}  // namespace kaldi

#endif  // KALDI_LAT_LATTICE_FUNCTIONS_H_
