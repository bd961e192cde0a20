// Processor builders: small value objects holding the parts of one scorer
// processor; their one operation builds it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix_export.h"

namespace ravix {

// Lets code that needs a scorer processor call build() through the abstract type, while the
// concrete builder's constructor has already fixed the window, scorer, context and upsampling
// settings.
class RAVIX_API FeatureScorerProcessorBuilder {
 public:
  virtual ~FeatureScorerProcessorBuilder();
  virtual boost::shared_ptr<FeatureScorerProcessorAbc> build() = 0;
};

class RAVIX_API SlidingFeatureWindowScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  // The window and the scorer must belong together: computeScores() takes no frame argument, so
  // the scorer has to be one that reads its features from this same window.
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
  // The default, 0xffffffff, is the largest uint32_t, so no 32-bit backlog count can exceed it.
  uint32_t upsamplingBacklogThreshold_;
};

}  // namespace ravix
