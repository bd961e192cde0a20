// The frame extractor's audio-analysis settings. The configuration providers
// fill it from "fe.audio_analysis.*"; the constructor checks the three values
// the frame model divides by.
#pragma once

#include <cstdint>
#include <string>

#include "ravix_export.h"

namespace ravix {

struct RAVIX_API FrameExtractorConfig {
  FrameExtractorConfig(uint32_t sampleRate, float frameShiftMilli, float frameLengthMilli, float preemphasis,
                       bool removeDcOffset, std::string windowType, bool roundToPowerOfTwo, int32_t lfrFrameCount,
                       bool useMaxAbsAmplitude, bool useEnergy);

  uint32_t mSampleRate;
  float mFrameShiftMilli;
  float mFrameLengthMilli;
  float mPreemphasisCoefficient;
  bool mRemoveDcOffset;
  std::string mWindowType;
  bool mRoundToPowerOfTwo;
  int32_t mLfrFrameCount;
  bool mUseMaxAbsAmplitude;
  bool mUseEnergy;
};

}  // namespace ravix
