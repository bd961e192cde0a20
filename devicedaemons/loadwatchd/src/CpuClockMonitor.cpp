/*
 * Measures how long each CPU ran at each clock frequency between two samples. The constructor
 * finds the CPUs, and run() then reads their running totals, subtracts those of the previous
 * sample and publishes the differences. The first successful sample only sets the starting point,
 * so nothing is published for it. A failed sample leaves both the stored totals and the last
 * durations as they were.
 */
#include "CpuClockMonitor.h"

#include <android/log.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "MonitorConfig.h"
#include "StatUtil.h"
#include "port/port_path.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd:CpuClockMonitor";
const char kSource[] = "CpuFreqDuration";
constexpr size_t kPathBytes = 512;
constexpr size_t kKeyBytes = 256;
constexpr size_t kLineBytes = 512;

std::string residencyPath(int cpu) {
    char path[kPathBytes];
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/cpufreq/stats/time_in_state", cpu);
    return path;
}

}  // namespace

CpuClockMonitor::CpuClockMonitor(const MonitorSettings &s, std::chrono::milliseconds probePause) {
    // Probing stops at the first CPU whose file cannot be opened, so later ones are not looked
    // for. This keeps the position in statPaths equal to the CPU number, which report() uses in
    // its keys.
    for (int cpu = 0;; ++cpu) {
        std::string path = residencyPath(cpu);
        if (!openDevice(path, "r")) {
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "cannot open %s", path.c_str());
            break;
        }
        statPaths.push_back(path);
        ++cpuCount;
        std::this_thread::sleep_for(probePause);
    }
    settings = s;
}

void CpuClockMonitor::readStats(std::vector<Residency> &out) {
    for (const std::string &path : statPaths) {
        File f = openDevice(path, "r");
        if (!f) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open %s", path.c_str());
            // Returning early leaves the list shorter than cpuCount, and sample() takes that as
            // its sign of failure.
            return;
        }
        Residency residency;
        char line[kLineBytes];
        while (fgets(line, sizeof(line), f.get())) {
            unsigned long long frequency, time;
            if (sscanf(line, "%llu %llu", &frequency, &time) != 2) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "failed to parse line %s", line);
                // The CPU being read has not been added yet, so a partly parsed table never
                // reaches the caller.
                return;
            }
            residency[frequency] = time;
        }
        out.push_back(std::move(residency));
    }
}

bool CpuClockMonitor::sample() {
    if (cpuCount == 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "number of cpus is reported as 0. cannot obtain clock duration");
        return false;
    }
    std::vector<Residency> fresh;
    readStats(fresh);
    if (fresh.size() < cpuCount) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "failed to capture complete raw cpu clock stats.");
        return false;
    }
    if (previousStats.empty()) {
        previousStats = std::move(fresh);
        return true;
    }
    std::vector<Residency> diffs;
    for (size_t cpu = 0; cpu < previousStats.size() && cpu < fresh.size(); ++cpu) {
        Residency d;
        // Only frequencies of the previous sample are compared, so a new one is first reported a
        // sample later.
        for (const auto &before : previousStats[cpu]) {
            uint64_t current = fresh[cpu][before.first];  // an absent frequency reads 0
            // A total lower than before means the counter started again, so its value is the time
            // since then: 500 to 700 gives 200, while 500 to 30 gives 30.
            d[before.first] = current >= before.second ? current - before.second : current;
        }
        diffs.push_back(std::move(d));
    }
    if (diffs.empty()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "error obtaining cpu clock time diff.");
        return false;
    }
    // Both members change together and only after complete success, so the next difference spans
    // the whole time since the last good sample.
    durations = std::move(diffs);
    previousStats = std::move(fresh);
    return true;
}

bool CpuClockMonitor::run(uint64_t tick, bool force) {
    // Not being due counts as success; false is kept for a failed sample.
    if (!force && !due(tick)) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Running CpuClockMonitor");
    // Stops before report(), which would otherwise publish the durations of an earlier sample
    // again.
    if (!sample()) return false;
    report();
    return true;
}

void CpuClockMonitor::report() {
    bool tavira = MonitorConfig::getInstance().taviraConfig.enabled;
    for (size_t cpu = 0; cpu < durations.size(); ++cpu) {
        for (const auto &item : durations[cpu]) {
            char key[kKeyBytes];
            snprintf(key, sizeof(key), "cpu%d_clock_state_%llu_duration", static_cast<int>(cpu),
                     static_cast<unsigned long long>(item.first));
            recorder.addQmetInt64(key, static_cast<int64_t>(item.second));
            if (tavira)
                recorder.addTaviraRow(key, {{"cpu_duration_type", key}, {"duration", std::to_string(item.second)}});
        }
        // Publishes once per CPU, after all of its frequencies have been added.
        recorder.publish(kSource);
    }
}

}  // namespace loadwatchd
