/*
 * Checks a histogram of equal bins and the named statistics taken over a list of numbers. Exact
 * bins can be expected because the plain configuration turns off the shift of the bounds; the JSON
 * test uses the default, which leaves it on, and allows a tolerance.
 */
#include "ravix/util/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace ravix {
namespace {

HistogramConfig plain(uint32_t size = 10, bool drop = false) {
  HistogramConfig c;
  c.size = size;
  c.min = 0.0f;
  c.max = 1.0f;
  c.addJitterToBounds = false;
  c.dropOutOfRange = drop;
  return c;
}

TEST(HistogramTest, BinsClampingAndDropping) {
  Histogram h(plain());
  // The bin is the value times 10, rounded down: 0.05 goes to 0 and 0.999 to 9. The upper bound is
  // exclusive, so 1.0 is clamped into bin 9 just as -3 is into bin 0.
  for (float v : {0.05f, 0.999f, 1.0f, -3.0f}) h.add(v);
  EXPECT_EQ(h.counts(), (std::vector<uint32_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
  Histogram dropping(plain(10, true));
  // With dropping on, 1.0, -3 and the NaN add nothing, which leaves one count at each end.
  for (float v : {0.05f, 0.999f, 1.0f, -3.0f, std::nanf("")}) dropping.add(v);
  EXPECT_EQ(dropping.counts()[0], 1u);
  EXPECT_EQ(dropping.counts()[9], 1u);
  auto capped = plain();
  capped.maxCount = 2;
  Histogram saturating(capped);
  // The third add finds bin 5 at its limit of 2 and leaves it there.
  for (int i = 0; i < 3; ++i) saturating.add(0.5f);
  EXPECT_EQ(saturating.counts()[5], 2u);
}

TEST(HistogramTest, JsonFormAndConfiguration) {
  Histogram h(plain(3));
  auto json = Json::newObject();
  h.writeJson(*json);
  EXPECT_EQ(json->toString(), "{\"counts\":[0,0,0],\"max-value\":1,\"min-value\":0}");
  const auto config = HistogramConfig::fromJson(*Json::parse(R"({"min":-1,"max":1,"maxCount":-1})"));
  EXPECT_EQ(config.size, 100u);
  // The -1 in the JSON wraps to the largest unsigned 32-bit value, which in practice means no
  // limit.
  EXPECT_EQ(config.maxCount, 4294967295u);
  EXPECT_TRUE(config.addJitterToBounds);
  Histogram jittered(config);
  // One bin is 2 / 100 = 0.02 wide, so the tolerance is a little over half a bin. Both bounds move
  // together, which keeps the width at 2.
  EXPECT_LT(std::abs(jittered.config().min + 1.0f), 0.011f);
  EXPECT_FLOAT_EQ(jittered.config().max - jittered.config().min, 2.0f);
  EXPECT_THROW(HistogramConfig::fromJson(*Json::parse(R"({"min":0})")), std::logic_error);
  auto backwards = plain();
  backwards.min = 2.0f;
  try {
    Histogram bad(backwards);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"mConfig.min < mConfig.max\" failed", 0), 0u);
  }
}

TEST(SummaryStatisticsTest, NamedStatistics) {
  EXPECT_DOUBLE_EQ(medianStatistic({5, 1, 9, 3}), 4.0);
  EXPECT_DOUBLE_EQ(medianStatistic({7}), 7.0);
  // Adding the two middle values as 64-bit integers would wrap around and give about half the
  // right answer.
  EXPECT_DOUBLE_EQ(medianStatistic({UINT64_MAX, UINT64_MAX}), static_cast<double>(UINT64_MAX));
  EXPECT_DOUBLE_EQ(summaryStatistic("GEOMETRIC_MEAN", {2, 8}), 4.0);
  EXPECT_DOUBLE_EQ(summaryStatistic("", {1, 2, 3}), 2.0);
  EXPECT_DOUBLE_EQ(summaryStatistic("MIN", {3, -1, 2}), -1.0);
  EXPECT_DOUBLE_EQ(summaryStatistic("LAST", {3, -1, 2}), 2.0);
  // Without data, SUM and PRODUCT give their neutral values 0 and 1, while the mean and the median
  // have no meaningful result and throw.
  EXPECT_DOUBLE_EQ(summaryStatistic("SUM", {}), 0.0);
  EXPECT_DOUBLE_EQ(summaryStatistic("PRODUCT", {}), 1.0);
  try {
    summaryStatistic("MEAN", {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot calculate mean statistic. No data.");
  }
  EXPECT_THROW(medianStatistic({}), std::runtime_error);
}

}  // namespace
}  // namespace ravix
