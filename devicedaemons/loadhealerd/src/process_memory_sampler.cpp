/*
 * Tracks resident and swapped memory per process name by walking /proc and keeping a bounded
 * history and a baseline for each pid. A due or forced sample first refreshes the name-to-pid map,
 * then reads the status file of the mapped pids into their records. The map decides which pids are
 * read while the records, keyed by pid, hold the numbers, so a name that moves to a new pid
 * affects both. dumpReport prints the records without taking new readings.
 */
#include "loadhealerd/process_memory_sampler.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>

#include "loadhealerd/log.h"
#include "port/port_path.h"
#include "proc_lines.h"

namespace loadhealerd {
namespace {

constexpr const char *kProc = "/proc";
constexpr size_t kMaxCommLine = 30;  // with its line feed
constexpr size_t kMaxName = 31;

// Lets unique_ptr close the directory on every way out of scanProcesses; unique_ptr does not call
// it for a null handle.
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Keeps only the first word of the line, so "Binder Thread" becomes "Binder" and processes with
// the same first word share a name. An unreadable, empty or blank file gives false.
bool readProcessName(int32_t pid, std::string &name) {
    std::ifstream in(port::path("/proc/" + std::to_string(pid) + "/comm"));
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    // getline drops the line feed and sets eof only when the text ended without one, so this
    // restores the raw length. 29 characters plus a line feed give 30 and pass; 30 plus a line
    // feed give 31 and are refused.
    const size_t length = line.size() + (in.eof() ? 0 : 1);
    if (length < 1 || length > kMaxCommLine) return false;
    std::istringstream words(line);
    if (!(words >> name)) return false;
    name = name.substr(0, kMaxName);
    return true;
}

bool readProcessStatus(int32_t pid, uint64_t &rss, uint64_t &swap) {
    bool found = false;
    rss = 0;
    swap = 0;
    const bool opened =
        forEachNamedValue("/proc/" + std::to_string(pid) + "/status", [&](const char *name, size_t length, uint64_t value) {
            // The compared names carry their colon because the line reader ends a name at a blank.
            // Either line is enough for success, and an absent one counts as 0.
            if (nameIs(name, length, "VmRSS:")) {
                rss = value;
                found = true;
            } else if (nameIs(name, length, "VmSwap:")) {
                swap = value;
                found = true;
            }
        });
    return opened && found;
}

// The pid a /proc entry starts with, or -1.
int32_t leadingPid(const char *entry) {
    // isdigit is undefined for negative values, hence the cast of a possibly signed char. Entries
    // such as "self" or ".." end here.
    if (!std::isdigit(static_cast<unsigned char>(entry[0]))) return -1;
    try {
        return static_cast<int32_t>(std::stol(entry));
    } catch (const std::exception &) {
        return -1;
    }
}

}  // namespace

ProcessMemorySampler::ProcessMemorySampler(LoadHealerD *config, std::chrono::milliseconds reportPause)
    : Sampler(config), reportPause_(reportPause) {}

bool ProcessMemorySampler::init() {
    LH_PLAIN(UJO_LOG_INFO, "Initializing Process Memory Sampler");
    return true;
}

// A tick that is not due counts as success, so true does not mean that new values were taken.
bool ProcessMemorySampler::sample(uint64_t tick, bool force) {
    if (!force && !isDue(tick, config->proc_scan_interval_sec)) return true;
    return collect();
}

bool ProcessMemorySampler::collect() {
    scanProcesses();
    sampleProcesses();
    // At least 1, because the modulo below would otherwise divide by zero. With 5, the heartbeat
    // is logged at counts 0, 5, 10 and so on.
    const int period = config->process_mem_heartbeat_samples > 0 ? config->process_mem_heartbeat_samples : 1;
    if (heartbeatCount_ % static_cast<uint64_t>(period) == 0) {
        LH_PLAIN(UJO_LOG_INFO, "ProcessMemorySampler heartbeat %llu", static_cast<unsigned long long>(heartbeatCount_));
    }
    ++heartbeatCount_;
    return true;
}

void ProcessMemorySampler::scanProcesses() {
    std::unique_ptr<DIR, DirCloser> dir(opendir(port::path(kProc).c_str()));
    // pidsByName_ keeps its earlier content here, so collect goes on to sample the pids already
    // known.
    if (!dir) {
        LH_PLAIN(UJO_LOG_WARNING, "Could not open %s", kProc);
        return;
    }
    while (const dirent *entry = readdir(dir.get())) {
        const int32_t pid = leadingPid(entry->d_name);
        std::string name;
        if (pid < 0 || !readProcessName(pid, name)) continue;
        auto known = pidsByName_.find(name);
        // If "foo" moves from pid 100 to 250, the record of 100 is dropped and sampleProcess
        // begins a new baseline under 250.
        if (known != pidsByName_.end() && known->second != pid) records_.erase(known->second);
        pidsByName_[name] = pid;
    }
}

void ProcessMemorySampler::sampleProcesses() {
    for (const auto &item : pidsByName_) sampleProcess(item.first, item.second);
}

void ProcessMemorySampler::sampleProcess(const std::string &name, int32_t pid) {
    uint64_t rss = 0;
    uint64_t swap = 0;
    // A process may exit after the scan; its status then cannot be read and an existing record
    // stays as it was.
    if (!readProcessStatus(pid, rss, swap)) return;
    const uint64_t total = rss + swap;
    if (total == 0) return;  // kernel threads
    auto found = records_.find(pid);
    if (found == records_.end()) {
        // The first reading serves both as the baseline and as the first history value.
        ProcessRecord record;
        record.name = name;
        record.rssTotalBaseline = total;
        record.rswapBaseline = swap;
        record.pid = pid;
        record.rssTotalHistory = makeHistory(config->num_historical_vals);
        record.rswapHistory = makeHistory(config->num_historical_vals);
        record.rssTotalHistory->put(static_cast<int64_t>(total));
        record.rswapHistory->put(static_cast<int64_t>(swap));
        records_.emplace(pid, std::move(record));
        return;
    }
    ProcessRecord &record = found->second;
    if (record.name != name) {  // the pid was reused
        record.name = name;
        record.rssTotalBaseline = total;
        record.rswapBaseline = swap;
        // Clearing comes before the puts below, so the history starts again with the same reading
        // that became the new baseline.
        record.rssTotalHistory->reset();
        record.rswapHistory->reset();
    }
    record.rssTotalHistory->put(static_cast<int64_t>(total));
    record.rswapHistory->put(static_cast<int64_t>(swap));
    record.pid = pid;
}

void ProcessMemorySampler::dumpReport() {
    LH_PLAIN(UJO_LOG_ERROR, "------Process info------");
    LH_PLAIN(UJO_LOG_ERROR, "Total Processes Sampled: %d", static_cast<int>(records_.size()));
    for (const auto &item : records_) {
        const ProcessRecord &r = item.second;
        LH_PLAIN(UJO_LOG_ERROR, "PID: %d Process Name: %s", r.pid, r.name.c_str());
        LH_PLAIN(UJO_LOG_ERROR, "RSS Total: %s, RSS Total baseline: %llu", r.rssTotalHistory->toString().c_str(),
                 static_cast<unsigned long long>(r.rssTotalBaseline));
        LH_PLAIN(UJO_LOG_ERROR, "RSwap: %s, RSwap baseline: %llu", r.rswapHistory->toString().c_str(),
                 static_cast<unsigned long long>(r.rswapBaseline));
        // The pause follows every record and blocks the caller: 200 records with a pause of 50 ms
        // take at least 10 seconds.
        std::this_thread::sleep_for(reportPause_);
    }
}

}  // namespace loadhealerd
