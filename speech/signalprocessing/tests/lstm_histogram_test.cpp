// The single-float metrics histogram: 20 bins over [0, 1], clamped ends.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/signalprocessing/lstm_histogram_metrics_calculator.h"

namespace ravix {
namespace {

TEST(LstmHistogram, ValuesFallIntoTheirBinsAndOtherEventsPassBy) {
  LstmHistogramMetricsCalculator calculator;
  struct Case {
    float value;
    size_t bin;
  };
  // Bins are 1 / 20 = 0.05 wide: 0.049 stays in bin 0 and 0.05 opens bin 1. 0.999 / 0.05 = 19.98
  // falls in bin 19, and 1.0, which would be bin 20, is clamped there with 7.5.
  const Case cases[] = {{0.0f, 0}, {0.049f, 0}, {0.05f, 1}, {0.5f, 10}, {0.999f, 19}, {1.0f, 19}, {7.5f, 19}, {-3.0f, 0}};
  std::vector<uint32_t> want(20, 0);
  for (const Case& t : cases) {
    calculator.add(boost::make_shared<SingleFloatMetricsEvent>(t.value));
    ++want[t.bin];
    // Compared after each event, so a misplaced value is named.
    EXPECT_EQ(calculator.histogram().counts(), want) << t.value;
  }
  EXPECT_EQ(calculator.eventCount(), 8u);
  // Another event type changes neither the bins nor the event count.
  calculator.add(boost::make_shared<ResultBuildingMetricsEvent>(0, 0, 0, 1));
  EXPECT_EQ(calculator.histogram().counts(), want);
  EXPECT_EQ(calculator.eventCount(), 8u);
  const HistogramConfig& config = calculator.histogram().config();
  EXPECT_FALSE(config.addJitterToBounds);
  EXPECT_FALSE(config.dropOutOfRange);
  EXPECT_EQ(config.maxCount, 4294967295u);
}

}  // namespace
}  // namespace ravix
