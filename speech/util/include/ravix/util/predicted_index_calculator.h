// Turns a windowed detector's predicted start and end fractions into frame
// indices relative to the frame at which the window ends, clamping
// implausible predictions and saying whether it had to.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix_export.h"

namespace ravix {

class RecognitionContext;
class ScoreShelfAbc;

struct RAVIX_API PredictedIndices {
  enum Status : int32_t { AS_PREDICTED = 0, CLAMPED = 1, BEYOND_PREROLL = 2 };
  int64_t startIndex = 0;
  int64_t endIndex = 0;
  int32_t status = AS_PREDICTED;
};

class RAVIX_API PredictedIndexCalculator {
 public:
  // A negative scorer index means the network gives no such fraction.
  PredictedIndexCalculator(std::shared_ptr<RecognitionContext> context, uint32_t windowFrames, bool prerollBounded,
                           int32_t scorerStartIndex, int32_t scorerEndIndex);

  // The fractions are read from the shelf's score row `selector`.
  PredictedIndices calculate(const boost::shared_ptr<ScoreShelfAbc>& scoreShelf, int64_t frameIndex, int selector);

  // The largest frame offset a prediction can reach.
  static int64_t getMaxPredictedIndex(uint32_t windowFrames, int32_t scorerStartIndex);

 private:
  float startBound() const;

  std::shared_ptr<RecognitionContext> mContext;
  int32_t mFrameShiftMsec;
  uint32_t mWindowFrames;
  bool mPrerollBounded;
  int32_t mScorerStartIndex;
  int32_t mScorerEndIndex;
};

}  // namespace ravix
