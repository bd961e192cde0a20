// The conversions both front-end configuration readers apply to the values
// they read.
#pragma once

#include <cstdint>
#include <limits>

namespace ravix {
namespace fe_values {

constexpr float kSecondsPerMinute = 60.0f;

// A negative maximum variance means no bound.
inline float varianceCeiling(float value) { return value < 0.0f ? std::numeric_limits<float>::max() : value; }

// Minutes as whole seconds: truncated, 0 for negative or NaN, saturated.
inline uint32_t minutesToSeconds(float minutes) {
  const float seconds = minutes * kSecondsPerMinute;
  if (!(seconds > 0.0f)) return 0;
  if (seconds >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(seconds);
}

}  // namespace fe_values
}  // namespace ravix
