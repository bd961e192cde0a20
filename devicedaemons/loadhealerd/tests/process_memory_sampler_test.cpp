/*
 * Checks how memory histories per process are built from /proc. The fixture writes small comm and
 * status files under a temporary root, and rewriting them between calls of collect() plays the
 * passing of time. The records are then compared by pid, name, baseline and history. A separate
 * test links the live /proc into the root and follows a forked child whose memory really grows.
 */
#include "loadhealerd/process_memory_sampler.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ujo_log.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using port::testing::LogCapture;

class ProcessMemorySamplerTest : public ::testing::Test {
protected:
    // A history holds 3 values and sampling is due every 5 ticks. The empty /proc folder lets the
    // listing open before a process is added.
    void SetUp() override {
        config_.proc_scan_interval_sec = 5;
        config_.num_historical_vals = 3;
        root_.makeDir("/proc");
    }
    // Calling this again for the same pid replaces its files, which is how a test moves a process
    // on to its next sample.
    void process(int pid, const std::string &comm, const std::string &status) {
        root_.writeFile("/proc/" + std::to_string(pid) + "/comm", comm);
        root_.writeFile("/proc/" + std::to_string(pid) + "/status", status);
    }
    // The VmPeak line is a decoy: a parser that took the wrong line would show 99999.
    static std::string status(int rss, int swap) {
        return "Name:\tx\nVmPeak:\t  99999 kB\nVmRSS:\t   " + std::to_string(rss) + " kB\nVmSwap:\t   " +
               std::to_string(swap) + " kB\n";
    }
    port::testing::TempRoot root_{"lhp"};
    LoadHealerD config_;
};

TEST_F(ProcessMemorySamplerTest, KeepsTotalAndSwapHistoriesPerProcess) {
    process(10, "audiod\n", status(1000, 24));
    process(20, "kworker\n", "Name:\tkworker\nState:\tS\n");          // no sizes: skipped
    process(30, "zeroed\n", status(0, 0));                            // kernel thread
    process(40, "a-name-far-longer-than-thirty-chars\n", status(5, 5));  // unreadable name
    root_.writeFile("/proc/meminfo", "MemFree: 1 kB\n");
    ProcessMemorySampler sampler(&config_, std::chrono::milliseconds(0));
    ASSERT_TRUE(sampler.init());
    // Four samples go into a history of three, so the first total, 1000 + 24 = 1024, drops out of
    // the history but remains as the baseline.
    for (int rss : {1000, 1100, 1200, 1300}) {
        process(10, "audiod\n", status(rss, 24));
        ASSERT_TRUE(sampler.collect());
    }
    // Only pid 10 gets a record; the others have no sizes, sizes of 0 or a name that is too long.
    ASSERT_EQ(1u, sampler.records().size());
    const ProcessRecord &r = sampler.records().at(10);
    EXPECT_EQ("audiod", r.name);
    EXPECT_EQ(1024u, r.rssTotalBaseline);
    EXPECT_EQ(24u, r.rswapBaseline);
    EXPECT_EQ("{1124, 1224, 1324}", r.rssTotalHistory->toString());
    EXPECT_EQ("{24, 24, 24}", r.rswapHistory->toString());

    LogCapture log;
    sampler.dumpReport();
    // The capture starts after sampling and the whole list is compared, so an extra, missing or
    // reordered report line fails the test.
    EXPECT_EQ((std::vector<std::string>{"------Process info------", "Total Processes Sampled: 1",
                                        "PID: 10 Process Name: audiod",
                                        "RSS Total: {1124, 1224, 1324}, RSS Total baseline: 1024",
                                        "RSwap: {24, 24, 24}, RSwap baseline: 24"}),
              log.texts());
}

TEST_F(ProcessMemorySamplerTest, ReusedPidsAndReplacedProcessesStartAfresh) {
    process(10, "audiod\n", status(100, 0));
    process(11, "ledd\n", status(200, 0));
    ProcessMemorySampler sampler(&config_, std::chrono::milliseconds(0));
    // Two samples give both processes a history of two values, so a single value later proves that
    // the history started again.
    sampler.collect();
    sampler.collect();
    // audiod restarts as pid 12; pid 11 is reused by another program.
    ::unlink(root_.at("/proc/10/comm").c_str());
    ::unlink(root_.at("/proc/10/status").c_str());
    process(12, "audiod\n", status(150, 0));
    process(11, "newcomer\n", status(300, 7));
    sampler.collect();
    const auto &records = sampler.records();
    // The same name under a new pid counts as a restart, and the record of the old pid is gone.
    EXPECT_EQ(0u, records.count(10));
    ASSERT_EQ(1u, records.count(12));
    EXPECT_EQ("{150}", records.at(12).rssTotalHistory->toString());
    ASSERT_EQ(1u, records.count(11));
    EXPECT_EQ("newcomer", records.at(11).name);
    // The total is resident plus swapped memory: 300 + 7 = 307. The old baseline of 200 does not
    // survive the change of name.
    EXPECT_EQ(307u, records.at(11).rssTotalBaseline);
    EXPECT_EQ("{307}", records.at(11).rssTotalHistory->toString());
    EXPECT_EQ("{7}", records.at(11).rswapHistory->toString());
}

TEST_F(ProcessMemorySamplerTest, IntervalsGateSamplingAndAMissingProcFolderIsLogged) {
    process(10, "audiod\n", status(100, 0));
    ProcessMemorySampler sampler(&config_, std::chrono::milliseconds(0));
    // Tick 3 is not due with an interval of 5; the call reports success without reading anything.
    EXPECT_TRUE(sampler.sample(3, false));
    EXPECT_TRUE(sampler.records().empty());
    EXPECT_TRUE(sampler.sample(5, false));
    EXPECT_EQ(1u, sampler.records().size());

    ::setenv("PORT_ROOT", (root_.path() + "/nowhere").c_str(), 1);
    LogCapture log;
    ProcessMemorySampler lost(&config_, std::chrono::milliseconds(0));
    // A missing folder gives a warning and no records, but is not reported as a failure.
    EXPECT_TRUE(lost.collect());
    EXPECT_TRUE(log.contains("Could not open /proc", UJO_LOG_WARNING));
    ::setenv("PORT_ROOT", root_.path().c_str(), 1);
}

// A real child that grows its resident memory, seen through the live /proc.
TEST(ProcessMemorySamplerLiveTest, AGrowingChildShowsInItsHistory) {
    port::testing::TempRoot root("lhl");
    // Makes the sampler's /proc path below the temporary root lead to the real one.
    ASSERT_EQ(0, ::symlink("/proc", root.at("/proc").c_str()));
    int toChild[2];
    int fromChild[2];
    // One pipe asks the child to grow and the other confirms it, so a sample is taken only after
    // the new block is in memory.
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "lhgrower");  // the parent's name would replace its record
        // If the child kept its copy of the write end, its read would never see end of file and
        // waitpid below would block for good.
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<std::vector<char>> blocks;
        char command = 0;
        while (read(toChild[0], &command, 1) == 1) {
            // The outer vector keeps the earlier blocks, so each request adds another 16 MiB to
            // the child.
            blocks.emplace_back(16 << 20);
            std::memset(blocks.back().data(), 1, blocks.back().size());
            if (write(fromChild[1], "k", 1) != 1) _exit(1);
        }
        // Leaves without running the exit handlers or flushing the buffers copied from the parent.
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    LoadHealerD config;
    // Four slots for three samples: nothing is pushed out, so the first value can be compared with
    // the baseline.
    config.num_historical_vals = 4;
    ProcessMemorySampler sampler(&config, std::chrono::milliseconds(0));
    char ack = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, write(toChild[1], "g", 1));
        ASSERT_EQ(1, read(fromChild[0], &ack, 1));
        sampler.collect();
    }
    // Closing this end finishes the child's read loop, so it has to come before waitpid.
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(1u, sampler.records().count(child));
    const ProcessRecord &r = sampler.records().at(child);
    std::vector<int64_t> totals;
    int64_t value = 0;
    while (r.rssTotalHistory->get(value)) totals.push_back(value);
    ASSERT_EQ(3u, totals.size());
    // Each step adds 16 * 1024 = 16384 kB; the bound of 15360 kB leaves room for other changes in
    // the child's memory.
    EXPECT_GE(totals[1] - totals[0], 15 * 1024);
    EXPECT_GE(totals[2] - totals[1], 15 * 1024);
    EXPECT_EQ(static_cast<uint64_t>(totals[0]), r.rssTotalBaseline);
}

}  // namespace
}  // namespace loadhealerd
