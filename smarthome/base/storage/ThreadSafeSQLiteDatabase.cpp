#include "hearthbase/SQLite.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("ThreadSafeSQLiteDatabase");

// The registry: one instance per storage file path, as given.
struct Registry {
    std::mutex instanceMutex;
    std::mutex mapMutex;
    std::unordered_map<std::string, std::shared_ptr<ThreadSafeSQLiteDatabase>> instances;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static user
    return *instance;
}

}  // namespace

std::shared_ptr<ThreadSafeSQLiteDatabase> ThreadSafeSQLiteDatabase::getInstance(const std::string& storageFilePath) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> instanceLock(reg.instanceMutex);
    {
        std::lock_guard<std::mutex> mapLock(reg.mapMutex);
        const auto found = reg.instances.find(storageFilePath);
        if (found != reg.instances.end()) {
            LOGGER.d("%s:InstanceFound, storageFilePath=%s", __func__, storageFilePath.c_str());
            return found->second;
        }
    }
    auto instance = std::make_shared<ThreadSafeSQLiteDatabase>(storageFilePath);
    bool inserted = false;
    {
        std::lock_guard<std::mutex> mapLock(reg.mapMutex);
        inserted = reg.instances.emplace(storageFilePath, instance).second;
    }
    if (!inserted) {
        LOGGER.e("%s:event=getInstanceFailed,reason=CouldNotInsertDatabaseInstance", __func__);
    }
    LOGGER.d("%s:InstanceNotFound, storageFilePath=%s", __func__, storageFilePath.c_str());
    return instance;
}

ThreadSafeSQLiteDatabase::ThreadSafeSQLiteDatabase(const std::string& path)
        : m_database(std::make_shared<SQLiteDatabase>(path)) {}

ThreadSafeSQLiteDatabase::~ThreadSafeSQLiteDatabase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database->close();
    m_database.reset();
}

bool ThreadSafeSQLiteDatabase::initialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->initialize();
}

bool ThreadSafeSQLiteDatabase::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->open();
}

bool ThreadSafeSQLiteDatabase::isDatabaseReady() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->isDatabaseReady();
}

bool ThreadSafeSQLiteDatabase::performQuery(const std::string& sql) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->performQuery(sql);
}

bool ThreadSafeSQLiteDatabase::getTableNames(std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->getTableNames(names);
}

bool ThreadSafeSQLiteDatabase::tableExists(const std::string& table) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->tableExists(table);
}

bool ThreadSafeSQLiteDatabase::columnExists(const std::string& table, const std::string& column) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->columnExists(table, column);
}

bool ThreadSafeSQLiteDatabase::clearTable(const std::string& table) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_database->clearTable(table);
}

void ThreadSafeSQLiteDatabase::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_database->close();
}

bool ThreadSafeSQLiteDatabase::clearAllTablesFromDb() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    if (!m_database->getTableNames(names)) {
        LOGGER.e("%s:error=removeAllTablesFromDb, reason=GetTableNamesFailed", __func__);
        return false;
    }
    std::string list = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : ", ") + names[i];
    }
    list += "]";
    LOGGER.i("%s:listOftables=%s", __func__, list.c_str());
    for (const auto& name : names) {
        if (!m_database->clearTable(name)) {
            LOGGER.e("%s:error=removeAllTablesFromDb, reason=clearTableFailed, name=%s", __func__, name.c_str());
            return false;
        }
    }
    LOGGER.i("%s:TableCleanupSuccessful", __func__);
    return true;
}

std::unique_ptr<SQLiteStatement> ThreadSafeSQLiteDatabase::createStatement(const std::string& sql) {
    return m_database->createStatement(sql);
}

std::unique_ptr<SQLiteStatement> ThreadSafeSQLiteDatabase::tryCreateStatement(const std::string& sql) {
    return m_database->tryCreateStatement(sql);
}

std::unique_ptr<SQLiteDatabase::Transaction> ThreadSafeSQLiteDatabase::beginTransaction() {
    return m_database->beginTransaction();
}

void ThreadSafeSQLiteDatabase::lock() {
    m_mutex.lock();
}

void ThreadSafeSQLiteDatabase::unlock() {
    m_mutex.unlock();
}

}  // namespace smarthome
