/*
 * Feeds the fuzzer's bytes to GraphRuntime as graph JSON with an empty module; a
 * std::runtime_error counts as an ordinary rejection.
 */
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tvm/runtime/graph_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tvm::runtime::GraphRuntime runtime(std::string(reinterpret_cast<const char*>(data), size),
                                       tvm::runtime::Module(), DLDevice{kDLCPU, 0});
    runtime.Run();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
