/*
 * Checks that TimeSyncCacher saves a converged time sync as a JSON file and later gives back all
 * of it, only the drift, or nothing. A test puts the file in place through writeCache() or by hand
 * with writeFile(), then restores into a Restored, whose starting values reveal which outputs were
 * set. The result depends on the file's content and on the local clock, which tests move with
 * setLocalClock().
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/TimeSyncCacher.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

// What a restore hands back; starts from recognisable "untouched" values.
struct Restored {
    std::shared_ptr<Device> server;
    TimeSyncState state = TimeSyncState::NotConverged;
    int64_t timeNs = -7;
    double skewNs = -7.0;
    double driftPPM = -7.0;
    // Leaves driftPPM out on purpose: a drift-only restore sets it while the other four must keep
    // their starting values. Tests check the drift separately.
    bool untouched() const { return !server && state == TimeSyncState::NotConverged && timeNs == -7 && skewNs == -7.0; }
};

class TimeSyncCacheTest : public port::testing::PortRootTest {
protected:
    // The base class goes first, then the runtime, then the cacher that works on top of it. They
    // are pointers rather than plain members so that they are made only after the base SetUp() has
    // run.
    void SetUp() override {
        PortRootTest::SetUp();
        runtime_ = std::make_unique<test::EngineRuntime>(false);
        cacher_ = std::make_unique<TimeSyncCacher>();
    }
    // Exact reverse of SetUp(), so the cacher never outlives the runtime.
    void TearDown() override {
        cacher_.reset();
        runtime_.reset();
        PortRootTest::TearDown();
    }
    test::TestOSInterface &os() { return runtime_->os(); }
    TimeSyncCacheReport restore(Restored &r) {
        return cacher_->restoreTimeSyncFromCache(&r.server, &r.state, &r.timeNs, &r.skewNs, &r.driftPPM);
    }
    // The temporary stream truncates the old file and is closed at the end of the statement, so
    // the next restore reads exactly `text`, even when it is empty.
    void writeFile(const std::string &text) { std::ofstream(cacher_->getCacheFilePath()) << text; }
    // Nothing is read, so an empty file counts as existing too.
    bool fileExists() { return std::ifstream(cacher_->getCacheFilePath()).good(); }

    std::unique_ptr<test::EngineRuntime> runtime_;
    std::unique_ptr<TimeSyncCacher> cacher_;
};

TEST_F(TimeSyncCacheTest, WrittenFileIsTheDocumentedJson) {
    // Gives the clock a known lower bound, which the filter's check on writeLocalTimeNs relies on.
    os().setLocalClock(int64_t(1e15), 0.0);
    ASSERT_TRUE(cacher_->writeCache("server-1234", TimeSyncState::MostlyConverged, 123456789000, -2.5e9, 12.75));
    EXPECT_EQ(cacher_->getCacheFilePath(), os().getWritableSettingsDirectory() + "tscache.json");
    // keys_unsorted keeps the file's own order, so this fixes the sequence of the keys as well as
    // their names and values.
    const std::string filter =
        R"(keys_unsorted == ["writeLocalTimeNs","timeNs","skewNs","driftPPM","timeMasterId","timeSyncState"]
           and .timeNs == 123456789000 and .skewNs == -2500000000 and .driftPPM == 12.75
           and .timeMasterId == "server-1234" and .timeSyncState == "MostlyConverged"
           and .writeLocalTimeNs > 1e15)";
    // With -e, jq exits with 0 only if the last result is neither false nor null, so the exit code
    // reports the filter's verdict.
    auto result = port::testing::runProgram("/usr/bin/jq", {"-e", filter, cacher_->getCacheFilePath()}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, "true\n");
}

TEST_F(TimeSyncCacheTest, WriteRefusesUnconvergedAndServerValues) {
    EXPECT_FALSE(cacher_->writeCache("s", TimeSyncState::NotConverged, 1, 5.0, 1.0));
    EXPECT_TRUE(os().logged("Cached time sync has not converged sufficiently to write.", 2));
    // Fully converged, but skew and drift are both exactly 0, which the cacher takes as the values
    // of the time server itself.
    EXPECT_FALSE(cacher_->writeCache("s", TimeSyncState::FullyConverged, 1, 0.0, 0.0));
    EXPECT_TRUE(os().logged("Cached time sync data is from a TSS, we no reason to write.", 2));
    EXPECT_FALSE(fileExists());
}

TEST_F(TimeSyncCacheTest, FullRestoreWithinTheSameLocalClockRun) {
    // 1234.5 and -3.25 are exact in binary, so they can be compared for equality after the trip
    // through text.
    ASSERT_TRUE(cacher_->writeCache("server-1234", TimeSyncState::PartiallyConverged, 5000000000, 1234.5, -3.25));
    Restored r;
    TimeSyncCacheReport report = restore(r);
    EXPECT_EQ(report.restoreState, TimeSyncCacheRestoreState::RestoreSkewAndDrift);
    EXPECT_EQ(report.serverId, "server-1234");
    ASSERT_TRUE(r.server);
    EXPECT_EQ(r.server->uniqueId(), "server-1234");
    EXPECT_EQ(r.state, TimeSyncState::PartiallyConverged);
    EXPECT_EQ(r.timeNs, 5000000000);
    EXPECT_EQ(r.skewNs, 1234.5);
    EXPECT_EQ(r.driftPPM, -3.25);
    EXPECT_TRUE(os().logged("TimeSyncCacher:restoreTimeSyncFromCache:Fully restored time sync from cache. server=", 3));
}

TEST_F(TimeSyncCacheTest, OnlyDriftAfterLocalClockRestarted) {
    os().setLocalClock(int64_t(1e15), 0.0);
    ASSERT_TRUE(cacher_->writeCache("server-1234", TimeSyncState::FullyConverged, 5000000000, 1234.5, -3.25));
    // The stored write time is now 1e15 ns, about 11.6 days, ahead of the local clock. Time and
    // skew refer to the clock's earlier run and mean nothing in this one; the drift is a rate and
    // stays usable.
    os().setLocalClock(0, 0.0);  // the local clock started again since
    Restored r;
    TimeSyncCacheReport report = restore(r);
    EXPECT_EQ(report.restoreState, TimeSyncCacheRestoreState::RestoreDriftOnly);
    EXPECT_EQ(report.serverId, "server-1234");
    EXPECT_TRUE(r.untouched());
    EXPECT_EQ(r.driftPPM, -3.25);
    EXPECT_TRUE(os().logged("Restored time sync drift only from cache. server=", 3));
}

// Each row is a file that must yield RestoreInactive, no server id and untouched outputs. Rows
// with a write time use 1, which lies in the clock's past, so it is the content that gets them
// refused and not a restarted clock.
TEST_F(TimeSyncCacheTest, RefusedFilesRestoreNothing) {
    struct Case {
        const char *name;
        const char *text;
        const char *log;  // null: refused without a message
        // True only for the row without a write time; the other refused files stay on disk.
        bool deleted;
    } cases[] = {
        {"corrupt", R"({"timeMasterId": "s", "writeLocalTimeNs": 1, )", "Unable to load file: ", false},
        {"empty", "", "Unable to load file: ", false},
        {"foreign", R"([1, 2, 3])", "Unable restore time sync from cache.", false},
        {"numeric id", R"({"timeMasterId": 5})", "Unable restore time sync from cache.", false},
        {"no write time",
         R"({"timeMasterId":"s","timeNs":1,"skewNs":2,"driftPPM":3,"timeSyncState":"FullyConverged"})",
         "No write timestamp available for cache validation. Clearing cache", true},
        {"no state", R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"skewNs":2,"driftPPM":3})",
         "Unable restore time sync from cache.", false},
        {"not converged",
         R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"skewNs":2,"driftPPM":3,"timeSyncState":"NotConverged"})",
         nullptr, false},
        {"unknown state",
         R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"skewNs":2,"driftPPM":3,"timeSyncState":"Fully"})",
         nullptr, false},
        {"no skew", R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"driftPPM":3,"timeSyncState":"FullyConverged"})",
         "Unable restore time sync from cache.", false},
        {"string drift",
         R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"skewNs":2,"driftPPM":"3","timeSyncState":"FullyConverged"})",
         "Unable restore time sync from cache.", false},
        {"server values",
         R"({"timeMasterId":"s","writeLocalTimeNs":1,"timeNs":1,"skewNs":0,"driftPPM":0,"timeSyncState":"FullyConverged"})",
         nullptr, false},
    };
    for (const Case &c : cases) {
        // Keeps the previous row's messages from satisfying, or spoiling, this row's log checks.
        os().clearLogs();
        writeFile(c.text);
        Restored r;
        r.driftPPM = -7.0;
        TimeSyncCacheReport report = restore(r);
        EXPECT_EQ(report.restoreState, TimeSyncCacheRestoreState::RestoreInactive) << c.name;
        EXPECT_EQ(report.serverId, "") << c.name;
        EXPECT_TRUE(r.untouched()) << c.name;
        EXPECT_EQ(r.driftPPM, -7.0) << c.name;
        if (c.log) {
            EXPECT_TRUE(os().logged(c.log, 2)) << c.name << "\n" << os().dumpLogs();
        } else {
            // Refusals without a message must log nothing at all under the cacher's prefix, not
            // merely lack a certain text.
            EXPECT_EQ(os().countLogged("TimeSyncCacher:"), 0u) << c.name << "\n" << os().dumpLogs();
        }
        EXPECT_EQ(fileExists(), !c.deleted) << c.name;
    }
}

TEST_F(TimeSyncCacheTest, MissingFileAndDelete) {
    Restored r;
    EXPECT_EQ(restore(r).restoreState, TimeSyncCacheRestoreState::RestoreInactive);
    EXPECT_TRUE(os().logged("Unable to load file: " + cacher_->getCacheFilePath(), 2));
    // With no file there is nothing to delete, and that is reported as false; the same call
    // returns true once a file has been written.
    EXPECT_FALSE(cacher_->deleteCache());
    ASSERT_TRUE(cacher_->writeCache("s", TimeSyncState::FullyConverged, 1, 2.0, 3.0));
    EXPECT_TRUE(cacher_->deleteCache());
    EXPECT_FALSE(fileExists());
}

TEST(TimeSyncCacheStateText, NamesAndUnknowns) {
    EXPECT_EQ(CommonUtil::toString(TimeSyncCacheRestoreState::RestoreDriftOnly), "RestoreDriftOnly");
    // 4 is outside the named states, and toString() falls back to RestoreInactive for it.
    EXPECT_EQ(CommonUtil::toString(static_cast<TimeSyncCacheRestoreState>(4)), "RestoreInactive");
    EXPECT_EQ(CommonUtil::toTimeSyncCacheRestoreState("RestoreSkewAndDrift"), 0);
    EXPECT_EQ(CommonUtil::toTimeSyncCacheRestoreState("RestoreInactive"), -1);
}

}  // namespace
}  // namespace Oxad
