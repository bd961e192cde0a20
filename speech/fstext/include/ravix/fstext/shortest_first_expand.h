// Prepares an n-best search over a lazily expanded FST with tropical,
// non-negative weights: states are explored from the start in order of
// cost, each expanded once, until n paths reach the final side. The
// explored part is written reversed (start state: the superfinal side;
// final state: the point before the input's start) with every state's cost
// from the input's start, ready for the library's n-shortest extraction
// (fst::internal::NShortestPath on the output and those distances).
#pragma once

#include <fst/fst.h>
#include <fst/mutable-fst.h>

#include <vector>

#include "ravix_export.h"

namespace fst {

// Fills `reversed` and `distances` (indexed by the states of `reversed`).
// An input without a start state gives an output with the error property
// and no states.
RAVIX_API void ShortestFirstExpand(const StdFst& input, MutableFst<StdArc>* reversed,
                                   std::vector<TropicalWeight>* distances, int32_t n);

}  // namespace fst
