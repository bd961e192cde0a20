/* Placeholder: the store of paired Bluetooth devices; it keeps nothing and
 * every lookup finds nothing. */
#ifndef VANTOR_BLUETOOTH_SQLITE_BLUETOOTH_STORAGE_H
#define VANTOR_BLUETOOTH_SQLITE_BLUETOOTH_STORAGE_H

#include <list>
#include <memory>
#include <string>

#include "clientsdk/Configuration.h"
#include "clientsdk/Storage.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace bluetooth {

class SQLiteBluetoothStorage : public orlinClientSDK::qvxCommon::sdkInterfaces::storage::BluetoothStorageInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<SQLiteBluetoothStorage> create(
        const orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode& root);

    bool createDatabase() override { return true; }
    bool open() override { return true; }
    void close() override {}
    bool clear() override { return true; }
    bool getMac(const std::string&, std::string*) override { return false; }
    bool getUuid(const std::string&, std::string*) override { return false; }
    bool getCategory(const std::string&, std::string*) override { return false; }
    bool getMacToUuid(Map* map) override { return empty(map); }
    bool getMacToCategory(Map* map) override { return empty(map); }
    bool getUuidToMac(Map* map) override { return empty(map); }
    bool getUuidToCategory(Map* map) override { return empty(map); }
    bool getOrderedMac(bool, std::list<std::string>* macs) override {
        if (!macs) return false;
        macs->clear();
        return true;
    }
    bool insertByMac(const std::string&, const std::string&, bool) override { return false; }
    bool updateByCategory(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }

private:
    static bool empty(Map* map) {
        if (!map) return false;
        map->clear();
        return true;
    }
};

}  // namespace bluetooth
}  // namespace corvane

#endif
