// Network configuration and network component documents: whatever
// the bytes, the reader gives a configuration or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/scorer/tensilrt_feature_scorer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = ravix::inference::parseNetworkConfig(text, "/models");
    if (config->recurrentInputs.size() != config->recurrentOutputs.size()) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const auto components = ravix::inference::parseNetworkComponentConfig(text);
    if (components->recurrentInputs.size() != components->recurrentOutputs.size()) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
