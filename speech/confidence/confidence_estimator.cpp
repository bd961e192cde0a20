/*
 * Scores a batch by calling the single-vector estimate on each entry, keeping the input order, and
 * limits scores to the range 0 to 1.
 */
#include "ravix/confidence/confidence_estimator.h"

#include <cmath>

namespace ravix {

ConfidenceEstimator::ConfidenceEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory)
    : featexFactory(std::move(factory)) {}

ConfidenceEstimator::~ConfidenceEstimator() = default;

std::vector<double> ConfidenceEstimator::estimateBatch(const FeatureVectors& featureVectors) {
  std::vector<double> confidences;
  confidences.reserve(featureVectors.size());
  for (const auto& features : featureVectors) confidences.push_back(estimate(features.get()));
  return confidences;
}

// A NaN fails both comparisons and is returned unchanged.
double clampConfidence(double score) {
  if (score > 1) return 1;
  if (score < 0) return 0;
  return score;
}

}  // namespace ravix
