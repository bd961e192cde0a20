// A speaker's side of time sync: on its own thread it exchanges requests
// with the elected server inside its round-robin slots, feeds every accepted
// round trip to the synchroniser and reports the converged states and new
// estimates to the time-sync manager.
#ifndef OXAD_TIMESYNCCLIENT_H
#define OXAD_TIMESYNCCLIENT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "oxad/RoundRobinAnalyzer.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class Device;
class DeviceCluster;
class SimpleSplitbenchObserver;
class TimeSynchronizer;

class OXA_EXPORT TimeSyncClient {
public:
    using SlotTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    // The two experiments that tune the schedule of a bonded group playing
    // in high resolution: slot length and slots per cycle.
    class OXA_EXPORT SplitbenchHandler {
    public:
        // Registers both experiments, named after the device type.
        void initSplitbenchs();
        // Whether either treatment changed since the last call.
        bool getAndClearDidTreatmentsChange();
        unsigned slotsPerCycleForHighResAudioSync(unsigned clients) const;
        std::chrono::milliseconds slotLengthForHighResAudioSync() const;
        std::shared_ptr<SimpleSplitbenchObserver> slotLengthObserver() const { return mSlotLengthObserver; }
        std::shared_ptr<SimpleSplitbenchObserver> cycleLengthObserver() const { return mCycleLengthObserver; }

    private:
        std::shared_ptr<SimpleSplitbenchObserver> mSlotLengthObserver;
        std::shared_ptr<SimpleSplitbenchObserver> mCycleLengthObserver;
    };

    TimeSyncClient() = default;
    ~TimeSyncClient();
    TimeSyncClient(const TimeSyncClient &) = delete;
    TimeSyncClient &operator=(const TimeSyncClient &) = delete;

    void timeSyncPort(int port);
    int timeSyncPort() const;
    // Reads the round-robin overrides and the statistics interval.
    void onInitializationComplete();
    // Installs the clients sharing the server and starts the thread when it
    // is not running (restarting it for another server or when forced).
    void run(std::shared_ptr<Device> local, std::shared_ptr<Device> server, const std::set<std::shared_ptr<Device>> &members,
             std::shared_ptr<DeviceCluster> cluster, std::shared_ptr<TimeSynchronizer> synchronizer, bool forceRestart);
    void stop();
    // Once more than `exchanges` round trips were made, requests start at
    // least `interval` apart (0 exchanges: always).
    void throttle(unsigned long long exchanges, std::chrono::milliseconds interval);
    SplitbenchHandler &splitbenchHandler() { return mSplitbenchHandler; }

    SlotTime getNextSlotStartTime(SlotTime now) const;
    bool isSlotOver(const SlotTime &slotEnd, unsigned requestsSent) const;

private:
    struct Run;

    void clientThreadLoop(std::shared_ptr<Device> local, std::shared_ptr<Device> server,
                          std::shared_ptr<TimeSynchronizer> synchronizer);
    void clientThread(std::shared_ptr<Device> local, std::shared_ptr<Device> server,
                      std::shared_ptr<TimeSynchronizer> synchronizer);
    void exchangeSlots(Run &run);
    bool receiveReply(Run &run, int64_t time1, int64_t *time2, int64_t *time3);
    bool acceptReply(Run &run, int64_t time1, int64_t time2, int64_t time3);
    void reportConvergence(Run &run);
    void recordDriftConvergenceMetric(std::shared_ptr<TimeSynchronizer> synchronizer, std::shared_ptr<Device> server,
                                      unsigned long long exchanges);
    void finishSlot(Run &run, uint64_t roundTripsAtSlotStart, size_t failedSends);
    void throttleAfterRequest(const Run &run, int64_t time1);
    void throttleClientThread(long long sentNs, long long nowNs, std::chrono::milliseconds interval) const;
    SlotTime sleepUntilNextTimeSlot(unsigned long long roundTrips);
    void updateRoundRobinVariables();
    bool noRecentExchanges() const;
    bool highResolutionAudioSyncRequiredLocked() const;
    bool clusterMembershipChanged() const;
    void setReceiveTimeout(int fd, int64_t microseconds, bool logFailure);

    bool mPartiallyConvergedReported = false;
    bool mMostlyConvergedReported = false;
    bool mFullyConvergedReported = false;
    int32_t mTimeSyncPort = 0;
    uint32_t mServerAddress = 0;
    int64_t mSlotLengthMs = 1000;
    int64_t mSlotEarlyStartMs = 0;
    bool mExtendFirstSlot = false;
    bool mShortReceiveTimeoutPending = false;
    uint32_t mSlotsPerCycle = 1;
    uint32_t mSlotIndex = 0;
    int64_t mRapidExchangeSampleThreshold = 6000;
    bool mRapidExchangeFinished = false;
    bool mReducedFrequencyDueToNoThroughput = false;
    int64_t mLastRequestTime = 0;
    int64_t mLastExchangeTime = 0;
    int64_t mThreadStartTime = 0;
    int32_t mRapidExchangeSlotsPerCycleOverride = -1;
    int32_t mMaintenanceSlotsPerCycleOverride = -1;
    int32_t mSlotLengthMsOverride = -1;
    int64_t mStatsLogInterval = 900;
    mutable TrackedMutex mMutex;
    uint64_t mThrottleExchanges = 1;
    int64_t mThrottleIntervalMs = 40;
    std::vector<std::shared_ptr<Device>> mClients;
    uint32_t mClientIndex = 0;
    std::shared_ptr<DeviceCluster> mCluster;
    std::shared_ptr<Device> mLocalDevice;
    bool mClusterMembershipChanged = false;
    // Touched only by the client thread, and by stop() once it is joined.
    RoundRobinAnalyzer mAnalyzer;
    SplitbenchHandler mSplitbenchHandler;
    SuspendSafeThread mThread;
    std::atomic<bool> mRunning{false};
};

}  // namespace Oxad

#endif
