/*
 * Puts each frame to a list of endpointing decisions in order, and the first one that decides
 * settles the verdict. A negative verdict is type 0, a positive one type 1, or type 2 under the
 * speculative setting. Collecting a frame's inputs walks the same list in the same order.
 */
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"

namespace ravix {

EndOfUtteranceDetectionLogic::~EndOfUtteranceDetectionLogic() = default;

SimpleEndDetectionLogic::SimpleEndDetectionLogic(std::vector<boost::shared_ptr<EndpointDecision>> decisions,
                                                 ContextPtr context, int32_t settingType)
    : decisions_(std::move(decisions)), context_(std::move(context)), settingType_(settingType) {
  for (const auto& decision : decisions_) RAVIX_ASSERT(decision);
}

EpResult SimpleEndDetectionLogic::detect(const FramePayloadPtr& payload, uint64_t) {
  for (size_t i = 0; i < decisions_.size(); ++i) {
    const DecisionResult result = decisions_[i]->decide(payload);
    if (!result.decided) continue;
    const bool bypass = decisions_[i]->bypassArbitrator();
    if (!result.isEndpoint) return EpResult{0, bypass};
    // Only a normal end records who decided: with a, b and c in the list and b deciding, b's row
    // is true and the other two false.
    if (context_ && settingType_ == kSettingNormal) {
      auto& table = context_->endpointDecisions(static_cast<uint64_t>(payload->frameIndex()));
      table.clear();
      for (size_t j = 0; j < decisions_.size(); ++j) table.emplace_back("ep_decision_" + decisions_[j]->getName(), j == i);
    }
    return EpResult{settingType_ == kSettingSpeculative ? 2 : 1, bypass};
  }
  // Reached when the list is empty or no decision settled the frame; type 0 keeps the utterance
  // open.
  util::logMessage(util::LOG_ERROR,
                   "No endpointing decision was made. Probably error in endpointing model. Defaulting to false.");
  return EpResult{0, false};
}

float SimpleEndDetectionLogic::getExpectedDelay() const {
  float delay = 0.0f;
  for (const auto& decision : decisions_) delay = std::max(delay, decision->getExpectedDelay());
  return delay;
}

void SimpleEndDetectionLogic::collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const {
  for (const auto& decision : decisions_) {
    decision->collectRequiredInputs(frameIndex, inputs);
    // Decisions behind this one cannot run on this frame, so their inputs are not requested.
    if (!decision->letsLaterDecisionsRun(frameIndex)) break;
  }
}

void SimpleEndDetectionLogic::setUtteranceStartFrame(uint64_t frameIndex) {
  for (const auto& decision : decisions_) decision->setUtteranceStartFrame(frameIndex);
}

}  // namespace ravix
