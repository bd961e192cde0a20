// The kernel-file readers against fixture trees and the live host, and the
// threshold tracker's log sequence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ProcFixture.h"
#include "StatUtil.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;
using port::testing::LogCapture;
using port::testing::Process;
using port::testing::TempRoot;
using loadwatchd::testing::statLine;

namespace {

// Builds process entries under a temporary root, so a test decides exactly which processes and
// files the readers find.
class StatUtilTest : public ::testing::Test {
protected:
    // Every fixture process has a user time of 7 and a system time of 3. The rss argument is the
    // resident field of the stat line, and 0 there makes the process look like a kernel thread.
    void process(int pid, const std::string &comm, int rss, const std::string &cmdline = "") {
        root_.writeFile("/proc/" + std::to_string(pid) + "/stat", statLine(pid, comm, 7, 3, rss));
        root_.writeFile("/proc/" + std::to_string(pid) + "/comm", comm + "\n");
        // Without a command line the file is left out altogether, which is how the "unknown" case
        // is produced.
        if (!cmdline.empty()) root_.writeFile("/proc/" + std::to_string(pid) + "/cmdline", cmdline);
    }
    std::string name(int pid) {
        char n[kProcessNameBytes];
        // Filling the buffer first makes a name that was not terminated or not written show up as
        // trailing x characters.
        memset(n, 'x', sizeof(n));
        if (!StatUtil::getProcessName(pid, n)) return "<failed>";
        return n;
    }
    TempRoot root_{"lw"};
    LogCapture log_;
};

TEST_F(StatUtilTest, ProcessStatFieldsAndACommandNameWithASpace) {
    process(100, "audiod", 250);
    ProcessStat s;
    ASSERT_TRUE(StatUtil::getProcessStat(100, s));
    EXPECT_EQ(s.pid, 100);
    EXPECT_EQ(s.state, 'S');
    EXPECT_EQ(s.ppid, 1);
    EXPECT_EQ(s.utime, 7u);
    EXPECT_EQ(s.stime, 3u);
    EXPECT_EQ(s.starttime, 12345u);
    EXPECT_EQ(s.rss, 250);

    // A space in the command name shifts every field: the scan comes up short.
    process(101, "Web Content", 10);
    EXPECT_FALSE(StatUtil::getProcessStat(101, s));
    EXPECT_TRUE(log_.contains("Failed to parse /proc/101/stat"));
    // A process that is gone fails silently.
    size_t lines = log_.lines().size();
    EXPECT_FALSE(StatUtil::getProcessStat(102, s));
    EXPECT_EQ(log_.lines().size(), lines);
}

// The two listings differ in the process without resident memory: listProcesses reports it,
// listUserProcesses leaves it out.
TEST_F(StatUtilTest, KernelThreadsAreListedButAreNoUserProcesses) {
    process(1, "init", 300);
    process(2, "kthreadd", 0);
    process(40, "audiod", 120);
    // Directories whose names are not numbers are no processes and must not appear in either list.
    root_.makeDir("/proc/self");
    root_.makeDir("/proc/sys");
    std::vector<int> all, user;
    ASSERT_TRUE(StatUtil::listProcesses(all));
    // Directory order is not defined, so both lists are sorted before they are compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 40}));
    ASSERT_TRUE(StatUtil::listUserProcesses(user));
    std::sort(user.begin(), user.end());
    EXPECT_EQ(user, (std::vector<int>{1, 40}));
}

// A main thread named like a binder thread says nothing about its program, so the reader turns to
// the command line for such names and keeps the comm name for others, as with audiod.
TEST_F(StatUtilTest, BinderNamedMainThreadsAreNamedAfterTheirProgram) {
    // The explicit length of 32 keeps the zero bytes that separate arguments; without it the
    // string would end at the first. The name stops at that zero and loses its space.
    process(10, "Binder:10_2", 5, std::string("/system/bin/media server\0--flag\0", 32));
    EXPECT_EQ(name(10), "/system/bin/mediaserver");
    const std::string longPath = "/vendor/bin/hw/" + std::string(25, 'a');  // 40 characters
    process(11, "HwBinder:11_1", 5, longPath + std::string(1, '\0'));
    // A path that is too long keeps its end, the part that identifies the program: of 40
    // characters the first 9 go and the last 31 stay.
    EXPECT_EQ(name(11), longPath.substr(longPath.size() - 31));
    process(12, "Binder:12_1", 5);  // no command line
    // A missing command line is not a failure; the call succeeds with a substitute name.
    EXPECT_EQ(name(12), "unknown");
    process(13, "audiod", 5);
    EXPECT_EQ(name(13), "audiod");
    // A comm line of 31 bytes or more, or an empty one, is refused.
    root_.writeFile("/proc/14/comm", std::string(30, 'n') + "\n");
    EXPECT_EQ(name(14), "<failed>");
    root_.writeFile("/proc/15/comm", "");
    EXPECT_EQ(name(15), "<failed>");
}

// "audio" is also the start of "audiod", so a prefix comparison could return process 20, while
// "aud" begins both names and must match neither.
TEST_F(StatUtilTest, FindByNameNeedsTheWholeName) {
    process(20, "audiod", 5);
    process(21, "audio", 5);
    int pid = -1;
    ASSERT_TRUE(StatUtil::findProcessByName("audio", pid));
    EXPECT_EQ(pid, 21);
    EXPECT_FALSE(StatUtil::findProcessByName("aud", pid));
}

// Reads one fixture per kernel file. The common rule is that lines a reader does not know are
// passed over and the lines after them still count.
TEST_F(StatUtilTest, StatusMemInfoVmStatAndZoneWatermarks) {
    root_.writeFile("/proc/30/status", "Name:\tx\nVmRSS:\t  1200 kB\nVmSwap:\t    34 kB\n");
    ProcessMemStatus st;
    ASSERT_TRUE(StatUtil::getProcessMemStatus(30, st));
    EXPECT_EQ(st.rssKb, 1200u);
    EXPECT_EQ(st.swapKb, 34u);
    // The total is resident plus swapped memory, 1200 + 34.
    EXPECT_EQ(st.totalKb, 1234u);
    // Unlike getProcessStat, this reader logs a line when the process has no file.
    EXPECT_FALSE(StatUtil::getProcessMemStatus(31, st));
    EXPECT_TRUE(log_.contains("Failed to open /proc/31/status file"));

    // The line without a label and number stands in the middle, so Shmem and Unevictable prove
    // that reading goes on after it.
    root_.writeFile("/proc/meminfo",
                    "MemTotal:        2000 kB\nMemFree: 500 kB\nbroken line\nShmem: 7 kB\nUnevictable: 9 kB\n");
    MemInfo mi;
    ASSERT_TRUE(StatUtil::getMemInfo(mi));
    EXPECT_EQ(mi[MemTotal], 2000u);
    EXPECT_EQ(mi[MemFree], 500u);
    EXPECT_EQ(mi[Shmem], 7u);
    EXPECT_EQ(mi[Unevictable], 9u);
    // A label the file does not contain reads as 0.
    EXPECT_EQ(mi[MemAvailable], 0u);

    // The key of 70 characters must not upset the lines behind it, since allocstall is expected in
    // its slot further down.
    root_.writeFile("/proc/vmstat", "pgpgin 10\npswpout 4\n" + std::string(70, 'k') + " 5\nallocstall 2\nnr_free 9\n");
    VmStatCounters vm;
    vm.slots[1].value = 77;  // kept: the key is absent
    ASSERT_TRUE(StatUtil::getVmStat(vm));
    EXPECT_EQ(vm.slots[0].name, "pgpgin");
    EXPECT_EQ(vm.slots[0].value, 10u);
    EXPECT_EQ(vm.slots[1].value, 77u);
    // A slot gets its name only when its key is seen, so an empty name sets a value that was
    // merely kept apart from one that was read.
    EXPECT_EQ(vm.slots[1].name, "");
    EXPECT_EQ(vm.slots[3].value, 4u);
    EXPECT_EQ(vm.slots[12].value, 2u);

    // Watermarks are summed over the zones in pages, low 12 + 100 = 112 and high 14 + 200 = 214;
    // the min line takes no part.
    root_.writeFile("/proc/zoneinfo", "Node 0, zone DMA\n  pages free 3\n        min      10\n        low      12\n"
                                      "        high     14\nNode 0, zone Normal\n        low      100\n        high 200\n");
    uint64_t low = 0, high = 0;
    ASSERT_TRUE(StatUtil::getZoneWatermarksKb(low, high));
    // Turns pages into kilobytes. With pages of 4096 bytes the factor is 4, giving 448 and 856.
    const uint64_t pageKb = static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
    EXPECT_EQ(low, 112 * pageKb);
    EXPECT_EQ(high, 214 * pageKb);

    uint64_t count = 5;
    EXPECT_FALSE(StatUtil::getPcmUnderflowCount(count));
    root_.writeFile("/proc/mtkpcm_stats", "PCMOpen: 3\nPCMUnderflowcount: 17\n");
    ASSERT_TRUE(StatUtil::getPcmUnderflowCount(count));
    EXPECT_EQ(count, 17u);
}

// Goes through the sources from worst to best: no file, the older single-value file, an unreadable
// mm_stat beside it, and finally a good mm_stat.
TEST_F(StatUtilTest, ZramFallsBackToMemUsedTotal) {
    uint64_t kb = 99;
    EXPECT_FALSE(StatUtil::getZramUsedKb(kb));
    // A failed read leaves the caller's value alone.
    EXPECT_EQ(kb, 99u);
    root_.writeFile("/sys/block/zram0/mem_used_total", "8192\n");
    ASSERT_TRUE(StatUtil::getZramUsedKb(kb));
    // The file counts bytes, and 8192 of them are 8 kB.
    EXPECT_EQ(kb, 8u);
    root_.writeFile("/sys/block/zram0/mm_stat", "garbage\n");
    // An mm_stat that does not parse costs a warning, not the result, because mem_used_total is
    // still there.
    ASSERT_TRUE(StatUtil::getZramUsedKb(kb));
    EXPECT_TRUE(log_.contains("warning: failed to parse /sys/block/zram0/mm_stat"));
    root_.writeFile("/sys/block/zram0/mm_stat", "4096 2048 1048576 0 2097152 0 0 0\n");
    ASSERT_TRUE(StatUtil::getZramUsedKb(kb));
    // The third column of mm_stat is the memory used, 1048576 bytes or 1024 kB. It now takes
    // precedence over the 8 kB in the other file.
    EXPECT_EQ(kb, 1024u);
}

// For both readers a file that cannot be opened is a failure, while content that cannot be parsed
// is logged and the call still succeeds.
TEST_F(StatUtilTest, CgroupTasksAndLimits) {
    root_.writeFile("/dev/memcg/apps/tasks", "12\nabc\n34\n");
    std::vector<int> pids;
    ASSERT_TRUE(StatUtil::getCgroupProcessList("apps", pids));
    // The bad line is skipped and 34 behind it is still read.
    EXPECT_EQ(pids, (std::vector<int>{12, 34}));
    EXPECT_TRUE(log_.contains("getCgroupProcessList Failed to scan pid"));
    EXPECT_FALSE(StatUtil::getCgroupProcessList("none", pids));
    EXPECT_TRUE(log_.contains("getCgroupProcessList Could not open /dev/memcg/none/tasks"));

    uint64_t limit = 1;
    root_.writeFile("/dev/memcg/apps/memory.limit_in_bytes", "536870912\n");
    ASSERT_TRUE(StatUtil::getCgroupMemLimit("apps", limit));
    // The limit is converted from bytes to kilobytes: 536870912 / 1024 = 524288.
    EXPECT_EQ(limit, 524288u);
    root_.writeFile("/dev/memcg/apps/memory.limit_in_bytes", "max\n");
    ASSERT_TRUE(StatUtil::getCgroupMemLimit("apps", limit));
    // "max" is no number, so the limit from the previous call stays in place although the call
    // returns true.
    EXPECT_EQ(limit, 524288u);
    EXPECT_TRUE(log_.contains("getCgroupMemLimit Failed to scan limit_in_bytes"));
    root_.writeFile("/dev/memcg/apps/memory.limit_in_bytes", "");
    EXPECT_TRUE(StatUtil::getCgroupMemLimit("apps", limit));
    EXPECT_FALSE(StatUtil::getCgroupMemLimit("none", limit));
}

TEST_F(StatUtilTest, UptimeFromTheFileOrZero) {
    EXPECT_EQ(StatUtil::getUpTime(), 0);
    root_.writeFile("/proc/uptime", "12345.67 999.00\n");
    // The fraction of a second is cut off, not rounded: 12345.67 gives 12345.
    EXPECT_EQ(StatUtil::getUpTime(), 12345);
    root_.writeFile("/proc/uptime", "12345.67\n");
    // Both numbers must be on the line; the uptime alone is not accepted.
    EXPECT_EQ(StatUtil::getUpTime(), 0);
    // Each of these parses as a floating-point number but is no usable uptime. Converting NaN or a
    // value beyond the integer's range is undefined in C++, so such values have to be caught
    // before the conversion.
    for (const char *unreadable : {"4.4e35 1.0\n", "-5.0 1.0\n", "nan 1.0\n"}) {
        root_.writeFile("/proc/uptime", unreadable);
        EXPECT_EQ(StatUtil::getUpTime(), 0) << unreadable;
    }
}

// The live kernel through links under the root.
TEST_F(StatUtilTest, LiveProcessesReadLikeProcps) {
    // The root's /proc becomes the host's, so the readers see real kernel text and not the fixture
    // lines.
    ASSERT_EQ(symlink("/proc", root_.at("/proc").c_str()), 0);
    Process sleeper({"/bin/sleep", "30"});
    ASSERT_TRUE(sleeper.running());
    char n[kProcessNameBytes];
    // Between fork and exec the child still carries the name of the test program, so the name is
    // polled.
    ASSERT_TRUE(port::testing::eventually([&] { return StatUtil::getProcessName(sleeper.pid(), n) && std::string(n) == "sleep"; }));
    int found = -1;
    // Only success is checked, not the pid: another sleep may be running on the host.
    ASSERT_TRUE(StatUtil::findProcessByName("sleep", found));
    // Its name changes at the exec, before the new program has a resident
    // page: the statistics are read once it has one.
    ProcessStat s;
    ASSERT_TRUE(port::testing::eventually([&] { return StatUtil::getProcessStat(sleeper.pid(), s) && s.rss > 0; }));
    EXPECT_EQ(s.pid, sleeper.pid());
    EXPECT_EQ(s.ppid, getpid());
    EXPECT_GT(s.rss, 0);
    // The resident size as procps shows it just before and just after.
    auto psRss = [&] {
        // The empty heading after "rss=" leaves just the number, in kilobytes like rssKb.
        return std::stoull(port::testing::runProgram("/bin/ps", {"-o", "rss=", "-p", std::to_string(sleeper.pid())}).output);
    };
    uint64_t before = psRss();
    ProcessMemStatus st;
    ASSERT_TRUE(StatUtil::getProcessMemStatus(sleeper.pid(), st));
    uint64_t after = psRss();
    // The size may move either way between the two ps runs, so the bounds are the smaller and the
    // larger of them.
    EXPECT_GE(st.rssKb, std::min(before, after));
    EXPECT_LE(st.rssKb, std::max(before, after));
    std::vector<int> user;
    ASSERT_TRUE(StatUtil::listUserProcesses(user));
    EXPECT_NE(std::find(user.begin(), user.end(), sleeper.pid()), user.end());
    EXPECT_GT(StatUtil::getUpTime(), 0);
}

// The write-then-read exchange on the PSS query node, served by the stand-in.
TEST_F(StatUtilTest, PssQueriedThroughTheNode) {
    uint64_t pss = 7;
    // The root has no /proc directory yet, so the node cannot be opened. The preset 7 shows that
    // the reader itself sets the result to 0.
    EXPECT_FALSE(StatUtil::getProcessPss(getpid(), pss));
    EXPECT_EQ(pss, 0u);
    EXPECT_TRUE(log_.contains("Failed to open /proc/perfinfo for write"));

    root_.makeDir("/proc");
    const std::string node = root_.at("/proc/perfinfo");
    {
        Process stub({PERFINFO_STUB, "--tell", node});
        std::string line;
        ASSERT_TRUE(stub.readLine(line));
        Process sleeper({"/bin/sleep", "30"});
        // Asleep in its sleep call: its start-up is over, and it maps or
        // touches nothing more.
        ASSERT_TRUE(port::testing::eventually([&] {
            std::ifstream in("/proc/" + std::to_string(sleeper.pid()) + "/syscall");
            long number = -1;
            in >> number;  // "running" reads as no number
#ifdef SYS_nanosleep
            // Some architectures have no nanosleep call number, hence the condition around this
            // line; sleep may be waiting in either call.
            if (number == SYS_nanosleep) return true;
#endif
            return number == SYS_clock_nanosleep;
        }));
        // The sleeper's resident size: its PSS at any later moment is at
        // most this.
        uint64_t rss = 0;
        {
            std::ifstream in("/proc/" + std::to_string(sleeper.pid()) + "/smaps_rollup");
            for (std::string l; std::getline(in, l);)
                if (sscanf(l.c_str(), "Rss: %lu kB", &rss) == 1) break;
        }
        // A 0 would mean that no Rss line was found, and the upper bound below would be
        // meaningless.
        ASSERT_GT(rss, 0u);
        // The PSS itself moves as other processes share the sleeper's pages:
        // the node is asked about the sleeper, and the reader returns the
        // node's answer, whatever it was at that moment.
        ASSERT_TRUE(StatUtil::getProcessPss(sleeper.pid(), pss));
        // Ties together the pid that was written to the node and the number that came back, so a
        // reader asking about another process would be noticed.
        EXPECT_EQ(stub.waitLine("ASKED "),
                  "ASKED " + std::to_string(sleeper.pid()) + " Pss: " + std::to_string(pss) + " kB");
        EXPECT_GT(pss, 0u);
        EXPECT_LE(pss, rss);
    }
    for (auto answer : {std::pair<const char *, uint64_t>{"Pss: 2048 kB", 2048}, {"nonsense", 0}}) {
        Process stub({PERFINFO_STUB, node, answer.first});
        std::string line;
        ASSERT_TRUE(stub.readLine(line));
        // Preset to a value that neither answer contains, so an untouched result cannot pass.
        pss = 9;
        ASSERT_TRUE(StatUtil::getProcessPss(1, pss));
        EXPECT_EQ(pss, answer.second) << answer.first;
    }
    EXPECT_TRUE(log_.contains("Failed to sscanf /proc/perfinfo"));
}

// One stretch above the threshold from start to end: a line at the crossing, a summary once 60
// ticks have been gathered, and a closing line that also resets the statistics.
TEST(ThresholdTrackerTest, SixtyOneTicksAboveThenBelow) {
    LogCapture log;
    ThresholdTracker t;
    EXPECT_FALSE(t.above());
    int sumFirst60 = 0;
    // The values repeat 96, 97, 98, 99, so the first 60 sum to 5850 and average 97.5. The 61st
    // update prints the summary; its own value, 96 again, is the current figure and is not in the
    // average.
    for (uint64_t tick = 0; tick < 61; ++tick) {
        int value = 96 + static_cast<int>(tick % 4);  // 96..99
        if (tick < 60) sumFirst60 += value;
        // Ticks 1000 to 1060 contain no multiple of 100000, so the periodic line stays out of this
        // part.
        t.update(tick + 1000, 100000, value, 95, "CPU");
    }
    EXPECT_TRUE(log.contains("CPU crossed 95%. Current - 96%"));
    char summary[200];
    snprintf(summary, sizeof(summary),
             "CPU still above 95%%. Current - 96%% Last 60 ticks stats: Min - 96%% Max - 99%% Avg - %f%%",
             static_cast<float>(sumFirst60 / 60.0));
    EXPECT_TRUE(log.contains(summary)) << log.dump();
    t.update(1061, 100000, 90, 95, "CPU");
    // The updates from tick 1000 to tick 1060 were above the threshold, which makes 61.
    EXPECT_TRUE(log.contains("CPU now below 95%. Usage - 90%. Total seconds above threshold - 61"));
    EXPECT_FALSE(t.above());
    // Minimum and maximum return to -1, which no percentage can be, so the next stretch starts
    // without old extremes.
    EXPECT_EQ(t.min(), -1);
    EXPECT_EQ(t.max(), -1);
    EXPECT_EQ(t.sum(), 0);

    // The threshold itself counts as above; the periodic line follows the tick.
    t.update(2000, 1000, 95, 95, "MEM");
    EXPECT_TRUE(t.above());
    EXPECT_TRUE(log.contains("MEM crossed 95%. Current - 95%"));
    EXPECT_TRUE(log.contains("MEM is at 95%"));
    // Counted over the whole log, so it also confirms that the first stretch printed no periodic
    // line.
    EXPECT_EQ(log.count("is at"), 1u);
}

}  // namespace
