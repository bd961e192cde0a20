// Costs of the capability database against SQLite's C API.
//
//   backup:    10,000 labels written (inserted), written again (updated)
//              and read back with updateOrInsertToDb and retrieveFromDb,
//              beside the same statements (create-if-missing, table check,
//              row select, REPLACE or UPDATE, select) prepared, bound and
//              stepped through the C API on another table of the same file.
//   migration: a version-0 file with 10,000 rows per table brought to
//              version 7 with migrateIfNeeded, beside the same statements
//              in the same order through the C API on a copy of the file
//              (the stored texts rewritten by the same functions).
// Both sides' results are compared equal. Target: at most 1.5x each. Each
// figure is the median over rounds that alternate the two sides. The files
// live on /dev/shm, so neither side waits for a disk.
//
//   capdb_bench [rounds, default 5]
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/report.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapabilityDbVersionHelper.h"
#include "traitkit/CapabilityInstanceDbHelper.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"

namespace {

using Clock = std::chrono::steady_clock;
using smarthome::CapBkupRestore;
using smarthome::CapDbRecord;
using smarthome::Capability;

constexpr int kLabels = 10000;
constexpr int kRows = 10000;
// Upper limit for ours divided by the floor: 30 ms against 24 ms gives 1.25 and meets it, 40 ms
// against 24 ms gives 1.67 and misses it.
constexpr double kTarget = 1.5;
// Two tables in one file, so both sides start from the same conditions. backupRound drops them
// before each round and compares their rows after it, so the names must differ.
constexpr char kOursTable[] = "CAP_BENCH_OURS";
constexpr char kFloorTable[] = "CAP_BENCH_FLOOR";

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order of rounds is kept. With an even count the upper middle value
// is used: of 4 values, index 2, the third smallest. An empty list is not allowed; main runs at
// least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Zero padding makes text order the same as numeric order: 42 gives "device-00042", which sorts
// before "device-00100".
std::string label(int i) {
    char text[32];
    snprintf(text, sizeof(text), "device-%05d", i);
    return text;
}

bench::Report gReport;

// Does not return, so code after a failed check can take the checked condition as met. exit() runs
// no destructors of local objects, so open statements and connections are not closed on this way
// out.
void fail(const std::string& what) {
    gReport.fail(what);
    exit(gReport.exitCode());
}

// ---- The C API floor ----

class Db {
public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &mHandle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            fail("cannot open " + path);
        }
    }
    // sqlite3_close refuses while a statement of the connection is still unfinalized. A Stmt must
    // therefore go before its Db, which holds when it is declared after it in the same or an inner
    // scope.
    ~Db() { sqlite3_close(mHandle); }
    sqlite3* get() const { return mHandle; }
    // Runs one or several statements separated by semicolons and drops any rows they give. Any
    // error ends the run.
    void exec(const std::string& sql) const {
        if (sqlite3_exec(mHandle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql + ": " + sqlite3_errmsg(mHandle));
        }
    }

private:
    sqlite3* mHandle = nullptr;
};

// One prepared statement, finalized when it goes (as the library's are).
class Stmt {
public:
    // Compiles just the first statement in `sql`; text after its semicolon is not run. Use
    // Db::exec for several at once.
    Stmt(const Db& db, const std::string& sql) {
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &mStatement, nullptr) != SQLITE_OK) {
            fail("prepare " + sql + ": " + sqlite3_errmsg(db.get()));
        }
    }
    ~Stmt() { sqlite3_finalize(mStatement); }
    int step() { return sqlite3_step(mStatement); }
    // Positions count from 1, unlike the result columns below, which count from 0.
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as label(i) may be
    // passed.
    void text(int position, const std::string& value) {
        sqlite3_bind_text(mStatement, position, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    sqlite3_stmt* get() const { return mStatement; }
    // NULL and the empty string both come back as "". A caller that must tell them apart has to
    // ask for the column type, as dumpTable does.
    std::string column(int index) const {
        const unsigned char* value = sqlite3_column_text(mStatement, index);
        return value != nullptr ? reinterpret_cast<const char*>(value) : "";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (int i = 0; i < sqlite3_column_count(mStatement); ++i) {
            names.push_back(sqlite3_column_name(mStatement, i));
        }
        return names;
    }

private:
    sqlite3_stmt* mStatement = nullptr;
};

// count(*) gives one row whether or not the table exists, so the answer lies in the value, "1" or
// "0", and not in the step result. The name is pasted into the SQL text and must not contain a
// quote.
bool tableExists(const Db& db, const std::string& table) {
    Stmt statement(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table + "';");
    return statement.step() == SQLITE_ROW && statement.column(0) == "1";
}

bool columnExists(const Db& db, const std::string& table, const std::string& column) {
    Stmt statement(db, "PRAGMA table_info(" + table + ");");
    while (statement.step() == SQLITE_ROW) {
        if (statement.column(1) == column) {
            return true;
        }
    }
    return false;
}

// The record's columns in one fixed order, their types and values.
struct Column {
    std::string name;
    CapDbRecord::FieldType type;
};

// The null values make this a template of names and types. Both sides start from it, which keeps
// the columns of the two tables the same and in the same order.
CapDbRecord benchColumns() {
    const CapDbRecord state(CapDbRecord::Columns{{"powerState", {CapDbRecord::TYPE_INT, nullptr}},
                                                 {"timeOfSample", {CapDbRecord::TYPE_INT64, nullptr}}});
    return CapDbRecord::merge(state, smarthome::CommonCapabilityPropertiesBkupRestore::getCapDbRecord());
}

// Values depend on the row and on `round`, so the second pass really changes each row. Row 3 with
// round 0 has powerState 1 and a time ending in 003; with round 1 it has powerState 0 and a time
// ending in 004. A row left over from the first pass thus fails the read back.
CapDbRecord benchRow(int i, int round) {
    CapDbRecord record = benchColumns();
    record.setFieldInt("powerState", (i + round) % 2);
    record.setFieldInt64("timeOfSample", 1700000000000LL + i + round);
    record.setFieldStr("supported", "powerState");
    record.setFieldInt("proactivelyReported", 1);
    record.setFieldInt("retrievable", 1);
    record.setFieldInt("nonControllable", 0);
    record.setFieldStr("instance", "");
    record.setFieldStr("configuration", R"({"ordered":false})");
    return record;  // capabilityResources and semantics left unset
}

// The library's statements for one row, through the C API.
class FloorBackup {
public:
    // Builds all SQL text once, so that write and read just prepare it. `db` is kept by reference
    // and must outlive this object. The order of mColumns decides both the SQL text and the bind
    // positions in write.
    FloorBackup(const Db& db, const std::string& table, const CapDbRecord& columns) : mDb(db), mTable(table) {
        for (const auto& column : columns.getColumns()) {
            mColumns.push_back({column.first, column.second.first});
        }
        // Every column is declared TEXT, so SQLite stores the integers bound in write as text, and
        // the integer getters used in read turn them back.
        mCreate = "CREATE TABLE IF NOT EXISTS '" + table + "' (ContainerLabel TEXT PRIMARY KEY,";
        std::string names;
        std::string values = "?";
        mUpdate = "UPDATE " + table + " SET ";
        // For columns a and b this gives "REPLACE INTO 't' (ContainerLabel, a, b) VALUES (?, ?,
        // ?);" and "UPDATE t SET a=?, b=? WHERE ContainerLabel=?;". The label is the first
        // parameter of the one and the last of the other.
        for (size_t i = 0; i < mColumns.size(); ++i) {
            mCreate += (i == 0 ? "" : " ,") + mColumns[i].name + " TEXT";
            names += ", " + mColumns[i].name;
            values += ", ?";
            mUpdate += (i == 0 ? "" : ", ") + mColumns[i].name + "=?";
        }
        mCreate += ")";
        mUpdate += " WHERE ContainerLabel=?;";
        mReplace = "REPLACE INTO '" + table + "' (ContainerLabel" + names + ") VALUES (" + values + ");";
        mSelect = "SELECT * FROM '" + table + "' WHERE ContainerLabel=?;";
    }

    // Repeats the whole sequence for each row, table creation and checks included, and prepares
    // every statement anew, because that work is part of the cost being compared.
    void write(const std::string& key, const CapDbRecord& record) {
        mDb.exec(mCreate);
        int found = 0;
        {
            if (!tableExists(mDb, mTable)) {
                fail("no table");
            }
            // The enclosing block finalizes this select before the write below, so no read cursor
            // stays open on the table while the row changes.
            Stmt select(mDb, mSelect);
            select.text(1, key);
            found = select.step();
        }
        // SQLITE_DONE on the first step means that no row has this label, so one is inserted;
        // otherwise the existing row is updated.
        const bool insert = found == SQLITE_DONE;
        Stmt statement(mDb, insert ? mReplace : mUpdate);
        // With three columns, an insert binds the label at 1 and the columns at 2 to 4; an update
        // binds the columns at 1 to 3 and the label at 4, where `position` stands after the loop.
        int position = 1;
        if (insert) {
            statement.text(position++, key);
        }
        for (const Column& column : mColumns) {
            const int at = position++;
            if (column.type == CapDbRecord::TYPE_INT64) {
                sqlite3_bind_int64(statement.get(), at, record.getFieldInt64(column.name));
            } else if (column.type == CapDbRecord::TYPE_INT) {
                sqlite3_bind_int(statement.get(), at, record.getFieldInt(column.name));
            } else {
                // Whatever getFieldStr gives for an unset field is bound as text and not as NULL,
                // since text() passes a non-null pointer. dumpTable tells the two apart, so this
                // affects the comparison with our table.
                statement.text(at, record.getFieldStr(column.name));
            }
        }
        if (!insert) {
            statement.text(position, key);
        }
        if (statement.step() != SQLITE_DONE) {
            fail("floor write");
        }
    }

    // Starts from the valueless template and fills it by column name, so the order of the result's
    // columns does not matter here. A missing row ends the run.
    CapDbRecord read(const std::string& key) {
        CapDbRecord record = benchColumns();
        if (!tableExists(mDb, mTable)) {
            fail("no table");
        }
        Stmt select(mDb, mSelect);
        select.text(1, key);
        if (select.step() != SQLITE_ROW) {
            fail("floor read");
        }
        for (int i = 0; i < sqlite3_column_count(select.get()); ++i) {
            const std::string name = sqlite3_column_name(select.get(), i);
            const auto found = record.getColumns().find(name);
            // SELECT * also returns ContainerLabel, which is the key and not a field of the
            // record.
            if (found == record.getColumns().end()) {
                continue;
            }
            if (found->second.first == CapDbRecord::TYPE_INT64) {
                record.setFieldInt64(name, sqlite3_column_int64(select.get(), i));
            } else if (found->second.first == CapDbRecord::TYPE_INT) {
                record.setFieldInt(name, sqlite3_column_int(select.get(), i));
            } else {
                record.setFieldStr(name, select.column(i));
            }
        }
        return record;
    }

private:
    const Db& mDb;
    std::string mTable;
    std::vector<Column> mColumns;
    std::string mCreate;
    std::string mUpdate;
    std::string mReplace;
    std::string mSelect;
};

// Walks the columns of `a`, so a column found just in `b` would go unnoticed; the callers pass
// records built from the same template. Each field is compared through all three getters, which
// avoids a switch on its type.
bool sameRecord(const CapDbRecord& a, const CapDbRecord& b) {
    for (const auto& column : a.getColumns()) {
        const std::string& name = column.first;
        if (a.getFieldStr(name) != b.getFieldStr(name) || a.getFieldInt(name) != b.getFieldInt(name) ||
            a.getFieldInt64(name) != b.getFieldInt64(name)) {
            return false;
        }
    }
    return true;
}

// Rows of a table in key order, as text, to compare the two sides' tables.
std::string dumpTable(const Db& db, const std::string& table) {
    Stmt statement(db, "SELECT * FROM '" + table + "' ORDER BY ContainerLabel;");
    std::string dump;
    while (statement.step() == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            // NULL is written as "~" and an empty text as nothing: a label, a NULL and an "x" give
            // "device-00000|~|x|". Columns come in table order, so two tables match just when
            // their column order matches too.
            dump += statement.column(i) + (sqlite3_column_type(statement.get(), i) == SQLITE_NULL ? "~" : "") + "|";
        }
        dump += "\n";
    }
    return dump;
}

// Even rounds run ours first, odd rounds the floor first.
void alternate(int round, const std::function<void()>& ours, const std::function<void()>& floor) {
    (round % 2 == 0 ? ours : floor)();
    (round % 2 == 0 ? floor : ours)();
}

// Milliseconds one round took on each side; the migration rounds use it as well.
struct BackupFigures {
    double ours;
    double floor;
};

// One round on fresh tables: each side inserts, updates and reads back all labels, then the two
// tables must hold the same rows. Each lambda stores its own time in `figures`, so the order they
// run in does not matter to the result.
BackupFigures backupRound(const std::string& file, int round) {
    const CapDbRecord columns = benchColumns();
    BackupFigures figures{};
    auto runOurs = [&] {
        // The objects are built before the clock starts, so the figure covers the writes and reads
        // but not their construction.
        std::vector<std::unique_ptr<CapBkupRestore>> rows;
        rows.reserve(kLabels);
        for (int i = 0; i < kLabels; ++i) {
            rows.push_back(std::make_unique<CapBkupRestore>(Capability::PROT_MOCK, label(i), kOursTable, columns));
        }
        const auto start = Clock::now();
        // The tables were dropped beforehand, so pass 0 inserts every label and pass 1 updates it.
        // Building the row is inside the timing on both sides.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < kLabels; ++i) {
                if (!rows[i]->updateOrInsertToDb(benchRow(i, round + pass))) {
                    fail("write");
                }
            }
        }
        for (int i = 0; i < kLabels; ++i) {
            CapDbRecord read = columns;
            // The last pass wrote the values of round + 1, so those are expected. The check is
            // timed on both sides alike.
            if (!rows[i]->retrieveFromDb(read) || !sameRecord(read, benchRow(i, round + 1))) {
                fail("read back");
            }
        }
        figures.ours = msSince(start);
    };
    auto runFloor = [&] {
        Db db(file);
        FloorBackup floor(db, kFloorTable, columns);
        const auto start = Clock::now();
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < kLabels; ++i) {
                floor.write(label(i), benchRow(i, round + pass));
            }
        }
        for (int i = 0; i < kLabels; ++i) {
            if (!sameRecord(floor.read(label(i)), benchRow(i, round + 1))) {
                fail("floor read back");
            }
        }
        figures.floor = msSince(start);
    };
    {
        // Dropping the tables makes the first pass insert in every round, not just the first. The
        // block closes this connection before either side runs.
        Db db(file);
        db.exec(std::string("DROP TABLE IF EXISTS ") + kOursTable + "; DROP TABLE IF EXISTS " + kFloorTable + ";");
    }
    alternate(round, runOurs, runFloor);
    Db db(file);
    if (dumpTable(db, kOursTable) != dumpTable(db, kFloorTable)) {
        fail("the two tables differ");
    }
    return figures;
}

// ---- Migration ----

void buildVersionZero(const std::string& file) {
    // Removes a file from an earlier run, whose tables would make the CREATE statements fail. A
    // new file has user_version 0, so the version need not be set.
    unlink(file.c_str());
    Db db(file);
    // The transaction opened here stays open on this connection until the COMMIT below, so the
    // 50,000 inserts are committed once instead of one by one.
    db.exec("BEGIN;"
            "CREATE TABLE AdapterCapability (ContainerLabel TEXT PRIMARY KEY,CapabilityInstances TEXT);"
            "CREATE TABLE BasicCapability (ContainerLabel TEXT PRIMARY KEY,friendlyName TEXT,additionalIdentification TEXT);"
            "CREATE TABLE PowerControllerCapability (ContainerLabel TEXT PRIMARY KEY,powerState TEXT,timeOfSample TEXT,"
            "supported TEXT);"
            "CREATE TABLE ConnCapability (ContainerLabel TEXT PRIMARY KEY,isOnline TEXT,timeOfSample TEXT,lastContact TEXT);"
            "CREATE TABLE CAP_ENDPOINT_HEALTH (ContainerLabel TEXT PRIMARY KEY,connectivity TEXT,batteryState TEXT,"
            "timeOfSample TEXT);");
    Stmt adapter(db, "INSERT INTO AdapterCapability VALUES(?, 'BasicCapability,PowerControllerCapability,EndpointHealth');");
    Stmt basic(db, "INSERT INTO BasicCapability VALUES(?, 'Lamp', '');");
    Stmt power(db, "INSERT INTO PowerControllerCapability VALUES(?, '1', '1700000000123', 'powerState');");
    Stmt conn(db, "INSERT INTO ConnCapability VALUES(?, '1', '1700000000555', '1700000000444');");
    Stmt health(db, "INSERT INTO CAP_ENDPOINT_HEALTH VALUES(?, 'value=OK,monitorType=POLL,lastChangeTimestamp="
                    "1700000000123,lastContact=1700000000100', 'value=LOW,lastChangeTimestamp=1700000000200', '5');");
    for (int i = 0; i < kRows; ++i) {
        for (Stmt* statement : {&adapter, &basic, &power, &conn, &health}) {
            // A statement that has been stepped must be reset before it can be bound again. On the
            // first turn the reset has no effect.
            sqlite3_reset(statement->get());
            statement->text(1, label(i));
            if (statement->step() != SQLITE_DONE) {
                fail("fixture row");
            }
        }
    }
    db.exec("COMMIT;");
}

// The version is kept in the database header and follows the open transaction, so within BEGIN and
// COMMIT it changes together with the tables or not at all.
void floorVersion(const Db& db, int version) {
    db.exec("PRAGMA user_version=" + std::to_string(version));
}

// Column names of a table's result, from a SELECT stepped once.
std::vector<std::string> selectColumns(const Db& db, const std::string& table) {
    // Works for an empty table too, since the names come from the statement and not from a row.
    // The select is finalized on return, before the caller alters the table.
    Stmt select(db, "SELECT * FROM " + table);
    select.step();
    return select.names();
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Tables that go from their class name to their table name in the step to version 1. An entry
// without a table in the file costs just the existence check.
const Capability::Name kRenamed[] = {
    Capability::Name::AdapterCapability,          Capability::Name::BasicCapability,
    Capability::Name::PowerControllerCapability,  Capability::Name::BrightnessControllerCapability,
    Capability::Name::ConnCapability,             Capability::Name::ReachableConnCapability,
    Capability::Name::ColorControllerCapability,  Capability::Name::ColorTemperatureControllerCapability,
    Capability::Name::AcousticEventSensorCapability, Capability::Name::ModeIndicatorCapability,
    Capability::Name::AEDCloudCapability};

// The 24-entry lists of versions 3 and 6 (one entry of each has no table).
std::vector<std::string> listTables(bool primitive) {
    using N = Capability::Name;
    std::vector<N> names = {N::PowerControllerCapability, N::BrightnessControllerCapability, N::ColorControllerCapability,
                            N::ColorTemperatureControllerCapability, N::LockControllerCapability,
                            N::ThermostatControllerCapability, N::TemperatureSensorCapability,
                            N::MotionSensorCapability, N::ContactSensorCapability};
    // True gives the list for version 3, false the one for version 6; each adds 15 names to the 9
    // shared ones.
    if (primitive) {
        names.insert(names.end(), {N::HeartbeatConnCapability, N::BatteryLevelCapability, N::DeviceIdentifyCapability,
                                   N::OtaCapability, N::EndpointHealth, N::BatteryStateCapability,
                                   N::ModeIndicatorCapability, N::AEDCloudCapability, N::PrinterControllerCapability,
                                   N::InventoryLevelSensorCapability, N::ToggleControllerCapability,
                                   N::ModeControllerCapability, N::RangeControllerCapability,
                                   N::HealthMonitorCapability, N::CommissionableCapability});
    } else {
        names.insert(names.end(), {N::BatteryLevelCapability, N::FactoryResetCapability, N::DeviceIdentifyCapability,
                                   N::EndpointHealth, N::AcousticEventSensorCapability, N::ModeIndicatorCapability,
                                   N::AEDCloudCapability, N::PrinterControllerCapability,
                                   N::InventoryLevelSensorCapability, N::ToggleControllerCapability,
                                   N::ModeControllerCapability, N::RangeControllerCapability,
                                   N::HealthMonitorCapability, N::EndpointDetectorCapability,
                                   N::CommissionableCapability});
    }
    std::vector<std::string> tables;
    for (const N name : names) {
        // The name may come out empty for an entry without a table, so callers test for that
        // before they use it in SQL.
        tables.push_back(Capability::toTableName(name));
    }
    return tables;
}

// The statements migrateIfNeeded runs on that file, in its order.
void floorMigrate(const std::string& file) {
    using Helper = smarthome::CapabilityDbVersionHelper;
    // Goes through the versions one after the other on one connection. The order matters: the
    // renames of version 1 create the names that all later steps look up. migrationRound compares
    // the outcome with the library's, so a change to a step here must keep the final tables equal.
    Db db(file);
    {
        Stmt version(db, "PRAGMA user_version");
        if (version.step() != SQLITE_ROW || version.column(0) != "0") {
            fail("not version 0");
        }
    }
    for (const Capability::Name name : kRenamed) {
        const std::string old = Capability::toClassName(name);
        if (tableExists(db, old)) {
            db.exec("ALTER TABLE " + old + " RENAME TO " + Capability::toTableName(name) + " ;");
        }
    }
    floorVersion(db, 1);

    // The new column must not exist yet, since ADD COLUMN fails on a duplicate name. CAP_ADAPTER
    // itself comes from the renames above.
    if (!tableExists(db, "CAP_ADAPTER") || columnExists(db, "CAP_ADAPTER", "CapabilityInstanceIds")) {
        fail("unexpected adapter table");
    }
    db.exec("BEGIN TRANSACTION;");
    db.exec("ALTER TABLE CAP_ADAPTER ADD COLUMN CapabilityInstanceIds TEXT ;");
    // All rows are collected first, so the select is finished before the same table is updated.
    // The map's order is arbitrary, but the dump sorts by label.
    std::unordered_map<std::string, uint32_t> counts;
    {
        Stmt rows(db, "SELECT * FROM CAP_ADAPTER ;");
        while (rows.step() == SQLITE_ROW) {
            const std::string list = rows.column(1);
            // Counts the entries of a comma-separated list: "A,B,C" has 2 commas and gives 3, "A,"
            // gives 1, since a trailing comma starts no new entry, and an empty list gives 0.
            counts[rows.column(0)] = static_cast<uint32_t>(
                list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + (list.back() == ',' ? 0 : 1));
        }
    }
    for (const auto& entry : counts) {
        Stmt update(db, "UPDATE CAP_ADAPTER SET CapabilityInstanceIds=? WHERE ContainerLabel=?;");
        // Writes one empty id per entry, that is one comma fewer than entries: 3 entries give
        // ",,", while 1 or 0 give an empty text. The test also keeps the unsigned 0 - 1 from
        // wrapping to a huge length.
        update.text(1, std::string(entry.second > 1 ? entry.second - 1 : 0, ','));
        update.text(2, entry.first);
        update.step();
    }
    floorVersion(db, 2);
    db.exec("COMMIT TRANSACTION;");

    std::vector<std::string> kept;
    for (const std::string& table : listTables(true)) {
        if (!table.empty() && tableExists(db, table)) {
            kept.push_back(table);
        }
    }
    db.exec("BEGIN TRANSACTION;");
    for (const std::string& table : kept) {
        // Read once per table; the four names added below differ from each other, so the list
        // stays good for all of them.
        const auto names = selectColumns(db, table);
        // Existing rows then read 0 for nonControllable and NULL for the three text columns.
        const std::pair<const char*, const char*> added[] = {{"nonControllable", "INTEGER DEFAULT 0"},
                                                             {"instance", "TEXT"},
                                                             {"capabilityResources", "TEXT"},
                                                             {"semantics", "TEXT"}};
        for (const auto& column : added) {
            if (!has(names, column.first)) {
                db.exec("ALTER TABLE " + table + " ADD COLUMN " + column.first + " " + column.second + " ;");
            }
        }
    }
    floorVersion(db, 3);
    db.exec("COMMIT TRANSACTION;");

    // Version 4 is written just when this table exists; version 5 follows in either case and
    // changes no table.
    if (tableExists(db, "CAP_BASIC_CAPABILITY")) {
        db.exec("BEGIN TRANSACTION;");
        const auto names = selectColumns(db, "CAP_BASIC_CAPABILITY");
        for (const char* column : {"additionalAttributes", "connections", "relationships"}) {
            if (!has(names, column)) {
                db.exec(std::string("ALTER TABLE CAP_BASIC_CAPABILITY ADD COLUMN ") + column + " TEXT ;");
            }
        }
        floorVersion(db, 4);
        db.exec("COMMIT TRANSACTION;");
    }
    floorVersion(db, 5);

    // The version 6 list differs from that of version 3, so the tables are looked up again.
    kept.clear();
    for (const std::string& table : listTables(false)) {
        if (!table.empty() && tableExists(db, table)) {
            kept.push_back(table);
        }
    }
    db.exec("BEGIN TRANSACTION;");
    for (const std::string& table : kept) {
        if (!has(selectColumns(db, table), "configuration")) {
            db.exec("ALTER TABLE " + table + " ADD COLUMN configuration TEXT ;");
        }
    }
    floorVersion(db, 6);
    db.exec("COMMIT TRANSACTION;");

    std::vector<std::string> tables;
    {
        Stmt names(db, "SELECT name FROM sqlite_master WHERE type='table';");
        while (names.step() == SQLITE_ROW) {
            // Runs a second statement while `names` is still being stepped, which SQLite allows on
            // one connection. The block finalizes both before the updates start.
            if (columnExists(db, names.column(0), "timeOfSample")) {
                tables.push_back(names.column(0));
            }
        }
    }
    const bool health = tableExists(db, "CAP_ENDPOINT_HEALTH");
    db.exec("BEGIN TRANSACTION;");
    for (const std::string& table : tables) {
        // In the fixture's TEXT columns the 0 is stored as the text "0". The name is quoted
        // because it comes from the file and not from a fixed list.
        db.exec("UPDATE \"" + table + "\" SET timeOfSample=0");
    }
    if (health) {
        // As with the adapter table, the rows are read completely before any is updated, so the
        // select does not run over rows that are changing.
        std::unordered_map<std::string, std::pair<std::string, std::string>> states;
        {
            Stmt rows(db, "SELECT ContainerLabel,connectivity,batteryState FROM CAP_ENDPOINT_HEALTH ;");
            while (rows.step() == SQLITE_ROW) {
                states[rows.column(0)] = {Helper::resetConnectivityStateTimeOfSample(rows.column(1)),
                                          Helper::resetBatteryStateTimeOfSample(rows.column(2))};
            }
        }
        for (const auto& entry : states) {
            // Each label gets two updates, one per column, both prepared anew, so the floor pays
            // for two statements per row here.
            Stmt connectivity(db, "UPDATE CAP_ENDPOINT_HEALTH SET connectivity=? WHERE ContainerLabel=?;");
            connectivity.text(1, entry.second.first);
            connectivity.text(2, entry.first);
            connectivity.step();
            Stmt battery(db, "UPDATE CAP_ENDPOINT_HEALTH SET batteryState=? WHERE ContainerLabel=?;");
            battery.text(1, entry.second.second);
            battery.text(2, entry.first);
            battery.step();
        }
    }
    floorVersion(db, 7);
    db.exec("COMMIT TRANSACTION;");
}

// Every table's layout and rows, and the version.
std::string dumpFile(const std::string& file) {
    // Includes each table's CREATE text, so differing column types or column order count as a
    // difference even when the rows match. Every table needs a ContainerLabel column, by which
    // dumpTable sorts.
    Db db(file);
    std::string dump;
    std::vector<std::string> tables;
    {
        Stmt names(db, "SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY name;");
        while (names.step() == SQLITE_ROW) {
            tables.push_back(names.column(0));
            dump += names.column(1) + "\n";
        }
    }
    for (const std::string& table : tables) {
        dump += dumpTable(db, table);
    }
    Stmt version(db, "PRAGMA user_version");
    version.step();
    return dump + "version " + version.column(0);
}

// A plain byte copy that replaces any earlier target. The source must have no open connection or
// pending transaction; buildVersionZero has closed its own by then. Both streams close on return,
// so the copy is complete before SQLite opens it.
void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

BackupFigures migrationRound(const std::string& folder, int round) {
    const std::string template_ = folder + "/v0.db";
    const std::string oursFile = folder + "/ours.db";
    const std::string floorFile = folder + "/floor.db";
    // The template is built once and stays at version 0; every round migrates fresh copies of it.
    if (round == 0) {
        buildVersionZero(template_);
    }
    copyFile(template_, oursFile);
    copyFile(template_, floorFile);
    BackupFigures figures{};
    auto runOurs = [&] {
        auto database = std::make_shared<smarthome::ThreadSafeSQLiteDatabase>(oursFile);
        const auto start = Clock::now();
        if (!smarthome::CapabilityDbVersionHelper::migrateIfNeeded(database, 7, Capability::PROT_WIFI)) {
            fail("migration");
        }
        figures.ours = msSince(start);
        // Closed after the time is taken and before dumpFile opens the file.
        database->close();
    };
    auto runFloor = [&] {
        const auto start = Clock::now();
        floorMigrate(floorFile);
        figures.floor = msSince(start);
    };
    alternate(round, runOurs, runFloor);
    if (dumpFile(oursFile) != dumpFile(floorFile)) {
        fail("the two migrated files differ");
    }
    return figures;
}

// Compares the ratio of the two medians, not the median of each round's ratio, so one slow round
// on either side hardly moves it.
void report(const char* name, const char* unit, const std::vector<double>& ours, const std::vector<double>& floor) {
    const double o = median(ours);
    const double f = median(floor);
    gReport.compare(std::string(name) + " vs the same statements through SQLite's C API", o, f, unit, o / f,
                    bench::atMost(kTarget));
}

// Callback for nftw, which stops the walk at a nonzero result. remove() deletes a directory just
// when it is empty, so the contents must come first.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so such an argument, like 0 or a negative one,
    // means a single round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // mkdtemp writes the final name into this array, so it must be writable and outlive `folder`,
    // which points into it.
    char folderTemplate[] = "/dev/shm/capdb_bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        fail("cannot make a folder on /dev/shm");
    }
    // Must be set before the database is fetched below, as its file lies under this root.
    setenv("PORT_ROOT", folder, 1);
    mkdir((std::string(folder) + "/data").c_str(), 0755);
    // The backup objects' database: the protocol's file under the root.
    const auto database = smarthome::CapabilityInstanceDbHelper::getInstance(Capability::PROT_MOCK, true);
    if (!database) {
        fail("no capability database");
    }
    std::vector<double> oursBackup, floorBackup, oursMigration, floorMigration;
    for (int round = 0; round < rounds; ++round) {
        const BackupFigures backup = backupRound(database->getPath(), round);
        oursBackup.push_back(backup.ours);
        floorBackup.push_back(backup.floor);
        const BackupFigures migration = migrationRound(folder, round);
        oursMigration.push_back(migration.ours);
        floorMigration.push_back(migration.floor);
    }
    // Reached just when every comparison held, since a difference ends the run in fail(); that is
    // what "results equal" rests on.
    printf("capdb_bench: %d labels written twice and read, a version-0 file of %d rows per table migrated; "
           "medians of %d rounds; results equal\n",
           kLabels, kRows, rounds);
    report("backup", "ms", oursBackup, floorBackup);
    report("migration", "ms", oursMigration, floorMigration);
    database->close();
    // FTW_DEPTH visits a directory after its contents, which removeEntry needs, and FTW_PHYS keeps
    // the walk from following symbolic links. At most 16 directories are held open at a time.
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return gReport.exitCode();
}
