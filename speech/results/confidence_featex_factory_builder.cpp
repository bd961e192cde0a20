/*
 * Turns the "featex" list of a confidence configuration into one aggregate factory, with one child
 * factory per list entry. The children are made with the builder's recognition context and data
 * store.
 */
#include "ravix/confidence/confidence_featex_factory_builder.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/json.h"
#include "ravix/util/located_error.h"

namespace ravix {

ConfidenceFeatexFactoryBuilder::~ConfidenceFeatexFactoryBuilder() = default;

boost::shared_ptr<ConfidenceFeatexFactory> ConfidenceFeatexFactoryBuilder::build(
    const boost::shared_ptr<const Json>& jsonConfig) {
  RAVIX_ASSERT(jsonConfig);
  const auto list = jsonConfig->getMember("featex");
  if (list->size() == 0) throw std::runtime_error("Confidence config file did not declare any token feature extractors");
  auto aggregate = boost::make_shared<AggregateFeatexFactory>();
  // The children keep the order of the configuration list. An exception from any entry abandons
  // the whole aggregate, so callers never get a partial one.
  for (size_t i = 0; i < list->size(); ++i) {
    aggregate->factories.push_back(createFeatexFactory(*list->at(i), mRecognitionContext, mDataStore));
  }
  return aggregate;
}

}  // namespace ravix
