// Which playback client owns playback: every new download or play request
// asks first. A request is refused by its play behaviour (another client
// without REPLACE_PREVIOUS, the first time in a row) or when its start
// time is older than the current activation (ZELT also when it comes
// within 2 s of another client's); start times are compared only when
// both were taken under the same time-sync server.
#ifndef OXAD_ACTIVECLIENTSTATEMANAGER_H
#define OXAD_ACTIVECLIENTSTATEMANAGER_H

#include <cstdint>
#include <string>

#include "oxad/EngineEnums.h"
#include "oxad/OSInterface.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

struct ActiveClientState {
    enum State : int32_t { NoClient = 0, Activated = 1, SessionStarted = 2 };
    ClientId clientId = ClientId::Uninitialized;
    int32_t state = NoClient;
    uint64_t activationTimeNs = 0;
    std::string timeSyncServerId;
    std::string timeSyncServerDigest;
};

class OXA_EXPORT ActiveClientStateManager {
public:
    // A request that did not come from a peer passes the local time-sync
    // server's id and digest for both pairs.
    bool maybeActivateClient(ClientId client, PlayBehavior behavior, uint64_t startTimeNs,
                             const std::string &requestServerId, const std::string &requestServerDigest,
                             const std::string &localServerId, const std::string &localServerDigest);
    ActiveClientState activeClient() const;
    void onPlaybackSessionStarted();
    void onPlaybackSessionEnded();

private:
    bool canCompareTimestampsLocked(const std::string &requestServerId, const std::string &requestServerDigest,
                                    const std::string &localServerId, const std::string &localServerDigest,
                                    uint64_t startTimeNs) const;
    void activateNewClientLocked(ClientId client, uint64_t startTimeNs, const std::string &serverId,
                                 const std::string &serverDigest);
    bool isClientRequestTooNewLocked(ClientId client, uint64_t startTimeNs) const;
    bool isClientRequestTooOldLocked(ClientId client, uint64_t startTimeNs) const;

    mutable TrackedMutex mMutex;
    ActiveClientState mActive;
    bool mEverActivated = false;
    int32_t mDropCount = 0;
};

}  // namespace Oxad

#endif
