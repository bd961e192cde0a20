/* CPU time of one collection of the recovery daemon's memory samplers on
 * the host's /proc, beside a bare loop that reads the same files.
 *
 * System memory sampler: /proc/meminfo, /proc/zoneinfo and /proc/lmk_stats
 * (absent on most hosts) parsed and judged, against reading the three files
 * whole. Process memory sampler: every /proc/<pid>/comm and status read and
 * kept in histories, against opening the folder and reading the same two
 * files of every process.
 * Both on the process's CPU clock, in blocks alternated over the same
 * rounds (the side that goes first changing every round), best block each.
 * Every collection must succeed, and the process sampler must keep a record
 * of the processes the bare loop read (as many, to the processes started or
 * ended in between).
 * Targets: at most 1.5x (system) and 2x (processes) the bare loop.
 *
 * Runs on its own temporary device root whose "proc" links to /proc. */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <ujo_log.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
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

constexpr int kBlocks = 10;

// CPU seconds per run of `body`.
double measure(int rounds, const std::function<void()> &body) {
    const double start = cpuSeconds();
    for (int i = 0; i < rounds; ++i) body();
    return (cpuSeconds() - start) / rounds;
}

// The bytes of a file, read whole; `text` (when given) keeps its first 8 KiB.
size_t readWhole(const std::string &path, std::string *text = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[8192];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        if (text && total == 0) text->assign(buffer, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    close(fd);
    return total;
}

size_t bareSystem() {
    return readWhole("/proc/meminfo") + readWhole("/proc/zoneinfo") + readWhole("/proc/lmk_stats");
}

// The bytes read; `processes`: the names of the processes with a resident
// set (kernel threads have none), which the sampler keeps a record of each.
size_t bareProcesses(size_t *processes) {
    size_t total = 0;
    std::set<std::string> names;
    std::string comm, status;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return 0;
    while (const dirent *entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const size_t commBytes = readWhole(base + "/comm", &comm);
        const size_t statusBytes = readWhole(base + "/status", &status);
        total += commBytes + statusBytes;
        if (commBytes > 0 && statusBytes > 0 && status.find("VmRSS:") != std::string::npos) names.insert(comm);
    }
    closedir(dir);
    *processes = names.size();
    return total;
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

    bench::Report report;
    volatile size_t sink = 0;
    long failed = 0;
    system.collect();  // warm the caches
    const bench::Blocks systemBlocks = bench::alternate(
        kBlocks, [&] { return measure(kSystemRounds / kBlocks, [&] { failed += system.collect() ? 0 : 1; }); },
        [&] {
            return measure(kSystemRounds / kBlocks, [&] {
                const size_t read = bareSystem();
                failed += read > 0 ? 0 : 1;
                sink = sink + read;
            });
        });
    if (report.expect(failed == 0, "a system memory collection failed, or the bare loop read nothing")) {
        report.compare("system memory collect vs reading meminfo, zoneinfo and lmk_stats whole",
                       systemBlocks.bestOurs() * 1e6, systemBlocks.bestPeer() * 1e6, "us",
                       systemBlocks.bestOurs() / systemBlocks.bestPeer(), bench::atMost(1.5));
    }

    size_t bareSeen = 0;
    long unlike = 0;
    auto compareCounts = [&] {
        const size_t ours = processes.records().size();
        const size_t larger = std::max(ours, bareSeen), smaller = std::min(ours, bareSeen);
        if (smaller == 0 || larger - smaller > std::max<size_t>(5, larger / 10)) ++unlike;
    };
    processes.collect();
    const bench::Blocks processBlocks = bench::alternate(
        kBlocks,
        [&] {
            const double seconds = measure(kProcessRounds / 4, [&] { failed += processes.collect() ? 0 : 1; });
            sink = sink + bareProcesses(&bareSeen);
            compareCounts();
            return seconds;
        },
        [&] {
            const double seconds = measure(kProcessRounds / 4, [&] { sink = sink + bareProcesses(&bareSeen); });
            failed += processes.collect() ? 0 : 1;
            compareCounts();
            return seconds;
        });
    if (report.expect(failed == 0 && unlike == 0,
                      "a process memory collection failed, or its records are not the processes the bare loop read "
                      "(records " + std::to_string(processes.records().size()) + ", bare " +
                          std::to_string(bareSeen) + ")")) {
        std::printf("process records %zu, processes the bare loop read %zu\n", processes.records().size(), bareSeen);
        report.compare("process memory collect vs reading every process's comm and status",
                       processBlocks.bestOurs() * 1e6, processBlocks.bestPeer() * 1e6, "us",
                       processBlocks.bestOurs() / processBlocks.bestPeer(), bench::atMost(2.0));
    }
    unlink(proc.c_str());
    rmdir(root);
    return report.exitCode();
}
