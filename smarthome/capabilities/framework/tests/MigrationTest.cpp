// The capability database's migration to version 7 over files sqlite3
// builds as each older version left them, its edge cases, a step that
// fails and is resumed, and what a failed step leaves (nothing of itself).
#include <gtest/gtest.h>

#include <ujo_metric_reader.h>

#include <string>
#include <vector>

#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapabilityDbVersionHelper.h"

namespace smarthome {
namespace {

using captest::sqlite;
using port::testing::LogCapture;
using Helper = CapabilityDbVersionHelper;

// The tables a file of `version` holds, with a few rows (protocol PROT_WIFI).
std::string fixtureSql(int version) {
    // Four tables take their CAP_ names at version 1, while CAP_ENDPOINT_HEALTH and
    // CAP_MOTION_SENSOR are written under one name for all versions, so a file of version 0 mixes
    // both kinds. Each later condition adds what the step to that version adds: identifiers at 2,
    // the primitive columns at 3, three text columns at 4 and configuration at 6. Nothing differs
    // at 5, because its columns belong to a table that is not built here.
    const bool renamed = version >= 1;
    const std::string adapter = renamed ? "CAP_ADAPTER" : "AdapterCapability";
    const std::string basic = renamed ? "CAP_BASIC_CAPABILITY" : "BasicCapability";
    const std::string power = renamed ? "CAP_POWER_CONTROLLER" : "PowerControllerCapability";
    const std::string conn = renamed ? "CAP_CONN" : "ConnCapability";
    // The leading comma lets this text follow a column list directly, and the empty text below
    // version 3 leaves that list as it is. The order of the four columns must match
    // PRIMITIVE_AND_CONFIGURATION, which is compared as text.
    const std::string primitive =
        version >= 3 ? ",nonControllable INTEGER DEFAULT 0,instance TEXT,capabilityResources TEXT,semantics TEXT" : "";
    const std::string configuration = version >= 6 ? ",configuration TEXT" : "";
    std::string sql;
    sql += "CREATE TABLE '" + adapter + "' (ContainerLabel TEXT PRIMARY KEY,CapabilityInstances TEXT" +
           (version >= 2 ? ",CapabilityInstanceIds TEXT" : "") + ");";
    // These rows go in by position, so the third value must be there from version 2 on and absent
    // before, or SQLite refuses the insert. The identifiers are empty texts joined by commas: the
    // three instances of lamp give two commas, the single one of plug gives an empty text, and the
    // NULL list of bare gives an empty text too.
    sql += "INSERT INTO '" + adapter + "' VALUES('lamp','BasicCapability,PowerControllerCapability,EndpointHealth'" +
           (version >= 2 ? ",',,'" : "") + "),('plug','BasicCapability'" + (version >= 2 ? ",''" : "") +
           "),('bare',NULL" + (version >= 2 ? ",''" : "") + ");";
    sql += "CREATE TABLE '" + basic + "' (ContainerLabel TEXT PRIMARY KEY,friendlyName TEXT,additionalIdentification TEXT" +
           (version >= 4 ? ",additionalAttributes TEXT,connections TEXT,relationships TEXT" : "") + ");";
    // Naming the columns lets one statement serve both widths of the table; from version 4 on the
    // three columns not named stay NULL.
    sql += "INSERT INTO '" + basic + "' (ContainerLabel,friendlyName,additionalIdentification) VALUES('lamp','Lamp',"
           "'{\"networkInterfaceIdentifiers\":[{\"type\":\"MAC_ADDRESS\",\"value\":\"AA:BB:CC:DD:EE:FF\"}]}');";
    sql += "CREATE TABLE '" + power + "' (ContainerLabel TEXT PRIMARY KEY,powerState TEXT,timeOfSample TEXT,supported TEXT" +
           primitive + configuration + ");";
    // The nonzero times here and in the inserts below make a reset to 0 visible. nonControllable
    // is not named, so it takes its default of 0 where the column exists.
    sql += "INSERT INTO '" + power + "' (ContainerLabel,powerState,timeOfSample,supported) VALUES('lamp','1','1700000000123','powerState');";
    sql += "CREATE TABLE '" + conn + "' (ContainerLabel TEXT PRIMARY KEY,isOnline TEXT,timeOfSample TEXT,lastContact TEXT);";
    sql += "INSERT INTO '" + conn + "' VALUES('lamp','1','1700000000555','1700000000444');";
    sql += "CREATE TABLE 'CAP_ENDPOINT_HEALTH' (ContainerLabel TEXT PRIMARY KEY,connectivity TEXT,batteryState TEXT,"
           "timeOfSample TEXT" + primitive + configuration + ");";
    // The times sit inside the two state texts as well as in a column, so resetting them means
    // parsing and rewriting the texts. The sensor row holds one text that does not parse and one
    // NULL, which leads to the default states.
    sql += "INSERT INTO 'CAP_ENDPOINT_HEALTH' (ContainerLabel,connectivity,batteryState,timeOfSample) VALUES('lamp',"
           "'value=OK,monitorType=POLL,lastChangeTimestamp=1700000000123,lastContact=1700000000100',"
           "'value=LOW,lastChangeTimestamp=1700000000200','1700000000300'),('sensor','garbage',NULL,'5');";
    sql += "CREATE TABLE 'CAP_MOTION_SENSOR' (ContainerLabel TEXT PRIMARY KEY,detectionState TEXT" + primitive +
           configuration + ");";
    sql += "INSERT INTO 'CAP_MOTION_SENSOR' (ContainerLabel,detectionState) VALUES('pir','1');";
    sql += "PRAGMA user_version=" + std::to_string(version) + ";";
    return sql;
}

// name|type|default of every column, in order.
std::string columnsOf(const std::string& file, const std::string& table) {
    return sqlite(file, "SELECT name, type, quote(dflt_value) FROM pragma_table_info('" + table + "');");
}

const std::string PRIMITIVE_AND_CONFIGURATION =
    "nonControllable|INTEGER|'0'\ninstance|TEXT|NULL\ncapabilityResources|TEXT|NULL\nsemantics|TEXT|NULL\n"
    "configuration|TEXT|NULL\n";

// Checks structure first and then the rows of fixtureSql, so it holds just for files built from
// that function without extra rows or tables. The expected values are the same for each starting
// version, whether a column was in the fixture or was added on the way. The rows must have been
// migrated for a protocol other than BLE, since connections is expected to stay NULL.
void expectCurrentLayout(const std::string& file) {
    EXPECT_EQ(sqlite(file, "PRAGMA user_version;"), "7\n");
    EXPECT_EQ(sqlite(file, "PRAGMA integrity_check;"), "ok\n");
    // The inner query sorts the names and the outer one joins them into a single line. Comparing
    // the whole list also catches an old table name left behind or a helper table that a step did
    // not drop.
    EXPECT_EQ(sqlite(file, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='table' "
                           "ORDER BY name);"),
              "CAP_ADAPTER CAP_BASIC_CAPABILITY CAP_CONN CAP_ENDPOINT_HEALTH CAP_MOTION_SENSOR CAP_POWER_CONTROLLER\n");
    EXPECT_EQ(columnsOf(file, "CAP_ADAPTER"),
              "ContainerLabel|TEXT|NULL\nCapabilityInstances|TEXT|NULL\nCapabilityInstanceIds|TEXT|NULL\n");
    EXPECT_EQ(columnsOf(file, "CAP_BASIC_CAPABILITY"),
              "ContainerLabel|TEXT|NULL\nfriendlyName|TEXT|NULL\nadditionalIdentification|TEXT|NULL\n"
              "additionalAttributes|TEXT|NULL\nconnections|TEXT|NULL\nrelationships|TEXT|NULL\n");
    EXPECT_EQ(columnsOf(file, "CAP_POWER_CONTROLLER"),
              "ContainerLabel|TEXT|NULL\npowerState|TEXT|NULL\ntimeOfSample|TEXT|NULL\nsupported|TEXT|NULL\n" +
                  PRIMITIVE_AND_CONFIGURATION);
    EXPECT_EQ(columnsOf(file, "CAP_CONN"),
              "ContainerLabel|TEXT|NULL\nisOnline|TEXT|NULL\ntimeOfSample|TEXT|NULL\nlastContact|TEXT|NULL\n");
    EXPECT_EQ(columnsOf(file, "CAP_ENDPOINT_HEALTH"),
              "ContainerLabel|TEXT|NULL\nconnectivity|TEXT|NULL\nbatteryState|TEXT|NULL\ntimeOfSample|TEXT|NULL\n" +
                  PRIMITIVE_AND_CONFIGURATION);
    EXPECT_EQ(columnsOf(file, "CAP_MOTION_SENSOR"),
              "ContainerLabel|TEXT|NULL\ndetectionState|TEXT|NULL\n" + PRIMITIVE_AND_CONFIGURATION);

    EXPECT_EQ(sqlite(file, "SELECT ContainerLabel, quote(CapabilityInstanceIds) FROM CAP_ADAPTER ORDER BY ContainerLabel;"),
              "bare|''\nlamp|',,'\nplug|''\n");
    // The stored 1700000000123 has become 0 while powerState keeps its 1. The 0 of nonControllable
    // is the column default, which SQLite also supplies for rows older than the column.
    EXPECT_EQ(sqlite(file, "SELECT powerState, timeOfSample, nonControllable FROM CAP_POWER_CONTROLLER;"), "1|0|0\n");
    // Of the two times in this table just timeOfSample is reset; lastContact keeps its
    // 1700000000444. In the health texts below, by contrast, lastContact goes to 0 as well.
    EXPECT_EQ(sqlite(file, "SELECT timeOfSample, lastContact FROM CAP_CONN;"), "0|1700000000444\n");
    EXPECT_EQ(sqlite(file, "SELECT ContainerLabel, connectivity, batteryState, timeOfSample FROM CAP_ENDPOINT_HEALTH "
                           "ORDER BY ContainerLabel;"),
              "lamp|value=OK,monitorType=POLL,lastChangeTimestamp=0,lastContact=0|value=LOW,lastChangeTimestamp=0|0\n"
              // Unreadable texts come back as the defaults, with zero times.
              "sensor|value=UNREACHABLE,monitorType=NONE,lastChangeTimestamp=0,lastContact=0|"
              "value=OK,lastChangeTimestamp=0|0\n");
    EXPECT_EQ(sqlite(file, "SELECT detectionState, nonControllable FROM CAP_MOTION_SENSOR;"), "1|0\n");
    EXPECT_EQ(sqlite(file, "SELECT quote(connections) FROM CAP_BASIC_CAPABILITY;"), "NULL\n");  // not BLE
}

// Gives each test a path for a database under the test root. The file does not exist until a test
// builds it with the sqlite3 shell or migrate() creates it, and a test that needs a second fixture
// has to remove the first.
class MigrationTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // The base goes first because the path is made from its root_.
        PortRootTest::SetUp();
        file_ = root_ + "/capabilities.db";
    }

    // Migrates the file with a database object of its own, closed after.
    bool migrate(Capability::Protocol protocol = Capability::PROT_WIFI, int target = 7) {
        // The object is passed on without a call to open(), unlike in the test that runs a single
        // step directly and has to open the database itself.
        auto database = std::make_shared<ThreadSafeSQLiteDatabase>(file_);
        const bool migrated = Helper::migrateIfNeeded(database, target, protocol);
        // Closing before the return leaves the file free for the sqlite3 shell and for the byte
        // comparison that tests do next. It also happens after a failed migration, so a second
        // migrate() starts with a new connection.
        database->close();
        return migrated;
    }

    std::string file_;
};

TEST_F(MigrationTest, FilesOfEveryOlderVersionEndInTheCurrentLayout) {
    for (int version = 0; version <= 6; ++version) {
        SCOPED_TRACE("stored version " + std::to_string(version));
        // The file of the previous round has to go, since its tables would make the CREATE TABLE
        // statements fail. In the first round there is nothing to remove and the result is
        // ignored.
        std::remove(file_.c_str());
        sqlite(file_, fixtureSql(version));
        // A capture for each round keeps the log lines of one starting version from satisfying the
        // checks of the next.
        LogCapture capture;
        ASSERT_TRUE(migrate()) << capture.dump();
        EXPECT_TRUE(capture.contains("upgrade:oldVersion=" + std::to_string(version) + ", newVersion=7"));
        EXPECT_TRUE(capture.contains("upgrade:success:oldVersion=" + std::to_string(version) + ", newVersion=7"));
        expectCurrentLayout(file_);
        // A table without "timeOfSample" is named in no line of version 7.
        EXPECT_FALSE(capture.contains("CAP_MOTION_SENSOR columnDoesNotExist"));
    }
}

TEST_F(MigrationTest, FilesAtOrAboveTheTargetAreLeftAlone) {
    for (const int version : {7, 9}) {
        std::remove(file_.c_str());
        // The layout is that of version 6 with nonzero times, and just the number says 7 or 9. A
        // step that ran in spite of the number would therefore change the bytes compared below.
        sqlite(file_, fixtureSql(6) + "PRAGMA user_version=" + std::to_string(version) + ";");
        const std::string before = captest::readFile(file_);
        LogCapture capture;
        EXPECT_TRUE(migrate());
        // Equality has a log line of its own; a file at 9 also succeeds with a target of 7, but
        // without that line.
        EXPECT_EQ(capture.contains("migrateIfNeeded:bothVersionsAreEqual"), version == 7);
        EXPECT_FALSE(capture.contains("upgrade:"));
        EXPECT_EQ(captest::readFile(file_), before) << version;
    }
    // The file is the one from the last round, so it holds 9. Going from 5 to 3 is accepted and
    // from 3 to 5 refused, and neither call touches the stored version.
    auto database = std::make_shared<ThreadSafeSQLiteDatabase>(file_);
    EXPECT_TRUE(Helper::downgrade(database, 5, 3));
    EXPECT_FALSE(Helper::downgrade(database, 3, 5));
    database->close();
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "9\n");
}

TEST_F(MigrationTest, ANewFileGoesThroughEveryStepAndGetsNoTable) {
    // No fixture is built, so each step meets a database without its tables. The steps must treat
    // a missing table as nothing to do and still write their version, or the number would not
    // reach 7.
    ASSERT_TRUE(migrate());  // the file is created
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "7\n");
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM sqlite_master;"), "0\n");
}

TEST_F(MigrationTest, AFileThatIsNoDatabaseFails) {
    std::ofstream(file_) << "these are not the pages of a database, only some text that fills the header and more";
    LogCapture capture;
    // SQLite examines the header when a statement first reads the file, so the bad content shows
    // up at the query for the version and not at the creation of the object.
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(capture.contains("migrateIfNeeded:couldNotGetUserVersion:sql=PRAGMA user_version"));
}

TEST_F(MigrationTest, ARenameThatFailsKeepsTheRenamesBeforeItAndTheChainGoesOn) {
    // The extra table occupies the name that PowerControllerCapability should get, so that rename
    // fails. The adapter and basic tables were renamed before it and stay so; ConnCapability comes
    // after it and keeps its old name. This step is thus not undone as a whole, unlike the later
    // ones.
    sqlite(file_, fixtureSql(0) + "CREATE TABLE CAP_POWER_CONTROLLER (ContainerLabel TEXT PRIMARY KEY);");
    LogCapture capture;
    ASSERT_TRUE(migrate());
    // Version 1 is not written, but the failure does not end the chain: version 2 is committed
    // next and the final number is 7 even with two tables under old names.
    EXPECT_FALSE(capture.contains("committedNewVersion:version=1"));
    EXPECT_TRUE(capture.contains("committedNewVersion:version=2"));
    EXPECT_EQ(sqlite(file_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "CAP_ADAPTER\nCAP_BASIC_CAPABILITY\nCAP_ENDPOINT_HEALTH\nCAP_MOTION_SENSOR\nCAP_POWER_CONTROLLER\n"
              "ConnCapability\nPowerControllerCapability\n");
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "7\n");
}

TEST_F(MigrationTest, AdapterIdentifiersAreCountedFromTheInstanceListsOnce) {
    sqlite(file_, fixtureSql(1));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, quote(CapabilityInstanceIds) FROM CAP_ADAPTER ORDER BY ContainerLabel;"),
              "bare|''\nlamp|',,'\nplug|''\n");

    // A table that has the column already: only the version is written.
    std::remove(file_.c_str());
    // The column is there but the number goes back to 1, so the step to version 2 runs again over
    // finished data. Had it counted once more, the value 'kept' would be overwritten; DISTINCT
    // folds the three equal rows into one line.
    sqlite(file_, fixtureSql(2) + "UPDATE CAP_ADAPTER SET CapabilityInstanceIds='kept';PRAGMA user_version=1;");
    LogCapture capture;
    ASSERT_TRUE(migrate());
    EXPECT_TRUE(capture.contains("event=CapabilityInstanceIds columnAlreadyExists, action=CommitNewVersionAndSucceed"));
    EXPECT_EQ(sqlite(file_, "SELECT DISTINCT CapabilityInstanceIds FROM CAP_ADAPTER;"), "kept\n");
}

TEST_F(MigrationTest, PrimitiveColumnsAreAddedWhereMissing) {
    // The motion table starts with three of the four primitive columns, one of them with a default
    // of 1. The step has to check each column by itself: semantics is added, and the existing
    // default of 1 survives. The power table has none of them and gets all four.
    sqlite(file_, fixtureSql(2) +
                      "ALTER TABLE CAP_MOTION_SENSOR ADD COLUMN nonControllable INTEGER DEFAULT 1;"
                      "ALTER TABLE CAP_MOTION_SENSOR ADD COLUMN instance TEXT;"
                      "ALTER TABLE CAP_MOTION_SENSOR ADD COLUMN capabilityResources TEXT;");
    ASSERT_TRUE(migrate());
    EXPECT_EQ(columnsOf(file_, "CAP_MOTION_SENSOR"),
              "ContainerLabel|TEXT|NULL\ndetectionState|TEXT|NULL\nnonControllable|INTEGER|'1'\ninstance|TEXT|NULL\n"
              "capabilityResources|TEXT|NULL\nsemantics|TEXT|NULL\nconfiguration|TEXT|NULL\n");
    EXPECT_EQ(sqlite(file_, "SELECT nonControllable FROM CAP_POWER_CONTROLLER;"), "0\n");
}

TEST_F(MigrationTest, BleConnectionsAreRebuiltFromTheStoredIdentifiers) {
    // The length of the address decides the type: 17 characters, as in the lamp row, give BLE and
    // 23 give ZIGBEE. In the zig row the IP entry is skipped and the 12 characters without colons
    // are logged and left out, so one of three entries remains.
    sqlite(file_, fixtureSql(3) +
                      "INSERT INTO CAP_BASIC_CAPABILITY VALUES('zig','Z','{\"networkInterfaceIdentifiers\":[{\"type\":"
                      "\"MAC_ADDRESS\",\"value\":\"00:11:22:33:44:55:66:77\"},{\"type\":\"IP\",\"value\":\"x\"},"
                      "{\"type\":\"MAC_ADDRESS\",\"value\":\"001122334455\"}]}'),('junk','J','not json'),"
                      "('none','N','{}');");
    LogCapture capture;
    ASSERT_TRUE(migrate(Capability::PROT_BLE));
    // The rows junk and none print an empty field: text that is not JSON and an object without the
    // identifier list yield no connections, yet neither stops the migration of the other rows.
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, connections FROM CAP_BASIC_CAPABILITY ORDER BY ContainerLabel;"),
              "junk|\nlamp|[{\"type\":\"BLE\",\"macAddress\":\"AA:BB:CC:DD:EE:FF\"}]\nnone|\n"
              "zig|[{\"type\":\"ZIGBEE\",\"macAddress\":\"00:11:22:33:44:55:66:77\"}]\n");
    EXPECT_TRUE(capture.contains("parseAdditonalIdentificationToConnections:unsupportedMacAddressLength,value=001122334455"));
    EXPECT_TRUE(capture.contains("key=networkInterfaceIdentifiers"));

    // A table that had "connections" keeps what it holds.
    std::remove(file_.c_str());
    sqlite(file_, fixtureSql(3) + "ALTER TABLE CAP_BASIC_CAPABILITY ADD COLUMN connections TEXT;"
                                  "UPDATE CAP_BASIC_CAPABILITY SET connections='kept';");
    ASSERT_TRUE(migrate(Capability::PROT_BLE));
    EXPECT_EQ(sqlite(file_, "SELECT connections FROM CAP_BASIC_CAPABILITY;"), "kept\n");
}

TEST_F(MigrationTest, AcousticEventColumnsOnlyForTheSpeakerItself) {
    // The fixture has no such table, so it is added here without the primitive columns. Starting
    // from version 4 matters: the step to 3 is already past and cannot add them, which leaves the
    // step to 5 as their source.
    const std::string aes = "CREATE TABLE CAP_ACOUSTIC_EVENT_SENSOR (ContainerLabel TEXT PRIMARY KEY,overallMode TEXT);";
    sqlite(file_, fixtureSql(4) + aes);
    ASSERT_TRUE(migrate(Capability::PROT_WIFI));
    EXPECT_EQ(columnsOf(file_, "CAP_ACOUSTIC_EVENT_SENSOR"),
              "ContainerLabel|TEXT|NULL\noverallMode|TEXT|NULL\nconfiguration|TEXT|NULL\n");

    std::remove(file_.c_str());
    sqlite(file_, fixtureSql(4) + aes);
    // With PROT_TESSEL the step to version 5 adds the four primitive columns before version 6 adds
    // configuration. With PROT_WIFI above, the same file got configuration alone.
    ASSERT_TRUE(migrate(Capability::PROT_TESSEL));
    EXPECT_EQ(columnsOf(file_, "CAP_ACOUSTIC_EVENT_SENSOR"),
              "ContainerLabel|TEXT|NULL\noverallMode|TEXT|NULL\n" + PRIMITIVE_AND_CONFIGURATION);

    std::remove(file_.c_str());
    sqlite(file_, fixtureSql(4));
    LogCapture capture;
    ASSERT_TRUE(migrate(Capability::PROT_TESSEL));
    // The step commits its version even when the table it is about does not exist.
    EXPECT_TRUE(capture.contains("committedNewVersion:version=5"));
}

TEST_F(MigrationTest, AFailedStepLeavesNothingOfItselfAndTheNextRunResumesThere) {
    // Version 3 cannot add "nonControllable" to a table that has it under
    // another case: the whole step is rolled back.
    sqlite(file_, fixtureSql(1) + "ALTER TABLE CAP_MOTION_SENSOR ADD COLUMN NONCONTROLLABLE INTEGER;");
    LogCapture capture;
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(capture.contains("upgrade:upgradeUnsuccessful:reason=addPrimitiveCapabilityColumnsFailed"));
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "2\n");
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM pragma_table_info('CAP_POWER_CONTROLLER') WHERE name='semantics';"),
              "0\n");  // the table before it in the step was rolled back too
    EXPECT_EQ(sqlite(file_, "PRAGMA integrity_check;"), "ok\n");

    // Renaming the column clears the collision. The marker 'done' would be replaced by counted
    // identifiers if the step to version 2 ran a second time.
    sqlite(file_, "ALTER TABLE CAP_MOTION_SENSOR RENAME COLUMN NONCONTROLLABLE TO legacyFlag;"
                  "UPDATE CAP_ADAPTER SET CapabilityInstanceIds='done';");
    // Without this the lines of the failed run would still be there for the check below.
    capture.clear();
    ASSERT_TRUE(migrate());
    EXPECT_TRUE(capture.contains("upgrade:oldVersion=2, newVersion=7"));
    EXPECT_EQ(sqlite(file_, "SELECT DISTINCT CapabilityInstanceIds FROM CAP_ADAPTER;"), "done\n");  // not redone
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "7\n");
}

TEST_F(MigrationTest, AFailedTimeResetIsRolledBackAndCounted) {
    // The trigger fires for the lamp row and aborts the update, so the time reset of the step to
    // version 7 cannot finish. The power table must then still show its old time, which proves
    // that the tables share one transaction.
    sqlite(file_, fixtureSql(6) +
                      "CREATE TRIGGER refuse BEFORE UPDATE ON CAP_CONN BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(migrate());
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "6\n");
    EXPECT_EQ(sqlite(file_, "SELECT timeOfSample FROM CAP_POWER_CONTROLLER;"), "1700000000123\n");
    bool counted = false;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            // One matching datapoint is enough, and later ones do not clear the flag. The source
            // carries the protocol as a suffix, so the record belongs to the default protocol of
            // migrate().
            counted = counted || (std::string(point["name"].GetString()) == "ResetTimeOfSampleFailure" &&
                                  std::string((*record)["source"].GetString()) == "CapabilityDbVersionHelper_PROT_WIFI" &&
                                  std::string((*record)["program"].GetString()) == "SmartHome");
        }
    }
    EXPECT_TRUE(counted);
}

TEST_F(MigrationTest, ACommitThatFailsUndoesTheStep) {
    sqlite(file_, fixtureSql(1));
    // A reader's open transaction keeps the commit from getting its lock.
    port::testing::Process reader({captest::SQLITE3, file_});
    // BEGIN alone takes no lock in SQLite; the SELECT takes the shared one. Waiting for its
    // answer, the 3 rows of the adapter table, makes sure the lock is held before the migration
    // starts. The step can still prepare its changes and fails when it commits.
    ASSERT_TRUE(reader.writeLine("BEGIN; SELECT count(*) FROM CAP_ADAPTER;"));
    std::string line;
    ASSERT_TRUE(reader.readLine(line));
    ASSERT_EQ(line, "3");
    LogCapture capture;
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(capture.contains("updateCapAdapterTable:event=unableToCommitTransaction"));
    ASSERT_TRUE(reader.writeLine("COMMIT;"));
    // COMMIT prints nothing, so a second statement with output tells when the shell has carried it
    // out and the lock is gone.
    ASSERT_TRUE(reader.writeLine("SELECT 'released';"));
    ASSERT_TRUE(reader.readLine(line));
    ASSERT_EQ(line, "released");
    reader.closeInput();
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "1\n");
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM pragma_table_info('CAP_ADAPTER') WHERE name='CapabilityInstanceIds';"),
              "0\n");
    // The same file now migrates completely, so the failed commit left neither a lock nor half a
    // step behind.
    ASSERT_TRUE(migrate());
    expectCurrentLayout(file_);
}

TEST_F(MigrationTest, AStepWithoutATransactionChangesNothing) {
    sqlite(file_, fixtureSql(1));
    auto database = std::make_shared<ThreadSafeSQLiteDatabase>(file_);
    ASSERT_TRUE(database->open());
    // While this transaction is held the step cannot begin one of its own. It has to give up
    // before altering the table, because a change made now would belong to the transaction of
    // someone else.
    auto held = database->beginTransaction();  // the database's one transaction
    ASSERT_TRUE(held);
    LogCapture capture;
    EXPECT_FALSE(Helper::updateCapAdapterTable(database, Capability::PROT_WIFI));
    EXPECT_TRUE(capture.contains("updateCapAdapterTable:event=beginTransactionFailed"));
    // Ended before close(), so the checks through the shell see a file without an open
    // transaction.
    ASSERT_TRUE(held->rollback());
    database->close();
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM pragma_table_info('CAP_ADAPTER') WHERE name='CapabilityInstanceIds';"),
              "0\n");
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "1\n");
}

TEST(MigrationTextsTest, EndpointHealthTextsGetZeroTimes) {
    // Just the two times change; the value and the monitor type pass through. HEARTBEAT differs
    // from the default NONE, so a result built from defaults would not match.
    EXPECT_EQ(Helper::resetConnectivityStateTimeOfSample(
                  "value=OK,monitorType=HEARTBEAT,lastChangeTimestamp=99,lastContact=98"),
              "value=OK,monitorType=HEARTBEAT,lastChangeTimestamp=0,lastContact=0");
    EXPECT_EQ(Helper::resetBatteryStateTimeOfSample("value=LOW,lastChangeTimestamp=5"),
              "value=LOW,lastChangeTimestamp=0");
    // An empty text is treated like an unreadable one and gives the default state, not an empty
    // text.
    EXPECT_EQ(Helper::resetBatteryStateTimeOfSample(""), "value=OK,lastChangeTimestamp=0");
    // An identifier list without entries gives an empty JSON array, whereas a missing list leaves
    // connections blank in the BLE test.
    EXPECT_EQ(Helper::parseAdditonalIdentificationToConnections(R"({"networkInterfaceIdentifiers":[]})"), "[]");
}

}  // namespace
}  // namespace smarthome
