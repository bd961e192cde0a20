#include "clientsdk/Storage.h"

#include <port/port_path.h>
#include <sqlite3.h>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace storage {
namespace sqliteStorage {

namespace {

namespace logger = qvxCommon::utils::logger;
using Status = qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface::SettingStatus;

constexpr const char* kSettingsTable = "deviceSettings";
constexpr const char* kMessagesTable = "messages";
constexpr int kHighestStatus = static_cast<int>(Status::SYNCHRONIZED);

// The host path of the database named under `node` / "databaseFilePath".
std::string databasePath(const qvxCommon::utils::configuration::ConfigurationNode& root, const char* node,
                         const char* tag) {
    std::string path;
    if (!root[node].getString("databaseFilePath", &path) || path.empty()) {
        logger::ocsdkError(logger::LogEntry(tag, "createFailed").d("reason", "noDatabaseFilePath"));
        return "";
    }
    return port::path(path);
}

bool validStatus(Status status) {
    const int value = static_cast<int>(status);
    return value >= 0 && value <= kHighestStatus;
}

}  // namespace

std::unique_ptr<SQLiteDeviceSettingStorage> SQLiteDeviceSettingStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot) {
    const std::string path = databasePath(configurationRoot, "deviceSettings", "SQLiteDeviceSettingStorage");
    if (path.empty()) return nullptr;
    return std::make_unique<SQLiteDeviceSettingStorage>(path);
}

bool SQLiteDeviceSettingStorage::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_database.isDatabaseReady()) return true;
    if (!m_database.open() && !m_database.initialize()) return false;
    if (m_database.tableExists(kSettingsTable)) return true;
    if (m_database.performQuery(std::string("CREATE TABLE ") + kSettingsTable +
                                " (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, status INTEGER NOT NULL)")) {
        return true;
    }
    m_database.close();
    return false;
}

void SQLiteDeviceSettingStorage::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database.close();
}

bool SQLiteDeviceSettingStorage::storeSetting(const std::string& key, const std::string& value,
                                              SettingStatus status) {
    if (!validStatus(status)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement = m_database.createStatement(std::string("INSERT OR REPLACE INTO ") + kSettingsTable +
                                                " (key, value, status) VALUES (?, ?, ?)");
    return statement && statement->bindStringParameter(1, key) && statement->bindStringParameter(2, value) &&
           statement->bindIntParameter(3, static_cast<int>(status)) && statement->step();
}

std::pair<Status, std::string> SQLiteDeviceSettingStorage::loadSetting(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement =
        m_database.createStatement(std::string("SELECT value, status FROM ") + kSettingsTable + " WHERE key=?");
    if (!statement || !statement->bindStringParameter(1, key) || !statement->step() ||
        statement->getStepResult() != SQLITE_ROW) {
        return {Status::NOT_AVAILABLE, ""};
    }
    const auto status = static_cast<Status>(statement->getColumnInt(1));
    if (!validStatus(status)) return {Status::NOT_AVAILABLE, ""};
    return {status, statement->getColumnText(0)};
}

bool SQLiteDeviceSettingStorage::updateSettingStatus(const std::string& key, SettingStatus status) {
    if (!validStatus(status)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement =
        m_database.createStatement(std::string("UPDATE ") + kSettingsTable + " SET status=? WHERE key=?");
    if (!statement || !statement->bindIntParameter(1, static_cast<int>(status)) ||
        !statement->bindStringParameter(2, key) || !statement->step()) {
        return false;
    }
    auto changes = m_database.createStatement("SELECT changes()");
    return changes && changes->step() && changes->getColumnInt(0) > 0;
}

bool SQLiteDeviceSettingStorage::deleteSetting(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement = m_database.createStatement(std::string("DELETE FROM ") + kSettingsTable + " WHERE key=?");
    return statement && statement->bindStringParameter(1, key) && statement->step();
}

std::unique_ptr<SQLiteMessageStorage> SQLiteMessageStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot) {
    const std::string path = databasePath(configurationRoot, "certifiedSender", "SQLiteMessageStorage");
    if (path.empty()) return nullptr;
    return std::make_unique<SQLiteMessageStorage>(path);
}

bool SQLiteMessageStorage::createTableLocked() {
    if (m_database.performQuery(std::string("CREATE TABLE ") + kMessagesTable +
                                " (id INTEGER PRIMARY KEY AUTOINCREMENT, message TEXT NOT NULL,"
                                " uri_path_extension TEXT NOT NULL DEFAULT '')")) {
        return true;
    }
    m_database.close();
    return false;
}

bool SQLiteMessageStorage::createDatabase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database.initialize() && createTableLocked();
}

bool SQLiteMessageStorage::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_database.open()) return false;
    return m_database.tableExists(kMessagesTable) || createTableLocked();
}

void SQLiteMessageStorage::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database.close();
}

bool SQLiteMessageStorage::store(const std::string& message, int* id) { return store(message, "", id); }

bool SQLiteMessageStorage::store(const std::string& message, const std::string& uriPathExtension, int* id) {
    if (!id) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement = m_database.createStatement(std::string("INSERT INTO ") + kMessagesTable +
                                                " (message, uri_path_extension) VALUES (?, ?)");
    if (!statement || !statement->bindStringParameter(1, message) ||
        !statement->bindStringParameter(2, uriPathExtension) || !statement->step()) {
        return false;
    }
    auto rowId = m_database.createStatement("SELECT last_insert_rowid()");
    if (!rowId || !rowId->step()) return false;
    *id = rowId->getColumnInt(0);
    return true;
}

bool SQLiteMessageStorage::load(std::queue<StoredMessage>* messages) {
    if (!messages) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement = m_database.createStatement(std::string("SELECT id, message, uri_path_extension FROM ") +
                                                kMessagesTable + " ORDER BY id");
    if (!statement) return false;
    std::queue<StoredMessage> loaded;
    while (statement->step() && statement->getStepResult() == SQLITE_ROW) {
        loaded.push({statement->getColumnInt(0), statement->getColumnText(1), statement->getColumnText(2)});
    }
    if (statement->getStepResult() != SQLITE_DONE) return false;
    for (; !loaded.empty(); loaded.pop()) messages->push(std::move(loaded.front()));
    return true;
}

bool SQLiteMessageStorage::erase(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto statement = m_database.createStatement(std::string("DELETE FROM ") + kMessagesTable + " WHERE id=?");
    return statement && statement->bindIntParameter(1, id) && statement->step();
}

bool SQLiteMessageStorage::clearDatabase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database.clearTable(kMessagesTable);
}

}  // namespace sqliteStorage
}  // namespace storage
}  // namespace orlinClientSDK
