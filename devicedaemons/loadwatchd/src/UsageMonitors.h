// Overall CPU and memory usage as whole percentages, sampled every tick,
// tracked against a threshold and reported as a daily distribution.
#ifndef LOADWATCHD_USAGEMONITORS_H
#define LOADWATCHD_USAGEMONITORS_H

#include <cstdint>
#include <vector>

#include "Monitor.h"
#include "StatUtil.h"

namespace loadwatchd {

class UsageMonitor : public Monitor {
public:
    static constexpr int kThresholdPercent = 95;

    bool run(uint64_t tick, bool force) override;
    void report() override;

    ThresholdTracker usageTracker;

protected:
    UsageMonitor(const MonitorSettings &settings, const std::vector<uint8_t> &percentiles,
                 const std::vector<uint8_t> &buckets, const char *prefix);
    virtual bool sample(uint64_t tick) = 0;
    // Tracks and records one usage sample.
    void record(uint64_t tick, uint32_t usage);
};

class CpuUsageMonitor : public UsageMonitor {
public:
    CpuUsageMonitor(const MonitorSettings &settings, const std::vector<uint8_t> &percentiles,
                    const std::vector<uint8_t> &buckets);
    // The fields of /proc/stat's aggregate line (empty when unreadable).
    static std::vector<uint64_t> readCpuTimes();

protected:
    bool sample(uint64_t tick) override;
};

class MemoryUsageMonitor : public UsageMonitor {
public:
    MemoryUsageMonitor(const MonitorSettings &settings, const std::vector<uint8_t> &percentiles,
                       const std::vector<uint8_t> &buckets);

protected:
    bool sample(uint64_t tick) override;
};

// Whole percent, halves away from zero.
uint32_t roundedPercent(double numerator, double denominator);

}  // namespace loadwatchd

#endif
