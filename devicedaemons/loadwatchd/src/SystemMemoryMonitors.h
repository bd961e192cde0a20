// Memory as a whole: the meminfo figures with zram and derived values, the
// processes of a memory cgroup under pressure, and the vmstat counters.
#ifndef LOADWATCHD_SYSTEMMEMORYMONITORS_H
#define LOADWATCHD_SYSTEMMEMORYMONITORS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Monitor.h"
#include "StatUtil.h"

namespace loadwatchd {

class SystemMemMonitor : public Monitor {
public:
    explicit SystemMemMonitor(const MonitorSettings &settings);

    bool init() override;
    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool sample();

    MemInfo memInfo;
    uint64_t zramUsedKb = 0;
    uint64_t otherFreeKb = 0;
    uint64_t otherFileKb = 0;
    uint64_t pcmUnderflowCount = 0;
    bool pcmAvailable = false;
};

struct VmPressureEntry {
    int32_t pid = 0;
    char name[kProcessNameBytes] = {};
    uint64_t resident = 0;  // kB, VmRSS + VmSwap
    uint64_t pss = 0;       // kB, read for the largest under critical pressure
};

class VmPressureMonitor : public Monitor {
public:
    static constexpr uint32_t kPayloadBytes = 64;
    static constexpr size_t kCgroupBytes = 60;
    static constexpr int kCritical = 2;
    static constexpr size_t kTopEntries = 5;

    explicit VmPressureMonitor(const MonitorSettings &settings);

    bool run(uint64_t, bool) override { return true; }
    void report() override;
    bool onEvent(uint8_t *data, uint32_t size, uint64_t tick) override;
    bool sample(int32_t level, const std::string &cgroup);

    static const char *levelName(int32_t level);

    int32_t level = 0;
    std::string cgroup;
    uint64_t memoryLimitKb = 0;
    std::vector<VmPressureEntry> entries;
};

class VmStatMonitor : public Monitor {
public:
    explicit VmStatMonitor(const MonitorSettings &settings);

    bool run(uint64_t tick, bool force) override;
    void report() override;

    VmStatCounters counters;
};

}  // namespace loadwatchd

#endif
