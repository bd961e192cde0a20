// The result stages' confidence builders: one estimator per configured
// confidence task, over the task's feature-extractor factory.
#include <boost/make_shared.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

// Only the conversion is guarded: an error thrown by getMember passes through unchanged, while a
// failed asDouble is rethrown as a logic_error that names the key, which the converter's own
// message need not do.
double NumberMember(const Json& object, const std::string& key) {
  const Json::Ptr member = object.getMember(key);
  try {
    return member->asDouble();
  } catch (const std::exception& e) {
    throw std::logic_error("Conversion of value for key \"" + key + "\" failed: " + e.what());
  }
}

// Values keep the array's order, and an empty array gives an empty vector. Unlike in NumberMember,
// a failed conversion passes through without a key in its message.
std::vector<double> NumberElements(const Json& array) {
  std::vector<double> values;
  for (const auto& element : array.elements()) values.push_back(element->asDouble());
  return values;
}

boost::shared_ptr<ConfidenceEstimator> BuildDotProduct(const Json& config,
                                                       const boost::shared_ptr<ConfidenceFeatexFactory>& factory) {
  const double offset = NumberMember(config, "offset");
  std::vector<double> weights = NumberElements(*config.getMember("model_vector"));
  return boost::make_shared<DotProductEstimator>(factory, std::move(weights), offset);
}

boost::shared_ptr<ConfidenceEstimator> BuildMlp(const Json& config,
                                                const boost::shared_ptr<ConfidenceFeatexFactory>& factory,
                                                const std::string& configDirectory,
                                                const boost::shared_ptr<DnnRtSource>& dnnRtSource) {
  const std::string mlpFilepath = config.getMember("filepath")->asString();
  const std::string inputTag = config.getMember("input_tag")->asString();
  const std::string outputTag = config.getMember("output_tag")->asString();
  const int64_t outputIndex = config.getMember("output_index")->asInt64();
  // These checks and the ones below come before the load, so a bad setting or a null source stops
  // the build before a network is read.
  RAVIX_ASSERT(!mlpFilepath.empty());
  RAVIX_ASSERT(!inputTag.empty());
  RAVIX_ASSERT(!outputTag.empty());
  // Zero is refused as well as negative values, so the smallest accepted index is 1.
  if (outputIndex <= 0)
    RAVIX_THROW_AT(std::string("Expected ") + "outputIndex" + " to be positive but it was actually " +
                   std::to_string(outputIndex));
  RAVIX_ASSERT(dnnRtSource);
  // Indices past 32 bits cannot be a column of any network output.
  const int32_t column = outputIndex > INT32_MAX ? INT32_MAX : static_cast<int32_t>(outputIndex);
  // The configured path is resolved against configDirectory, and the loaded network is then handed
  // to the estimator.
  auto network = dnnRtSource->load(resolvePathRelativeTo(configDirectory, mlpFilepath));
  return boost::make_shared<MlpEstimator>(factory, inputTag, outputTag, column, std::move(network));
}

}  // namespace

// The estimator's "name" selects the branch by exact, case-sensitive match, so "mlp" ends in the
// exception at the bottom. "config" is looked up only for DotProduct and MLP; a
// FeatureZeroPassthrough section can do without it. configDirectory and networkSource matter to
// the MLP branch alone, which is where a null source is rejected.
boost::shared_ptr<ConfidenceEstimator> buildConfidenceEstimator(
    const Json& section, const boost::shared_ptr<ConfidenceFeatexFactory>& featexFactory,
    const std::string& configDirectory, const boost::shared_ptr<DnnRtSource>& networkSource) {
  const Json::Ptr estimator = section.getMember("estimator");
  const std::string kind = estimator->getMember("name")->asString();
  if (kind == "FeatureZeroPassthrough") return boost::make_shared<FeatureZeroPassthroughEstimator>(featexFactory);
  if (kind == "DotProduct") return BuildDotProduct(*estimator->getMember("config"), featexFactory);
  if (kind == "MLP") return BuildMlp(*estimator->getMember("config"), featexFactory, configDirectory, networkSource);
  throw std::runtime_error("Unknown confidence estimator type " + kind);
}

}  // namespace ravix
