#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"

#include <sys/stat.h>

#include <cstdio>

#include "clientsdk/Logger.h"
#include "port/port_path.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
namespace storage {

using qvxCommon::utils::configuration::ConfigurationNode;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;

namespace {

const char* const kTag = "SQLiteCapabilitiesDelegateStorage";
const char* const kTable = "endpointConfigTable";
const char* const kEndpointIdColumn = "endpointId";
const char* const kEndpointConfigColumn = "endpointConfig";
constexpr int kRow = 100;  // SQLITE_ROW
const char* const kAsideSuffix = ".unreadable";

const std::string kCreateTable = std::string("CREATE TABLE ") + kTable + " (" + kEndpointIdColumn +
                                 " TEXT NOT NULL UNIQUE," + kEndpointConfigColumn + " TEXT NOT NULL);";
const std::string kStore = std::string("REPLACE INTO ") + kTable + " (" + kEndpointIdColumn + ", " +
                           kEndpointConfigColumn + ") VALUES (?, ?);";
const std::string kLoadAll = std::string("SELECT * FROM ") + kTable + ";";
const std::string kLoadOne = std::string("SELECT * FROM ") + kTable + " WHERE " + kEndpointIdColumn + "=?;";
const std::string kErase = std::string("DELETE FROM ") + kTable + " WHERE " + kEndpointIdColumn + "=?;";

void fail(const char* event, const char* message) { ocsdkError(LogEntry(kTag, event).m(message)); }

}  // namespace

std::unique_ptr<qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface>
SQLiteCapabilitiesDelegateStorage::createCapabilitiesDelegateStorageInterface(
    const std::shared_ptr<ConfigurationNode>& configurationRoot) {
    if (!configurationRoot) {
        ocsdkError(
            LogEntry(kTag, "createCapabilitiesDelegateStorageInterfaceFailed").d("reason", "nullConfigurationRoot"));
        return nullptr;
    }
    return create(*configurationRoot);
}

std::unique_ptr<SQLiteCapabilitiesDelegateStorage> SQLiteCapabilitiesDelegateStorage::create(
    const ConfigurationNode& configurationRoot) {
    const auto node = configurationRoot["capabilitiesDelegate"];
    if (!node) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "Could not load capabilitiesDelegate root"));
        return nullptr;
    }
    std::string path;
    if (!node.getString("databaseFilePath", &path) || path.empty()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "Could not load database file path"));
        return nullptr;
    }
    return std::unique_ptr<SQLiteCapabilitiesDelegateStorage>(new SQLiteCapabilitiesDelegateStorage(port::path(path)));
}

SQLiteCapabilitiesDelegateStorage::~SQLiteCapabilitiesDelegateStorage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database.close();
}

bool SQLiteCapabilitiesDelegateStorage::createTableLocked() {
    if (m_database.performQuery(kCreateTable)) return true;
    ocsdkError(LogEntry(kTag, "openFailed").d("reason", "unable to create Endpoint Config table."));
    m_database.close();
    return false;
}

bool SQLiteCapabilitiesDelegateStorage::createDatabase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    moveAsideUnreadableFileLocked();
    if (!m_database.initialize()) {
        ocsdkError(LogEntry(kTag, "createDatabaseFailed").d("reason", "unable to initialize Database"));
        return false;
    }
    return createTableLocked();
}

void SQLiteCapabilitiesDelegateStorage::moveAsideUnreadableFileLocked() {
    struct stat status {};
    if (m_database.isDatabaseReady() || ::stat(m_filePath.c_str(), &status) != 0) return;
    if (m_database.open()) {
        m_database.close();
        return;
    }
    // Left in place it would fail every start; everything is published
    // again from an empty table.
    const std::string aside = m_filePath + kAsideSuffix;
    if (std::rename(m_filePath.c_str(), aside.c_str()) != 0) {
        ocsdkError(LogEntry(kTag, "createDatabaseFailed").d("reason", "unable to move the unreadable database aside"));
        return;
    }
    ocsdkError(LogEntry(kTag, "createDatabase").d("reason", "unreadable database moved aside").d("path", aside));
}

bool SQLiteCapabilitiesDelegateStorage::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_database.open()) {
        ocsdkError(LogEntry(kTag, "openFailed").d("reason", "failed to open database"));
        return false;
    }
    if (m_database.tableExists(kTable)) return true;
    ocsdkError(LogEntry(kTag, "open").m("Endpoint Config Table not found. Creating..."));
    return createTableLocked();
}

void SQLiteCapabilitiesDelegateStorage::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database.close();
}

bool SQLiteCapabilitiesDelegateStorage::storeLocked(const std::string& endpointId, const std::string& endpointConfig) {
    auto statement = m_database.createStatement(kStore);
    if (!statement) {
        fail("storeFailed", "Could not create statement");
        return false;
    }
    if (!statement->bindStringParameter(1, endpointId) || !statement->bindStringParameter(2, endpointConfig)) {
        fail("storeFailed", "Could not bind parameter");
        return false;
    }
    if (!statement->step()) {
        fail("storeFailed", "Could not perform step.");
        return false;
    }
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::store(const std::string& endpointId, const std::string& endpointConfig) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return storeLocked(endpointId, endpointConfig);
}

bool SQLiteCapabilitiesDelegateStorage::store(const ConfigurationTable& endpointIdToConfigMap) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : endpointIdToConfigMap) {
        if (!storeLocked(entry.first, entry.second)) {
            fail("storeFailed", "Could not store endpointConfigMap");
            return false;
        }
    }
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::load(ConfigurationTable* endpointConfigMap) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!endpointConfigMap || !endpointConfigMap->empty()) {
        ocsdkError(LogEntry(kTag, "loadFailed").d("reason", "Invalid endpointConfigMap"));
        return false;
    }
    auto statement = m_database.createStatement(kLoadAll);
    if (!statement) {
        fail("loadFailed", "Could not create statement.");
        return false;
    }
    if (!statement->step()) {
        fail("loadFailed", "Could not perform step.");
        return false;
    }
    while (statement->getStepResult() == kRow) {
        std::string endpointId;
        std::string endpointConfig;
        for (int column = 0; column < statement->getColumnCount(); ++column) {
            const std::string name = statement->getColumnName(column);
            if (name == kEndpointIdColumn) {
                endpointId = statement->getColumnText(column);
            } else if (name == kEndpointConfigColumn) {
                endpointConfig = statement->getColumnText(column);
            }
        }
        endpointConfigMap->emplace(endpointId, endpointConfig);
        if (!statement->step()) {
            fail("loadFailed", "Could not perform step.");
            return false;
        }
    }
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::load(const std::string& endpointId, std::string* endpointConfig) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!endpointConfig) {
        ocsdkError(LogEntry(kTag, "loadFailed").d("reason", "Invalid endpointConfig"));
        return false;
    }
    auto statement = m_database.createStatement(kLoadOne);
    if (!statement) {
        fail("loadFailed", "Could not create statement.");
        return false;
    }
    if (!statement->bindStringParameter(1, endpointId)) {
        fail("loadFailed", "Could not bind endpointId");
        return false;
    }
    if (!statement->step()) {
        fail("loadFailed", "Could not perform step.");
        return false;
    }
    if (statement->getStepResult() == kRow) *endpointConfig = statement->getColumnText(1);
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::eraseLocked(const std::string& endpointId) {
    auto statement = m_database.createStatement(kErase);
    if (!statement) {
        fail("eraseFailed", "Could not create statement.");
        return false;
    }
    if (!statement->bindStringParameter(1, endpointId)) return false;
    if (!statement->step()) {
        fail("eraseFailed", "Could not perform step.");
        return false;
    }
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::erase(const std::string& endpointId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return eraseLocked(endpointId);
}

bool SQLiteCapabilitiesDelegateStorage::erase(const ConfigurationTable& endpointIdToConfigMap) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : endpointIdToConfigMap) {
        if (!eraseLocked(entry.first)) return false;
    }
    return true;
}

bool SQLiteCapabilitiesDelegateStorage::clearDatabase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database.clearTable(kTable);
}

}  // namespace storage
}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK
