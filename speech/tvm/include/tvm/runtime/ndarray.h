#pragma once
// N-dimensional arrays on the CPU, shared by reference, with TVM's
// serialised form (magic 0xDD5E40F096B4A13F).
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "tvm/runtime/c_runtime_api.h"

namespace tvm {
namespace runtime {

constexpr uint64_t kTVMNDArrayMagic = 0xDD5E40F096B4A13FULL;

class TVM_RUNTIME_EXPORT NDArray {
 public:
  NDArray() = default;

  // Zeroed array; only CPU arrays of whole-byte element types are made.
  // Throws std::runtime_error otherwise.
  static NDArray Empty(const std::vector<int64_t>& shape, DLDataType dtype, DLDevice ctx);

  // An array of this shape and type over the start of `storage`'s memory,
  // which it keeps alive. Throws std::runtime_error when it does not fit.
  static NDArray View(const NDArray& storage, const std::vector<int64_t>& shape, DLDataType dtype);

  bool defined() const { return data_ != nullptr; }
  const DLTensor* operator->() const;
  DLTensor* mutableTensor();
  std::vector<int64_t> Shape() const;
  size_t ByteSize() const;

  // Copies exactly ByteSize() bytes in or out; throws std::runtime_error
  // for another size.
  void CopyFromBytes(const void* data, size_t nbytes);
  void CopyToBytes(void* data, size_t nbytes) const;
  // Same shape and type; throws std::runtime_error otherwise.
  void CopyFrom(const NDArray& other);

  void Save(std::ostream& out) const;
  // Throws std::runtime_error for a malformed or truncated array.
  static NDArray Load(std::istream& in);

 private:
  struct Container;
  std::shared_ptr<Container> data_;
};

}  // namespace runtime
}  // namespace tvm
