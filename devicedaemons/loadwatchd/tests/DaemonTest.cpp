// loadwatchd as a process: options, start delay, ticks, signals, the
// memory-pressure subscription, and daemonising.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <ujo_eventmgr.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using port::testing::LogFile;
using port::testing::Process;
using port::testing::TempRoot;

namespace {

// Each test runs the real program against its own temporary device root. SetUp writes the /proc
// files before a daemon starts, so a test that needs other contents must change them before
// calling start().
class LoadwatchdProcess : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PORT_LOG_LEVEL", "0", 1);  // for programs run to their end
        // An uptime of 500 lets the daemon reach its ticks quickly; the start delay test replaces
        // it with 60, which makes the daemon wait.
        root_.writeFile("/proc/uptime", "500.00 100.00\n");
        root_.writeFile("/proc/stat", "cpu  100 0 0 900 0 0 0\ncpu0 1 2 3 4\n");
        root_.writeFile("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 400 kB\n");
        log_ = root_.at("/loadwatchd.log");
    }
    // The program path goes in front of the arguments as argv[0]. Standard error goes to log_, the
    // file that logged() and dump() read.
    std::unique_ptr<Process> start(std::vector<std::string> args) {
        args.insert(args.begin(), LOADWATCHD);
        Process::Options o;
        o.setEnv = {"PORT_LOG_LEVEL=0"};
        o.stderrTo = Process::Options::Stderr::ToFile;
        o.stderrFile = log_;
        return std::make_unique<Process>(args, o);
    }
    bool logged(const std::vector<std::string> &needles) { return LogFile::has(log_, needles); }
    std::string dump() { return LogFile::dump(log_); }
    // A process killed by a signal gives -1, so comparing with 0 tells a handled SIGTERM from one
    // that simply ended the process.
    static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    TempRoot root_{"lw"};
    std::string log_;
};

// The three cases are the help option, an unknown option and -s without its value. Each prints the
// usage, exits with 0 and never gets as far as starting the daemon.
TEST_F(LoadwatchdProcess, UsageForHelpUnknownOptionsAndMissingArguments) {
    for (const char *arg : {"-h", "-x", "-s"}) {
        auto r = port::testing::runProgram(LOADWATCHD, {arg}, "", true);
        EXPECT_EQ(r.code, 0) << arg;
        for (const char *line : {"Usage: loadwatchd [-d]", " -d                  Run in the background.",
                                 " -s sample_interval  In number of ticks and must be >0 default=3600",
                                 " -t tick_interval    Interval per tick in seconds and must >0 default=1"})
            EXPECT_NE(r.output.find(line), std::string::npos) << arg << ": " << r.output;
        EXPECT_EQ(r.output.find("Starting daemon"), std::string::npos) << arg;
    }
}

TEST_F(LoadwatchdProcess, TicksUntilSigtermAndPublishesTheFirstReport) {
    auto p = start({"-t", "1", "-s", "1"});
    ASSERT_TRUE(logged({"Sample interval = 1 ticks"})) << dump();
    ASSERT_TRUE(logged({"Current Uptime=500"})) << dump();
    // Tick 0 is a report tick of the daily usage monitors.
    const std::string qmet = root_.at("/data/metrics/qmet.jsonl");
    // The daemon writes the file in its own time, hence the polling. jq prints one line per
    // matching record, so the comparison holds only while there is exactly one memory report.
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            auto r = port::testing::runProgram("/usr/bin/jq", {"-r", "select(.program==\"MemoryUsageMonitor\")|.source", qmet});
            return r.output == "MemoryUsageMonitor\n";
        },
        std::chrono::milliseconds(5000)))
        << dump();
    EXPECT_EQ(exitCode(p->kill(SIGTERM)), 0);
    EXPECT_TRUE(logged({"Received signal 15"})) << dump();
    EXPECT_TRUE(logged({"Exiting"}));
}

// "abc" for -s falls back to 3600 ticks and 0 for -t falls back to 1 second. Waiting for the log
// line first makes sure the daemon is up before SIGINT arrives.
TEST_F(LoadwatchdProcess, DefaultsForZeroAndNonNumbers) {
    auto p = start({"-s", "abc", "-t", "0"});
    ASSERT_TRUE(logged({"Sample interval = 3600 ticks"})) << dump();
    EXPECT_TRUE(logged({"Time per tick = 1 sec"}));
    EXPECT_EQ(exitCode(p->kill(SIGINT)), 0);
    EXPECT_TRUE(logged({"Received signal 2"})) << dump();
}

TEST_F(LoadwatchdProcess, SigtermDuringTheStartDelay) {
    root_.writeFile("/proc/uptime", "60.00 10.00\n");
    auto p = start({});
    ASSERT_TRUE(logged({"Need to wait for wait time=120"})) << dump();
    // The signal ends the delay's wait (shown on the engine's clock by
    // MonitorEngineTest): the daemon exits cleanly.
    EXPECT_EQ(exitCode(p->kill(SIGTERM)), 0);
    EXPECT_TRUE(logged({"Received signal 15"})) << dump();
    EXPECT_TRUE(logged({"Exiting"})) << dump();
}

TEST_F(LoadwatchdProcess, NoUptimeEndsAtOnce) {
    // The file has to go before the start, because SetUp has already written it. No signal is sent
    // here: the daemon must end by itself within 5 seconds, and still with code 0.
    unlink(root_.at("/proc/uptime").c_str());
    auto p = start({"-t", "1"});
    EXPECT_EQ(exitCode(p->wait(std::chrono::milliseconds(5000))), 0);
    EXPECT_TRUE(logged({"getUpTime failed to get uptime 0"})) << dump();
}

// Publishes one performance-HAL event (module 1124, group 2).
void publishPerfEvent(uint32_t event, const std::string &payload) {
    // The ASSERT macros need a function returning void and leave only this helper, so after a
    // failure the calling test goes on to its own checks.
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1124, &pub), 0);
    ujoEventMgr_publishParams_t params{};
    ASSERT_EQ(ujoEventMgr_setPublishParams(payload.data(), static_cast<uint32_t>(payload.size()), &params), 0);
    ASSERT_EQ(ujoEventMgr_publish(&pub, 2, event, &params), 0);
    ujoEventMgr_deregisterPublisher(&pub);
}

// Type 3 is ignored, while type 1 is the low-pressure event. The subscription's log line must be
// seen before publishing, since an event sent earlier could have no subscriber to receive it.
TEST_F(LoadwatchdProcess, PressureEventsOfOtherTypesAndOversizedPayloads) {
    auto p = start({"-t", "1"});
    ASSERT_TRUE(logged({"Subscribed to PERFHAL_EVENT_VM_STATE_PRESSURE events from PerfHal"})) << dump();
    publishPerfEvent(3, "x");
    EXPECT_TRUE(logged({"ignored evt: type= 3"})) << dump();
    // 100 bytes exceed the maximum of 64, which both the receiving side and the pressure monitor
    // report.
    publishPerfEvent(1, std::string(100, 'a'));
    EXPECT_TRUE(logged({"Received event data that is too big or 0 100"})) << dump();
    // 64 bytes reach the pressure monitor with the length the event gave.
    EXPECT_TRUE(logged({"Unexpected size of event data 100 max allowed 64"})) << dump();
    // A low-pressure event on an empty cgroup: reported under the level.
    root_.writeFile("/dev/memcg/apps/tasks", "");
    // The limit is written in bytes and logged in KB: 2097152 / 1024 = 2048.
    root_.writeFile("/dev/memcg/apps/memory.limit_in_bytes", "2097152\n");
    // Exactly 64 bytes, the largest size accepted: the cgroup name "apps" followed by 60 zero
    // bytes. The name must match the directory under /dev/memcg written above.
    std::string payload(64, '\0');
    payload.replace(0, 4, "apps");
    publishPerfEvent(1, payload);
    EXPECT_TRUE(logged({"VmPressure Event: VMPRESSURE_LOW Cgroup: apps Memory-limit: 2048 KB"})) << dump();
    EXPECT_TRUE(port::testing::eventually([&] {
        return port::testing::runProgram("/usr/bin/jq", {"-r", "select(.source==\"VMPRESSURE_LOW\")|.program",
                                                         root_.at("/data/metrics/qmet.jsonl")})
                   .output == "VmPressureMonitor\n";
    }));
    EXPECT_EQ(exitCode(p->kill(SIGTERM)), 0);
}

// The pid of a loadwatchd whose environment holds this test's root.
pid_t findDaemon(const std::string &root) {
    // With -d the daemon outlives the program the test started, so its pid has to be looked up in
    // /proc. The result is -1 when nothing matches or /proc cannot be opened.
    DIR *dir = opendir("/proc");
    pid_t found = -1;
    while (struct dirent *e = dir ? readdir(dir) : nullptr) {
        // atoi gives 0 for entries that are not numbers, such as "meminfo", and the next line
        // skips them.
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::string argv0;
        // Arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
        // argv[0]. A process that ended meanwhile, or has an empty command line, fails the read
        // and is skipped.
        if (!std::getline(cmd, argv0, '\0') || argv0 != LOADWATCHD) continue;
        std::ifstream env("/proc/" + std::to_string(pid) + "/environ");
        std::stringstream all;
        all << env.rdbuf();
        // The root in the environment tells this test's daemon from a loadwatchd started by
        // another test.
        if (all.str().find("PORT_ROOT=" + root) != std::string::npos) found = pid;
    }
    if (dir) closedir(dir);
    return found;
}

TEST_F(LoadwatchdProcess, BackgroundDaemonRunsUntilSigterm) {
    auto r = port::testing::runProgram(LOADWATCHD, {"-d", "-t", "1"});
    EXPECT_EQ(r.code, 0);
    pid_t daemonPid = -1;
    // The lambda also stores the pid for the signal below; the value stays -1 until the daemon
    // shows up.
    ASSERT_TRUE(port::testing::eventually([&] { return (daemonPid = findDaemon(root_.path())) > 0; }));
    // -d alone gives every monitor the sample interval 3600: the memory
    // usage monitor samples at tick 0 and reports (the CPU one needs time
    // to pass on the fixture's counters).
    const std::string qmet = root_.at("/data/metrics/qmet.jsonl");
    // The file is opened afresh on each attempt. Until the daemon creates it the text is empty and
    // the polling continues.
    EXPECT_TRUE(port::testing::eventually([&] {
        std::ifstream in(qmet);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find("MemoryUsageMonitor") != std::string::npos;
    }));
    // The daemon is not a child this test can wait for, so there is no exit status to check.
    // Signal 0 delivers nothing and only tests whether the pid still exists.
    ASSERT_EQ(kill(daemonPid, SIGTERM), 0);
    EXPECT_TRUE(port::testing::eventually([&] { return kill(daemonPid, 0) != 0; }));
}

}  // namespace
