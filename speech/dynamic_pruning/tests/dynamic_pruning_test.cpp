/*
 * Checks the beams the entropy strategy computes, the exact assertion texts for bad point lists,
 * and the creation of strategies by name. Expected beams are worked out by hand from small point
 * lists, and strategies are given states made by atEntropy, where just the entropy differs from
 * the defaults.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ravix/dynamic_pruning/dynamic_pruning_strategy.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ThrownText;

DynamicPruningState atEntropy(float entropy) {
  DynamicPruningState state;
  state.entropy = entropy;
  return state;
}

TEST(DynamicPruningEntropyStrategy, OnePointGivesItsBeamEverywhere) {
  // With one point no slope is computed: the entries at -1 and 2 both hold beam 10 with slope 0.
  DynamicPruningEntropyStrategy strategy({{2.0f, 10.0f}});
  for (float entropy : {0.0f, 1.0f, 2.0f, 3.0f, 100.0f}) {
    EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(entropy)), 10.0f) << entropy;
  }
  EXPECT_TRUE(strategy.isActive(atEntropy(0.0f)));
}

TEST(DynamicPruningEntropyStrategy, InterpolatesBetweenPointsAndHoldsOutside) {
  DynamicPruningEntropyStrategy strategy({{1.0f, 8.0f}, {3.0f, 12.0f}});
  // The slope between the points is (12 - 8) / (3 - 1) = 2, so entropy 2.5 gives 8 + 2 * 1.5 = 11.
  const std::pair<float, float> cases[] = {{0.0f, 8.0f},  {0.5f, 8.0f},  {1.0f, 8.0f}, {2.0f, 10.0f},
                                           {2.5f, 11.0f}, {3.0f, 12.0f}, {5.0f, 12.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(c.first)), c.second) << c.first;
}

TEST(DynamicPruningEntropyStrategy, ThreePointsUseEachSegmentsSlope) {
  DynamicPruningEntropyStrategy strategy({{1.0f, 8.0f}, {3.0f, 12.0f}, {4.0f, 6.0f}});
  // An entropy equal to a point is computed from the segment before it: 8 + 2 * 2 = 12.
  EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(3.0f)), 12.0f);
  // The second segment falls by (6 - 12) / (4 - 3) = -6 per unit of entropy, so 12 - 6 * 0.5 = 9.
  EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(3.5f)), 9.0f);
  EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(4.0f)), 6.0f);
  EXPECT_FLOAT_EQ(strategy.getBeam(atEntropy(9.0f)), 6.0f);
}

TEST(DynamicPruningEntropyStrategy, BadPointListsFailTheirAssertion) {
  const char* source = " at dynamic_pruning/dynamic_pruning_entropy_strategy:";
  struct Case {
    std::vector<DynamicPruningPoint> points;
    std::string text;
  };
  // The numbers ending the texts are the line constants of the strategy's source, so the two must
  // change together. Each list breaks one rule; in the last one the pair loop passes, since it
  // looks at the beam 8 and not at -12.
  const Case cases[] = {
      {{}, std::string("assertion \"!points.empty()\" failed") + source + "37"},
      {{{-1.0f, 8.0f}, {3.0f, 12.0f}}, std::string("assertion \"points[i].entropy >= 0\" failed") + source + "44"},
      {{{1.0f, -8.0f}, {3.0f, 12.0f}}, std::string("assertion \"points[i].beam >= 0\" failed") + source + "45"},
      {{{1.0f, 8.0f}, {1.0f, 12.0f}},
       std::string("assertion \"points[i].entropy < points[i + 1].entropy\" failed") + source + "46"},
      {{{1.0f, 8.0f}, {3.0f, -12.0f}}, std::string("assertion \"points.back().beam >= 0\" failed") + source + "53"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { DynamicPruningEntropyStrategy strategy(c.points); }), c.text);
  }
  // The last point's entropy is not checked.
  DynamicPruningEntropyStrategy lastNegative({{-1.0f, 8.0f}});
  // Entropy 0 lies above the point at -1, so the last flat segment answers.
  EXPECT_FLOAT_EQ(lastNegative.getBeam(atEntropy(0.0f)), 8.0f);
}

TEST(DynamicPruningStrategies, CreatedByName) {
  test_support::ScopedLogSink log;
  EXPECT_FALSE(createDynamicPruningStrategy({"", {}}));
  EXPECT_TRUE(log.sink->has("Dynamic Pruning strategy is empty"));

  const auto degenerate = createDynamicPruningStrategy({"degenerate", {}});
  ASSERT_TRUE(degenerate);
  EXPECT_FALSE(degenerate->isActive(atEntropy(1.0f)));
  // Calls getBeam directly, which a search that asks isActive first would not do.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { degenerate->getBeam(atEntropy(1.0f)); }),
            "Not implemented for degenerate dynamic pruning");

  const auto entropy = createDynamicPruningStrategy({"entropy", {{1.0f, 8.0f}, {3.0f, 12.0f}}});
  ASSERT_TRUE(entropy);
  EXPECT_FLOAT_EQ(entropy->getBeam(atEntropy(2.0f)), 10.0f);

  EXPECT_EQ(ThrownText<std::runtime_error>([] {
              createDynamicPruningStrategy({"linear", {}});
            }),
            "Unknown Dynamic Pruning strategy linear");
  // Just the start is compared here, as the full text with its location is checked in the test
  // above.
  EXPECT_TRUE(test_support::StartsWith(ThrownText<std::runtime_error>([] {
                                         createDynamicPruningStrategy({"entropy", {}});
                                       }),
                                       "assertion \"!points.empty()\" failed at "));
}

}  // namespace
}  // namespace ravix
