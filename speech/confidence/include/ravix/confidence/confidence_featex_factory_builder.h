// Builds the feature-extractor factory of one confidence task from the
// task's configuration section: its "featex" list, in order, becomes one
// aggregate factory.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "ravix/confidence/confidence_featex.h"
#include "ravix_export.h"

namespace ravix {

class Json;
class RecognitionContext;
class TokenStaticData;

class RAVIX_API ConfidenceFeatexFactoryBuilder {
 public:
  // The data store may be null when the model has no static confidence data.
  ConfidenceFeatexFactoryBuilder(std::shared_ptr<RecognitionContext> recognitionContext,
                                 std::shared_ptr<const TokenStaticData> dataStore)
      : mRecognitionContext(std::move(recognitionContext)), mDataStore(std::move(dataStore)) {}
  virtual boost::shared_ptr<ConfidenceFeatexFactory> build(const boost::shared_ptr<const Json>& jsonConfig);
  virtual ~ConfidenceFeatexFactoryBuilder();

 private:
  std::shared_ptr<RecognitionContext> mRecognitionContext;
  std::shared_ptr<const TokenStaticData> mDataStore;
};

// One entry of "featex": {"name": ..., "config": {...}}.
RAVIX_API boost::shared_ptr<ConfidenceFeatexFactory> createFeatexFactory(
    const Json& featureJson, const std::shared_ptr<RecognitionContext>& recognitionContext,
    const std::shared_ptr<const TokenStaticData>& dataStore);

// The configuration's names of a transform (any case) and of a statistic.
RAVIX_API FeatureTransform parseFeatureTransform(const std::string& name);
RAVIX_API StatisticFunction parseStatisticFunction(const std::string& name);

}  // namespace ravix
