#include "ravix/confidence/confidence_featex.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {

namespace {
constexpr int kInfoLevel = 4;
}  // namespace

ConfidenceFeatureProducer::~ConfidenceFeatureProducer() = default;
ConfidenceFeatexFactory::~ConfidenceFeatexFactory() = default;

double applyFeatureTransform(FeatureTransform transform, double x) {
  switch (transform) {
    case FeatureTransform::LOG1P:
      return std::log1p(x);
    case FeatureTransform::RECIP:
      return 1.0 / x;
    case FeatureTransform::RAW:
      break;
  }
  return x;
}

int32_t ConfidenceFeatexAggregate::dimension() const {
  int32_t total = 0;
  for (const auto& component : components) total += component->dimension();
  return total;
}

void ConfidenceFeatexAggregate::extractFeatures(std::vector<double>& features) {
  for (const auto& component : components) component->extractFeatures(features);
}

void ConfidenceFeatexAggregate::addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component) {
  std::string added = component->name();
  for (const std::string& present : componentNames) {
    if (present == added) {
      throw std::runtime_error("Attempted to add component feature extractor " + added +
                               " which is already in the aggregate " + mName);
    }
  }
  components.push_back(component);
  componentNames.push_back(std::move(added));
}

boost::shared_ptr<ConfidenceFeatureExtractor> AggregateFeatexFactory::create() const {
  auto aggregate = boost::make_shared<ConfidenceFeatexAggregate>();
  aggregate->reserveComponents(factories.size());
  for (const auto& factory : factories) aggregate->addComponent(factory->create());
  return aggregate;
}

std::string noDataMessage(const std::string& extractorName) {
  return "No data for ASR confidence feature extractor " + extractorName;
}

void logNoDataOnce(const std::string& extractorName, bool& warned) {
  if (warned) return;
  util::logMessage(kInfoLevel, noDataMessage(extractorName));
  warned = true;
}

}  // namespace ravix
