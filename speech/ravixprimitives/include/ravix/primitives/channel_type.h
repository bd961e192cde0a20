// The channel layout of a recognition.
#pragma once

#include <cstdint>
#include <vector>

namespace ravix {

struct ChannelType {
  int32_t type = 0;
};

struct ChannelTypeList {
  std::vector<ChannelType> types;
  int32_t beamformedChannelIndex = -1;
};

}  // namespace ravix
