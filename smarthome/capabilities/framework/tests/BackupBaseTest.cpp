// The backup base and its record on real database files: what sqlite3 finds
// after a write, what a read gives for what sqlite3 wrote, what a write
// against a file another process has locked leaves behind, and a write that
// waits for another connection's transaction to end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ujo_log.h>

#include <future>
#include <string>

#include "CapTestTools.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapabilityInstanceDbHelper.h"

namespace smarthome {
namespace {

using captest::sqlite;
using port::testing::LogCapture;

// The SQL scripts and expected texts below spell this table name out, so changing the constant
// alone would send the backups to one table and the checks to another.
constexpr char TABLE[] = "CAP_POWER_CONTROLLER";
constexpr char BACKUP_TAG[] = "SmartHome:Cap:CapBkupRestore";
// Compared for equality, not as a threshold: a line logged at another level is not counted,
// however serious it is.
constexpr int ERROR_LEVEL = UJO_LOG_ERROR;

// One column for each of three field types, all with a null value, which is how a column counts as
// unset. The key column ContainerLabel is not among them, because the backup adds it to its
// statements itself. Queries on the file name their columns, so the tests do not depend on the
// order in which the table holds them.
CapDbRecord columns() {
    return CapDbRecord(CapDbRecord::Columns{{"powerState", {CapDbRecord::TYPE_INT, nullptr}},
                                            {"timeOfSample", {CapDbRecord::TYPE_INT64, nullptr}},
                                            {"supported", {CapDbRecord::TYPE_STRING, nullptr}}});
}

// Starts from a fresh columns() record, so nothing carries over between calls. The setters are
// checked with EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
CapDbRecord filled(int32_t power, int64_t time, const std::string& supported) {
    CapDbRecord record = columns();
    EXPECT_TRUE(record.setFieldInt("powerState", power));
    EXPECT_TRUE(record.setFieldInt64("timeOfSample", time));
    EXPECT_TRUE(record.setFieldStr("supported", supported));
    return record;
}

// Counts a line only when both tag and level match, so errors logged under other tags do not
// disturb a test that expects exactly one line from the backup.
size_t errorLines(const LogCapture& capture) {
    size_t count = 0;
    for (const auto& line : capture.lines()) {
        count += line.tag == BACKUP_TAG && line.level == ERROR_LEVEL ? 1 : 0;
    }
    return count;
}

// Gives each test the path of the database file that backups for PROT_MOCK write to. A test can
// then go through CapBkupRestore on one side and open the same file with sqlite3 on the other; the
// two meet only while both name the same protocol.
class BackupBaseTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        file_ = databaseFile("PROT_MOCK");
    }

    std::string file_;
};

// Needs no database, hence the plain TEST. An unset number reads as the largest value of its type
// (2^31-1 or 2^63-1) and an unset text as "", so a caller cannot tell an unset column from one
// really holding that value.
TEST(CapDbRecordTest, ColumnsAreFixedAndTypedAndUnsetValuesReadAsSentinels) {
    CapDbRecord record = columns();
    EXPECT_EQ(record.getFieldStr("supported"), "");
    EXPECT_EQ(record.getFieldInt("powerState"), 2147483647);
    EXPECT_EQ(record.getFieldInt64("timeOfSample"), 9223372036854775807LL);
    // Missing columns and columns of another type: sentinels, and no setter adds one.
    EXPECT_FALSE(record.setFieldStr("powerState", "on"));
    EXPECT_FALSE(record.setFieldInt("missing", 1));
    EXPECT_FALSE(record.setFieldInt64("powerState", 1));
    EXPECT_FALSE(record.hasColumn("missing"));
    // The sentinel follows the getter, not the column: powerState is an int column, yet asking for
    // an int64 gives 2^63-1 and not 2^31-1. The value is not widened.
    EXPECT_EQ(record.getFieldInt64("powerState"), 9223372036854775807LL);
    EXPECT_EQ(record.getFieldStr("missing"), "");

    ASSERT_TRUE(record.setFieldInt("powerState", 1));
    const CapDbRecord copy = record;
    ASSERT_TRUE(record.setFieldInt("powerState", 0));
    EXPECT_EQ(copy.getFieldInt("powerState"), 1);  // setters replace the value, never the shared one

    // Shares one name with the first record, under another type, and adds one new column.
    const CapDbRecord other(CapDbRecord::Columns{{"powerState", {CapDbRecord::TYPE_STRING, nullptr}},
                                                 {"extra", {CapDbRecord::TYPE_INT, nullptr}}});
    CapDbRecord merged = CapDbRecord::merge(record, other);
    // Three columns plus two, less the shared powerState, makes four.
    EXPECT_EQ(merged.getColumns().size(), 4u);
    EXPECT_EQ(merged.getColumns().at("powerState").first, CapDbRecord::TYPE_STRING);  // the second wins
    // The winning column brings its own null value along with its type, so the 0 set in the first
    // record is gone and the text reads as unset.
    EXPECT_EQ(merged.getFieldStr("powerState"), "");
    // Clearing drops values only; the four columns and their types stay, so the record can be
    // filled again.
    merged.clearAllFields();
    EXPECT_EQ(merged.getFieldInt64("timeOfSample"), 9223372036854775807LL);
    EXPECT_EQ(merged.getColumns().size(), 4u);
}

// Compares whole statement texts, because the order of the placeholders decides the order in which
// values must be bound. A change to one of these texts needs the matching change in the binding.
TEST_F(BackupBaseTest, StatementTextsOfBothTableKinds) {
    const CapDbRecord one(CapDbRecord::Columns{{"powerState", {CapDbRecord::TYPE_INT, nullptr}}});
    const CapBkupRestore single(Capability::PROT_MOCK, "lamp", TABLE, one);
    // The data column is declared TEXT although the record calls it TYPE_INT. Numbers are
    // therefore kept as text in the file, which shows again below where quote() prints them in
    // quotation marks.
    EXPECT_EQ(single.getCreateTableQuery(),
              "CREATE TABLE IF NOT EXISTS 'CAP_POWER_CONTROLLER' (ContainerLabel TEXT PRIMARY KEY,powerState TEXT)");
    EXPECT_EQ(single.getSelectQuery(), "SELECT * FROM 'CAP_POWER_CONTROLLER' WHERE ContainerLabel=?;");
    // The label comes last here, after the column values, but first in the REPLACE below. With one
    // column it is parameter 2 of the update and parameter 1 of the replace.
    EXPECT_EQ(single.createUpdateStatement(one), "UPDATE CAP_POWER_CONTROLLER SET powerState=? WHERE ContainerLabel=?;");
    EXPECT_EQ(single.createReplaceStatement(one),
              "REPLACE INTO 'CAP_POWER_CONTROLLER' (ContainerLabel, powerState) VALUES (?, ?);");

    // The instance is a column of the record and also part of the key. It must appear once in the
    // CREATE text, not once as data and once more as key.
    const CapDbRecord keyed(CapDbRecord::Columns{{"instance", {CapDbRecord::TYPE_STRING, nullptr}}});
    const CapBkupRestore multi(Capability::PROT_MOCK, "printer", "ink", "CAP_INVENTORY_LEVEL_SENSOR", keyed);
    EXPECT_EQ(multi.getCreateTableQuery(),
              "CREATE TABLE IF NOT EXISTS 'CAP_INVENTORY_LEVEL_SENSOR' (ContainerLabel TEXT, instance TEXT, "
              "PRIMARY KEY (ContainerLabel, instance))");
    EXPECT_EQ(multi.getSelectQuery(), "SELECT * FROM 'CAP_INVENTORY_LEVEL_SENSOR' WHERE ContainerLabel=? AND instance=?;");
    // The instance is bound twice, first as the new value and then as part of the key, which makes
    // three parameters for a record of one column.
    EXPECT_EQ(multi.createUpdateStatement(keyed),
              "UPDATE CAP_INVENTORY_LEVEL_SENSOR SET instance=? WHERE ContainerLabel=? AND instance=?;");
}

// Tells update from insert by triggers, since the final row looks the same either way. A REPLACE
// over an existing row would fire the insert trigger, so "update" in the audit proves that the
// UPDATE statement did the work.
TEST_F(BackupBaseTest, TheFirstWriteInsertsAndTheNextUpdatesTheSameRow) {
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp-1", TABLE, columns());
    // This write also creates the table. It has to come before the triggers, which can only be
    // made on an existing table, and so it leaves no entry in the audit.
    ASSERT_TRUE(backup.updateOrInsertToDb(filled(1, 1700000000123, "powerState")));
    // Which statement each later write is: the triggers tell.
    sqlite(file_,
           "CREATE TABLE audit(what TEXT);"
           "CREATE TRIGGER ins AFTER INSERT ON CAP_POWER_CONTROLLER BEGIN INSERT INTO audit VALUES('insert'); END;"
           "CREATE TRIGGER upd AFTER UPDATE ON CAP_POWER_CONTROLLER BEGIN INSERT INTO audit VALUES('update'); END;");
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER;"),
              "lamp-1|1|1700000000123|powerState\n");

    ASSERT_TRUE(backup.updateOrInsertToDb(filled(0, 1700000000999, "powerState,x")));
    // Another label means another row, so the first write through this object is an insert even
    // though the table already exists.
    const CapBkupRestore other(Capability::PROT_MOCK, "lamp-2", TABLE, columns());
    ASSERT_TRUE(other.updateOrInsertToDb(filled(1, 5, "")));
    EXPECT_EQ(sqlite(file_, "SELECT what FROM audit;"), "update\ninsert\n");
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER "
                            "ORDER BY ContainerLabel;"),
              "lamp-1|0|1700000000999|powerState,x\nlamp-2|1|5|\n");

    // A fresh record, so the values checked below can only have come from the file.
    CapDbRecord read = columns();
    ASSERT_TRUE(backup.retrieveFromDb(read));
    EXPECT_EQ(read.getFieldInt("powerState"), 0);
    EXPECT_EQ(read.getFieldInt64("timeOfSample"), 1700000000999);
    EXPECT_EQ(read.getFieldStr("supported"), "powerState,x");
    EXPECT_EQ(sqlite(file_, "PRAGMA integrity_check;"), "ok\n");
}

// A write after the row (or its whole table) was removed on another
// connection: the row is written again, with nothing reported.
TEST_F(BackupBaseTest, AWriteAfterTheRowOrTableWasRemovedStoresTheRowAgain) {
    const struct {
        const char* name;
        const char* removal;
    } cases[] = {
        {"row deleted", "DELETE FROM CAP_POWER_CONTROLLER;"},
        {"table dropped", "DROP TABLE CAP_POWER_CONTROLLER;"},
    };
    // Both cases run on the same file. The second starts with the row the first one left, and its
    // first write sets that row back to 1 and 100 before the table is dropped.
    for (const auto& c : cases) {
        const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
        ASSERT_TRUE(backup.updateOrInsertToDb(filled(1, 100, "powerState"))) << c.name;
        // The backup object is not told about the removal. Its next write has to notice that no
        // row was updated, or that the table is gone, and recover from either.
        sqlite(file_, c.removal);
        LogCapture capture;
        EXPECT_TRUE(backup.updateOrInsertToDb(filled(0, 200, "again"))) << c.name;
        // Nothing reported by any part (the statement tried first included).
        for (const auto& line : capture.lines()) {
            // Looks at every tag, unlike errorLines(), so an error from the database helper would
            // fail the test too.
            EXPECT_NE(line.level, ERROR_LEVEL) << c.name << capture.dump();
        }
        EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER;"),
                  "lamp|0|200|again\n")
            << c.name;
    }
}

TEST_F(BackupBaseTest, UnsetColumnsAreWrittenAsTheirSentinelsAndNullsReadAsEmpty) {
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
    ASSERT_TRUE(backup.updateOrInsertToDb(columns()));
    // quote() makes the stored form visible: text appears in quotation marks and a NULL would
    // appear as NULL. The unset text column is thus shown to hold an empty string, and the numbers
    // their sentinels written as text.
    EXPECT_EQ(sqlite(file_, "SELECT quote(powerState), quote(timeOfSample), quote(supported) FROM CAP_POWER_CONTROLLER;"),
              "'2147483647'|'9223372036854775807'|''\n");

    // Written by sqlite3 because the backup itself stores sentinels for unset columns, as just
    // seen, and not NULL.
    sqlite(file_, "INSERT INTO CAP_POWER_CONTROLLER VALUES('nulls', NULL, NULL, NULL);");
    const CapBkupRestore nulls(Capability::PROT_MOCK, "nulls", TABLE, columns());
    CapDbRecord read = columns();
    ASSERT_TRUE(nulls.retrieveFromDb(read));
    // A stored NULL gives 0 and not the sentinel, so after a read 0 can mean either a real zero or
    // a NULL in the file.
    EXPECT_EQ(read.getFieldInt("powerState"), 0);
    EXPECT_EQ(read.getFieldInt64("timeOfSample"), 0);
    EXPECT_EQ(read.getFieldStr("supported"), "");
}

TEST_F(BackupBaseTest, AMissingTableOrRowFailsTheReadAndLeavesTheRecord) {
    LogCapture capture;
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
    // Filled beforehand so that a failed read which cleared or overwrote the record would show.
    CapDbRecord read = filled(1, 2, "kept");
    EXPECT_FALSE(backup.retrieveFromDb(read));
    EXPECT_TRUE(capture.contains(
        "executeSqlOnDb:event=CannotExecuteSQLQuery,reason=tableNotFound,table=CAP_POWER_CONTROLLER,protocol=PROT_MOCK"));
    EXPECT_TRUE(capture.contains("retrieveFromDb:event=CannotRetrieveFromDb,reason=FailedToExecuteQuery,protocol=PROT_MOCK"));
    EXPECT_EQ(read.getFieldStr("supported"), "kept");
    // The read of all rows has no separate failure result: a missing table gives the same empty
    // list as a table without rows.
    EXPECT_TRUE(backup.retrieveRecordsFromDb(columns()).empty());
    EXPECT_FALSE(backup.removeTableFromDb());  // the table check comes first

    // Writing under another label creates the table without giving "lamp" a row, so the next read
    // fails for the missing row and no longer for the missing table.
    const CapBkupRestore other(Capability::PROT_MOCK, "other", TABLE, columns());
    ASSERT_TRUE(other.updateOrInsertToDb(filled(1, 2, "x")));
    EXPECT_FALSE(backup.retrieveFromDb(read));  // a table without the row
    EXPECT_TRUE(backup.removeRecordFromDb());    // deleting no row succeeds
}

// The two reads treat an unknown column differently. Reading one row fills the columns the record
// knows and passes over the rest; reading all rows gives an empty list as soon as the table has a
// column the record lacks.
TEST_F(BackupBaseTest, ExtraColumnsAreSkippedByOneRowAndRefusedByAllRows) {
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
    ASSERT_TRUE(backup.updateOrInsertToDb(filled(1, 7, "a")));
    const CapBkupRestore second(Capability::PROT_MOCK, "lamp2", TABLE, columns());
    ASSERT_TRUE(second.updateOrInsertToDb(filled(0, 8, "b")));

    // Every column of the table, the key too (as the adapter reads its rows).
    const CapDbRecord all = CapDbRecord::merge(
        CapDbRecord(CapDbRecord::Columns{{"ContainerLabel", {CapDbRecord::TYPE_STRING, nullptr}}}), columns());
    // Built without a label, so this object stands for the whole table and not for one row.
    const CapBkupRestore table(Capability::PROT_MOCK, TABLE, all);
    EXPECT_TRUE(table.retrieveRecordsFromDb(columns()).empty());  // the key is a column it lacks
    const auto rows = table.retrieveRecordsFromDb(all);
    // Must stop the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].getFieldStr("ContainerLabel"), "lamp");
    EXPECT_EQ(rows[0].getFieldStr("supported"), "a");
    EXPECT_EQ(rows[1].getFieldInt64("timeOfSample"), 8);

    // Adds a column that neither record knows. The one-row read below still succeeds, while the
    // read with "all", which returned both rows a moment ago, now returns none.
    sqlite(file_, "ALTER TABLE CAP_POWER_CONTROLLER ADD COLUMN extra TEXT;");
    CapDbRecord read = columns();
    EXPECT_TRUE(backup.retrieveFromDb(read));
    EXPECT_EQ(read.getFieldInt("powerState"), 1);
    EXPECT_TRUE(table.retrieveRecordsFromDb(all).empty());

    ASSERT_TRUE(table.removeTableFromDb());
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM sqlite_master WHERE name='CAP_POWER_CONTROLLER';"), "0\n");
}

TEST_F(BackupBaseTest, AnIllegalFieldTypeFailsTheWriteAndStopsTheRead) {
    LogCapture capture;
    // The cast gives the column a type that the backup rejects as illegal, which is how the error
    // branches of write and read are reached.
    const auto illegal = static_cast<CapDbRecord::FieldType>(7);
    const CapDbRecord record(CapDbRecord::Columns{{"odd", {illegal, nullptr}}});
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, record);
    EXPECT_FALSE(backup.updateOrInsertToDb(record));
    EXPECT_TRUE(capture.contains("updateOrInsertToDb:event=updateOrInsertFailed,reason=illegalEntryInValuesToStore"));
    // The count itself succeeds, so the table had already been created when the write was refused;
    // only the row is absent.
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM CAP_POWER_CONTROLLER;"), "0\n");

    // Puts a row in place by hand, so the read fails on the column's type and not because nothing
    // was found.
    sqlite(file_, "INSERT INTO CAP_POWER_CONTROLLER VALUES('lamp', 'x');");
    CapDbRecord read = record;
    EXPECT_FALSE(backup.retrieveFromDb(read));
}

TEST_F(BackupBaseTest, RowsOfATableKeyedByLabelAndInstance) {
    const CapDbRecord keyed(CapDbRecord::Columns{{"instance", {CapDbRecord::TYPE_STRING, nullptr}},
                                                 {"value", {CapDbRecord::TYPE_STRING, nullptr}}});
    const std::string table = "CAP_INVENTORY_LEVEL_SENSOR";
    // Copies the unset record on each call, so one row's values never show up in the next.
    auto row = [&](const std::string& instance, const std::string& value) {
        CapDbRecord record = keyed;
        record.setFieldStr("instance", instance);
        record.setFieldStr("value", value);
        return record;
    };
    // Both objects share the label "printer", and only the instance separates their rows. An
    // update or delete keyed by the label alone would hit both.
    const CapBkupRestore ink(Capability::PROT_MOCK, "printer", "ink", table, keyed);
    const CapBkupRestore paper(Capability::PROT_MOCK, "printer", "paper", table, keyed);
    ASSERT_TRUE(ink.updateOrInsertToDb(row("ink", "40")));
    ASSERT_TRUE(paper.updateOrInsertToDb(row("paper", "90")));
    ASSERT_TRUE(ink.updateOrInsertToDb(row("ink", "35")));  // the update keys by both columns
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, instance, value FROM " + table + " ORDER BY instance;"),
              "printer|ink|35\nprinter|paper|90\n");
    // pk is a column's position within the primary key and 0 for columns outside it, so the filter
    // leaves out "value".
    EXPECT_EQ(sqlite(file_, "SELECT group_concat(name) FROM pragma_table_info('" + table + "') WHERE pk > 0;"),
              "ContainerLabel,instance\n");

    ASSERT_TRUE(ink.removeRecordFromDb());  // "=?AND": no blank before AND
    EXPECT_EQ(sqlite(file_, "SELECT instance FROM " + table + ";"), "paper\n");
    CapDbRecord read = keyed;
    ASSERT_TRUE(paper.retrieveFromDb(read));
    EXPECT_EQ(read.getFieldStr("value"), "90");
}

// The lock is held until the test itself releases it, so the write cannot succeed by waiting.
// Writes a row first, so that there is something the failed write could have damaged.
TEST_F(BackupBaseTest, AWriteLockHeldByAnotherProcessFailsTheWriteWithOneLineAndChangesNothing) {
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
    ASSERT_TRUE(backup.updateOrInsertToDb(filled(1, 100, "powerState")));
    // Keeps the raw bytes of the file, a stricter check than comparing rows: a failed write may
    // not alter any part of it.
    const std::string before = captest::readFile(file_);

    port::testing::Process holder({captest::SQLITE3, file_});
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take it only at the first write,
    // and the backup could get in before.
    ASSERT_TRUE(holder.writeLine("BEGIN IMMEDIATE;"));
    // A handshake: the shell runs its input in order, so once this answer arrives the lock is
    // known to be held. "released" further down works the same way for the ROLLBACK.
    ASSERT_TRUE(holder.writeLine("SELECT 'held';"));
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "held");

    LogCapture capture;
    EXPECT_FALSE(backup.updateOrInsertToDb(filled(0, 200, "changed")));
    EXPECT_EQ(errorLines(capture), 1u) << capture.dump();
    EXPECT_TRUE(capture.contains("updateOrInsertToDb:event=CannotExecuteSQLQuery,reason=sqlStatementExecutionFailed"));

    ASSERT_TRUE(holder.writeLine("ROLLBACK;"));
    ASSERT_TRUE(holder.writeLine("SELECT 'released';"));
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "released");
    holder.closeInput();
    EXPECT_EQ(captest::readFile(file_), before);
    EXPECT_EQ(sqlite(file_, "SELECT powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER;"),
              "1|100|powerState\n");
    // The same object writes successfully after the failure, so the failed attempt left nothing
    // open that would block it.
    ASSERT_TRUE(backup.updateOrInsertToDb(filled(0, 200, "changed")));  // free again
}

// A second connection in this process holds a write transaction while the
// backup writes: the write waits for it instead of failing as busy, and
// both writes are kept.
TEST_F(BackupBaseTest, AWriteWaitsForAnotherConnectionsTransactionAndIsStored) {
    const CapBkupRestore backup(Capability::PROT_MOCK, "lamp", TABLE, columns());
    ASSERT_TRUE(backup.updateOrInsertToDb(filled(1, 100, "powerState")));

    sqlite3* holder = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of producing a new,
    // empty file.
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Its COMMIT in turn waits for a read the backup may have under way.
    sqlite3_busy_timeout(holder, static_cast<int>(port::testing::scaled(std::chrono::seconds(10)).count()));
    ASSERT_EQ(sqlite3_exec(holder,
                           "BEGIN IMMEDIATE;"
                           "INSERT INTO CAP_POWER_CONTROLLER (ContainerLabel, powerState, timeOfSample, supported) "
                           "VALUES ('other', '1', '5', '');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);

    // Runs on its own thread because this one has to go on to the COMMIT. Called directly, the
    // write would wait for a transaction that only this thread can end. Whether it starts before
    // or after the COMMIT is left open, and the result must be the same.
    auto written = std::async(std::launch::async, [&] { return backup.updateOrInsertToDb(filled(0, 200, "changed")); });
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
    sqlite3_close(holder);
    // Polls with a zero timeout, so a write that hangs is reported as a failed assertion here and
    // not as a silent block in get().
    ASSERT_TRUE(port::testing::eventually(
        [&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(written.get());
    EXPECT_EQ(sqlite(file_, "SELECT ContainerLabel, powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER "
                            "ORDER BY ContainerLabel;"),
              "lamp|0|200|changed\nother|1|5|\n");
}

// What backup() and restore() make of the four steps' results.
class ScriptedBackup : public CapBkupRestore {
public:
    // Uses the constructor that takes only a label, so no protocol and no database are involved.
    // Each flag sets the result of both directions, restore and backup, for its part.
    ScriptedBackup(bool state, bool property) : CapBkupRestore("lamp"), mState(state), mProperty(property) {}
    bool restoreState() override { return mState; }
    bool restoreProperty() override { return mProperty; }
    // Counted before the result is returned, so a failing step counts as attempted.
    bool backupProperty() override {
        ++propertyWrites;
        return mProperty;
    }
    bool backupState() override {
        ++stateWrites;
        return mState;
    }
    int propertyWrites = 0;
    int stateWrites = 0;

private:
    bool mState;
    bool mProperty;
};

TEST_F(BackupBaseTest, BackupAndRestoreCombineTheirSteps) {
    // 0 is success, 3 means only the property failed, 4 only the state and 5 both. Since 5 differs
    // from 3 and 4, a failure in one part does not hide the result of the other.
    EXPECT_EQ(ScriptedBackup(true, true).restore(), 0);
    EXPECT_EQ(ScriptedBackup(true, false).restore(), 3);
    EXPECT_EQ(ScriptedBackup(false, true).restore(), 4);
    EXPECT_EQ(ScriptedBackup(false, false).restore(), 5);

    // The property is written first and its failure ends the backup, so the state step is never
    // reached. In the opposite case below the state is tried once and its failure becomes the
    // result.
    ScriptedBackup failingProperty(true, false);
    EXPECT_FALSE(failingProperty.backup());
    EXPECT_EQ(failingProperty.stateWrites, 0);
    ScriptedBackup failingState(false, true);
    EXPECT_FALSE(failingState.backup());
    EXPECT_EQ(failingState.stateWrites, 1);
    EXPECT_TRUE(ScriptedBackup(true, true).backup());

    // Nothing stored: the plain object succeeds without a database, and its
    // table operations say so.
    LogCapture capture;
    CapBkupRestore plain("lamp");
    EXPECT_TRUE(plain.backup());
    EXPECT_EQ(plain.restore(), 0);
    EXPECT_TRUE(capture.contains("event=DbNotSupportedForProtocol,action=cannotCreateDatabase,protocol=PROT_UNKNOWN"));
    // Unlike backup() and restore(), a direct table operation on an object without a database
    // reports failure.
    EXPECT_FALSE(plain.updateOrInsertToDb(columns()));
    EXPECT_TRUE(capture.contains("updateOrInsertToDb:event=DatabaseOperationsNotSupported,protocol=PROT_UNKNOWN"));
}

}  // namespace
}  // namespace smarthome
