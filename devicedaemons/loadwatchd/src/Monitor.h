// The base of every loadwatchd monitor: its settings, its metric recorder
// and the two distribution calculators of percentage samples.
#ifndef LOADWATCHD_MONITOR_H
#define LOADWATCHD_MONITOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DistributionCalculators.h"
#include "MetricRecorder.h"

namespace loadwatchd {

struct MonitorSettings {
    std::string name;
    bool active = false;
    bool eventDriven = false;
    uint64_t sampleIntervalTicks = 0;
    uint64_t metricLogcatIntervalTicks = 0;
    uint64_t metricReportIntervalTicks = 0;
};

class Monitor {
public:
    Monitor();
    virtual ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Called once after construction; hands the name to the recorder.
    virtual bool init();
    // The per-tick entry: samples when active and due (or forced); false
    // when sampling failed.
    virtual bool run(uint64_t tick, bool force) = 0;
    // Logs and publishes what was sampled.
    virtual void report() = 0;
    // One platform event; `data` (a heap block) is the call's to free.
    virtual bool onEvent(uint8_t *data, uint32_t size, uint64_t tick);

    const MonitorSettings &getSettings() const { return settings; }

    void collectDistribution(std::vector<std::pair<std::string, int64_t>> &out);
    void resetDistribution();

    MetricRecorder recorder;
    std::shared_ptr<PercentageDistributionCalculator> percentileCalculator;
    std::shared_ptr<BucketDistributionCalculator> bucketCalculator;
    MonitorSettings settings;
    std::vector<uint8_t> percentiles{50, 90, 99};
    std::vector<uint8_t> buckets{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    std::string percentileSuffix = ".P";
    std::string bucketSuffix = ".B";
    std::string metricPrefix;

protected:
    // Whether `run` without force has work at this tick.
    bool due(uint64_t tick) const {
        return settings.active && settings.sampleIntervalTicks != 0 && tick % settings.sampleIntervalTicks == 0;
    }
};

}  // namespace loadwatchd

#endif
