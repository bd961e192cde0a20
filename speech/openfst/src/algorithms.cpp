// The one copy of the algorithms openfst.h declares compiled elsewhere
// (exported: the declarations sit in OpenFST's default-visibility region).
#include "fst/adapt/openfst.h"

#pragma GCC visibility push(default)
namespace fst {
template void Determinize<StdArc>(const Fst<StdArc> &, MutableFst<StdArc> *, const DeterminizeOptions<StdArc> &);
template void RmEpsilon<StdArc>(MutableFst<StdArc> *, bool, StdArc::Weight, StdArc::StateId, float);
template void ShortestPath<StdArc>(const Fst<StdArc> &, MutableFst<StdArc> *, int32, bool, bool, StdArc::Weight,
                                   StdArc::StateId, float);
template void ShortestDistance<StdArc>(const Fst<StdArc> &, std::vector<StdArc::Weight> *, bool, float);
template void Minimize<StdArc>(MutableFst<StdArc> *, MutableFst<StdArc> *, float, bool);
template void Push<StdArc>(MutableFst<StdArc> *, ReweightType, float, bool);
}  // namespace fst
#pragma GCC visibility pop
