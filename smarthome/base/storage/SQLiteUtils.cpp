#include <sqlite3.h>

#include "hearthbase/FileIO.h"
#include "hearthbase/SQLite.h"
#include "hearthbase/SmartHomeLogger.h"
#include "hearthbase/StringUtils.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("SQLiteUtils");

sqlite3* openSQLiteDatabaseHelper(const std::string& path, int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=openSQLiteDatabaseHelperFailed, reason=CouldNotOpenDatabase, rcode=%d, filePath=%s"
                 "errorMessage=%s",
                 __func__, rc, path.c_str(), sqlite3_errmsg(handle));
        sqlite3_close(handle);
        return nullptr;
    }
    // Another connection (a second store, a tool) holds the file briefly:
    // waiting for it keeps the statement instead of losing it as busy.
    sqlite3_busy_timeout(handle, kSQLiteBusyTimeoutMs);
    return handle;
}

// DELETE or DROP of one table: the shape clearTable and dropTable share.
bool runTableStatement(sqlite3* handle, const char* operation, const std::string& sql) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=%sFailed, reason=nullptrDbHandle", operation, operation);
        return false;
    }
    SQLiteStatement statement(handle, sql);
    if (!statement.isValid()) {
        LOGGER.e("%s:error=%sFailed, reason=Couldn'tCreateStatement", operation, operation);
        return false;
    }
    if (!statement.step()) {
        LOGGER.e("%s:error=%sFailed, reason=StepExecutionFailed", operation, operation);
        return false;
    }
    return true;
}

}  // namespace

sqlite3* createSQLiteDatabase(const std::string& path) {
    if (FileIO::fileExists(path)) {
        LOGGER.e("%s:error=createSQLiteDatabaseFailed, reason=FileAlreadyExists, file=%s", __func__, path.c_str());
        return nullptr;
    }
    sqlite3* handle = openSQLiteDatabaseHelper(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (handle == nullptr) {
        LOGGER.e("%s:error=createSQLiteDatabaseFailed, reason=Couldn'tCreateDatabase.", __func__);
    }
    return handle;
}

sqlite3* openSQLiteDatabase(const std::string& path) {
    if (!FileIO::fileExists(path)) {
        LOGGER.e("%s:error=openSQLiteDatabaseFailed, reason=FileCouldn'tBeFound, file=%s", __func__, path.c_str());
        return nullptr;
    }
    sqlite3* handle = openSQLiteDatabaseHelper(path, SQLITE_OPEN_READWRITE);
    if (handle == nullptr) {
        LOGGER.e("%s:error=openSQLiteDatabaseFailed, reason=Couldn'tOpenDatabase", __func__);
    }
    return handle;
}

bool closeSQLiteDatabase(sqlite3* handle) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=closeSQLiteDatabaseFailed, reason=NullptrDbHandle", __func__);
        return false;
    }
    const int rc = sqlite3_close(handle);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=closeSQLiteDatabaseFailed, rcode=%d, errorMessage=%s", __func__, rc,
                 sqlite3_errmsg(handle));
        return false;
    }
    return true;
}

bool performQuery(sqlite3* handle, const std::string& sql) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=performQueryFailed, reason=NullptrDbHandle", __func__);
        return false;
    }
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LOGGER.e("%s:error=performQueryFailed, query=%s, rcode=%d, errorMessage=%s", __func__, sql.c_str(), rc,
                 sqlite3_errmsg(handle));
        return false;
    }
    return true;
}

bool getTableNames(sqlite3* handle, std::vector<std::string>& names) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=tableExistsFailed, reason=nullptrDbHandle", __func__);
        return false;
    }
    SQLiteStatement statement(handle, "SELECT name FROM sqlite_master WHERE type='table';");
    if (!statement.isValid()) {
        LOGGER.e("%s:error=tableExistsFailed, reason=Couldn'tCreateStatement", __func__);
        return false;
    }
    // Rows until one reads empty (the end reads empty too).
    for (bool more = true; more;) {
        statement.step();
        if (statement.getStepResult() != SQLITE_ROW) {
            break;
        }
        for (int column = 0; column < statement.getColumnCount(); ++column) {
            const std::string name = statement.getColumnName(column);
            const std::string text = statement.getColumnText(column);
            if (text.empty()) {
                more = false;
                continue;
            }
            names.push_back(text);
            LOGGER.d("%s:colName=%s, colValue=%s", __func__, name.c_str(), text.c_str());
        }
    }
    return true;
}

bool tableExists(sqlite3* handle, const std::string& table) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=tableExistsFailed, reason=nullptrDbHandle", __func__);
        return false;
    }
    SQLiteStatement statement(handle, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table + "';");
    if (!statement.isValid()) {
        LOGGER.e("%s:error=tableExistsFailed, reason=Couldn'tCreateStatement", __func__);
        return false;
    }
    if (!statement.step()) {
        LOGGER.e("%s:error=tableExistsFailed, reason=StepExecutionFailed", __func__);
        return false;
    }
    const int result = statement.getStepResult();
    if (result == SQLITE_DONE) {
        return false;
    }
    if (result != SQLITE_ROW) {
        LOGGER.e("%s:error=tableExistsFailed, reason=StepFailedToEvaluate", __func__);
        return false;
    }
    const std::string text = statement.getColumnText(0);
    int count = 0;
    if (!StringUtils::stringToInt(text.c_str(), &count)) {
        LOGGER.e("%s:error=tableExistsFailed, reason=StringToIntFailed, rows=%s", __func__, text.c_str());
        return false;
    }
    return count == 1;
}

bool columnExists(sqlite3* handle, const std::string& table, const std::string& column) {
    if (handle == nullptr) {
        LOGGER.e("%s:error=columnExistsFailed, reason=nullptrDbHandle", __func__);
        return false;
    }
    SQLiteStatement statement(handle, "PRAGMA table_info(" + table + ");");
    if (!statement.isValid()) {
        LOGGER.e("%s:error=columnExistsFailed, reason=Couldn'tCreateStatement", __func__);
        return false;
    }
    if (!statement.step()) {
        LOGGER.e("%s:error=columnExistsFailed, reason=StepExecutionFailed", __func__);
        return false;
    }
    for (bool stepped = true; stepped && statement.getStepResult() != SQLITE_DONE; stepped = statement.step()) {
        if (statement.getColumnText(1) == column) {
            return true;
        }
    }
    return false;
}

bool clearTable(sqlite3* handle, const std::string& table) {
    return runTableStatement(handle, "clearTable", "DELETE FROM " + table + ";");
}

bool dropTable(sqlite3* handle, const std::string& table) {
    return runTableStatement(handle, "dropTable", "DROP TABLE IF EXISTS " + table + ";");
}

}  // namespace smarthome
