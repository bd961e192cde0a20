// The process entry of loadwatchd: options, daemonising, signals, and the
// monitors with their built-in settings.
#include <android/log.h>
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>

#include "CpuClockMonitor.h"
#include "DiskUsageMonitor.h"
#include "ProcessMonitors.h"
#include "SystemMemoryMonitors.h"
#include "MonitorConfig.h"
#include "MonitorEngine.h"
#include "UsageMonitors.h"

namespace loadwatchd {
namespace {

// Log tag for the entry code; the monitors have tags of their own where they define one.
const char kTag[] = "loadwatchd";
const char kConfigPath[] = "/system/etc/loadWatch_config.json";
constexpr uint64_t kDefaultSampleInterval = 3600;
constexpr uint64_t kDefaultTickSeconds = 1;
const std::vector<uint8_t> kUsagePercentiles{50, 75, 90, 99, 100};
// Monitor::collectDistribution reads such a list as adjacent edges, so these eleven values give
// ten bands, from 0-9 up to 90-100.
const std::vector<uint8_t> kUsageBuckets{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

// One monitor's built-in settings, with the intervals counted in ticks rather than seconds. `make`
// hides the differing constructors behind one signature, so createMonitors can treat each row
// alike.
struct MonitorRow {
    const char *name;
    uint64_t sample, logcat, report;
    bool eventDriven;
    std::function<Monitor *(const MonitorSettings &)> make;
};

const std::vector<MonitorRow> &monitorTable() {
    // Built on the first call and kept until exit, so the returned reference stays valid. With the
    // default tick of one second, 3600 is an hour and 86400 a day. A sample interval of 0, as for
    // VmPressureMonitor, makes Monitor::due false at each tick; that row is marked event driven
    // instead.
    static const std::vector<MonitorRow> rows = {
        {"ProcessCpuMonitor", 3600, 3600, 3600, false,
         [](const MonitorSettings &s) { return new ProcessCpuMonitor(s); }},
        {"ProcessMemMonitor", 3600, 3600, 3600, false,
         [](const MonitorSettings &s) { return new ProcessMemMonitor(s); }},
        {"SystemMemMonitor", 3600, 3600, 3600, false,
         [](const MonitorSettings &s) { return new SystemMemMonitor(s); }},
        {"CpuUsageMonitor", 1, 86400, 600, false,
         [](const MonitorSettings &s) { return new CpuUsageMonitor(s, kUsagePercentiles, kUsageBuckets); }},
        {"MemoryUsageMonitor", 1, 86400, 600, false,
         [](const MonitorSettings &s) { return new MemoryUsageMonitor(s, kUsagePercentiles, kUsageBuckets); }},
        {"DiskUsageMonitor", 86400, 86400, 86400, false,
         [](const MonitorSettings &s) { return new DiskUsageMonitor(s); }},
        {"CPUClockMonitor", 86400, 86400, 86400, false,
         [](const MonitorSettings &s) { return new CpuClockMonitor(s); }},
        {"ProcessRssMonitor", 3600, 3600, 3600, false,
         [](const MonitorSettings &s) { return new ProcessRssMonitor(s); }},
        {"VmStatMonitor", 600, 0, 600, false, [](const MonitorSettings &s) { return new VmStatMonitor(s); }},
        {"VmPressureMonitor", 0, 0, 0, true, [](const MonitorSettings &s) { return new VmPressureMonitor(s); }},
    };
    return rows;
}

void usage() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Usage: loadwatchd [-d]\n");
    __android_log_print(ANDROID_LOG_INFO, kTag, " -d                  Run in the background.\n");
    __android_log_print(ANDROID_LOG_INFO, kTag, " -s sample_interval  In number of ticks and must be >0 default=%llu\n",
                        static_cast<unsigned long long>(kDefaultSampleInterval));
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        " -t tick_interval    Interval per tick in seconds and must >0 default=%llu\n",
                        static_cast<unsigned long long>(kDefaultTickSeconds));
}

// The monitors live until the process ends (event threads may still use
// them after the engine stopped); this keeps them reachable.
std::vector<Monitor *> &liveMonitors() {
    // The vector itself is on the heap and not deleted, so no static destructor takes it away at
    // exit.
    static auto *monitors = new std::vector<Monitor *>;
    return *monitors;
}

// A signed 64-bit decimal; 0 for text that is no number.
uint64_t numberOption(const char *text) { return static_cast<uint64_t>(strtoll(text, nullptr, 10)); }

}  // namespace

// Builds the monitors in table order and appends them to `out`. On a failed allocation it returns
// false and leaves those already built in `out`; other standard exceptions pass through to the
// handler in loadwatchdMain.
bool createMonitors(uint64_t sampleInterval, bool optionsGiven, std::vector<Monitor *> &out) {
    for (const MonitorRow &row : monitorTable()) {
        MonitorSettings s;
        s.name = row.name;
        s.active = true;
        s.eventDriven = row.eventDriven;
        // Once -d, -s or -t was given, the single command-line interval replaces the table's for
        // each monitor. With -d alone, CpuUsageMonitor gets 3600 ticks instead of 1, while its
        // logcat and report intervals still come from the table.
        s.sampleIntervalTicks = optionsGiven ? sampleInterval : row.sample;
        s.metricLogcatIntervalTicks = row.logcat;
        s.metricReportIntervalTicks = row.report;
        try {
            out.push_back(row.make(s));
        } catch (const std::bad_alloc &) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to allocate a new monitor");
            return false;
        }
    }
    return true;
}

// Returns true once the engine's run has returned; false means that a monitor could not be built
// or initialised and the engine was not run. Meant for one call per process: createMonitors
// appends to the shared list, so a second call would init and add the earlier monitors again.
bool runDaemon(int signalFd, uint64_t sampleInterval, uint64_t tickSeconds, bool optionsGiven) {
    MonitorEngine engine;
    engine.setTickIntervalSeconds(static_cast<int32_t>(tickSeconds));
    engine.setSignalFd(signalFd);
    std::vector<Monitor *> &monitors = liveMonitors();
    if (!createMonitors(sampleInterval, optionsGiven, monitors)) return false;
    for (Monitor *monitor : monitors) {
        // init comes before addMonitor because Monitor::init gives the recorder its program name,
        // which goes into each QMET event.
        if (!monitor->init()) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to init a monitor");
            return false;
        }
        engine.addMonitor(monitor);
    }
    engine.run();
    return true;
}

// The order matters: options, configuration, detaching, signal mask and descriptor, and the
// monitors last. Each path returns 0, so failures show in the log and not in the result.
int loadwatchdMain(int argc, char **argv) {
    bool optionsGiven = false, background = false;
    uint64_t sampleInterval = 0, tickSeconds = 0;
    // Switches off getopt's own error messages. Its '?' result lands in the default case, so -h,
    // an unknown option and a missing argument all print the usage and return.
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "s:t:d?h")) != -1) {
        switch (option) {
            case 'd':
                background = optionsGiven = true;
                break;
            case 's':
                sampleInterval = numberOption(optarg);
                optionsGiven = true;
                break;
            case 't':
                tickSeconds = numberOption(optarg);
                optionsGiven = true;
                break;
            default:
                usage();
                return 0;
        }
    }
    // A failed load does not stop the daemon: createMonitors takes the intervals from the table,
    // not from this file.
    if (!MonitorConfig::getInstance().load(kConfigPath))
        __android_log_print(ANDROID_LOG_WARN, kTag, "WARN: Failed to load config file");
    // Zero stands for an absent option as well as for "-s 0" or text that is no number, so each of
    // these ends in the default.
    if (sampleInterval == 0) sampleInterval = kDefaultSampleInterval;
    if (tickSeconds == 0) tickSeconds = kDefaultTickSeconds;
    __android_log_print(ANDROID_LOG_INFO, kTag, "Starting daemon\nSample interval = %llu ticks\nTime per tick = %llu sec",
                        static_cast<unsigned long long>(sampleInterval), static_cast<unsigned long long>(tickSeconds));
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    if (background) {
        // On success the parent exits and the code below runs in the child. The arguments 0, 0
        // move it to the root directory and point the standard streams at /dev/null.
        if (daemon(0, 0) != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "daemon failed, errno %d", errno);
    } else {
        // In the foreground, Ctrl-C goes through the same descriptor as SIGTERM.
        sigaddset(&set, SIGINT);
    }
    int signalFd = -1;
    // The signals must be blocked, or their default action would end the process before signalfd
    // could report them. Blocking before the monitors exist matters too, because a new thread
    // inherits the mask of the thread that starts it.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Error: Failed to block signal");
    } else if ((signalFd = signalfd(-1, &set, SFD_CLOEXEC)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Error: failed to associate signal with fd");
    } else {
        try {
            runDaemon(signalFd, sampleInterval, tickSeconds, optionsGiven);
        } catch (const std::exception &e) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "main failed, reason=runttimeFailed %s", e.what());
        }
    }
    if (signalFd >= 0) close(signalFd);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Exiting");
    return 0;
}

}  // namespace loadwatchd
