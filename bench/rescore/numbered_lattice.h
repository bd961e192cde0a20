// What rescore_bench's OpenFST peers share: compact lattices composed by
// OpenFST with both costs and their alignments carried, and the best paths
// of the results compared with ours.
#pragma once

#include <fst/vector-fst.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"

namespace rescore_bench {

// The tropical FST over lattice arcs: its costs as graph costs, no acoustic
// cost; sorted on input labels.
fst::VectorFst<kaldi::LatticeArc> latticeFst(const fst::StdVectorFst& tropical);

// The compact lattice as a lattice OpenFST composes (two costs a commutative
// weight): the word on the output side, on the input side the number of the
// arc's alignment in `alignments` (from 1); final weights become arcs into
// one new final state (their alignments copied into `finals`, as the lattice
// hands out final weights by value).
kaldi::Lattice numberedLattice(const kaldi::CompactLattice& lattice,
                               std::vector<const std::vector<int32_t>*>* alignments,
                               std::deque<std::vector<int32_t>>* finals);

// The composed lattice's words with the alignments their input numbers name;
// `composed` may be a delayed composition, its states expanded as they are
// reached.
kaldi::CompactLattice withAlignments(const fst::Fst<kaldi::LatticeArc>& composed,
                                     const std::vector<const std::vector<int32_t>*>& alignments);

struct BestPathDifferences {
    // Lattices whose best paths differ in words, alignment or total cost.
    int differing = 0;
    // The largest finite difference of the best paths' total costs.
    double largestCost = 0;
};

// Compares the best paths (words, graph plus acoustic cost, alignment) of
// `ours[i]` and `peer[i]`; costs within `tolerance` are equal.
BestPathDifferences compareBestPaths(const std::vector<kaldi::CompactLattice>& ours,
                                     const std::vector<kaldi::CompactLattice>& peer, double tolerance);

}  // namespace rescore_bench
