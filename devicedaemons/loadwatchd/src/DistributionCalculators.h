// Summaries of percentage samples (0..100) over one fixed histogram:
// percentiles, and sample counts per percentage band.
#ifndef LOADWATCHD_DISTRIBUTIONCALCULATORS_H
#define LOADWATCHD_DISTRIBUTIONCALCULATORS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace loadwatchd {

class DistributionHistogram {
public:
    static constexpr uint32_t kMaxValue = 100;
    static constexpr uint32_t kNoAnswer = 101;

    // Values above 100 are ignored.
    void addValue(uint32_t value);
    void reset();

protected:
    std::array<uint32_t, kMaxValue + 1> counts_{};
    std::atomic<uint32_t> total_{0};  // also read before the lock
    std::mutex lock_;
};

class PercentageDistributionCalculator : public DistributionHistogram {
public:
    // One more than the value at which the running count reaches p percent
    // of the samples; 0 when that target is 0; 101 without samples.
    uint8_t getPercentile(uint8_t p);
};

class BucketDistributionCalculator : public DistributionHistogram {
public:
    // Samples in [low, high), with 100 itself in the band that ends at 100;
    // 101 without samples or for a band that makes no sense.
    uint32_t getBucketCount(uint8_t low, uint8_t high);
};

}  // namespace loadwatchd

#endif
