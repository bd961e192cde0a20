// Per CPU and clock frequency, the time spent at that frequency since the
// previous sample, from the cpufreq residency files.
#ifndef LOADWATCHD_CPUCLOCKMONITOR_H
#define LOADWATCHD_CPUCLOCKMONITOR_H

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Monitor.h"

namespace loadwatchd {

class CpuClockMonitor : public Monitor {
public:
    using Residency = std::unordered_map<uint64_t, uint64_t>;  // frequency to time

    // Probes the CPUs in order, pausing `probePause` after each one found.
    explicit CpuClockMonitor(const MonitorSettings &settings,
                             std::chrono::milliseconds probePause = std::chrono::seconds(1));

    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool sample();
    void readStats(std::vector<Residency> &out);

    std::vector<std::string> statPaths;
    std::vector<Residency> previousStats;
    std::vector<Residency> durations;
    uint32_t cpuCount = 0;
};

}  // namespace loadwatchd

#endif
