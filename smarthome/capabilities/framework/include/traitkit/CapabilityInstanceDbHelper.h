/* The capability-instance database of one protocol: one SQLite file per
 * protocol, opened on first use, migrated to the current schema version
 * (and recreated empty when migration keeps failing). The earlier Wi-Fi
 * adapter's database is repaired and moved into place first. */
#ifndef TRAITKIT_CAPABILITY_INSTANCE_DB_HELPER_H
#define TRAITKIT_CAPABILITY_INSTANCE_DB_HELPER_H

#include <atomic>
#include <memory>
#include <string>

#include "hearthbase/SQLite.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CapabilityInstanceDbHelper : public ThreadSafeSQLiteDatabase {
public:
    // The key column of every capability table.
    static constexpr const char* kColumnNameContainerLabel = "ContainerLabel";
    static constexpr int kCurrentVersion = 7;
    // The earlier Wi-Fi adapter's database (a device path).
    static constexpr const char* kLegacyWifiDatabase =
        "/data/securedStorageLocation/com.corvane.device.smarthome.adapters.wifi/CapabilityInstanceDatabase.db";
    // While it refers to a live database, getInstance answers it for every
    // protocol (a substitute database).
    static std::weak_ptr<CapabilityInstanceDbHelper> mInstanceOverride;

    explicit CapabilityInstanceDbHelper(const std::string& path);

    // The protocol's shared database, created on first use and migrated
    // when `initialize` is true; empty for PROT_UNKNOWN (and any value
    // without a database) or when its folders cannot be made.
    static std::shared_ptr<CapabilityInstanceDbHelper> getInstance(const Capability::Protocol& protocol,
                                                                   bool initialize);
    // Migrates the protocol's database to the current version: three
    // attempts 2 s apart, then a fresh empty file.
    static void init(const Capability::Protocol& protocol);

    bool isInitialized() const { return mInitialized; }
    const std::string& getPath() const { return mPath; }

    // Tests: forget every protocol's database and the substitute.
    static void resetForTesting();

private:
    // init() with the registry locked.
    static void initLocked(const Capability::Protocol& protocol);

    std::string mPath;
    std::atomic<bool> mInitialized{false};
};

}  // namespace smarthome

#endif
