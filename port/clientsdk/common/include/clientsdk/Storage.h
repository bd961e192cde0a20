/* The SDK's storages beside the misc store: device settings and messages
 * awaiting delivery (both on SQLite), and the storage interfaces the
 * system implements for capabilities and Bluetooth devices. */
#ifndef CLIENTSDK_STORAGE_H
#define CLIENTSDK_STORAGE_H

#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>

#include "clientsdk/Configuration.h"
#include "clientsdk/SQLite.h"
#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
namespace storage {

class DeviceSettingStorageInterface {
public:
    // The state of a stored setting.
    enum class SettingStatus : int {
        NOT_AVAILABLE = 0,
        LOCAL_CHANGE_IN_PROGRESS = 1,
        QVX_CHANGE_IN_PROGRESS = 2,
        SYNCHRONIZED = 3,
    };

    virtual ~DeviceSettingStorageInterface() = default;
    // Opens the database, creating it when missing.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Inserts or replaces the record of `key`.
    virtual bool storeSetting(const std::string& key, const std::string& value, SettingStatus status) = 0;
    // (NOT_AVAILABLE, "") when there is no record or the read fails.
    virtual std::pair<SettingStatus, std::string> loadSetting(const std::string& key) = 0;
    // False when there is no record of `key`.
    virtual bool updateSettingStatus(const std::string& key, SettingStatus status) = 0;
    // True also when there was no record.
    virtual bool deleteSetting(const std::string& key) = 0;
};

class MessageStorageInterface {
public:
    struct StoredMessage {
        int id = 0;
        std::string message;
        std::string uriPathExtension;
    };

    virtual ~MessageStorageInterface() = default;
    virtual bool createDatabase() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    // Stores a message; `id` receives its identifier (increasing).
    virtual bool store(const std::string& message, int* id) = 0;
    virtual bool store(const std::string& message, const std::string& uriPathExtension, int* id) = 0;
    // Appends every stored message, oldest first.
    virtual bool load(std::queue<StoredMessage>* messages) = 0;
    virtual bool erase(int id) = 0;
    virtual bool clearDatabase() = 0;
};

class CapabilitiesDelegateStorageInterface {
public:
    using ConfigurationTable = std::unordered_map<std::string, std::string>;

    virtual ~CapabilitiesDelegateStorageInterface() = default;
    virtual bool createDatabase() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool store(const std::string& endpointId, const std::string& endpointConfig) = 0;
    virtual bool store(const ConfigurationTable& endpointIdToConfigMap) = 0;
    virtual bool load(ConfigurationTable* endpointConfigMap) = 0;
    virtual bool load(const std::string& endpointId, std::string* endpointConfig) = 0;
    virtual bool erase(const std::string& endpointId) = 0;
    virtual bool erase(const ConfigurationTable& endpointIdToConfigMap) = 0;
    virtual bool clearDatabase() = 0;
};

class BluetoothStorageInterface {
public:
    using Map = std::unordered_map<std::string, std::string>;

    virtual ~BluetoothStorageInterface() = default;
    virtual bool createDatabase() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool clear() = 0;
    virtual bool getMac(const std::string& uuid, std::string* mac) = 0;
    virtual bool getUuid(const std::string& mac, std::string* uuid) = 0;
    virtual bool getCategory(const std::string& uuid, std::string* category) = 0;
    virtual bool getMacToUuid(Map* macToUuid) = 0;
    virtual bool getMacToCategory(Map* macToCategory) = 0;
    virtual bool getUuidToMac(Map* uuidToMac) = 0;
    virtual bool getUuidToCategory(Map* uuidToCategory) = 0;
    virtual bool getOrderedMac(bool ascending, std::list<std::string>* macs) = 0;
    virtual bool insertByMac(const std::string& mac, const std::string& uuid, bool overwrite) = 0;
    virtual bool updateByCategory(const std::string& uuid, const std::string& category) = 0;
    virtual bool remove(const std::string& mac) = 0;
};

}  // namespace storage
}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace storage {
namespace sqliteStorage {

/* Device settings in the SQLite file named by the configuration's
 * "deviceSettings" / "databaseFilePath" (a device path). */
class CLIENTSDK_EXPORT SQLiteDeviceSettingStorage
        : public qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface {
public:
    static std::unique_ptr<SQLiteDeviceSettingStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot);
    explicit SQLiteDeviceSettingStorage(const std::string& filePath) : m_database(filePath) {}

    bool open() override;
    void close() override;
    bool storeSetting(const std::string& key, const std::string& value, SettingStatus status) override;
    std::pair<SettingStatus, std::string> loadSetting(const std::string& key) override;
    bool updateSettingStatus(const std::string& key, SettingStatus status) override;
    bool deleteSetting(const std::string& key) override;

private:
    std::mutex m_mutex;
    SQLiteDatabase m_database;
};

/* Messages awaiting delivery, in the SQLite file named by the
 * configuration's "certifiedSender" / "databaseFilePath" (a device path). */
class CLIENTSDK_EXPORT SQLiteMessageStorage : public qvxCommon::sdkInterfaces::storage::MessageStorageInterface {
public:
    static std::unique_ptr<SQLiteMessageStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot);
    explicit SQLiteMessageStorage(const std::string& filePath) : m_database(filePath) {}

    bool createDatabase() override;
    bool open() override;
    void close() override;
    bool store(const std::string& message, int* id) override;
    bool store(const std::string& message, const std::string& uriPathExtension, int* id) override;
    bool load(std::queue<StoredMessage>* messages) override;
    bool erase(int id) override;
    bool clearDatabase() override;

private:
    bool createTableLocked();
    std::mutex m_mutex;
    SQLiteDatabase m_database;
};

}  // namespace sqliteStorage
}  // namespace storage
}  // namespace orlinClientSDK

#endif
