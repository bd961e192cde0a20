// The channel layout of a recognition.
#pragma once

#include <cstdint>
#include <vector>

namespace ravix {

struct ChannelType {
  int32_t type = 0;
};

// One channel: what the processors of a single audio channel accept.
constexpr int32_t DEFAULT_NUM_AUDIO_CHANNELS = 1;

struct ChannelTypeList {
  std::vector<ChannelType> types;
  int32_t beamformedChannelIndex = -1;
};

}  // namespace ravix
