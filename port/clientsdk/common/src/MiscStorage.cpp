#include <port/port_path.h>

#include "clientsdk/Logger.h"
#include "clientsdk/SQLite.h"

namespace orlinClientSDK {
namespace storage {
namespace sqliteStorage {

namespace {

namespace logger = qvxCommon::utils::logger;
const char* const kTag = "SQLiteMiscStorage";
const char* const kConfigurationKey = "miscDatabase";
const char* const kPathKey = "databaseFilePath";
// Joins component and table names; neither side may contain it.
const char* const kSeparator = "_";

std::string tableName(const std::string& component, const std::string& table) {
    return component + kSeparator + table;
}

void logFailure(const char* event, const std::string& component, const std::string& table) {
    logger::ocsdkError(logger::LogEntry(kTag, event).d("component", component).d("table", table));
}

}  // namespace

std::unique_ptr<SQLiteMiscStorage> SQLiteMiscStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot) {
    std::string path;
    if (!configurationRoot[kConfigurationKey].getString(kPathKey, &path) || path.empty()) {
        logger::ocsdkError(logger::LogEntry(kTag, "createFailed").d("reason", "noDatabaseFilePath"));
        return nullptr;
    }
    return std::make_unique<SQLiteMiscStorage>(port::path(path));
}

bool SQLiteMiscStorage::createDatabase() { return m_database.initialize(); }

bool SQLiteMiscStorage::open() { return m_database.open(); }

bool SQLiteMiscStorage::isOpened() { return m_database.isDatabaseReady(); }

void SQLiteMiscStorage::close() { m_database.close(); }

bool SQLiteMiscStorage::tableExists(const std::string& component, const std::string& table, bool* exists) {
    if (!exists || !m_database.isDatabaseReady()) return false;
    auto statement = m_database.createStatement("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    if (!statement || !statement->bindStringParameter(1, tableName(component, table)) || !statement->step()) {
        return false;
    }
    *exists = statement->getColumnInt(0) > 0;
    return true;
}

bool SQLiteMiscStorage::createTable(const std::string& component, const std::string& table, KeyType keyType,
                                    ValueType valueType) {
    if (keyType != KeyType::STRING_KEY || valueType != ValueType::STRING_VALUE) {
        logFailure("createTableFailed", component, table);
        return false;
    }
    return m_database.performQuery("CREATE TABLE " + quoteIdentifier(tableName(component, table)) +
                                   " (key TEXT NOT NULL UNIQUE, value TEXT NOT NULL)");
}

bool SQLiteMiscStorage::clearTable(const std::string& component, const std::string& table) {
    return m_database.clearTable(tableName(component, table));
}

bool SQLiteMiscStorage::deleteTable(const std::string& component, const std::string& table) {
    return m_database.dropTable(tableName(component, table));
}

bool SQLiteMiscStorage::get(const std::string& component, const std::string& table, const std::string& key,
                            std::string* value) {
    if (!value) return false;
    auto statement = m_database.createStatement("SELECT value FROM " +
                                                quoteIdentifier(tableName(component, table)) + " WHERE key=?");
    if (!statement || !statement->bindStringParameter(1, key) || !statement->step()) {
        logFailure("getFailed", component, table);
        return false;
    }
    *value = statement->getColumnText(0);
    return true;
}

bool SQLiteMiscStorage::put(const std::string& component, const std::string& table, const std::string& key,
                            const std::string& value) {
    auto statement = m_database.createStatement("INSERT OR REPLACE INTO " +
                                                quoteIdentifier(tableName(component, table)) +
                                                " (key, value) VALUES (?, ?)");
    if (!statement || !statement->bindStringParameter(1, key) || !statement->bindStringParameter(2, value) ||
        !statement->step()) {
        logFailure("putFailed", component, table);
        return false;
    }
    return true;
}

bool SQLiteMiscStorage::remove(const std::string& component, const std::string& table, const std::string& key) {
    auto statement = m_database.createStatement("DELETE FROM " + quoteIdentifier(tableName(component, table)) +
                                                " WHERE key=?");
    if (!statement || !statement->bindStringParameter(1, key) || !statement->step()) {
        logFailure("removeFailed", component, table);
        return false;
    }
    return true;
}

}  // namespace sqliteStorage
}  // namespace storage
}  // namespace orlinClientSDK
