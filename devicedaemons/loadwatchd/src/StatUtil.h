// Stateless readers of the kernel's statistics files, and the tracker that
// logs a percentage crossing a threshold. Every path is a device path and
// resolves under PORT_ROOT.
#ifndef LOADWATCHD_STATUTIL_H
#define LOADWATCHD_STATUTIL_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace loadwatchd {

// One line of /proc/<pid>/stat (the command name is skipped).
struct ProcessStat {
    int32_t pid = 0;
    char state = 0;
    int32_t ppid = 0, pgrp = 0, session = 0, ttyNr = 0, tpgid = 0;
    uint32_t flags = 0, minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0, utime = 0, stime = 0;
    int32_t cutime = 0, cstime = 0, priority = 0, nice = 0, numThreads = 0, itrealvalue = 0;
    uint64_t starttime = 0;
    uint32_t vsize = 0;
    int32_t rss = 0;  // resident pages
    uint32_t rsslim = 0;
};

// From /proc/<pid>/status, in kB; a missing line reads 0.
struct ProcessMemStatus {
    uint64_t rssKb = 0;
    uint64_t swapKb = 0;
    uint64_t totalKb = 0;
};

// The /proc/meminfo values the monitors use, in kB, in this order.
enum MemKey {
    MemTotal,
    MemFree,
    MemAvailable,
    Buffers,
    Cached,
    ActiveAnon,
    InactiveAnon,
    ActiveFile,
    InactiveFile,
    SwapTotal,
    SwapFree,
    Shmem,
    SReclaimable,
    SUnreclaim,
    KernelStack,
    PageTables,
    CmaTotal,
    CmaFree,
    SwapCached,
    Unevictable,
    kMemKeyCount
};

struct MemInfo {
    std::array<uint64_t, kMemKeyCount> values{};
    uint64_t operator[](MemKey key) const { return values[key]; }
    // The meminfo key of a slot, with its colon ("MemTotal:").
    static const char *key(MemKey key);
};

// The /proc/vmstat counters of the VmStat monitor; a slot's name stays
// empty until its key was first seen, and values persist between reads.
constexpr int kVmStatSlots = 16;
struct VmStatCounters {
    struct Slot {
        std::string name;
        uint64_t value = 0;
    };
    std::array<Slot, kVmStatSlots> slots;
    static const char *key(int slot);
};

constexpr size_t kProcessNameBytes = 32;

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a device path (under PORT_ROOT when it is set); empty on failure.
File openDevice(const std::string &devicePath, const char *mode);

namespace StatUtil {

uint64_t getMonotonicTimeMs();
int getUpTime();
bool listProcesses(std::vector<int> &pids);
bool listUserProcesses(std::vector<int> &pids);
bool getProcessStat(int pid, ProcessStat &stat);
bool getProcessMemStatus(int pid, ProcessMemStatus &status);
bool getProcessName(int pid, char name[kProcessNameBytes]);
bool getProcessPss(int pid, uint64_t &pssKb);
bool findProcessByName(const std::string &name, int &pid);
bool getCgroupProcessList(const std::string &group, std::vector<int> &pids);
bool getCgroupMemLimit(const std::string &group, uint64_t &limitKb);
bool getMemInfo(MemInfo &info);
bool getZramUsedKb(uint64_t &usedKb);
bool getZoneWatermarksKb(uint64_t &lowKb, uint64_t &highKb);
bool getPcmUnderflowCount(uint64_t &count);
bool getVmStat(VmStatCounters &counters);

}  // namespace StatUtil

// Logs when a percentage crosses a threshold, stays above it (a summary
// every 60 ticks) and falls back below it.
class ThresholdTracker {
public:
    static constexpr uint64_t kSummaryTicks = 60;

    ThresholdTracker() { reset(-1); }
    void reset(int value);
    void update(uint64_t tick, uint64_t logIntervalTicks, int currentPercent, int thresholdPercent,
                const std::string &name);

    bool above() const { return sum_ != 0; }
    int min() const { return min_; }
    int max() const { return max_; }
    int sum() const { return sum_; }
    uint64_t startTick() const { return startTick_; }

private:
    int32_t min_ = -1;
    int32_t max_ = -1;
    int32_t sum_ = 0;
    uint64_t startTick_ = 0;
};

}  // namespace loadwatchd

#endif
