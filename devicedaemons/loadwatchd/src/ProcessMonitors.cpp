/*
 * Samples CPU share, proportional set size and resident size per process through StatUtil and
 * reports the largest users first. A run returns early unless it is due or forced; then it samples
 * and reports, and a failed sample makes it return false with no report. CPU share needs two
 * samples of the same process, so its table lives across runs, while the rows of the two memory
 * monitors are filled by a sample and emptied by the report after it. CPU and PSS values go to the
 * recorder and the log, resident sizes to the log alone.
 */
#include "ProcessMonitors.h"

#include <android/log.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "MonitorConfig.h"

namespace loadwatchd {
namespace {

const char kCpuTag[] = "loadwatchd:ProcessCpuMonitor";
const char kMemTag[] = "loadwatchd:ProcessMemMonitor";
const char kRssTag[] = "loadwatchd:ProcessRssMonitor";

bool taviraEnabled() { return MonitorConfig::getInstance().taviraConfig.enabled; }

// The name of a process, or empty when it cannot be read.
void readName(int pid, char name[kProcessNameBytes]) {
    // getProcessName leaves the buffer untouched when it fails, so the clearing here keeps a
    // refreshed entry from carrying its former name.
    if (!StatUtil::getProcessName(pid, name)) memset(name, 0, kProcessNameBytes);
}

}  // namespace

// ---- CPU share per process ----

ProcessCpuMonitor::ProcessCpuMonitor(const MonitorSettings &s, std::function<uint64_t()> clockMs)
    : clockMs_(std::move(clockMs)) {
    settings = s;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // With 100 clock ticks per second this is 10 ms per tick. If sysconf fails it is 0, and every
    // CPU time then counts as 0.
    msPerTick_ = ticksPerSecond > 0 ? static_cast<uint32_t>(1000 / ticksPerSecond) : 0;
}

// Stores only the starting point. firstSample stays true, so report() passes the entry over until
// refresh() has a difference to show.
std::unique_ptr<ProcessCpuEntry> ProcessCpuMonitor::newEntry(int pid, const ProcessStat &stat) {
    auto e = std::make_unique<ProcessCpuEntry>();
    e->pid = pid;
    readName(pid, e->name);
    e->timestamp = clockMs_();
    e->userTime = static_cast<uint32_t>(stat.utime * msPerTick_);
    e->systemTime = static_cast<uint32_t>(stat.stime * msPerTick_);
    return e;
}

// Turns the CPU time used since the previous sample into a share of the time passed. With 50 ms of
// user and 25 ms of system time over 1000 ms the result is 7.5%. The old timestamp and times must
// be used before they are overwritten.
void ProcessCpuMonitor::refresh(ProcessCpuEntry &e, const ProcessStat &stat) {
    uint64_t now = clockMs_();
    e.elapsed = now - e.timestamp;
    uint64_t user = static_cast<uint32_t>(stat.utime * msPerTick_);
    uint64_t system = static_cast<uint32_t>(stat.stime * msPerTick_);
    // The millisecond counters wrap at 32 bits, and cutting the difference to 32 bits makes up for
    // it: from 4294967290 to 10 gives 16.
    e.userDelta = static_cast<int32_t>(static_cast<uint32_t>(user - e.userTime));
    e.systemDelta = static_cast<int32_t>(static_cast<uint32_t>(system - e.systemTime));
    e.userTime = user;
    e.systemTime = system;
    readName(e.pid, e.name);
    e.timestamp = now;
    e.firstSample = false;
    e.cpuPercent = static_cast<float>(e.userDelta + e.systemDelta) / static_cast<float>(e.elapsed) * 100;
    e.stale = false;
    long processors = sysconf(_SC_NPROCESSORS_CONF);
    // A process can use at most 100% per processor, so 8 processors allow 800%. Marking the entry
    // stale lets sample() erase it, and the process starts afresh with a first sample next time.
    if (processors >= 0 && e.cpuPercent > static_cast<float>(processors) * 100) {
        __android_log_print(ANDROID_LOG_ERROR, kCpuTag, "Cpu usage percent value %f is invalid, delete it",
                            static_cast<double>(e.cpuPercent));
        e.stale = true;
    }
}

// Marks the whole table stale, lets refresh() clear the mark for processes still readable, then
// erases what remains marked. That covers processes that ended, whose stat could not be read, or
// whose share was impossible. If the listing fails, the table is left as it was.
bool ProcessCpuMonitor::sample() {
    std::vector<int> listed;
    if (!StatUtil::listProcesses(listed)) return false;
    bool first = table.empty();
    for (auto &item : table) item.second->stale = true;
    for (int pid : listed) {
        ProcessStat stat;
        if (!StatUtil::getProcessStat(pid, stat)) continue;
        auto it = table.find(pid);
        if (first || it == table.end())
            table[pid] = newEntry(pid, stat);
        else
            refresh(*it->second, stat);
    }
    // Erasing returns the next iterator, so the loop advances in one of two ways and never steps
    // from an erased entry.
    for (auto it = table.begin(); it != table.end();) it = it->second->stale ? table.erase(it) : std::next(it);
    return true;
}

bool ProcessCpuMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kCpuTag, "Running ProcessCPUMonitor");
    if (!sample()) return false;
    report();
    return true;
}

// Sorts pointers rather than entries, so the table keeps its pid order. The recorder gets the top
// 11 shares, and the log gets each one above 0.1%, which can be more or fewer rows.
void ProcessCpuMonitor::report() {
    std::vector<const ProcessCpuEntry *> sorted;
    for (const auto &item : table) sorted.push_back(item.second.get());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ProcessCpuEntry *a, const ProcessCpuEntry *b) { return a->cpuPercent > b->cpuPercent; });
    size_t recorded = 0;
    bool tavira = taviraEnabled();
    for (const ProcessCpuEntry *e : sorted) {
        // Skipped before the limit is checked, so entries without a share do not use up one of the
        // 11 places.
        if (e->firstSample) continue;
        if (recorded == kRecorded) break;
        recorder.addQmetDouble(e->name, e->cpuPercent);
        if (tavira) recorder.addTaviraDouble(e->name, e->cpuPercent);
        ++recorded;
    }
    // Right after start there are only first samples, and nothing is published.
    if (recorded == 0) return;
    recorder.publish("CpuUsage");
    __android_log_print(ANDROID_LOG_INFO, kCpuTag, "\n%-20s %-5s : %-5s \n\n", "Process Name", "PID", "CPU %");
    for (const ProcessCpuEntry *e : sorted) {
        if (e->firstSample || e->cpuPercent <= kLoggedAbovePercent) continue;
        __android_log_print(ANDROID_LOG_INFO, kCpuTag, "%-20s %-5i : %2.2f%% \n", e->name, e->pid,
                            static_cast<double>(e->cpuPercent));
    }
}

// ---- proportional set size, two processes per sample ----

ProcessMemMonitor::ProcessMemMonitor(const MonitorSettings &s) { settings = s; }

// Keeps a pid even when its name cannot be read, so pids can be longer than names; sampling walks
// names.
bool ProcessMemMonitor::buildList() {
    std::vector<int> listed;
    if (!StatUtil::listUserProcesses(listed)) return false;
    for (int pid : listed) {
        pids.push_back(pid);
        char name[kProcessNameBytes];
        if (!StatUtil::getProcessName(pid, name)) continue;
        names.push_back(name);
        pidByName[name] = pid;
    }
    return true;
}

void ProcessMemMonitor::readPss(const std::string &name) {
    int pid = pidByName[name];
    char current[kProcessNameBytes];
    // Pids are reused, so the one remembered counts only while its process still has the expected
    // name.
    if (!StatUtil::getProcessName(pid, current) || name != current) {
        // Ended, or the pid now belongs to another program: find it by name.
        if (!StatUtil::findProcessByName(name, pid)) return;
    }
    PssEntry entry;
    entry.pid = pid;
    readName(pid, entry.name);
    if (!StatUtil::getProcessPss(pid, entry.pss)) {
        __android_log_print(ANDROID_LOG_ERROR, kMemTag, "Could not read the PSS for pid %d\n", pid);
        return;
    }
    pssEntries.push_back(entry);
}

// Spreads the reading over several samples, two names at a time, since a PSS query is slow and can
// sleep. A forced sample reads the entire list at once. When the last names are reached, the list
// is marked to be rebuilt at the next sample.
bool ProcessMemMonitor::sample(bool force) {
    if (rebuild) {
        pids.clear();
        names.clear();
        pidByName.clear();
        pssEntries.clear();
        step = 0;
        rebuild = false;
        if (!buildList()) return false;
    }
    size_t n = names.size();
    // An empty list is built afresh at the next sample (it would stay
    // empty for good otherwise).
    if (n == 0) rebuild = true;
    size_t first = 0, last = n;  // [first, last)
    if (!force && n > 0) {
        first = 2 * static_cast<size_t>(step);
        last = first + 2;
        // With 5 names the steps read 0-1, 2-3 and 4. The third has first = 4, and 5 >= 4 ends the
        // round with last = 5. The guard n > 0 above keeps n - 1 from wrapping.
        if (first + 1 >= n - 1) {
            rebuild = true;
            last = n;
        }
        // Forced samples also advance the step, so it can pass the end of a short list. With 1
        // name and step 1, first is 2: nothing is read and the rebuild follows.
        if (first > n - 1) last = first;
    }
    for (size_t i = first; i < last && i < n; ++i) readPss(names[i]);
    ++step;
    return true;
}

bool ProcessMemMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kMemTag, "Running ProcessMemMonitor");
    if (!sample(force)) return false;
    report();
    return true;
}

// Works on the rows of the latest sample, at most two unless it was forced, and clears them so
// that the next report does not repeat them.
void ProcessMemMonitor::report() {
    if (pssEntries.empty()) return;
    std::stable_sort(pssEntries.begin(), pssEntries.end(),
                     [](const PssEntry &a, const PssEntry &b) { return a.pss > b.pss; });
    bool tavira = taviraEnabled();
    for (size_t i = 0; i < pssEntries.size() && i < kRecorded; ++i) {
        if (tavira) recorder.addTaviraInt64(pssEntries[i].name, static_cast<int64_t>(pssEntries[i].pss));
        recorder.addQmetInt64(pssEntries[i].name, static_cast<int64_t>(pssEntries[i].pss));
    }
    recorder.publish("PssKB");
    __android_log_print(ANDROID_LOG_DEBUG, kMemTag, "\n%-20s %-5s : %-5s \n\n", "Process Name", "PID", "PSS in KB");
    for (const PssEntry &e : pssEntries) {
        // A PSS answer that could not be parsed leaves 0, and such rows are kept out of the log.
        if (e.pss == 0) continue;
        __android_log_print(ANDROID_LOG_INFO, kMemTag, "%-20s %-5i : %-5llu\n", e.name, e.pid,
                            static_cast<unsigned long long>(e.pss));
    }
    pssEntries.clear();
}

// ---- resident sizes, logged slowly from a thread of their own ----

ProcessRssMonitor::ProcessRssMonitor(const MonitorSettings &s, std::chrono::milliseconds rowPause)
    : rowPause_(rowPause) {
    settings = s;
}

// Appends to entries and relies on report() having emptied them. A process whose status cannot be
// read stays in the list with zero sizes, which the log skips.
bool ProcessRssMonitor::sample() {
    std::vector<int> listed;
    if (!StatUtil::listUserProcesses(listed)) return false;
    for (int pid : listed) {
        ProcessRssEntry e;
        e.pid = pid;
        if (!StatUtil::getProcessName(pid, e.name)) continue;
        entries.push_back(e);
    }
    for (ProcessRssEntry &e : entries) {
        ProcessMemStatus status;
        if (!StatUtil::getProcessMemStatus(e.pid, status)) {
            __android_log_print(ANDROID_LOG_ERROR, kRssTag, "Could not read RSS in kb for pid %d", e.pid);
            continue;
        }
        e.rss = status.rssKb;
        e.swap = status.swapKb;
        e.total = status.totalKb;
    }
    return true;
}

bool ProcessRssMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kRssTag, "Running ProcessRssMonitor");
    if (!sample()) return false;
    report();
    return true;
}

void ProcessRssMonitor::report() {
    if (entries.empty()) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProcessRssEntry &a, const ProcessRssEntry &b) { return a.total > b.total; });
    // Rows and pause are captured by value, because entries is cleared right below and the
    // detached thread may outlast the monitor. At one row per second, 300 rows take five minutes,
    // which the tick loop must not wait for.
    std::thread([rows = entries, pause = rowPause_] {
        __android_log_print(ANDROID_LOG_INFO, kRssTag, "\n%-20s %-5s : %-10s %-10s %-10s \n\n", "Process Name", "PID",
                            "RSS(kb)", "RSWAP(kb)", "Total RSS");
        for (const ProcessRssEntry &e : rows) {
            if (e.total == 0) continue;
            __android_log_print(ANDROID_LOG_INFO, kRssTag, "%-20s %-5i : %-10llu %-10llu %-10llu\n", e.name, e.pid,
                                static_cast<unsigned long long>(e.rss), static_cast<unsigned long long>(e.swap),
                                static_cast<unsigned long long>(e.total));
            std::this_thread::sleep_for(pause);
        }
    }).detach();
    entries.clear();
}

}  // namespace loadwatchd
