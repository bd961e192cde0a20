/* The endpoint configurations the voice service accepted, kept across
 * restarts: one row per endpoint in "endpointConfigTable" of the SQLite
 * file configured as "capabilitiesDelegate" / "databaseFilePath" (a device
 * path, as the SDK's storages take theirs). Every operation runs under one
 * lock. `createDatabase` moves a file that is no database aside (to
 * FILE.unreadable) before it makes a new one: left in place it would fail
 * every start. */
#ifndef VANTOR_CORE_SQLITE_CAPABILITIES_DELEGATE_STORAGE_H
#define VANTOR_CORE_SQLITE_CAPABILITIES_DELEGATE_STORAGE_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Configuration.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/Storage.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
namespace storage {

class SQLiteCapabilitiesDelegateStorage
    : public qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface {
public:
    // The factory the client's components register; empty (logged) without
    // a configuration root.
    static std::unique_ptr<CapabilitiesDelegateStorageInterface> createCapabilitiesDelegateStorageInterface(
        const std::shared_ptr<qvxCommon::utils::configuration::ConfigurationNode>& configurationRoot);
    // Empty (logged) without the node or its file path.
    static std::unique_ptr<SQLiteCapabilitiesDelegateStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot);
    ~SQLiteCapabilitiesDelegateStorage() override;

    bool createDatabase() override;
    bool open() override;
    void close() override;
    bool store(const std::string& endpointId, const std::string& endpointConfig) override;
    bool store(const ConfigurationTable& endpointIdToConfigMap) override;
    bool load(ConfigurationTable* endpointConfigMap) override;
    bool load(const std::string& endpointId, std::string* endpointConfig) override;
    bool erase(const std::string& endpointId) override;
    bool erase(const ConfigurationTable& endpointIdToConfigMap) override;
    bool clearDatabase() override;

private:
    explicit SQLiteCapabilitiesDelegateStorage(const std::string& databaseFilePath)
            : m_filePath(databaseFilePath), m_database(databaseFilePath) {}
    // A file that exists but opens as no database goes to FILE.unreadable.
    void moveAsideUnreadableFileLocked();
    bool createTableLocked();
    bool storeLocked(const std::string& endpointId, const std::string& endpointConfig);
    bool eraseLocked(const std::string& endpointId);

    const std::string m_filePath;
    std::mutex m_mutex;
    ::orlinClientSDK::storage::sqliteStorage::SQLiteDatabase m_database;
};

}  // namespace storage
}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

#endif
