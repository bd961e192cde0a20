/*
 * Estimates how many frames at the end of an utterance come after the speech, in four ways: from a
 * value stored by the endpointer, from the phone alignment, from a VAD walk that extends another
 * estimator, or from VAD events alone. An update() call takes one end-of-utterance record and
 * leaves its answer in backPorch_, counted in frame shifts rather than decoder frames or
 * milliseconds. The base class supplies the factors for both conversions. The factory functions at
 * the end choose between the stored value and the phone alignment.
 */
#include "ravix/utterance_detection/ep_backporch_estimator.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Needs value >= 0 and by > 0. 25 by 10 gives 34 / 10 = 3, while 20 by 10 gives 29 / 10 = 2.
int32_t roundUpDiv(int32_t value, int32_t by) { return (value + by - 1) / by; }

}  // namespace

EpBackPorchEstimator::EpBackPorchEstimator(const EpBackPorchData& data) : data_(data) {
  RAVIX_ASSERT(data_.frameModel);
}

EpBackPorchEstimator::~EpBackPorchEstimator() = default;

// Factor from decoder frames to frame shifts: an lfrFrameCount of 3 and a timeReductionFactor of 2
// give 6, so 4 decoder frames become 24.
int32_t EpBackPorchEstimator::framesPerDecoderFrame() const {
  return static_cast<int32_t>(data_.frameModel->lfrFrameCount() * data_.frameModel->timeReductionFactor());
}

int32_t EpBackPorchEstimator::shiftMs() const {
  // Kept at 1 or more because callers divide by it; a shift below 1000 usec would truncate to 0.
  return std::max<int32_t>(1, static_cast<int32_t>(data_.frameModel->frameShiftUsec() / 1000));
}

void EndpointerEstimatedBackPorch::update(const EndOfUtteranceRecord& record) {
  const auto value = data_.backporchCalculator->backporch(static_cast<uint64_t>(record.utteranceId));
  // An utterance the calculator has no value for is an error, not a back porch of zero.
  if (!value) RAVIX_THROW_AT("assertion \"it != mUttBackporchMap.end()\" failed");
  backPorch_ = static_cast<int32_t>(static_cast<uint32_t>(*value)) * framesPerDecoderFrame();
}

PhoneAlignmentBackporch::PhoneAlignmentBackporch(const EpBackPorchData& data, bool hasOffset, int32_t offsetMs)
    : EpBackPorchEstimator(data), hasOffset_(hasOffset), offsetMs_(offsetMs) {
  RAVIX_ASSERT(data_.phones);
}

void PhoneAlignmentBackporch::update(const EndOfUtteranceRecord& record) {
  const std::vector<int32_t>& p = record.phoneAlignment;
  const auto n = static_cast<int32_t>(p.size());
  const Id2phone& phones = *data_.phones;
  const bool hasReserved = phones.blankId() != -1;
  // Stays at n when no valid phone is found, so the whole alignment counts as back porch.
  int32_t count = n;
  int32_t marker = -1;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (hasReserved && p[i] == phones.blankId()) {
      // Remembers the latest blank of the run being crossed. Blanks that directly follow a valid
      // phone are counted with that phone, not with the back porch.
      if (marker < 0) marker = i;
      continue;
    }
    if (phones.isValid(p[i])) {
      // With [phone, blank, blank, sil, sil], where sil is contained but not valid, marker is 2 on
      // reaching the phone, so count is 5 - 1 - 2 = 2. Without the blanks, [phone, sil, sil] gives
      // 3 - 1 - 0 = 2.
      count = marker < 0 ? n - 1 - i : n - 1 - marker;
      break;
    }
    if (phones.contains(p[i])) {
      // A known phone that is not valid separates the blanks after it from any speech before it,
      // so the run starts afresh.
      marker = -1;
      continue;
    }
    util::logMessage(util::LOG_ERROR, "Unexpected phone with index [" + std::to_string(p[i]) + "] found.");
  }
  int32_t backPorch = count * framesPerDecoderFrame();
  // The offset is in milliseconds and is cut to whole frames: 25 ms at a 10 ms shift takes off 2.
  if (hasOffset_) backPorch -= offsetMs_ / shiftMs();
  const int32_t limit = static_cast<int32_t>(record.endFrame) - static_cast<int32_t>(record.startFrame) + 1;
  // The offset can push the value below zero and a long alignment can push it past the utterance,
  // so it is held between 0 and the utterance's frame count.
  backPorch_ = std::max(0, std::min(backPorch, limit));
}

VadAssistedBackPorch::VadAssistedBackPorch(const EpBackPorchData& data, bool hasWalkBackLimit,
                                           int32_t walkBackLimitMs, boost::shared_ptr<EpBackPorchEstimator> inner)
    : EpBackPorchEstimator(data), hasLimit_(hasWalkBackLimit), limitMs_(walkBackLimitMs), inner_(std::move(inner)) {
  RAVIX_ASSERT(inner_);
  RAVIX_ASSERT(data_.vadFeatureExtractor);
}

void VadAssistedBackPorch::update(const EndOfUtteranceRecord& record) {
  inner_->update(record);
  const int32_t b = inner_->getBackPorch();
  innerResult_ = b;
  // The inner estimate is stored first, so it stands whenever the VAD walk is skipped or its
  // result is refused below.
  backPorch_ = b;
  const int64_t end = record.endFrame;
  const int64_t start = record.startFrame;
  // The inner back porch already covers the whole utterance, leaving no earlier frame to walk to.
  // Past this check s is at least start.
  if (start + b > end) return;
  // The walk may go back by the limit at most, or down to frame 0 without one. It can therefore
  // pass the utterance start, which is checked after the loop.
  const int64_t lo = hasLimit_ ? std::max<int64_t>(end - b - limitMs_ / shiftMs(), 0) : 0;
  auto& side = data_.vadFeatureExtractor->shared()->inUtt;
  std::lock_guard<std::mutex> lock(side.mutex);
  const int64_t s = end - b;
  if (s >= static_cast<int64_t>(side.table.size()))
    RAVIX_THROW_AT("Backward scan from [" + std::to_string(s) + "] but event size is only [" +
                   std::to_string(side.table.size()) + "].");
  int64_t result = s;
  bool firstFilled = true;
  for (int64_t i = s; i >= lo; --i) {
    const auto& slot = side.table[static_cast<size_t>(i)];
    if (!slot) continue;
    if (slot->isSpeech) {
      // Speech in the first filled slot confirms the inner estimate, so nothing is added.
      // Otherwise the speech frame itself is the result: with end 100 and b 10, non-speech at 90
      // to 86 and speech at 85 give 5 + 10 = 15.
      result = firstFilled ? s : i;
      break;
    }
    // If no speech turns up before lo, the earliest non-speech slot seen is the result.
    result = i;
    firstFilled = false;
  }
  if (result < start) {
    util::logMessage(util::LOG_INFO, "VAD based estimate for end of speech audio frame id starting from [" +
                                         std::to_string(s) + "] is [" + std::to_string(result) +
                                         "] which does not belong to this utterance that begins at audio frame id [" +
                                         std::to_string(start) + "]. Ignoring the VAD based estimate.");
    return;
  }
  backPorch_ = static_cast<int32_t>(s - result) + b;
}

VadQueueOnlyBackPorch::VadQueueOnlyBackPorch(const EpBackPorchData& data, const VadQueueDetectionSpec& spec)
    : EpBackPorchEstimator(data) {
  const int32_t shift = shiftMs();
  window_ = static_cast<int32_t>(spec.window);
  threshold_ = static_cast<int32_t>(spec.count);
  rightContext_ = static_cast<int32_t>(spec.rightContextCount);
  if (spec.countsInMilliseconds) {
    // The window rounds down and the two counts round up: at a 10 ms shift, 305 ms is a window of
    // 30 but a count of 31.
    window_ = static_cast<int32_t>(spec.window) / shift;
    threshold_ = roundUpDiv(static_cast<int32_t>(spec.count), shift);
    rightContext_ = roundUpDiv(static_cast<int32_t>(spec.rightContextCount), shift);
  }
  if (!data_.vadCollector) RAVIX_THROW_AT("EOS setting of vad_walkback type requires DNN VAD to be configured.");
  const auto events = data_.vadCollector->snapshot();
  int32_t count = 0;
  for (const auto& event : events) {
    // Running total of non-speech events. An empty event adds nothing but still takes a position,
    // so the index remains the event's position in the snapshot.
    if (event && event->nonSpeechPosterior >= static_cast<double>(spec.nonspeechThreshold)) ++count;
    cumulative_.push_back(count);
  }
}

void VadQueueOnlyBackPorch::update(const EndOfUtteranceRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cumulative_.empty()) {
    backPorch_ = 0;
    return;
  }
  // The right context may reach past the last event, so the start of the walk is held to the last
  // valid index.
  const int64_t j = std::min<int64_t>(static_cast<int64_t>(rightContext_) + record.endFrame,
                                      static_cast<int64_t>(cumulative_.size()) - 1);
  int64_t c = -1;
  int64_t i = j;
  for (; i >= 0; --i) {
    int32_t v = cumulative_[static_cast<size_t>(i)];
    // The difference of two totals is the non-speech count of the window ending at i, found
    // without rescanning it. Near frame 0 the window is simply shorter.
    if (i - window_ >= 0) v -= cumulative_[static_cast<size_t>(i - window_)];
    ++c;
    if (v < threshold_) break;
  }
  // Every window reached the threshold, so all j + 1 frames count. On a break, c is j - i.
  if (i < 0) c = j + 1;
  const int32_t lfr = std::max<int32_t>(1, static_cast<int32_t>(data_.frameModel->lfrFrameCount()));
  // Rounds up to a multiple of lfr: 7 frames with lfr 3 become 9.
  const auto rounded = static_cast<int32_t>(lfr * std::ceil(static_cast<float>(c) / static_cast<float>(lfr)));
  backPorch_ = std::min(rounded, static_cast<int32_t>(record.endFrame) - static_cast<int32_t>(record.startFrame));
}

boost::shared_ptr<EpBackPorchEstimator> makeEndpointerEstimatedBackPorch(const EpBackPorchData& epBackPorchData) {
  RAVIX_ASSERT(epBackPorchData.backporchCalculator);
  return boost::make_shared<EndpointerEstimatedBackPorch>(epBackPorchData);
}

boost::shared_ptr<EpBackPorchEstimator> makePhoneAlignmentOrEndpointerBackPorch(const EpBackPorchData& data,
                                                                                bool hasOffset, int32_t offsetMs) {
  // Both the phone table and an alignment are needed. The fallback ignores the offset and requires
  // a backporchCalculator.
  if (data.phones && data.hasPhoneAlignment) return boost::make_shared<PhoneAlignmentBackporch>(data, hasOffset, offsetMs);
  return makeEndpointerEstimatedBackPorch(data);
}

}  // namespace ravix
