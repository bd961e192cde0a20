// The daemon as a process of its own, against fixture kernel files, the
// property store and the test playing the voice client.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <ujo_metric_reader.h>
#include <vantorutil/VipcWrapper.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::eventually;
using port::testing::Process;

// Both paths are resolved below PORT_ROOT, which start() hands to the daemon.
constexpr const char *kConfig = "/system/etc/loadhealerd_config.json";
constexpr const char *kMetricConfig = "/system/etc/loadhealerd_metric_config.json";

// Seconds since the host booted. The daemon runs against real uptime here, so a test that needs a
// minimum uptime still in the future has to compute it from this.
long hostUptime() {
    struct sysinfo info {};
    sysinfo(&info);
    return info.uptime;
}

// Only MemFree varies between calls; the other lines stay fixed so that a change in the daemon's
// verdict can be put down to free memory alone.
std::string meminfo(uint64_t memFree) {
    return "MemFree: " + std::to_string(memFree) +
           " kB\nCached: 3000 kB\nBuffers: 0 kB\nShmem: 0 kB\nUnevictable: 0 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
           "SUnreclaim: 10 kB\n";
}

// Intervals of 1 second and a measurement time of 2 keep the tests short: the window holds two
// samples, and with a 50 percent threshold two low ones are enough. The fixture's SUnreclaim of 10
// kB stays far below the limit of 100000 kB set here. Only the minimum uptime and the latency
// monitoring switch differ between tests.
std::string config(long minimumUptime, bool upl) {
    return R"({"system_mem": {"memory_read_interval_sec": 1, "critical_memory_threshold_percent": 50,
      "critical_memory_measurement_time": 2, "critical_memory_default_threshold_kb": 10000,
      "critical_memory_minimum_uptime_sec": )" +
           std::to_string(minimumUptime) + R"(, "critical_memory_idle_override_time_sec": 3600,
      "lmk_counter_threshold": "Fg", "lmk_target_kills": 100, "idle_detection_interval_sec": 1,
      "critical_memory_swap_free_threshold_kb": 0, "critical_memory_s_unreclaim_threshold_kb": 100000},
    "proc_scan": {"proc_scan_interval_sec": 1, "num_historical_vals": 5},
    "sample": false,
    "device_upl": {"dupl_monitoring_enabled": )" +
           (upl ? "true" : "false") + R"(, "critical_upl_threshold_ms": 500,
      "critical_upl_bad_sample_count_threshold": 2}})";
}

// Enables both metric outputs for IdleDetector, whose counters counterNames() reads back.
const char *const kMetrics = R"({"MetricConfig": [{"MetricConfig": "c", "MetricName": "IdleDetector",
  "Active": true, "QMET_Metric_Interface": {"ProgramName": "loadhealerd", "Active": true},
  "Tavira_Metric_Interface": {"Schema_Id": "s1", "Active": true, "Metrics": [
    {"Name": "duration_type", "Type": "str", "DimensionTag": "type"},
    {"Name": "duration_value", "Type": "int", "DimensionTag": "value"}]}}],
  "TaviraConfig": {"Enabled": true, "GroupId": "g1"}})";

class LoadhealerdTest : public ::testing::Test {
protected:
    // Everything except the daemon configuration is in place before start(). Memory begins
    // plentiful, 900000 kB free against a default threshold of 10000 kB, so no test starts out in
    // a critical state.
    void SetUp() override {
        root_.writeFile("/proc/meminfo", meminfo(900000));
        root_.writeFile("/proc/1/comm", "initd\n");
        // Resident and swapped memory are added in the crash report: 1200 + 30 = 1230 kB.
        root_.writeFile("/proc/1/status", "VmRSS:\t 1200 kB\nVmSwap:\t 30 kB\n");
        root_.writeFile(kMetricConfig, kMetrics);
        logFile_ = root_.path() + "/daemon.log";
    }
    // Launches the daemon with the temp root as its file tree and its stderr going to logFile_.
    // Files it reads at startup must be written before this call. Calling it again replaces the
    // previous process object.
    void start() {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = logFile_;
        daemon_ = std::make_unique<Process>(std::vector<std::string>{LOADHEALERD}, options);
        // A failed ASSERT in a helper returns from the helper only; the calling test carries on.
        ASSERT_TRUE(daemon_->running());
    }
    // Reads the file anew on each call, since the daemon keeps appending to it while a test polls.
    std::string log() const {
        std::ifstream in(logFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Searches the whole log from its beginning, so a line written before the call also satisfies
    // it. To wait for a repeat of a line, count occurrences as publishUntilReceived() does.
    bool logged(const std::string &needle, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        return eventually([&] { return log().find(needle) != std::string::npos; }, limit);
    }
    // Exit code, or -1.
    int exitCode(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        // Both a daemon still running at the limit and one killed by a signal yield -1, so
        // comparing with 0 or 255 also proves that it ended by itself.
        const int status = daemon_->wait(limit);
        return status != Process::kNotEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The daemon asks for a reboot by setting this property, so an empty string means that no
    // reboot was requested.
    std::string powerctl() const {
        char value[PROPERTY_VALUE_MAX] = {0};
        property_get("sys.powerctl", value, "");
        return value;
    }
    // Takes the first datapoint of each record, in the order recorded. Values are left out because
    // they depend on the real uptime.
    std::vector<std::string> counterNames() const {
        std::vector<std::string> names;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            names.push_back((*record)["datapoints"][0]["name"].GetString());
        }
        return names;
    }
    // Sends an event of the voice client in a child process of its own.
    void publish(const std::string &event, const std::function<void(corvane::util::VipcPayload &)> &fill) {
        // The lambda's result is the child's exit code: 2 when the server could not be set up, 1
        // when sending failed, 0 when the event went out. Success does not mean that the daemon
        // got it, which is why publishUntilReceived() exists.
        port::testing::Child voiceClient([&] {
            auto wrapper = corvane::util::VipcWrapper::getInstance("com.corvane.vantor");
            if (!wrapper || !wrapper->initServer(10)) return 2;
            corvane::util::VipcPayload payload("com.corvane.vantor");
            payload.addStringParam(event);  // events carry their name first
            fill(payload);
            return wrapper->sendEvent(corvane::util::VIPC_WRAPPER_EVENT_GENERIC, event, payload) ? 0 : 1;
        });
        ASSERT_EQ(0, voiceClient.wait());
    }
    // Each publisher is a new server of the voice client's service, which the
    // daemon must reconnect to: an event sent before it has may reach nobody.
    // Sends again until the daemon logs one more `received` line.
    void publishUntilReceived(const std::string &event, const std::function<void(corvane::util::VipcPayload &)> &fill,
                              const std::string &received) {
        // Counts instead of merely searching, because the same line may already be there from an
        // earlier event, as with the second and third latency values.
        const auto count = [&] {
            const std::string text = log();
            size_t n = 0;
            for (size_t at = text.find(received); at != std::string::npos; at = text.find(received, at + 1)) ++n;
            return n;
        };
        // Taken before the first send, so that a quick reaction of the daemon is not counted as
        // old.
        const size_t before = count();
        for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
            publish(event, fill);
            // Up to 2 seconds per attempt, so five attempts give the daemon about 10 seconds in
            // which to reconnect.
            if (eventually([&] { return count() > before; }, std::chrono::milliseconds(2000))) return;
        }
        ADD_FAILURE() << event << " never reached the daemon\n" << log();
    }
    static constexpr int kPublishAttempts = 5;
    port::testing::TempRoot root_{"lhd"};
    std::string logFile_;
    // Declared after root_, so the process object is destroyed before the directory the daemon
    // works in.
    std::unique_ptr<Process> daemon_;
};

TEST_F(LoadhealerdTest, SigtermWhileMonitoringEndsWithoutRecovery) {
    root_.writeFile(kConfig, config(1, false));
    start();
    // Waiting for a heartbeat makes sure the signal meets a daemon that is already monitoring.
    ASSERT_TRUE(logged("ProcessMemorySampler heartbeat 0")) << log();
    ASSERT_EQ(0, ::kill(daemon_->pid(), SIGTERM));
    EXPECT_EQ(0, exitCode());
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("LoadHealerD::startMonitoring - Received signal 15")) << text;
    // A signal ends monitoring without a critical condition, so there is nothing to recover from:
    // the daemon logs this, exits with 0 and leaves sys.powerctl alone.
    EXPECT_NE(std::string::npos, text.find("LoadHealerD::main - Invalid Critical Condition"));
    EXPECT_NE(std::string::npos, text.find("LoadHealerD::main - Exiting"));
    EXPECT_EQ("", powerctl());
}

TEST_F(LoadhealerdTest, BadConfigurationsEndTheDaemonWith255) {
    // In turn: device_upl absent, sample absent, malformed text, empty file.
    const std::string cases[] = {
        R"({"system_mem": {}, "proc_scan": {}, "sample": true})",
        R"({"system_mem": {}, "proc_scan": {}, "device_upl": {}})",
        "{not json",
        "",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        root_.writeFile(kConfig, text);
        start();
        EXPECT_EQ(255, exitCode());
        EXPECT_NE(std::string::npos, log().find("Could not parse loadhealer_config.json file"));
    }
    // The override property sends the daemon to the data file, missing here.
    root_.writeFile(kConfig, config(1, false));
    // The default file has just been made valid, so the 255 below can only come from the override.
    ASSERT_EQ(0, property_set("loadhealerd.config.override", "true"));
    start();
    EXPECT_EQ(255, exitCode());
}

// The configuration dump against the file as jq reads it: settings below
// their floor of 1 are raised, the others are logged as written.
TEST_F(LoadhealerdTest, TheDumpShowsFlooredValues) {
    std::string text = config(1, false);
    const std::string from = R"("memory_read_interval_sec": 1)";
    // Swaps one key for two inside the generated text. The search string has to match what
    // config() writes, spacing included.
    text.replace(text.find(from), from.size(), R"("memory_read_interval_sec": -5, "critical_memory_action": -2)");
    root_.writeFile(kConfig, text);
    start();
    // The dashes close the dump, so once they appear all the settings are in the log.
    ASSERT_TRUE(logged("LoadHealerD::parseJSONConfig - ---------------------------------")) << log();
    daemon_->kill(SIGTERM);
    // Raw output of jq still ends in a newline, which the comparisons below rely on.
    const auto jq = [&](const std::string &filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-r", filter, root_.at(kConfig)}).output;
    };
    EXPECT_EQ("-5\n", jq(".system_mem.memory_read_interval_sec"));
    EXPECT_EQ("-2\n", jq(".system_mem.critical_memory_action"));
    const std::string dump = log();
    // The newline is part of the match; without it a value such as 10 would pass as well.
    EXPECT_NE(std::string::npos, dump.find("memory_read_interval_sec: 1\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("critical_memory_action: -2\n"));
    // The newline from jq ends this needle too, making it "num_historical_vals: 5" plus the line
    // end.
    EXPECT_NE(std::string::npos, dump.find("num_historical_vals: " + jq(".proc_scan.num_historical_vals")));
}

TEST_F(LoadhealerdTest, AMeminfoTraceLeadsToTheReportAndTheRebootOnceIdle) {
    root_.writeFile(kConfig, config(1, false));
    start();
    // Heartbeat 1 shows that sampling works with healthy memory before the shortage begins.
    ASSERT_TRUE(logged("SystemMemorySampler heartbeat 1")) << log();
    // Memory runs low: two bad samples in the window of two are critical.
    root_.writeFile("/proc/meminfo", meminfo(2000));
    ASSERT_TRUE(logged("------Loadhealerd Crash Report------")) << log();
    ASSERT_TRUE(logged("IdleDetector::execute - Starting idle detection at Uptime")) << log();
    const std::string report = log();
    EXPECT_NE(std::string::npos, report.find("PID: 1 Process Name: initd"));
    EXPECT_NE(std::string::npos, report.find("RSS Total: {1230, "));
    // Two entries, one per sample in the window. The 3000 kB equals the Cached line of meminfo(),
    // where Buffers and Shmem are 0.
    EXPECT_NE(std::string::npos, report.find("Other File historical values: {3000, 3000}"));
    EXPECT_EQ("", powerctl()) << "not idle yet";
    // The minimum uptime of 1 second has long passed, so the idle event is all the daemon still
    // waits for.
    publishUntilReceived("IdleChanged", [](corvane::util::VipcPayload &p) { p.addIntParam(1); },
                         "idle value changed to=1");
    EXPECT_EQ(0, exitCode());
    EXPECT_EQ("reboot", powerctl()) << log();
    EXPECT_EQ((std::vector<std::string>{"uptime_till_critical_mem", "time_till_idle", "uptime_till_reboot"}),
              counterNames());
}

TEST_F(LoadhealerdTest, ALatencyTraceLeadsToTheIdleWaitWhichSigtermEnds) {
    // The reboot is held back for an hour whatever the idle state, which leaves SIGTERM as the
    // only way out within the test.
    root_.writeFile(kConfig, config(hostUptime() + 3600, true));
    start();
    ASSERT_TRUE(logged("DeviceUplMonitor::init - Initializing Device UPL Monitor")) << log();
    ASSERT_TRUE(logged("SystemMemorySampler heartbeat 0")) << log();
    // Against the threshold of 500, the values 700 and 900 are bad and 100 is not, so the third
    // event brings the bad count to the configured 2. Each event is confirmed before the next one
    // is sent, which keeps their order.
    for (int value : {700, 100, 900}) {
        publishUntilReceived(
            "UPLMetricPublishEvent",
            [&](corvane::util::VipcPayload &p) {
                // The latency stands on the second line, behind an unrelated metric, so the daemon
                // has to search the payload for it.
                p.addStringParam("Other=1\nUserPerceivedLatency.Audio.DeviceProcessing=" + std::to_string(value));
            },
            "Received UPLMetricPublishEvent");
    }
    ASSERT_TRUE(logged("UserPerceivedLatency.Audio.DeviceProcessing Values: {700, 900}")) << log();
    ASSERT_TRUE(logged("IdleDetector::execute - Starting idle detection")) << log();
    // The minimum uptime lies an hour ahead: SIGTERM must still end it.
    ASSERT_EQ(0, ::kill(daemon_->pid(), SIGTERM));
    // The wait must react to the signal within 5 seconds, not when its hour is up.
    EXPECT_EQ(0, exitCode(std::chrono::milliseconds(5000)));
    EXPECT_EQ("", powerctl());
    // Only the counter for reaching the condition exists, as neither idle nor a reboot came about.
    EXPECT_EQ(std::vector<std::string>{"uptime_till_bad_dupl"}, counterNames());
}

}  // namespace
