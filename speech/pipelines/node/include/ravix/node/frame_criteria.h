// Checks the framing nodes share: a frame and its shift hold a whole number
// of samples. Internal to the node graph.
#pragma once

#include <cmath>
#include <sstream>
#include <string>

#include "ravixconf/ConfigData.h"

namespace ravix {
namespace node {

// Whether samples = milliseconds / 1000 * rate is a whole number.
inline bool WholeSamples(double samples) { return config::FloatNearlyEqual(std::floor(samples), samples); }

// Numbers as a default-formatted stream writes them.
template <typename T>
std::string StreamText(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace node
}  // namespace ravix
