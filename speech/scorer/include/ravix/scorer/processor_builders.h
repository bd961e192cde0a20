// Processor builders: small value objects holding the parts of one scorer
// processor; their one operation builds it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/scorer/feature_batch_scorer_processor.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureScorerProcessorBuilder {
 public:
  virtual ~FeatureScorerProcessorBuilder();
  virtual boost::shared_ptr<FeatureScorerProcessorAbc> build() = 0;
};

class RAVIX_API SlidingFeatureWindowScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  SlidingFeatureWindowScorerProcessorBuilder(
      boost::shared_ptr<SlidingFeatureWindowAbc> window, boost::shared_ptr<ScorerAbc> scorer,
      std::shared_ptr<RecognitionContext> context, bool allowUpsampling = false,
      uint32_t upsamplingBacklogThreshold = SlidingFeatureWindowScorerProcessor::kNoBacklogThreshold)
      : window_(std::move(window)), scorer_(std::move(scorer)), context_(std::move(context)),
        allowUpsampling_(allowUpsampling), upsamplingBacklogThreshold_(upsamplingBacklogThreshold) {}

  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  boost::shared_ptr<SlidingFeatureWindowAbc> window_;
  boost::shared_ptr<ScorerAbc> scorer_;
  std::shared_ptr<RecognitionContext> context_;
  bool allowUpsampling_;
  uint32_t upsamplingBacklogThreshold_;
};

// Holds the parts of a batch scorer processor in the order the processor
// takes them.
class RAVIX_API FeatureBatchScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  FeatureBatchScorerProcessorBuilder(std::vector<boost::shared_ptr<BatchFeatureWindow>> sources,
                                     boost::shared_ptr<BatchScorer> scorer, std::shared_ptr<RecognitionContext> context,
                                     const RavixRecognitionFrameModel& frameModel, FeatureBatchScorerSettings settings)
      : sources_(std::move(sources)), scorer_(std::move(scorer)), context_(std::move(context)),
        frameModel_(frameModel), settings_(std::move(settings)) {}

  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 protected:
  std::vector<boost::shared_ptr<BatchFeatureWindow>> sources_;
  boost::shared_ptr<BatchScorer> scorer_;
  std::shared_ptr<RecognitionContext> context_;
  RavixRecognitionFrameModel frameModel_;
  FeatureBatchScorerSettings settings_;
};

// The same parts; builds the variant that answers the session-end
// hand-shake with the network's final frames.
class RAVIX_API FeatureBatchScorerForwardingProcessorBuilder : public FeatureBatchScorerProcessorBuilder {
 public:
  using FeatureBatchScorerProcessorBuilder::FeatureBatchScorerProcessorBuilder;
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;
};

}  // namespace ravix
