/*
 * Turns a stream of frame payloads into payloads that carry network scores, and builds the scorer
 * and processor that do so. Each payload's features are pushed into a window shared with the
 * scorer. Once the window is full, the scorer runs on one frame out of every mSkipFrameCount + 1,
 * and every payload is published whether or not it got scores. A reset request clears window,
 * scorer and frame counter before the frame that carries it is pushed.
 */
#include "ravix/scorer/tensilrt_feature_scorer_processor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr const char* kProcessorName = "TensilRtFeatureScorer";

}  // namespace

TensilRtFeatureScorerProcessor::TensilRtFeatureScorerProcessor(
    const std::string& name, std::shared_ptr<RecognitionContext> context, boost::shared_ptr<ScorerAbc> scorer,
    boost::shared_ptr<SlidingFirstOrderFeatureWindow> window, uint32_t skipFrameCount, uint32_t publishFrameCount)
    : FeatureScorerProcessorAbc(name, std::move(context), false), mScorer(std::move(scorer)),
      mWindow(std::move(window)), mSkipFrameCount(skipFrameCount), mPublishFrameCount(publishFrameCount) {
  RAVIX_ASSERT(mScorer);
  RAVIX_ASSERT(mWindow);
}

void TensilRtFeatureScorerProcessor::process(PayloadPtr payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  // The reset comes before the push, so this frame becomes the first one in the emptied window.
  if (payload->isResetRequested(mFeatureType)) {
    onSessionEnd();
    util::logMessage(util::LOG_INFO,
                     "Resetting the network at frame [ " + std::to_string(payload->frameIndex()) + "].");
  }
  const auto features = payload->channelFeature(mFeatureType, 0);
  mWindow->pushFrame(*features);
  recordScoredFeatures(*payload, FeatureRowView{static_cast<size_t>(features->Dim()), features->Data()}, 0);
  // While the window is filling, frames pass on without scores and the frame counter stands still,
  // so the first frame that completes the window is scored.
  if (mWindow->framesToFill() > 0) {
    publish(std::move(payload));
    return;
  }
  if (mFrameCounter == 0) attachScores(*payload);
  // With a skip count of 2 the counter runs 0, 1, 2, 0, so one frame is scored and the next two
  // are not. A skip count of 0 scores each frame.
  mFrameCounter = mFrameCounter + 1 > mSkipFrameCount ? 0 : mFrameCounter + 1;
  publish(std::move(payload));
}

void TensilRtFeatureScorerProcessor::attachScores(FramePayload& payload) {
  // The network also runs for frames below mPublishFrameCount, so recurrent state advances even
  // though their scores are not attached.
  mScorer->computeScores();
  const bool published = payload.frameIndex() >= static_cast<int64_t>(mPublishFrameCount);
  auto* multi = dynamic_cast<TensilRtFeatureScorer*>(mScorer.get());
  // A scorer of another type offers just one shelf, which is attached as the decoding scores.
  if (!multi) {
    if (published) payload.addScoreShelf(mScorer->getScoreShelf(), mFeatureType, DECODING_SCORES, std::string());
    return;
  }
  for (const auto& component : multi->posteriorComponents()) {
    auto shelf = multi->getScores(component.second);
    if (published) payload.addScoreShelf(std::move(shelf), mFeatureType, component.first, component.second);
  }
}

void TensilRtFeatureScorerProcessor::onSessionEnd() {
  mWindow->reset();
  mScorer->reset();
  mFrameCounter = 0;
}

TensilRtFeatureScorerBuilder::~TensilRtFeatureScorerBuilder() = default;

boost::shared_ptr<ScorerAbc> TensilRtFeatureScorerBuilder::build() {
  // Any configured LSTM component selects the variant that rotates decoders and feeds state back.
  if (networkConfig_->lstmComponents.empty()) {
    return boost::make_shared<TensilRtFeatureScorer>(config_, window_, networkConfig_, network_, featureType_);
  }
  return boost::make_shared<TensilRtCrnnFeatureScorer>(config_, window_, networkConfig_, network_, featureType_);
}

boost::shared_ptr<FeatureScorerProcessorAbc> TensilRtFeatureScorerProcessorBuilder::build() {
  // Scorer and processor must hold this same window: the processor pushes frames into it and the
  // scorer reads them from it.
  auto window = boost::make_shared<SlidingFirstOrderFeatureWindow>(config_.frameCount);
  if (settings_.fallbackBacklogThreshold != -1) {
    throw std::runtime_error("Fallback upsampling not implemented for TensilRT scorer.");
  }
  auto scorer = TensilRtFeatureScorerBuilder(config_, networkConfig_, window, network_, featureType_).build();
  auto processor = boost::make_shared<TensilRtFeatureScorerProcessor>(
      kProcessorName, context_, scorer, window, settings_.skipFrameCount, settings_.publishFrameCount);
  if (auto* multi = dynamic_cast<TensilRtFeatureScorer*>(scorer.get())) {
    // The processor looks up resets and features by this type, so it is set before the processor
    // is handed out.
    processor->setFeatureType(multi->featureType());
    context_->setNetworkOutputComponents(multi->outputComponents());
    context_->setNetworkInputComponents(multi->inputComponents());
  }
  return processor;
}

}  // namespace ravix
