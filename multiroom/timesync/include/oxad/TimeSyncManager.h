// The time-sync manager as the server, the client and the cache see it: the
// receiver of their reports, reached through the locator slot Vp::mtsm.
#ifndef OXAD_TIMESYNCMANAGER_H
#define OXAD_TIMESYNCMANAGER_H

#include <cstdint>
#include <string>

#include "oxad/EngineEnums.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT TimeSyncManager {
public:
    virtual ~TimeSyncManager();
    // The estimate against that server has reached `state`.
    virtual void onTimeSyncStateChange(TimeSyncState state, const std::string &serverUniqueId) {}
    // A new estimate: server time of the last exchange, skew ns, drift ppm.
    virtual void onNewSkewAndDriftAt(int64_t timeNs, double skewNs, double driftPpm) {}
    virtual void onServerTimeMovedBackwards() {}
    // This speaker may now join a running playback.
    virtual void reportMostlyTimeSync() {}
};

}  // namespace Oxad

#endif
