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
 * Every collection must succeed, and after every block the process sampler
 * must hold a record of each process that the bare loop read, alone with
 * its name and the same pid, both just before and just after one more
 * collection (the sampler keeps one record a name, and processes that start
 * or end meanwhile, a busy machine's compilers, are in one read only).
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
#include <map>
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

// Each name's process: its pid, or -1 when several processes have it.
using Names = std::map<std::string, long>;

// The bytes read; `names`: the names of the processes with a resident set
// (kernel threads have none), which the sampler keeps a record of each.
size_t bareProcesses(Names *names) {
    size_t total = 0;
    names->clear();
    std::string comm, status;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return 0;
    while (const dirent *entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const size_t commBytes = readWhole(base + "/comm", &comm);
        const size_t statusBytes = readWhole(base + "/status", &status);
        total += commBytes + statusBytes;
        if (commBytes > 0 && statusBytes > 0 && status.find("VmRSS:") != std::string::npos) {
            const long pid = std::atol(entry->d_name);
            const auto added = names->emplace(comm.substr(0, comm.find('\n')), pid);
            if (!added.second) added.first->second = -1;
        }
    }
    closedir(dir);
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

    Names scratch;
    long unlike = 0;
    size_t lastKept = 0;
    std::string missingName;
    // Every process the bare loop reads on both sides of one more
    // collection, the only one of its name, must have its record.
    auto checkNames = [&] {
        Names before, after;
        std::set<std::string> kept;
        bareProcesses(&before);
        failed += processes.collect() ? 0 : 1;
        bareProcesses(&after);
        for (const auto &record : processes.records()) kept.insert(record.second.name);
        for (const auto &process : before) {
            const auto later = after.find(process.first);
            const bool throughout = process.second >= 0 && later != after.end() && later->second == process.second;
            if (throughout && kept.count(process.first) == 0) {
                ++unlike;
                missingName = process.first;
            }
        }
        if (before.empty()) ++unlike;
        lastKept = kept.size();
    };
    processes.collect();
    const bench::Blocks processBlocks = bench::alternate(
        kBlocks,
        [&] {
            const double seconds = measure(kProcessRounds / 4, [&] { failed += processes.collect() ? 0 : 1; });
            checkNames();
            return seconds;
        },
        [&] {
            const double seconds = measure(kProcessRounds / 4, [&] { sink = sink + bareProcesses(&scratch); });
            checkNames();
            return seconds;
        });
    if (report.expect(failed == 0 && unlike == 0,
                      "a process memory collection failed, or the sampler has no record of a process the bare loop "
                      "read before and after a collection (" + std::to_string(unlike) + " such misses, the last \"" +
                          missingName + "\")")) {
        std::printf("process names with a record %zu\n", lastKept);
        report.compare("process memory collect vs reading every process's comm and status",
                       processBlocks.bestOurs() * 1e6, processBlocks.bestPeer() * 1e6, "us",
                       processBlocks.bestOurs() / processBlocks.bestPeer(), bench::atMost(2.0));
    }
    unlink(proc.c_str());
    rmdir(root);
    return report.exitCode();
}
