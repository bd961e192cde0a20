#include <stdexcept>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kDimensionMismatch = "The dimension of feature vector is different from model's dimension";

}  // namespace

DotProductEstimator::DotProductEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory,
                                         std::vector<double> modelVector, double offset)
    : ConfidenceEstimator(std::move(factory)), mModelVector(std::move(modelVector)), mOffset(offset) {
  RAVIX_ASSERT(!!featexFactory);
  const auto extractor = featexFactory->create();
  if (static_cast<size_t>(extractor->dimension()) != mModelVector.size()) throw std::runtime_error(kDimensionMismatch);
}

double DotProductEstimator::estimate(const std::vector<double>& features) {
  // The factory's extractors never give another length; a caller's own
  // vector of another length would read past the weights.
  if (features.size() != mModelVector.size()) throw std::runtime_error(kDimensionMismatch);
  double score = mOffset;
  for (size_t i = 0; i < features.size(); ++i) score += features[i] * mModelVector[i];
  return clampConfidence(score);
}

}  // namespace ravix
