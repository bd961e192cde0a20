// Compiled-network scorer records: whatever the bytes, the reader gives a
// record within its stated limits or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/scorer/tvm_rt_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const ravix::TvmScorerConfig config = ravix::parseTvmScorerConfig(text, "/models");
    if (config.ringBufferVersion < 1 || config.ringBufferVersion > 3 || config.keywordShape.size() > 3) __builtin_trap();
    if (config.preInitializeWithDigitalSilence && config.windowSizeNumFrames == 0) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
