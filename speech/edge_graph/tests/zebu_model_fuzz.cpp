// Any bytes either read as a ZEBU model whose values lie inside the blob
// and whose operators parse, or are refused with a runtime error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ravix/edge_graph/operators.h"
#include "ravix/edge_graph/zebu_model.h"

// Runs one input through the container's readers: a model is built over a copy of the bytes, then
// integers, kernel, tensor arrays, memory plan and operators are read from it. Keys whose absence
// would throw are first tested with has, so that a missing one does not end the run before the
// later readers are reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> blob(data, data + size);
  try {
    const ravix::edge_graph::ZebuModel model(blob);
    const ravix::edge_graph::ObjectView root = model.root();
    for (const char* key : {"num_operators", "heap_size_graph", "heap_blocks_graph"}) {
      if (root.has(key)) (void)root.getInt(key);
    }
    int32_t values[8];
    root.getInts("kernel", values, 8);
    for (const char* key : {"inputs", "outputs", "runtime_tensors"}) {
      if (!root.has(key)) continue;
      std::vector<ravix::edge_graph::TensorRecord> tensors;
      ravix::edge_graph::parseTensorArray(root, key, tensors);
      for (const auto& t : tensors) {
        if (t.data && (t.data < blob.data() || t.data + t.byteSize() > blob.data() + blob.size())) std::abort();
      }
    }
    if (root.has("outputs")) ravix::edge_graph::outputsMemorySize(model);
    // Caught separately, so a model whose memory cannot be planned still gets its operators
    // parsed.
    try {
      ravix::edge_graph::planMemory(model);
    } catch (const std::runtime_error&) {
    }
    if (root.has("operators")) {
      for (const auto& op : root.getArray("operators")) {
        ravix::edge_graph::OperatorRecord record;
        // One refused operator must not keep the following ones from being parsed.
        try {
          ravix::edge_graph::parseOperator(op.typeTag(), &op, nullptr, record);
        } catch (const std::runtime_error&) {
        }
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
