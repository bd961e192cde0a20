#pragma once
// The parameter blob of a graph ("load_params"): magic 0xF7E58D4F05049CB7,
// a reserved word, the names (count, then length and bytes each), the array
// count (equal to the name count) and the arrays in NDArray form. All
// integers are little-endian 64-bit.
#include <map>
#include <string>

#include "tvm/runtime/ndarray.h"

namespace tvm {
namespace runtime {

constexpr uint64_t kTVMNDArrayListMagic = 0xF7E58D4F05049CB7ULL;

// Throws std::runtime_error "Invalid parameters file format: <reason>".
TVM_RUNTIME_EXPORT std::map<std::string, NDArray> LoadParams(const std::string& blob);
TVM_RUNTIME_EXPORT std::string SaveParams(const std::map<std::string, NDArray>& params);

}  // namespace runtime
}  // namespace tvm
