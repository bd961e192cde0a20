#include "ravix/scorer/processor_builders.h"

#include <boost/make_shared.hpp>

namespace ravix {

FeatureScorerProcessorBuilder::~FeatureScorerProcessorBuilder() = default;

boost::shared_ptr<FeatureScorerProcessorAbc> SlidingFeatureWindowScorerProcessorBuilder::build() {
  return boost::make_shared<SlidingFeatureWindowScorerProcessor>(context_, window_, scorer_, allowUpsampling_,
                                                                  upsamplingBacklogThreshold_);
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureBatchScorerProcessorBuilder::build() {
  return boost::make_shared<FeatureBatchScorerProcessor>(context_, sources_, scorer_, frameModel_, settings_);
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureBatchScorerForwardingProcessorBuilder::build() {
  return boost::make_shared<FeatureBatchScorerForwardingProcessor>(context_, sources_, scorer_, frameModel_, settings_);
}

}  // namespace ravix
