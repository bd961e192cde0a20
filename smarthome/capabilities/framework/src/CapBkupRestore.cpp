#include "traitkit/CapBkupRestore.h"

#include <sqlite3.h>

#include <mutex>

#include "DatabaseAccess.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/CapabilityInstanceDbHelper.h"

namespace smarthome {

namespace {

using traitkit::DatabaseLock;
using traitkit::makeUsable;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("CapBkupRestore");

constexpr char CONTAINER_LABEL[] = "ContainerLabel";
constexpr char INSTANCE[] = "instance";
constexpr int KEY_POSITION = 1;

// Serialises every database operation of every backup object.
std::mutex& backupMutex() {
    static std::mutex* mutex = new std::mutex();  // outlives every static user
    return *mutex;
}

std::string createTableQuery(const std::string& table, const CapDbRecord& record, bool multiInstance) {
    std::string sql = "CREATE TABLE IF NOT EXISTS '" + table + "' (" + CONTAINER_LABEL;
    if (multiInstance) {
        sql += " TEXT, ";
        for (const auto& column : record.getColumns()) {
            sql += column.first + " TEXT, ";
        }
        return sql + "PRIMARY KEY (" + CONTAINER_LABEL + ", " + INSTANCE + "))";
    }
    sql += " TEXT PRIMARY KEY,";
    bool first = true;
    for (const auto& column : record.getColumns()) {
        sql += (first ? "" : " ,") + column.first + " TEXT";
        first = false;
    }
    return sql + ")";
}

std::string selectQuery(const std::string& table, bool multiInstance) {
    std::string sql = "SELECT * FROM '" + table + "' WHERE " + CONTAINER_LABEL + "=?";
    if (multiInstance) {
        sql += std::string(" AND ") + INSTANCE + "=?";
    }
    return sql + ";";
}

// Stores column `index` of the current row into the record's column of the
// same name by its type; false for a column of an illegal type.
bool readColumn(const SQLiteStatement& statement, int index, const std::string& name, CapDbRecord::FieldType type,
                CapDbRecord& record) {
    switch (type) {
        case CapDbRecord::TYPE_INT64:
            return record.setFieldInt64(name, statement.getColumnInt64(index));
        case CapDbRecord::TYPE_INT:
            return record.setFieldInt(name, statement.getColumnInt(index));
        case CapDbRecord::TYPE_STRING:
            return record.setFieldStr(name, statement.getColumnText(index));
    }
    return false;
}

}  // namespace

CapBkupRestore::CapBkupRestore(Capability::Protocol protocol, const std::string& label, const std::string& tableName,
                               const CapDbRecord& record)
        : mLabel(label),
          mTableName(tableName),
          mDatabase(CapabilityInstanceDbHelper::getInstance(protocol, true)),
          mProtocolName(Capability::toString(protocol)),
          mIsMultiInstance(false) {
    if (!mTableName.empty()) {
        mCreateTableQuery = createTableQuery(mTableName, record, false);
        mSelectQuery = selectQuery(mTableName, false);
    }
}

CapBkupRestore::CapBkupRestore(Capability::Protocol protocol, const std::string& label, const std::string& instance,
                               const std::string& tableName, const CapDbRecord& record)
        : mLabel(label),
          mInstance(instance),
          mTableName(tableName),
          mDatabase(CapabilityInstanceDbHelper::getInstance(protocol, true)),
          mProtocolName(Capability::toString(protocol)),
          mIsMultiInstance(true) {
    if (!mTableName.empty()) {
        mCreateTableQuery = createTableQuery(mTableName, record, true);
        mSelectQuery = selectQuery(mTableName, true);
    }
}

CapBkupRestore::CapBkupRestore(Capability::Protocol protocol, const std::string& tableName, const CapDbRecord& record)
        : CapBkupRestore(protocol, "", tableName, record) {}

CapBkupRestore::CapBkupRestore(const std::string& label)
        : CapBkupRestore(Capability::PROT_UNKNOWN, label, "", CapDbRecord()) {}

CapBkupRestore::~CapBkupRestore() = default;

bool CapBkupRestore::restoreState() {
    return true;
}

bool CapBkupRestore::backupState() {
    return true;
}

bool CapBkupRestore::restoreProperty() {
    return true;
}

bool CapBkupRestore::backupProperty() {
    return true;
}

bool CapBkupRestore::backup() {
    return backupProperty() && backupState();
}

int CapBkupRestore::restore() {
    const bool state = restoreState();
    const bool property = restoreProperty();
    if (state && property) {
        return kRestoredAll;
    }
    if (state) {
        return kRestoredStateOnly;
    }
    return property ? kRestoredPropertyOnly : kRestoredNothing;
}

bool CapBkupRestore::bindKey(SQLiteStatement& statement, int first) const {
    return statement.bindStringParameter(first, mLabel) &&
           (!mIsMultiInstance || statement.bindStringParameter(first + 1, mInstance));
}

std::unique_ptr<SQLiteStatement> CapBkupRestore::executeSqlOnDb(const std::string& sql, bool skipTableCheck,
                                                                bool bindKeyParameters) const {
    if (!mDatabase) {
        LOGGER.e("%s:event=DatabaseOperationsNotSupported,protocol=%s", __func__, mProtocolName.c_str());
        return nullptr;
    }
    if (!makeUsable(*mDatabase)) {
        LOGGER.e("%s:event=FailedToOpenDatabase,protocol=%s", __func__, mProtocolName.c_str());
        return nullptr;
    }
    if (!skipTableCheck && !mDatabase->tableExists(mTableName)) {
        LOGGER.w("%s:event=CannotExecuteSQLQuery,reason=tableNotFound,table=%s,protocol=%s", __func__,
                 mTableName.c_str(), mProtocolName.c_str());
        return nullptr;
    }
    DatabaseLock lock(*mDatabase);
    auto statement = mDatabase->createStatement(sql);
    if (!statement) {
        LOGGER.e("%s:event=CannotExecuteSQLQuery,reason=createSqlStatementFailed,protocol=%s", __func__,
                 mProtocolName.c_str());
        LOGGER.d("%s:sqlQuery=%s", __func__, sql.c_str());
        return nullptr;
    }
    if (bindKeyParameters && !bindKey(*statement, KEY_POSITION)) {
        LOGGER.e("%s:reason=bindingKeyToStatementFailed,protocol=%s", __func__, mProtocolName.c_str());
        LOGGER.d("%s:sqlQuery=%s", __func__, sql.c_str());
        return nullptr;
    }
    if (!statement->step()) {
        LOGGER.e("%s:%s,reason=sqlStatementExecutionFailed,protocol=%s", __func__, "event=CannotExecuteSQLQuery",
                 mProtocolName.c_str());
        LOGGER.d("%s:sqlQuery=%s", __func__, sql.c_str());
        return nullptr;
    }
    return statement;
}

std::string CapBkupRestore::createUpdateStatement(const CapDbRecord& record) const {
    std::string sql = "UPDATE " + mTableName + " SET ";
    bool first = true;
    for (const auto& column : record.getColumns()) {
        sql += (first ? "" : ", ") + column.first + "=?";
        first = false;
    }
    sql += std::string(" WHERE ") + CONTAINER_LABEL + "=?";
    if (mIsMultiInstance) {
        sql += std::string(" AND ") + INSTANCE + "=?";
    }
    return sql + ";";
}

std::string CapBkupRestore::createReplaceStatement(const CapDbRecord& record) const {
    std::string names;
    std::string values = "?";
    for (const auto& column : record.getColumns()) {
        names += ", " + column.first;
        values += ", ?";
    }
    return "REPLACE INTO '" + mTableName + "' (" + CONTAINER_LABEL + names + ") VALUES (" + values + ");";
}

bool CapBkupRestore::bindValues(SQLiteStatement& statement, const CapDbRecord& record, int& position,
                                const std::string& sql) const {
    const char* protocol = mProtocolName.c_str();
    for (const auto& column : record.getColumns()) {
        const std::string& name = column.first;
        const int at = position++;
        switch (column.second.first) {
            case CapDbRecord::TYPE_INT64:
                if (!statement.bindInt64Parameter(at, record.getFieldInt64(name))) {
                    LOGGER.e("%s:reason=bindingInt64ToStatementFailed,sql=%s,protocol=%s", "updateOrInsertToDb", sql.c_str(),
                             protocol);
                    return false;
                }
                break;
            case CapDbRecord::TYPE_INT:
                if (!statement.bindIntParameter(at, record.getFieldInt(name))) {
                    LOGGER.e("%s:reason=bindingIntToStatementFailed,sql=%s,protocol=%s", "updateOrInsertToDb", sql.c_str(),
                             protocol);
                    return false;
                }
                break;
            case CapDbRecord::TYPE_STRING:
                if (!statement.bindStringParameter(at, record.getFieldStr(name))) {
                    LOGGER.e("%s:reason=bindingStringToStatementFailed,sql=%s,protocol=%s", "updateOrInsertToDb", sql.c_str(),
                             protocol);
                    return false;
                }
                break;
            default:
                LOGGER.e("%s:%s,reason=illegalEntryInValuesToStore,protocol=%s", "updateOrInsertToDb",
                         "event=updateOrInsertFailed", protocol);
                return false;
        }
    }
    return true;
}

CapBkupRestore::RowUpdate CapBkupRestore::updateExistingRow(const CapDbRecord& record) const {
    DatabaseLock lock(*mDatabase);
    const std::string sql = createUpdateStatement(record);
    auto statement = mDatabase->tryCreateStatement(sql);
    if (!statement) {
        return RowUpdate::NOT_THERE;
    }
    int position = 1;
    // Values that cannot be bound fail every way of writing them.
    if (!bindValues(*statement, record, position, sql)) {
        return RowUpdate::FAILED;
    }
    if (!bindKey(*statement, position)) {
        LOGGER.e("%s:reason=bindingKeyToStatementFailed,sql=%s,protocol=%s", "updateOrInsertToDb", sql.c_str(),
                 mProtocolName.c_str());
        return RowUpdate::FAILED;
    }
    if (statement->step()) {
        return statement->changedRows() > 0 ? RowUpdate::UPDATED : RowUpdate::NOT_THERE;
    }
    // A table dropped on another connection fails only here, when the
    // statement is compiled again against the new schema.
    const int result = statement->getStepResult() & 0xff;
    if (result == SQLITE_ERROR || result == SQLITE_SCHEMA) {
        return RowUpdate::NOT_THERE;
    }
    // A lock held past the wait (or a failing file) would fail the full
    // write the same way: reported once, as that write reports it.
    LOGGER.e("%s:%s,reason=sqlStatementExecutionFailed,sql=%s,protocol=%s", "updateOrInsertToDb",
             "event=CannotExecuteSQLQuery", sql.c_str(), mProtocolName.c_str());
    return RowUpdate::FAILED;
}

bool CapBkupRestore::updateOrInsertToDb(const CapDbRecord& record) const {
    std::lock_guard<std::mutex> guard(backupMutex());
    const char* protocol = mProtocolName.c_str();
    if (!mDatabase) {
        LOGGER.e("%s:event=DatabaseOperationsNotSupported,protocol=%s", __func__, protocol);
        return false;
    }
    if (!makeUsable(*mDatabase)) {
        LOGGER.e("%s:event=FailedToOpenDatabase,protocol=%s", __func__, protocol);
        return false;
    }
    // The row is nearly always there already: one UPDATE, without making
    // the table or looking for the row first (two more statements).
    switch (updateExistingRow(record)) {
        case RowUpdate::UPDATED:
            LOGGER.v("%s:event=updateOrInsertSuccess,tableName=%s,protocol=%s", __func__, mTableName.c_str(),
                     protocol);
            return true;
        case RowUpdate::FAILED:
            return false;
        case RowUpdate::NOT_THERE:
            break;
    }
    if (!mDatabase->performQuery(mCreateTableQuery)) {
        LOGGER.e("%s:%s,reason=CouldNotCreateTable,protocol=%s", __func__, "event=updateOrInsertFailed", protocol);
        LOGGER.d("%s:sqlQuery=%s", __func__, mCreateTableQuery.c_str());
        return false;
    }
    const std::string select = selectQuery(mTableName, mIsMultiInstance);
    // The table was made (or found) just above: no second look for it. The
    // look is over before the write: a connection still reading cannot wait
    // for another's write lock (SQLite fails it as busy at once).
    const int stepResult = [&] {
        const auto existing = executeSqlOnDb(select, true, true);
        return existing ? existing->getStepResult() : 0;
    }();
    if (stepResult != SQLITE_ROW && stepResult != SQLITE_DONE) {
        LOGGER.e("%s:%s,reason=executeQueryFailed,stepResult=%d,protocol=%s", __func__, "event=updateOrInsertFailed",
                 stepResult, protocol);
        LOGGER.d("%s:sqlQuery=%s", __func__, select.c_str());
        return false;
    }
    const bool insert = stepResult == SQLITE_DONE;
    const std::string sql = insert ? createReplaceStatement(record) : createUpdateStatement(record);

    DatabaseLock lock(*mDatabase);
    auto statement = mDatabase->createStatement(sql);
    if (!statement) {
        if (insert) {
            LOGGER.e("%s:event=CannotExecuteSQLQuery, reason=replaceSqlStatementFailed,sql=%s,protocol=%s", __func__,
                     sql.c_str(), protocol);
        } else {
            LOGGER.e("%s:event=CannotExecuteSQLQuery, reason=updateSqlStatementFailed,sql=%s,protocol=%s", __func__,
                     sql.c_str(), protocol);
        }
        return false;
    }
    // REPLACE: the label first, then the values; UPDATE: the values, then
    // the label (and the instance).
    int position = 1;
    if (insert && !statement->bindStringParameter(position++, mLabel)) {
        LOGGER.e("%s:reason=bindingKeyToStatementFailed,sql=%s,protocol=%s", __func__, sql.c_str(), protocol);
        return false;
    }
    if (!bindValues(*statement, record, position, sql)) {
        return false;
    }
    if (!insert && !bindKey(*statement, position)) {
        LOGGER.e("%s:reason=bindingKeyToStatementFailed,sql=%s,protocol=%s", __func__, sql.c_str(), protocol);
        return false;
    }
    if (!statement->step()) {
        LOGGER.e("%s:%s,reason=sqlStatementExecutionFailed,sql=%s,protocol=%s", __func__, "event=CannotExecuteSQLQuery",
                 sql.c_str(), protocol);
        return false;
    }
    LOGGER.v("%s:event=updateOrInsertSuccess,tableName=%s,protocol=%s", __func__, mTableName.c_str(), protocol);
    return true;
}

bool CapBkupRestore::retrieveFromDb(CapDbRecord& record) const {
    std::lock_guard<std::mutex> guard(backupMutex());
    const auto statement = executeSqlOnDb(mSelectQuery, false, true);
    if (!statement || statement->getStepResult() != SQLITE_ROW) {
        LOGGER.e("%s:event=CannotRetrieveFromDb,reason=FailedToExecuteQuery,protocol=%s", __func__,
                 mProtocolName.c_str());
        LOGGER.d("%s:sqlQuery=%s", __func__, mSelectQuery.c_str());
        return false;
    }
    for (int index = 0; index < statement->getColumnCount(); ++index) {
        const std::string name = statement->getColumnName(index);
        const auto column = record.getColumns().find(name);
        if (column == record.getColumns().end()) {
            continue;
        }
        if (!readColumn(*statement, index, name, column->second.first, record)) {
            record.clearField(name);
            return false;
        }
    }
    return true;
}

std::vector<CapDbRecord> CapBkupRestore::retrieveRecordsFromDb(const CapDbRecord& columns) const {
    std::lock_guard<std::mutex> guard(backupMutex());
    const std::string sql = "SELECT * FROM '" + mTableName + "';";
    const auto statement = executeSqlOnDb(sql, false, false);
    if (!statement || statement->getStepResult() != SQLITE_ROW) {
        LOGGER.e("%s:event=CannotRetrieveFromDb,reason=FailedToExecuteQuery,protocol=%s", __func__,
                 mProtocolName.c_str());
        LOGGER.d("%s:sqlQuery=%s", __func__, sql.c_str());
        return {};
    }
    std::vector<CapDbRecord> records;
    do {
        CapDbRecord record = columns;
        record.clearAllFields();
        for (int index = 0; index < statement->getColumnCount(); ++index) {
            const std::string name = statement->getColumnName(index);
            const auto column = columns.getColumns().find(name);
            if (column == columns.getColumns().end() ||
                !readColumn(*statement, index, name, column->second.first, record)) {
                return {};
            }
        }
        records.push_back(std::move(record));
    } while (statement->step() && statement->getStepResult() != SQLITE_DONE);
    LOGGER.i("%s:event=retrieveRecordsFromDbSuccess,tableName=%s,protocol=%s", __func__, mTableName.c_str(),
             mProtocolName.c_str());
    return records;
}

bool CapBkupRestore::removeRecordFromDb() const {
    std::lock_guard<std::mutex> guard(backupMutex());
    std::string sql = "DELETE FROM '" + mTableName + "' WHERE " + CONTAINER_LABEL + "=?";
    if (mIsMultiInstance) {
        sql += std::string("AND ") + INSTANCE + "=?";
    }
    sql += ";";
    if (!executeSqlOnDb(sql, false, true)) {
        LOGGER.e("%s:%s,reason=errorExecutingSQLQueryToRemoveRecord", __func__, "event=removeRecordFromDbFailed");
        return false;
    }
    return true;
}

bool CapBkupRestore::removeTableFromDb() const {
    std::lock_guard<std::mutex> guard(backupMutex());
    if (!executeSqlOnDb("DROP TABLE IF EXISTS " + mTableName + ";", false, false)) {
        LOGGER.e("%s:%s,reason=errorExecutingSQLQueryToRemoveTable", __func__, "event=removeTableFromDbFailed");
        return false;
    }
    return true;
}

}  // namespace smarthome
