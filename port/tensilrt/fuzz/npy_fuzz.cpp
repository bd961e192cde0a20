/*
 * Feeds each fuzzer input to the .npy reader; std::runtime_error is a normal refusal, any other
 * exception escapes.
 */
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "TensilRt/cnpy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    TensilRt::cnpy::npstream_to_npyarray(in);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
