/* What the migration steps and the legacy repair share: their logger and
 * the ends of a step's transaction. */
#ifndef TRAITKIT_MIGRATION_SUPPORT_H
#define TRAITKIT_MIGRATION_SUPPORT_H

#include <string>

#include "hearthbase/SQLite.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace traitkit {

// The logger tagged "CapabilityDbVersionHelper".
const SmartHomeLogger& versionLogger();

// Rolls the transaction back; a failed rollback is a warning (under
// `operation`, with `warning` as its text after the colon).
void rollBack(SQLiteDatabase::Transaction& transaction, const char* operation, const char* warning);

// Commits. A COMMIT that fails (the file busy) is rolled back and the
// result is false: a step is either all there or not at all. A failed
// rollback is logged as rollBack does.
bool commitOrRollBack(SQLiteDatabase::Transaction& transaction, const char* operation, const char* rollbackWarning);

// `name` as a quoted SQL identifier (for table names read from the file).
std::string quoteIdentifier(const std::string& name);

}  // namespace traitkit
}  // namespace smarthome

#endif
