// How full the "/system" and "/data" partitions are, in percent.
#ifndef LOADWATCHD_DISKUSAGEMONITOR_H
#define LOADWATCHD_DISKUSAGEMONITOR_H

#include <cstdint>
#include <string>

#include "Monitor.h"

namespace loadwatchd {

struct PartitionUsage {
    explicit PartitionUsage(const char *mountPoint) : path(mountPoint) {}
    std::string path;  // a device path
    uint64_t percentUsed = 0;
    bool valid = false;
    uint64_t totalBytes = 0;  // fixed by the first successful query
};

class DiskUsageMonitor : public Monitor {
public:
    explicit DiskUsageMonitor(const MonitorSettings &settings);

    bool run(uint64_t tick, bool force) override;
    void report() override;
    bool measure(PartitionUsage &partition);

    PartitionUsage systemPartition{"/system"};
    PartitionUsage dataPartition{"/data"};
};

}  // namespace loadwatchd

#endif
