/* Brings a capability database from the schema of an older release to the
 * current one: a chain of seven steps, each writing its version number into
 * the file's user version (versions 2 to 7 inside the transaction of their
 * changes), so an interrupted migration resumes at the first step not yet
 * committed. Also repairs the earlier Wi-Fi adapter's database into the
 * layout of version 0. */
#ifndef TRAITKIT_CAPABILITY_DB_VERSION_HELPER_H
#define TRAITKIT_CAPABILITY_DB_VERSION_HELPER_H

#include <memory>
#include <string>

#include "hearthbase/SQLite.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CapabilityDbVersionHelper {
public:
    using Database = std::shared_ptr<ThreadSafeSQLiteDatabase>;
    using Statement = std::unique_ptr<SQLiteStatement>;
    using Transaction = std::unique_ptr<SQLiteDatabase::Transaction>;

    // Runs upgrade() when the stored version is below newVersion; a stored
    // version above it is left alone and counts as success.
    static bool migrateIfNeeded(Database database, int newVersion, const Capability::Protocol& protocol);
    static bool upgrade(Database database, int oldVersion, int newVersion, const Capability::Protocol& protocol);
    // Checks its arguments only; the database is not touched.
    static bool downgrade(Database database, int oldVersion, int newVersion);
    static bool commitVersion(Database database, int version);
    // The caller holds the database lock.
    static bool commitVersionLocked(Database database, int version);

    // The steps, in version order.
    static bool updateAllCapabilityTableNames(Database database);
    static bool updateCapAdapterTable(Database database, const Capability::Protocol& protocol);
    static bool addPrimitiveCapabilityColumns(Database database, const Capability::Protocol& protocol);
    static bool updateBasicCapConnections(Database database, const Capability::Protocol& protocol);
    static bool addPrimitiveCapabilityColumnsToAesCapTable(Database database, const Capability::Protocol& protocol);
    static bool addConfigurationColumnToAllCapsTable(Database database, const Capability::Protocol& protocol);
    static bool resetTimeOfSample(Database database, const Capability::Protocol& protocol);

    static bool updateCapabilityTableName(Database database, std::string oldName, std::string newName);
    // The caller holds the lock and the transaction.
    static bool addColumnToCapabilityTable(Database database, const std::string& table, const std::string& column,
                                           const std::string& type);
    // Steps the statement; on failure rolls the transaction back.
    static bool statementSucceeded(const Statement& statement, const Transaction& transaction);

    // The connections text of a stored additionalIdentification; "" when
    // it cannot be read.
    static std::string parseAdditonalIdentificationToConnections(std::string additionalIdentification);
    // The endpoint-health texts with their times set to the epoch.
    static std::string resetConnectivityStateTimeOfSample(const std::string& text);
    static std::string resetBatteryStateTimeOfSample(const std::string& text);

    // Rewrites the earlier Wi-Fi adapter's database in place into the layout
    // of version 0 (all of it in one transaction) and marks it version 0.
    static bool fixLegacyWifiAdapterDbFile(Database database);
};

}  // namespace smarthome

#endif
