// Confidence feature extraction, the shared parts: the transforms and
// statistics extractors are parameterised with and the aggregate of the
// configured extractors. An extractor watches the meta-data events
// of one scored unit (a token, an utterance hypothesis, a directedness
// interval) and appends its values to the unit's feature vector. Factories
// hold only configuration, never change and are shared across threads; an
// extractor serves one unit and is then dropped.
#pragma once

#include <array>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_feature_extractor.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

enum class FeatureTransform : int32_t { RAW = 0, LOG1P = 1, RECIP = 2 };

RAVIX_API double applyFeatureTransform(FeatureTransform transform, double x);

// Reduces the values an extractor collected to one number.
using StatisticFunction = boost::function<double(const std::vector<double>&)>;

// The configured components' values, concatenated in configuration order.
// Each event goes only to the components that read its kind.
class RAVIX_API ConfidenceFeatexAggregate : public ConfidenceFeatureExtractor {
 public:
  std::string name() const override { return kName; }
  int32_t dimension() const override;
  void extractFeatures(std::vector<double>& features) override;
  FeatexEventKinds consumedEvents() const override;
  // "Attempted to add component feature extractor <name> which is already
  // in the aggregate FeatexAggregate" for a name already present.
  void addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component);
  // Kept in the extractors' own storage, as they are.
  using Components = std::vector<boost::shared_ptr<ConfidenceFeatureExtractor>,
                                 FeatexAllocator<boost::shared_ptr<ConfidenceFeatureExtractor>>>;
  const Components& getComponents() const { return components; }
  void reserveComponents(size_t count) { components.reserve(count); }

  void visit(const AcousticEmbeddingMetaDataEvent& e) override { forward(e); }
  void visit(const ConfusionNetworkArcEvent& e) override { forward(e); }
  void visit(const PerFrameEnergy& e) override { forward(e); }
  void visit(const PerFrameCostEntropy& e) override { forward(e); }
  void visit(const PerFrameProcessEmittingData& e) override { forward(e); }
  void visit(const PerFrameProcessNonemittingData& e) override { forward(e); }
  void visit(const NbestHypothesisGenerationEvent& e) override { forward(e); }
  void visit(const TokenConfidenceEvent& e) override { forward(e); }
  void visit(const HypothesisConfidenceEvent& e) override { forward(e); }
  void visit(const UttConfidenceMetaDataEvent& e) override { forward(e); }
  void visit(const PerFrameEndPointingData& e) override { forward(e); }
  void visit(const UtteranceDecoderScoreEvent& e) override { forward(e); }
  void visit(const DirectednessFrameFeatureEvent& e) override { forward(e); }

 private:
  friend class AggregateFeatexFactory;
  static constexpr const char* kName = "FeatexAggregate";
  static constexpr size_t kKinds = static_cast<size_t>(FeatexEventKind::COUNT);

  // The indexes of the components that read each kind, in configuration
  // order, kind after kind: kind k's are [begin[k], begin[k + 1]).
  struct Routes {
    std::vector<uint32_t> components;
    std::array<uint32_t, kKinds + 1> begin{};
  };

  // Without the name check: the factory checked its names once.
  void addCheckedComponent(boost::shared_ptr<ConfidenceFeatureExtractor> component);
  const std::shared_ptr<const Routes>& routed();

  template <typename Event>
  void forward(const Event& e) {
    const Routes& r = *routed();
    constexpr size_t kind = static_cast<size_t>(FeatexEventKindOf<Event>::value);
    for (uint32_t i = r.begin[kind]; i < r.begin[kind + 1]; ++i) components[r.components[i]]->visit(e);
  }

  Components components;
  // The components' names, taken when addComponent first checks a name.
  std::vector<std::string> componentNames;
  // Null until the first event after a component was added.
  std::shared_ptr<const Routes> routes;
};

// What it creates never changes: the first aggregate's component names are
// checked and its routes of events kept for every later one (made anew if
// the factories changed since).
class RAVIX_API AggregateFeatexFactory : public ConfidenceFeatexFactory {
 public:
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;

  std::vector<boost::shared_ptr<ConfidenceFeatexFactory>> factories;

 private:
  struct Plan {
    std::vector<boost::shared_ptr<ConfidenceFeatexFactory>> factories;
    std::shared_ptr<const ConfidenceFeatexAggregate::Routes> routes;
  };
  // The plan, when it was made for the current factories.
  std::shared_ptr<const Plan> currentPlan() const;

  mutable std::shared_ptr<const Plan> mPlan;
};

// The INFO line of an extractor that collected nothing.
RAVIX_API std::string noDataMessage(const std::string& extractorName);
// Logs noDataMessage once per extractor: sets the flag it is given.
RAVIX_API void logNoDataOnce(const ConfidenceFeatureProducer& extractor, bool& warned);

}  // namespace ravix
