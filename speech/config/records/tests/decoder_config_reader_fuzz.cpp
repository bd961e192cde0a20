// Decoder configuration documents: whatever the bytes, the reader gives a
// tree whose every node is a listed decoder kind, or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/config/decoder_config_reader.h"

namespace {

void check(const ravix::DecoderConfigNode& node) {
  if (const auto* multi = dynamic_cast<const ravix::MultiDecoderConfig*>(&node)) {
    for (const auto& sub : multi->subDecoders) {
      if (!sub) __builtin_trap();
      check(*sub);
    }
    return;
  }
  const auto* single = dynamic_cast<const ravix::SingleDecoderConfig*>(&node);
  if (!single) __builtin_trap();
  if (single->rescoringType != "none" && single->rescoringType != "multi-pass-lm") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto node = ravix::parseDecoderConfigText(text, "/models");
    if (!node) __builtin_trap();
    check(*node);
  } catch (const std::exception&) {
  }
  return 0;
}
