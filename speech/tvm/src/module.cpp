/*
 * Opens a compiled operator library, gives it the backend functions it calls, and looks up its
 * operators by name. Copies of a Module share the open library, which is closed when the last one
 * goes. Pointers from GetOperator are valid only until then, so their user must keep a Module, as
 * GraphRuntime does.
 */
#include "tvm/runtime/module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tvm {
namespace runtime {

struct Module::Library {
  void* handle = nullptr;
  ~Library() {
    if (handle) dlclose(handle);
  }
};

namespace {

template <class F>
void fillSlot(void* handle, const char* slot, F service) {
  // The slot is a pointer variable inside the library, and a library without it is left unchanged.
  if (auto* target = static_cast<F*>(dlsym(handle, slot))) *target = service;
}

}  // namespace

Module Module::LoadFromFile(const std::string& path, const std::string&) {
  auto library = std::make_shared<Library>();
  library->handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library->handle) {
    const char* reason = dlerror();
    throw std::runtime_error("Failed to load dynamic shared library " + path + " " + (reason ? reason : ""));
  }
  fillSlot(library->handle, "__TVMAPISetLastError", &TVMAPISetLastError);
  fillSlot(library->handle, "__TVMBackendParallelLaunch", &TVMBackendParallelLaunch);
  fillSlot(library->handle, "__TVMBackendAllocWorkspace", &TVMBackendAllocWorkspace);
  fillSlot(library->handle, "__TVMBackendFreeWorkspace", &TVMBackendFreeWorkspace);
  Module module;
  module.library_ = std::move(library);
  return module;
}

TVMBackendPackedCFunc Module::GetOperator(const std::string& name) const {
  if (!library_) return nullptr;
  std::string symbol = name;
  if (name == "__tvm_main__") {
    // This symbol is data, not code: it holds the name of the function to look up.
    const auto* main = static_cast<const char*>(dlsym(library_->handle, "__tvm_main__"));
    if (!main) return nullptr;
    symbol = main;
  }
  return reinterpret_cast<TVMBackendPackedCFunc>(dlsym(library_->handle, symbol.c_str()));
}

}  // namespace runtime
}  // namespace tvm
