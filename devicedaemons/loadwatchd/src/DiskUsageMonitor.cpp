/*
 * Measures how full two partitions are and publishes the result in percent. When a tick is due or
 * forced, run calls measure for each partition, which asks statvfs and stores the outcome in the
 * PartitionUsage; report then sends those marked valid through the recorder. One partition may
 * fail without holding back the other, and a run that samples returns false only when both fail.
 */
#include "DiskUsageMonitor.h"

#include <android/log.h>
#include <sys/statvfs.h>

#include "MonitorConfig.h"
#include "port/port_path.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd:DiskUsageMonitor";
const char kSource[] = "PercentageUsed";

}  // namespace

DiskUsageMonitor::DiskUsageMonitor(const MonitorSettings &s) { settings = s; }

bool DiskUsageMonitor::measure(PartitionUsage &p) {
    struct statvfs fs;
    if (statvfs(port::path(p.path).c_str(), &fs) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to check the available space in %s", p.path.c_str());
        p.valid = false;
        return false;
    }
    uint64_t blocks = fs.f_blocks, blockSize = fs.f_frsize, freeBlocks = fs.f_bfree;
    if (p.totalBytes == 0) p.totalBytes = blocks * blockSize;
    uint64_t used = (blocks - freeBlocks) * blockSize;
    // This also turns away a file system of zero blocks, where used and total are both 0, and so
    // keeps the calculation below from dividing by zero.
    if (used >= p.totalBytes) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Error calculating disk usage for %s blocks %llu blocksize %llu blocksfree %llu",
                            p.path.c_str(), static_cast<unsigned long long>(blocks),
                            static_cast<unsigned long long>(blockSize), static_cast<unsigned long long>(freeBlocks));
        p.valid = false;
        return false;
    }
    // The fraction is cut off: 3 GiB used of 8 GiB gives 37.5 and is stored as 37.
    p.percentUsed = static_cast<uint64_t>(static_cast<float>(used) / static_cast<float>(p.totalBytes) * 100.0f);
    p.valid = true;
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s partition total space=%llukB used space=%llukB percent used=%llu%%",
                        p.path.c_str(), static_cast<unsigned long long>(p.totalBytes / 1024),
                        static_cast<unsigned long long>(used / 1024), static_cast<unsigned long long>(p.percentUsed));
    return true;
}

bool DiskUsageMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Running DiskUsageMonitor");
    bool data = measure(dataPartition);
    bool system = measure(systemPartition);
    if (!data && !system) return false;
    report();
    return true;
}

void DiskUsageMonitor::report() {
    bool tavira = MonitorConfig::getInstance().taviraConfig.enabled;
    for (PartitionUsage *p : {&dataPartition, &systemPartition}) {
        if (!p->valid) continue;
        recorder.addQmetInt64(p->path, static_cast<int64_t>(p->percentUsed));
        // The cell names and their order must match the "Metrics" list of the configuration entry,
        // because the recorder pairs them by position.
        if (tavira)
            recorder.addTaviraRow(p->path,
                                  {{"partition_path", p->path}, {"percent_used", std::to_string(p->percentUsed)}});
    }
    recorder.publish(kSource);
}

}  // namespace loadwatchd
