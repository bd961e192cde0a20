/*
 * Turns CPU time and memory figures into whole usage percentages and reports their distribution.
 * On a due or forced tick, run() calls the subclass's sample(), which passes one percentage to
 * record(); that feeds the threshold tracker and both calculators. At its own, separate interval,
 * report() publishes what the calculators gathered and resets them.
 */
#include "UsageMonitors.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>

#include "MonitorConfig.h"
#include "port/port_path.h"

namespace loadwatchd {
namespace {

// The CPU times last read; one CPU usage monitor exists per process.
std::vector<uint64_t> g_previousCpuTimes;
// Zero-based position of idle time among the numbers after the "cpu" label, so at least four
// fields are needed.
constexpr size_t kIdleField = 3;

}  // namespace

// The denominator must not be zero; both callers check first. 1 of 8 is 12.5 and gives 13.
uint32_t roundedPercent(double numerator, double denominator) {
    return static_cast<uint32_t>(std::lround(numerator * 100.0 / denominator));
}

UsageMonitor::UsageMonitor(const MonitorSettings &s, const std::vector<uint8_t> &p, const std::vector<uint8_t> &b,
                           const char *prefix) {
    settings = s;
    percentiles = p;
    buckets = b;
    usageTracker.reset(-1);
    metricPrefix = prefix;
}

bool UsageMonitor::run(uint64_t tick, bool force) {
    if (!force && !due(tick)) return true;
    if (!sample(tick)) return false;
    // An interval of 0 turns reporting off and must be tested before the modulo. A failed sample
    // has already returned, so it also skips a report falling on that tick.
    if (settings.metricLogcatIntervalTicks != 0 && tick % settings.metricLogcatIntervalTicks == 0) report();
    return true;
}

void UsageMonitor::record(uint64_t tick, uint32_t usage) {
    usageTracker.update(tick, settings.metricReportIntervalTicks, static_cast<int>(usage), kThresholdPercent,
                        metricPrefix);
    percentileCalculator->addValue(usage);
    bucketCalculator->addValue(usage);
}

void UsageMonitor::report() {
    std::vector<std::pair<std::string, int64_t>> values;
    collectDistribution(values);
    // Resetting after the values are collected makes each report cover only the samples since the
    // previous one.
    resetDistribution();
    bool tavira = MonitorConfig::getInstance().taviraConfig.enabled;
    for (const auto &v : values) {
        recorder.addQmetInt64(v.first, v.second);
        if (tavira) recorder.addTaviraInt64(v.first, v.second);
    }
    recorder.publish(settings.name);
}

CpuUsageMonitor::CpuUsageMonitor(const MonitorSettings &s, const std::vector<uint8_t> &p,
                                 const std::vector<uint8_t> &b)
    : UsageMonitor(s, p, b, "CPUUtilization") {
    // Sets the baseline, as the counters are running totals and the first sample needs something
    // to subtract.
    g_previousCpuTimes = readCpuTimes();
}

std::vector<uint64_t> CpuUsageMonitor::readCpuTimes() {
    std::vector<uint64_t> times;
    File f = openDevice("/proc/stat", "r");
    if (!f) return times;
    char label[6];
    // Skips the label; the number loop then stops at the next line's label, which does not parse
    // as a number.
    if (fscanf(f.get(), "%5s", label) != 1) return times;
    unsigned long long value;
    while (fscanf(f.get(), " %llu", &value) == 1) times.push_back(value);
    return times;
}

// Usage is the non-idle share of the time elapsed since the last good sample: a total delta of 400
// with 100 idle gives 75.
bool CpuUsageMonitor::sample(uint64_t tick) {
    std::vector<uint64_t> current = readCpuTimes();
    if (current.size() <= kIdleField || g_previousCpuTimes.size() <= kIdleField) return false;
    uint64_t idleDelta = current[kIdleField] - g_previousCpuTimes[kIdleField];
    uint64_t now = std::accumulate(current.begin(), current.end(), uint64_t{0});
    uint64_t before = std::accumulate(g_previousCpuTimes.begin(), g_previousCpuTimes.end(), uint64_t{0});
    int32_t totalDelta = static_cast<int32_t>(static_cast<uint32_t>(now - before));
    // Rejects no elapsed time, which would divide by zero, and an idle delta above the total,
    // which would make usage negative.
    if (totalDelta < 1 || idleDelta > static_cast<uint64_t>(totalDelta)) return false;
    record(tick, roundedPercent(static_cast<double>(totalDelta - static_cast<int64_t>(idleDelta)), totalDelta));
    g_previousCpuTimes = current;
    return true;
}

MemoryUsageMonitor::MemoryUsageMonitor(const MonitorSettings &s, const std::vector<uint8_t> &p,
                                       const std::vector<uint8_t> &b)
    : UsageMonitor(s, p, b, "MemoryUtilization") {}

bool MemoryUsageMonitor::sample(uint64_t tick) {
    MemInfo info;
    // Total below available would wrap the unsigned subtraction, and a zero total would divide by
    // zero.
    if (!StatUtil::getMemInfo(info) || info[MemTotal] < info[MemAvailable] || info[MemTotal] == 0) return false;
    record(tick, roundedPercent(static_cast<double>(info[MemTotal] - info[MemAvailable]), info[MemTotal]));
    return true;
}

}  // namespace loadwatchd
