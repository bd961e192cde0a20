// Confidence feature extraction, the shared parts: the transforms and
// statistics extractors are parameterised with and the aggregate of the
// configured extractors. An extractor watches the meta-data events
// of one scored unit (a token, an utterance hypothesis, a directedness
// interval) and appends its values to the unit's feature vector. Factories
// hold only configuration, never change and are shared across threads; an
// extractor serves one unit and is then dropped.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_feature_extractor.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

enum class FeatureTransform : int32_t { RAW = 0, LOG1P = 1, RECIP = 2 };

RAVIX_API double applyFeatureTransform(FeatureTransform transform, double x);

// Reduces the values an extractor collected to one number.
using StatisticFunction = boost::function<double(const std::vector<double>&)>;

// The configured components' values, concatenated in configuration order.
class RAVIX_API ConfidenceFeatexAggregate : public ConfidenceFeatureExtractor {
 public:
  ConfidenceFeatexAggregate() : mName("FeatexAggregate") {}
  std::string name() const override { return mName; }
  int32_t dimension() const override;
  void extractFeatures(std::vector<double>& features) override;
  // "Attempted to add component feature extractor <name> which is already
  // in the aggregate FeatexAggregate" for a name already present.
  void addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component);
  const std::vector<boost::shared_ptr<ConfidenceFeatureExtractor>>& getComponents() const { return components; }
  void reserveComponents(size_t count) {
    components.reserve(count);
    componentNames.reserve(count);
  }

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
  template <typename Event>
  void forward(const Event& e) {
    for (const auto& component : components) component->visit(e);
  }

  std::string mName;
  std::vector<boost::shared_ptr<ConfidenceFeatureExtractor>> components;
  // The components' names, each taken once when it was added: an aggregate
  // is made for every scored unit, and names are built on every call.
  std::vector<std::string> componentNames;
};

class RAVIX_API AggregateFeatexFactory : public ConfidenceFeatexFactory {
 public:
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;

  std::vector<boost::shared_ptr<ConfidenceFeatexFactory>> factories;
};

// The INFO line of an extractor that collected nothing.
RAVIX_API std::string noDataMessage(const std::string& extractorName);
// Logs noDataMessage once per extractor: sets the flag it is given.
RAVIX_API void logNoDataOnce(const std::string& extractorName, bool& warned);

}  // namespace ravix
