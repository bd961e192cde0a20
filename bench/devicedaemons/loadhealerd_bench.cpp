/* CPU time of one collection of the recovery daemon's memory samplers on
 * the host's /proc, beside a bare loop that reads the same files.
 *
 * System memory sampler: /proc/meminfo, /proc/zoneinfo and /proc/lmk_stats
 * (absent on most hosts) parsed and judged, against reading the three files
 * whole. Process memory sampler: every /proc/<pid>/comm and status read and
 * kept in histories, against opening the folder and reading the same two
 * files of every process.
 * Targets: at most 1.5x (system) and 2x (processes) the bare loop.
 *
 * Runs on its own temporary device root whose "proc" links to /proc. */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <ujo_log.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

#include "loadhealerd/process_memory_sampler.h"
#include "loadhealerd/system_memory_sampler.h"

namespace {

constexpr int kSystemRounds = 2000;
constexpr int kProcessRounds = 20;

double cpuSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds per run of `body`.
double measure(int rounds, const std::function<void()> &body) {
    body();  // warm the caches
    const double start = cpuSeconds();
    for (int i = 0; i < rounds; ++i) body();
    return (cpuSeconds() - start) / rounds;
}

size_t readWhole(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[8192];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

size_t bareSystem() {
    return readWhole("/proc/meminfo") + readWhole("/proc/zoneinfo") + readWhole("/proc/lmk_stats");
}

size_t bareProcesses() {
    size_t total = 0;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return 0;
    while (const dirent *entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        total += readWhole(base + "/comm") + readWhole(base + "/status");
    }
    closedir(dir);
    return total;
}

void report(const char *what, double sampler, double bare, double target) {
    const double ratio = sampler / bare;
    std::printf("%-26s sampler %9.1f us  bare loop %9.1f us  ratio %.2fx (target <= %.1fx) %s\n", what, sampler * 1e6,
                bare * 1e6, ratio, target, ratio <= target ? "ok" : "MISSED");
}

}  // namespace

int main() {
    char root[] = "/tmp/lhbenchXXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    setenv("PORT_ROOT", root, 1);
    const std::string proc = std::string(root) + "/proc";
    if (symlink("/proc", proc.c_str()) != 0) return 1;
    ujoLog_setLevel(5);

    loadhealerd::LoadHealerD config;
    config.memory_read_interval_sec = 1;
    config.critical_memory_measurement_time = 60;
    config.critical_memory_threshold_percent = 50;
    config.lmk_target_kills = 1 << 30;
    config.num_historical_vals = 60;
    loadhealerd::SystemMemorySampler system(&config);
    system.init();
    loadhealerd::ProcessMemorySampler processes(&config, std::chrono::milliseconds(0));

    volatile size_t sink = 0;
    const double systemTime = measure(kSystemRounds, [&] { system.collect(); });
    const double bareSystemTime = measure(kSystemRounds, [&] { sink = sink + bareSystem(); });
    const double processTime = measure(kProcessRounds, [&] { processes.collect(); });
    const double bareProcessTime = measure(kProcessRounds, [&] { sink = sink + bareProcesses(); });
    report("system memory collect", systemTime, bareSystemTime, 1.5);
    report("process memory collect", processTime, bareProcessTime, 2.0);
    unlink(proc.c_str());
    rmdir(root);
    return 0;
}
