#include "traitkit/CapabilityInstanceDbHelper.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "hearthbase/FileIO.h"
#include "port/port_path.h"
#include "traitkit/CapClock.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/CapabilityDbVersionHelper.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("CapabilityInstanceDbHelper");

constexpr int MIGRATION_ATTEMPTS = 3;
constexpr std::chrono::milliseconds MIGRATION_RETRY_WAIT{2000};
// The files SQLite keeps beside a database; a fresh file must not meet the
// journal of the one it replaces.
constexpr const char* SIDE_FILES[] = {"-journal", "-wal", "-shm"};

using Helper = CapabilityInstanceDbHelper;

// One database per protocol that has one (every protocol but PROT_UNKNOWN);
// entries are filled on first use. The lock makes one database per protocol
// when several threads ask at once; it is held while a database migrates.
struct Registry {
    std::recursive_mutex mutex;
    std::unordered_map<Capability::Protocol, std::shared_ptr<Helper>> databases;

    Registry() { reset(); }
    void reset() {
        databases.clear();
        for (const auto protocol :
             {Capability::PROT_WIFI, Capability::PROT_TESSEL, Capability::PROT_BLE, Capability::PROT_BLE_MESH,
              Capability::PROT_ZIGBEE, Capability::PROT_YQA, Capability::PROT_MOCK, Capability::PROT_COMPANION,
              Capability::PROT_LOCALSKILLS, Capability::PROT_CHIP}) {
            databases.emplace(protocol, nullptr);
        }
    }
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static user
    return *instance;
}

// Repairs the earlier Wi-Fi adapter's database and moves it to `path`,
// unless a database is there already.
void moveLegacyWifiDatabase(const std::string& path) {
    const std::string legacy = port::path(Helper::kLegacyWifiDatabase);
    if (!FileIO::doesDirectoryExist(legacy)) {
        LOGGER.d("%s:No Old CI database for Wifi, so migration is not needed", "getInstance");
        return;
    }
    LOGGER.d("%s:Migrating JavaWifiAdapterDB", "getInstance");
    CapabilityDbVersionHelper::fixLegacyWifiAdapterDbFile(std::make_shared<ThreadSafeSQLiteDatabase>(legacy));
    if (!path.empty() && FileIO::copyFile(path, legacy, false)) {
        FileIO::removeFile(legacy);
    }
}

void removeDatabaseFiles(const std::string& path) {
    FileIO::removeFile(path);
    for (const char* suffix : SIDE_FILES) {
        unlink((path + suffix).c_str());  // most are not there
    }
}

}  // namespace

std::weak_ptr<CapabilityInstanceDbHelper> CapabilityInstanceDbHelper::mInstanceOverride;

void CapabilityInstanceDbHelper::initLocked(const Capability::Protocol& protocol) {
    auto& databases = registry().databases;
    const std::string protocolName = Capability::toString(protocol);
    bool migrated = false;
    for (int attempt = 1; attempt <= MIGRATION_ATTEMPTS && !migrated; ++attempt) {
        migrated = CapabilityDbVersionHelper::migrateIfNeeded(databases[protocol], Helper::kCurrentVersion, protocol);
        if (!migrated) {
            LOGGER.e("%s:event=FailedToMigrateCIDatabase,attempt=%d,protocol=%s", "init", attempt,
                     protocolName.c_str());
            CapClock::sleepFor(MIGRATION_RETRY_WAIT);
        }
    }
    if (!migrated) {
        // The stored capabilities are lost: the file starts again empty.
        if (databases[protocol]) {
            databases[protocol]->close();
        }
        databases[protocol].reset();
        const std::string path = DatabaseUtility::getCapInstanceDatabasePath(protocolName);
        if (path.empty()) {
            LOGGER.e("%s:event=CannotCreateDatabase,reason=cannotCreateDirectoriesToDatabase", "init");
            return;
        }
        removeDatabaseFiles(path);
        databases[protocol] = std::make_shared<Helper>(path);
        CapabilityDbVersionHelper::migrateIfNeeded(databases[protocol], Helper::kCurrentVersion, protocol);
    }
    if (databases[protocol]) {
        databases[protocol]->mInitialized = true;
    }
}


CapabilityInstanceDbHelper::CapabilityInstanceDbHelper(const std::string& path)
        : ThreadSafeSQLiteDatabase(path), mPath(path) {}

std::shared_ptr<CapabilityInstanceDbHelper> CapabilityInstanceDbHelper::getInstance(
    const Capability::Protocol& protocol, bool initialize) {
    if (auto substitute = mInstanceOverride.lock()) {
        return substitute;
    }
    Registry& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    const auto entry = reg.databases.find(protocol);
    if (entry == reg.databases.end()) {
        LOGGER.e("%s:event=DbNotSupportedForProtocol,action=cannotCreateDatabase,protocol=%s", __func__,
                 Capability::toString(protocol).c_str());
        return nullptr;
    }
    if (entry->second) {
        if (initialize && !entry->second->isInitialized()) {
            initLocked(protocol);
        }
        // A migration that gave up has put a fresh database in the entry.
        return reg.databases[protocol];
    }
    const std::string path = DatabaseUtility::getCapInstanceDatabasePath(Capability::toString(protocol));
    if (protocol == Capability::PROT_WIFI) {
        moveLegacyWifiDatabase(path);
    }
    if (path.empty()) {
        LOGGER.e("%s:event=CannotCreateDatabase,reason=cannotCreateDirectoriesToDatabase", __func__);
        return nullptr;
    }
    entry->second = std::make_shared<Helper>(path);
    if (initialize) {
        initLocked(protocol);
    }
    return reg.databases[protocol];
}

void CapabilityInstanceDbHelper::init(const Capability::Protocol& protocol) {
    Registry& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    const auto entry = reg.databases.find(protocol);
    if (entry == reg.databases.end() || !entry->second) {
        // No database yet (or none for the protocol): made, and migrated.
        getInstance(protocol, true);
        return;
    }
    initLocked(protocol);
}

void CapabilityInstanceDbHelper::resetForTesting() {
    Registry& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    for (auto& entry : reg.databases) {
        if (entry.second) {
            entry.second->close();
        }
    }
    reg.reset();
    mInstanceOverride.reset();
}

}  // namespace smarthome
