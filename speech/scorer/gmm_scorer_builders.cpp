/*
 * Builds the Gaussian-mixture scorers and the processors that run them within a recognition
 * context. A scorer builder joins a model to a window it is given; a windowed processor builder
 * first creates the window, passes it to the matching scorer builder and then hands the same
 * window and the scorer to windowProcessor. Using one window object for both is essential, as they
 * must refer to the same frames. The Kaldi variant has no window and wraps its model in a
 * ScoreShelf.
 */
#include "ravix/scorer/gmm_scorer_builders.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/scorer/on_demand_gmm_scorers.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// Mixture scorers score frame by frame: no upsampling, no backlog rule.
boost::shared_ptr<FeatureScorerProcessorAbc> windowProcessor(boost::shared_ptr<SlidingFeatureWindowAbc> window,
                                                             boost::shared_ptr<ScorerAbc> scorer,
                                                             std::shared_ptr<RecognitionContext> context) {
  return SlidingFeatureWindowScorerProcessorBuilder(std::move(window), std::move(scorer), std::move(context), false,
                                                    SlidingFeatureWindowScorerProcessor::kNoBacklogThreshold)
      .build();
}

}  // namespace

ScorerBuilder::~ScorerBuilder() = default;

boost::shared_ptr<ScorerAbc> RavixGmmFeatureScorerBuilder::build() {
  RAVIX_ASSERT(model_);
  return boost::make_shared<OnDemandDiagGmmFeatureBatchScorer>(model_, window_, config_.acousticScale,
                                                               config_.maxApprox);
}

boost::shared_ptr<ScorerAbc> QuantizedGmmFeatureScorerBuilder::build() {
  RAVIX_ASSERT(model_);
  return boost::make_shared<FixedPointOnDemandDiagGmmFeatureBatchScorerInternal>(model_, window_, config_.acousticScale,
                                                                                 config_.maxApprox);
}

// The model and window are shared with the scorer, so they live on after this builder is gone.
boost::shared_ptr<ScorerAbc> HierarchicalGmmFeatureScorerBuilder::build() {
  RAVIX_ASSERT(model_);
  return boost::make_shared<HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal>(
      model_, window_, static_cast<int32_t>(config_.shortlistSize), config_.acousticScale, config_.maxApprox);
}

// The acoustic scale goes into the ScoreShelf here, not into a scorer as in the other builders.
boost::shared_ptr<FeatureScorerProcessorAbc> KaldiGmmFeatureScorerProcessorBuilder::build() {
  RAVIX_ASSERT(model_);
  return boost::make_shared<KaldiDiagGmmFeatureScorerProcessor>(
      context_, boost::make_shared<ScoreShelf>(model_, config_.acousticScale));
}

boost::shared_ptr<FeatureScorerProcessorAbc> RavixGmmFeatureScorerProcessorBuilder::build() {
  RAVIX_ASSERT(model_);
  // The configured batch size sets the window size, and the window has to exist before the scorer
  // that refers to it.
  auto window = boost::make_shared<SlidingFirstAndSecondDiagOrderFeatureWindow>(static_cast<int>(config_.batchSize));
  auto scorer = RavixGmmFeatureScorerBuilder(config_, model_, window).build();
  return windowProcessor(window, scorer, context_);
}

boost::shared_ptr<FeatureScorerProcessorAbc> QuantizedGmmFeatureScorerProcessorBuilder::build() {
  RAVIX_ASSERT(model_);
  // The window quantises with the quantiser the model was quantised with;
  // both come from the one configured scale.
  const auto& quantizer = model_->quantizer();
  // Exact float comparison is intended, because both sides should be the same configured number. A
  // model quantised at 16 under a configuration of 20 is refused, not rescaled.
  if (quantizer->scale() != config_.quantizationScale) {
    throw std::invalid_argument("Quantised model was quantised at scale " + std::to_string(quantizer->scale()) +
                                ", the scorer is configured for " + std::to_string(config_.quantizationScale));
  }
  // Sharing the quantiser object keeps features and parameters at one scale, which the fixed-point
  // sums depend on. The window length is kWindowFrames here, not the batch size.
  auto window = boost::make_shared<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow>(kWindowFrames, quantizer);
  auto scorer = QuantizedGmmFeatureScorerBuilder(config_, model_, window).build();
  return windowProcessor(window, scorer, context_);
}

// Takes no ready model but loads it on each call, so a missing or corrupt file makes build()
// throw.
boost::shared_ptr<FeatureScorerProcessorAbc> HierarchicalGmmFeatureScorerProcessorBuilder::build() {
  // Either loader's result fits this pointer. A boost shared_ptr remembers how to destroy the
  // object it was created with, so the mapped variant is destroyed as its own type.
  boost::shared_ptr<const HierarchicalDiagGmmModel> model;
  if (config_.isMap) {
    model = mapHierarchicalModel(config_.modelFilePath);
  } else {
    model = readHierarchicalModel(config_.modelFilePath);
  }
  auto window = boost::make_shared<SlidingFirstAndSecondDiagOrderFeatureWindow>(static_cast<int>(config_.batchSize));
  auto scorer = HierarchicalGmmFeatureScorerBuilder(config_, model, window).build();
  return windowProcessor(window, scorer, context_);
}

}  // namespace ravix
