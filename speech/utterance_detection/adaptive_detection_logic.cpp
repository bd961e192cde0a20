/*
 * Switches between a default and a special end-of-utterance logic by comparing decoder costs. Each
 * frame casts one vote for leaving the current logic, and a ring keeps the latest votes. Once
 * enough of them agree, the logic changes and the ring starts empty. The logic in force after the
 * vote then decides the same frame.
 */
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"

namespace ravix {

VoteRing::VoteRing(uint32_t capacity) : capacity_(capacity) {
  if (capacity_ == 0) throw std::logic_error("Max queue size must be greater than zero.");
}

void VoteRing::push(bool vote) {
  // A negative index means the ring is still filling. Once full, the index marks the oldest vote:
  // with capacity 3, votes 1, 1, 0 give a count of 2, and a further 0 replaces the first 1 and
  // leaves 1.
  if (writeIndex_ < 0) {
    ring_.push_back(vote);
    votes_ += vote ? 1 : 0;
    if (ring_.size() == capacity_) writeIndex_ = 0;
    return;
  }
  const auto w = static_cast<size_t>(writeIndex_);
  votes_ -= ring_[w] ? 1 : 0;
  ring_[w] = vote;
  votes_ += vote ? 1 : 0;
  writeIndex_ = (writeIndex_ + 1) % capacity_;
}

void VoteRing::clear() {
  ring_.clear();
  votes_ = 0;
  writeIndex_ = -1;
}

AdaptiveEndDetectionLogic::AdaptiveEndDetectionLogic(boost::shared_ptr<EndpointFeaturesCollector> collector,
                                                     uint32_t maxQueueSize, uint32_t votesNeededToSwitch,
                                                     std::vector<float> deltas, std::vector<float> returnDeltas,
                                                     uint32_t specialDecoderIndex, LogicPtr defaultLogic,
                                                     LogicPtr specialLogic, boost::shared_ptr<MetaStreamSink> metadata,
                                                     int32_t settingType)
    : mEndpointFeaturesCollector(std::move(collector)),
      mVoteQueue(maxQueueSize),
      mVotesNeededToSwitch(votesNeededToSwitch),
      mDeltas(std::move(deltas)),
      mReturnDeltas(std::move(returnDeltas)),
      mSpecialDecoderIndex(specialDecoderIndex),
      default_(std::move(defaultLogic)),
      special_(std::move(specialLogic)),
      current_(default_),
      metadata_(std::move(metadata)),
      settingType_(settingType) {
  RAVIX_ASSERT(mDeltas.size() == mReturnDeltas.size());
  RAVIX_ASSERT(mSpecialDecoderIndex < mDeltas.size());
  // The special decoder is compared with itself below, giving a difference of 0. Zero deltas make
  // that comparison neutral in both directions: 0 >= 0 is true and 0 < 0 is false.
  RAVIX_ASSERT(mDeltas[mSpecialDecoderIndex] == 0.0);
  RAVIX_ASSERT(mReturnDeltas[mSpecialDecoderIndex] == 0.0);
  RAVIX_ASSERT(mEndpointFeaturesCollector);
  RAVIX_ASSERT(default_ && special_);
}

EpResult AdaptiveEndDetectionLogic::detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) {
  // Holds between frames because the ring is cleared as soon as the count reaches the limit.
  RAVIX_ASSERT(mVoteQueue.votes() < mVotesNeededToSwitch);
  const auto frame = static_cast<uint64_t>(payload->frameIndex());
  const SubunitReports reports = mEndpointFeaturesCollector->getEndpointFeatures(frame);
  if (reports.size() < 2) RAVIX_THROW_AT("The adaptive end-pointer must be used with more than 1 decoder/sub-decoder.");
  if (reports.size() != mDeltas.size())
    RAVIX_THROW_AT("The number of deltas provided must be equal to the number of sub-decoders. Deltas(" +
                   std::to_string(mDeltas.size()) + ") != Decoder features(" + std::to_string(reports.size()) + ")");
  const float special = reports[mSpecialDecoderIndex]->oneBestCost;
  // True is the neutral start for the "and" below, false for the "or".
  bool vote = current_ == default_;
  for (size_t i = 0; i < reports.size(); ++i) {
    const float d = reports[i]->oneBestCost - special;
    if (current_ == default_) {
      // To leave the default, every decoder must cost at least its delta more than the special
      // one. With special cost 10 and delta 5, a cost of 16 agrees and 14 blocks the vote.
      vote = vote && d >= mDeltas[i];
    } else {
      // To return, one decoder is enough: with special cost 10 and return delta 2, a cost of 11
      // votes for going back.
      vote = vote || d < mReturnDeltas[i];
    }
  }
  mVoteQueue.push(vote);
  if (mVoteQueue.votes() >= mVotesNeededToSwitch) {
    current_ = current_ == default_ ? special_ : default_;
    mVoteQueue.clear();
  }
  // Records the mode after a possible switch, so it matches the logic that decides this frame.
  if (metadata_) metadata_->add(boost::make_shared<const PerFrameAdaptiveEndPointingMode>(frame, current_ == special_));
  return current_->detect(payload, utteranceIndex);
}

float AdaptiveEndDetectionLogic::getExpectedDelay() const {
  return current_->getExpectedDelay() + static_cast<float>(mVoteQueue.size());
}

void AdaptiveEndDetectionLogic::collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const {
  inputs.insert(kInputEndpointFeatures);
  // Both logics declare their inputs, since detect() may switch and run the other one on the same
  // frame.
  default_->collectRequiredInputs(frameIndex, inputs);
  special_->collectRequiredInputs(frameIndex, inputs);
}

void AdaptiveEndDetectionLogic::setUtteranceStartFrame(uint64_t frameIndex) {
  default_->setUtteranceStartFrame(frameIndex);
  if (current_ != default_) current_->setUtteranceStartFrame(frameIndex);
}

}  // namespace ravix
