#pragma once
// Functions called by name with type-erased arguments: the global registry
// ("tvm.graph_runtime.create") and the functions of a graph module
// ("load_params", "set_input", "get_input", "run", "get_output").
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tvm/runtime/module.h"
#include "tvm/runtime/ndarray.h"

namespace tvm {
namespace runtime {

class TVM_RUNTIME_EXPORT TVMArgValue {
 public:
  TVMArgValue() = default;
  TVMArgValue(int v) : value_(static_cast<int64_t>(v)) {}
  TVMArgValue(int64_t v) : value_(v) {}
  TVMArgValue(double v) : value_(v) {}
  TVMArgValue(const char* v) : value_(std::string(v)) {}
  TVMArgValue(std::string v) : value_(std::move(v)) {}
  TVMArgValue(NDArray v) : value_(std::move(v)) {}
  TVMArgValue(Module v) : value_(std::move(v)) {}
  TVMArgValue(TVMByteArray v) : value_(v) {}

  bool IsNull() const { return value_.index() == 0; }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(value_);
  }
  // Throws std::runtime_error "argument is not a <kind>" for another type.
  int64_t AsInt() const;
  const std::string& AsString() const;
  const NDArray& AsNDArray() const;
  const Module& AsModule() const;
  TVMByteArray AsBytes() const;

 private:
  std::variant<std::monostate, int64_t, double, std::string, NDArray, Module, TVMByteArray> value_;
};
using TVMRetValue = TVMArgValue;

class TVM_RUNTIME_EXPORT PackedFunc {
 public:
  using Body = std::function<TVMRetValue(const std::vector<TVMArgValue>&)>;
  PackedFunc() = default;
  explicit PackedFunc(Body body) : body_(std::move(body)) {}
  explicit operator bool() const { return static_cast<bool>(body_); }
  template <class... Args>
  TVMRetValue operator()(Args&&... args) const {
    return body_(std::vector<TVMArgValue>{TVMArgValue(std::forward<Args>(args))...});
  }

 private:
  Body body_;
};

class TVM_RUNTIME_EXPORT Registry {
 public:
  // Null when no function has that name. "tvm.graph_runtime.create"
  // (graph JSON, module, device type, device id) -> graph module.
  static const PackedFunc* Get(const std::string& name);
};

}  // namespace runtime
}  // namespace tvm
