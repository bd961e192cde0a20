// The audio watermark configuration: the keys the watermark decoder looks
// for and the windows it scores over. The watermark configuration parser
// fills it; a key's enable type, leak rate and SNR threshold may be
// overridden by the client properties of the current audio.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ravix/primitives/audio_buffer_info.h"
#include "ravix_export.h"

namespace ravix {

enum WatermarkEnableType : int { kWatermarkActive = 0, kWatermarkShadow = 1, kWatermarkDisabled = 2 };

struct RAVIX_API WatermarkKeyConfig {
  // Applies when the client property is present and the condition holds
  // for its value.
  struct Override {
    std::string clientProperty;
    std::function<bool(int64_t)> condition;
    int enableType = kWatermarkActive;
    float intentionalLeakRate = 0.0f;
    float snrThreshold = 0.0f;
  };

  int enableType = kWatermarkActive;
  float intentionalLeakRate = 0.0f;  // 0 to 1
  float snrThreshold = 0.0f;
  float barelySuppressedSnrThreshold = 0.0f;  // not below snrThreshold
  std::string keyHash;
  std::unordered_set<std::string> keywords;
  std::vector<Override> overrides;

  int getEnableType(const ClientPropertiesMap& properties) const;
  float getIntentionalLeakRate(const ClientPropertiesMap& properties) const;
  float getSnrThreshold(const ClientPropertiesMap& properties) const;

 private:
  const Override* effective(const ClientPropertiesMap& properties) const;
};

using WatermarkKeyConfigArray = std::vector<WatermarkKeyConfig>;

struct RAVIX_API WatermarkDecoderConfig {
  boost::shared_ptr<WatermarkKeyConfigArray> keys;
  float signalScoreLenMsec = 0.0f;
  float noiseScoreLenMsec = 0.0f;
  float gapLenMsec = 0.0f;
  float frameLenMsec = 0.0f;
  uint32_t extractionsPerFrame = 0;
  float preWakewordMatchDistanceMsec = 0.0f;
  float postWakewordMatchDistanceMsec = 0.0f;
  float wakewordMatchHistoryMsec = 0.0f;

  // The first key configuration of that hash, in array order; none (and a
  // WARN) otherwise.
  boost::optional<const WatermarkKeyConfig&> findKeyConfig(const std::string& keyHash) const;
};

}  // namespace ravix
