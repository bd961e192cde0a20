#include <boost/make_shared.hpp>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"

namespace ravix {

VadVotingQueue::VadVotingQueue(boost::shared_ptr<UttdetVadFeatureExtractor> collector, const CountingQuery& query)
    : mCollector(std::move(collector)), mQuery(query) {
  RAVIX_ASSERT(mCollector);
}

template <typename Event>
bool VadVotingQueue::waitAndDecide(UttdetVadFeatureExtractor::Side<Event>& side, uint64_t frameIndex) {
  std::unique_lock<std::mutex> lock(side.mutex);
  const auto arrived = [&] { return side.table.size() > frameIndex; };
  if (mQuery.timeout) {
    side.stored.wait_until(lock, std::chrono::steady_clock::now() + *mQuery.timeout, arrived);
  } else {
    side.stored.wait(lock, arrived);
  }
  if (!arrived() && mQuery.strict)
    RAVIX_THROW_AT("PerFrameVadEvent at frame '" + std::to_string(frameIndex) + "' has not been collected.");
  const bool r = mQuery.isEnd ? mCollector->isBelowNonSpeechThreshold(frameIndex, mQuery)
                              : mCollector->isAtSpeechThreshold(frameIndex, mQuery);
  return r != mQuery.isEnd;
}

bool VadVotingQueue::decide(uint64_t frameIndex) {
  auto& shared = *mCollector->shared();
  return mQuery.isEnd ? waitAndDecide(shared.inUtt, frameIndex) : waitAndDecide(shared.outUtt, frameIndex);
}

VadBasedResetter::VadBasedResetter(std::unique_ptr<VadVotingQueue> queue) : queue_(std::move(queue)) {
  RAVIX_ASSERT(queue_);
}

bool VadBasedResetter::shouldReset(int32_t frame) { return queue_->decide(static_cast<uint64_t>(frame)); }

void VadBasedResetter::onReset(int32_t frame) { queue_->setLowerBound(static_cast<uint64_t>(frame)); }

boost::shared_ptr<VadResetProcessor> buildVadResetProcessor(
    Pipeline& pipeline, const std::shared_ptr<RecognitionContext>& context, int32_t resetAfterMs,
    const RavixFrameModel& frameModel, const std::set<primitives::FeatureTypeT>& resetTargets,
    const boost::shared_ptr<UttdetVadFeatureExtractor>& extractor, const VadResetConfig& config) {
  std::vector<std::unique_ptr<Resetter>> resetters;
  if (resetAfterMs != -1) {
    const int32_t frameMs = static_cast<int32_t>(frameModel.frameShiftUsec() / 1000);
    RAVIX_ASSERT(frameMs > 0);
    const int32_t period = resetAfterMs / frameMs;
    if (period <= 0) RAVIX_THROW_AT("Got reset interval of [" + std::to_string(period) + "].");
    resetters.push_back(std::unique_ptr<Resetter>(new FrameBasedResetter(period)));
  }
  if (config.enabled && extractor) {
    const CountingQuery query = makeCountingQuery(true, config.spec, false, false, voteFrameModel(frameModel));
    resetters.push_back(std::unique_ptr<Resetter>(
        new VadBasedResetter(std::unique_ptr<VadVotingQueue>(new VadVotingQueue(extractor, query)))));
  }
  if (resetters.empty()) return {};
  std::unique_ptr<Resetter> resetter;
  if (resetters.size() == 1) {
    resetter = std::move(resetters.front());
  } else {
    resetter.reset(new MultiResetter(std::move(resetters)));
  }
  auto processor = boost::make_shared<VadResetProcessor>(context, std::move(resetter), resetTargets);
  pipeline.appendProcessor(processor);
  return processor;
}

}  // namespace ravix
