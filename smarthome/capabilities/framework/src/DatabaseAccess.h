/* Shared steps of the code that works on a capability database: its lock
 * for one scope, and making it usable. */
#ifndef TRAITKIT_DATABASE_ACCESS_H
#define TRAITKIT_DATABASE_ACCESS_H

#include "hearthbase/SQLite.h"

namespace smarthome {
namespace traitkit {

// Holds the database's own (non-recursive) lock until release() or the end
// of the scope.
class DatabaseLock {
public:
    explicit DatabaseLock(ThreadSafeSQLiteDatabase& database) : mDatabase(&database) { mDatabase->lock(); }
    ~DatabaseLock() { release(); }
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    void release() {
        if (mDatabase != nullptr) {
            mDatabase->unlock();
            mDatabase = nullptr;
        }
    }

private:
    ThreadSafeSQLiteDatabase* mDatabase;
};

// Ready already, or opened, or created (each tried after the previous one
// failed). Takes the database's lock itself: never call it holding the lock.
inline bool makeUsable(ThreadSafeSQLiteDatabase& database) {
    return database.isDatabaseReady() || database.open() || database.initialize();
}

}  // namespace traitkit
}  // namespace smarthome

#endif
