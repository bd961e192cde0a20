// The kernel files the readers parse, given arbitrary bytes: every reader
// succeeds or fails cleanly.
#include <stdlib.h>
#include <ujo_log.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "CpuClockMonitor.h"
#include "StatUtil.h"
#include "UsageMonitors.h"
#include "port/testing/temp_root.h"

namespace {

const char *const kFiles[] = {"/proc/7/stat",        "/proc/7/status",
                              "/proc/7/comm",        "/proc/7/cmdline",
                              "/proc/meminfo",       "/proc/vmstat",
                              "/proc/zoneinfo",      "/proc/uptime",
                              "/proc/stat",          "/proc/mtkpcm_stats",
                              "/sys/block/zram0/mm_stat", "/sys/block/zram0/mem_used_total",
                              "/dev/memcg/g/tasks",  "/dev/memcg/g/memory.limit_in_bytes",
                              "/sys/devices/system/cpu/cpu0/cpufreq/stats/time_in_state"};

std::string root() {
    static const std::string dir = [] {
        static const auto *scratch = new port::testing::TempRoot("lwfuzz");  // never destroyed: removed at exit
        const std::string made = scratch->path();
        for (const char *f : kFiles) {
            std::string path = made + f;
            std::string mk = "mkdir -p " + path.substr(0, path.rfind('/'));
            if (system(mk.c_str()) != 0) abort();
        }
        ujoLog_setLevel(99);
        return made;
    }();
    return dir;
}

}  // namespace

// The first byte picks the file (and its reader); the rest is its content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace loadwatchd;
    if (size == 0) return 0;
    const std::string dir = root();
    const size_t which = data[0] % (sizeof(kFiles) / sizeof(kFiles[0]));
    {
        std::ofstream out(dir + kFiles[which], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    uint64_t a = 0, b = 0;
    std::vector<int> pids;
    ProcessStat stat;
    ProcessMemStatus status;
    char name[kProcessNameBytes];
    MemInfo mem;
    VmStatCounters vm;
    switch (which) {
        case 0:
            StatUtil::getProcessStat(7, stat);
            break;
        case 1:
            StatUtil::getProcessMemStatus(7, status);
            break;
        case 2:
        case 3:
            StatUtil::getProcessName(7, name);
            break;
        case 4:
            StatUtil::getMemInfo(mem);
            break;
        case 5:
            StatUtil::getVmStat(vm);
            break;
        case 6:
            StatUtil::getZoneWatermarksKb(a, b);
            break;
        case 7:
            StatUtil::getUpTime();
            break;
        case 8:
            CpuUsageMonitor::readCpuTimes();
            break;
        case 9:
            StatUtil::getPcmUnderflowCount(a);
            break;
        case 10:
        case 11:
            StatUtil::getZramUsedKb(a);
            break;
        case 12:
            StatUtil::getCgroupProcessList("g", pids);
            break;
        case 13:
            StatUtil::getCgroupMemLimit("g", a);
            break;
        default: {
            MonitorSettings settings;
            settings.name = "CPUClockMonitor";
            CpuClockMonitor clock(settings, std::chrono::milliseconds(0));
            std::vector<CpuClockMonitor::Residency> residency;
            clock.readStats(residency);
        }
    }
    return 0;
}
