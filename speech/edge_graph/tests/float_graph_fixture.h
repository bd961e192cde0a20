// A floating-point layer graph sized, then laid out in a block of exactly
// that size, for the layer network tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravix/edge_graph/layer_network.h"

namespace ravix {
namespace edge_graph {
namespace graph_testing {

struct LaidOutGraph {
  explicit LaidOutGraph(const FloatGraphConfig& config) {
    sizeStatus = floatGraphInit(nullptr, &size, config, nullptr);
    if (sizeStatus != 0) return;
    block.assign(size / 8 + 1, 0);
    std::size_t given = size;
    status = floatGraphInit(block.data(), &given, config, &graph);
  }
  std::vector<std::uint64_t> block;
  std::size_t size = 0;
  int sizeStatus = -1;
  int status = -1;
  FloatGraph* graph = nullptr;
};

}  // namespace graph_testing
}  // namespace edge_graph
}  // namespace ravix
