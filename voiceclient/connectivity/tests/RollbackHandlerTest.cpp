// The rollback handler and the migration metrics reporter on files under a
// temporary root: the markers, the counter and the properties read as files,
// the boot time-out on the executor's manual clock, the replayed metrics
// read from the metrics service's records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/connectivity/RollbackHandler.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {
namespace {

namespace fs = std::filesystem;
using Status = RollbackHandler::Status;
using Reason = RollbackHandler::ChangedReason;

// The answer is fixed at construction and cannot change later, so each handler built on it follows
// one course: roll back at once, or wait for the boot.
class Registration : public AuthInfoRetriever {
public:
    explicit Registration(bool registered) : m_registered(registered) {}
    bool isDeviceRegistered() override { return m_registered; }
    std::string getDeviceAccountId() override { return "acc"; }
    std::string getDeviceName() override { return "speaker"; }

private:
    const bool m_registered;
};

class RollbackTest : public port::testing::PortRootTest {
protected:
    // The base SetUp has to run first because the folder is built from its root_. The trailing
    // slash lets file names be appended directly, and without the directory the ofstream writes
    // below would fail silently.
    void SetUp() override {
        PortRootTest::SetUp();
        folder = root_ + "/data/dzq2vantor/";
        fs::create_directories(folder);
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a handler looks for it.
    void migrated() { std::ofstream(folder + "migration_success.txt") << "ok"; }
    // Every call builds a new handler with its own Registration, but all of them share the
    // fixture's executor and folder. Advancing the clock therefore fires the timers of each
    // handler a test has started.
    std::shared_ptr<RollbackHandler> handler(bool registered) {
        return RollbackHandler::create(std::make_shared<Registration>(registered), executor);
    }
    // A missing file reads as an empty string, just like an empty one. Callers that must tell the
    // two apart test fs::exists first, as rollbackState does.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The default value makes a property that was never set visible as "<unset>", so a comparison
    // can demand that nobody wrote it.
    std::string property(const char* name) { return util::System::getProperty(name, "<unset>"); }
    // What a rollback leaves, as files and properties.
    std::map<std::string, std::string> rollbackState() {
        std::map<std::string, std::string> state;
        state["success file"] = fs::exists(folder + "migration_success.txt") ? "present" : "gone";
        // The quotes keep an empty marker apart from a missing one: an existing file without
        // content gives '' and no file gives none.
        state["rollback marker"] = fs::exists(folder + "original/rollback_required.txt")
                                       ? "'" + read(folder + "original/rollback_required.txt") + "'"
                                       : "none";
        state["rollback count"] =
            fs::exists(folder + "rollback_count.txt") ? read(folder + "rollback_count.txt") : "none";
        state["dzq.rollback.required"] = property("dzq.rollback.required");
        state["ctl.start"] = property("ctl.start");
        return state;
    }
    // The count is compared as raw file text, so callers pass the newline too, as in "1\n". The
    // marker is expected to be empty: its existence is the signal, not its content.
    static std::map<std::string, std::string> rolledBack(const std::string& count) {
        return {{"success file", "gone"},
                {"rollback marker", "''"},
                {"rollback count", count},
                {"dzq.rollback.required", "1"},
                {"ctl.start", "dzq2vtr_rollback"}};
    }
    // The success file's entry is taken from disk at the moment of the call, so the same
    // expectation serves tests with and without migrated(). Only the other four entries can make
    // the comparison fail.
    std::map<std::string, std::string> untouched() {
        return {{"success file", fs::exists(folder + "migration_success.txt") ? "present" : "gone"},
                {"rollback marker", "none"},
                {"rollback count", "none"},
                {"dzq.rollback.required", "<unset>"},
                {"ctl.start", "<unset>"}};
    }
    // The handler's counts, summed by name.
    static std::map<std::string, int64_t> counted(const std::string& source) {
        // A name that was never counted is absent, and indexing the returned map then gives 0.
        // Callers can thus poll for "== 1" from the start, and a counter raised twice would never
        // satisfy them.
        std::map<std::string, int64_t> sums;
        for (const auto& event : port::metrics::readQmetEvents())
            if (event.source == source)
                for (const auto& c : event.counters) sums[c.first] += c.second;
        return sums;
    }

    port::testing::LogCapture log;
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    // Members are initialised in declaration order, so the clock must stay declared above the
    // executor that takes it. Swapped, the executor would receive a pointer that is not yet
    // constructed.
    std::shared_ptr<util::ScheduledExecutor> executor = util::ScheduledExecutor::create(clock);
    std::string folder;
};

// With both arguments null only the retriever is reported at first, which fixes the order of the
// two checks.
TEST_F(RollbackTest, CreationNeedsTheRetrieverThenTheExecutor) {
    EXPECT_FALSE(RollbackHandler::create(nullptr, nullptr));
    EXPECT_TRUE(log.contains("create:Null AuthInfoRetriever"));
    EXPECT_FALSE(RollbackHandler::create(std::make_shared<Registration>(true), nullptr));
    EXPECT_TRUE(log.contains("create:Null scheduledExecutor"));
}

// Without the success file, or once verified, nothing is checked.
TEST_F(RollbackTest, NoMigrationOrAVerifiedOneLeavesEverything) {
    // The device is unregistered here as well, which shows that a missing registration alone does
    // not cause a rollback; the success file must exist too.
    EXPECT_TRUE(handler(false)->checkIfMigrationSuccessful());
    EXPECT_TRUE(log.contains("Success file not present"));
    EXPECT_EQ(rollbackState(), untouched());
    migrated();
    // File and registration are now just as in the next test, which does roll back. This property
    // is the one thing that holds the check off.
    util::System::setProperty("persist.vantor.verify_migration", "true");
    EXPECT_TRUE(handler(false)->checkIfMigrationSuccessful());
    EXPECT_EQ(rollbackState(), untouched());
}

// A migrated device that is not registered rolls back at once; the button's
// later request is refused.
TEST_F(RollbackTest, AnUnregisteredDeviceRollsBackAtOnceAndOnlyOnce) {
    migrated();
    auto rollback = handler(false);
    // The result does not tell whether a rollback took place: it is true here and also in the
    // cases that leave everything alone. The state comparison below is what shows it.
    EXPECT_TRUE(rollback->checkIfMigrationSuccessful());
    EXPECT_EQ(rollbackState(), rolledBack("1\n"));
    EXPECT_FALSE(rollback->requestRollback());
    // Neither the refused request nor this direct call may run the steps again. A second pass
    // would raise the count file from 1 to 2.
    rollback->rollback();
    EXPECT_TRUE(log.contains("Rollback denied, was already requested"));
    EXPECT_EQ(read(folder + "rollback_count.txt"), "1\n");
    EXPECT_TRUE(port::testing::eventually([] { return counted("RollbackHandler")["rollbackFromVantorApp"] == 1; }));
}

// Registered: 600 s to boot. A connection in time verifies the migration
// and the time-out then does nothing; without one the time-out rolls back.
TEST_F(RollbackTest, TheBootTimeoutRollsBackOnlyWithoutABootSuccess) {
    migrated();
    auto verified = handler(true);
    // Because the device is registered, the check does not roll back but starts the 600 s timer on
    // the manual clock.
    verified->checkIfMigrationSuccessful();
    // The reason is SUCCESS in both calls, so it is the status that decides: PENDING must not mark
    // the migration as verified.
    verified->onConnectionStatusChanged(Status::PENDING, Reason::SUCCESS);
    EXPECT_EQ(property("persist.vantor.verify_migration"), "<unset>");
    verified->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
    EXPECT_EQ(property("persist.vantor.verify_migration"), "true");
    // Due after the handler's timer: once it has run, so has the handler's.
    std::atomic<bool> after{false};
    // The clock has not moved since the check, so both tasks fall due at 600 s, and this one was
    // created second.
    auto marker = executor->createTask(std::chrono::seconds(600), [&] { after = true; });
    clock->advance(std::chrono::seconds(600));
    // Without this wait the next comparison would hold trivially, because the handler's timer
    // might not have run yet.
    ASSERT_TRUE(port::testing::eventually([&] { return after.load(); }));
    EXPECT_EQ(rollbackState(), untouched());

    // The first handler left the property at "true", which would make the next check return early.
    // Any leftover of that kind has to be undone before a second handler can start its timer.
    util::System::setProperty("persist.vantor.verify_migration", "false");
    auto timedOut = handler(true);
    timedOut->checkIfMigrationSuccessful();
    // One below APPLYING_DAY0_OTA is the nearest state that must not count as a boot success. If
    // it did, the time-out would find the migration verified and do nothing.
    timedOut->onSetupStateChange(APPLYING_DAY0_OTA - 1);
    // The two steps add up to exactly 600 s, so the timer must fire on the limit itself and not
    // only after it.
    clock->advance(std::chrono::seconds(599));
    clock->advance(std::chrono::seconds(1));
    // The full comparison that follows is made at once, so it relies on ctl.start being written
    // after the files and the other property.
    ASSERT_TRUE(port::testing::eventually([&] { return property("ctl.start") == "dzq2vtr_rollback"; }));
    EXPECT_EQ(rollbackState(), rolledBack("1\n"));
    EXPECT_TRUE(log.contains("Boot has not completed after 600 seconds"));
    // The two counts come from different handlers: the boot success from the verified one, the
    // time-out from the second. Each must appear exactly once.
    EXPECT_TRUE(port::testing::eventually([] {
        return counted("RollbackHandler")["rollbackFromVantorAppDueToTimeout"] == 1 &&
               counted("RollbackHandler")["BootSuccessAfterMigration"] == 1;
    }));
}

// No success file exists and no check was started, so the state change alone is enough to write
// the property. The test above covers the state just below this one.
TEST_F(RollbackTest, TheSetupFlowApplyingItsUpdateIsABootSuccess) {
    auto rollback = handler(true);
    rollback->onSetupStateChange(APPLYING_DAY0_OTA);
    EXPECT_EQ(property("persist.vantor.verify_migration"), "true");
}

// The count goes on past the limit, which is only counted and logged.
TEST_F(RollbackTest, ACountOfThreeIsCountedAndTheRollbackGoesOn) {
    // The stored 3 is read and raised, so the file holds 4 afterwards. No success file is created
    // here: requestRollback does not need one, and its "gone" entry holds because it never
    // existed.
    std::ofstream(folder + "rollback_count.txt") << "3\n";
    EXPECT_TRUE(handler(false)->requestRollback());
    EXPECT_EQ(rollbackState(), rolledBack("4\n"));
    EXPECT_TRUE(log.contains("max amount of retries reached"));
    EXPECT_TRUE(port::testing::eventually([] { return counted("RollbackHandler")["maxRollbackRetriesHit"] == 1; }));
}

// A marker that cannot be written stops the rollback before the
// properties.
TEST_F(RollbackTest, AMarkerThatCannotBeWrittenStopsTheRollback) {
    // A regular file in the place of the parent directory makes the marker's path impossible to
    // open, whatever rights the test runs with. Taking away permissions would not stop a root
    // user.
    std::ofstream(folder + "original") << "a file where the folder would be";
    // True means that the request was accepted, not that the rollback was completed.
    EXPECT_TRUE(handler(false)->requestRollback());
    EXPECT_TRUE(log.contains("Can't write to"));
    EXPECT_EQ(property("dzq.rollback.required"), "<unset>");
    EXPECT_EQ(property("ctl.start"), "<unset>");
    // The count is already 1 although the marker failed, so the steps run in the order count,
    // marker, properties.
    EXPECT_EQ(read(folder + "rollback_count.txt"), "1\n");
}

// Ten digits are seconds and become milliseconds; other values stay.
TEST_F(RollbackTest, TheSavedTimeInSecondsBecomesMilliseconds) {
    // The first row is multiplied by 1000. The second already has 13 digits and the third has only
    // nine, so both stay. The last two also stay, but are logged as invalid.
    const std::vector<std::pair<std::string, std::string>> rows = {{"1700000000", "1700000000000"},
                                                                   {"1700000000123", "1700000000123"},
                                                                   {"999999999", "999999999"},
                                                                   {"-5", "-5"},
                                                                   {"soon", "soon"}};
    for (const auto& row : rows) {
        // An emptied folder removes the marker and count left by the previous row, so each
        // conversion starts from the same state.
        fs::remove_all(folder);
        fs::create_directories(folder);
        util::System::setProperty("persist.sys.saved_time", row.first.c_str());
        // The conversion happens as part of the rollback. A new handler is needed for each row,
        // since one that has rolled back refuses further requests.
        EXPECT_TRUE(handler(false)->requestRollback());
        EXPECT_EQ(property("persist.sys.saved_time"), row.second) << row.first;
    }
    EXPECT_TRUE(log.contains("Cannot convert time. Invalid time=-5"));
    EXPECT_TRUE(log.contains("Cannot convert time. Invalid time=soon"));
}

// The reporter reads the same folder as the handler, so the fixture's paths, log and success file
// helper are reused. The reporter itself takes neither the executor nor the clock.
class ReporterTest : public RollbackTest {
protected:
    // The replayed records of `source`: each datapoint's name and value.
    static std::vector<std::pair<std::string, int64_t>> replayed(const std::string& source) {
        // The points stay in file order and are not summed, so a metric replayed twice shows up as
        // an extra entry.
        std::vector<std::pair<std::string, int64_t>> points;
        for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
            const auto& doc = *record;
            // Records without a source are passed over, since reading a missing member of the
            // document is not allowed.
            if (!doc.HasMember("source") || doc["source"].GetString() != source) continue;
            for (const auto& point : doc["datapoints"].GetArray())
                points.emplace_back(point["name"].GetString(), point["value"].GetInt64());
        }
        return points;
    }
};

// The valid lines are replayed under their own sources, each bad one logged;
// both files go.
TEST_F(ReporterTest, ReplaysTheMetricLinesAndRemovesBothFiles) {
    // The success file is a precondition of the replay; the next test shows that nothing is sent
    // without it.
    migrated();
    fs::create_directories(folder + "migrated/cached_metrics");
    // A line holds type, source, name and value. "Counter setup" is too short, abc is no number,
    // Gauge is an unknown type and a timer may not be negative. The blank line yields no metric, a
    // counter may be -2, and the trailing "extra" is ignored. This leaves two points for setup and
    // one for audio.
    std::ofstream(folder + "migration_metrics.txt") << "Counter setup wifiJoined 5\n"
                                                       "Timer setup joinTime 1500\n"
                                                       "\n"
                                                       "Counter setup\n"
                                                       "Counter setup broken abc\n"
                                                       "Gauge setup level 1\n"
                                                       "Timer setup negative -3\n"
                                                       "Counter audio muted -2 extra\n";
    // This line is valid but must not be replayed, because the main file has content. The exact
    // list for setup below would show it as a third point.
    std::ofstream(folder + "migrated/cached_metrics/migration_metrics.txt") << "Counter setup backup 1\n";
    auto reporter = MigrationMetricsReporter::create();
    reporter->onTimeChanged();
    // The audio line is the last one in the file, so once its point has arrived those of setup are
    // expected to be there too.
    ASSERT_TRUE(port::testing::eventually([] { return replayed("audio").size() == 1; }));
    EXPECT_EQ(replayed("setup"), (std::vector<std::pair<std::string, int64_t>>{{"wifiJoined", 5}, {"joinTime", 1500}}));
    EXPECT_EQ(replayed("audio"), (std::vector<std::pair<std::string, int64_t>>{{"muted", -2}}));
    for (const char* bad : {"invalid metric line=Counter setup", "invalid counter value=abc",
                            "invalid metric type=Gauge", "invalid timer value=-3"}) {
        EXPECT_TRUE(log.contains(bad)) << bad;
    }
    EXPECT_FALSE(fs::exists(folder + "migration_metrics.txt"));
    EXPECT_FALSE(fs::exists(folder + "migrated/cached_metrics/migration_metrics.txt"));
    EXPECT_FALSE(reporter->submitMetrics(""));
    EXPECT_TRUE(port::testing::eventually([] {
        auto sums = counted("MigrationMetricsReporter");
        return sums["metricsFileEmpty"] == 1 && sums["metricsBackupFileEmpty"] == 1 &&
               sums["MigrationMetricsReporterStarted"] == 1 && sums["metricsSuccessFileExists"] == 1;
    }));
}

TEST_F(ReporterTest, AnEmptyFileFallsBackToTheBackupAndNoSuccessFileReplaysNothing) {
    fs::create_directories(folder + "migrated/cached_metrics");
    // Opening and closing the stream creates a file of zero length, which counts as no metrics and
    // sends the reporter to the backup.
    std::ofstream(folder + "migration_metrics.txt");
    std::ofstream(folder + "migrated/cached_metrics/migration_metrics.txt") << "Counter setup fromBackup 7\n";
    auto reporter = MigrationMetricsReporter::create();
    // Without the success file this call only logs and leaves the files in place, so nothing is
    // lost.
    reporter->onTimeChanged();
    EXPECT_TRUE(log.contains("migration success file does not exist"));
    EXPECT_TRUE(fs::exists(folder + "migrated/cached_metrics/migration_metrics.txt"));
    migrated();
    // The same reporter is called again: an attempt refused for want of the success file is not
    // final, and the next time change replays the backup.
    reporter->onTimeChanged();
    ASSERT_TRUE(port::testing::eventually([] { return !replayed("setup").empty(); }));
    EXPECT_EQ(replayed("setup"), (std::vector<std::pair<std::string, int64_t>>{{"fromBackup", 7}}));
    EXPECT_FALSE(fs::exists(folder + "migrated/cached_metrics/migration_metrics.txt"));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
