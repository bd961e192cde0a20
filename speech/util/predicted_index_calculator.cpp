/*
 * Converts a scorer's relative start and end positions into frame indices. A value of 0 stands for
 * the beginning of a window of mWindowFrames frames and 1 for its end at the current frame.
 * calculate reads the scores at the selected row, limits start first because end is checked
 * against it, then scales both; result.status records when a value was adjusted.
 */
#include "ravix/util/predicted_index_calculator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ravix/scorer/score_shelf.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr uint32_t kRecommendedPrerollMsec = 500;
constexpr float kEarliestStart = -0.25f;
constexpr float kLatestEnd = 1.25f;
constexpr int32_t kUsecPerMsec = 1000;

// The index must address a score; the message names the failed condition.
void requireScore(const std::vector<float>& scores, int32_t index, const char* condition, int line) {
  // The cast relies on a non-negative index, which calculate checks before calling.
  if (scores.size() > static_cast<size_t>(index)) return;
  throwRuntimeErrorAt(std::string("assertion \"") + condition + "\" failed", __FILE__, line);
}

}  // namespace

PredictedIndexCalculator::PredictedIndexCalculator(std::shared_ptr<RecognitionContext> context, uint32_t windowFrames,
                                                   bool prerollBounded, int32_t scorerStartIndex,
                                                   int32_t scorerEndIndex)
    : mContext(std::move(context)),
      mFrameShiftMsec(0),
      mWindowFrames(windowFrames),
      mPrerollBounded(prerollBounded),
      mScorerStartIndex(scorerStartIndex),
      mScorerEndIndex(scorerEndIndex) {
  RAVIX_ASSERT(mContext);
  // Integer division drops fractions: 10000 usec gives 10, and a shift below 1000 usec gives 0,
  // for which startBound returns 1.
  mFrameShiftMsec = static_cast<int32_t>(mContext->getFrameModel().frameShiftUsec()) / kUsecPerMsec;
}

// The start may reach back no further than the client's preroll covers.
float PredictedIndexCalculator::startBound() const {
  if (!mPrerollBounded) return 1.0f;
  const uint32_t preroll = mContext->getClientPrerollLengthMsec();
  if (preroll < kRecommendedPrerollMsec) {
    util::logMessage(util::LOG_WARN,
                     "Client preroll length is smaller than recommended preroll length of 500msec.Configured length: " +
                         std::to_string(preroll));
  }
  const int64_t windowMsec = static_cast<int64_t>(mFrameShiftMsec) * mWindowFrames;
  if (windowMsec <= 0) return 1.0f;
  // With 100 frames of 10 ms the window is 1000 ms and the bound 0.5; windows of 500 ms or less
  // give 1.
  return std::min(static_cast<float>(kRecommendedPrerollMsec) / static_cast<float>(windowMsec), 1.0f);
}

PredictedIndices PredictedIndexCalculator::calculate(const boost::shared_ptr<ScoreShelfAbc>& scoreShelf,
                                                     int64_t frameIndex, int selector) {
  RAVIX_ASSERT(scoreShelf);
  const std::vector<float> scores = scoreShelf->getScoresAtRow(selector);
  PredictedIndices result;
  float start = 0.0f;
  if (mScorerStartIndex >= 0) {
    requireScore(scores, mScorerStartIndex, "scores.size() > mScorerStartIndex", __LINE__);
    const float bound = startBound();
    start = scores[static_cast<size_t>(mScorerStartIndex)];
    // Written as a negation so that NaN, which fails these comparisons, enters the branch.
    if (!(start >= kEarliestStart && start <= bound)) {
      result.status = start > bound && start <= 1.0f ? PredictedIndices::BEYOND_PREROLL : PredictedIndices::CLAMPED;
      // fmax/fmin also turn a NaN into the bound.
      start = std::fmin(std::fmax(start, kEarliestStart), bound);
    }
  }
  float end = 1.0f;
  if (mScorerEndIndex >= 0) {
    requireScore(scores, mScorerEndIndex, "scores.size() > mScorerEndIndex", __LINE__);
    end = scores[static_cast<size_t>(mScorerEndIndex)];
    if (!(end > start && end >= 0.0f && end <= kLatestEnd)) {
      result.status = PredictedIndices::CLAMPED;
      // Start is applied last, so end cannot fall below it even after the range limits.
      end = std::fmax(start, std::fmin(std::fmax(end, 0.0f), kLatestEnd));
    }
  }
  const auto window = static_cast<float>(mWindowFrames);
  // With frameIndex 200, a window of 100 and start 0.25, this is 200 - 75 + 1 = 126. The cast
  // truncates toward zero, so -74.5 becomes -74.
  result.startIndex = frameIndex + static_cast<int64_t>(start * window - window) + 1;
  if (result.startIndex <= 0) {
    result.startIndex = 1;
    result.status = PredictedIndices::CLAMPED;
  }
  result.endIndex = frameIndex + static_cast<int64_t>(end * window - window);
  // Equal start and end land here: at 0.5 each in that example, the indices are 151 and 150, and
  // end becomes 152.
  if (result.endIndex < 0 || result.endIndex <= result.startIndex) {
    result.endIndex = result.startIndex + 1;
    result.status = PredictedIndices::CLAMPED;
  }
  return result;
}

int64_t PredictedIndexCalculator::getMaxPredictedIndex(uint32_t windowFrames, int32_t scorerStartIndex) {
  if (scorerStartIndex < 0) return static_cast<int64_t>(windowFrames) - 1;
  // For 100 frames this is 124, against 99 without a start index.
  return static_cast<int64_t>(std::ceil(kLatestEnd * static_cast<float>(windowFrames))) - 1;
}

}  // namespace ravix
