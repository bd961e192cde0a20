/*
 * Chains end detectors so that a speculative end can come before the final one. The current
 * detector judges each frame; when it answers type 2, the next one takes over, on the same frame
 * if the inputs allow it and otherwise from the next frame. The position and the first pending
 * speculative frame are kept between calls, and a change in the recognizer's best hypothesis can
 * send the chain back to its first speculative detector.
 */
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"

namespace ravix {

SpeculativeEndDetectionLogic::SpeculativeEndDetectionLogic(std::vector<LogicPtr> detectors, int32_t tCount,
                                                           boost::shared_ptr<EndpointFeaturesCollector> collector)
    : mDetectorList(std::move(detectors)), t_count(tCount), mEndpointFeaturesCollector(std::move(collector)) {
  RAVIX_ASSERT(!mDetectorList.empty());
  for (size_t i = 0; i < mDetectorList.size(); ++i) {
    RAVIX_ASSERT(mDetectorList[i]);
    if (mSpeculativeDetectorIdx < 0 && mDetectorList[i]->getEndpointSettingType() == kSettingSpeculative)
      mSpeculativeDetectorIdx = static_cast<int32_t>(i);
  }
  // A negative count switches the rewind off, and only then may the collector be empty.
  if (t_count >= 0) RAVIX_ASSERT(mEndpointFeaturesCollector);
}

EpResult SpeculativeEndDetectionLogic::detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) {
  const auto frame = static_cast<uint64_t>(payload->frameIndex());
  bool restarted = false;
  // With a count of 5 and a speculative end pending at frame 40, the chain rewinds once the
  // collector reports 5 or more for frame 40. Clearing the pending frame lets the next speculative
  // end set a new one.
  if (t_count >= 0 && mSpeculativeDetectorIdx >= 0 && mSpeculativeDetectorIdx < mDetectorIdx && mPendingFrame >= 0 &&
      mEndpointFeaturesCollector->getFramesSinceOneBestSeen(static_cast<uint64_t>(mPendingFrame)) >= t_count) {
    mDetectorIdx = mSpeculativeDetectorIdx;
    mPendingFrame = -1;
    restarted = true;
  }
  const int32_t listSize = static_cast<int32_t>(mDetectorList.size());
  RAVIX_ASSERT(mDetectorIdx < listSize);
  EpResult last;
  bool speculativeSeen = false;
  bool speculativeBypass = false;
  bool firstTried = true;
  while (mDetectorIdx < listSize) {
    const LogicPtr& detector = mDetectorList[static_cast<size_t>(mDetectorIdx)];
    if (!firstTried || restarted) {
      // The frame went to the decoder with the inputs the current detector
      // asked for; another detector may only judge it on the same inputs.
      std::set<int> needed;
      if (t_count >= 0) needed.insert(kInputOneBestStability);
      detector->collectRequiredInputs(frame, needed);
      if (needed != payload->requiredInputs()) break;
    }
    firstTried = false;
    last = detector->detect(payload, utteranceIndex);
    if (last.type != 2) break;
    speculativeBypass = speculativeBypass || last.bypassArbitrator;
    // Only the first speculative end since the last rewind is kept; later ones must not move the
    // reference frame.
    if (mPendingFrame < 0) mPendingFrame = static_cast<int64_t>(frame);
    speculativeSeen = true;
    ++mDetectorIdx;
  }
  // If a later detector answers 0 on the same frame, the speculative end still stands; only a type
  // 1 overrides it.
  if (speculativeSeen && last.type != 1) return EpResult{2, speculativeBypass};
  return last;
}

float SpeculativeEndDetectionLogic::getExpectedDelay() const {
  for (const auto& detector : mDetectorList)
    if (detector->getEndpointSettingType() == kSettingNormal) return detector->getExpectedDelay();
  return 0.0f;
}

int32_t SpeculativeEndDetectionLogic::getEndpointSettingType() const {
  throw std::logic_error("Speculative end detection logic does not support getEndpointSettingType(...)");
}

void SpeculativeEndDetectionLogic::collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const {
  // Must build the same set as the comparison in detect, or a detector taking over would be
  // refused the frame.
  if (t_count >= 0) inputs.insert(kInputOneBestStability);
  RAVIX_ASSERT(mDetectorIdx < static_cast<int32_t>(mDetectorList.size()));
  mDetectorList[static_cast<size_t>(mDetectorIdx)]->collectRequiredInputs(frameIndex, inputs);
}

void SpeculativeEndDetectionLogic::setUtteranceStartFrame(uint64_t frameIndex) {
  for (const auto& detector : mDetectorList) detector->setUtteranceStartFrame(frameIndex);
}

}  // namespace ravix
