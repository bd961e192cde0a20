/*
 * Decides at which frames feature streams must restart and marks the frames accordingly. A
 * Resetter supplies the timing, and ResetProcessor sits in the pipeline, asks it about each frame,
 * marks the payload and publishes it. addResetProcessor connects the two when an interval is
 * configured.
 */
#include "ravix/util/resetter.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {

Resetter::~Resetter() = default;

// Stops at the first member that agrees, so later members may not be asked; onReset, by contrast,
// reaches all of them.
bool MultiResetter::shouldReset(int32_t frame) {
  for (auto& member : members_)
    if (member->shouldReset(frame)) return true;
  return false;
}

void MultiResetter::onReset(int32_t frame) {
  for (auto& member : members_) member->onReset(frame);
}

bool MultiResetter::isLastFrameBeforeReset(int32_t frame) {
  for (auto& member : members_)
    if (member->isLastFrameBeforeReset(frame)) return true;
  return false;
}

ResetProcessor::ResetProcessor(std::shared_ptr<RecognitionContext> context, std::unique_ptr<Resetter> resetter,
                               std::set<primitives::FeatureTypeT> featureTypes)
    : Processor<FramePtr, FramePtr>("Resetter", std::move(context)),
      resetter_(std::move(resetter)),
      featureTypes_(std::move(featureTypes)) {}

void ResetProcessor::process(FramePtr payload) {
  lastFrameIndex_ = payload->frameIndex();
  const auto f = static_cast<int32_t>(lastFrameIndex_);
  for (const auto& type : featureTypes_) {
    const bool present = payload->features().count(type) != 0;
    if (firstFrame_) {
      firstFrame_ = false;
    } else if (present) {
      const auto before = present_.find(type);
      // A feature type that comes back after being absent is marked for reset, since its earlier
      // history no longer joins up with this frame.
      if (before == present_.end() || !before->second) {
        resetter_->onReset(f);
        payload->markFeatureForReset(type);
      }
    }
    present_[type] = present;
  }
  if (resetter_->isLastFrameBeforeReset(f)) {
    // Flags every configured type, whether or not this frame carries it.
    for (const auto& type : featureTypes_) payload->nextFrameResets()[type] = true;
  }
  if (resetter_->shouldReset(f)) {
    for (const auto& type : featureTypes_) payload->markFeatureForReset(type);
    resetter_->onReset(f);
  }
  // Published last, so downstream processors see all the marks.
  publish(payload);
}

// Resets as of the frame after the last one seen and forgets which types were present, so the next
// session does not inherit them.
void ResetProcessor::processSessionEnd() {
  resetter_->onReset(static_cast<int32_t>(lastFrameIndex_ + 1));
  firstFrame_ = true;
  present_.clear();
}

void addResetProcessor(Pipeline& pipeline, const std::shared_ptr<RecognitionContext>& context, int32_t intervalMsec,
                       const RavixFrameModel& frameModel, const std::set<primitives::FeatureTypeT>& featureTypes) {
  std::vector<std::unique_ptr<Resetter>> resetters;
  // An interval of -1 turns resets off, and no processor is added.
  if (intervalMsec != -1) {
    const int64_t shiftMsec = frameModel.frameShiftUsec() / 1000;
    // Turns the interval into whole frames: 500 msec with a 10000 usec shift gives 500 / 10 = 50.
    // A shift below 1000 usec, or an interval shorter than one shift, gives 0 and throws.
    const int64_t n = shiftMsec ? intervalMsec / shiftMsec : 0;
    if (n <= 0) RAVIX_THROW_AT("Got reset interval of [" + std::to_string(n) + "].");
    resetters.push_back(std::make_unique<FrameBasedResetter>(static_cast<int32_t>(n)));
  }
  if (resetters.empty()) return;
  std::unique_ptr<Resetter> resetter = resetters.size() == 1
                                           ? std::move(resetters.front())
                                           : std::make_unique<MultiResetter>(std::move(resetters));
  auto processor = boost::make_shared<ResetProcessor>(context, std::move(resetter), featureTypes);
  pipeline.appendProcessor(processor);
}

}  // namespace ravix
