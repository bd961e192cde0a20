#pragma once
// A compiled operator library, loaded with dlopen. On loading, each backend
// hook slot the library defines ("__TVMAPISetLastError",
// "__TVMBackendParallelLaunch", "__TVMBackendAllocWorkspace",
// "__TVMBackendFreeWorkspace") is set to this runtime's service.
#include <memory>
#include <string>

#include "tvm/runtime/c_runtime_api.h"

namespace tvm {
namespace runtime {

class GraphRuntime;
class PackedFunc;

class TVM_RUNTIME_EXPORT Module {
 public:
  Module() = default;

  // Throws std::runtime_error "Failed to load dynamic shared library <path> <reason>".
  static Module LoadFromFile(const std::string& path, const std::string& format = "");

  bool defined() const { return library_ != nullptr || graph_ != nullptr; }
  // The operator of that exported name; "__tvm_main__" names the library's
  // main operator through its string symbol. Null when absent.
  TVMBackendPackedCFunc GetOperator(const std::string& name) const;

  // A graph module's function by name ("load_params", "set_input",
  // "get_input", "run", "get_output"); an empty function when absent.
  PackedFunc GetFunction(const std::string& name) const;

  // A module over a graph runtime.
  static Module FromGraph(std::shared_ptr<GraphRuntime> graph);

 private:
  struct Library;
  std::shared_ptr<Library> library_;
  std::shared_ptr<GraphRuntime> graph_;
};

}  // namespace runtime
}  // namespace tvm
