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

class TVM_RUNTIME_EXPORT Module {
 public:
  Module() = default;

  // Throws std::runtime_error "Failed to load dynamic shared library <path> <reason>".
  static Module LoadFromFile(const std::string& path, const std::string& format = "");

  bool defined() const { return library_ != nullptr; }
  // The operator of that exported name; "__tvm_main__" names the library's
  // main operator through its string symbol. Null when absent.
  TVMBackendPackedCFunc GetFunction(const std::string& name) const;

 private:
  struct Library;
  std::shared_ptr<Library> library_;
};

}  // namespace runtime
}  // namespace tvm
