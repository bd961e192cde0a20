// Graphs for the compiled-network tests, in the graph runtime's JSON, over
// the runtime's test operators (elementwise multiply-add and doubling).
#pragma once

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "tvm/runtime/ndarray.h"
#include "tvm/runtime/params.h"

namespace ravix {
namespace tvm_test {

using tvm::runtime::NDArray;

constexpr DLDataType kFloat32{kDLFloat, 32, 1};
constexpr DLDevice kCpu{kDLCPU, 0};
// The squares are {0.25, 2.25, 4, 0.0625}. Each weight has a different size, so values that end up
// in the wrong position show in a comparison.
const std::vector<float> kWeights{0.5f, -1.5f, 2.0f, 0.25f};

inline NDArray Floats(const std::vector<float>& values) {
  // The shape is always one row of n values, matching the [1,4] entries of the graphs when four
  // values are given.
  NDArray a = NDArray::Empty({1, static_cast<int64_t>(values.size())}, kFloat32, kCpu);
  a.CopyFromBytes(values.data(), values.size() * sizeof(float));
  return a;
}

inline std::vector<float> ValuesOf(const NDArray& a) {
  // The array must hold float32 values. Its shape is dropped, so a [2,2] state comes back as four
  // values, row after row.
  std::vector<float> v(a.ByteSize() / sizeof(float));
  a.CopyToBytes(v.data(), a.ByteSize());
  return v;
}

// k is the number of steps run from a zero state: each step adds w * w once, so Scaled(2) is the
// state after two.
inline std::vector<float> Scaled(float k) {
  std::vector<float> v;
  for (float w : kWeights) v.push_back(k * w * w);
  return v;
}

// One node of a graph whose every entry is a [1,4] float32 array.
struct Node {
  std::string name;
  std::string op;  // empty: an input
  // These are positions in the node list. A node has to come after the nodes it reads, since the
  // runtime executes them in list order.
  std::vector<int> inputs;
  int storage = -1;  // -1: its own
  std::string shape = "[1,4]";
};

inline std::string GraphJson(const std::vector<Node>& nodes, const std::vector<int>& heads) {
  std::ostringstream json;
  json << "{\"nodes\": [";
  std::string args;
  std::string shapes;
  std::string types;
  std::string storage;
  // Every node has exactly one output, so entry numbers equal node numbers and the row pointer
  // simply counts up: three nodes give 0,1,2,3.
  std::string rows = "0";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    json << (i ? "," : "") << "{\"op\": \"" << (n.op.empty() ? "null" : "tvm_op") << "\", \"name\": \"" << n.name
         << "\"";
    if (!n.op.empty()) {
      json << ", \"attrs\": {\"func_name\": \"" << n.op << "\", \"num_inputs\": \"" << n.inputs.size()
           << "\", \"num_outputs\": \"1\", \"flatten_data\": \"0\"}";
    } else {
      args += (args.empty() ? "" : ",") + std::to_string(i);
    }
    json << ", \"inputs\": [";
    // Each triple is node, output index and version; with single-output nodes the last two are
    // zero.
    for (size_t k = 0; k < n.inputs.size(); ++k) json << (k ? "," : "") << "[" << n.inputs[k] << ",0,0]";
    json << "]}";
    shapes += std::string(i ? "," : "") + n.shape;
    types += std::string(i ? "," : "") + "\"float32\"";
    // By default a node's storage id is its own position. Naming another node's position makes
    // both share one block of memory, so writing one changes the other.
    storage += std::string(i ? "," : "") + std::to_string(n.storage < 0 ? static_cast<int>(i) : n.storage);
    rows += "," + std::to_string(i + 1);
  }
  json << "], \"arg_nodes\": [" << args << "], \"node_row_ptr\": [" << rows << "], \"heads\": [";
  for (size_t k = 0; k < heads.size(); ++k) json << (k ? "," : "") << "[" << heads[k] << ",0,0]";
  json << "], \"attrs\": {\"dltype\": [\"list_str\", [" << types << "]], \"shape\": [\"list_shape\", [" << shapes
       << "]], \"storage_id\": [\"list_int\", [" << storage << "]]}}";
  return json.str();
}

// scores = data * w + h; keyword = 2 scores; h' = w * w + h; the ring
// buffer's next state = w * w + its state, named as each version names it.
inline std::string KeywordGraph(int ringVersion) {
  // These three nodes keep positions 0 to 2 in every version. Positions after them shift with the
  // ring buffer nodes, so the inputs and heads must be renumbered when a node is added.
  std::vector<Node> nodes{{"data", "", {}}, {"w", "", {}}, {"input_h_00", "", {}}};
  std::vector<int> heads;
  if (ringVersion == 3) {
    nodes.push_back({"buffer0", "", {}});
    nodes.push_back({"scores", "fused_multiply_add", {0, 1, 2}});
    nodes.push_back({"keyword", "fused_double", {4}});
    nodes.push_back({"h_next", "fused_multiply_add", {1, 1, 2}});
    nodes.push_back({"ring_next", "fused_multiply_add", {1, 1, 3}});
    heads = {4, 5, 6, 7};
  } else if (ringVersion == 2) {
    nodes.push_back({"state_in", "", {}});
    nodes.push_back({"fused_fifo_buffer", "fused_multiply_add", {1, 1, 3}});
    nodes.push_back({"scores", "fused_multiply_add", {0, 1, 2}});
    nodes.push_back({"keyword", "fused_double", {5}});
    nodes.push_back({"h_next", "fused_multiply_add", {1, 1, 2}});
    // Outputs come as scores, keyword, next LSTM state and then the ring buffer, although the
    // buffer's node is listed before the scores.
    heads = {5, 6, 7, 4};
  } else if (ringVersion == 1) {
    // The update writes into the second buffer's storage.
    nodes.push_back({"hybridsequential0_ringbufferblock0_buffer_1", "", {}});
    nodes.push_back({"hybridsequential0_ringbufferblock0_buffer_2", "", {}});
    nodes.push_back({"scores", "fused_multiply_add", {0, 1, 2}});
    nodes.push_back({"keyword", "fused_double", {5}});
    nodes.push_back({"h_next", "fused_multiply_add", {1, 1, 2}});
    // Storage 4 is buffer_2. The update therefore lands in that input directly, and the heads list
    // has no ring buffer output.
    nodes.push_back({"ring_update", "fused_multiply_add", {1, 1, 3}, 4});
    heads = {5, 6, 7};
  } else {
    // Any other version number gives a graph with no ring buffer.
    nodes.push_back({"scores", "fused_multiply_add", {0, 1, 2}});
    nodes.push_back({"keyword", "fused_double", {3}});
    nodes.push_back({"h_next", "fused_multiply_add", {1, 1, 2}});
    heads = {3, 4, 5};
  }
  return GraphJson(nodes, heads);
}

inline std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Only std::exception is turned into text; anything else thrown passes through to the test. A
    // body that does not throw yields "no error", so an expected message fails by comparison.
    return e.what();
  }
  return "no error";
}

// A model of the graph written under the root: parameters w = kWeights,
// the test operators, a [1,4] input "data", scores and keyword outputs of
// [1,4], one LSTM decoder.
inline TvmScorerConfig ModelConfig(const port::testing::TempRoot& root, const std::string& graphFile, int ringVersion,
                                   const std::string& graph) {
  TvmScorerConfig config;
  config.graphPath = root.writeFile(graphFile, graph);
  // Every call writes the same parameters to the same file, so repeated calls under one root are
  // harmless. The graph file has no such protection and needs a name of its own.
  config.paramsPath = root.writeFile("/params.bin", tvm::runtime::SaveParams({{"w", Floats(kWeights)}}));
  config.libraryPath = TVM_TEST_OPS;
  config.inputName = "data";
  config.inputShape = {1, 4};
  config.outputShape = {1, 4};
  config.keywordShape = {1, 4};
  config.ringBufferVersion = ringVersion;
  config.lstmDecodersCount = 1;
  return config;
}

}  // namespace tvm_test
}  // namespace ravix
