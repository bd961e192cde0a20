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

// The cepstral settings of "fe.cep.*"; the frame extractor reads the
// energy flags.
struct RAVIX_API CepstralConfig {
  uint32_t mNumCepstrum = 13;
  uint32_t mUseEnergy = 0;
  float mEnergyFloor = 0.0f;
  uint32_t mRawEnergy = 1;
  uint32_t mCepstralLifter = 22;
};

}  // namespace ravix
