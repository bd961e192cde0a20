#pragma once
// The graph runtime: runs a graph in TVM's graph JSON over the operators
// of a loaded library.
//
// Graph JSON: "nodes" (each {"op": "null" | "tvm_op", "name", "inputs":
// [[node, index, version]...], "attrs": {"func_name", "num_inputs",
// "num_outputs", "flatten_data"}}), "arg_nodes", "node_row_ptr", "heads",
// and "attrs" with "shape" ["list_shape", ...], "dltype" ["list_str", ...]
// and "storage_id" ["list_int", ...], one entry per node output.
// Operators are called in node order with every input and output as a
// DLTensor handle (type code 7).
#include <map>
#include <string>
#include <vector>

#include "tvm/runtime/module.h"
#include "tvm/runtime/ndarray.h"

namespace tvm {
namespace runtime {

class TVM_RUNTIME_EXPORT GraphRuntime {
 public:
  // Throws std::runtime_error for a malformed graph, an unsupported type or
  // an operator the module lacks.
  GraphRuntime(const std::string& graphJson, Module module, DLDevice ctx);

  int NumInputs() const { return static_cast<int>(inputNodes_.size()); }
  int NumOutputs() const { return static_cast<int>(outputs_.size()); }
  // Index of a graph input, -1 when absent.
  int GetInputIndex(const std::string& name) const;

  // Copy the value in; throw std::runtime_error for an unknown input or a
  // value of another shape or type.
  void SetInput(int index, const NDArray& value);
  void SetInput(const std::string& name, const NDArray& value);
  NDArray GetInput(int index) const;
  NDArray GetInput(const std::string& name) const;
  NDArray GetOutput(int index) const;
  void CopyOutputTo(int index, NDArray& into) const;

  // Sets the named inputs from a parameter blob. A name the graph has no
  // input for throws std::runtime_error "Found param for non-existent
  // input: <name>" before any input is set.
  void LoadParams(const std::string& blob);

  // Calls the operators in order; a failing one throws std::runtime_error
  // with the last error it set.
  void Run();

 private:
  struct Op {
    std::string name;
    TVMBackendPackedCFunc function;
    std::vector<uint32_t> entries;  // inputs then outputs
    // The call's arguments, made once: the entries' tensors stay in place.
    std::vector<TVMValue> values;
    std::vector<int32_t> codes;
  };
  uint32_t entryOf(uint32_t node, uint32_t index) const;
  uint32_t inputEntry(int index) const;

  std::vector<std::string> nodeNames_;
  std::vector<uint32_t> inputNodes_;
  std::vector<uint32_t> rowPtr_;
  std::vector<uint32_t> outputs_;  // entry ids
  std::vector<NDArray> entries_;   // views into storage_
  std::vector<NDArray> storage_;
  std::vector<Op> ops_;
  Module module_;
};

}  // namespace runtime
}  // namespace tvm
