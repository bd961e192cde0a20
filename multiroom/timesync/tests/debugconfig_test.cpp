/*
 * Checks how the text of a debug property turns into time-sync settings, and how client statistics
 * are counted and printed. The settings are read through static accessors that consult one
 * process-wide slot, so a test first installs a configuration there with load() and the fixture
 * empties the slot afterwards. The histogram and counter tests work on local objects and need no
 * configuration.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "oxad/TimeSyncClientStats.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using std::chrono::seconds;

class DebugConfigTest : public port::testing::PortRootTest {
protected:
    void TearDown() override {
        // The slot outlives the fixture. Left filled, it would break the test that expects the
        // fallbacks when both run in one process.
        Vp::set(Vp::mtsdc, std::shared_ptr<TimeSyncDebugConfig>());
        PortRootTest::TearDown();
    }
    // The property is set before the object is made, because the constructor parses the text. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void load(const std::string &text) {
        ASSERT_EQ(0, property_set("persist.corvane.oxad.ts_debug", text.c_str()));
        Vp::set(Vp::mtsdc, std::make_shared<TimeSyncDebugConfig>());
    }
    test::EngineRuntime runtime_{false};
    test::TestOSInterface &os() { return runtime_.os(); }
};

// Having no configuration is not the same as having an empty one: the intervals are 0 here, while
// an empty text gives 900 for stats and -1 for hull.
TEST_F(DebugConfigTest, FallbacksWithoutConfiguration) {
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    EXPECT_EQ(TimeSyncDebugConfig::statsLogInterval(), seconds(0));
    EXPECT_EQ(TimeSyncDebugConfig::convexHullLogInterval(), seconds(0));
    EXPECT_EQ(TimeSyncDebugConfig::roundTripBucketSize(), 50);
    TimeSyncDebugConfig::changeKpiModeHack(true);  // nothing to change
}

TEST_F(DebugConfigTest, KeysAndKpiDefaults) {
    // The kpi switch moves the defaults of hull from -1 to 30, stats from 900 to 20 and bucket
    // from 50 to 10, but an explicit key still wins, as in "kpi=1,stats=45". A repeated key takes
    // its last value, and "20s" is read as 20.
    struct Case {
        const char *text;
        bool kpi;
        int hull, stats, bucket;
        bool rt;
        int noex;
    } cases[] = {
        {"", false, -1, 900, 50, false, 0},
        {"kpi=0,stats=60", false, -1, 60, 50, false, 0},
        {"kpi=1,stats=45", true, 30, 45, 10, false, 0},
        {"kpi=yes", true, 30, 20, 10, false, 0},
        {"stats=20s,rt=2,noex=7,hull=5", false, 5, 20, 50, true, 7},
        {"stats=1,stats=2", false, -1, 2, 50, false, 0},
        {"bucket=0", false, -1, 900, 50, false, 0},  // the accessor never hands out 0
    };
    for (const Case &c : cases) {
        // Each row installs a fresh object, so nothing carries over from the row before.
        load(c.text);
        EXPECT_EQ(TimeSyncDebugConfig::disableCache(), c.kpi) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::disableSplitbench(), c.kpi) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::convexHullLogInterval(), seconds(c.hull)) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::statsLogInterval(), seconds(c.stats)) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::roundTripBucketSize(), c.bucket) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::isRoundTripLoggingEnabled(), c.rt) << c.text;
        EXPECT_EQ(TimeSyncDebugConfig::noPacketExchangesThreshold(), seconds(c.noex)) << c.text;
    }
}

TEST_F(DebugConfigTest, BadItemsAndValuesAreLoggedAndDefaulted) {
    // An item without '=' is dropped with a log line, so the bare word does not switch kpi mode
    // on.
    load("kpi");
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    EXPECT_TRUE(os().logged("TimeSyncDebugConfig:Constructor:couldn't parse \"kpi\", no '='", 2));
    os().clearLogs();
    // Three kinds of bad input: text that is no number, a number too large for an int, and the
    // empty item after the trailing comma. Both keys fall back to their defaults.
    load("stats=abc,hull=99999999999,");
    EXPECT_EQ(TimeSyncDebugConfig::statsLogInterval(), seconds(900));
    EXPECT_EQ(TimeSyncDebugConfig::convexHullLogInterval(), seconds(-1));
    EXPECT_TRUE(os().logged("TimeSyncDebugConfig:getVal:stoi(abc) failed for key stats, returning defaultVal 900", 1));
    EXPECT_EQ(os().countLogged("couldn't parse \"\", no '='"), 1u);
}

TEST_F(DebugConfigTest, ForcedKpiModeAndBack) {
    load("stats=45");
    TimeSyncDebugConfig::changeKpiModeHack(true);
    EXPECT_TRUE(TimeSyncDebugConfig::disableCache());
    EXPECT_EQ(TimeSyncDebugConfig::roundTripBucketSize(), 10);
    os().clearLogs();
    // Asking for the mode already in force must not build another configuration, which would show
    // as constructor log lines.
    TimeSyncDebugConfig::changeKpiModeHack(true);
    EXPECT_EQ(os().countLogged("TimeSyncDebugConfig:Constructor:"), 0u);
    // Leaving the forced mode brings back the value from the property, 45, and not the default of
    // 900.
    TimeSyncDebugConfig::changeKpiModeHack(false);
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    EXPECT_EQ(TimeSyncDebugConfig::statsLogInterval(), seconds(45));
}

TEST(UniformBucketsTest, HistogramTextAndMetricRanges) {
    // A width of zero is refused outright, since no value could be assigned to a bucket.
    EXPECT_THROW(UniformBuckets(0), std::runtime_error);
    UniformBuckets buckets(50);
    EXPECT_EQ(buckets.toString(), "no data");
    for (unsigned long long v : {10, 20, 60}) buckets.insert(v);
    EXPECT_EQ(buckets.toString(), "[0,50):2, [50,100):1, avg:30, min:10, max:60");
    // The ranges are half open, so 50 belongs to the second bucket. The average becomes 140 / 4 =
    // 35.
    buckets.insert(50);
    EXPECT_EQ(buckets.toString(), "[0,50):2, [50,100):2, avg:35, min:10, max:60");
    buckets.clear();
    EXPECT_EQ(buckets.toString(), "no data");
    for (unsigned long long v : {10, 20, 60, 150, 320}) buckets.insert(v);
    std::map<std::string, std::string> expected{{"lt100", "3"}, {"lt200", "1"}, {"ge200", "1"}};
    // Three ranges of width 100, the last one open-ended: 10, 20 and 60 fall below 100, 150 below
    // 200, and 320 goes to "ge200".
    EXPECT_EQ(buckets.toMetricMetadata(100, 3), expected);
    // A width of 30 does not line up with buckets of 50. That, like zero ranges or a zero width,
    // yields an empty map.
    EXPECT_TRUE(buckets.toMetricMetadata(30, 3).empty());
    EXPECT_TRUE(buckets.toMetricMetadata(100, 0).empty());
    EXPECT_TRUE(buckets.toMetricMetadata(0, 3).empty());
}

TEST(ClientStatsTest, CountsText) {
    test::EngineRuntime runtime(false);
    TimeSyncClientStats stats;
    stats.total.sent = 40;
    stats.total.recvdOnTime = 38;
    stats.total.lateOrDuplicate = 1;
    stats.total.slots = 4;
    // With no active time the rate is 38 / 0, printed as inf; the untouched counters at the end
    // give 0 / 0, printed as nan.
    EXPECT_EQ(stats.total.toString(),
              "Stats:sent=40,recvdOnTime=38,lateOrDuplicate=1,slots=4,emptySlots=0,activeSec=0,elapsedSec=0,"
              "exchangesPerSec=inf");
    // Milliseconds are cut to whole seconds before the division: 4999 counts as 4, and 38 / 4 =
    // 9.5.
    stats.total.activeMs = 4999;
    EXPECT_NE(stats.total.toString().find("activeSec=4,elapsedSec=0,exchangesPerSec=9.5"), std::string::npos);
    // One finished slot counts in both sets, taking the total from the 4 set above to 5.
    stats.slotStarted();
    stats.slotFinished();
    EXPECT_EQ(stats.recent.slots, 1u);
    EXPECT_EQ(stats.total.slots, 5u);
    stats.recentRoundTripsMs.insert(3);
    stats.clearRecent();
    EXPECT_EQ(stats.recent.slots, 0u);
    EXPECT_EQ(stats.recentRoundTripsMs.toString(), "no data");
    EXPECT_NE(TimeSyncClientStats::Counts().toString().find("exchangesPerSec=nan"), std::string::npos);
}

}  // namespace
}  // namespace Oxad
