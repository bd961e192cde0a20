// The repair of the earlier Wi-Fi adapter's database into the layout of
// version 0 of the capability database.
#include <string>
#include <vector>

#include "DatabaseAccess.h"
#include "MigrationSupport.h"
#include "traitkit/CapabilityDbVersionHelper.h"

namespace smarthome {

namespace {

using traitkit::DatabaseLock;
using traitkit::versionLogger;
using Name = Capability::Name;

constexpr char ROLLBACK_WARNING[] = "reason=unableToRollbackTransaction";
// Inclusive upper bound of the loop in repairStatements that casts each integer from 0 to Name, so
// that loop builds 35 replacements. A larger value would cast integers that may have no
// enumerator.
constexpr int LAST_CAPABILITY_NAME = 34;

constexpr char CAP_ADAPTER[] = "CAP_ADAPTER";
constexpr char CAP_BASIC[] = "CAP_BASIC_CAPABILITY";

// The three removals of brackets and blanks in one list column: the
// replace arguments are SQL string literals in double quotes.
void addBracketRemovals(std::vector<std::string>& statements, const std::string& table, const std::string& column) {
    // Each tail completes the text `replace(column`. The three statements run one after another on
    // the same column, so a stored `[a, b]` becomes `a, b]`, then `a, b`, then `a,b`.
    const char* tails[] = {R"(, "[", "");)", R"(, "]", "");)", R"(, " ", "");)"};
    for (const char* tail : tails) {
        statements.push_back("UPDATE " + table + " set " + column + " = replace(" + column + tail);
    }
}

// Every statement of the repair, built before any runs.
std::vector<std::string> repairStatements(ThreadSafeSQLiteDatabase& database) {
    // The list column changes its name from Capability_Instances to CapabilityInstances, so the
    // table is rebuilt and its rows are copied. The rename has to come first, because it frees the
    // name CAP_ADAPTER for the new table.
    std::vector<std::string> statements = {
        "ALTER TABLE CAP_ADAPTER RENAME TO CAP_ADAPTER_OLD;",
        "CREATE TABLE CAP_ADAPTER (ContainerLabel TEXT PRIMARY KEY,CapabilityInstances TEXT);",
        "INSERT INTO CAP_ADAPTER (ContainerLabel, CapabilityInstances) SELECT ContainerLabel,Capability_Instances "
        "FROM CAP_ADAPTER_OLD;",
    };
    // From here on the statements work on the new table, so they must stay behind the copy.
    addBracketRemovals(statements, CAP_ADAPTER, "CapabilityInstances");
    // Table names in the lists become class names; a type without a table
    // gives an empty search text, which changes nothing.
    for (int value = 0; value <= LAST_CAPABILITY_NAME; ++value) {
        const auto name = static_cast<Name>(value);
        // SQLite's replace changes each occurrence in the text, so one statement per name covers
        // the lists of all rows.
        statements.push_back(R"(UPDATE CAP_ADAPTER set CapabilityInstances = replace(CapabilityInstances, ")" +
                             Capability::toTableName(name) + R"(", ")" + Capability::toClassName(name) + "\");\n");
    }
    statements.push_back("DROP TABLE CAP_ADAPTER_OLD;");
    // Altering a table that does not exist would fail and undo the whole repair, so optional
    // tables are looked up while the list is being built.
    if (database.tableExists(CAP_BASIC)) {
        const std::string table = CAP_BASIC;
        addBracketRemovals(statements, table, "DisplayCategories");
        statements.push_back("ALTER TABLE " + table + " ADD COLUMN additionalIdentification TEXT;");
        statements.push_back("ALTER TABLE " + table + " ADD COLUMN identifiers TEXT;");
    }
    const Name controllers[] = {Name::PowerControllerCapability, Name::BrightnessControllerCapability,
                                Name::ColorControllerCapability, Name::ColorTemperatureControllerCapability};
    for (const Name controller : controllers) {
        const std::string table = Capability::toTableName(controller);
        if (!database.tableExists(table)) {
            continue;
        }
        addBracketRemovals(statements, table, "supported");
        statements.push_back("ALTER TABLE " + table + " ADD COLUMN timeOfSample INTEGER;");
        // Existing rows hold NULL in a column that was just added; they take their sample time
        // from lastChangeTimestamp. The column must exist before this statement is prepared.
        statements.push_back("UPDATE " + table + " set timeOfSample = lastChangeTimestamp;");
        if (controller == Name::ColorControllerCapability || controller == Name::ColorTemperatureControllerCapability) {
            statements.push_back("ALTER TABLE " + table + " ADD COLUMN colorMode TEXT;");
        }
    }
    return statements;
}

}  // namespace

// Gives true when the statements were committed or when there is no CAP_ADAPTER table to repair.
// Gives false for a null database, for one that can be neither opened nor initialized, and for a
// failed transaction.
bool CapabilityDbVersionHelper::fixLegacyWifiAdapterDbFile(Database database) {
    const auto& log = versionLogger();
    if (!database) {
        log.e("%s:event=FailedToOpenDatabase", __func__);
        return false;
    }
    // A database that is already open is used as it is; initialize is tried only after open has
    // failed.
    if (!database->isDatabaseReady()) {
        log.d("%s:Database has not been opened yet", __func__);
        if (!database->open()) {
            log.d("%s:Database has not been initialized", __func__);
            if (!database->initialize()) {
                log.e("%s:event=FailedToOpenDatabase", __func__);
                return false;
            }
        }
    }
    // Without the adapter table there is nothing to convert, so version 0 is committed straight
    // away and the result is success.
    if (!database->tableExists(CAP_ADAPTER)) {
        log.e("%s:Unable to find CAP_ADAPTER", __func__);
        commitVersion(database, 0);
        database->close();
        return true;
    }
    const std::vector<std::string> statements = repairStatements(*database);

    DatabaseLock lock(*database);
    const auto transaction = database->beginTransaction();
    bool repaired = transaction != nullptr;
    if (!repaired) {
        log.e("%s:event=beginTransactionFailed", __func__);
    }
    // The flag is part of the loop condition, so the first failure ends the loop and the rollback
    // runs once. If no transaction began, both the loop and the commit below are skipped.
    for (size_t i = 0; repaired && i < statements.size(); ++i) {
        auto statement = database->createStatement(statements[i]);
        if (!statement) {
            log.w("%s:reason=unableToCreateStatement, sqlQuery=%s", __func__, statements[i].c_str());
            repaired = false;
        } else if (!statement->step()) {
            log.e("%s:reason=executeQueryUnsuccessful", __func__);
            repaired = false;
        }
        if (!repaired) {
            // The statement is let go before the rollback, so that it is not still open on the
            // connection when the transaction ends.
            statement.reset();
            traitkit::rollBack(*transaction, __func__, ROLLBACK_WARNING);
        }
    }
    if (repaired && !traitkit::commitOrRollBack(*transaction, __func__, ROLLBACK_WARNING)) {
        log.e("%s:reason=unableToCommitTransaction", __func__);
        repaired = false;
    }
    // The lock covers the transaction alone. Version 0 is committed after it, and only for a
    // committed repair, so a failed one is not marked as converted.
    lock.release();
    if (repaired) {
        commitVersion(database, 0);
    }
    database->close();
    return repaired;
}

}  // namespace smarthome
