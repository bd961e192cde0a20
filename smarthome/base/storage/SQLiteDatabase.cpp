/*
 * Wraps one SQLite connection, adding state checks and logging around free functions that do the
 * SQL work. A database object starts closed; initialize() or open() must succeed before queries,
 * statements or transactions are used. beginTransaction() hands out a guard object that rolls back
 * on destruction unless it was completed, while a flag in the database keeps a second transaction
 * from starting. The helpers at the end build on createStatement() to read a single integer from a
 * table.
 */
#include <sqlite3.h>

#include "hearthbase/FileIO.h"
#include "hearthbase/SQLite.h"
#include "hearthbase/SmartHomeLogger.h"
#include "hearthbase/StringUtils.h"

namespace smarthome {

namespace {
// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("SQLiteDatabase");
const SmartHomeLogger &UTILS_LOGGER = *new SmartHomeLogger("SQLiteUtils");
}  // namespace

// Only remembers the path; no file is touched until initialize() or open() is called.
SQLiteDatabase::SQLiteDatabase(const std::string& path) : m_path(path) {}

SQLiteDatabase::~SQLiteDatabase() {
    if (m_handle != nullptr) {
        LOGGER.w("%s:reason=DB wasn't closed before destruction of SQLiteDatabase, file path=%s", "~SQLiteDatabase",
                 m_path.c_str());
        close();
    }
    if (m_transactionInProgress) {
        LOGGER.e("%s:reason=IncompleteTransaction, action=RollBack.", "~SQLiteDatabase");
        rollbackTransaction();
    }
}

// Creates a new database and refuses a path where a file already exists, the opposite of open().
// False therefore covers three cases: already open, file present, or creation failed. When the
// database was already open, the existing connection stays in use.
bool SQLiteDatabase::initialize() {
    if (m_handle != nullptr) {
        LOGGER.d("%s:status=DatabaseAlreadyOpen", __func__);
        return false;
    }
    if (FileIO::fileExists(m_path)) {
        LOGGER.d("%s:status=FileAlreadyExists, filePath=%s", __func__, m_path.c_str());
        return false;
    }
    m_handle = createSQLiteDatabase(m_path);
    if (m_handle == nullptr) {
        LOGGER.e("%s:error=FailedToCreateDatabase, filePath=%s", __func__, m_path.c_str());
        return false;
    }
    return true;
}

// Opens only a file that is already there, so a missing database is reported as false rather than
// created empty. A caller that wants either outcome can try open() first and initialize() after
// it.
bool SQLiteDatabase::open() {
    if (m_handle != nullptr) {
        LOGGER.d("%s:status=DatabaseAlreadyOpen", __func__);
        return false;
    }
    if (!FileIO::fileExists(m_path)) {
        LOGGER.d("%s:status=FileDoesNotExist, filePath=%s", __func__, m_path.c_str());
        return false;
    }
    m_handle = openSQLiteDatabase(m_path);
    if (m_handle == nullptr) {
        LOGGER.e("%s:status=FailedToOpenDatabase, filePath=%s", __func__, m_path.c_str());
        return false;
    }
    return true;
}

void SQLiteDatabase::close() {
    if (m_handle == nullptr) {
        return;
    }
    closeSQLiteDatabase(m_handle);
    // Clearing the handle makes a second close() do nothing and lets open() or initialize() pass
    // their already-open check again.
    m_handle = nullptr;
}

bool SQLiteDatabase::performQuery(const std::string& sql) {
    // The namespace qualifier is needed: inside the class the plain name finds this one-argument
    // member and hides the free function. The wrappers below do the same.
    if (!smarthome::performQuery(m_handle, sql)) {
        LOGGER.d("%s:error=performQueryFailed, SQL string", __func__);
        return false;
    }
    return true;
}

bool SQLiteDatabase::getTableNames(std::vector<std::string>& names) {
    if (!smarthome::getTableNames(m_handle, names)) {
        LOGGER.e("%s:reason=QueryFailedErrorInChecking", __func__);
        return false;
    }
    return true;
}

// False means either that the table is absent or that the check itself failed, so it is not proof
// that the table is missing. columnExists() has the same ambiguity.
bool SQLiteDatabase::tableExists(const std::string& table) {
    if (!smarthome::tableExists(m_handle, table)) {
        LOGGER.d("%s:reason=tableDoesn'tExist or ErrorInChecking, table=%s", __func__, table.c_str());
        return false;
    }
    return true;
}

bool SQLiteDatabase::columnExists(const std::string& table, const std::string& column) {
    if (!smarthome::columnExists(m_handle, table, column)) {
        LOGGER.d("%s:reason=columnDoesn'tExist or ErrorInChecking, table=%s, column=%s", __func__, table.c_str(),
                 column.c_str());
        return false;
    }
    return true;
}

bool SQLiteDatabase::clearTable(const std::string& table) {
    if (!smarthome::clearTable(m_handle, table)) {
        LOGGER.e("%s:error=FailedToClearTable, table=%s", __func__, table.c_str());
        return false;
    }
    return true;
}

// Hands ownership of the statement to the caller, or returns null after logging the SQL when the
// statement is not valid. Callers must test the result before stepping it.
std::unique_ptr<SQLiteStatement> SQLiteDatabase::createStatement(const std::string& sql) {
    auto statement = std::make_unique<SQLiteStatement>(m_handle, sql);
    if (!statement->isValid()) {
        LOGGER.e("%s:error=createStatementFailed, sqlString=%s", __func__, sql.c_str());
        return nullptr;
    }
    return statement;
}

std::unique_ptr<SQLiteStatement> SQLiteDatabase::tryCreateStatement(const std::string& sql) {
    auto statement = std::make_unique<SQLiteStatement>(m_handle, sql, SQLiteStatement::Quiet{});
    // The move is required because the conditional would otherwise have to copy the unique_ptr,
    // which cannot be copied.
    return statement->isValid() ? std::move(statement) : nullptr;
}

// Allows one transaction at a time, since SQLite does not nest BEGIN. The returned guard must be
// kept: dropping it at once destroys it and rolls the transaction back.
std::unique_ptr<SQLiteDatabase::Transaction> SQLiteDatabase::beginTransaction() {
    if (m_transactionInProgress) {
        LOGGER.e("%s:error=beginTransactionFailed, reason=OneTransactionAlreadyinProgress", __func__);
        return nullptr;
    }
    if (!performQuery("BEGIN TRANSACTION;")) {
        LOGGER.e("%s:error=beginTransactionFailed, reason=QueryFailed", __func__);
        return nullptr;
    }
    // Set only after BEGIN succeeded, so a failed start leaves the database ready for another try.
    m_transactionInProgress = true;
    // shared_from_this() requires that this object is already owned by a shared_ptr; one on the
    // stack cannot begin a transaction.
    return std::make_unique<Transaction>(shared_from_this());
}

bool SQLiteDatabase::commitTransaction() {
    if (!m_transactionInProgress) {
        LOGGER.e("%s:error=commitTransactionFailed, reason=NoTransactionInProgress", __func__);
        return false;
    }
    if (!performQuery("COMMIT TRANSACTION;")) {
        LOGGER.e("%s:error=commitTransactionFailed, reason=QueryFailed", __func__);
        // A busy COMMIT leaves SQLite inside the transaction; some other
        // errors end it. Only SQLite knows which.
        m_transactionInProgress = m_handle != nullptr && sqlite3_get_autocommit(m_handle) == 0;
        return false;
    }
    m_transactionInProgress = false;
    return true;
}

bool SQLiteDatabase::rollbackTransaction() {
    if (!m_transactionInProgress) {
        LOGGER.e("%s:error=rollbackTransactionFailed, reason=NoTransactionInProgress", __func__);
        return false;
    }
    if (!performQuery("ROLLBACK TRANSACTION;")) {
        LOGGER.e("%s:error=rollbackTransactionFailed, reason=QueryFailed", __func__);
        // ROLLBACK also fails when SQLite has already ended the transaction by itself, as it can
        // after a full disk. Autocommit is then nonzero and the flag becomes false, so a new
        // transaction can begin; a value of 0 means it is still open and the flag stays true.
        m_transactionInProgress = m_handle != nullptr && sqlite3_get_autocommit(m_handle) == 0;
        return false;
    }
    m_transactionInProgress = false;
    return true;
}

// Holds the database weakly, so a forgotten guard does not keep the connection alive. commit() and
// rollback() must lock the pointer first and fail if the database is gone.
SQLiteDatabase::Transaction::Transaction(std::weak_ptr<SQLiteDatabase> database) : m_database(std::move(database)) {}

// Makes early returns and exceptions undo their work: a guard that leaves scope without a
// completed commit() or rollback() rolls back here.
SQLiteDatabase::Transaction::~Transaction() {
    if (!m_completed) {
        LOGGER.e("%s:error=TransactionFailedToComplete, action=Rollback", "~Transaction");
        rollback();
    }
}

bool SQLiteDatabase::Transaction::commit() {
    if (m_completed) {
        LOGGER.e("%s:error=commitFailed, reason=TransactionAlreadyCompleted", __func__);
        return false;
    }
    auto database = m_database.lock();
    if (!database) {
        LOGGER.e("%s:error=commitFailed, reason=DatabaseAlreadyFinalized", __func__);
        return false;
    }
    // Completed only when the transaction is over: a COMMIT that failed but
    // left it open is still ended by rollback() or the destructor.
    const bool committed = database->commitTransaction();
    m_completed = committed || !database->isTransactionInProgress();
    return committed;
}

bool SQLiteDatabase::Transaction::rollback() {
    if (m_completed) {
        LOGGER.e("%s:error=rollbackFailed, reason=TransactionAlreadyCompleted", __func__);
        return false;
    }
    auto database = m_database.lock();
    if (!database) {
        LOGGER.e("%s:error=rollbackFailed, reason=DatabaseAlreadyFinalized", __func__);
        return false;
    }
    const bool rolledBack = database->rollbackTransaction();
    // A rollback that failed because no transaction was left returns false but still counts as
    // completed, which keeps the destructor from trying again.
    m_completed = rolledBack || !database->isTransactionInProgress();
    return rolledBack;
}

// Writes the row count to rows and returns true, or returns false on a null argument, a failed
// statement or a count that does not convert to int.
bool getNumberTableRows(SQLiteDatabase* database, const std::string& table, int* rows) {
    if (database == nullptr) {
        UTILS_LOGGER.e("%s:error=getNumberTableRowsFailed, reason=NullptrDb", __func__);
        return false;
    }
    if (rows == nullptr) {
        UTILS_LOGGER.e("%s:error=getNumberTableRowsFailed, reason=NullptrNumberOfRows", __func__);
        return false;
    }
    auto statement = database->createStatement("SELECT COUNT(*) FROM " + table + ";");
    if (!statement) {
        UTILS_LOGGER.e("%s:error=getNumberTableRowsFailed, reason=Couildn'tCreateStatement", __func__);
        return false;
    }
    // COUNT(*) yields one row even for an empty table, so column 0 can be read after a successful
    // step and an empty table gives 0.
    if (!statement->step()) {
        UTILS_LOGGER.e("%s:error=getNumberTableRowsFailed", __func__);
        return false;
    }
    const std::string text = statement->getColumnText(0);
    if (!StringUtils::stringToInt(text.c_str(), rows)) {
        UTILS_LOGGER.e("%s:error=getNumberTableRowsFailed, reason=StringToIntFailed, rows=%s", __func__, text.c_str());
        return false;
    }
    return true;
}

// Finds the largest value by sorting in descending order and reading the first row: values 3, 9
// and 5 give 9. SQLite sorts text above numbers, so a text value in the column would be picked
// ahead of the integers.
bool getTableMaxIntValue(SQLiteDatabase* database, const std::string& table, const std::string& column,
                         int* maxValue) {
    if (database == nullptr) {
        UTILS_LOGGER.e("%s:error=getTableMaxIntValue, ,reason=NullptrDb", __func__);
        return false;
    }
    if (maxValue == nullptr) {
        UTILS_LOGGER.e("%s:error=getMaxIntFailed, ,reason=NullptrMaxInt", __func__);
        return false;
    }
    auto statement =
            database->createStatement("SELECT " + column + " FROM " + table + " ORDER BY " + column + " DESC LIMIT 1;");
    if (!statement) {
        UTILS_LOGGER.e("%s:error=getTableMaxIntValueFailed, reason=Couildn'tCreateStatement", __func__);
        return false;
    }
    if (!statement->step()) {
        UTILS_LOGGER.e("%s:error=getTableMaxIntValueFailed", __func__);
        return false;
    }
    const int result = statement->getStepResult();
    // A successful step can also mean that there was no row. An empty table is reported as 0 with
    // true, so a caller cannot tell it from a table whose largest value is 0.
    if (result == SQLITE_DONE) {
        *maxValue = 0;
        return true;
    }
    if (result != SQLITE_ROW) {
        UTILS_LOGGER.e("%s:error=getTableMaxIntValueFailed, reason=StepFailedToEvaluate, stepResult=%d", __func__,
                       result);
        return false;
    }
    const std::string text = statement->getColumnText(0);
    if (!StringUtils::stringToInt(text.c_str(), maxValue)) {
        UTILS_LOGGER.e("%s:error=getTableMaxIntValueFailed, reason=StringToIntFailed, rows=%s", __func__,
                       text.c_str());
        return false;
    }
    return true;
}

}  // namespace smarthome
