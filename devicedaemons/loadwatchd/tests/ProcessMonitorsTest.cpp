// The per-process monitors on fixture processes (CPU share with a fake
// clock, the PSS walk through the query node's stand-in, resident sizes),
// their metrics read back by jq.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "MonitorConfig.h"
#include "ProcFixture.h"
#include "ProcessMonitors.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;
using loadwatchd::testing::settingsOf;
using loadwatchd::testing::writeProcess;
using loadwatchd::testing::writeStatus;
using port::testing::LogCapture;
using port::testing::Process;
using port::testing::TempRoot;

namespace {

class ProcessMonitorsTest : public ::testing::Test {
protected:
    void SetUp() override { MonitorConfig::getInstance().clear(); }
    std::string jq(const std::string &filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_.at("/data/metrics/qmet.jsonl")}).output;
    }
    TempRoot root_{"lw"};
    LogCapture log_;
    uint64_t nowMs_ = 5000;
};

TEST_F(ProcessMonitorsTest, CpuShareSinceThePreviousSample) {
    ASSERT_EQ(sysconf(_SC_CLK_TCK), 100);  // 10 ms per clock tick
    writeProcess(root_, 10, "audiod", 50, 100, 20);
    writeProcess(root_, 11, "runaway", 50, 0, 0);
    writeProcess(root_, 12, "shortlived", 50, 0, 0);
    ProcessCpuMonitor m(settingsOf("ProcessCpuMonitor"), [this] { return nowMs_; });
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));  // the first sample only fills the table
    EXPECT_EQ(m.table.size(), 3u);
    EXPECT_TRUE(m.table.at(10)->firstSample);
    EXPECT_EQ(jq("."), "");

    nowMs_ += 1000;
    writeProcess(root_, 10, "audiod", 50, 125, 25);  // 250 ms user, 50 ms system
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    writeProcess(root_, 11, "runaway", 50, static_cast<unsigned>(cpus * 100 + 10), 0);
    unlink(root_.at("/proc/12/stat").c_str());
    writeProcess(root_, 13, "newcomer", 50);
    ASSERT_TRUE(m.run(1, false));
    EXPECT_FLOAT_EQ(m.table.at(10)->cpuPercent, 30.0f);
    EXPECT_EQ(m.table.count(11), 0u);  // invalid: dropped
    EXPECT_EQ(m.table.count(12), 0u);  // ended
    EXPECT_TRUE(m.table.at(13)->firstSample);
    EXPECT_TRUE(log_.contains("Cpu usage percent value"));
    EXPECT_TRUE(log_.contains("is invalid, delete it"));
    EXPECT_EQ(jq("[.program,.source,[.datapoints[]|[.name,.value]]]"),
              "[\"ProcessCpuMonitor\",\"CpuUsage\",[[\"audiod\",30]]]\n");
    EXPECT_TRUE(log_.contains("audiod               10    : 30.00% "));
}

TEST_F(ProcessMonitorsTest, ElevenBusiestRecordedEveryBusyOneLogged) {
    for (int pid = 100; pid < 130; ++pid) writeProcess(root_, pid, "busy" + std::to_string(pid), 50, 0, 0);
    writeProcess(root_, 200, "idle", 50, 0, 0);
    ProcessCpuMonitor m(settingsOf("ProcessCpuMonitor"), [this] { return nowMs_; });
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));
    nowMs_ += 10000;
    for (int pid = 100; pid < 130; ++pid)
        writeProcess(root_, pid, "busy" + std::to_string(pid), 50, static_cast<unsigned>(pid - 99), 0);
    ASSERT_TRUE(m.run(1, false));
    EXPECT_EQ(jq("[.datapoints[].name]|length"), "11\n");
    EXPECT_EQ(jq("[.datapoints[].name]|sort|first"), "\"busy119\"\n");
    // Logged: every one above 0.1 % (busy100 has exactly 0.1 %).
    for (int pid = 101; pid < 130; ++pid) EXPECT_TRUE(log_.contains("busy" + std::to_string(pid) + " ")) << pid;
    EXPECT_FALSE(log_.contains("busy100 "));
    EXPECT_FALSE(log_.contains("idle "));
}

// The kernel's own count of the CPU time all threads of `pid` have run, in
// nanoseconds (the first field of each thread's schedstat), read apart from
// the tick counts in /proc/PID/stat that the monitor reads; -1 when it
// cannot be read.
long long schedRuntimeNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d) return -1;
    long long total = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        long long ns = -1;
        if (!(in >> ns)) {
            total = -1;
            break;
        }
        total += ns;
    }
    closedir(d);
    return total;
}

// Whether `pid` is in job-control stop (state T in /proc/PID/stat).
bool stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// A live child's share, from the monitor and from the kernel's schedstat
// accounting. Both must measure the same CPU work over the same window, or
// a loaded machine makes them differ: the burner is held stopped (SIGSTOP)
// at both of the monitor's samples and at both checker readings, so its CPU
// time cannot change between a sample and the reading beside it, and it
// runs only between the two pairs. The window is the monitor's own clock,
// advanced by one second between its samples, and the checker divides by
// the same second; however long the burner waits for a CPU, the work the
// two compare is the same. The burner runs until the kernel counts at least
// 0.9 s of its CPU time, so the share is at least 90 % and one computed 14 %
// too high or too low falls outside the tolerance.
TEST_F(ProcessMonitorsTest, LiveCpuShareMatchesTheKernelsAccounting) {
    ASSERT_EQ(symlink("/proc", root_.at("/proc").c_str()), 0);
    Process burner({"/usr/bin/python3", "-c", "while True: pass\n"});
    ASSERT_TRUE(burner.running());
    const pid_t pid = burner.pid();
    // A stopped child would hold its end back: it is let go on every way out.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};
    auto stop = [pid] { return kill(pid, SIGSTOP) == 0 && port::testing::eventually([pid] { return stopped(pid); }); };
    ASSERT_TRUE(stop());
    ProcessCpuMonitor m(settingsOf("ProcessCpuMonitor"), [this] { return nowMs_; });
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.sample());
    const long long before = schedRuntimeNs(pid);
    ASSERT_GE(before, 0);

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    constexpr long long kBurnNs = 900 * 1000 * 1000;
    EXPECT_TRUE(port::testing::eventually([&] { return schedRuntimeNs(pid) - before >= kBurnNs; },
                                          std::chrono::seconds(60)));
    ASSERT_TRUE(stop());
    const long long after = schedRuntimeNs(pid);
    ASSERT_GE(after - before, kBurnNs);
    constexpr uint64_t kWindowMs = 1000;
    nowMs_ += kWindowMs;
    ASSERT_TRUE(m.sample());
    ASSERT_EQ(m.table.count(pid), 1u);
    const double kernelPercent = static_cast<double>(after - before) / 1e6 / kWindowMs * 100;
    EXPECT_NEAR(m.table.at(pid)->cpuPercent, kernelPercent, 12.0);
}

// Serves the PSS query node with the stand-in while a test runs.
struct PerfInfoStub {
    explicit PerfInfoStub(const TempRoot &root) : stub({PERFINFO_STUB, root.at("/proc/perfinfo")}) {
        std::string line;
        ready = stub.readLine(line) && line == "READY";
    }
    Process stub;
    bool ready = false;
};

TEST_F(ProcessMonitorsTest, PssWalksTwoNamesPerSampleAndRebuilds) {
    // Live processes behind fixture names: the stand-in answers from the
    // host's smaps_rollup of the pid asked about.
    std::vector<std::unique_ptr<Process>> sleepers;
    for (int i = 0; i < 5; ++i) sleepers.push_back(std::make_unique<Process>(std::vector<std::string>{"/bin/sleep", "30"}));
    for (int i = 0; i < 5; ++i) writeProcess(root_, sleepers[i]->pid(), "svc" + std::to_string(i), 50);
    PerfInfoStub perf(root_);
    ASSERT_TRUE(perf.ready);
    ProcessMemMonitor m(settingsOf("ProcessMemMonitor"));
    ASSERT_TRUE(m.init());
    std::vector<std::vector<std::string>> published;
    for (uint64_t tick = 0; tick < 4; ++tick) {
        ASSERT_TRUE(m.run(tick, false));
        EXPECT_EQ(m.rebuild, tick == 2) << tick;
    }
    std::string names = jq("[.datapoints[].name]|sort");
    std::vector<std::string> expectOrder;
    // The listing order decides which names pair up: compare as sets per sample.
    std::vector<std::string> listing = m.names;
    ASSERT_EQ(listing.size(), 5u);
    auto pair = [&](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ",\"" : "\"") + v[i] + "\"";
        return s + "]\n";
    };
    EXPECT_EQ(names, pair({listing[0], listing[1]}) + pair({listing[2], listing[3]}) + pair({listing[4]}) +
                         pair({listing[0], listing[1]}));
    EXPECT_EQ(jq("[.datapoints[].value > 0]|all"), "true\ntrue\ntrue\ntrue\n");
}

TEST_F(ProcessMonitorsTest, PssFindsARestartedProcessByNameAndSkipsAnEndedOne) {
    Process a({"/bin/sleep", "30"}), b({"/bin/sleep", "30"}), c({"/bin/sleep", "30"});
    writeProcess(root_, a.pid(), "alpha", 50);
    writeProcess(root_, b.pid(), "beta", 50);
    PerfInfoStub perf(root_);
    ASSERT_TRUE(perf.ready);
    ProcessMemMonitor m(settingsOf("ProcessMemMonitor"));
    ASSERT_TRUE(m.init());
    // alpha restarts under c's pid; beta ends.
    root_.writeFile("/proc/" + std::to_string(a.pid()) + "/comm", "other\n");
    writeProcess(root_, c.pid(), "alpha", 50);
    m.rebuild = true;
    m.pids.clear();
    // Build the list as it was before the restart, then sample.
    ASSERT_TRUE(m.run(0, true));
    EXPECT_EQ(jq("[.datapoints[]|.name]|sort"), "[\"alpha\",\"beta\",\"other\"]\n");
    unlink(root_.at("/proc/" + std::to_string(b.pid()) + "/comm").c_str());
    m.rebuild = false;
    m.names = {"alpha", "beta"};
    m.pidByName = {{"alpha", a.pid()}, {"beta", b.pid()}};
    ASSERT_TRUE(m.run(1, true));
    EXPECT_EQ(m.pssEntries.size(), 0u);  // reported and emptied
    std::string last = jq("[.datapoints[]|.name]");
    EXPECT_EQ(last.substr(last.rfind('[')), "[\"alpha\"]\n");
}

TEST_F(ProcessMonitorsTest, ResidentSizesLoggedLargestFirstSkippingZeros) {
    for (int i = 0; i < 5; ++i) {
        writeProcess(root_, 300 + i, "p" + std::to_string(i), 50);
        writeStatus(root_, 300 + i, i == 2 ? 0 : 100 * (i + 1), i == 2 ? 0 : 5);
    }
    writeProcess(root_, 310, "nostatus", 50);
    ProcessRssMonitor m(settingsOf("ProcessRssMonitor"), std::chrono::milliseconds(0));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));
    EXPECT_TRUE(m.entries.empty());
    EXPECT_TRUE(log_.contains("Could not read RSS in kb for pid 310"));
    ASSERT_TRUE(log_.waitFor("p0                   300   : 100        5          105"));
    auto texts = log_.texts();
    std::vector<std::string> rows;
    for (const auto &t : texts)
        if (t.rfind("p", 0) == 0) rows.push_back(t.substr(0, 2));
    EXPECT_EQ(rows, (std::vector<std::string>{"p4", "p3", "p1", "p0"}));
    EXPECT_EQ(jq("."), "");  // no metrics
}

}  // namespace
