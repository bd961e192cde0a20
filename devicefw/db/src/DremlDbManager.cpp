#include "dreml/DremlDbManager.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "clientsdk/SQLite.h"
#include "dreml/DremlLogger.h"
#include "dreml/FileIO.h"
#include "dreml/StringUtils.h"
#include "dreml/UUIDGenerator.h"
#include "dreml/Utils.h"
#include "port/port_path.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr char kDeviceDataDirectory[] = "/data";
constexpr uint16_t kDataDirectoryMode = 0771;
constexpr int32_t kPageSize = 1024;
constexpr int kSqliteFull = 13;
constexpr int32_t kUnknown = -1;

const DremlLogger& managerLogger() {
    static const DremlLogger instance("DatabaseMgr");
    return instance;
}

const DremlLogger& implLogger() {
    static const DremlLogger instance("DatabaseMgrImpl");
    return instance;
}

const DremlLogger& databaseLogger() {
    static const DremlLogger instance("ThreadSafeSQLiteDatabase");
    return instance;
}

std::string quoted(const std::string& table) {
    return "'" + table + "'";
}

}  // namespace

// Serialises the creation of database objects.
std::mutex g_dbCreateMutex;

// One file's SDK database object and the lock every use of it holds.
template <typename Database, typename Statement>
class ThreadSafeSQLiteDatabase {
public:
    static std::shared_ptr<ThreadSafeSQLiteDatabase> createDatabaseInstance(const std::string& path) {
        std::lock_guard<std::mutex> lock(g_dbCreateMutex);
        databaseLogger().d("%s:msg=CreateDatabase, path=%s", "createDatabaseInstance", path.c_str());
        return std::shared_ptr<ThreadSafeSQLiteDatabase>(new ThreadSafeSQLiteDatabase(path));
    }
    ~ThreadSafeSQLiteDatabase() {
        std::lock_guard<std::mutex> lock(mutex);
        database->close();
    }

    std::shared_ptr<Database> database;
    std::string path;
    std::mutex mutex;

private:
    explicit ThreadSafeSQLiteDatabase(const std::string& file) : path(file) {
        std::lock_guard<std::mutex> lock(mutex);
        database = std::make_shared<Database>(path);
    }
};

template <typename Database, typename Statement>
class DremlDbManagerImpl : public IDremlDbManager {
public:
    explicit DremlDbManagerImpl(const std::string& path) {
        if (path.empty()) {
            implLogger().e("%s:msg=unableToCreateDatabase", "DremlDbManagerImpl");
            return;
        }
        implLogger().d("%s:msg=creatingThreadSafeSQLiteDatabase", "DremlDbManagerImpl");
        mDb = Safe::createDatabaseInstance(path);
        implLogger().i("%s:msg=createdDatabaseWithFilePath=%s", "DremlDbManagerImpl", path.c_str());
    }

    bool databaseExistsOrCreateOne() override {
        if (!mDb) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mDb->mutex);
            if (mDb->database->isDatabaseReady()) {
                return true;
            }
            // A new file is created at once: opening it first would fail
            // and log that failure for a file that is merely not there yet.
            const bool present = ::access(mDb->path.c_str(), F_OK) == 0;
            if (!(present ? mDb->database->open() || mDb->database->initialize() : mDb->database->initialize())) {
                implLogger().e("%s:msg=openDatabaseFailed", "databaseExistsOrCreateOne");
                return false;
            }
        }
        setPageSize(kPageSize);
        // Opened again: the connection that changed the page size of a new
        // file kept too few pages in its cache (each statement of a walk of
        // 10000 rows read the table's pages from the file again), a
        // connection opened on the rebuilt file does not.
        std::lock_guard<std::mutex> lock(mDb->mutex);
        mDb->database->close();
        if (!mDb->database->open()) {
            implLogger().e("%s:msg=openDatabaseFailed", "databaseExistsOrCreateOne");
            return false;
        }
        return true;
    }

    int32_t createTableIfNotExists(const std::string& table, const ColumnSpecs& specs, bool withRowId,
                                   const std::string& extra) override {
        constexpr char kName[] = "createTableIfNotExists";
        implLogger().d("%s:msg=createTableIfNotExists, name=%s", kName, table.c_str());
        if (table.empty()) {
            implLogger().e("%s:msg=invalidArgs", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        implLogger().d("%s:msg=constructingTableCreateQuery", kName);
        const std::string query = constructTableCreateQuery(table, specs, withRowId, extra);
        if (query.empty()) {
            implLogger().e("%s:msg=failedToCreateTblQuery, name=%s", kName, table.c_str());
            return DREML_STATUS_EINVAL;
        }
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement", kName);
            return DREML_STATUS_EFATAL;
        }
        if (statement->step()) {
            implLogger().d("%s:msg=tableCreateSuccess, name=%s", kName, table.c_str());
            return DREML_STATUS_OK;
        }
        implLogger().e("%s:msg=failedToCreateTable, name=%s", kName, table.c_str());
        return fullOrFatal(kName, statement->getStepResult());
    }

    int32_t updateTableRecord(const std::string& table, const TableRow& row) override {
        constexpr char kName[] = "updateTableRecord";
        if (table.empty()) {
            implLogger().e("%s:msg=invalidTableName", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        if (!tableFound(kName, table)) {
            return DREML_STATUS_EFATAL;
        }
        std::string columns;
        std::string placeholders;
        for (const auto& pair : row) {
            if (pair.first.empty()) {
                implLogger().e("%s:msg=invalidColumnName", kName);
                return DREML_STATUS_EINVAL;
            }
            columns += (columns.empty() ? "" : ",") + pair.first;
            placeholders += placeholders.empty() ? "?" : ",?";
        }
        const std::string query = "REPLACE INTO " + quoted(table) + " (" + columns + ") VALUES (" + placeholders + ");";
        implLogger().d("%s:msg=updatingTableRecord, query=%s", kName, query.c_str());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement", kName);
            return DREML_STATUS_EFATAL;
        }
        bool bound = true;
        for (size_t i = 0; i < row.size() && bound; ++i) {
            bound = statement->bindStringParameter(static_cast<int>(i + 1), row[i].second);
        }
        if (bound && statement->step()) {
            implLogger().d("%s:msg=updateSuccess, table=%s", kName, table.c_str());
            return DREML_STATUS_OK;
        }
        implLogger().e("%s:msg=failedToExecuteQuery", kName);
        return fullOrFatal(kName, statement->getStepResult());
    }

    int32_t deleteTableRecord(const std::string& table, const MatchSet& match) override {
        constexpr char kName[] = "deleteTableRecord";
        if (table.empty()) {
            implLogger().e("%s:msg=invalidTableName", kName);
            return DREML_STATUS_EINVAL;
        }
        if (match.empty()) {
            implLogger().e("%s:msg=emptyColumnsToMatch", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!mDb) {
            implLogger().e("%s:msg=databaseNotOpenOrCreated", kName);
            return DREML_STATUS_EFATAL;
        }
        if (!tableFound(kName, table)) {
            return DREML_STATUS_EFATAL;
        }
        std::string condition;
        for (const auto& entry : match) {
            condition += (condition.empty() ? "" : " AND ") + entry.first + " =?";
        }
        const std::string query = "DELETE FROM " + quoted(table) + " WHERE " + condition + ";";
        implLogger().d("%s:msg=constructedQuery, queryStr=%s", kName, query.c_str());
        {
            std::lock_guard<std::mutex> lock(mDb->mutex);
            const auto statement = mDb->database->createStatement(query);
            if (!statement) {
                implLogger().e("%s:msg=failedToCreateStatement, query=%s", kName, query.c_str());
                return DREML_STATUS_EFATAL;
            }
            int index = 1;
            for (const auto& entry : match) {
                if (!statement->bindStringParameter(index, entry.second)) {
                    // Values may be secrets (keys, certificates): only their size.
                    implLogger().e("%s:msg=failedToBindColValue, tableName=%s, colList=%s, index=%d, valLength=%zu",
                                   kName, table.c_str(), condition.c_str(), index, entry.second.size());
                    return DREML_STATUS_EFATAL;
                }
                ++index;
            }
            if (!statement->step()) {
                implLogger().e("%s:msg=failedToExecuteDeleteQuery, tableName=%s", kName, table.c_str());
                return DREML_STATUS_EFATAL;
            }
        }
        implLogger().d("%s:msg=deletedRecordFromTable, name=%s", kName, table.c_str());
        compactDb();
        return DREML_STATUS_OK;
    }

    int32_t deleteAllTableRecords(const std::string& table) override {
        constexpr char kName[] = "deleteAllTableRecords";
        if (table.empty()) {
            implLogger().e("%s:msg=invalidTableName", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        if (!tableFound(kName, table)) {
            return DREML_STATUS_EFATAL;
        }
        if (!perform("DELETE FROM " + quoted(table) + ";")) {
            implLogger().e("%s:msg=failedToDeleteAllRecordsFromTable, name=%s", kName, table.c_str());
            return DREML_STATUS_EFATAL;
        }
        implLogger().d("%s:msg=allRecordsDeletedFromTable, name=%s", kName, table.c_str());
        compactDb();
        return DREML_STATUS_OK;
    }

    int32_t dropTable(const std::string& table) override {
        constexpr char kName[] = "dropTable";
        if (table.empty()) {
            implLogger().e("%s:msg=invalidTableName", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        if (!perform("DROP TABLE IF EXISTS " + quoted(table) + ";")) {
            implLogger().e("%s:msg=failedToDropTable, name=%s", kName, table.c_str());
            return DREML_STATUS_EFATAL;
        }
        implLogger().d("%s:msg=tableDropped, name=%s", kName, table.c_str());
        compactDb();
        return DREML_STATUS_OK;
    }

    int32_t getDbSize(int32_t& size) override {
        constexpr char kName[] = "getDbSize";
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        int32_t pages = kUnknown;
        int32_t status = getPageCount(pages);
        if (status != DREML_STATUS_OK) {
            size = kUnknown;
            implLogger().e("%s:msg=failedToGetPageCount", kName);
            return status;
        }
        int32_t pageSize = kUnknown;
        status = getPageSize(pageSize);
        if (status != DREML_STATUS_OK) {
            size = kUnknown;
            implLogger().e("%s:msg=failedToGetPageSize", kName);
            return status;
        }
        size = static_cast<int32_t>(static_cast<int64_t>(pages) * pageSize);
        return DREML_STATUS_OK;
    }

    int32_t setDbSizeLimit(int32_t limit) override {
        constexpr char kName[] = "setDbSizeLimit";
        if (limit < 1) {
            implLogger().e("%s:msg=invalidDbSizeLimit", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        int32_t pageSize = kUnknown;
        int32_t status = getPageSize(pageSize);
        if (status != DREML_STATUS_OK || pageSize <= 0) {
            implLogger().e("%s:msg=failedToGetPageSize", kName);
            return status != DREML_STATUS_OK ? status : DREML_STATUS_EFATAL;
        }
        int32_t pages = kUnknown;
        status = getPageCount(pages);
        if (status != DREML_STATUS_OK) {
            implLogger().e("%s:msg=failedToGetPageCount", kName);
            return status;
        }
        const int32_t maxPages = limit / pageSize + 1;
        if (pages > maxPages) {
            implLogger().e("%s:msg=unableTosetDbSizeLimit", kName);
            return DREML_STATUS_EFATAL;
        }
        if (!perform("PRAGMA max_page_count = " + std::to_string(maxPages) + ";")) {
            implLogger().e("%s:msg=failedTosetDbSizeLimit", kName);
            return DREML_STATUS_EFATAL;
        }
        implLogger().d("%s:msg=setDbSizeLimit, maxPageCount=%d, pageSize=%d, inputSizeLimit=%d", kName, maxPages,
                       pageSize, limit);
        return DREML_STATUS_OK;
    }

    int32_t getTableNames(std::vector<std::string>& names) override {
        constexpr char kName[] = "getTableNames";
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        const std::string query = "SELECT name FROM sqlite_master WHERE type='table';";
        implLogger().d("%s:msg=constructedQuery, queryStr=%s", kName, query.c_str());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement, query=%s", kName, query.c_str());
            return DREML_STATUS_EFATAL;
        }
        for (;;) {
            if (!statement->step()) {
                return DREML_STATUS_OK;
            }
            for (int column = 0; column < statement->getColumnCount(); ++column) {
                const std::string value = statement->getColumnText(column);
                if (value.empty()) {
                    return DREML_STATUS_OK;
                }
                implLogger().d("%s:colName=%s, colValueLength=%zu", kName, statement->getColumnName(column).c_str(),
                               value.size());
                names.push_back(value);
            }
        }
    }

    TableRow findColumnsForPrimaryKey(const std::string& table, const std::string& keyColumn, const std::string& key,
                                      const std::vector<std::string>& columns) override {
        constexpr char kName[] = "findColumnsForPrimaryKey";
        if (table.empty() || keyColumn.empty() || key.empty() || columns.empty()) {
            implLogger().e("%s:msg=invalidArgs", kName);
            return {};
        }
        if (!opened(kName) || !tableFound(kName, table)) {
            return {};
        }
        bool keyRequested = false;
        std::string selected;
        for (const auto& column : columns) {
            keyRequested = keyRequested || column == keyColumn;
            selected += (selected.empty() ? "" : ",") + column;
        }
        if (!keyRequested) {
            selected += "," + keyColumn;
        }
        const std::string query = "SELECT " + selected + " FROM " + table + " WHERE " + keyColumn + " =?;";
        implLogger().d("%s:msg=constructedQuery, queryStr=%s", kName, query.c_str());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement, query=%s", kName, query.c_str());
            return {};
        }
        if (!statement->bindStringParameter(1, key)) {
            implLogger().e("%s:msg=failedToBindTableName, tableName=%s, key=%s", kName, table.c_str(), key.c_str());
            return {};
        }
        if (!statement->step()) {
            implLogger().e("%s:msg=failedToExecuteQuery, tableName=%s, key=%s", kName, table.c_str(), key.c_str());
            return {};
        }
        TableRow found;
        for (int column = 0; column < statement->getColumnCount(); ++column) {
            const std::string name = statement->getColumnName(column);
            const std::string value = statement->getColumnText(column);
            if (name == keyColumn) {
                if (value != key) {
                    implLogger().d("%s:msg=recordNotFound, table=%s, key=%s", kName, table.c_str(), key.c_str());
                    return {};
                }
                if (!keyRequested) {
                    continue;
                }
            }
            found.emplace_back(name, value);
        }
        return found;
    }

    int32_t getNextRecordInTable(const std::string& table, const std::string& orderColumn, bool& ascending,
                                 TableCursor& cursor, TableRow& row) override {
        constexpr char kName[] = "getNextRecordInTable";
        if (table.empty() || orderColumn.empty()) {
            implLogger().e("%s:msg=invalidTableorColumnName", kName);
            return DREML_STATUS_EINVAL;
        }
        if (!opened(kName)) {
            return DREML_STATUS_EFATAL;
        }
        if (!tableFound(kName, table)) {
            return DREML_STATUS_EFATAL;
        }
        if (cursor.getNumRowsToFetch() != 1) {
            implLogger().e("%s:msg=canOnlyFetchOneRecord, numRecsInCursor=%u", kName,
                           static_cast<unsigned>(cursor.getNumRowsToFetch()));
            return DREML_STATUS_EINVAL;
        }
        row.clear();
        const std::string query = "SELECT * FROM " + quoted(table) + " ORDER BY " + orderColumn +
                                  (ascending ? " ASC" : " DESC") + " LIMIT ? OFFSET ?;";
        implLogger().d("%s:msg=constructedQuery, queryStr=%s, rowOffset=%d", kName, query.c_str(),
                       cursor.getRowOffset());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement, query=%s", kName, query.c_str());
            return DREML_STATUS_EFATAL;
        }
        if (!statement->bindIntParameter(1, 1)) {
            implLogger().e("%s:msg=failedToBindRowCount, tableName=%s, columnName=%s", kName, table.c_str(),
                           orderColumn.c_str());
            return DREML_STATUS_EFATAL;
        }
        if (!statement->bindIntParameter(2, cursor.getRowOffset())) {
            implLogger().e("%s:msg=failedToBindRowOffset, tableName=%s, columnName=%s, recordNum=%d", kName,
                           table.c_str(), orderColumn.c_str(), cursor.getRowOffset());
            return DREML_STATUS_EFATAL;
        }
        if (!statement->step()) {
            implLogger().e("%s:msg=failedToExecuteQuery, tableName=%s, columnName=%s", kName, table.c_str(),
                           orderColumn.c_str());
            return DREML_STATUS_EFATAL;
        }
        for (int column = 0; column < statement->getColumnCount(); ++column) {
            const std::string value = statement->getColumnText(column);
            if (value.empty()) {
                row.clear();
                break;
            }
            row.emplace_back(statement->getColumnName(column), value);
        }
        return DREML_STATUS_OK;
    }

    int32_t beginTransaction() override { return executeQuery("beginTransaction", "BEGIN TRANSACTION"); }
    int32_t rollback() override { return executeQuery("rollback", "ROLLBACK"); }
    int32_t commit() override { return executeQuery("commit", "COMMIT"); }

    bool tableExists(const std::string& table) override {
        if (table.empty()) {
            implLogger().e("%s:msg=invalidArgs", "tableExists");
            return false;
        }
        if (!mDb) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mDb->mutex);
        return mDb->database->tableExists(table);
    }

    bool databaseExists(const std::string& base, const std::string& name) override {
        if (base.empty() || name.empty()) {
            implLogger().e("%s:msg=invalidArgs", "databaseExists");
            return false;
        }
        const std::string path = base + "/" + kDremlDataDirectory + "/" + name;
        if (!FileIO::fileExists(path)) {
            databaseLogger().e("%s:DatabaseNotExist, fullpath=%s", "databaseExists", path.c_str());
            return false;
        }
        return true;
    }

private:
    using Safe = ThreadSafeSQLiteDatabase<Database, Statement>;

    bool opened(const char* name) {
        if (databaseExistsOrCreateOne()) {
            return true;
        }
        implLogger().e("%s:msg=failedToOpenDatabase", name);
        return false;
    }

    bool tableFound(const char* name, const std::string& table) {
        bool exists = false;
        {
            std::lock_guard<std::mutex> lock(mDb->mutex);
            exists = mDb->database->tableExists(table);
        }
        if (!exists) {
            implLogger().e("%s:msg=tableNotFound, name=%s", name, table.c_str());
        }
        return exists;
    }

    int32_t fullOrFatal(const char* name, int stepResult) {
        if (stepResult == kSqliteFull) {
            implLogger().w("%s:msg=sqliteDBFull", name);
            return DREML_STATUS_EDBFULL;
        }
        return DREML_STATUS_EFATAL;
    }

    bool perform(const std::string& query) {
        std::lock_guard<std::mutex> lock(mDb->mutex);
        return mDb->database->performQuery(query);
    }

    std::string constructTableCreateQuery(const std::string& table, const ColumnSpecs& specs, bool withRowId,
                                          const std::string& extra) {
        constexpr char kName[] = "constructTableCreateQuery";
        if (table.empty()) {
            implLogger().e("%s:msg=invalidArgs", kName);
            return "";
        }
        std::string query = "CREATE TABLE IF NOT EXISTS " + quoted(table) + " (";
        for (size_t i = 0; i < specs.size(); ++i) {
            const auto& spec = specs[i];
            if (spec.first.empty() || spec.second.first.empty() || spec.second.second.empty()) {
                implLogger().e("%s:msg=invalidColumnSpecs", kName);
                return "";
            }
            query += spec.first + " " + spec.second.first + " " + spec.second.second;
            if (i + 1 < specs.size()) {
                query += ",";
            }
        }
        if (!extra.empty()) {
            query += "," + extra;
        }
        query += ") ";
        if (!withRowId) {
            query += "WITHOUT ROWID";
        }
        query += ";";
        implLogger().d("%s:msg=createdQuery, queryStr=%s", kName, query.c_str());
        return query;
    }

    // One statement prepared and stepped under the lock.
    bool stepOnce(const char* name, const std::string& query) {
        implLogger().d("%s:msg=constructedQuery, queryStr=%s", name, query.c_str());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement, query=%s", name, query.c_str());
            return false;
        }
        if (!statement->step()) {
            implLogger().e("%s:msg=failedToExecuteQuery, query=%s", name, query.c_str());
            return false;
        }
        return true;
    }

    int32_t setPageSize(int32_t size) {
        if (!stepOnce("setPageSize", "PRAGMA page_size = " + std::to_string(size) + ";")) {
            return DREML_STATUS_EFATAL;
        }
        return compactDb();
    }

    int32_t compactDb() {
        if (!perform("VACUUM;")) {
            implLogger().e("%s:msg=failedToRebuildAndMinimizeDbSize", "compactDb");
            return DREML_STATUS_EFATAL;
        }
        int32_t pages = kUnknown;
        getPageCount(pages);
        implLogger().d("%s:pageCountAfterDbRebuild = %d", "compactDb", pages);
        return DREML_STATUS_OK;
    }

    int32_t readPragma(const char* name, const std::string& query, const char* missing, int32_t& out) {
        implLogger().d("%s:msg=constructedQuery, queryStr=%s", name, query.c_str());
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement) {
            implLogger().e("%s:msg=failedToCreateStatement, query=%s", name, query.c_str());
            return DREML_STATUS_EFATAL;
        }
        if (!statement->step()) {
            implLogger().e("%s:msg=failedToExecuteQuery, query=%s", name, query.c_str());
            return DREML_STATUS_EFATAL;
        }
        const std::string value = statement->getColumnText(0);
        int32_t number = 0;
        if (value.empty() || !StringUtils::stringToInt(value, &number)) {
            implLogger().e(missing, name);
            return DREML_STATUS_EFATAL;
        }
        implLogger().d("%s:colName=%s, colValue=%s", name, statement->getColumnName(0).c_str(), value.c_str());
        out = number;
        return DREML_STATUS_OK;
    }

    int32_t getPageCount(int32_t& out) {
        return readPragma("getPageCount", "PRAGMA page_count;", "%s:msg=failedToGetPageCount", out);
    }

    int32_t getPageSize(int32_t& out) {
        return readPragma("getPageSize", "PRAGMA page_size;", "%s:msg=failedToGetPageSize", out);
    }

    int32_t executeQuery(const char* name, const std::string& query) {
        if (!opened(name)) {
            return DREML_STATUS_EFATAL;
        }
        std::lock_guard<std::mutex> lock(mDb->mutex);
        const auto statement = mDb->database->createStatement(query);
        if (!statement || !statement->step()) {
            implLogger().e("%s:msg=failedToExecuteQuery, quer=%s", name, query.c_str());
            return DREML_STATUS_EFATAL;
        }
        return DREML_STATUS_OK;
    }

    std::shared_ptr<Safe> mDb;
};

namespace {

using SdkDatabase = orlinClientSDK::storage::sqliteStorage::SQLiteDatabase;
using SdkStatement = orlinClientSDK::storage::sqliteStorage::SQLiteStatement;

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<IDremlDbManager>> managers;
};

Cache& cache() {
    static Cache* instance = new Cache();  // lives until the process ends
    return *instance;
}

}  // namespace

std::string DremlDbManager::createDirectoriesAndGetDatabaseFilePath(const std::string& base, const std::string& name) {
    constexpr char kName[] = "createDirectoriesAndGetDatabaseFilePath";
    if (name.empty()) {
        implLogger().e("%s:msg=invalidDbName", kName);
        return "";
    }
    if (!FileIO::doesDirectoryExist(base)) {
        implLogger().e("%s:msg=dataStorageDirDoesNotExist, action=cannotCreateDatabase, dir=%s", kName, base.c_str());
        return "";
    }
    const std::string directory = FileIO::joinPath(base, kDremlDataDirectory);
    if (!FileIO::doesDirectoryExist(directory) && !FileIO::createDirectory(directory, kDataDirectoryMode)) {
        implLogger().e("%s:msg=cannotCreateDirectory, action=cannotCreateDatabase, dirPath=%s", kName,
                       directory.c_str());
        return "";
    }
    return FileIO::joinPath(directory, name);
}

std::shared_ptr<IDremlDbManager> DremlDbManager::getInstance(const std::string& base, const std::string& name) {
    const std::string path = createDirectoriesAndGetDatabaseFilePath(base, name);
    if (path.empty()) {
        managerLogger().e("msg=failedToCreateDirectoriesAndGetDatabaseFilePath, path=%s, name=%s", base.c_str(),
                          name.c_str());
        return nullptr;
    }
    const std::string key = Uuid::nameUUIDFromString(path);
    if (key.empty()) {
        managerLogger().e("msg=failedToCreateHashForDbFullPath, dbFullPath=%s", path.c_str());
        return nullptr;
    }
    auto& managers = cache();
    std::lock_guard<std::mutex> lock(managers.mutex);
    const auto found = managers.managers.find(key);
    if (found != managers.managers.end()) {
        managerLogger().d("msg=existingDbInstanceFound, name=%s", path.c_str());
        return found->second;
    }
    managerLogger().d("msg=createNewDbInstance, name=%s", path.c_str());
    auto manager = std::make_shared<DremlDbManagerImpl<SdkDatabase, SdkStatement>>(path);
    if (!managers.managers.emplace(key, manager).second) {
        managerLogger().e("msg=failedToInsertInMap, name=%s", path.c_str());
    }
    managerLogger().d("msg=createNewDbInstanceSuccess, name=%s", path.c_str());
    return manager;
}

std::shared_ptr<IDremlDbManager> DremlDbManager::getInstance(const std::string& name) {
    return getInstance(port::path(kDeviceDataDirectory), name);
}

}  // namespace dreml
}  // namespace devicefw
