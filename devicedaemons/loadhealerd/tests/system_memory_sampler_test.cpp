/*
 * Checks when the sampler calls system memory critical. Three causes are covered: too many samples
 * in a sliding window with low free memory, file memory and swap, too many with high unreclaimable
 * slab, and enough low memory kills. The tests set the configuration, build a sampler, call init()
 * and then feed it kernel-style text files through collect() or sample(). The outcome is read from
 * condition(), the counters of bad samples and the lines of the report.
 */
#include "loadhealerd/system_memory_sampler.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <ujo_log.h>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using port::testing::LogCapture;

// In kB, and the limit for both other free and other file; a bad sample needs both to be low,
// along with free swap.
constexpr uint64_t kThreshold = 10000;

// One meminfo fixture: other free = MemFree - high watermark, other file =
// Cached + Buffers - Shmem - Unevictable.
std::string meminfo(uint64_t memFree, uint64_t cached, uint64_t swapFree, uint64_t sUnreclaim) {
    // Buffers of 1000 less Shmem 500 and Unevictable 500 cancel out, so other file equals the
    // cached argument: 3000 gives 3000.
    return "MemTotal:        1000000 kB\nMemFree:         " + std::to_string(memFree) +
           " kB\nMemAvailable:     50000 kB\nBuffers:            1000 kB\nCached:          " + std::to_string(cached) +
           " kB\nSwapCached:          20 kB\nUnevictable:        500 kB\nSwapTotal:        8000 kB\nSwapFree:        " +
           std::to_string(swapFree) + " kB\nShmem:              500 kB\nSUnreclaim:      " +
           std::to_string(sUnreclaim) + " kB\nHugePages_Total:       0\n";
}

// Free and file memory are far above 10000, free swap is above 1000 and slab is below 50000, so
// this sample counts as good for both windows.
const std::string kGood = meminfo(900000, 500000, 8000, 100);
const std::string kBad = meminfo(2000, 3000, 100, 100);  // other free 2000-hw, other file 3000

class SystemMemorySamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.memory_read_interval_sec = 30;
        config_.critical_memory_measurement_time = 300;  // a window of 10 samples
        // Half of the window of 10 gives a bucket threshold of 5 samples.
        config_.critical_memory_threshold_percent = 50;
        config_.critical_memory_default_threshold_kb = kThreshold;
        config_.critical_memory_swap_free_threshold_kb = 1000;
        config_.critical_memory_s_unreclaim_threshold_kb = 50000;
        // High enough that kills play no part unless a test lowers it or writes kill counts.
        config_.lmk_target_kills = 100;
        config_.lmk_counter_threshold = "Perceptible";
        // 256 pages of high watermark over two zones.
        root_.writeFile("/proc/zoneinfo",
                        "Node 0, zone   Normal\n  pages free     1000\n        min      10\n        low      20\n"
                        "        high     128\n  pagesets\n    cpu: 0\n              high:  378\n"
                        "Node 0, zone  Movable\n        low      5\n        high     128\n");
    }
    // Calls collect() directly, so the sampling interval does not matter here.
    bool collectWith(SystemMemorySampler &sampler, const std::string &text) {
        root_.writeFile("/proc/meminfo", text);
        return sampler.collect();
    }
    port::testing::TempRoot root_{"lhs"};
    LoadHealerD config_;
};

TEST_F(SystemMemorySamplerTest, TheSixthBadSampleOfTheWindowIsCritical) {
    SystemMemorySampler sampler(&config_);
    ASSERT_TRUE(sampler.init());
    EXPECT_EQ(5, sampler.minimumBucketThreshold());
    // Reaching the bucket of 5 is not enough; the count has to exceed it.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(collectWith(sampler, kBad));
        EXPECT_EQ(NONE, sampler.condition()) << i;
    }
    LogCapture log;
    ASSERT_TRUE(collectWith(sampler, kBad));
    EXPECT_EQ(SYSTEM_MEM, sampler.condition());
    EXPECT_TRUE(log.contains("Memory is being leaked, need to take action", UJO_LOG_ERROR));
    EXPECT_TRUE(log.contains("Current free has been over critical memory threshold for 5 samples"));
}

TEST_F(SystemMemorySamplerTest, BadSamplesLeavingTheWindowLowerTheCount) {
    SystemMemorySampler sampler(&config_);
    sampler.init();
    // Stops at the bucket itself, one sample short of critical.
    for (int i = 0; i < 5; ++i) collectWith(sampler, kBad);
    EXPECT_EQ(5u, sampler.badSamples());
    // Ten good samples fill the whole window, so the five bad ones have all left it and the count
    // falls back to 0.
    for (int i = 0; i < 10; ++i) collectWith(sampler, kGood);
    EXPECT_EQ(0u, sampler.badSamples());
    EXPECT_EQ(NONE, sampler.condition());
}

TEST_F(SystemMemorySamplerTest, ASampleIsBadOnlyWhenFreeFileAndSwapAreAllLow) {
    struct Case {
        const char *what;
        std::string text;
        uint64_t bad;
    };
    // Each case changes one input of the all-low sample. Swap limits are inclusive: 1000 is still
    // low and 1001 is not. In the last case MemFree of 10 lies below the high watermark; unsigned
    // subtraction would wrap to a huge value and look healthy, so the difference is held at 0.
    const Case cases[] = {
        {"all low", kBad, 1},
        {"swap above its threshold", meminfo(2000, 3000, 1001, 100), 0},
        {"swap at its threshold", meminfo(2000, 3000, 1000, 100), 1},
        {"other free high", meminfo(20000 + 1024, 3000, 100, 100), 0},
        {"other file high", meminfo(2000, 20000, 100, 100), 0},
        {"negative differences count as 0", meminfo(10, 10, 100, 100), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new sampler for each case starts with an empty window, so the count can only be 0 or
        // 1.
        SystemMemorySampler sampler(&config_);
        sampler.init();
        ASSERT_TRUE(collectWith(sampler, c.text));
        EXPECT_EQ(c.bad, sampler.badSamples());
    }
}

TEST_F(SystemMemorySamplerTest, UnreclaimableSlabAloneMakesMemoryCritical) {
    SystemMemorySampler sampler(&config_);
    sampler.init();
    // Free memory, file memory and swap are all healthy; only slab, 60000 against 50000, is over
    // its limit.
    const std::string slab = meminfo(900000, 500000, 8000, 60000);
    for (int i = 0; i < 5; ++i) collectWith(sampler, slab);
    // Slab has its own counter but follows the same rule: five samples are tolerated and the sixth
    // is critical.
    EXPECT_EQ(5u, sampler.sUnreclaimBadSamples());
    EXPECT_EQ(NONE, sampler.condition());
    collectWith(sampler, slab);
    EXPECT_EQ(SYSTEM_MEM, sampler.condition());
}

TEST_F(SystemMemorySamplerTest, KillsOfImportantCategoriesMakeMemoryCritical) {
    struct Case {
        const char *what;
        std::string threshold;
        int target;
        std::string stats;
        bool critical;
    };
    const std::string stats = "Persistent: 1\nFg: 2\nVisible: 3\nPerceptible: 4\nBackup: 50\nOther: 60\n";
    // The categories are summed in order up to and including the named one: 1 + 2 + 3 + 4 = 10 for
    // Perceptible, which meets a target of 10 but not 11. An unknown name sums all six, 10 + 50 +
    // 60 = 120. Repeated lines add up, so Fg gives 2 + 3 + 1 = 6.
    const Case cases[] = {
        {"up to Perceptible: 10 kills", "Perceptible", 10, stats, true},
        {"up to Perceptible: 10 < 11", "Perceptible", 11, stats, false},
        {"unknown key sums all", "Nothing", 120, stats, true},
        {"unknown key sums all, below", "Nothing", 121, stats, false},
        {"repeated names add up", "Fg", 6, "Fg: 2\nFg: 3\nPersistent: 1\n", true},
        {"target 0 fires at once", "Fg", 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        config_.lmk_counter_threshold = c.threshold;
        config_.lmk_target_kills = c.target;
        root_.writeFile("/proc/lmk_stats", c.stats);
        SystemMemorySampler sampler(&config_);
        sampler.init();
        // A good sample, so the kill counts are the only possible cause of a critical result.
        collectWith(sampler, kGood);
        EXPECT_EQ(c.critical ? SYSTEM_MEM : NONE, sampler.condition());
    }
    ::unlink(root_.at("/proc/lmk_stats").c_str());
    config_.lmk_target_kills = 1;
    SystemMemorySampler sampler(&config_);
    sampler.init();
    collectWith(sampler, kGood);
    EXPECT_EQ(NONE, sampler.condition()) << "no file: no kills, 0 < 1 is healthy";
}

TEST_F(SystemMemorySamplerTest, TheReportShowsHistoriesWatermarksAndTheLastKillCounts) {
    config_.critical_memory_measurement_time = 60;
    config_.memory_read_interval_sec = 30;  // window of 2, bucket 1
    root_.writeFile("/proc/lmk_stats", "Persistent: 7\nOther: 9\n");
    SystemMemorySampler sampler(&config_);
    sampler.init();
    // This sample is pushed out of the window of 2 by the two bad ones, so the histories below
    // hold bad values only.
    collectWith(sampler, kGood);
    root_.writeFile("/proc/lmk_stats", "Persistent: 70\n");
    collectWith(sampler, kBad);
    root_.writeFile("/proc/lmk_stats", "Persistent: 99\n");
    collectWith(sampler, kBad);  // critical in checkMemory: lmk_stats not read again
    ASSERT_EQ(SYSTEM_MEM, sampler.condition());
    LogCapture log;
    sampler.dumpReport();
    // Only the zones' own high lines count, 128 + 128 = 256 pages; the "high: 378" under pagesets
    // is left out. With pages of 4 KiB this is 1024 kB, and other free is 2000 - 1024 = 976.
    const long hw = 256L * sysconf(_SC_PAGESIZE) / 1024;
    const std::string free = std::to_string(2000 - hw);
    EXPECT_TRUE(log.contains("Other Free historical values: {" + free + ", " + free + "}", UJO_LOG_ERROR))
        << log.dump();
    EXPECT_TRUE(log.contains("Other File historical values: {3000, 3000}"));
    EXPECT_TRUE(log.contains("mem_swap_free historical values: {100, 100}"));
    EXPECT_TRUE(log.contains("Other Free Samples Taken: 2 samples"));
    EXPECT_TRUE(log.contains("Minimum Bucket Threshold: 1 samples"));
    EXPECT_TRUE(log.contains("mem_free: 2000 kB"));
    // SwapTotal less SwapFree: 8000 - 100 = 7900.
    EXPECT_TRUE(log.contains("mem_swap_uncompressed: 7900 kB"));
    EXPECT_TRUE(log.contains("Total High WM: " + std::to_string(hw) + " kB"));
    // The 70 comes from the second sample. Other had 9 in the first one and is now 0, so each
    // reading replaces all the counts.
    EXPECT_TRUE(log.contains("LMK Stats persistent 70 fg 0 visible 0 perceptible 0 backup 0 other 0")) << log.dump();
}

// Kernel files are judged line by line: blanks around the name, a value
// beyond 64 bits, a NUL, a missing number, a line longer than the line
// buffer (its pieces judged alone) and a last line without its newline; a
// zoneinfo larger than the first read.
TEST_F(SystemMemorySamplerTest, KernelFilesAreJudgedLineByLine) {
    std::string text = "   MemFree:\t\t  4321 kB\n";
    // One more than the largest 64-bit value, so it is reported as 0; the Buffers line below holds
    // the largest value itself and is kept.
    text += "Cached: 18446744073709551616 kB\n";
    text += "Buffers: 18446744073709551615 kB\n";
    // The explicit length of 14 keeps the NUL inside the string, where a plain literal would end
    // at it. The number after it is not read.
    text += std::string("Shmem:\0 77 kB\n", 14);
    text += "MemAvailable: kB 5\n";
    // "Noise: " and 1016 letters make 1023 characters, which fill a 1024-byte buffer with its
    // terminator. SwapCached therefore starts the next piece and is recognised as a line of its
    // own.
    text += "Noise: " + std::string(1016, 'x') + "SwapCached: 55 kB\n";
    text += "SUnreclaim: 66";
    std::string zones;
    constexpr int kZones = 700;
    // Each zone takes 60 characters, so 700 zones give 42000, well over the 16384 checked below.
    // They sum to 700 low and 1400 high pages, or 2800 and 5600 kB with pages of 4 KiB.
    for (int i = 0; i < kZones; ++i) zones += "Node 0, zone   Normal\n        low      1\n        high     2\n";
    ASSERT_GT(zones.size(), 16384u);
    // Replaces the fixture's two zones before the sampler is built.
    root_.writeFile("/proc/zoneinfo", zones);
    SystemMemorySampler sampler(&config_);
    sampler.init();
    ASSERT_TRUE(collectWith(sampler, text));
    LogCapture log;
    sampler.dumpReport();
    const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
    for (const std::string &line :
         {std::string("mem_free: 4321 kB"), std::string("mem_cached: 0 kB"),
          std::string("mem_buffers: 18446744073709551615 kB"), std::string("mem_shmem: 0 kB"),
          std::string("mem_avail: 0 kB"), std::string("mem_swapcached: 55 kB"), std::string("mem_s_unreclaim: 66 kB"),
          "Total Low WM: " + std::to_string(kZones * pageKb) + " kB",
          "Total High WM: " + std::to_string(2 * kZones * pageKb) + " kB"}) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
    }
}

TEST_F(SystemMemorySamplerTest, MissingMeminfoSkipsTheSampleAndIntervalsGateSampling) {
    SystemMemorySampler sampler(&config_);
    sampler.init();
    LogCapture log;
    // Tick 0 is due and no meminfo file exists yet, so the sample fails. On tick 1 the same
    // missing file goes unnoticed.
    EXPECT_FALSE(sampler.sample(0, false));
    EXPECT_TRUE(log.contains("SystemMemorySampler failed, reason=runttimeFailed Could not parse System Memory "
                             "Information from /proc/meminfo"));
    EXPECT_TRUE(sampler.sample(1, false)) << "not due: nothing read";
    root_.writeFile("/proc/meminfo", kBad);
    EXPECT_TRUE(sampler.sample(29, false));
    EXPECT_EQ(0u, sampler.badSamples());
    EXPECT_TRUE(sampler.sample(30, false));
    EXPECT_EQ(1u, sampler.badSamples());
    // Tick 31 is not a multiple of 30; the force flag alone causes this sample.
    EXPECT_TRUE(sampler.sample(31, true));
    EXPECT_EQ(2u, sampler.badSamples());
}

TEST_F(SystemMemorySamplerTest, AnEmptyWindowNeverWritesAndNeverDividesByZero) {
    // The window length is the measurement time divided by this interval, so 0 must be handled
    // before the division; it results in an empty window.
    config_.memory_read_interval_sec = 0;
    config_.lmk_target_kills = 1000;
    SystemMemorySampler sampler(&config_);
    sampler.init();
    EXPECT_EQ(0, sampler.minimumBucketThreshold());
    root_.writeFile("/proc/meminfo", kBad);
    EXPECT_TRUE(sampler.sample(7, false));
    EXPECT_EQ(SYSTEM_MEM, sampler.condition()) << "one bad sample exceeds a bucket of 0";
}

}  // namespace
}  // namespace loadhealerd
