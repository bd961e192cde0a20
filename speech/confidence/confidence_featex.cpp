#include "ravix/confidence/confidence_featex.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "ravix/confidence/featex_allocation.h"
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

FeatexEventKinds ConfidenceFeatexAggregate::consumedEvents() const {
  FeatexEventKinds kinds = 0;
  for (const auto& component : components) kinds |= component->consumedEvents();
  return kinds;
}

void ConfidenceFeatexAggregate::addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component) {
  // Components the factory added unchecked have their names taken now.
  for (size_t i = componentNames.size(); i < components.size(); ++i) componentNames.push_back(components[i]->name());
  std::string added = component->name();
  for (const std::string& present : componentNames) {
    if (present == added) {
      throw std::runtime_error("Attempted to add component feature extractor " + added +
                               " which is already in the aggregate " + kName);
    }
  }
  addCheckedComponent(component);
  componentNames.push_back(std::move(added));
}

void ConfidenceFeatexAggregate::addCheckedComponent(boost::shared_ptr<ConfidenceFeatureExtractor> component) {
  components.push_back(std::move(component));
  routes.reset();
}

const std::shared_ptr<const ConfidenceFeatexAggregate::Routes>& ConfidenceFeatexAggregate::routed() {
  if (routes) return routes;
  auto made = std::make_shared<Routes>();
  std::vector<FeatexEventKinds> kinds;
  kinds.reserve(components.size());
  for (const auto& component : components) kinds.push_back(component->consumedEvents());
  for (size_t k = 0; k < kKinds; ++k) {
    made->begin[k] = static_cast<uint32_t>(made->components.size());
    for (size_t c = 0; c < components.size(); ++c)
      if ((kinds[c] & featexEventBit(static_cast<FeatexEventKind>(k))) != 0)
        made->components.push_back(static_cast<uint32_t>(c));
  }
  made->begin[kKinds] = static_cast<uint32_t>(made->components.size());
  routes = std::move(made);
  return routes;
}

std::shared_ptr<const AggregateFeatexFactory::Plan> AggregateFeatexFactory::currentPlan() const {
  auto plan = std::atomic_load(&mPlan);
  if (!plan || plan->factories.size() != factories.size()) return nullptr;
  for (size_t i = 0; i < factories.size(); ++i)
    if (plan->factories[i] != factories[i]) return nullptr;
  return plan;
}

boost::shared_ptr<ConfidenceFeatureExtractor> AggregateFeatexFactory::create() const {
  auto aggregate = makeFeatex<ConfidenceFeatexAggregate>();
  aggregate->reserveComponents(factories.size());
  if (const auto plan = currentPlan()) {
    for (const auto& factory : factories) aggregate->addCheckedComponent(factory->create());
    aggregate->routes = plan->routes;
    return aggregate;
  }
  // Names and the kinds read depend on the factories only: what holds for
  // this aggregate holds for every later one.
  for (const auto& factory : factories) aggregate->addComponent(factory->create());
  auto plan = std::make_shared<Plan>();
  plan->factories = factories;
  plan->routes = aggregate->routed();
  std::atomic_store(&mPlan, std::shared_ptr<const Plan>(std::move(plan)));
  return aggregate;
}

std::string noDataMessage(const std::string& extractorName) {
  return "No data for ASR confidence feature extractor " + extractorName;
}

void logNoDataOnce(const ConfidenceFeatureProducer& extractor, bool& warned) {
  if (warned) return;
  warned = true;
  // Dropped lines are not built: many tokens have no frames.
  if (util::logLevelWritten(kInfoLevel)) util::logMessage(kInfoLevel, noDataMessage(extractor.name()));
}

}  // namespace ravix
