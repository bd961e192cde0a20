#pragma once
// The one way into the installed OpenFST headers. OpenFST keeps its FST-type
// and arc registries in function-local statics of header templates; the
// tree compiles with hidden symbols, which would give every library its own
// empty copy (and "Unknown FST type const" on reading). Under default
// visibility these statics are shared with libfst's, where the stock types
// are registered. Include OpenFST only through this header.
#pragma GCC visibility push(default)
#include <fst/extensions/far/far.h>
#include <fst/fstlib.h>

// OpenFST's whole-FST algorithms on the standard arc, compiled once in
// this layer (algorithms.cpp) instead of in every source that calls one:
// Determinize alone brings in a determinizer per Gallic type, and each
// caller spent about half its compile time building them again.
namespace fst {
extern template void Determinize<StdArc>(const Fst<StdArc> &, MutableFst<StdArc> *,
                                         const DeterminizeOptions<StdArc> &);
extern template void RmEpsilon<StdArc>(MutableFst<StdArc> *, bool, StdArc::Weight, StdArc::StateId, float);
extern template void ShortestPath<StdArc>(const Fst<StdArc> &, MutableFst<StdArc> *, int32, bool, bool,
                                          StdArc::Weight, StdArc::StateId, float);
extern template void ShortestDistance<StdArc>(const Fst<StdArc> &, std::vector<StdArc::Weight> *, bool, float);
extern template void Minimize<StdArc>(MutableFst<StdArc> *, MutableFst<StdArc> *, float, bool);
extern template void Push<StdArc>(MutableFst<StdArc> *, ReweightType, float, bool);
}  // namespace fst
#pragma GCC visibility pop
