// The CPU and memory usage monitors and the clock residency monitor on
// fixture trees, their reports read back from the metrics file by jq.
#include <gtest/gtest.h>

#include "CpuClockMonitor.h"
#include "DiskUsageMonitor.h"
#include "MonitorConfig.h"
#include "ProcFixture.h"
#include "UsageMonitors.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;
using loadwatchd::testing::settingsOf;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// The CPU report expected below has datapoints for 50, 75, 90 and 99 but none for 100.
const std::vector<uint8_t> kPercentiles{50, 75, 90, 99, 100};
// Eleven edges make ten buckets. An edge belongs to the bucket it opens, except 100, which the
// last one includes (B90-100).
const std::vector<uint8_t> kBuckets{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

class MonitorsTest : public ::testing::Test {
protected:
    // The configuration is one instance shared by the whole process; clearing it keeps one test's
    // entries out of the next.
    void SetUp() override { MonitorConfig::getInstance().clear(); }
    // Writes user as the first and idle as the fourth field, with the others 0 by default. The
    // cpu0 and intr lines surround the total with data that must not be counted.
    void cpuStat(uint64_t user, uint64_t idle, const std::string &extra = " 0 0 0 0 0 0") {
        root_.writeFile("/proc/stat", "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) + extra +
                                          "\ncpu0 1 2 3 4\nintr 5\n");
    }
    // Gives one compact line per record in the file, and an empty string while nothing has been
    // reported.
    std::string jq(const std::string &filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_.at("/data/metrics/qmet.jsonl")}).output;
    }
    TempRoot root_{"lw"};
    LogCapture log_;
};

// Usage is the busy share of the jiffies elapsed since the last good reading, so each cpuStat call
// sets up one difference against the one before.
TEST_F(MonitorsTest, CpuUsageFromJiffyDifferences) {
    cpuStat(100, 900);
    // Samples every tick, with 4 as the logcat interval and 600 as the report interval.
    CpuUsageMonitor m(settingsOf("CpuUsageMonitor", 1, 4, 600), kPercentiles, kBuckets);
    ASSERT_TRUE(m.init());
    cpuStat(130, 970);  // 30 busy of 100
    EXPECT_TRUE(m.run(1, false));
    // With no jiffies elapsed there is no share to compute. The kept values matter for the next
    // step: 230 - 130 = 100 busy and 0 idle.
    cpuStat(130, 970);  // nothing elapsed: fails, the previous values stay
    EXPECT_FALSE(m.run(2, false));
    cpuStat(230, 970);  // 100 % busy
    EXPECT_TRUE(m.run(3, false));
    cpuStat(230, 1170);  // 0 % busy
    EXPECT_TRUE(m.run(4, false));  // tick 4: the report
    // The samples 30, 100 and 0 each add one to a bucket: B30-39, B90-100 and B0-9. The failed
    // tick 2 adds nothing.
    EXPECT_EQ(jq("[.program,.source,[.datapoints[]|[.name,.value]]]"),
              "[\"CpuUsageMonitor\",\"CpuUsageMonitor\",[[\"CPUUtilization.B0-9\",1],[\"CPUUtilization.B10-19\",0],"
              "[\"CPUUtilization.B20-29\",0],[\"CPUUtilization.B30-39\",1],[\"CPUUtilization.B40-49\",0],"
              "[\"CPUUtilization.B50-59\",0],[\"CPUUtilization.B60-69\",0],[\"CPUUtilization.B70-79\",0],"
              "[\"CPUUtilization.B80-89\",0],[\"CPUUtilization.B90-100\",1],"
              "[\"CPUUtilization.P50\",1],[\"CPUUtilization.P75\",31],[\"CPUUtilization.P90\",31],"
              "[\"CPUUtilization.P99\",31]]]\n");
    // The step from 30 to 100 logs the crossing and the step from 100 to 0 logs the return, both
    // against the 95 % mark.
    EXPECT_TRUE(log_.contains("CPUUtilization crossed 95%. Current - 100%"));
    EXPECT_TRUE(log_.contains("CPUUtilization now below 95%. Usage - 0%"));
}

TEST_F(MonitorsTest, CpuUsageNeedsFourFieldsAndTime) {
    // Three numbers leave out idle, the fourth field, so no usage can be worked out.
    root_.writeFile("/proc/stat", "cpu  1 2 3\ncpu0 1 2 3\n");
    CpuUsageMonitor m(settingsOf("CpuUsageMonitor", 1, 100, 600), kPercentiles, kBuckets);
    EXPECT_FALSE(m.run(0, false));
    EXPECT_FALSE(m.run(1, true));
    // Not due: nothing is done.
    MonitorSettings idle = settingsOf("CpuUsageMonitor", 5, 100, 600);
    CpuUsageMonitor n(idle, kPercentiles, kBuckets);
    // Tick 3 is no multiple of the interval 5. The run succeeds although the stat file is still
    // the short one.
    EXPECT_TRUE(n.run(3, false));
}

TEST_F(MonitorsTest, MemoryUsageRoundsAndRefusesMoreAvailableThanTotal) {
    MemoryUsageMonitor m(settingsOf("MemoryUsageMonitor", 1, 100, 600), kPercentiles, kBuckets);
    root_.writeFile("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 255 kB\n");
    EXPECT_TRUE(m.run(1, false));  // 74.5 % rounds to 75
    // 74 would land in this bucket too, so the rounding itself is pinned by the roundedPercent
    // checks below.
    EXPECT_EQ(m.bucketCalculator->getBucketCount(70, 80), 1u);
    // Used memory is total minus available, which would be -1 kB here, so the sample fails instead
    // of being counted.
    root_.writeFile("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 1001 kB\n");
    EXPECT_FALSE(m.run(2, false));
    root_.writeFile("/proc/meminfo", "");
    EXPECT_FALSE(m.run(3, false));
    EXPECT_EQ(roundedPercent(745, 1000), 75u);
    EXPECT_EQ(roundedPercent(744, 1000), 74u);
}

// Each line of the text is a clock frequency and the time spent at it.
void residency(TempRoot &root, int cpu, const std::string &text) {
    root.writeFile("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/stats/time_in_state", text);
}

TEST_F(MonitorsTest, ClockResidencyDifferencesPerCpu) {
    residency(root_, 0, "300000 100\n600000 50\n");
    // CPUs are counted from 0 up to the first one without a stats file. With cpu1 absent the count
    // is 1 and cpu2 is left out.
    residency(root_, 2, "300000 7\n");  // after a gap: not monitored
    CpuClockMonitor m(settingsOf("CPUClockMonitor", 2, 2, 2), std::chrono::milliseconds(0));
    ASSERT_TRUE(m.init());
    EXPECT_EQ(m.cpuCount, 1u);
    EXPECT_TRUE(m.run(0, false));  // first sample only primes
    EXPECT_TRUE(log_.contains("Running CpuClockMonitor"));
    EXPECT_EQ(jq("."), "");
    // 300 MHz gives 160 - 100 = 60. The 600 MHz counter fell from 50 to 20, so its new value 20 is
    // taken whole. 900 MHz has no earlier value to subtract and is missing from this report.
    residency(root_, 0, "300000 160\n600000 20\n900000 5\n");  // 600 MHz went back; 900 MHz is new
    EXPECT_TRUE(m.run(2, false));
    // Sorted by jq so that the check does not depend on the order of the datapoints.
    EXPECT_EQ(jq("[.program,.source,([.datapoints[]|[.name,.value]]|sort)]"),
              "[\"CPUClockMonitor\",\"CpuFreqDuration\",[[\"cpu0_clock_state_300000_duration\",60],"
              "[\"cpu0_clock_state_600000_duration\",20]]]\n");
    // 300 MHz gives 170 - 160 = 10. States seen before but now absent, 900 MHz included, are still
    // reported, with 0.
    residency(root_, 0, "300000 170\n");  // 600 MHz disappears: 0 from now on
    EXPECT_TRUE(m.run(4, false));
    // The output holds a line for the tick 2 report as well, so the new one is searched for rather
    // than compared with the whole.
    std::string reports = jq("[.datapoints[]|[.name,.value]]|sort");
    EXPECT_NE(reports.find("[[\"cpu0_clock_state_300000_duration\",10],[\"cpu0_clock_state_600000_duration\",0],"
                           "[\"cpu0_clock_state_900000_duration\",0]]"),
              std::string::npos)
        << reports;
    // One line that does not parse fails the whole sample.
    residency(root_, 0, "300000 bad\n");
    EXPECT_FALSE(m.run(6, false));
    EXPECT_TRUE(log_.contains("failed to parse line 300000 bad"));
    EXPECT_TRUE(log_.contains("failed to capture complete raw cpu clock stats."));
}

TEST_F(MonitorsTest, ClockMonitorWithoutCpus) {
    // The root holds no cpufreq files, so the monitor finds no CPU, and its run fails with a log
    // line.
    CpuClockMonitor m(settingsOf("CPUClockMonitor", 1, 1, 1), std::chrono::milliseconds(0));
    EXPECT_EQ(m.cpuCount, 0u);
    EXPECT_FALSE(m.run(0, false));
    EXPECT_TRUE(log_.contains("number of cpus is reported as 0. cannot obtain clock duration"));
}

}  // namespace

namespace {

MonitorSettings diskSettings() { return settingsOf("DiskUsageMonitor", 1, 1, 1); }

TEST_F(MonitorsTest, DiskUsageOfBothPartitionsLikeDf) {
    // Both directories lie in the same temporary root, yet each is measured and reported under its
    // own name.
    root_.makeDir("/data");
    root_.makeDir("/system");
    DiskUsageMonitor m(diskSettings());
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));
    // The figures come after df's heading line, in units of 1024 bytes because of -k.
    auto df = port::testing::runProgram("/bin/df", {"-k", "--output=size,used", root_.at("/data")}).output;
    unsigned long long sizeKb = 0, usedKb = 0;
    ASSERT_EQ(sscanf(df.substr(df.find('\n') + 1).c_str(), "%llu %llu", &sizeKb, &usedKb), 2) << df;
    EXPECT_EQ(m.dataPartition.totalBytes / 1024, sizeKb);
    const double percent = 100.0 * static_cast<double>(usedKb) / static_cast<double>(sizeKb);
    // The size must match exactly, but the used share gets a tolerance of one point: the monitor
    // holds a whole percentage, and other programs may write to the disk between the two
    // measurements.
    EXPECT_NEAR(static_cast<double>(m.dataPartition.percentUsed), percent, 1.0);
    EXPECT_TRUE(m.dataPartition.valid);
    EXPECT_TRUE(m.systemPartition.valid);
    // Usage of the live disk is not known beforehand, so the expected report is built from the
    // monitor's own values.
    std::string p = std::to_string(m.dataPartition.percentUsed);
    EXPECT_EQ(jq("[.program,.source,[.datapoints[]|[.name,.value]]]"),
              "[\"DiskUsageMonitor\",\"PercentageUsed\",[[\"/data\"," + p + "],[\"/system\"," +
                  std::to_string(m.systemPartition.percentUsed) + "]]]\n");
}

TEST_F(MonitorsTest, DiskUsageWithPartitionsMissing) {
    root_.makeDir("/data");
    DiskUsageMonitor m(diskSettings());
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));  // /system missing: only /data goes out
    EXPECT_TRUE(log_.contains("Failed to check the available space in /system"));
    EXPECT_EQ(jq("[.datapoints[].name]"), "[\"/data\"]\n");
    // A partition whose used space reaches the size first measured is an error.
    m.dataPartition.totalBytes = 1;
    // The run keeps the size set to 1 byte above instead of measuring it again, so the space in
    // use reaches it. The run fails and the partition stops being valid.
    EXPECT_FALSE(m.run(1, false));
    EXPECT_TRUE(log_.contains("Error calculating disk usage for /data blocks"));
    EXPECT_FALSE(m.dataPartition.valid);
}

}  // namespace
