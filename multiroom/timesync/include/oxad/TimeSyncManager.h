// Decides which speaker of the time domain serves time, runs the time-sync
// server when that is this speaker and the client otherwise, and publishes
// the resulting common-clock estimate to the OS interface and to listeners.
// It keeps two servers: the active one, whose estimate is in use, and a
// pending one from a newer election, which replaces the active one once its
// estimate is good enough and playback allows a switch. One instance exists,
// in the locator slot Vp::mtsm; the server, the client and the cache report
// to it there.
#ifndef OXAD_TIMESYNCMANAGER_H
#define OXAD_TIMESYNCMANAGER_H

#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "oxad/EngineEnums.h"
#include "oxad/TimeSyncCacher.h"
#include "oxad/TimeSyncClient.h"
#include "oxad/TimeSyncServer.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class Device;
class TimeSynchronizer;

class OXA_EXPORT TimeSyncManager {
public:
    // Which server a playback command from another speaker may use.
    struct TSSInfo {
        static constexpr int32_t kUsable = 0;
        static constexpr int32_t kUnknownServer = 1;
        static constexpr int32_t kDivergent = 2;
        int32_t status = kUnknownServer;
        std::string uniqueId;
        int64_t commonTimeNs = 0;
    };

    class OXA_EXPORT EventListener {
    public:
        virtual ~EventListener();
        virtual void onNewSkewAndDrift(int64_t timeNs, double skewNs, double driftPpm) = 0;
    };

    // One estimate: server time of the reference point, skew ns, drift ppm.
    struct Estimate {
        int64_t timeNs = 0;
        double skewNs = 0.0;
        double driftPpm = 0.0;
    };

    explicit TimeSyncManager(int timeSyncPort);
    virtual ~TimeSyncManager();
    TimeSyncManager(const TimeSyncManager &) = delete;
    TimeSyncManager &operator=(const TimeSyncManager &) = delete;

    // Engine shutdown: stops the server, then the client.
    void stop();
    // Cluster state reset: stops both and forgets every server.
    void clear();
    void onNetworkConnectionLost();
    // Once the engine is up: KPI mode, client start-up, cache restore.
    void onInitializationComplete();

    // The time domain's members were (re)computed. Returns the elected
    // server (`forcedTss` when given), or empty.
    std::shared_ptr<Device> onDomainMembersChanged(std::shared_ptr<Device> localDevice,
                                                   const std::set<std::shared_ptr<Device>> &members,
                                                   bool maybeMoreDevicesJoined, std::shared_ptr<Device> forcedTss);

    // Reports of the server and the client.
    virtual void onNewSkewAndDriftAt(int64_t timeNs, double skewNs, double driftPpm);
    virtual void onTimeSyncStateChange(TimeSyncState state, const std::string &serverUniqueId);
    virtual void onServerTimeMovedBackwards();
    virtual void reportMostlyTimeSync();

    // For playback: activates the pending server when it may, then names
    // the active server (empty without one).
    std::string onOkayToSwitchTimeSyncServer();
    TSSInfo selectTimeSyncServer(const std::string &sourceActiveId, int64_t sourceActiveCommonTimeNs,
                                 const std::string &sourcePendingId, int64_t sourcePendingCommonTimeNs);
    int64_t getPendingCommonTimeFromLocalTimeNs(int64_t localNs);
    int64_t lastTimeSyncServerTimestamp(bool pending);
    void timeSyncThrottle(unsigned long long exchanges, std::chrono::milliseconds interval);

    std::string activeTimeSyncServerId();
    std::string pendingTimeSyncServerId();
    std::string activeTimeSyncServerDigest();
    std::string pendingTimeSyncServerDigest();
    std::string lastTSSDigest();
    // Unique id of the last server and how far its estimate converged.
    std::pair<std::string, TimeSyncState> getLastTssState();

    // Delivers the current active estimate at once.
    void addEventListener(EventListener *listener);
    void removeEventListener(EventListener *listener);

    static constexpr int64_t kNetworkLossResetNs = 60LL * 1000000000LL;
    static constexpr int64_t kSuspendResetMs = 60LL * 1000;
    static constexpr int64_t kDivergenceLimitNs = 30LL * 1000000000LL;
    static constexpr int64_t kClosePlayAtThresholdMs = 10000;

private:
    void stopServerAndClient();
    void activatePendingTimeSyncServerLocked(const std::string &reason);
    void clearPendingTimeSyncServerLocked();
    void notifyListenersLocked(int64_t timeNs, double skewNs, double driftPpm);
    void writeCacheLocked(const std::shared_ptr<Device> &device, TimeSyncState state, int64_t timeNs, double skewNs,
                          double driftPpm);
    void checkElectionInvariants(const std::shared_ptr<Device> &elected,
                                 const std::shared_ptr<TimeSynchronizer> &synchronizer);
    void setUpPendingSessionLocked(const std::shared_ptr<Device> &local, const std::shared_ptr<Device> &elected);
    bool sameCertificateAsActiveLocked(const std::shared_ptr<Device> &elected);
    bool checkSuspendToRam();
    bool isTimeMasterInActiveClusterLocked();
    bool isValidTSS(const std::string &id);
    bool mayUseTimeSyncServer(const std::string &id, int64_t commonTimeNs, TSSInfo *info);
    bool useTimeSyncServer(const std::string &id, int64_t commonTimeNs);
    bool checkDivergence(int64_t commonTimeNs);
    void recordFlywheelingCounter(const std::string &name, const std::map<std::string, std::string> &dimensions);
    void recordCacheSelection(const char *method);

    TimeSyncClient mTimeSyncClient;
    TimeSyncServer mTimeSyncServer;
    TrackedMutex mMutex;
    int32_t mClusterSizeAtElection = 0;
    bool mSwitchPending = false;
    std::string mSwitchReason;
    std::shared_ptr<Device> mLastTss;
    std::shared_ptr<Device> mActiveTss;
    std::shared_ptr<Device> mPendingTss;
    TimeSyncState mActiveState = TimeSyncState::NotConverged;
    TimeSyncState mPendingState = TimeSyncState::NotConverged;
    std::shared_ptr<TimeSynchronizer> mActiveSynchronizer;
    std::shared_ptr<TimeSynchronizer> mPendingSynchronizer;
    std::string mActiveTssDigest;
    std::string mPendingTssDigest;
    std::shared_ptr<X509> mActiveTssCertificate;
    Estimate mPendingEstimate;
    std::set<EventListener *> mListeners;
    Estimate mActiveEstimate;
    TimeSyncCacheRestoreState mCacheRestoreState = TimeSyncCacheRestoreState::RestoreInactive;
    std::string mCachedTssId;
    TimeSyncCacher mTimeSyncCacher;
    int64_t mNetworkLostTime = 0;
};

}  // namespace Oxad

#endif
