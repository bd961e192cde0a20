// Confidence estimators: each owns the feature-extractor factory of one
// confidence task and maps the feature vector of one scored unit to a
// confidence clamped to [0, 1] (a score that is not a number passes).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_feature_extractor.h"
#include "ravix/inference/inference.h"
#include "ravix_export.h"

namespace ravix {

class DnnRtSource;
class Json;

class RAVIX_API ConfidenceEstimator {
 public:
  using FeatureVectors = std::vector<std::reference_wrapper<const std::vector<double>>>;

  virtual ~ConfidenceEstimator();
  boost::shared_ptr<ConfidenceFeatureExtractor> createFeatureExtractor() const { return featexFactory->create(); }
  virtual double estimate(const std::vector<double>& features) = 0;
  // One confidence per vector, in order; here estimate on each in turn.
  virtual std::vector<double> estimateBatch(const FeatureVectors& featureVectors);
  virtual void resetState() {}

  const boost::shared_ptr<ConfidenceFeatexFactory> featexFactory;

 protected:
  explicit ConfidenceEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory);
};

// s > 1 gives 1, s < 0 gives 0; anything else, NaN too, is returned.
RAVIX_API double clampConfidence(double score);

// The single feature of a one-dimensional vector; another length fails
// with "FeatureZeroPassthroughEstimator expects a 1-dimentional feature
// vector. It was passed a <n>-dimensional feature vector.".
class RAVIX_API FeatureZeroPassthroughEstimator : public ConfidenceEstimator {
 public:
  explicit FeatureZeroPassthroughEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory);
  double estimate(const std::vector<double>& features) override;
};

// offset + features . weights, summed from the offset in feature order. The
// factory's extractors must have as many values as there are weights ("The
// dimension of feature vector is different from model's dimension"); a
// vector of another length fails with the same text.
class RAVIX_API DotProductEstimator : public ConfidenceEstimator {
 public:
  DotProductEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory, std::vector<double> modelVector,
                      double offset);
  double estimate(const std::vector<double>& features) override;

 private:
  std::vector<double> mModelVector;
  double mOffset;
};

// A small network of the runtime: the features go to input `inputTag` as
// one row (a batch as one row per vector, run once), and the confidence is
// column `outputIndex` of output `outputTag`.
class RAVIX_API MlpEstimator : public ConfidenceEstimator {
 public:
  MlpEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory, std::string inputTag, std::string outputTag,
               int32_t outputIndex, boost::shared_ptr<inference::Network> network);
  double estimate(const std::vector<double>& features) override;
  // "Empty Set Of Feature Vectors" (std::domain_error) for no vectors or an
  // empty one, "Inconsistent Feature Vector Sizes" for ragged ones.
  std::vector<double> estimateBatch(const FeatureVectors& featureVectors) override;
  void resetState() override;

 private:
  // The input rows, kept from batch to batch while the shape stays.
  void fitInput(size_t rows, size_t columns);
  std::vector<double> run();

  std::string mInputTag;
  std::string mOutputTag;
  int32_t mOutputIndex;
  boost::shared_ptr<inference::Network> mNetwork;
  boost::shared_ptr<TensilRtModel> mContext;
  inference::Matrix mInput;
};

// The estimator `section["estimator"]` describes over the task's factory:
// "FeatureZeroPassthrough", "DotProduct" ("config": "offset",
// "model_vector") or "MLP" ("config": "filepath" relative to
// `configDirectory`, "input_tag", "output_tag", "output_index" >= 1, the
// network loaded through `networkSource`, which may be null when no MLP is
// configured). Another name fails with "Unknown confidence estimator type
// <name>".
RAVIX_API boost::shared_ptr<ConfidenceEstimator> buildConfidenceEstimator(
    const Json& section, const boost::shared_ptr<ConfidenceFeatexFactory>& featexFactory,
    const std::string& configDirectory, const boost::shared_ptr<DnnRtSource>& networkSource);

}  // namespace ravix
