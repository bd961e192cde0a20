// Monitors of individual processes: CPU share per process, proportional set
// size of a few processes per sample, and resident sizes of all of them.
#ifndef LOADWATCHD_PROCESSMONITORS_H
#define LOADWATCHD_PROCESSMONITORS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Monitor.h"
#include "StatUtil.h"

namespace loadwatchd {

// Two successive samples of a process meet here: the times hold the latest reading, the deltas and
// elapsed the distance to the one before.
struct ProcessCpuEntry {
    int32_t pid = 0;
    char name[kProcessNameBytes] = {};
    uint64_t timestamp = 0;
    uint64_t elapsed = 0;
    // CPU times are in milliseconds and hold a 32-bit value despite their wider type; the delta
    // arithmetic depends on that.
    uint64_t userTime = 0;
    uint64_t systemTime = 0;
    int32_t userDelta = 0;
    int32_t systemDelta = 0;
    // True until a second sample has filled the deltas and cpuPercent.
    bool firstSample = true;
    float cpuPercent = 0;
    // Used as a mark within one sample: entries that still carry it at the end are erased.
    bool stale = false;
};

// Keeps its table between runs, so a share covers the time since the previous sample, however long
// that was.
class ProcessCpuMonitor : public Monitor {
public:
    static constexpr size_t kRecorded = 11;
    static constexpr float kLoggedAbovePercent = 0.1f;

    // `clockMs` gives the monotonic time in milliseconds.
    explicit ProcessCpuMonitor(const MonitorSettings &settings,
                               std::function<uint64_t()> clockMs = StatUtil::getMonotonicTimeMs);

    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool sample();

    // Keyed by pid. It owns the entries, so pointers to them hold only until the next sample.
    std::map<int32_t, std::unique_ptr<ProcessCpuEntry>> table;

private:
    std::unique_ptr<ProcessCpuEntry> newEntry(int pid, const ProcessStat &stat);
    void refresh(ProcessCpuEntry &entry, const ProcessStat &stat);

    std::function<uint64_t()> clockMs_;
    uint32_t msPerTick_ = 0;
};

struct PssEntry {
    int32_t pid = 0;
    char name[kProcessNameBytes] = {};
    uint64_t pss = 0;
};

// The name list stays fixed for a whole round of samples, and step counts the pairs already taken
// from it.
class ProcessMemMonitor : public Monitor {
public:
    static constexpr size_t kRecorded = 11;

    explicit ProcessMemMonitor(const MonitorSettings &settings);

    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool sample(bool force);

    std::vector<PssEntry> pssEntries;
    std::vector<int32_t> pids;
    std::vector<std::string> names;
    std::unordered_map<std::string, int32_t> pidByName;
    uint32_t step = 0;
    // Starts true so that the first sample builds the list.
    bool rebuild = true;

private:
    bool buildList();
    void readPss(const std::string &name);
};

// Sizes are in kB, with total the sum of rss and swap.
struct ProcessRssEntry {
    int32_t pid = 0;
    char name[kProcessNameBytes] = {};
    uint64_t rss = 0;
    uint64_t swap = 0;
    uint64_t total = 0;
};

class ProcessRssMonitor : public Monitor {
public:
    // The logging thread writes one row per `rowPause`.
    explicit ProcessRssMonitor(const MonitorSettings &settings,
                               std::chrono::milliseconds rowPause = std::chrono::seconds(1));

    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool sample();

    // Filled by sample() and emptied by report(), which hands a copy to the logging thread.
    std::vector<ProcessRssEntry> entries;

private:
    std::chrono::milliseconds rowPause_;
};

}  // namespace loadwatchd

#endif
