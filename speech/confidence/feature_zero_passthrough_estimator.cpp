/*
 * Uses a lone feature directly as the confidence, clamped to [0, 1]: 1.7 gives 1 and 0.4 stays
 * 0.4. The constructor asserts that there is a factory, and estimate throws for an empty or longer
 * vector.
 */
#include <string>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/util/located_error.h"

namespace ravix {

FeatureZeroPassthroughEstimator::FeatureZeroPassthroughEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory)
    : ConfidenceEstimator(std::move(factory)) {
  RAVIX_ASSERT(!!featexFactory);
}

double FeatureZeroPassthroughEstimator::estimate(const std::vector<double>& features) {
  if (features.size() != 1)
    throw std::runtime_error(std::string("FeatureZeroPassthroughEstimator expects a 1-dimentional feature vector. ") +
                             "It was passed a " + std::to_string(features.size()) + "-dimensional feature vector.");
  return clampConfidence(features[0]);
}

}  // namespace ravix
