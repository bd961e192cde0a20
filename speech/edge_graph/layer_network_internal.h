// Pieces the floating-point layer kinds share across their files.
#pragma once

#include <cstddef>

#include "ravix/edge_graph/layer_network.h"

namespace ravix {
namespace edge_graph {
namespace layer_internal {

// The activation's derivative at one element; `dot` is sum_j y_j dy_j,
// used by the softmax only; code 2 gives 0.
float activationGradientAt(int code, float y, float dy, double dot);
// Bytes of n floats (none for n < 0).
std::size_t floats(int n);
std::size_t denseScratch(const FloatLayerDesc&);
// Copies the descriptor into the record.
void denseConfigure(FloatLayerRecord& r, const FloatLayerDesc& d);
int noWindow(const FloatLayerRecord&);
// Zeroed output, ready flag cleared.
void denseReset(FloatLayerRecord& r);
const float* noGradients(const FloatLayerRecord&, int* count);

}  // namespace layer_internal
}  // namespace edge_graph
}  // namespace ravix
