/*
 * Feeds the fuzzer's bytes to LoadParams as a parameter blob, accepting std::runtime_error as a
 * rejection.
 */
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tvm/runtime/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tvm::runtime::LoadParams(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
