// The recogniser configuration record. The configuration providers fill
// it; the recognition context keeps a copy and reads no field itself.
#pragma once

#include <cstdint>

namespace ravix {

struct RecognizerConfig {
  uint32_t minDigitalSilenceFramePercent = 0;
};

}  // namespace ravix
