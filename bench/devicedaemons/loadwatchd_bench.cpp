/* The performance monitor's own cost on the host's /proc, in CPU time, each
 * beside the bare work it cannot avoid:
 *   tick     one tick of the CPU usage and memory usage monitors, against a
 *            loop that reads and scans /proc/stat and /proc/meminfo;
 *   hourly   one sample of the per-process CPU and resident-size monitors,
 *            against a loop that reads /proc/<pid>/stat and status of every
 *            process.
 * Targets: at most 1.5x (tick) and 2x (hourly). Blocks alternate so both
 * sides see the same load. */
#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ProcessMonitors.h"
#include "UsageMonitors.h"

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

void bareTick() {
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
}

void bareHourly() {
    DIR *dir = opendir("/proc");
    char path[64], buf[4096];
    unsigned long long sum = 0;
    while (struct dirent *e = readdir(dir)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        snprintf(path, sizeof(path), "/proc/%d/stat", pid);
        sum += slurp(path, buf, sizeof(buf));
        snprintf(path, sizeof(path), "/proc/%d/status", pid);
        sum += slurp(path, buf, sizeof(buf));
    }
    closedir(dir);
    g_sink = sum;
}

// CPU seconds per call of `work`, over `blocks` blocks of `calls` calls
// alternating with the other side (the caller interleaves).
double perCall(const std::function<void()> &work, int calls) {
    double t0 = cpuSeconds();
    for (int i = 0; i < calls; ++i) work();
    return (cpuSeconds() - t0) / calls;
}

MonitorSettings settingsOf(const char *name) {
    MonitorSettings s;
    s.name = name;
    s.active = true;
    s.sampleIntervalTicks = 1;
    s.metricLogcatIntervalTicks = 1u << 30;  // no daily report inside the run
    s.metricReportIntervalTicks = 1u << 30;
    return s;
}

void report(const char *what, double ours, double bare, double target) {
    double ratio = ours / bare;
    printf("%-8s ours %9.1f us  bare %9.1f us  ratio %.2fx  (target at most %.1fx: %s)\n", what, ours * 1e6,
           bare * 1e6, ratio, target, ratio <= target ? "met" : "missed");
}

}  // namespace

int main() {
    const std::vector<uint8_t> percentiles{50, 75, 90, 99, 100};
    const std::vector<uint8_t> buckets{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    CpuUsageMonitor cpu(settingsOf("CpuUsageMonitor"), percentiles, buckets);
    MemoryUsageMonitor memory(settingsOf("MemoryUsageMonitor"), percentiles, buckets);
    cpu.init();
    memory.init();
    uint64_t tick = 1;
    auto oneTick = [&] {
        cpu.run(tick, false);
        memory.run(tick, false);
        ++tick;
    };
    double ours = 0, bare = 0;
    for (int block = 0; block < 10; ++block) {
        ours += perCall(oneTick, 200);
        bare += perCall(bareTick, 200);
    }
    report("tick", ours / 10, bare / 10, 1.5);

    ProcessCpuMonitor processCpu(settingsOf("ProcessCpuMonitor"));
    ProcessRssMonitor processRss(settingsOf("ProcessRssMonitor"));
    processCpu.init();
    processRss.init();
    processCpu.sample();  // the first sample only fills the table
    auto hourly = [&] {
        processCpu.sample();
        processRss.sample();
        processRss.entries.clear();
    };
    ours = bare = 0;
    for (int block = 0; block < 10; ++block) {
        ours += perCall(hourly, 5);
        bare += perCall(bareHourly, 5);
    }
    report("hourly", ours / 10, bare / 10, 2.0);
    return 0;
}
