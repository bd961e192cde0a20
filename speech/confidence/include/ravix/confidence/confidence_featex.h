// Confidence feature extraction, the shared parts: the transforms and
// statistics extractors are parameterised with and the aggregate of the
// configured extractors. An extractor watches the meta-data events
// of one scored unit (a token, an utterance hypothesis, a directedness
// interval) and appends its values to the unit's feature vector. Factories
// hold only configuration, never change and are shared across threads; an
// extractor serves one unit and is then dropped.
#pragma once

#include <array>
#include <atomic>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_feature_extractor.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

enum class FeatureTransform : int32_t { RAW = 0, LOG1P = 1, RECIP = 2 };

// std::log1p of the whole numbers 1 .. kWholeLog1pCount - 1 (entry n for
// n; 0 unused), as it gives them: lengths and small counts are such.
constexpr size_t kWholeLog1pCount = 256;
RAVIX_API extern const std::array<double, kWholeLog1pCount> kWholeLog1p;

// std::log1p(x), read from the table for the whole numbers it holds.
inline double featureLog1p(double x) {
  if (x >= 1.0 && x < static_cast<double>(kWholeLog1pCount)) {
    const auto n = static_cast<size_t>(x);
    if (static_cast<double>(n) == x) return kWholeLog1p[n];
  }
  return std::log1p(x);
}

// Inline: every extractor applies one to every value it extracts.
inline double applyFeatureTransform(FeatureTransform transform, double x) {
  switch (transform) {
    case FeatureTransform::LOG1P:
      return featureLog1p(x);
    case FeatureTransform::RECIP:
      return 1.0 / x;
    case FeatureTransform::RAW:
      break;
  }
  return x;
}

// Reduces the values an extractor collected to one number.
using StatisticFunction = boost::function<double(const std::vector<double>&)>;

// How the configured statistics can be taken value by value, with the
// same result and without keeping the values; LIST for any other function.
enum class StreamedStatistic : int32_t { LIST, SUM, MEAN, MIN, PRODUCT, GEOMETRIC_MEAN, LAST };

// A statistic as a factory holds it: the function and how it streams,
// found once when the factory is made.
struct RAVIX_API FeatexStatistic {
  FeatexStatistic(StatisticFunction f);  // NOLINT: a function is a statistic
  StatisticFunction function;
  StreamedStatistic streamed;
};

// The running values of a streamed statistic: each the same as the
// function over the values so far (sums and products in order from the
// first, the first of equal smallest).
class StatisticAccumulator {
 public:
  void add(double v) {
    if (mCount == 0 || v < mMin) mMin = v;
    mSum += v;
    mProduct *= v;
    mLast = v;
    ++mCount;
  }
  bool empty() const { return mCount == 0; }
  // Of at least one value.
  RAVIX_API double value(StreamedStatistic statistic) const;

 private:
  double mSum = 0.0;
  double mProduct = 1.0;
  double mMin = 0.0;
  double mLast = 0.0;
  size_t mCount = 0;
};

// The configured components' values, concatenated in configuration order.
// Each event goes only to the components that read its kind. The
// components an aggregate factory makes share one block of the arena the
// aggregate holds; components added later are held by their pointers.
class RAVIX_API ConfidenceFeatexAggregate : public ConfidenceFeatureExtractor {
 public:
  ConfidenceFeatexAggregate();
  // Room for `count` components made in its arena, of `bytes` bytes in all
  // (what does not fit gets room of its own).
  ConfidenceFeatexAggregate(size_t count, size_t bytes);
  ~ConfidenceFeatexAggregate() override;
  std::string name() const override { return kName; }
  int32_t dimension() const override;
  void extractFeatures(std::vector<double>& features) override;
  FeatexEventKinds consumedEvents() const override;
  // "Attempted to add component feature extractor <name> which is already
  // in the aggregate FeatexAggregate" for a name already present.
  void addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component);
  // The components in configuration order.
  std::vector<const ConfidenceFeatureExtractor*> getComponents() const;

  void visit(const AcousticEmbeddingMetaDataEvent& e) override;
  void visit(const ConfusionNetworkArcEvent& e) override;
  void visit(const PerFrameEnergy& e) override;
  void visit(const PerFrameCostEntropy& e) override;
  void visit(const PerFrameProcessEmittingData& e) override;
  void visit(const PerFrameProcessNonemittingData& e) override;
  void visit(const NbestHypothesisGenerationEvent& e) override;
  void visit(const TokenConfidenceEvent& e) override;
  void visit(const HypothesisConfidenceEvent& e) override;
  void visit(const UttConfidenceMetaDataEvent& e) override;
  void visit(const PerFrameEndPointingData& e) override;
  void visit(const UtteranceDecoderScoreEvent& e) override;
  void visit(const DirectednessFrameFeatureEvent& e) override;

 private:
  friend class AggregateFeatexFactory;
  static constexpr const char* kName = "FeatexAggregate";
  static constexpr size_t kKinds = static_cast<size_t>(FeatexEventKind::COUNT);

  // The indexes of the components that read each kind, in configuration
  // order, kind after kind, in runs of components next to each other that
  // share a reader for that kind (a run of one without: its visit). Kind
  // k's runs are [begin[k], begin[k + 1]). And the components made in the
  // arena that are destroyed, the others holding nothing.
  struct Run {
    FeatexReader read;
    uint32_t first;
    uint32_t count;
  };
  struct Routes {
    std::vector<uint32_t> components;
    std::vector<Run> runs;
    std::array<uint32_t, kKinds + 1> begin{};
    std::vector<uint32_t> destroyed;
  };

  ConfidenceFeatureExtractor* component(size_t i) const {
    return i < mMadeCount ? mMade[i] : mAdded[i - mMadeCount].get();
  }
  size_t componentCount() const { return mMadeCount + mAdded.size(); }
  // Refuses the name of `component` when one of the first `before`
  // components has it.
  void checkName(const ConfidenceFeatureExtractor& component, size_t before);
  const Routes& routed();

  template <typename Event>
  void forward(const Event& e);

  FeatexArena mArena;
  // The components the factory made, in the arena; destroyed here.
  ConfidenceFeatureExtractor** mMade = nullptr;
  size_t mMadeCount = 0;
  std::vector<boost::shared_ptr<ConfidenceFeatureExtractor>> mAdded;
  // The components' names, taken when addComponent first checks a name.
  std::vector<std::string> mNames;
  // The routes the aggregate follows: its factory's, kept alive by it,
  // or its own (made anew once a component was added).
  std::shared_ptr<const Routes> mKeptRoutes;
  const Routes* mRoutes = nullptr;
  // The components of the routes in their order: in the arena for the
  // factory's routes, else in mOwnRouted.
  ConfidenceFeatureExtractor** mRouted = nullptr;
  std::vector<ConfidenceFeatureExtractor*> mOwnRouted;
  void pointRouted(ConfidenceFeatureExtractor** room);
};

// What it creates never changes: the first aggregate's component names are
// checked, its routes of events and the room its components took kept for
// every later one (made anew if the factories changed since).
class RAVIX_API AggregateFeatexFactory : public ConfidenceFeatexFactory {
 public:
  AggregateFeatexFactory() = default;
  // A copy has the factories and makes its own plans.
  AggregateFeatexFactory(const AggregateFeatexFactory& other) : factories(other.factories) {}
  AggregateFeatexFactory& operator=(const AggregateFeatexFactory& other) {
    factories = other.factories;
    return *this;
  }
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;

  std::vector<boost::shared_ptr<ConfidenceFeatexFactory>> factories;

 private:
  struct Plan {
    std::vector<boost::shared_ptr<ConfidenceFeatexFactory>> factories;
    std::shared_ptr<const ConfidenceFeatexAggregate::Routes> routes;
    size_t bytes = 0;
  };
  // The plan, when it was made for the current factories.
  const Plan* currentPlan() const;

  // The latest plan; every plan made is kept while the factory lives, so
  // that a reader never finds one gone.
  mutable std::atomic<const Plan*> mPlan{nullptr};
  mutable std::mutex mPlansMutex;
  mutable std::vector<std::unique_ptr<const Plan>> mPlans;
};

// The INFO line of an extractor that collected nothing.
RAVIX_API std::string noDataMessage(const std::string& extractorName);
// Logs noDataMessage once per extractor: sets the flag it is given.
RAVIX_API void logNoDataOnce(const ConfidenceFeatureProducer& extractor, bool& warned);

}  // namespace ravix
