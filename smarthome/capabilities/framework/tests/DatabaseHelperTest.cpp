// The per-protocol capability databases: one per protocol, migrated on the
// first initialising request, three failed migrations (on the clock seam)
// and then a fresh file, the earlier Wi-Fi database moved into place, and
// the metrics front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ujo_metric_reader.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "CapTestTools.h"
#include "hearthbase/FileIO.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapClock.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/CapabilityInstanceDbHelper.h"

namespace smarthome {
namespace {

using captest::sqlite;
using port::testing::LogCapture;
using Helper = CapabilityInstanceDbHelper;

// Drives the helper that hands out one shared database object per protocol, and the metrics front,
// against real files below root_. A request with false only gives the object; one with true also
// migrates the file, and sqlite then reads the outcome from disk. The fixture swaps the clock's
// sleep for a recorder, so the waits between failed migrations take no time and can be compared as
// a list. Tests for failures and for the earlier Wi-Fi database put their files in place before
// the first request.
class DatabaseHelperTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        // Notes each wait in milliseconds and returns at once. The lock is there because the hook
        // runs on whichever thread asks for the database, and one test asks from eight.
        CapClock::setSleepForTesting([this](std::chrono::milliseconds duration) {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(duration.count());
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        CapClock::setSleepForTesting(nullptr);
        CapDatabaseTest::TearDown();
    }

    std::string pathOf(const std::string& protocol) const { return databaseFile(protocol); }
    std::string legacyPath() const { return port::path(Helper::kLegacyWifiDatabase); }
    // Makes the folders above a file, not the file itself: everything from the last slash on is
    // cut off. With -p, folders that already exist are no error.
    void makeFolders(const std::string& file) const {
        ASSERT_EQ(port::testing::runProgram("/bin/mkdir", {"-p", file.substr(0, file.rfind('/'))}).code, 0);
    }

    std::mutex mutex_;
    std::vector<long long> sleeps_;
};

TEST_F(DatabaseHelperTest, OneDatabasePerProtocolAndNoneForTheUnknownOne) {
    LogCapture capture;
    EXPECT_FALSE(Helper::getInstance(Capability::PROT_UNKNOWN, true));
    EXPECT_TRUE(capture.contains(
        "getInstance:event=DbNotSupportedForProtocol,action=cannotCreateDatabase,protocol=PROT_UNKNOWN"));
    // One past the last protocol of the loop below; a value outside the range is refused just as
    // the unknown protocol is.
    EXPECT_FALSE(Helper::getInstance(static_cast<Capability::Protocol>(11), true));
    for (int value = 1; value <= 10; ++value) {
        const auto protocol = static_cast<Capability::Protocol>(value);
        const auto database = Helper::getInstance(protocol, false);
        ASSERT_TRUE(database) << value;
        EXPECT_EQ(database->getPath(), pathOf(Capability::toString(protocol)));
        // Compares pointers: a second request must give the very same object, not another one on
        // the same path.
        EXPECT_EQ(Helper::getInstance(protocol, false), database);
    }
}

// Splits the two halves of a request: asking with false creates no file, and asking with true
// later migrates through the object already handed out.
TEST_F(DatabaseHelperTest, TheFirstInitialisingRequestMigrates) {
    const auto database = Helper::getInstance(Capability::PROT_MOCK, false);
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->isInitialized());
    EXPECT_FALSE(FileIO::fileExists(database->getPath()));
    EXPECT_EQ(Helper::getInstance(Capability::PROT_MOCK, true), database);
    EXPECT_TRUE(database->isInitialized());
    // 7 is the version a finished migration leaves in the file, also after a fresh start or a move
    // from the Wi-Fi adapter.
    EXPECT_EQ(sqlite(database->getPath(), "PRAGMA user_version;"), "7\n");
    // The waits belong to failed attempts; a migration that works the first time has none.
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(DatabaseHelperTest, ThreeFailedMigrationsGiveAFreshEmptyFile) {
    const std::string path = pathOf("PROT_MOCK");
    makeFolders(path);
    // The file must hold something, since sqlite takes an empty file for a new database and the
    // migration would succeed. The temporary stream closes at the end of the statement, so the
    // text is on disk before the request.
    std::ofstream(path) << "not a database, only text long enough to be taken for a header of one";
    std::ofstream(path + "-journal") << "a journal of the file that goes";
    LogCapture capture;
    const auto database = Helper::getInstance(Capability::PROT_MOCK, true);
    ASSERT_TRUE(database);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(capture.contains("init:event=FailedToMigrateCIDatabase,attempt=" + std::to_string(attempt) +
                                     ",protocol=PROT_MOCK"))
            << attempt;
    }
    // With the loop above this fixes the number of attempts at exactly three.
    EXPECT_FALSE(capture.contains("attempt=4"));
    // Three failures give three waits of 2000 ms, so there is one for each attempt and not only
    // between them.
    EXPECT_EQ(sleeps_, (std::vector<long long>{2000, 2000, 2000}));
    EXPECT_TRUE(database->isInitialized());
    EXPECT_EQ(database->getPath(), path);
    // After the fresh start the replaced file is served by the shared object, and a further
    // request does not start over.
    EXPECT_EQ(Helper::getInstance(Capability::PROT_MOCK, true), database);
    EXPECT_EQ(sqlite(path, "PRAGMA user_version;"), "7\n");
    EXPECT_EQ(sqlite(path, "PRAGMA integrity_check;"), "ok\n");
    // The journal has to go with its database: sqlite could take a leftover one for an interrupted
    // transaction and play it back into the new file of the same name.
    EXPECT_FALSE(FileIO::fileExists(path + "-journal"));

    // The fresh database takes rows.
    const CapDbRecord record(CapDbRecord::Columns{{"x", {CapDbRecord::TYPE_STRING, nullptr}}});
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", "CAP_MOTION_SENSOR", record);
    EXPECT_TRUE(backup.updateOrInsertToDb(record));
}

TEST_F(DatabaseHelperTest, FoldersThatCannotBeMadeGiveNoDatabaseUntilTheyCan) {
    // A plain file takes the name of a folder on the way to the database, which makes creating the
    // folders fail.
    const std::string blocker = root_ + "/data/securedStorageLocation/SmartHome";
    makeFolders(blocker);
    std::ofstream(blocker) << "a file where a folder should be";
    LogCapture capture;
    EXPECT_FALSE(Helper::getInstance(Capability::PROT_BLE, true));
    EXPECT_TRUE(capture.contains("getInstance:event=CannotCreateDatabase,reason=cannotCreateDirectoriesToDatabase"));
    ASSERT_EQ(unlink(blocker.c_str()), 0);
    // The earlier failure must not be remembered: once the blocking file is gone, the same request
    // succeeds.
    EXPECT_TRUE(Helper::getInstance(Capability::PROT_BLE, true));
}

TEST_F(DatabaseHelperTest, ConcurrentFirstRequestsShareOneDatabase) {
    // Sized before the threads start, and each thread writes only its own slot, so the vector
    // needs no lock.
    std::vector<std::shared_ptr<Helper>> seen(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            // Holds every thread back until all have been started, so that their first requests
            // fall as close together as possible.
            while (!go) {
                std::this_thread::yield();
            }
            seen[i] = Helper::getInstance(Capability::PROT_BLE_MESH, true);
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Needed before the comparison: eight null results would be equal to each other as well.
    ASSERT_TRUE(seen[0]);
    for (const auto& database : seen) {
        EXPECT_EQ(database, seen[0]);
    }
    EXPECT_TRUE(seen[0]->isInitialized());
}

// The earlier adapter's layout: lists in square brackets with a comma and a space, table names in
// place of capability names, a Capability_Instances column, and no CapabilityInstanceIds or
// timeOfSample. No user_version is set, so it is 0.
const std::string LEGACY =
    "CREATE TABLE CAP_ADAPTER (ContainerLabel TEXT PRIMARY KEY, Capability_Instances TEXT);"
    "INSERT INTO CAP_ADAPTER VALUES('bulb','[CAP_POWER_CONTROLLER, CAP_OTA]'),('strip','[CAP_BASIC_CAPABILITY, "
    "CAP_COLOR_CONTROLLER, CAP_CONN]');"
    "CREATE TABLE CAP_POWER_CONTROLLER (ContainerLabel TEXT PRIMARY KEY, supported TEXT, lastChangeTimestamp INTEGER);"
    "INSERT INTO CAP_POWER_CONTROLLER VALUES('bulb','[powerState]',1600000000123);";

TEST_F(DatabaseHelperTest, TheEarlierWifiDatabaseIsRepairedMovedAndMigrated) {
    makeFolders(legacyPath());
    sqlite(legacyPath(), LEGACY);
    const auto database = Helper::getInstance(Capability::PROT_WIFI, true);
    ASSERT_TRUE(database);
    // The file is moved and not copied, so no second Wi-Fi database stays behind.
    EXPECT_FALSE(FileIO::fileExists(legacyPath()));
    const std::string path = pathOf("PROT_WIFI");
    EXPECT_EQ(sqlite(path, "PRAGMA user_version;"), "7\n");
    // The ids are empty but keep their places: two capabilities give one comma, three give two.
    EXPECT_EQ(sqlite(path, "SELECT ContainerLabel, CapabilityInstances, CapabilityInstanceIds FROM CAP_ADAPTER "
                           "ORDER BY ContainerLabel;"),
              "bulb|PowerControllerCapability,OtaCapability|,\n"
              "strip|BasicCapability,ColorControllerCapability,ConnCapability|,,\n");
    // LegacyWifiTest shows the repair alone filling timeOfSample from lastChangeTimestamp; after
    // the whole migration the column holds 0.
    EXPECT_EQ(sqlite(path, "SELECT supported, timeOfSample, nonControllable FROM CAP_POWER_CONTROLLER;"),
              "powerState|0|0\n");
}

TEST_F(DatabaseHelperTest, TheEarlierWifiDatabaseNeverReplacesACurrentOne) {
    makeFolders(legacyPath());
    sqlite(legacyPath(), LEGACY);
    const std::string path = pathOf("PROT_WIFI");
    makeFolders(path);
    // A database already at version 7, with a row the earlier file does not have, so the surviving
    // content shows which file won.
    sqlite(path, "CREATE TABLE CAP_ADAPTER (ContainerLabel TEXT PRIMARY KEY, CapabilityInstances TEXT, "
                 "CapabilityInstanceIds TEXT); INSERT INTO CAP_ADAPTER VALUES('current','BasicCapability','');"
                 "PRAGMA user_version=7;");
    ASSERT_TRUE(Helper::getInstance(Capability::PROT_WIFI, true));
    EXPECT_EQ(sqlite(path, "SELECT ContainerLabel FROM CAP_ADAPTER;"), "current\n");
    ASSERT_TRUE(FileIO::fileExists(legacyPath()));  // left where it was (repaired)
    // The converted names show that the repair ran on the earlier file even though it was not
    // moved.
    EXPECT_EQ(sqlite(legacyPath(), "SELECT CapabilityInstances FROM CAP_ADAPTER WHERE ContainerLabel='bulb';"),
              "PowerControllerCapability,OtaCapability\n");
}

// One numeric data point flattened together with the program and source of its record, so that a
// whole run can be compared as a plain list.
struct Point {
    std::string program;
    std::string source;
    std::string name;
    std::string type;
    long long value;
    bool operator==(const Point& o) const {
        return program == o.program && source == o.source && name == o.name && type == o.type && value == o.value;
    }
};

// Lets gtest print the points in words when the lists differ.
std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << p.program << "/" << p.source << ":" << p.name << "(" << p.type << ")=" << p.value;
}

// Reads the metrics file back in its stored order and keeps numeric points only. A string value
// has to be skipped before GetInt64 is called on it.
std::vector<Point> recordedPoints() {
    std::vector<Point> points;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            if (point["value"].IsString()) {
                continue;  // the dimensions of a counter
            }
            points.push_back({(*record)["program"].GetString(), (*record)["source"].GetString(),
                              point["name"].GetString(), point["type"].GetString(), point["value"].GetInt64()});
        }
    }
    return points;
}

// Seven calls and seven points, in call order. Where nothing is given, the count is 1, the program
// SmartHome and the source CapabilityInstance; when both are given, the program comes before the
// source.
TEST_F(DatabaseHelperTest, MetricsGoOutOneRecordPerCall) {
    CapMetricsHelper::recordCounter("x");
    CapMetricsHelper::recordCounter("y", 4);
    CapMetricsHelper::recordCounter("z", std::string("Src"));
    CapMetricsHelper::recordCounter("w", 2, std::string("Src"));
    CapMetricsHelper::recordCounter("v", 3, std::string("Prog"), std::string("Src"));
    CapMetricsHelper::recordCounter("u", 5, std::string("Src"), {{"Make", "Acme"}});
    CapMetricsHelper::recordTimer("t", 250L, "Src");
    EXPECT_EQ(recordedPoints(), (std::vector<Point>{{"SmartHome", "CapabilityInstance", "x", "counter", 1},
                                                    {"SmartHome", "CapabilityInstance", "y", "counter", 4},
                                                    {"SmartHome", "Src", "z", "counter", 1},
                                                    {"SmartHome", "Src", "w", "counter", 2},
                                                    {"Prog", "Src", "v", "counter", 3},
                                                    {"SmartHome", "Src", "u", "counter", 5},
                                                    {"SmartHome", "Src", "t", "timer", 250}}));
    // recordedPoints() leaves out string values, so the dimension of counter u has to be looked
    // for in the raw records.
    bool dimension = false;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            dimension = dimension || (std::string(point["name"].GetString()) == "Make" && point["value"].IsString() &&
                                      std::string(point["value"].GetString()) == "Acme");
        }
    }
    EXPECT_TRUE(dimension);
}

}  // namespace
}  // namespace smarthome
