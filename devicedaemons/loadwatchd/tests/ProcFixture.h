// Fixture processes under a temporary device root (the /proc files the
// readers use, written as the kernel writes them), and monitor settings.
#ifndef LOADWATCHD_TESTS_PROCFIXTURE_H
#define LOADWATCHD_TESTS_PROCFIXTURE_H

#include <sstream>
#include <string>

#include "Monitor.h"
#include "port/testing/temp_root.h"

namespace loadwatchd {
namespace testing {

inline std::string statLine(int pid, const std::string &comm, unsigned utime, unsigned stime, int rss) {
    std::ostringstream s;
    s << pid << " (" << comm << ") S 1 " << pid << " 0 0 -1 4194560 100 0 5 0 " << utime << " " << stime
      << " 0 0 20 0 3 0 12345 1000000 " << rss << " 4294967295 1 1 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0\n";
    return s.str();
}

// A process with its stat, comm and (when given) command line and status.
inline void writeProcess(const port::testing::TempRoot &root, int pid, const std::string &comm, int rss,
                         unsigned utime = 7, unsigned stime = 3, const std::string &cmdline = "") {
    const std::string dir = "/proc/" + std::to_string(pid);
    root.writeFile(dir + "/stat", statLine(pid, comm, utime, stime, rss));
    root.writeFile(dir + "/comm", comm + "\n");
    if (!cmdline.empty()) root.writeFile(dir + "/cmdline", cmdline);
}

inline void writeStatus(const port::testing::TempRoot &root, int pid, unsigned rssKb, unsigned swapKb) {
    root.writeFile("/proc/" + std::to_string(pid) + "/status", "Name:\tx\nVmRSS:\t" + std::to_string(rssKb) +
                                                                 " kB\nVmSwap:\t" + std::to_string(swapKb) + " kB\n");
}

// Settings of an active monitor sampling every `sample` ticks.
inline MonitorSettings settingsOf(const char *name, uint64_t sample = 1, uint64_t logcat = 0, uint64_t report = 0) {
    MonitorSettings s;
    s.name = name;
    s.active = true;
    s.sampleIntervalTicks = sample;
    s.metricLogcatIntervalTicks = logcat;
    s.metricReportIntervalTicks = report;
    return s;
}

}  // namespace testing
}  // namespace loadwatchd

#endif
