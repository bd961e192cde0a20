/*
 * Stores the audio-analysis settings and rejects unusable frame timing as the object is built, so
 * a constructed config starts with a positive shift, length and LFR frame count. The remaining
 * settings are stored unchecked.
 */
#include "ravix/util/frame_extractor_config.h"

#include <utility>

#include "ravix/util/located_error.h"

namespace ravix {

FrameExtractorConfig::FrameExtractorConfig(uint32_t sampleRate, float frameShiftMilli, float frameLengthMilli,
                                           float preemphasis, bool removeDcOffset, std::string windowType,
                                           bool roundToPowerOfTwo, int32_t lfrFrameCount, bool useMaxAbsAmplitude,
                                           bool useEnergy)
    : mSampleRate(sampleRate),
      mFrameShiftMilli(frameShiftMilli),
      mFrameLengthMilli(frameLengthMilli),
      mPreemphasisCoefficient(preemphasis),
      mRemoveDcOffset(removeDcOffset),
      mWindowType(std::move(windowType)),
      mRoundToPowerOfTwo(roundToPowerOfTwo),
      mLfrFrameCount(lfrFrameCount),
      mUseMaxAbsAmplitude(useMaxAbsAmplitude),
      mUseEnergy(useEnergy) {
  // Written as "greater than zero", the test also refuses NaN, which compares false. A failure
  // throws out of the constructor, so no object results.
  RAVIX_ASSERT(mFrameShiftMilli > 0.0);
  RAVIX_ASSERT(mFrameLengthMilli > 0.0);
  RAVIX_ASSERT(mLfrFrameCount > 0);
}

}  // namespace ravix
