// The aggregate of configured extractors (order, dimension, unique names,
// which events it passes on), the value transforms and the statistics.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include "ravix/confidence/confidence_featex.h"
#include "ravix/confidence/directedness_metadata_event.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/histogram.h"

namespace ravix {
namespace {

// Appends its value once per directedness report it saw and once per
// extraction, so a test sees both what reached it and where it stands.
class CountingExtractor : public ConfidenceFeatureExtractor {
 public:
  CountingExtractor(std::string name, int32_t dimension, double value)
      : name_(std::move(name)), dimension_(dimension), value_(value) {}
  std::string name() const override { return name_; }
  int32_t dimension() const override { return dimension_; }
  void extractFeatures(std::vector<double>& features) override {
    // Each entry is the base value plus the number of events seen: value 20, dimension 2 and one
    // event append 21, 21. Dimension 0 appends nothing.
    for (int32_t i = 0; i < dimension_; ++i) features.push_back(value_ + seen);
  }
  // Both overloads would count, so a count that stays at zero shows that the aggregate held the
  // event back.
  void visit(const DirectednessMetadataEvent&) override { ++seen; }
  void visit(const PerFrameEnergy&) override { ++seen; }

  int seen = 0;

 private:
  std::string name_;
  int32_t dimension_;
  double value_;
};

class CountingFactory : public ConfidenceFeatexFactory {
 public:
  CountingFactory(std::string name, int32_t dimension, double value)
      : name_(std::move(name)), dimension_(dimension), value_(value) {}
  // Each call makes a new extractor whose count starts at zero, so nothing seen by one aggregate
  // shows in the next.
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override {
    return boost::make_shared<CountingExtractor>(name_, dimension_, value_);
  }

 private:
  std::string name_;
  int32_t dimension_;
  double value_;
};

// Each tuple is name, dimension and base value. The order of the list becomes the order of the
// factories and so of the features.
AggregateFeatexFactory aggregateOf(std::vector<std::tuple<std::string, int32_t, double>> members) {
  AggregateFeatexFactory factory;
  for (const auto& m : members)
    factory.factories.push_back(boost::make_shared<CountingFactory>(std::get<0>(m), std::get<1>(m), std::get<2>(m)));
  return factory;
}

TEST(ConfidenceFeatexAggregate, ConcatenatesComponentsInConfigurationOrderAfterWhatIsThere) {
  const auto factory = aggregateOf({{"A", 1, 10}, {"B", 2, 20}, {"C", 0, 30}});
  auto aggregate = factory.create();
  EXPECT_EQ(aggregate->name(), "FeatexAggregate");
  EXPECT_EQ(aggregate->dimension(), 3);
  // One event raises every count to 1: A gives 11, B gives 21 twice, and C, of dimension 0, adds
  // nothing. The -1 already in the vector must stay in front.
  aggregate->visit(PerFrameEnergy(0, {1.0f}));
  std::vector<double> features{-1};
  aggregate->extractFeatures(features);
  EXPECT_EQ(features, (std::vector<double>{-1, 11, 21, 21}));
  // No reset: a second extraction appends again.
  aggregate->extractFeatures(features);
  // Four values from before plus three appended again make seven.
  EXPECT_EQ(features.size(), 7u);
}

// Aggregates made on one thread, fed and dropped on another that then ends,
// and made again on a third: each starts as new (the address checks of the
// sanitizer build see any block used after it was given back or lost).
TEST(ConfidenceFeatexAggregate, AggregatesMadeAndDroppedOnOtherThreadsStartAsNew) {
  const auto factory = aggregateOf({{"A", 1, 10}, {"B", 2, 20}});
  constexpr int kUnits = 64;
  std::vector<boost::shared_ptr<ConfidenceFeatureExtractor>> made;
  // Each thread is joined before the next starts, so the vector has one user at a time and needs
  // no lock.
  std::thread([&] {
    for (int i = 0; i < kUnits; ++i) made.push_back(factory.create());
  }).join();
  std::thread([&] {
    // The event raises the counts before the aggregates are dropped, so state carried over into a
    // new one would show as 11 instead of 10.
    for (const auto& aggregate : made) aggregate->visit(PerFrameEnergy(0, {1.0f}));
    made.clear();
    for (int i = 0; i < kUnits; ++i) made.push_back(factory.create());
    // Half are released on the thread that made them; the others outlive it and are released on
    // the main thread.
    made.resize(kUnits / 2);
  }).join();
  for (const auto& aggregate : made) aggregate->visit(PerFrameEnergy(0, {1.0f}));
  made.clear();
  // These get no event, so the bare base values 10, 20, 20 are the sign of a fresh aggregate.
  for (int i = 0; i < kUnits; ++i) {
    std::vector<double> features;
    factory.create()->extractFeatures(features);
    ASSERT_EQ(features, (std::vector<double>{10, 20, 20})) << i;
  }
}

TEST(ConfidenceFeatexAggregate, OneComponentAndNone) {
  EXPECT_EQ(aggregateOf({{"A", 4, 0}}).create()->dimension(), 4);
  // A factory without members is valid: it gives an aggregate of dimension 0 that appends nothing,
  // not an error.
  auto empty = aggregateOf({}).create();
  EXPECT_EQ(empty->dimension(), 0);
  std::vector<double> features;
  empty->extractFeatures(features);
  EXPECT_TRUE(features.empty());
}

TEST(ConfidenceFeatexAggregate, RefusesAComponentNameTwiceCaseSensitively) {
  // The clash is found in create(), not while the list of factories is filled.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([] { aggregateOf({{"TokenPosterior", 1, 0}, {"TokenPosterior", 1, 0}}).create(); }),
            "Attempted to add component feature extractor TokenPosterior which is already in the aggregate "
            "FeatexAggregate");
  EXPECT_EQ(aggregateOf({{"TokenPosterior", 1, 0}, {"tokenposterior", 1, 0}}).create()->dimension(), 2);
}

// Reads energies only; counts what reached it.
class EnergyExtractor : public CountingExtractor {
 public:
  using CountingExtractor::CountingExtractor;
  // Narrows the kinds to energies, where CountingExtractor keeps the inherited set. Mixing the two
  // lets a test check how an aggregate sorts events by component.
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<PerFrameEnergy>(); }
};

class EnergyFactory : public ConfidenceFeatexFactory {
 public:
  explicit EnergyFactory(std::string name) : name_(std::move(name)) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override {
    return boost::make_shared<EnergyExtractor>(name_, 1, 0);
  }

 private:
  std::string name_;
};

TEST(ConfidenceFeatexAggregate, EveryAggregateOfAFactoryChecksNamesAndPassesEventsAsTheFirst) {
  auto factory = aggregateOf({{"A", 1, 0}});
  factory.factories.push_back(boost::make_shared<EnergyFactory>("E"));
  // Later aggregates must behave like the first, whatever the factory remembers from making it.
  // Both components see two energies in each round, hence {2, 2}.
  for (int made = 0; made < 3; ++made) {
    auto aggregate = factory.create();
    aggregate->visit(PerFrameEnergy(0, {1.0f}));
    aggregate->visit(PerFrameEnergy(1, {1.0f}));
    std::vector<double> features;
    aggregate->extractFeatures(features);
    EXPECT_EQ(features, (std::vector<double>{2, 2})) << made;
  }
  // Factories changed after aggregates were made: the names are checked anew.
  factory.factories.push_back(boost::make_shared<EnergyFactory>("A"));
  // Tried twice, since a first refusal must not leave the factory believing that the names were
  // already checked.
  for (int made = 0; made < 2; ++made) {
    EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { factory.create(); }),
              "Attempted to add component feature extractor A which is already in the aggregate FeatexAggregate");
  }
  // Replacing the clashing member makes the same factory usable again: A, E and F give dimension
  // 3.
  factory.factories.back() = boost::make_shared<EnergyFactory>("F");
  EXPECT_EQ(factory.create()->dimension(), 3);
}

TEST(ConfidenceFeatexAggregate, AComponentAddedLaterIsCheckedAndFed) {
  auto aggregate = aggregateOf({{"A", 1, 0}}).create();
  // create() returns the base type; the unchecked cast is needed to reach addComponent and holds
  // because this factory makes aggregates.
  auto& components = static_cast<ConfidenceFeatexAggregate&>(*aggregate);
  aggregate->visit(PerFrameEnergy(0, {1.0f}));
  // E joins after the first event and sees only the second, giving 10 + 1 = 11, while A sees both
  // and gives 2. The refused second A must leave no trace: the result has two entries, not three.
  components.addComponent(boost::make_shared<EnergyExtractor>("E", 1, 10));
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [&] { components.addComponent(boost::make_shared<CountingExtractor>("A", 1, 0)); }),
            "Attempted to add component feature extractor A which is already in the aggregate FeatexAggregate");
  aggregate->visit(PerFrameEnergy(1, {1.0f}));
  std::vector<double> features;
  aggregate->extractFeatures(features);
  EXPECT_EQ(features, (std::vector<double>{2, 11}));
}

TEST(ConfidenceFeatexAggregate, PassesOnlyTheConsumedEventKinds) {
  auto aggregate = aggregateOf({{"A", 1, 0}}).create();
  const DirectednessMetadataEvent report(1, 2, 3, 0.5, 0.5, "ACCEPT", 0.1, 0.9, 0);
  // The event goes in through accept on its base class, and the aggregate is the visitor.
  // CountingExtractor would count it if it arrived, but does not declare this kind as consumed, so
  // the feature stays 0.
  static_cast<const MetaDataElement&>(report).accept(*aggregate);
  std::vector<double> features;
  aggregate->extractFeatures(features);
  EXPECT_EQ(features, std::vector<double>{0});
}

TEST(FeatureTransform, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    FeatureTransform transform;
    double x;
    double expected;
  };
  // exp(2) - 1 is chosen so that LOG1P returns 2. The reciprocal of 0 is infinity and not an
  // error, and EXPECT_DOUBLE_EQ accepts equal infinities.
  for (const Case& c : std::vector<Case>{{FeatureTransform::RAW, -2.5, -2.5},
                                         {FeatureTransform::LOG1P, 0, 0},
                                         {FeatureTransform::LOG1P, std::exp(2.0) - 1, 2.0},
                                         {FeatureTransform::RECIP, 4, 0.25},
                                         {FeatureTransform::RECIP, 0, inf}}) {
    EXPECT_DOUBLE_EQ(applyFeatureTransform(c.transform, c.x), c.expected) << static_cast<int>(c.transform) << " " << c.x;
  }
}

// The logarithm is the library's to the bit, whether the value is a whole
// number the table holds or not, signed zeros and all.
TEST(FeatureTransform, LogOfOneMoreIsTheLibrarysToTheBit) {
  // Compares the stored bits because == would treat -0.0 and 0.0 as equal and a NaN as unequal to
  // itself.
  const auto bits = [](double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  // The fractions catch a lookup that drops the fractional part: 2.5 must give log1p(2.5), about
  // 1.2528, and not log1p(2), about 1.0986. Negative zero must keep its sign.
  std::vector<double> values{-0.0, -0.5, 0.5, 2.5, 254.999, 255.5, 1e9, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
  for (int n = 0; n <= 300; ++n) values.push_back(n);
  for (const double x : values)
    EXPECT_EQ(bits(applyFeatureTransform(FeatureTransform::LOG1P, x)), bits(std::log1p(x))) << x;
}

TEST(StatisticFunction, ValuesAndEmptyInput) {
  struct Case {
    StatisticFunction f;
    std::vector<double> values;
    double expected;
  };
  // An empty product is 1 and an empty sum 0, their neutral values. Mean and last have no such
  // value, so they throw on an empty list, as checked below.
  for (const Case& c : std::vector<Case>{{meanStatistic, {1, 2, 6}, 3},
                                         {geometricMeanStatistic, {2, 8}, 4},
                                         {minStatistic, {3, 1, 1}, 1},
                                         {productStatistic, {}, 1},
                                         {sumStatistic, {}, 0},
                                         {lastStatistic, {2, 5}, 5}}) {
    EXPECT_DOUBLE_EQ(c.f(c.values), c.expected);
  }
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([] { meanStatistic({}); }), "Cannot calculate mean statistic. No data.");
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([] { lastStatistic({}); }), "Cannot calculate last statistic. No data.");
}

// Taken value by value, each configured statistic gives exactly what its
// function gives over the same values (rounding of sums and products in
// order, the first of equal smallest, NaN passed on); another function
// keeps its values.
TEST(StatisticFunction, StreamedValuesEqualTheFunctionsBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several lists make the order of work visible. In {1e16, 1, -1e16, 3} the 1 is lost to
  // rounding, so summing in order gives 3 and not 4; 1e300 * 1e300 overflows to infinity and stays
  // there, though another order would give 1e300. {-0.0, 0.0} checks which of two equal minima is
  // returned.
  const std::vector<std::vector<double>> lists{
      {0.1, 0.2, 0.3}, {1e16, 1, -1e16, 3}, {-0.0, 0.0}, {2, nan, 1}, {nan, 2}, {3, 1, 1}, {7}, {1e300, 1e300, 1e-300}};
  for (const StatisticFunction& f : {StatisticFunction(meanStatistic), StatisticFunction(geometricMeanStatistic),
                                     StatisticFunction(minStatistic), StatisticFunction(productStatistic),
                                     StatisticFunction(sumStatistic), StatisticFunction(lastStatistic)}) {
    const FeatexStatistic statistic(f);
    // Makes sure the function was recognised as a streamed one; with LIST the comparison below
    // would not test streaming at all.
    ASSERT_NE(statistic.streamed, StreamedStatistic::LIST);
    for (const auto& values : lists) {
      // A new accumulator for each list, since values left from an earlier one would enter the
      // result.
      StatisticAccumulator accumulated;
      for (const double v : values) accumulated.add(v);
      const double expected = f(values);
      const double streamed = accumulated.value(statistic.streamed);
      // NaN is matched by kind because it never equals itself, and the sign bits are compared
      // because -0.0 == 0.0 holds.
      EXPECT_TRUE(std::isnan(expected) ? std::isnan(streamed)
                                       : std::signbit(expected) == std::signbit(streamed) && expected == streamed)
          << static_cast<int>(statistic.streamed) << " " << values.size() << ": " << streamed << " vs " << expected;
    }
  }
  // Any callable other than the known functions falls back to LIST; this one merely counts its
  // values.
  const FeatexStatistic other([](const std::vector<double>& values) { return static_cast<double>(values.size()); });
  EXPECT_EQ(other.streamed, StreamedStatistic::LIST);
}

}  // namespace
}  // namespace ravix
