// Forced-alignment configuration documents: whatever the bytes, the reader
// gives settings with both model paths under the folder, or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/config/forced_alignment_config.h"
#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto json = ravix::Json::parse(text);
    if (!json) return 0;
    const ravix::ForcedAlignmentConfig config = ravix::readForcedAlignmentConfig(*json, "/models");
    if (!config.enabled || config.phonemeModelFilepath.empty() || config.phonemeSymbolTableFilepath.empty()) {
      __builtin_trap();
    }
    if (config.decoderType != 0 && config.decoderType != 1) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
