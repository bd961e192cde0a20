#include <stdexcept>
#include <string>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kContextName = "MlpEstimator";

}  // namespace

MlpEstimator::MlpEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory, std::string inputTag,
                           std::string outputTag, int32_t outputIndex, boost::shared_ptr<inference::Network> network)
    : ConfidenceEstimator(std::move(factory)),
      mInputTag(std::move(inputTag)),
      mOutputTag(std::move(outputTag)),
      mOutputIndex(outputIndex),
      mNetwork(std::move(network)) {
  RAVIX_ASSERT(!!featexFactory);
  RAVIX_ASSERT(!mInputTag.empty());
  RAVIX_ASSERT(!mOutputTag.empty());
  RAVIX_ASSERT(mNetwork);
  const int32_t outputDim = mNetwork->dnnRt.OutputDim(mOutputTag);
  if (mOutputIndex >= outputDim)
    RAVIX_THROW_AT("Output index (" + std::to_string(mOutputIndex) + ") must be less than the DNN output dimensions (" +
                   std::to_string(outputDim) + ").");
  const int32_t featexDim = featexFactory->create()->dimension();
  const int32_t inputDim = mNetwork->dnnRt.InputDim(mInputTag);
  if (featexDim != inputDim)
    RAVIX_THROW_AT(std::string("Confidence DNN and feature extractor dimensions differ.") +
                   " FeatexOut: " + std::to_string(featexDim) + " DnnRtIn: " + std::to_string(inputDim));
  mContext = inference::mapRecurrentComponents(*mNetwork, kContextName, false, {}, {}, 1, true);
}

double MlpEstimator::estimate(const std::vector<double>& features) {
  inference::Matrix input(1, static_cast<int>(features.size()));
  for (size_t c = 0; c < features.size(); ++c) input(0, static_cast<int>(c)) = static_cast<float>(features[c]);
  return run(input).at(0);
}

std::vector<double> MlpEstimator::estimateBatch(const FeatureVectors& featureVectors) {
  if (featureVectors.empty()) throw std::domain_error("Empty Set Of Feature Vectors");
  const size_t columns = featureVectors.front().get().size();
  for (const auto& features : featureVectors) {
    if (features.get().empty()) throw std::domain_error("Empty Set Of Feature Vectors");
    if (features.get().size() != columns) throw std::domain_error("Inconsistent Feature Vector Sizes");
  }
  inference::Matrix input(static_cast<int>(featureVectors.size()), static_cast<int>(columns));
  for (size_t r = 0; r < featureVectors.size(); ++r) {
    const std::vector<double>& features = featureVectors[r].get();
    for (size_t c = 0; c < columns; ++c)
      input(static_cast<int>(r), static_cast<int>(c)) = static_cast<float>(features[c]);
  }
  return run(input);
}

void MlpEstimator::resetState() { mContext->resetState(); }

// One pass over the rows; the clamped confidence column of every output row.
std::vector<double> MlpEstimator::run(const inference::Matrix& input) {
  mContext->setInputCopy(mInputTag, input);
  mContext->propagate();
  const kaldi::Matrix<float> output = copyModelMatrix(*mContext, mOutputTag);
  std::vector<double> confidences;
  confidences.reserve(output.NumRows());
  for (int r = 0; r < output.NumRows(); ++r) confidences.push_back(clampConfidence(output(r, mOutputIndex)));
  return confidences;
}

}  // namespace ravix
