// The migration chain of the capability database, versions 1 to 7.
#include "traitkit/CapabilityDbVersionHelper.h"

#include <sqlite3.h>

#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DatabaseAccess.h"
#include "hearthbase/JsonParse.h"
#include "MigrationSupport.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/EndpointHealth.h"

namespace smarthome {

namespace traitkit {

const SmartHomeLogger& versionLogger() {
    // Never destroyed: threads may still log while the process exits.
    static const SmartHomeLogger* logger = new SmartHomeLogger("CapabilityDbVersionHelper");
    return *logger;
}

// A rollback that fails is logged and not returned, since the callers are already reporting their
// step as failed.
void rollBack(SQLiteDatabase::Transaction& transaction, const char* operation, const char* warning) {
    if (!transaction.rollback()) {
        versionLogger().w("%s:%s", operation, warning);
    }
}

bool commitOrRollBack(SQLiteDatabase::Transaction& transaction, const char* operation, const char* rollbackWarning) {
    if (transaction.commit()) {
        return true;
    }
    // SQLite can leave a transaction open when COMMIT fails, for instance because the database is
    // busy. The explicit rollback ends it, so that the next step can begin its own.
    rollBack(transaction, operation, rollbackWarning);
    return false;
}

// For names that cannot be bound as parameters. Inside a quoted SQL identifier a double quote is
// written twice, so a"b becomes "a""b".
std::string quoteIdentifier(const std::string& name) {
    return "\"" + StringUtils::replaceAll(name, "\"", "\"\"") + "\"";
}

}  // namespace traitkit

namespace {

using traitkit::DatabaseLock;
using traitkit::makeUsable;
using traitkit::versionLogger;
using Database = CapabilityDbVersionHelper::Database;
using Name = Capability::Name;

constexpr char ROLLBACK_WARNING[] = "event=unableToRollbackTransaction";

// SQLite keeps this number in the database header and starts it at 0, so a database that was never
// given a version runs the chain from its first step.
constexpr char USER_VERSION_QUERY[] = "PRAGMA user_version";
constexpr char USER_VERSION_COLUMN[] = "user_version";
constexpr char SET_USER_VERSION[] = "PRAGMA user_version=";

constexpr char CONTAINER_LABEL[] = "ContainerLabel";
constexpr char CAP_ADAPTER[] = "CAP_ADAPTER";
constexpr char CAP_INSTANCES[] = "CapabilityInstances";
constexpr char CAP_INSTANCE_IDS[] = "CapabilityInstanceIds";
constexpr char CAP_BASIC[] = "CAP_BASIC_CAPABILITY";
constexpr char ADDITIONAL_IDENTIFICATION[] = "additionalIdentification";
constexpr char CONNECTIONS[] = "connections";
constexpr char CAP_AES[] = "CAP_ACOUSTIC_EVENT_SENSOR";
constexpr char CONFIGURATION[] = "configuration";
constexpr char NON_CONTROLLABLE[] = "nonControllable";
constexpr char TIME_OF_SAMPLE[] = "timeOfSample";
constexpr char CAP_ENDPOINT_HEALTH[] = "CAP_ENDPOINT_HEALTH";
constexpr char CONNECTIVITY[] = "connectivity";
constexpr char BATTERY_STATE[] = "batteryState";
constexpr char RESET_FAILURE_METRIC[] = "ResetTimeOfSampleFailure";
constexpr char METRIC_SOURCE[] = "CapabilityDbVersionHelper";

constexpr int NOT_FOUND = -1;
// Sixteen hex digits and seven colons.
constexpr size_t ZIGBEE_MAC_LENGTH = 23;  // eight colon-separated bytes
// Twelve hex digits and five colons.
constexpr size_t BLE_MAC_LENGTH = 17;     // six

// The tables version 1 renames, from class name to table name.
const Name RENAMED[] = {
    Name::AdapterCapability,          Name::BasicCapability,
    Name::PowerControllerCapability,  Name::BrightnessControllerCapability,
    Name::ConnCapability,             Name::ReachableConnCapability,
    Name::ColorControllerCapability,  Name::ColorTemperatureControllerCapability,
    Name::AcousticEventSensorCapability, Name::ModeIndicatorCapability,
    Name::AEDCloudCapability,
};

// The tables that get the primitive columns (version 3).
const Name PRIMITIVE_COLUMN_TABLES[] = {
    Name::PowerControllerCapability,   Name::BrightnessControllerCapability, Name::ColorControllerCapability,
    Name::ColorTemperatureControllerCapability, Name::LockControllerCapability, Name::ThermostatControllerCapability,
    Name::TemperatureSensorCapability, Name::MotionSensorCapability,       Name::ContactSensorCapability,
    Name::HeartbeatConnCapability,     Name::BatteryLevelCapability,       Name::DeviceIdentifyCapability,
    Name::OtaCapability,               Name::EndpointHealth,               Name::BatteryStateCapability,
    Name::ModeIndicatorCapability,     Name::AEDCloudCapability,           Name::PrinterControllerCapability,
    Name::InventoryLevelSensorCapability, Name::ToggleControllerCapability, Name::ModeControllerCapability,
    Name::RangeControllerCapability,   Name::HealthMonitorCapability,      Name::CommissionableCapability,
};

// The tables that get "configuration" (version 6).
const Name CONFIGURATION_TABLES[] = {
    Name::PowerControllerCapability,   Name::BrightnessControllerCapability, Name::ColorControllerCapability,
    Name::ColorTemperatureControllerCapability, Name::LockControllerCapability, Name::ThermostatControllerCapability,
    Name::TemperatureSensorCapability, Name::MotionSensorCapability,       Name::ContactSensorCapability,
    Name::BatteryLevelCapability,      Name::FactoryResetCapability,       Name::DeviceIdentifyCapability,
    Name::EndpointHealth,              Name::AcousticEventSensorCapability, Name::ModeIndicatorCapability,
    Name::AEDCloudCapability,          Name::PrinterControllerCapability,  Name::InventoryLevelSensorCapability,
    Name::ToggleControllerCapability,  Name::ModeControllerCapability,     Name::RangeControllerCapability,
    Name::HealthMonitorCapability,     Name::EndpointDetectorCapability,   Name::CommissionableCapability,
};

// Both parts are pasted into an ALTER TABLE statement without quoting, so they have to be plain
// SQL words.
struct NewColumn {
    const char* name;
    const char* type;
};

// The primitive columns, in the order they are added.
const NewColumn PRIMITIVE_COLUMNS[] = {
    {NON_CONTROLLABLE, "INTEGER"},
    {"instance", "TEXT"},
    {"capabilityResources", "TEXT"},
    {"semantics", "TEXT"},
};

// The returned pointer refers to the caller's storage and is valid while that string lives
// unchanged. The log calls need a C string that outlasts the statement that produced it.
const char* protocolText(const Capability::Protocol& protocol, std::string& storage) {
    storage = Capability::toString(protocol);
    return storage.c_str();
}

// The tables of `list` that exist, in list order (asked without the lock).
std::vector<std::string> existingTables(ThreadSafeSQLiteDatabase& database, const Name* list, size_t count) {
    std::vector<std::string> tables;
    for (size_t i = 0; i < count; ++i) {
        // HealthMonitorCapability is in both lists but has an empty table name, so it is dropped
        // here before the database is asked.
        const std::string table = Capability::toTableName(list[i]);
        if (!table.empty() && database.tableExists(table)) {
            tables.push_back(table);
        }
    }
    return tables;
}

// The index of the result column named `name`, or NOT_FOUND.
int columnIndex(const SQLiteStatement& statement, const std::string& name) {
    // The comparison is exact and the first match wins. The names belong to the prepared
    // statement, so they can be read for an empty table as well.
    for (int index = 0; index < statement.getColumnCount(); ++index) {
        if (statement.getColumnName(index) == name) {
            return index;
        }
    }
    return NOT_FOUND;
}

// The names of the result columns, each logged at debug level.
std::vector<std::string> columnNames(const SQLiteStatement& statement, const char* operation) {
    // Returns copies, so the caller can close the statement and still use the names. A table
    // without rows gives its columns too.
    std::vector<std::string> names;
    for (int index = 0; index < statement.getColumnCount(); ++index) {
        names.push_back(statement.getColumnName(index));
        versionLogger().d("%s:columnName=%s", operation, names.back().c_str());
    }
    return names;
}

// The indexes of the key column and of `valueColumn` in a result, each found
// one logged as `foundKey`/`foundValue` (debug); false, logged and rolled
// back, when either is missing (the value column's index printed first).
bool findColumns(const SQLiteStatement& rows, const char* valueColumn, const char* foundValue, int& label, int& value,
                 SQLiteDatabase::Transaction& transaction, const char* operation) {
    // The output parameters come as label, then value, and either can be NOT_FOUND after a
    // failure. Because the failing path has already rolled back, callers return false at once and
    // must not touch the transaction again.
    const auto& log = versionLogger();
    value = columnIndex(rows, valueColumn);
    label = columnIndex(rows, CONTAINER_LABEL);
    if (value != NOT_FOUND) {
        log.d("%s:event=%s,column=%d", operation, foundValue, value);
    }
    if (label != NOT_FOUND) {
        log.d("%s:event=%s,column=%d", operation, "foundContainerLabel", label);
    }
    if (value != NOT_FOUND && label != NOT_FOUND) {
        return true;
    }
    log.e("%s:event=FailedToFindColumns,action=failMigration,capInstancesColumnNumber=%d,containerLabelColumnNumber=%d",
          operation, value, label);
    traitkit::rollBack(transaction, operation, ROLLBACK_WARNING);
    return false;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

// A transaction of the locked database; logged when there is none (one is
// already open, or BEGIN failed): nothing has been changed then.
CapabilityDbVersionHelper::Transaction beginStep(ThreadSafeSQLiteDatabase& database, const char* operation) {
    auto transaction = database.beginTransaction();
    if (!transaction) {
        versionLogger().e("%s:event=beginTransactionFailed,action=failMigration", operation);
    }
    return transaction;
}

// The step's version written and its transaction committed; otherwise
// everything of the step is rolled back and the result is false.
bool finishStep(const Database& database, SQLiteDatabase::Transaction& transaction, int version,
                const char* operation) {
    // The version is written inside the step's own transaction, so the changed tables and the new
    // number take effect together. An interruption leaves either the old state with the old number
    // or the new state with the new one, and the next start can resume from it.
    if (!CapabilityDbVersionHelper::commitVersionLocked(database, version)) {
        traitkit::rollBack(transaction, operation, ROLLBACK_WARNING);
        return false;
    }
    if (!traitkit::commitOrRollBack(transaction, operation, ROLLBACK_WARNING)) {
        versionLogger().w("%s:event=unableToCommitTransaction", operation);
        return false;
    }
    return true;
}

// Under the lock and the transaction: adds the primitive columns `table`
// lacks (versions 3 and 5).
bool addPrimitiveColumnsLocked(const Database& database, const std::string& table,
                               SQLiteDatabase::Transaction& transaction, const char* operation) {
    // Works from the columns that are there, not from the version, so a table that already has
    // "instance" gets just the three others. A false result means that the transaction is already
    // rolled back, including columns added to earlier tables.
    const std::string sql = "SELECT * FROM " + table;
    auto select = database->createStatement(sql);
    if (!select || !select->step()) {
        versionLogger().e("%s:couldntGetColumnsInTable:sql=%s", operation, sql.c_str());
        traitkit::rollBack(transaction, operation, ROLLBACK_WARNING);
        return false;
    }
    const std::vector<std::string> present = columnNames(*select, operation);
    // Ends the read before the table is altered. The names were copied, and a SELECT still
    // standing on a row would otherwise stay open while ALTER TABLE changes that table.
    select.reset();
    for (const NewColumn& column : PRIMITIVE_COLUMNS) {
        // The && keeps the ALTER from running for a column that is present, which SQLite would
        // reject as a duplicate.
        if (!contains(present, column.name) &&
            !CapabilityDbVersionHelper::addColumnToCapabilityTable(database, table, column.name, column.type)) {
            traitkit::rollBack(transaction, operation, ROLLBACK_WARNING);
            return false;
        }
    }
    return true;
}

// Separates a statement that could not be prepared from one that could not be bound or run, so
// that callers can log which it was.
enum class Update { Done, NotPrepared, Failed };

// Runs an UPDATE of one column by label under the lock.
Update updateByLabel(ThreadSafeSQLiteDatabase& database, const std::string& sql, const std::string& value,
                     const std::string& label) {
    // The SQL must have the new value as its first placeholder and the label as its second. The
    // chain of && stops at a failed binding, so the statement does not run with a parameter left
    // NULL. An UPDATE that matches no row still counts as Done.
    auto statement = database.createStatement(sql);
    if (!statement) {
        return Update::NotPrepared;
    }
    return statement->bindStringParameter(1, value) && statement->bindStringParameter(2, label) && statement->step()
               ? Update::Done
               : Update::Failed;
}

}  // namespace

// Compares the version stored in the database with the wanted one and starts the chain when the
// stored one is lower: 3 against 7 calls upgrade(3, 7). An equal or higher stored version is
// accepted with true, and the tables are left alone.
bool CapabilityDbVersionHelper::migrateIfNeeded(Database database, int newVersion,
                                                const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    if (!database) {
        log.e("%s:migrateUnsuccessful:reason=databaseNull", __func__);
        return false;
    }
    if (!makeUsable(*database)) {
        log.e("%s:event=FailedToOpenDatabase,protocol", __func__);
        return false;
    }
    DatabaseLock lock(*database);
    auto statement = database->createStatement(USER_VERSION_QUERY);
    if (!statement || !statement->step()) {
        log.e("%s:couldNotGetUserVersion:sql=%s", __func__, USER_VERSION_QUERY);
        return false;
    }
    // A step can succeed and still deliver no row, and the columns may be read only while the
    // statement stands on one.
    if (statement->getStepResult() != SQLITE_ROW) {
        log.e("%s:reason=getStepResultFailed", __func__);
        return false;
    }
    for (int index = 0; index < statement->getColumnCount(); ++index) {
        const std::string name = statement->getColumnName(index);
        const int stored = statement->getColumnInt(index);
        log.d("%s:columnName=%s, columnText=%d", __func__, name.c_str(), stored);
        // A stored version above the wanted one is passed over, so this method does not call
        // downgrade.
        if (name != USER_VERSION_COLUMN || stored > newVersion) {
            continue;
        }
        if (stored == newVersion) {
            log.i("%s:bothVersionsAreEqual", __func__);
            continue;
        }
        log.i("%s:event=upgradingDatabase", __func__);
        // The query is closed while the lock is still held, and before the steps open their
        // transactions on the same database.
        statement.reset();
        lock.release();  // every step takes the lock itself
        // Has to leave the loop here: the statement is gone, so another pass would use a null
        // pointer.
        return upgrade(database, stored, newVersion, protocol);
    }
    return true;
}

// Walks a ladder in which each test looks at the old version, so all steps above it run in order:
// from 4, the steps to 5, 6 and 7 follow one another. The steps from 2 on write their version when
// they succeed. If 6 fails, the database therefore stays at 5 and the next attempt begins there. A
// new version needs its test at the end, after the tables have the shape the earlier steps leave.
bool CapabilityDbVersionHelper::upgrade(Database database, int oldVersion, int newVersion,
                                        const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    log.i("%s:oldVersion=%d, newVersion=%d", __func__, oldVersion, newVersion);
    if (!database) {
        log.e("%s:upgradeUnsuccessful:reason=databaseNull", __func__);
        return false;
    }
    if (newVersion <= oldVersion) {
        log.e("%s:upgradeUnsuccessful:reason=newVersion<=oldVersion", __func__);
        return false;
    }
    // A failed rename keeps the renames done so far and the chain goes on
    // without writing version 1.
    if (oldVersion < 1 && updateAllCapabilityTableNames(database)) {
        // The result is not looked at, because step 2 overwrites this number when it succeeds.
        commitVersion(database, 1);
    }
    if (oldVersion < 2 && !updateCapAdapterTable(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=updateCapAdapterTableFailed", __func__);
        return false;
    }
    if (oldVersion < 3 && !addPrimitiveCapabilityColumns(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=addPrimitiveCapabilityColumnsFailed", __func__);
        return false;
    }
    if (oldVersion < 4 && !updateBasicCapConnections(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=updateBasicCapConnectionsFailed", __func__);
        return false;
    }
    if (oldVersion < 5 && !addPrimitiveCapabilityColumnsToAesCapTable(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=addPrimitiveCapabilityColumnsToAesCapTableFailed", __func__);
        return false;
    }
    if (oldVersion < 6 && !addConfigurationColumnToAllCapsTable(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=addConfigurationColumnToAllCapTableFailed", __func__);
        return false;
    }
    if (oldVersion < 7 && !resetTimeOfSample(database, protocol)) {
        log.e("%s:upgradeUnsuccessful:reason=resetTimeOfSampleFailed", __func__);
        // This step alone also counts its failure, under a source that carries the protocol, such
        // as "CapabilityDbVersionHelper_PROT_BLE".
        CapMetricsHelper::recordCounter(RESET_FAILURE_METRIC,
                                        std::string(METRIC_SOURCE) + "_" + Capability::toString(protocol));
        return false;
    }
    log.i("%s:success:oldVersion=%d, newVersion=%d", __func__, oldVersion, newVersion);
    return true;
}

// Touches no table and leaves the stored version as it is; true says that a database was given and
// the versions are in descending order.
bool CapabilityDbVersionHelper::downgrade(Database database, int oldVersion, int newVersion) {
    const auto& log = versionLogger();
    log.i("%s:oldVersion=%d, newVersion=%d", __func__, oldVersion, newVersion);
    if (!database) {
        log.e("%s:downgradeUnsuccessful:reason=databaseNull", __func__);
        return false;
    }
    if (newVersion >= oldVersion) {
        log.e("%s:downgradeUnsuccessful:reason=oldVersion<=newVersion", __func__);
        return false;
    }
    log.i("%s:success:oldVersion=%d, newVersion=%d", __func__, oldVersion, newVersion);
    return true;
}

// Takes the lock, so code that already holds it calls commitVersionLocked instead. The steps use
// this form when they have nothing to change and the number is the whole migration.
bool CapabilityDbVersionHelper::commitVersion(Database database, int version) {
    if (!database) {
        versionLogger().e("%s:migrateUnsuccessful:reason=databaseNull", __func__);
        return false;
    }
    DatabaseLock lock(*database);
    return commitVersionLocked(database, version);
}

// The caller must hold the database lock. Inside a transaction the new number becomes final with
// the commit and disappears with a rollback; outside one it takes effect at once.
bool CapabilityDbVersionHelper::commitVersionLocked(Database database, int version) {
    const auto& log = versionLogger();
    if (!database) {
        log.e("%s:migrateUnsuccessful:reason=databaseNull", __func__);
        return false;
    }
    auto statement = database->createStatement(SET_USER_VERSION + std::to_string(version));
    if (!statement) {
        log.e("%s:reason=createStatementFailed=%s", __func__, SET_USER_VERSION);
        return false;
    }
    if (!statement->step()) {
        log.e("%s:reason=commitVersionFailed", __func__);
        return false;
    }
    // Ends the statement here, before finishStep goes on to commit.
    statement->finalize();
    log.i("%s:committedNewVersion:version=%d", __func__, version);
    return true;
}

// Moves tables from their class name to their table name, for example from
// "PowerControllerCapability" to "CAP_POWER_CONTROLLER". It runs without a surrounding transaction
// and stops at the first failure. Running it again is harmless to the tables already renamed:
// their old name is no longer found, so they are skipped.
bool CapabilityDbVersionHelper::updateAllCapabilityTableNames(Database database) {
    for (const Name name : RENAMED) {
        const std::string oldName = Capability::toClassName(name);
        if (!database->tableExists(oldName)) {
            continue;
        }
        if (!updateCapabilityTableName(database, oldName, Capability::toTableName(name))) {
            return false;
        }
        versionLogger().d("%s:MigrationSuccessful, table=%s", __func__, oldName.c_str());
    }
    return true;
}

bool CapabilityDbVersionHelper::updateCapabilityTableName(Database database, std::string oldName,
                                                          std::string newName) {
    const auto& log = versionLogger();
    // Table names cannot be bound, so they are pasted in. Both come from the fixed capability
    // table and not from the database.
    const std::string sql = "ALTER TABLE " + oldName + " RENAME TO " + newName + " ;";
    // Taken per rename, after the caller has asked whether the old table exists.
    DatabaseLock lock(*database);
    auto statement = database->createStatement(sql);
    if (!statement) {
        log.e("%s:reason=createSqlStatementFailed,table=%s", __func__, oldName.c_str());
        log.d("%s:sqlQuery=%s", __func__, sql.c_str());
        return false;
    }
    if (!statement->step()) {
        log.e("%s:reason=executeQueryUnsuccessful", __func__);
        return false;
    }
    return true;
}

// Step 2 adds the column CapabilityInstanceIds to the adapter table and fills it to match the
// number of instances listed in each row. With no adapter table, or with the column already there,
// writing the version is enough.
bool CapabilityDbVersionHelper::updateCapAdapterTable(Database database, const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    const char* protocolName = protocolText(protocol, text);
    log.i("%s:protocol=%s", __func__, protocolName);
    if (!database->tableExists(CAP_ADAPTER)) {
        log.i("%s:protocol=%s, event=%s tableDoesNotExist, action=CommitNewVersionAndSucceed", __func__, protocolName,
              CAP_ADAPTER);
        return commitVersion(database, 2);
    }
    // Asked before the lock is taken, like the table check above. It also keeps the ALTER below
    // from failing on a column that exists.
    if (database->columnExists(CAP_ADAPTER, CAP_INSTANCE_IDS)) {
        log.i("%s:protocol=%s, event=%s columnAlreadyExists, action=CommitNewVersionAndSucceed", __func__,
              protocolName, CAP_INSTANCE_IDS);
        return commitVersion(database, 2);
    }
    const std::string alter = std::string("ALTER TABLE ") + CAP_ADAPTER + " ADD COLUMN " + CAP_INSTANCE_IDS + " TEXT" +
                              " ;";
    log.d("%s:alterQuery=%s", __func__, alter.c_str());

    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    if (!transaction) {
        return false;
    }
    auto statement = database->createStatement(alter);
    if (!statement || !statement->step()) {
        if (!statement) {
            log.e("%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,step=alterTable", __func__);
        } else {
            log.e("%s:event=CannotExecuteSQLQuery,reason=StatementExecutionFailed,step=alterTable", __func__);
        }
        log.d("%s:alterQuery=%s", __func__, alter.c_str());
        // SQLite undoes ALTER TABLE with the transaction, so a failure from here on also removes
        // the new column.
        traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
        return false;
    }
    statement.reset();

    const std::string select = std::string("SELECT * FROM ") + CAP_ADAPTER + " ;";
    log.d("%s:selectQuery=%s", __func__, select.c_str());
    // The first step is done in the condition below, so the loop further down begins with a row
    // already loaded, or with SQLITE_DONE when the table is empty.
    auto rows = database->createStatement(select);
    if (!rows || !rows->step()) {
        if (!rows) {
            log.e("%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,step=getEntries", __func__);
        } else {
            log.e("%s:event=CannotExecuteSQLQuery,reason=StatementExecutionFailed,step=getEntries", __func__);
        }
        log.d("%s:selectQuery=%s", __func__, select.c_str());
        traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
        return false;
    }
    int labelColumn = NOT_FOUND;
    int instancesColumn = NOT_FOUND;
    // On failure the helper has logged and rolled back already.
    if (!findColumns(*rows, CAP_INSTANCES, "foundCapInstances", labelColumn, instancesColumn, *transaction, __func__)) {
        return false;
    }
    // Collected in full before anything is written, so the table is not updated while the SELECT
    // is still walking over it. Rows that share a label share one entry: the last count read is
    // kept and later written to all of them.
    std::unordered_map<std::string, uint32_t> counts;
    while (rows->getStepResult() != SQLITE_DONE) {
        const std::string label = rows->getColumnText(labelColumn);
        const std::string list = rows->getColumnText(instancesColumn);
        log.d("%s:containerLabel='%s',instancesStr='%s'", __func__, label.c_str(), list.c_str());
        // The instances are a comma-separated list, and just their number is needed.
        counts[label] = static_cast<uint32_t>(StringUtils::split(list, ',').size());
        if (!rows->step()) {
            break;
        }
    }
    // Closes the SELECT before the updates and the commit.
    rows.reset();

    // The value comes first and the label second, as updateByLabel binds them.
    const std::string update =
        std::string("UPDATE ") + CAP_ADAPTER + " SET " + CAP_INSTANCE_IDS + "=? WHERE " + CONTAINER_LABEL + "=?;";
    // A count of 3 stores two commas. Counts of 1 and 0 both store an empty text, and the
    // condition on the count keeps 0 - 1 from wrapping round to a huge unsigned length.
    for (const auto& entry : counts) {
        log.d("%s:entry=(containerLabel='%s',instanceCount=%d)", __func__, entry.first.c_str(),
              static_cast<int>(entry.second));
        // One empty identifier per instance: count - 1 commas.
        const std::string ids(entry.second > 1 ? entry.second - 1 : 0, ',');
        log.d("%s:updateQuery=%s", __func__, update.c_str());
        const Update result = updateByLabel(*database, update, ids, entry.first);
        if (result != Update::Done) {
            if (result == Update::NotPrepared) {
                log.e("%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,step=updateTable", __func__);
            } else {
                log.e("%s:event=CannotExecuteSQLQuery,reason=StatementExecutionFailed,step=updateTable", __func__);
            }
            log.d("%s:updateQuery=%s", __func__, update.c_str());
            // One failed row undoes the whole step, including the rows already updated and the new
            // column.
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
    }
    if (!finishStep(database, *transaction, 2, __func__)) {
        return false;
    }
    log.i("%s:event=migrationSuccessful,protocol=%s", __func__, protocolName);
    return true;
}

// Step 3 gives the listed capability tables the columns nonControllable, instance,
// capabilityResources and semantics. All tables share one transaction, so a failure in the last
// one also takes the columns away from the first.
bool CapabilityDbVersionHelper::addPrimitiveCapabilityColumns(Database database,
                                                              const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    log.i("%s:protocol=%s", __func__, protocolText(protocol, text));
    // The list is fixed before the lock is taken; a listed table that does not exist in this
    // database is left out and is no error.
    const std::vector<std::string> tables = existingTables(
        *database, PRIMITIVE_COLUMN_TABLES, sizeof(PRIMITIVE_COLUMN_TABLES) / sizeof(PRIMITIVE_COLUMN_TABLES[0]));
    log.i("%s:addingPrimitiveCapabilityColumns", __func__);
    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    if (!transaction) {
        return false;
    }
    for (const std::string& table : tables) {
        if (!addPrimitiveColumnsLocked(database, table, *transaction, __func__)) {
            // The helper has rolled back before it returned false.
            return false;
        }
    }
    return finishStep(database, *transaction, 3, __func__);
}

// Expects the caller to hold the lock and to roll back when this fails, since it knows nothing of
// a transaction. The three names go into the SQL as they are, so they must come from fixed lists
// and not from stored data.
bool CapabilityDbVersionHelper::addColumnToCapabilityTable(Database database, const std::string& table,
                                                           const std::string& column, const std::string& type) {
    std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + column + " " + type;
    if (column == NON_CONTROLLABLE) {
        // With the default, rows that already exist read 0 in the new column. The other columns
        // have none and read NULL there.
        sql += " DEFAULT 0";
    }
    sql += " ;";
    auto statement = database->createStatement(sql);
    if (!statement || !statement->step()) {
        versionLogger().e(
            "%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,step=alterTable,failedTableName=%s,"
            "failedColumnName=%s",
            __func__, table.c_str(), column.c_str());
        return false;
    }
    return true;
}

// Runs the statement itself, so it must be given one that is prepared and not yet stepped. On
// failure it logs and rolls back, and the caller has just to return false. A null statement counts
// as a failure; a null transaction means that there is nothing to roll back.
bool CapabilityDbVersionHelper::statementSucceeded(const Statement& statement, const Transaction& transaction) {
    if (statement && statement->step()) {
        return true;
    }
    if (!statement) {
        versionLogger().e("%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,step=alterTable", __func__);
    } else {
        versionLogger().e("%s:event=CannotExecuteSQLQuery,reason=StatementExecutionFailed,step=alterTable", __func__);
    }
    if (transaction) {
        traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
    }
    return false;
}

// Step 4 adds three text columns to the basic capability table. For BLE databases it then derives
// the new connections value of a row from the JSON in its additionalIdentification column.
bool CapabilityDbVersionHelper::updateBasicCapConnections(Database database, const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    const char* protocolName = protocolText(protocol, text);
    if (!database->tableExists(CAP_BASIC)) {
        // Without the table there is nothing to convert, and this also covers databases of
        // protocols that do not use it.
        return commitVersion(database, 4);
    }
    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    if (!transaction) {
        return false;
    }
    const std::string columnsQuery = std::string("SELECT * FROM ") + CAP_BASIC;
    auto columns = database->createStatement(columnsQuery);
    if (!columns || !columns->step()) {
        log.e("%s:couldntGetColumnsInTable:sql=%s", __func__, columnsQuery.c_str());
        traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
        return false;
    }
    const std::vector<std::string> present = columnNames(*columns, __func__);
    // Closed before the ALTER statements below change the same table; the names in `present` are
    // copies.
    columns.reset();
    // Must be taken from the names read before the ALTER statements: afterwards the column exists
    // in either case, and the code could no longer tell a new, empty column from one with data.
    const bool hadConnections = contains(present, CONNECTIONS);

    const char* added[] = {"additionalAttributes", CONNECTIONS, "relationships"};
    // The index serves the log texts alone; whether a column is added depends on its absence, so a
    // table that has some of the three gets the rest.
    for (size_t i = 0; i < sizeof(added) / sizeof(added[0]); ++i) {
        if (contains(present, added[i])) {
            continue;
        }
        const std::string alter = std::string("ALTER TABLE ") + CAP_BASIC + " ADD COLUMN " + added[i] + " TEXT" + " ;";
        if (i == 0) {
            log.d("%s:alterQuery1=%s", __func__, alter.c_str());
        } else if (i == 1) {
            log.d("%s:alterQuery2=%s", __func__, alter.c_str());
        } else {
            log.d("%s:alterQuery3=%s", __func__, alter.c_str());
        }
        // The helper runs the statement and has rolled back on failure, so columns added in
        // earlier rounds go too.
        if (!statementSucceeded(database->createStatement(alter), transaction)) {
            if (i == 0) {
                log.e("%s:FailedToAlterQuery=%s,", __func__, alter.c_str());
            } else {
                log.e("%s:FailedToAlterQuery=%s", __func__, alter.c_str());
            }
            return false;
        }
    }
    log.d("%s:protocol=%s", __func__, protocolName);

    // Values are written just when this step created the column. If connections was there before,
    // its contents are kept.
    if (protocol == Capability::PROT_BLE && !hadConnections) {
        const std::string select = std::string("SELECT * FROM ") + CAP_BASIC + " ;";
        log.d("%s:selectQuery=%s", __func__, select.c_str());
        Statement rows = database->createStatement(select);
        if (!statementSucceeded(rows, transaction)) {
            log.d("%s:selectQuery=%s", __func__, select.c_str());
            return false;
        }
        int labelColumn = NOT_FOUND;
        int identificationColumn = NOT_FOUND;
        // This reads the table after the ALTER, but the column it needs is the older
        // additionalIdentification, and a table without it fails the step.
        if (!findColumns(*rows, ADDITIONAL_IDENTIFICATION, "foundAdditionalIdentification", labelColumn,
                         identificationColumn, *transaction, __func__)) {
            return false;
        }
        // Keyed by label and filled before the first UPDATE, so the table is not changed under the
        // open SELECT.
        std::unordered_map<std::string, std::string> connections;
        while (rows->getStepResult() != SQLITE_DONE) {
            // An identification that cannot be parsed gives an empty text, which is stored as
            // such; it does not fail the migration.
            connections[rows->getColumnText(labelColumn)] =
                parseAdditonalIdentificationToConnections(rows->getColumnText(identificationColumn));
            if (!rows->step()) {
                break;
            }
        }
        // The read must be over before the rows are rewritten and the transaction is committed.
        rows.reset();
        const std::string update =
            std::string("UPDATE ") + CAP_BASIC + " SET " + CONNECTIONS + "=? WHERE " + CONTAINER_LABEL + "=?;";
        for (const auto& entry : connections) {
            log.d("%s:entry=(containerLabel='%s',connectionsStr=%s)", __func__, entry.first.c_str(),
                  entry.second.c_str());
            log.d("%s:updateQuery=%s", __func__, update.c_str());
            Statement statement = database->createStatement(update);
            // The connections text is bound first and the label second, matching the placeholders.
            // Binding also keeps quotes inside the JSON from ending the SQL text.
            if (statement && (!statement->bindStringParameter(1, entry.second) ||
                              !statement->bindStringParameter(2, entry.first))) {
                statement.reset();  // a binding that fails counts as a statement that cannot run
            }
            if (!statementSucceeded(statement, transaction)) {
                log.d("%s:selectQuery=%s", __func__, select.c_str());
                return false;
            }
        }
    }
    if (!finishStep(database, *transaction, 4, __func__)) {
        return false;
    }
    log.i("%s:event=migrationSuccessful,protocol=%s", __func__, protocolName);
    return true;
}

// Turns the array networkInterfaceIdentifiers of a JSON object into the text of a connection list.
// The kind of a connection is told from the length of its address: 23 characters make a ZIGBEE
// entry and 17 a BLE entry. Text that is not JSON, or that lacks the array, gives an empty string.
std::string CapabilityDbVersionHelper::parseAdditonalIdentificationToConnections(
    std::string additionalIdentification) {
    const auto& log = versionLogger();
    JsonDocument document;
    std::string error;
    if (!parseJson(document, additionalIdentification, &error)) {
        log.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s", __func__,
              error.c_str(), additionalIdentification.c_str());
        return "";
    }
    const char* key = "networkInterfaceIdentifiers";
    const JsonValue* identifiers = nullptr;
    // Checked before the lookup, as valid JSON can also be a bare number or an array, and
    // FindMember may be used on an object only.
    if (document.IsObject()) {
        const auto member = document.FindMember(key);
        // The pointer refers into `document`, which therefore has to outlive the loop below. A
        // member of another type is treated like a missing one.
        identifiers = member != document.MemberEnd() && member->value.IsArray() ? &member->value : nullptr;
    }
    if (identifiers == nullptr) {
        log.e("%s:event=parserError,reason=valueNotAnArray,action=invalid,key=%s", __func__, key);
        log.w("%s:couldntRetrieveNetworkInterfaceIdentifiers", __func__);
        return "";
    }
    Capability::Connections::List list;
    for (const JsonValue& element : identifiers->GetArray()) {
        // Elements that are not objects are skipped without a log line, and the remaining ones
        // still count.
        if (!element.IsObject()) {
            continue;
        }
        // Declared inside the loop so that an element without a type or value does not inherit
        // those of the one before it.
        std::string type;
        std::string value;
        // Goes through the members by name, so their order does not matter; if a name occurs
        // twice, the later one wins.
        for (const auto& member : element.GetObject()) {
            const std::string name(member.name.GetString(), member.name.GetStringLength());
            // A member that is not a string leaves its field empty.
            const std::string content =
                member.value.IsString() ? std::string(member.value.GetString(), member.value.GetStringLength()) : "";
            if (name == "type") {
                type = content;
            } else if (name == "value") {
                value = content;
            } else {
                log.w("%s:unhandledKeyInJSONObject,key=%s", __func__, name.c_str());
            }
        }
        // Tested after all members are read, because the type may come behind the value. Other
        // identifier types are ignored, and so is an address that was missing or not a string.
        if (type != "MAC_ADDRESS" || value.empty()) {
            continue;
        }
        // The length alone decides; the characters are not checked for being hex digits and
        // colons.
        if (value.size() == ZIGBEE_MAC_LENGTH) {
            list.push_back(std::make_shared<V3API::ZIGBEE>(value));
        } else if (value.size() == BLE_MAC_LENGTH) {
            list.push_back(std::make_shared<V3API::BLE>(value));
        } else {
            log.w("%s:unsupportedMacAddressLength,value=%s", __func__, value.c_str());
        }
    }
    // Also reached with an empty list, when no element of the array qualified.
    return Capability::toString(Capability::Connections(std::move(list)));
}

// Step 5 brings the acoustic event table, which is absent from the list of step 3, the same four
// columns. It concerns PROT_TESSEL databases that have this table; the others just get the new
// version number.
bool CapabilityDbVersionHelper::addPrimitiveCapabilityColumnsToAesCapTable(Database database,
                                                                           const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    log.i("%s:protocol=%s", __func__, protocolText(protocol, text));
    if (protocol != Capability::PROT_TESSEL || !database->tableExists(CAP_AES)) {
        return commitVersion(database, 5);
    }
    log.i("%s:addingPrimitiveCapabilityColumns", __func__);
    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    // Either way out leaves no transaction open: none was begun, or the helper has rolled it back.
    if (!transaction || !addPrimitiveColumnsLocked(database, CAP_AES, *transaction, __func__)) {
        return false;
    }
    return finishStep(database, *transaction, 5, __func__);
}

// Step 6 adds a text column named configuration to the listed tables that lack it. It has its own
// list: FactoryResetCapability and EndpointDetectorCapability are in this one and not in that of
// step 3, while OtaCapability and BatteryStateCapability are just in the other.
bool CapabilityDbVersionHelper::addConfigurationColumnToAllCapsTable(Database database,
                                                                     const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    log.i("%s:protocol=%s", __func__, protocolText(protocol, text));
    const std::vector<std::string> tables = existingTables(
        *database, CONFIGURATION_TABLES, sizeof(CONFIGURATION_TABLES) / sizeof(CONFIGURATION_TABLES[0]));
    log.i("%s:addingConfigurationCapabilityColumnIfMissing", __func__);
    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    if (!transaction) {
        return false;
    }
    // Looks at each table's columns before altering it, so a table that already has the column
    // passes without an error.
    for (const std::string& table : tables) {
        const std::string sql = "SELECT * FROM " + table;
        auto select = database->createStatement(sql);
        if (!select || !select->step()) {
            log.e("%s:couldntGetColumnsInTable:sql=%s", __func__, sql.c_str());
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
        const bool hasConfiguration = contains(columnNames(*select, __func__), CONFIGURATION);
        // The answer is already taken from the names, and the SELECT has to end before the same
        // table is altered.
        select.reset();
        if (!hasConfiguration && !addColumnToCapabilityTable(database, table, CONFIGURATION, "TEXT")) {
            // Needed here because addColumnToCapabilityTable reports a failure without rolling
            // back.
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
    }
    return finishStep(database, *transaction, 6, __func__);
}

// Step 7 sets the stored sample times to zero. It does so in two places: in the column
// timeOfSample wherever a table has one, and in the times held inside the connectivity and
// batteryState texts of the endpoint health table. Both belong to one transaction, so they are
// reset together or not at all.
bool CapabilityDbVersionHelper::resetTimeOfSample(Database database, const Capability::Protocol& protocol) {
    const auto& log = versionLogger();
    std::string text;
    log.i("%s:protocol=%s", __func__, protocolText(protocol, text));
    std::vector<std::string> names;
    // The tables are taken from the database and not from a list of capabilities, so a table of
    // any name is included if it has the column.
    if (!database->getTableNames(names)) {
        log.e("%s:event=failedToGetTablesFromDB", __func__);
        return false;
    }
    std::vector<std::string> tables;
    for (const std::string& name : names) {
        if (database->columnExists(name, TIME_OF_SAMPLE)) {
            tables.push_back(name);
        } else {
            log.i("%s:event=%s columnDoesNotExist, action=checkNextTable", __func__, TIME_OF_SAMPLE);
        }
    }
    // Asked before the lock, like the names and columns above, and kept for the part inside the
    // transaction.
    const bool hasEndpointHealth = database->tableExists(CAP_ENDPOINT_HEALTH);
    log.i("%s:resettingTimeOfSample", __func__);

    DatabaseLock lock(*database);
    const auto transaction = beginStep(*database, __func__);
    if (!transaction) {
        return false;
    }
    for (const std::string& table : tables) {
        // The names come from the file itself: quoted, so no name can
        // change what the statement does.
        const std::string sql = "UPDATE " + traitkit::quoteIdentifier(table) + " SET " + TIME_OF_SAMPLE + "=0";
        auto statement = database->createStatement(sql);
        if (!statement || !statement->step()) {
            log.e("%s:couldntUpdateTable:sql=%s", __func__, sql.c_str());
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
    }
    // This table needs its own treatment because its times are embedded in text, which one UPDATE
    // with a constant cannot reach. If it has a timeOfSample column as well, the loop above has
    // reset that already.
    if (hasEndpointHealth) {
        log.i("%s:resettingTimeOfSampleForEphCap", __func__);
        const std::string select = std::string("SELECT ") + CONTAINER_LABEL + "," + CONNECTIVITY + "," +
                                   BATTERY_STATE + " FROM " + CAP_ENDPOINT_HEALTH + " ;";
        log.d("%s:selectQuery=%s", __func__, select.c_str());
        auto rows = database->createStatement(select);
        if (!rows || !rows->step()) {
            log.e("%s:couldntSelectTable:sql=%s", __func__, select.c_str());
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
        // Looked up by name although the SELECT fixes the order, so the reading below does not
        // depend on that order. One missing column is enough to fail the step.
        const int labelColumn = columnIndex(*rows, CONTAINER_LABEL);
        const int connectivityColumn = columnIndex(*rows, CONNECTIVITY);
        const int batteryColumn = columnIndex(*rows, BATTERY_STATE);
        log.d("%s:event=foundContainerLabel,column=%d", __func__, labelColumn);
        log.d("%s:event=foundConnectivity,column=%d", __func__, connectivityColumn);
        log.d("%s:event=foundBatterState,column=%d", __func__, batteryColumn);
        if (labelColumn == NOT_FOUND || connectivityColumn == NOT_FOUND || batteryColumn == NOT_FOUND) {
            log.e("%s:event=FailedToFindColumns,action=failMigration", __func__);
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
            return false;
        }
        // Under the label, the first text is the new connectivity and the second the new battery
        // state. They are computed while reading and written after the SELECT is closed.
        std::unordered_map<std::string, std::pair<std::string, std::string>> states;
        while (rows->getStepResult() != SQLITE_DONE) {
            states[rows->getColumnText(labelColumn)] = {
                resetConnectivityStateTimeOfSample(rows->getColumnText(connectivityColumn)),
                resetBatteryStateTimeOfSample(rows->getColumnText(batteryColumn))};
            if (!rows->step()) {
                break;
            }
        }
        // Closed before the same table is updated below.
        rows.reset();
        const std::string updateConnectivity = std::string("UPDATE ") + CAP_ENDPOINT_HEALTH + " SET " + CONNECTIVITY +
                                               "=? WHERE " + CONTAINER_LABEL + "=?;";
        const std::string updateBattery = std::string("UPDATE ") + CAP_ENDPOINT_HEALTH + " SET " + BATTERY_STATE +
                                          "=? WHERE " + CONTAINER_LABEL + "=?;";
        for (const auto& entry : states) {
            log.d("%s:entry=(containerLabel='%s',connStateStr=%s, batteryStateStr=%s)", __func__,
                  entry.first.c_str(), entry.second.first.c_str(), entry.second.second.c_str());
            log.d("%s:updateConnQuery=%s", __func__, updateConnectivity.c_str());
            // The two columns are written one after the other. The battery update is tried just
            // when this one has succeeded, and the flag then tells the error log which of the two
            // statements failed.
            const bool connectivityDone =
                updateByLabel(*database, updateConnectivity, entry.second.first, entry.first) == Update::Done;
            if (connectivityDone) {
                log.d("%s:updateBatteryQuery=%s", __func__, updateBattery.c_str());
            }
            if (!connectivityDone ||
                updateByLabel(*database, updateBattery, entry.second.second, entry.first) != Update::Done) {
                log.e("%s:couldntUpdateTable:sql=%s", __func__,
                      (connectivityDone ? updateBattery : updateConnectivity).c_str());
                // Undoes the zeroed columns of the other tables as well, so that the step can be
                // repeated from the start.
                traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
                return false;
            }
        }
    }
    return finishStep(database, *transaction, 7, __func__);
}

// Reads the text into a Connectivity, changes its two times and writes it back with the matching
// output operator, so the other fields pass through as they were read.
std::string CapabilityDbVersionHelper::resetConnectivityStateTimeOfSample(const std::string& text) {
    EndpointHealth::Connectivity connectivity;
    std::istringstream in(text);
    in >> connectivity;
    // A default time point is the clock's epoch, that is, zero; this matches the 0 written to the
    // timeOfSample columns.
    connectivity.lastChangeTimestamp = CapTimePoint();
    connectivity.lastContact = CapTimePoint();
    std::ostringstream out;
    out << connectivity;
    return out.str();
}

// Works like the connectivity version, but this state has a single time that is reset.
std::string CapabilityDbVersionHelper::resetBatteryStateTimeOfSample(const std::string& text) {
    EndpointHealth::BatteryState battery;
    std::istringstream in(text);
    in >> battery;
    battery.lastChangeTimestamp = CapTimePoint();
    std::ostringstream out;
    out << battery;
    return out.str();
}

}  // namespace smarthome
