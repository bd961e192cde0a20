#include "ravix/scorer/processor_builders.h"

#include <boost/make_shared.hpp>

namespace ravix {

FeatureScorerProcessorBuilder::~FeatureScorerProcessorBuilder() = default;

boost::shared_ptr<FeatureScorerProcessorAbc> SlidingFeatureWindowScorerProcessorBuilder::build() {
  return boost::make_shared<SlidingFeatureWindowScorerProcessor>(context_, window_, scorer_, allowUpsampling_,
                                                                  upsamplingBacklogThreshold_);
}

}  // namespace ravix
