// The kernel files the readers parse, each given the same arbitrary bytes:
// every reader succeeds or fails cleanly.
#include <stdlib.h>
#include <ujo_log.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "CpuClockMonitor.h"
#include "StatUtil.h"
#include "UsageMonitors.h"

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
        char pattern[] = "/tmp/lwfuzzXXXXXX";
        std::string made = mkdtemp(pattern);
        setenv("PORT_ROOT", made.c_str(), 1);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace loadwatchd;
    const std::string dir = root();
    for (const char *f : kFiles) {
        std::ofstream out(dir + f, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    ProcessStat stat;
    StatUtil::getProcessStat(7, stat);
    ProcessMemStatus status;
    StatUtil::getProcessMemStatus(7, status);
    char name[kProcessNameBytes];
    StatUtil::getProcessName(7, name);
    MemInfo mem;
    StatUtil::getMemInfo(mem);
    VmStatCounters vm;
    StatUtil::getVmStat(vm);
    uint64_t a = 0, b = 0;
    StatUtil::getZoneWatermarksKb(a, b);
    StatUtil::getZramUsedKb(a);
    StatUtil::getPcmUnderflowCount(a);
    StatUtil::getCgroupMemLimit("g", a);
    std::vector<int> pids;
    StatUtil::getCgroupProcessList("g", pids);
    StatUtil::getUpTime();
    CpuUsageMonitor::readCpuTimes();
    MonitorSettings settings;
    settings.name = "CPUClockMonitor";
    CpuClockMonitor clock(settings, std::chrono::milliseconds(0));
    std::vector<CpuClockMonitor::Residency> residency;
    clock.readStats(residency);
    return 0;
}
