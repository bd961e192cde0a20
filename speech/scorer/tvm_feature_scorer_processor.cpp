/*
 * Scores feature frames with a TVM network as they pass through the pipeline. The processor and
 * the scorer share one sliding window: process() pushes each frame into it, and once it is full
 * the scorer reads it back, so the scores travel on with the payload that completed the window.
 * The builders create that window, hand it to both sides and pick the scorer by its configured
 * type. Window, scorer state and frame counter are reset together when a session ends.
 */
#include "ravix/scorer/tvm_feature_scorer_processor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kTvmDefaultComponent = "default";

}  // namespace

const std::string TvmFeatureScorerProcessor::NAME = "TvmFeatureScorer";

TvmFeatureScorerProcessor::TvmFeatureScorerProcessor(std::shared_ptr<RecognitionContext> context,
                                                     boost::shared_ptr<ScorerAbc> scorer,
                                                     boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window,
                                                     uint32_t skipFrameCount)
    : FeatureScorerProcessorAbc(NAME, std::move(context), false), mScorer(std::move(scorer)),
      mWindow(std::move(window)), mSkipFrameCount(skipFrameCount) {
  RAVIX_ASSERT(mScorer);
  RAVIX_ASSERT(mWindow);
}

void TvmFeatureScorerProcessor::process(PayloadPtr payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const auto features = payload->channelFeature(primitives::FeatureTypeT(), 0);
  RAVIX_ASSERT(features);
  mWindow->push(features->Data(), features->Dim());
  recordScoredFeatures(*payload, FeatureRowView{static_cast<size_t>(features->Dim()), features->Data()}, 0);
  if (mWindow->full()) {
    // The counter runs from 0 to mSkipFrameCount and scores are computed only at 0. With a skip
    // count of 2 it goes 0, 1, 2, 0, so one frame in three is scored; with 0 every frame is.
    // Frames that arrive before the window is full do not move it.
    if (mFrameCounter == 0) attachScores(*payload);
    mFrameCounter = mFrameCounter + 1 > mSkipFrameCount ? 0 : mFrameCounter + 1;
  }
  publish(std::move(payload));
}

void TvmFeatureScorerProcessor::attachScores(FramePayload& payload) {
  mScorer->computeScores();
  const boost::shared_ptr<ScoreShelfAbc> shelf = mScorer->getScoreShelf();
  payload.addScoreShelf(shelf, primitives::FeatureTypeT(), DECODING_SCORES, std::string());
  const auto* crnn = dynamic_cast<const CrnnScorerInterface*>(mScorer.get());
  if (!crnn || !shelf) return;
  const uint32_t n = crnn->decoderCount(kTvmDefaultComponent);
  const uint32_t i = crnn->currentDecoder(kTvmDefaultComponent);
  // The shelf is split into one equal block per decoder, and the metric is the first score of the
  // current decoder's block. With 6000 scores, 3 decoders and current decoder 1, the block size is
  // 2000 and index 2000 is read.
  const int blockSize = shelf->numScores() / static_cast<int>(n);
  getContext()->add(boost::shared_ptr<const MetricsEvent>(
      boost::make_shared<SingleFloatMetricsEvent>(shelf->getScore(static_cast<int>(i) * blockSize))));
}

// Clearing the window means the next session gets no scores until it has pushed a full window of
// its own frames.
void TvmFeatureScorerProcessor::onSessionEnd() {
  mWindow->clear();
  mScorer->reset();
  mFrameCounter = 0;
}

boost::shared_ptr<ScorerAbc> TvmFeatureScorerBuilder::build() {
  if (config_.scorerType == "cnn") {
    return boost::make_shared<TvmScorer>(config_, window_, pool_, inputDump_, outputDump_);
  }
  if (config_.scorerType != "crnn") RAVIX_THROW_AT("Invalid TVM scorer type: " + config_.scorerType);
  auto scorer = boost::make_shared<TvmCrnnScorer>(config_, window_, pool_, inputDump_, outputDump_);
  const uint32_t n = config_.lstmDecodersCount;
  scorer->setDecoderCount(kTvmDefaultComponent, n);
  // The LSTM nodes found in the graph get the same decoder count as the default component.
  for (const TvmRtEnv::LstmNode& node : scorer->env().lstmNodes()) scorer->setDecoderCount(node.name, n);
  scorer->publishMatrixShelf();
  return scorer;
}

boost::shared_ptr<FeatureScorerProcessorAbc> TvmFeatureScorerProcessorBuilder::build() {
  auto window = boost::make_shared<OneDimensionalSlidingFeatureWindow>(static_cast<int32_t>(config_.numFeaturesInput),
                                                                       static_cast<int32_t>(config_.windowSizeNumFrames));
  if (settings_.fallbackBacklogThreshold != -1) {
    throw std::runtime_error("Fallback upsampling not implemented for TVM scorer.");
  }
  auto scorer = TvmFeatureScorerBuilder(config_, window, pool_, inputDump_, outputDump_).build();
  return boost::make_shared<TvmFeatureScorerProcessor>(context_, scorer, window, settings_.skipFrameCount);
}

}  // namespace ravix
