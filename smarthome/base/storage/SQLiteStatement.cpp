#include <sqlite3.h>

#include "hearthbase/SQLite.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {
// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("SQLiteStatement");
}  // namespace

SQLiteStatement::SQLiteStatement(sqlite3* handle, const std::string& sql) {
    if (handle == nullptr) {
        return;
    }
    const int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=constructorFailed, reason=Could not create prepared statement, rcode=%derrorMessage=%s",
                 "SQLiteStatement", rc, sqlite3_errmsg(handle));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

SQLiteStatement::SQLiteStatement(sqlite3* handle, const std::string& sql, Quiet) : m_quiet(true) {
    if (handle != nullptr && sqlite3_prepare_v2(handle, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

int SQLiteStatement::changedRows() const {
    return m_statement != nullptr ? sqlite3_changes(sqlite3_db_handle(m_statement)) : 0;
}

SQLiteStatement::~SQLiteStatement() {
    finalize();
}

bool SQLiteStatement::step() {
    if (m_statement == nullptr) {
        LOGGER.e("%s:error=StepInvalid", __func__);
        return false;
    }
    m_stepResult = sqlite3_step(m_statement);
    if (m_stepResult == SQLITE_ROW || m_stepResult == SQLITE_DONE) {
        return true;
    }
    if (m_quiet) {
        return false;
    }
    LOGGER.e("%s:error=stepFailed, reason=Executing the select did not generate a row or completeresult=%d", __func__,
             m_stepResult);
    return false;
}

bool SQLiteStatement::reset() {
    const int rc = sqlite3_reset(m_statement);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=stepFailed, reason=Could not reset the prepared statement, rcode=%d", __func__, rc);
        return false;
    }
    return true;
}

bool SQLiteStatement::bindIntParameter(int position, int value) {
    if (position <= 0) {
        LOGGER.e("%s:error=bindIntParameterFailed, reason=invalidPosition", __func__);
        return false;
    }
    const int rc = sqlite3_bind_int(m_statement, position, value);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=bindIntParameterFailed, rcode=%d", __func__, rc);
        return false;
    }
    return true;
}

bool SQLiteStatement::bindInt64Parameter(int position, long long value) {
    if (position <= 0) {
        LOGGER.e("%s:error=bindInt64ParameterFailed, reason=invalidPosition", __func__);
        return false;
    }
    const int rc = sqlite3_bind_int64(m_statement, position, value);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=bindInt64ParameterFailed, rcode=%d", __func__, rc);
        return false;
    }
    return true;
}

bool SQLiteStatement::bindStringParameter(int position, const std::string& value) {
    if (position <= 0) {
        LOGGER.e("%s:error=bindStringParameterFailed, reason=invalidPosition", __func__);
        return false;
    }
    m_boundTexts.push_back(value);
    const int rc = sqlite3_bind_text(m_statement, position, m_boundTexts.back().c_str(), -1, SQLITE_STATIC);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=bindInt64ParameterFailed, rcode=%d", __func__, rc);
        return false;
    }
    return true;
}

int SQLiteStatement::getColumnCount() const {
    return sqlite3_column_count(m_statement);
}

std::string SQLiteStatement::getColumnName(int index) const {
    if (index < 0) {
        LOGGER.e("%s:error=getColumnNameFailed, reason=invalidPosition", __func__);
        return "";
    }
    const char* name = sqlite3_column_name(m_statement, index);
    return name != nullptr ? name : "";
}

std::string SQLiteStatement::getColumnText(int index) const {
    if (index < 0) {
        LOGGER.e("%s:error=getColumnTextFailed, reason=invalidPosition", __func__);
        return "";
    }
    const unsigned char* text = sqlite3_column_text(m_statement, index);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

int SQLiteStatement::getColumnInt(int index) const {
    if (index < 0) {
        LOGGER.e("%s:error=getColumnIntFailed, reason=invalidPosition", __func__);
        return 0;
    }
    return sqlite3_column_int(m_statement, index);
}

long long SQLiteStatement::getColumnInt64(int index) const {
    if (index < 0) {
        LOGGER.e("%s:error=getColumnInt64Failed, reason=invalidPosition", __func__);
        return 0;
    }
    return sqlite3_column_int64(m_statement, index);
}

void SQLiteStatement::finalize() {
    if (m_statement == nullptr) {
        return;
    }
    const int rc = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    // A failed step's code comes back again here: told once, by the step.
    if (rc != SQLITE_OK && !m_quiet) {
        LOGGER.e("%s:error=finalizeFailed, reason=CouldReleasePreparedStatement, rcode=%d", __func__, rc);
    }
}

}  // namespace smarthome
