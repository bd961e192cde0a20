/* The performance monitor's own cost on the host's /proc, in CPU time, each
 * beside the bare work it cannot avoid:
 *   tick     one tick of the CPU usage and memory usage monitors, against a
 *            loop that reads and scans /proc/stat and /proc/meminfo;
 *   hourly   one sample of the per-process CPU and resident-size monitors,
 *            against a loop that reads /proc/<pid>/stat and status of every
 *            process.
 * Both on the process's CPU clock, in blocks alternated over the same
 * rounds (the side that goes first changing every round), best block each.
 * Every tick must read the memory usage, and an hourly sample must see the
 * user processes the bare loop saw (as many, to the processes started or
 * ended in between).
 * Targets: at most 1.5x (tick) and 2x (hourly). */
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ProcessMonitors.h"
#include "UsageMonitors.h"
#include "bench/report.h"
#include "bench/timing.h"

using namespace loadwatchd;

namespace {

double cpuSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads a whole file into `buf`; the byte count.
size_t slurp(const char *path, char *buf, size_t size) {
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    size_t n = fread(buf, 1, size - 1, f);
    fclose(f);
    buf[n] = 0;
    return n;
}

volatile unsigned long long g_sink;

bool bareTick() {
    char buf[16384];
    slurp("/proc/stat", buf, sizeof(buf));
    unsigned long long v[10] = {};
    sscanf(buf, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    slurp("/proc/meminfo", buf, sizeof(buf));
    unsigned long long total = 0, available = 0;
    for (char *line = strtok(buf, "\n"); line; line = strtok(nullptr, "\n")) {
        sscanf(line, "MemTotal: %llu", &total);
        sscanf(line, "MemAvailable: %llu", &available);
    }
    g_sink = v[3] + total + available;
    return v[3] > 0 && total > 0;
}

// The resident-set field of a /proc/<pid>/stat text (the 24th), 0 when
// absent.
unsigned long long statRss(const char *text) {
    const char *p = strrchr(text, ')');
    if (!p) return 0;
    // Fields from the 3rd (state) on, after the command name.
    for (int field = 3; field < 24; ++field) {
        p = strchr(p + 1, ' ');
        if (!p) return 0;
    }
    return strtoull(p + 1, nullptr, 10);
}

// The user processes (a resident set) whose files it read, as the monitor
// lists them.
size_t bareHourly() {
    DIR *dir = opendir("/proc");
    char path[64], buf[4096];
    unsigned long long sum = 0;
    size_t processes = 0;
    while (struct dirent *e = readdir(dir)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        snprintf(path, sizeof(path), "/proc/%d/stat", pid);
        const size_t stat = slurp(path, buf, sizeof(buf));
        const bool user = stat > 0 && statRss(buf) != 0;
        snprintf(path, sizeof(path), "/proc/%d/status", pid);
        const size_t status = slurp(path, buf, sizeof(buf));
        sum += stat + status;
        if (user && status > 0) ++processes;
    }
    closedir(dir);
    g_sink = sum;
    return processes;
}

// CPU seconds per call of `work` over `calls` calls.
double perCall(const std::function<void()> &work, int calls) {
    double t0 = cpuSeconds();
    for (int i = 0; i < calls; ++i) work();
    return (cpuSeconds() - t0) / calls;
}

constexpr int kRounds = 10;

MonitorSettings settingsOf(const char *name) {
    MonitorSettings s;
    s.name = name;
    s.active = true;
    s.sampleIntervalTicks = 1;
    s.metricLogcatIntervalTicks = 1u << 30;  // no daily report inside the run
    s.metricReportIntervalTicks = 1u << 30;
    return s;
}

}  // namespace

int main() {
    bench::Report report;
    const std::vector<uint8_t> percentiles{50, 75, 90, 99, 100};
    const std::vector<uint8_t> buckets{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    CpuUsageMonitor cpu(settingsOf("CpuUsageMonitor"), percentiles, buckets);
    MemoryUsageMonitor memory(settingsOf("MemoryUsageMonitor"), percentiles, buckets);
    cpu.init();
    memory.init();
    uint64_t tick = 1;
    long failedTicks = 0;
    // (The CPU monitor samples nothing on a tick when no clock tick of
    // /proc/stat passed since the last: back to back, most of them.)
    auto oneTick = [&] {
        cpu.run(tick, false);
        if (!memory.run(tick, false)) ++failedTicks;
        ++tick;
    };
    long failedBare = 0;
    const bench::Blocks ticks = bench::alternate(
        kRounds, [&] { return perCall(oneTick, 200); },
        [&] { return perCall([&] { failedBare += bareTick() ? 0 : 1; }, 200); });
    if (report.expect(failedTicks == 0 && failedBare == 0, "a tick could not read the memory usage, or the bare loop read nothing")) {
        report.compare("tick (CPU and memory usage monitors) vs reading and scanning /proc/stat and /proc/meminfo",
                       ticks.bestOurs() * 1e6, ticks.bestPeer() * 1e6, "us", ticks.bestOurs() / ticks.bestPeer(),
                       bench::atMost(1.5));
    }

    ProcessCpuMonitor processCpu(settingsOf("ProcessCpuMonitor"));
    ProcessRssMonitor processRss(settingsOf("ProcessRssMonitor"));
    processCpu.init();
    processRss.init();
    processCpu.sample();  // the first sample only fills the table
    size_t oursSeen = 0, bareSeen = 0;
    long unlike = 0;
    auto hourly = [&] {
        processCpu.sample();
        processRss.sample();
        oursSeen = processRss.entries.size();
        processRss.entries.clear();
    };
    // Each block's last counts side by side: processes come and go between
    // them, a few at most.
    auto compareCounts = [&] {
        const size_t larger = std::max(oursSeen, bareSeen), smaller = std::min(oursSeen, bareSeen);
        if (smaller == 0 || larger - smaller > std::max<size_t>(5, larger / 10)) ++unlike;
    };
    const bench::Blocks hours = bench::alternate(
        kRounds,
        [&] {
            const double seconds = perCall(hourly, 5);
            bareSeen = bareHourly();
            compareCounts();
            return seconds;
        },
        [&] {
            const double seconds = perCall([&] { bareSeen = bareHourly(); }, 5);
            hourly();
            compareCounts();
            return seconds;
        });
    if (report.expect(unlike == 0, "the hourly sample saw other processes than the bare loop (ours " +
                                       std::to_string(oursSeen) + ", bare " + std::to_string(bareSeen) + ")")) {
        printf("hourly samples saw %zu processes, the bare loop %zu\n", oursSeen, bareSeen);
        report.compare("hourly (per-process CPU and resident-size monitors) vs reading every process's stat and status",
                       hours.bestOurs() * 1e6, hours.bestPeer() * 1e6, "us", hours.bestOurs() / hours.bestPeer(),
                       bench::atMost(2.0));
    }
    return report.exitCode();
}
