#include "clientsdk/SQLite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace storage {
namespace sqliteStorage {

namespace {

// How long a statement waits for a lock held by another connection.
constexpr int kBusyTimeoutMs = 2000;


namespace logger = qvxCommon::utils::logger;
const char* const kTag = "SQLiteDatabase";
constexpr mode_t kDatabaseFileMode = 0600;

void logSqlError(const char* event, sqlite3* database, int rc) {
    logger::ocsdkError(logger::LogEntry(kTag, event)
                           .d("code", rc)
                           .d("error", database ? sqlite3_errmsg(database) : sqlite3_errstr(rc)));
}

bool onlyBlanks(const char* text) {
    for (; text && *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

}  // namespace

std::string quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

SQLiteStatement::SQLiteStatement(sqlite3* database, sqlite3_stmt* statement)
        : m_database(database), m_statement(statement) {}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(m_statement); }

bool SQLiteStatement::checkBind(int rc, int index) {
    if (rc == SQLITE_OK) return true;
    logger::ocsdkError(logger::LogEntry("SQLiteStatement", "bindFailed").d("index", index).d("code", rc));
    return false;
}

bool SQLiteStatement::bindStringParameter(int index, const std::string& value) {
    return checkBind(sqlite3_bind_text(m_statement, index, value.c_str(), static_cast<int>(value.size()),
                                       SQLITE_TRANSIENT),
                     index);
}

bool SQLiteStatement::bindIntParameter(int index, int32_t value) {
    return checkBind(sqlite3_bind_int(m_statement, index, value), index);
}

bool SQLiteStatement::bindInt64Parameter(int index, int64_t value) {
    return checkBind(sqlite3_bind_int64(m_statement, index, value), index);
}

bool SQLiteStatement::bindNullParameter(int index) { return checkBind(sqlite3_bind_null(m_statement, index), index); }

bool SQLiteStatement::step() {
    m_stepResult = sqlite3_step(m_statement);
    if (m_stepResult == SQLITE_ROW || m_stepResult == SQLITE_DONE) return true;
    logSqlError("stepFailed", m_database, m_stepResult);
    return false;
}

bool SQLiteStatement::reset() {
    sqlite3_reset(m_statement);  // repeats the last step's error, already reported
    m_stepResult = 0;
    return true;
}

bool SQLiteStatement::hasRow(int index) const {
    return m_stepResult == SQLITE_ROW && index >= 0 && index < sqlite3_column_count(m_statement);
}

int SQLiteStatement::getColumnCount() const { return sqlite3_column_count(m_statement); }

std::string SQLiteStatement::getColumnName(int index) const {
    if (index < 0 || index >= getColumnCount()) return "";
    const char* name = sqlite3_column_name(m_statement, index);
    return name ? name : "";
}

std::string SQLiteStatement::getColumnText(int index) const {
    if (!hasRow(index)) return "";
    const auto* text = sqlite3_column_text(m_statement, index);
    if (!text) return "";
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_statement, index));
}

int32_t SQLiteStatement::getColumnInt(int index) const {
    return hasRow(index) ? sqlite3_column_int(m_statement, index) : 0;
}

int64_t SQLiteStatement::getColumnInt64(int index) const {
    return hasRow(index) ? sqlite3_column_int64(m_statement, index) : 0;
}

SQLiteTransaction::~SQLiteTransaction() {
    if (!m_finished) rollback();
}

bool SQLiteTransaction::commit() {
    if (m_finished) return false;
    if (!m_database->performQuery("COMMIT")) return false;
    m_finished = true;
    m_database->endTransaction();
    return true;
}

bool SQLiteTransaction::rollback() {
    if (m_finished) return false;
    m_finished = true;
    m_database->endTransaction();
    return m_database->performQuery("ROLLBACK");
}

SQLiteDatabase::SQLiteDatabase(const std::string& filePath) : m_filePath(filePath) {}

SQLiteDatabase::~SQLiteDatabase() { close(); }

bool SQLiteDatabase::openWithFlags(int flags) {
    if (m_database) {
        logger::ocsdkError(logger::LogEntry(kTag, "openFailed").d("reason", "alreadyOpen"));
        return false;
    }
    sqlite3* database = nullptr;
    const int rc = sqlite3_open_v2(m_filePath.c_str(), &database, flags, nullptr);
    if (rc != SQLITE_OK) {
        logSqlError("openFailed", database, rc);
        sqlite3_close(database);
        return false;
    }
    // Another reader of the file (a diagnostic tool, a second process)
    // briefly locks it; wait for it instead of failing the statement.
    sqlite3_busy_timeout(database, kBusyTimeoutMs);
    // A file that is no database is found out by reading its schema.
    const int check = sqlite3_exec(database, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (check != SQLITE_OK) {
        logSqlError("openFailed", database, check);
        sqlite3_close(database);
        return false;
    }
    m_database = database;
    return true;
}

bool SQLiteDatabase::initialize() {
    const int fd = ::open(m_filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDatabaseFileMode);
    if (fd < 0) {
        logger::ocsdkError(
            logger::LogEntry(kTag, "initializeFailed").d("path", m_filePath).d("reason", std::strerror(errno)));
        return false;
    }
    ::close(fd);
    if (openWithFlags(SQLITE_OPEN_READWRITE)) return true;
    ::unlink(m_filePath.c_str());
    return false;
}

bool SQLiteDatabase::open() { return openWithFlags(SQLITE_OPEN_READWRITE); }

void SQLiteDatabase::close() {
    if (!m_database) return;
    if (sqlite3_close(m_database) != SQLITE_OK) {
        // Statements still alive: the connection goes when they do.
        logSqlError("closeFailed", m_database, SQLITE_BUSY);
        sqlite3_close_v2(m_database);
    }
    m_database = nullptr;
    m_transactionOpen = false;
}

std::unique_ptr<SQLiteStatement> SQLiteDatabase::createStatement(const std::string& sql) {
    if (!m_database) {
        logger::ocsdkError(logger::LogEntry(kTag, "createStatementFailed").d("reason", "databaseNotOpen"));
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_database, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, &tail);
    if (rc != SQLITE_OK || !statement) {
        logSqlError("createStatementFailed", m_database, rc);
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (!onlyBlanks(tail)) {
        // A second statement would be silently ignored.
        logger::ocsdkError(logger::LogEntry(kTag, "createStatementFailed").d("reason", "moreThanOneStatement"));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::make_unique<SQLiteStatement>(m_database, statement);
}

bool SQLiteDatabase::performQuery(const std::string& sql) {
    auto statement = createStatement(sql);
    if (!statement) return false;
    while (statement->step()) {
        if (statement->getStepResult() == SQLITE_DONE) return true;
    }
    return false;
}

bool SQLiteDatabase::tableExists(const std::string& tableName) {
    auto statement = createStatement("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    if (!statement || !statement->bindStringParameter(1, tableName) || !statement->step()) return false;
    return statement->getColumnInt(0) > 0;
}

bool SQLiteDatabase::clearTable(const std::string& tableName) {
    return performQuery("DELETE FROM " + quoteIdentifier(tableName));
}

bool SQLiteDatabase::dropTable(const std::string& tableName) {
    return performQuery("DROP TABLE IF EXISTS " + quoteIdentifier(tableName));
}

std::unique_ptr<SQLiteTransaction> SQLiteDatabase::beginTransaction() {
    if (m_transactionOpen) {
        logger::ocsdkError(logger::LogEntry(kTag, "beginTransactionFailed").d("reason", "transactionAlreadyOpen"));
        return nullptr;
    }
    if (!performQuery("BEGIN TRANSACTION")) return nullptr;
    m_transactionOpen = true;
    return std::unique_ptr<SQLiteTransaction>(new SQLiteTransaction(this));
}

bool getTableMaxIntValue(SQLiteDatabase* database, const std::string& table, const std::string& column, int* out) {
    if (!database || !out) return false;
    auto statement = database->createStatement("SELECT max(" + quoteIdentifier(column) + ") FROM " +
                                               quoteIdentifier(table));
    if (!statement || !statement->step()) return false;
    *out = statement->getColumnInt(0);
    return true;
}

bool performQuery(sqlite3* connection, const std::string& sql) {
    if (!connection) return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        logger::ocsdkError(logger::LogEntry(kTag, "performQueryFailed").d("code", rc).d("error", error ? error : ""));
        sqlite3_free(error);
        return false;
    }
    return true;
}

bool closeSQLiteDatabase(sqlite3* connection) {
    if (!connection) return false;
    const int rc = sqlite3_close(connection);
    if (rc != SQLITE_OK) {
        logSqlError("closeFailed", connection, rc);
        return false;
    }
    return true;
}

}  // namespace sqliteStorage
}  // namespace storage
}  // namespace orlinClientSDK
