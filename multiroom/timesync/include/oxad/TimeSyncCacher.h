// Keeps a client's converged time-sync estimate in "tscache.json" in the
// writable settings directory, so that a restarted engine can take up the
// last server's skew and drift at once.
#ifndef OXAD_TIMESYNCCACHER_H
#define OXAD_TIMESYNCCACHER_H

#include <cstdint>
#include <memory>
#include <string>

#include "oxad/EngineEnums.h"
#include "oxaengine_export.h"

struct cJSON;

namespace Oxad {

class Device;

struct TimeSyncCacheReport {
    TimeSyncCacheRestoreState restoreState = TimeSyncCacheRestoreState::RestoreInactive;
    std::string serverId;  // the cached server, empty when nothing was restored
};

class OXA_EXPORT TimeSyncCacher {
public:
    TimeSyncCacher();
    ~TimeSyncCacher();
    TimeSyncCacher(const TimeSyncCacher &) = delete;
    TimeSyncCacher &operator=(const TimeSyncCacher &) = delete;

    // The directory text and "tscache.json", joined as they are.
    std::string getCacheFilePath();
    // True when the file was written; refuses unconverged and server values.
    bool writeCache(const std::string &serverId, TimeSyncState state, int64_t timeNs, double skewNs, double driftPPM);
    // Fills the out-parameters the restore grants and leaves the others.
    TimeSyncCacheReport restoreTimeSyncFromCache(std::shared_ptr<Device> *server, TimeSyncState *state, int64_t *timeNs,
                                                 double *skewNs, double *driftPPM);
    bool deleteCache();

private:
    std::string mWritableDirectory;
    cJSON *mCache = nullptr;
};

}  // namespace Oxad

#endif
