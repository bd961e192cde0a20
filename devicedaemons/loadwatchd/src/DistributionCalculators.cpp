/*
 * Counts samples per whole percentage and answers percentile and band queries from those counts,
 * with the lock held while the counts are read or changed.
 */
#include "DistributionCalculators.h"

namespace loadwatchd {

void DistributionHistogram::addValue(uint32_t value) {
    if (value > kMaxValue) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[value];
    ++total_;
}

void DistributionHistogram::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    counts_.fill(0);
    total_ = 0;
}

uint8_t PercentageDistributionCalculator::getPercentile(uint8_t p) {
    if (total_ == 0) return kNoAnswer;
    std::lock_guard<std::mutex> guard(lock_);
    // With samples 10, 20, 30, 40 and p = 50 the target is 2; the sum reaches it at 20, and the
    // result is 21.
    int32_t target = static_cast<int32_t>(p * total_) / 100;
    if (target == 0) return 0;
    uint64_t sum = 0;
    uint32_t i = 0;
    while (i <= kMaxValue) {
        sum += counts_[i];
        ++i;
        if (sum >= static_cast<uint64_t>(target)) break;
    }
    return static_cast<uint8_t>(i);
}

uint32_t BucketDistributionCalculator::getBucketCount(uint8_t low, uint8_t high) {
    if (total_ == 0 || low >= high || low > 99 || high > kMaxValue) return kNoAnswer;
    std::lock_guard<std::mutex> guard(lock_);
    // The last band takes one more slot, so 90 to 100 covers eleven values.
    uint32_t end = high == kMaxValue ? kMaxValue + 1 : high;
    uint32_t sum = 0;
    for (uint32_t i = low; i < end; ++i) sum += counts_[i];
    return sum;
}

}  // namespace loadwatchd
