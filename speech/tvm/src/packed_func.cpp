/*
 * Connects calls by name with type-erased arguments to GraphRuntime. Registry::Get hands out the
 * function that builds a graph from its JSON, a module and a device, and returns it wrapped in a
 * Module. GetFunction on that Module then gives closures that unpack their arguments and call the
 * graph. Each closure shares ownership of the graph, so it keeps working after the Module is gone.
 */
#include "tvm/runtime/packed_func.h"

#include <stdexcept>

#include "tvm/runtime/graph_runtime.h"

namespace tvm {
namespace runtime {

namespace {

// The held type must match exactly, with no conversion: a double is refused where an integer is
// wanted. The reference leads into the variant and lasts only as long as that value.
template <class T>
const T& expect(const std::variant<std::monostate, int64_t, double, std::string, NDArray, Module, TVMByteArray>& v,
                const char* kind) {
  if (!std::holds_alternative<T>(v)) throw std::runtime_error(std::string("argument is not ") + kind);
  return std::get<T>(v);
}

const TVMArgValue& arg(const std::vector<TVMArgValue>& args, size_t index, const char* function) {
  if (index >= args.size())
    throw std::runtime_error(std::string(function) + ": missing argument " + std::to_string(index));
  return args[index];
}

// An input may be given by name or by position. An unknown name throws here, while the range of a
// position is checked later by GraphRuntime::inputEntry.
int inputIndex(const GraphRuntime& graph, const TVMArgValue& which) {
  if (which.Is<std::string>()) {
    const int index = graph.GetInputIndex(which.AsString());
    if (index < 0) throw std::runtime_error("graph runtime: no input \"" + which.AsString() + "\"");
    return index;
  }
  return static_cast<int>(which.AsInt());
}

}  // namespace

int64_t TVMArgValue::AsInt() const { return expect<int64_t>(value_, "an integer"); }
const std::string& TVMArgValue::AsString() const { return expect<std::string>(value_, "a text"); }
const NDArray& TVMArgValue::AsNDArray() const { return expect<NDArray>(value_, "an array"); }
const Module& TVMArgValue::AsModule() const { return expect<Module>(value_, "a module"); }
TVMByteArray TVMArgValue::AsBytes() const { return expect<TVMByteArray>(value_, "a byte array"); }

// A module made this way has a graph but no library, so GetOperator on it returns null.
Module Module::FromGraph(std::shared_ptr<GraphRuntime> graph) {
  Module module;
  module.graph_ = std::move(graph);
  return module;
}

PackedFunc Module::GetFunction(const std::string& name) const {
  // A module opened from a library has no graph and gets an empty function, the same result as for
  // an unknown name. Callers should test it first, because calling an empty one throws
  // std::bad_function_call.
  if (!graph_) return PackedFunc();
  // The closures capture this local pointer and not `this`, which may be destroyed before they are
  // called.
  const std::shared_ptr<GraphRuntime> graph = graph_;
  if (name == "load_params")
    return PackedFunc([graph](const std::vector<TVMArgValue>& args) {
      const TVMByteArray bytes = arg(args, 0, "load_params").AsBytes();
      // The bytes are copied into a string, so the caller's buffer is needed only during the call.
      graph->LoadParams(std::string(bytes.data, bytes.size));
      return TVMRetValue();
    });
  if (name == "set_input")
    return PackedFunc([graph](const std::vector<TVMArgValue>& args) {
      graph->SetInput(inputIndex(*graph, arg(args, 0, "set_input")), arg(args, 1, "set_input").AsNDArray());
      return TVMRetValue();
    });
  if (name == "get_input")
    return PackedFunc([graph](const std::vector<TVMArgValue>& args) {
      return TVMRetValue(graph->GetInput(inputIndex(*graph, arg(args, 0, "get_input"))));
    });
  if (name == "run")
    return PackedFunc([graph](const std::vector<TVMArgValue>&) {
      graph->Run();
      return TVMRetValue();
    });
  if (name == "get_output")
    return PackedFunc([graph](const std::vector<TVMArgValue>& args) {
      const int index = static_cast<int>(arg(args, 0, "get_output").AsInt());
      if (args.size() > 1) {
        // A copy of the handle, not of the data: CopyOutputTo fills the memory the caller's array
        // shares. In this form the return value is null.
        NDArray into = args[1].AsNDArray();
        graph->CopyOutputTo(index, into);
        return TVMRetValue();
      }
      return TVMRetValue(graph->GetOutput(index));
    });
  return PackedFunc();
}

const PackedFunc* Registry::Get(const std::string& name) {
  // Built once, at the first call, and kept for the rest of the program, so callers may hold the
  // returned pointer but must not delete it.
  static const PackedFunc kCreate([](const std::vector<TVMArgValue>& args) {
    DLDevice ctx;
    const int64_t type = arg(args, 2, "tvm.graph_runtime.create").AsInt();
    if (type != kDLCPU) throw std::runtime_error("graph runtime: only CPU devices are supported");
    ctx.device_type = kDLCPU;
    ctx.device_id = static_cast<int32_t>(arg(args, 3, "tvm.graph_runtime.create").AsInt());
    auto graph = std::make_shared<GraphRuntime>(arg(args, 0, "tvm.graph_runtime.create").AsString(),
                                                arg(args, 1, "tvm.graph_runtime.create").AsModule(), ctx);
    return TVMRetValue(Module::FromGraph(std::move(graph)));
  });
  return name == "tvm.graph_runtime.create" ? &kCreate : nullptr;
}

}  // namespace runtime
}  // namespace tvm
