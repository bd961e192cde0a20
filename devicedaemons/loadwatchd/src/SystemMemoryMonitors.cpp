/*
 * Samples memory figures from the kernel and turns them into metrics, log lines or both. The three
 * monitors share one pattern: a sampling step fills member fields, then report() sends them out.
 * The meminfo and vmstat monitors work from run() on ticks, while the cgroup pressure monitor
 * works from onEvent(), whose handling is serialised by one mutex. When a required read fails, the
 * call returns false and report() is skipped, so half-read figures are not published.
 */
#include "SystemMemoryMonitors.h"

#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "MonitorConfig.h"

namespace loadwatchd {
namespace {

const char kSystemTag[] = "loadwatchd:SystemMemMonitor";
const char kPressureTag[] = "loadwatchd:VmPressureMonitor";
const char kVmStatTag[] = "loadwatchd:VmStatMonitor";

bool taviraEnabled() { return MonitorConfig::getInstance().taviraConfig.enabled; }

// Serialises the handling of pressure events, which arrive on threads of
// their own.
std::mutex &eventMutex() {
    // A function-local static is initialised once, even when threads race to the first call, and
    // gives every VmPressureMonitor instance the same lock.
    static std::mutex m;
    return m;
}

// Takes the difference as signed, so a negative result becomes 0 instead of wrapping to a huge
// unsigned figure.
uint64_t clampedDifference(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

// ---- meminfo, zram and derived figures ----

SystemMemMonitor::SystemMemMonitor(const MonitorSettings &s) { settings = s; }

// Clears pcmAvailable whatever the base init returns, so the underflow row stays out of reports
// until a sample has read the counter.
bool SystemMemMonitor::init() {
    bool ok = Monitor::init();
    pcmAvailable = false;
    return ok;
}

// Meminfo and zram are required and end the sample on failure; zone watermarks and the PCM counter
// are optional.
bool SystemMemMonitor::sample() {
    if (!StatUtil::getMemInfo(memInfo)) return false;
    if (!StatUtil::getZramUsedKb(zramUsedKb)) return false;
    uint64_t lowKb = 0, highKb = 0;
    if (!StatUtil::getZoneWatermarksKb(lowKb, highKb)) {
        printf("Could not read /proc/zoneinfo\n");
        // Without watermarks nothing is subtracted, so otherFreeKb becomes plain MemFree.
        highKb = 0;
    }
    // Free memory above the summed high watermark: 100000 kB free with a high mark of 120000 kB
    // gives -20000, stored as 0.
    otherFreeKb = clampedDifference(static_cast<int64_t>(memInfo[MemFree]) - static_cast<int64_t>(highKb));
    // Page cache less its shared and unevictable part: Cached 500000 + Buffers 20000 - (Shmem
    // 60000 + Unevictable 10000) gives 450000 kB.
    otherFileKb = clampedDifference(static_cast<int64_t>(memInfo[Cached] + memInfo[Buffers]) -
                                    static_cast<int64_t>(memInfo[Shmem] + memInfo[Unevictable]));
    pcmUnderflowCount = 0;
    // Sticky: one successful read keeps the row in later reports, even if a later read fails.
    if (StatUtil::getPcmUnderflowCount(pcmUnderflowCount)) pcmAvailable = true;
    return true;
}

bool SystemMemMonitor::run(uint64_t tick, bool force) {
    // A tick that is not due counts as success; false is kept for a failed sample.
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kSystemTag, "Running SystemMemMonitor");
    if (!sample()) return false;
    report();
    return true;
}

void SystemMemMonitor::report() {
    const MemInfo &m = memInfo;
    std::vector<std::pair<const char *, uint64_t>> rows = {
        {"mem_total", m[MemTotal]},
        {"mem_free", m[MemFree]},
        {"mem_available", m[MemAvailable]},
        {"mem_buffers", m[Buffers]},
        {"mem_cached", m[Cached]},
        {"mem_active_anon", m[ActiveAnon]},
        {"mem_inactive_anon", m[InactiveAnon]},
        {"mem_active_file", m[ActiveFile]},
        {"mem_inactive_file", m[InactiveFile]},
        {"mem_swap_total", m[SwapTotal]},
        {"mem_swap_free", m[SwapFree]},
        {"mem_swap_uncompressed", m[SwapTotal] - m[SwapFree]},
        {"zram_mem_used_kb", zramUsedKb},
        {"mem_shmem", m[Shmem]},
        {"mem_s_unreclaim", m[SUnreclaim]},
        {"mem_kernel_stack", m[KernelStack]},
        {"mem_page_tables", m[PageTables]},
        {"mem_other_free", otherFreeKb},
        {"mem_other_file", otherFileKb},
    };
    // Taken before the optional row is appended. The log loop uses it to tell kB rows (indexes 0
    // to 18) from the underflow count at index 19, which is printed without a unit.
    const size_t kbRows = rows.size();
    if (pcmAvailable) rows.emplace_back("mtkpcm_underflow_count", pcmUnderflowCount);
    for (const auto &row : rows) recorder.addQmetInt64(row.first, static_cast<int64_t>(row.second));
    if (taviraEnabled())
        for (const auto &row : rows) recorder.addTaviraInt64(row.first, static_cast<int64_t>(row.second));
    recorder.publish("SystemMemMonitor");
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto &row = rows[i];
        if (i < kbRows)
            __android_log_print(ANDROID_LOG_INFO, kSystemTag, "%s = %llu Kb", row.first,
                                static_cast<unsigned long long>(row.second));
        else
            __android_log_print(ANDROID_LOG_INFO, kSystemTag, "%s = %llu", row.first,
                                static_cast<unsigned long long>(row.second));
    }
}

// ---- memory pressure on a cgroup ----

VmPressureMonitor::VmPressureMonitor(const MonitorSettings &s) { settings = s; }

// Returns static literals, so report() can hold the pointer freely. An unlisted level maps to
// UNKNOWN and is otherwise handled like a non-critical one.
const char *VmPressureMonitor::levelName(int32_t level) {
    switch (level) {
        case 0:
            return "VMPRESSURE_LOW";
        case 1:
            return "VMPRESSURE_MEDIUM";
        case 2:
            return "VMPRESSURE_CRITICAL";
        default:
            return "UNKNOWN";
    }
}

// Takes ownership of data, which must come from malloc because it is freed here on both the
// accepted and the oversized path. The lock is held across sample() and report(), since both work
// on the same level, cgroup, entries and recorder.
bool VmPressureMonitor::onEvent(uint8_t *data, uint32_t size, uint64_t tick) {
    std::lock_guard<std::mutex> lock(eventMutex());
    bool result = false;
    if (size > kPayloadBytes) {
        __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Unexpected size of event data %u max allowed %u", size,
                            kPayloadBytes);
    } else {
        // The name field is 60 bytes and may fill them without a terminator, so strnlen bounds the
        // copy.
        std::string group(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), kCgroupBytes));
        // The level follows the name as four little-endian bytes: 02 00 00 00 gives 2, which is
        // kCritical. Assembling it bytewise avoids any alignment or host byte order dependency.
        uint32_t raw = static_cast<uint32_t>(data[60]) | static_cast<uint32_t>(data[61]) << 8 |
                       static_cast<uint32_t>(data[62]) << 16 | static_cast<uint32_t>(data[63]) << 24;
        int32_t eventLevel = static_cast<int32_t>(raw);
        if (sample(eventLevel, group)) {
            report();
            result = true;
        } else {
            __android_log_print(ANDROID_LOG_ERROR, kPressureTag,
                                "Failed to process VmPressure event: level %d cgroup %s ticks %llu", eventLevel,
                                group.c_str(), static_cast<unsigned long long>(tick));
        }
    }
    free(data);
    return result;
}

// Adds to entries without clearing it, so a successful call must be followed by report(), which
// empties it; otherwise the next event would list old processes too. Both failure returns come
// before the first entry is added.
bool VmPressureMonitor::sample(int32_t eventLevel, const std::string &group) {
    level = eventLevel;
    cgroup = group;
    if (!StatUtil::getCgroupMemLimit(cgroup, memoryLimitKb)) {
        __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Could not read cgroup limit in bytes");
        return false;
    }
    std::vector<int> pids;
    if (!StatUtil::getCgroupProcessList(cgroup, pids)) {
        __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Could not read cgroup task list");
        return false;
    }
    for (int pid : pids) {
        ProcessMemStatus status;
        if (!StatUtil::getProcessMemStatus(pid, status)) {
            __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Could not read process stat for pid %d", pid);
            // A process can exit between the listing and this read, so a failure drops that
            // process and not the whole event.
            continue;
        }
        VmPressureEntry e;
        e.pid = pid;
        e.resident = status.totalKb;
        if (!StatUtil::getProcessName(pid, e.name)) {
            __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Could not read process name for pid %d", pid);
            continue;
        }
        entries.push_back(e);
    }
    // Largest first, since the PSS loop below and report() both treat the first kTopEntries
    // positions as the top processes. Equal sizes keep their cgroup list order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VmPressureEntry &a, const VmPressureEntry &b) { return a.resident > b.resident; });
    // PSS is read just for critical events and at most five processes. A failed read is logged and
    // the entry stays in the list.
    if (level == kCritical) {
        for (size_t i = 0; i < entries.size() && i < kTopEntries; ++i) {
            if (!StatUtil::getProcessPss(entries[i].pid, entries[i].pss))
                __android_log_print(ANDROID_LOG_ERROR, kPressureTag, "Could not read the PSS for pid %d\n",
                                    entries[i].pid);
        }
    }
    return true;
}

// Logs every entry but sends metrics for the first five only. With seven processes at critical
// level, five lines show PSS, two end in a dash, and five values are recorded.
void VmPressureMonitor::report() {
    const char *name = levelName(level);
    bool critical = level == kCritical;
    __android_log_print(ANDROID_LOG_INFO, kPressureTag, "VmPressure Event: %s Cgroup: %s Memory-limit: %llu KB", name,
                        cgroup.c_str(), static_cast<unsigned long long>(memoryLimitKb));
    __android_log_print(ANDROID_LOG_INFO, kPressureTag, "\n%-20s %-7s %-7s %-7s \n\n", "Process Name", "PID",
                        "RSS(KB)", "PSS(KB)");
    bool tavira = taviraEnabled();
    for (size_t i = 0; i < entries.size(); ++i) {
        const VmPressureEntry &e = entries[i];
        bool top = i < kTopEntries;
        if (top && critical)
            __android_log_print(ANDROID_LOG_INFO, kPressureTag, "%-20s %-7i %-7llu %-7llu\n", e.name, e.pid,
                                static_cast<unsigned long long>(e.resident), static_cast<unsigned long long>(e.pss));
        else
            __android_log_print(ANDROID_LOG_INFO, kPressureTag, "%-20s %-7i %-7llu -\n", e.name, e.pid,
                                static_cast<unsigned long long>(e.resident));
        if (!top) continue;
        // The recorded figure changes meaning with the level: PSS when critical, otherwise RSS
        // plus swap.
        uint64_t value = critical ? e.pss : e.resident;
        recorder.addQmetInt64(e.name, static_cast<int64_t>(value));
        if (tavira)
            recorder.addTaviraRow(e.name, {{"process_name", e.name},
                                           {"vm_usage", std::to_string(value)},
                                           {"vm_status", name},
                                           {"group_name", cgroup}});
    }
    recorder.addQmetString("cgroup", cgroup);
    // The level name doubles as the published event name, so each level is reported separately.
    recorder.publish(name);
    // Must come last: sample() relies on starting with an empty list.
    entries.clear();
}

// ---- vmstat counters in one log line ----

VmStatMonitor::VmStatMonitor(const MonitorSettings &s) { settings = s; }

bool VmStatMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kVmStatTag, "Running VmStatMonitor");
    if (!StatUtil::getVmStat(counters)) return false;
    report();
    return true;
}

// Joins the counters into one line, for example "a=1,b=2". Values are logged as read, not as
// changes since the last run.
void VmStatMonitor::report() {
    std::string text;
    for (const auto &slot : counters.slots) {
        // An empty name marks a counter whose key has not been seen yet.
        if (slot.name.empty()) continue;
        text += slot.name + "=" + std::to_string(slot.value) + ",";
    }
    // Also guards pop_back(), which is undefined on an empty string.
    if (text.empty()) return;
    text.pop_back();
    __android_log_print(ANDROID_LOG_INFO, kVmStatTag, "%s", text.c_str());
}

}  // namespace loadwatchd
