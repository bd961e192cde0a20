/*
 * Feeds the value of each single-float metrics event into a histogram of size 20 over 0 to 1 and
 * counts the events.
 */
#include "ravix/signalprocessing/lstm_histogram_metrics_calculator.h"

namespace ravix {

namespace {

HistogramConfig lstmHistogramConfig() {
  HistogramConfig config;
  config.size = 20;
  config.min = 0.0f;
  config.max = 1.0f;
  config.maxCount = 4294967295u;
  config.addJitterToBounds = false;
  config.dropOutOfRange = false;
  return config;
}

}  // namespace

LstmHistogramMetricsCalculator::LstmHistogramMetricsCalculator() : histogram_(lstmHistogramConfig()) {}

void LstmHistogramMetricsCalculator::visit(const SingleFloatMetricsEvent& event) {
  histogram_.add(event.getValue());
  // Values outside 0 to 1 are counted too.
  ++eventCount_;
}

}  // namespace ravix
