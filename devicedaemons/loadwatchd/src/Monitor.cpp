/*
 * Supplies what monitors share: naming the recorder, a default event handler, and named figures
 * drawn from the two distribution calculators.
 */
#include "Monitor.h"

#include <cstdlib>

namespace loadwatchd {

Monitor::Monitor()
    : percentileCalculator(std::make_shared<PercentageDistributionCalculator>()),
      bucketCalculator(std::make_shared<BucketDistributionCalculator>()) {}

Monitor::~Monitor() = default;

bool Monitor::init() {
    recorder.setProgramName(settings.name);
    return true;
}

bool Monitor::onEvent(uint8_t *data, uint32_t, uint64_t) {
    // The default handler ignores the event but must still free the block; an override takes over
    // that duty.
    free(data);
    return true;
}

void Monitor::collectDistribution(std::vector<std::pair<std::string, int64_t>> &out) {
    for (uint8_t p : percentiles) {
        uint8_t v = percentileCalculator->getPercentile(p);
        // Without samples there is no percentile, so the metric is left out.
        if (v == DistributionHistogram::kNoAnswer) continue;
        out.emplace_back(metricPrefix + percentileSuffix + std::to_string(p), v);
    }
    for (size_t i = 0; i + 1 < buckets.size(); ++i) {
        uint8_t low = buckets[i], high = buckets[i + 1];
        // Bands are half open but labelled inclusively: 10 and 20 give "10-19", 90 and 100 give
        // "90-100".
        unsigned upper = high == DistributionHistogram::kMaxValue ? high : high - 1u;
        out.emplace_back(metricPrefix + bucketSuffix + std::to_string(low) + "-" + std::to_string(upper),
                         bucketCalculator->getBucketCount(low, high));
    }
}

void Monitor::resetDistribution() {
    percentileCalculator->reset();
    bucketCalculator->reset();
}

}  // namespace loadwatchd
