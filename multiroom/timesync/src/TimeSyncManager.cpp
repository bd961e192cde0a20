/*
 * Follows the elected time server of a device group through two slots: the active server, whose
 * clock estimate is published, and a pending one that converges in the background.
 * onDomainMembersChanged() fills the pending slot and starts the local server or client; estimates
 * and state changes then arrive through onNewSkewAndDriftAt() and onTimeSyncStateChange(). The
 * pending server becomes active at a switch point, mainly in onOkayToSwitchTimeSyncServer() or
 * useTimeSyncServer(). mMutex guards both slots, methods ending in Locked expect it to be held,
 * and the server and client are started and stopped without it.
 */
#include "oxad/TimeSyncManager.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

#include "oxad/BootTimeClock.h"
#include "oxad/CommonUtil.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/Log.h"
#include "oxad/RoleSelectionUtil.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/Vp.h"
#include "oxad/metrics/TaviraIDs.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "TimeSyncManager";
constexpr const char *kSuspendSetting = "enteringSTRTimeSinceEpoch";
constexpr const char *kKpiFeature = "FORCE_KPI_MODE";
constexpr const char *kFlywheeling = "TimeSyncFlywheeling";
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int kResetSeconds = 60;
constexpr const char *kActivateSignature = "void Oxad::TimeSyncManager::activatePendingTimeSyncServerLocked(const string &)";

// Activation reasons.
constexpr const char *kFirstTimeMaster = "FirstTimeMaster";
constexpr const char *kMaybeMoreDevicesJoined = "MaybeMoreDevicesJoined";
constexpr const char *kOneMasterForTwoSessions = "OneMasterForTwoSessions";
constexpr const char *kPotentialOneMasterForTwoSessions = "PotentialOneMasterForTwoSessions";
constexpr const char *kPendingFullyConverged = "PendingTimeMasterFullyConverged";
constexpr const char *kActiveNotConverged = "ActiveTimeMasterNotConverged";
constexpr const char *kBothPartiallyConverged = "BothTimeMastersPartiallyConverged";
constexpr const char *kUseTimeMaster = "UseTimeMaster";
constexpr const char *kBackwardsCompatibility = "BackwardsCompatibility";
constexpr const char *kReadFromCache = "PendingTimeMasterReadFromCache";

int64_t bootNowNs() { return BootTimeClock::now().time_since_epoch().count(); }

// Returns 0 without an OS interface. checkDivergence() falls back to 0 for its converted time as
// well, so the two cancel out there.
int64_t localNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentLocalTimeNs() : 0;
}

std::shared_ptr<DeviceClusterManager> clusterManager() { return Vp::get(Vp::mdcm); }

std::string idOf(const std::shared_ptr<Device> &device) { return device ? device->uniqueId() : std::string(); }

// A missing device becomes the text "null", which lets checkElectionInvariants() compare it with
// the same text used for a missing synchronizer.
std::string loggableIdOf(const std::shared_ptr<Device> &device) {
    return device ? device->loggableId() : std::string("null");
}

std::string stateNumber(TimeSyncState state) { return std::to_string(int(state)); }

const char *flag(bool value) { return value ? "1" : "0"; }
}  // namespace

TimeSyncManager::EventListener::~EventListener() = default;

TimeSyncManager::TimeSyncManager(int timeSyncPort) { mTimeSyncClient.timeSyncPort(timeSyncPort); }

TimeSyncManager::~TimeSyncManager() { stopServerAndClient(); }

// Called without mMutex held. The estimate and state callbacks of this class take that mutex, so
// waiting here for a thread inside one of them would deadlock if the caller held it.
void TimeSyncManager::stopServerAndClient() {
    mTimeSyncServer.stop();
    mTimeSyncClient.stop();
}

void TimeSyncManager::stop() { stopServerAndClient(); }

// Forgets the servers but keeps the registered listeners. With mLastTss empty, the next election
// counts as a change even if it picks the same device again.
void TimeSyncManager::clear() {
    OXAD_LOG(kLogInfo, "TimeSyncManager:clear:clearing time sync server state");
    stopServerAndClient();
    auto lock = TrackedLock(mMutex, kClass, "clear");
    mActiveTss.reset();
    mPendingTss.reset();
    mLastTss.reset();
    mActiveTssDigest.clear();
    mPendingTssDigest.clear();
    mActiveTssCertificate.reset();
}

void TimeSyncManager::onNetworkConnectionLost() {
    OXAD_LOG(kLogInfo, "TimeSyncManager:onNetworkConnectionLost:stopping time sync");
    stopServerAndClient();
    auto lock = TrackedLock(mMutex, kClass, "onNetworkConnectionLost");
    // Repeated reports keep the time of the first loss, so the outage is measured from its start.
    // onDomainMembersChanged() sets the field back to 0. The server slots are kept, which lets a
    // short outage continue with the same session.
    if (mNetworkLostTime == 0) mNetworkLostTime = bootNowNs();
}

void TimeSyncManager::onInitializationComplete() {
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    if (local) {
        std::shared_ptr<NiceNameUtil> features = local->niceNameUtil();
        if (features && features->isFeaturePresent(kKpiFeature)) {
            OXAD_LOG(kLogInfo, "TimeSyncManager:onInitializationComplete:Setting KPI mode based on NiceNameHack");
            // Has to precede the disableCache() check below, because KPI mode is what disables the
            // cache.
            TimeSyncDebugConfig::changeKpiModeHack(features->getFeatureValueAsBool(kKpiFeature));
        }
    }
    mTimeSyncClient.onInitializationComplete();
    // The stored timestamp is compared with the boot clock in checkSuspendToRam(), so a value left
    // from before a reboot would give a meaningless difference.
    KeyValueSettings::clearSetting(kSuspendSetting);
    if (TimeSyncDebugConfig::disableCache()) return;

    auto lock = TrackedLock(mMutex, kClass, "onInitializationComplete");
    // Restores straight into the pending slot, so a cached server takes the same activation path
    // as a live one. No synchronizer is restored with it; that is created by the next election.
    TimeSyncCacheReport report =
        mTimeSyncCacher.restoreTimeSyncFromCache(&mPendingTss, &mPendingState, &mPendingEstimate.timeNs,
                                                 &mPendingEstimate.skewNs, &mPendingEstimate.driftPpm);
    mCacheRestoreState = report.restoreState;
    mCachedTssId = report.serverId;
    // If the cache yielded no server, activation returns at once, while mCacheRestoreState and the
    // cached id stay set for a later activation to check.
    if (mCacheRestoreState != TimeSyncCacheRestoreState::RestoreInactive) {
        activatePendingTimeSyncServerLocked(kReadFromCache);
    }
}

// Tells whether the device was suspended long enough that the old time session should be dropped.
// The setting is consumed by the call, so one suspend triggers at most one restart.
bool TimeSyncManager::checkSuspendToRam() {
    std::string text;
    if (!KeyValueSettings::getSetting(kSuspendSetting, &text)) {
        OXAD_LOG(kLogInfo, "TimeSyncManager:onDomainMembersChanged:No indication of STR entrance in KVSettings");
        return false;
    }
    // strtoll returns 0 for text that does not start with a number, and diffMs then equals the
    // whole boot clock time.
    const long long strMs = std::strtoll(text.c_str(), nullptr, 10);
    const long long nowMs = bootNowNs() / kNsPerMs;
    const long long diffMs = nowMs - strMs;
    KeyValueSettings::clearSetting(kSuspendSetting);
    OXAD_LOG(kLogInfo,
             "TimeSyncManager:onDomainMembersChanged:Found STR timestamp in KVSettings; strMs=%lld, nowMs=%lld, "
             "diffMs=%lld",
             strMs, nowMs, diffMs);
    // A gap of exactly kSuspendResetMs still counts as short.
    if (diffMs <= kSuspendResetMs) return false;
    OXAD_LOG(kLogInfo,
             "TimeSyncManager:onDomainMembersChanged:Device has been in STR for more than %d seconds; force restart "
             "time sync",
             kResetSeconds);
    return true;
}

// Elects the time server, prepares a session for it if the choice changed, and then runs either
// the local server or the client. forcedTss bypasses the election. Returns the elected device, or
// null when there is no usable local device, no member or no election result. In those cases the
// active and pending slots are left as they were.
std::shared_ptr<Device> TimeSyncManager::onDomainMembersChanged(std::shared_ptr<Device> local,
                                                                const std::set<std::shared_ptr<Device>> &members,
                                                                bool maybeMoreDevicesJoined,
                                                                std::shared_ptr<Device> forcedTss) {
    if (!local || local->address() == 0) {
        stopServerAndClient();
        return nullptr;
    }
    if (members.empty()) {
        OXAD_LOG(kLogWarning, "TimeSyncManager:onDomainMembersChanged:reason=noDevices");
        stopServerAndClient();
        return nullptr;
    }
    // forcedTss is also how this method calls itself below, to make the local device the first
    // active server.
    std::shared_ptr<Device> elected =
        forcedTss ? forcedTss : RoleSelectionUtil::getBestDevice(RoleSelectionUtil::TimeSyncServer, members);
    if (!elected) {
        OXAD_LOG(kLogError, "TimeSyncManager:onDomainMembersChanged:null TSS");
        return nullptr;
    }

    auto lock = TrackedLock(mMutex, kClass, "onDomainMembersChanged");
    // Guarantees an active server before a remote one is awaited. With local device A and elected
    // device B, the inner call makes A active and runs its server; the outer call then finds
    // mLastTss == A and sets up B as pending. The inner call has A as both local and elected, so
    // it does not recurse further.
    if (!mActiveTss && elected != local) {
        // The nested call takes mMutex itself, so it must be released first and taken again
        // afterwards.
        lock.unlock();
        OXAD_LOG(kLogInfo,
                 "TimeSyncManager:onDomainMembersChanged:no active TSS yet, initialize local device as TSS");
        onDomainMembersChanged(local, members, maybeMoreDevicesJoined, local);
        lock = TrackedLock(mMutex, kClass, "onDomainMembersChanged");
    }

    bool forceRestart = false;
    if (elected != local) {
        if (mNetworkLostTime != 0 && bootNowNs() - mNetworkLostTime > kNetworkLossResetNs) {
            OXAD_LOG(kLogInfo, "TimeSyncManager:onDomainMembersChanged:network loss for more than %d seconds, reset last TSS",
                     kResetSeconds);
            // Dropping mLastTss makes the comparison below see a change, so a session is
            // considered again even when the same server was elected.
            mLastTss.reset();
        }
        // Evaluated just for a remote server. While the local device is elected, the stored
        // suspend timestamp stays unread.
        if (checkSuspendToRam()) {
            mLastTss.reset();
            forceRestart = true;
        }
    }
    mNetworkLostTime = 0;

    // Compares pointers, not ids: another Device object for the same server is treated as a new
    // election. When nothing changed, this block is skipped and the existing session continues.
    if (elected != mLastTss) {
        // Kept for the metrics in onServerTimeMovedBackwards(), which report the size at election
        // time, not the current one.
        mClusterSizeAtElection = int32_t(members.size());
        if (elected == mActiveTss) {
            // The election has returned to the server already in use, as when A is active, B is
            // pending and A wins again. Its running session is still good, so the pending one is
            // dropped.
            if (!forceRestart && sameCertificateAsActiveLocked(elected)) {
                clearPendingTimeSyncServerLocked();
            } else {
                OXAD_LOG(kLogInfo,
                         "TimeSyncManager:onDomainMembersChanged:Create new time session becauseeither device went "
                         "into STR, or TSS control plane certs don't match; forceRestartTimeSyncClient=%d, "
                         "oldSerial=%s, newSerial=%s",
                         int(forceRestart), CryptoKeyUtil::x509GetSerialNumber(mActiveTssCertificate).c_str(),
                         CryptoKeyUtil::x509GetSerialNumber(elected->controlPlaneCertificate()).c_str());
                // The same device now fills both slots with different synchronizers. The active
                // estimate stays in use while the new session converges.
                setUpPendingSessionLocked(local, elected);
                // Lets onOkayToSwitchTimeSyncServer() move to the new session once it is partially
                // converged, even though the active one is fully converged.
                mSwitchPending = true;
                mSwitchReason = kPotentialOneMasterForTwoSessions;
            }
        } else {
            setUpPendingSessionLocked(local, elected);
        }
        // A reason set just above, or left from an earlier request that has not been carried out,
        // takes precedence.
        if (maybeMoreDevicesJoined && !mSwitchPending) {
            mSwitchPending = true;
            mSwitchReason = kMaybeMoreDevicesJoined;
        }
        // With nothing active there is no session to protect, so the new server is activated at
        // once, even though it has not converged.
        if (!mActiveTss) activatePendingTimeSyncServerLocked(kFirstTimeMaster);
        if (local->isPlaying()) {
            std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
            recordFlywheelingCounter("TimeMasterChangedDuringPlayback",
                                     {{"IsTimeMasterInActiveCluster", flag(isTimeMasterInActiveClusterLocked())},
                                      {"ClusterSize", std::to_string(clusters ? clusters->activeClusterSize() : 0)}});
        }
    }

    // The client must work for the elected server, which is the pending one if a switch is under
    // way. After an immediate activation the pending slot is empty and the active synchronizer is
    // used.
    std::shared_ptr<TimeSynchronizer> synchronizer = mPendingSynchronizer ? mPendingSynchronizer : mActiveSynchronizer;
    checkElectionInvariants(elected, synchronizer);
    // Updated after the invariant checks and before unlocking, so another thread does not see new
    // slots together with the old election result.
    mLastTss = elected;
    lock.unlock();

    if (elected == local) {
        OXAD_LOG(kLogInfo, "TimeSyncManager:onDomainMembersChanged:reason=deviceIsTimeSyncServer");
        // The opposite role is stopped before the new one starts, here and in the branch below, so
        // this method does not leave both running.
        mTimeSyncClient.stop();
        mTimeSyncServer.run(local);
    } else {
        OXAD_LOG(kLogInfo, "TimeSyncManager:onDomainMembersChanged:reason=deviceIsTimeSyncClient,TSS=%s",
                 elected->loggableId().c_str());
        mTimeSyncServer.stop();
        std::set<std::shared_ptr<Device>> clients = members;
        // The elected server is not a client of itself; the local device stays in the set if it is
        // a member.
        clients.erase(elected);
        std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
        // synchronizer is a shared pointer copied under the lock, so it stays alive here even if
        // the slots change meanwhile.
        mTimeSyncClient.run(local, elected, clients, clusters ? clusters->localBondedCluster() : nullptr, synchronizer,
                            forceRestart);
    }
    return elected;
}

// Compares the PEM text, so two separately loaded objects of the same certificate count as equal.
// The active side is the copy taken at activation, which is how a certificate change on the same
// Device object is noticed.
bool TimeSyncManager::sameCertificateAsActiveLocked(const std::shared_ptr<Device> &elected) {
    return CryptoKeyUtil::x509ToPEMString(elected->controlPlaneCertificate()) ==
           CryptoKeyUtil::x509ToPEMString(mActiveTssCertificate);
}

// Starts a session from scratch: not converged and with a new synchronizer. For a remote server
// mPendingEstimate is carried over, which is how a drift restored from the cache reaches
// activation.
void TimeSyncManager::setUpPendingSessionLocked(const std::shared_ptr<Device> &local,
                                                const std::shared_ptr<Device> &elected) {
    mPendingTss = elected;
    mPendingTssDigest = elected->deviceInfoDigest();
    mPendingState = TimeSyncState::NotConverged;
    mPendingSynchronizer = std::make_shared<TimeSynchronizer>(local, elected);
    mPendingSynchronizer->hullLogInterval(TimeSyncDebugConfig::convexHullLogInterval().count());
    // Serving itself, the speaker's own clock is the common clock: no value
    // left from the cache (a drift restored for another server) may be
    // published for this session.
    if (elected->isLocalDevice()) mPendingEstimate = Estimate();
}

// False when there is no active cluster or no active server. It calls into the cluster manager
// while mMutex is held, so the lock order is this mutex first.
bool TimeSyncManager::isTimeMasterInActiveClusterLocked() {
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    std::shared_ptr<DeviceCluster> active = clusters ? clusters->activeCluster() : nullptr;
    if (!active || !mActiveTss) return false;
    return active->devices().count(mActiveTss) != 0;
}

// Diagnostic: mismatches are logged and counted, but no state is changed. The pending server, if
// present, must be the elected one; otherwise the active server must be. The synchronizer has to
// belong to the elected server in both cases.
void TimeSyncManager::checkElectionInvariants(const std::shared_ptr<Device> &elected,
                                              const std::shared_ptr<TimeSynchronizer> &synchronizer) {
    if (mPendingTss && mPendingTss != elected) {
        OXAD_LOG(kLogError, "TimeSyncManager:checkElectionInvariants:pending server (%s) should match elected server (%s)",
                 loggableIdOf(mPendingTss).c_str(), loggableIdOf(elected).c_str());
        recordFlywheelingCounter("UnexpectedPendingElectedMismatch", {});
    }
    if (!mPendingTss && mActiveTss != elected) {
        OXAD_LOG(kLogError, "TimeSyncManager:checkElectionInvariants:active server (%s) should match elected server (%s)",
                 loggableIdOf(mActiveTss).c_str(), loggableIdOf(elected).c_str());
        recordFlywheelingCounter("UnexpectedActiveElectedMismatch", {});
    }
    const std::string synchronizerServer = synchronizer ? synchronizer->serverLoggableId() : std::string("null");
    if (synchronizerServer != loggableIdOf(elected)) {
        OXAD_LOG(kLogError,
                 "TimeSyncManager:checkElectionInvariants:synchronizer's server (%s) should match elected server (%s)",
                 synchronizerServer.c_str(), loggableIdOf(elected).c_str());
        recordFlywheelingCounter("SynchronizerElectedMismatch", {});
    }
}

// Moves the pending session into the active slot and publishes its estimate. It does nothing
// without a pending server, so callers need not check first. The reason is used for logs and
// metrics, and also decides whether a restored cache stays in force.
void TimeSyncManager::activatePendingTimeSyncServerLocked(const std::string &reason) {
    if (!mPendingTss) return;
    OXAD_LOG(kLogInfo,
             "TimeSyncManager:activatePendingTimeSyncServerLocked:reason=%s,timeSyncServerId=%s,"
             "partiallySynchronized=%d,fullySynchronized=%d",
             reason.c_str(), mPendingTss->loggableId().c_str(), int(mPendingState != TimeSyncState::NotConverged),
             int(mPendingState == TimeSyncState::FullyConverged));
    // The very first activation is not a switch between servers, so it is left out of the metrics.
    if (reason != kFirstTimeMaster) {
        recordFlywheelingCounter("TimeMasterActivated", {{"Reason", reason},
                                                         {"PendingTSSSyncState", stateNumber(mPendingState)},
                                                         {"ActiveTSSSyncState", stateNumber(mActiveState)}});
        recordFlywheelingCounter("TimeMasterActivated_" + reason, {});
    }
    // A switch for another reason comes from live synchronization, so values restored from the
    // cache no longer apply.
    if (reason != kFirstTimeMaster && reason != kReadFromCache) {
        mCacheRestoreState = TimeSyncCacheRestoreState::RestoreInactive;
        mCachedTssId.clear();
    }
    if (mCacheRestoreState == TimeSyncCacheRestoreState::RestoreDriftOnly) {
        // A drift describes the local clock relative to one particular server, so it is useless
        // once a different server is activated.
        if (mPendingTss->uniqueId() != mCachedTssId) {
            mCacheRestoreState = TimeSyncCacheRestoreState::RestoreInactive;
            mCachedTssId.clear();
            OXAD_LOG(kLogWarning, "TimeSyncManager:%s:Time Sync Server has changed since reboot, so the cache is unusable.",
                     kActivateSignature);
        } else {
            // Must happen before notifyListenersLocked(), which in this mode ignores its drift
            // argument and publishes the active one. With a cached drift of 12.5, listeners get
            // 12.5 whatever value is passed.
            mActiveEstimate.driftPpm = mPendingEstimate.driftPpm;
        }
    }
    mActiveTss = mPendingTss;
    mActiveSynchronizer = mPendingSynchronizer;
    mActiveState = mPendingState;
    mActiveTssDigest = mActiveTss->deviceInfoDigest();
    // Stored separately from the device so that a later election can tell whether the device's
    // certificate has changed since.
    mActiveTssCertificate = mActiveTss->controlPlaneCertificate();
    mSwitchPending = false;
    // reason can be a reference to mSwitchReason, as in onOkayToSwitchTimeSyncServer(), so it must
    // not be read after this line.
    mSwitchReason.clear();
    notifyListenersLocked(mPendingEstimate.timeNs, mPendingEstimate.skewNs, mPendingEstimate.driftPpm);
    // Reads mPendingState, so it has to come before the clear below, which resets that to
    // NotConverged.
    if (OSInterface *osi = Vp::mosi) osi->timeSynchronized(mPendingState != TimeSyncState::NotConverged);
    // Last, because the steps above still copy from the pending slot.
    clearPendingTimeSyncServerLocked();
}

// Leaves mSwitchPending and mSwitchReason alone; activation is what resets them.
void TimeSyncManager::clearPendingTimeSyncServerLocked() {
    mPendingTss.reset();
    mPendingSynchronizer.reset();
    mPendingTssDigest.clear();
    mPendingState = TimeSyncState::NotConverged;
    mPendingEstimate = Estimate();
}

// Stores the estimate as the active one, then passes it to the OS interface and the listeners. The
// callbacks run with mMutex held and while mListeners is being iterated, so they must not add or
// remove listeners or wait for a thread that needs the mutex.
void TimeSyncManager::notifyListenersLocked(int64_t timeNs, double skewNs, double driftPpm) {
    mActiveEstimate.timeNs = timeNs;
    mActiveEstimate.skewNs = skewNs;
    // While only the cached drift is in force, it stays the published one.
    if (mCacheRestoreState == TimeSyncCacheRestoreState::RestoreDriftOnly) {
        driftPpm = mActiveEstimate.driftPpm;
    } else {
        mActiveEstimate.driftPpm = driftPpm;
    }
    if (OSInterface *osi = Vp::mosi) osi->onNewSkewAndDriftAt(timeNs, skewNs, driftPpm);
    for (EventListener *listener : mListeners) listener->onNewSkewAndDrift(timeNs, skewNs, driftPpm);
}

void TimeSyncManager::writeCacheLocked(const std::shared_ptr<Device> &device, TimeSyncState state, int64_t timeNs,
                                       double skewNs, double driftPpm) {
    // The local device has no offset to itself, so there is nothing worth restoring after a
    // reboot.
    if (!device || device->isLocalDevice()) return;
    mTimeSyncCacher.writeCache(device->uniqueId(), state, timeNs, skewNs, driftPpm);
}

void TimeSyncManager::onNewSkewAndDriftAt(int64_t timeNs, double skewNs, double driftPpm) {
    auto lock = TrackedLock(mMutex, kClass, "onNewSkewAndDriftAt");
    // While a session is pending, new estimates belong to it. They are stored and cached but not
    // published, so playback stays on the active estimate until the switch.
    if (mPendingTss) {
        mPendingEstimate = Estimate{timeNs, skewNs, driftPpm};
        writeCacheLocked(mPendingTss, mPendingState, timeNs, skewNs, driftPpm);
        return;
    }
    notifyListenersLocked(timeNs, skewNs, driftPpm);
    // Writes the stored values instead of the arguments, because notifyListenersLocked() may have
    // kept the cached drift in place of the new one.
    writeCacheLocked(mActiveTss, mActiveState, mActiveEstimate.timeNs, mActiveEstimate.skewNs,
                     mActiveEstimate.driftPpm);
}

// Routes a state change to the pending or the active session by server id. A state for an unknown
// server changes neither slot, but the steps before and after the routing still run.
void TimeSyncManager::onTimeSyncStateChange(TimeSyncState state, const std::string &serverId) {
    {
        auto lock = TrackedLock(mMutex, kClass, "onTimeSyncStateChange");
        if (state == TimeSyncState::FullyConverged) {
            // Full convergence ends the use of cached values, so from the next estimate on the
            // measured drift is published.
            mCacheRestoreState = TimeSyncCacheRestoreState::RestoreInactive;
            mCachedTssId.clear();
        }
        // Relies on the order of the enum values: the stages beyond partial convergence must
        // compare greater.
        if (state >= TimeSyncState::PartiallyConverged) {
            if (std::shared_ptr<DeviceClusterManager> clusters = clusterManager()) clusters->sendTimeToPlayabilityMetric();
        }
        // The pending slot is tried first, so when one server fills both slots the change goes to
        // the new session. An empty id matches whichever slot is filled, again pending first.
        if (mPendingTss && (serverId.empty() || serverId == mPendingTss->uniqueId())) {
            mPendingState = state;
            writeCacheLocked(mPendingTss, state, mPendingEstimate.timeNs, mPendingEstimate.skewNs,
                             mPendingEstimate.driftPpm);
        } else if (mActiveTss && (serverId.empty() || serverId == mActiveTss->uniqueId())) {
            mActiveState = state;
            writeCacheLocked(mActiveTss, state, mActiveEstimate.timeNs, mActiveEstimate.skewNs,
                             mActiveEstimate.driftPpm);
            // Reported for the active session alone, since that is the one whose time is
            // published.
            if (OSInterface *osi = Vp::mosi) osi->timeSynchronized(state != TimeSyncState::NotConverged);
        }
    }
    // Runs after the block above has released mMutex, so the cluster manager is called without it.
    if (state == TimeSyncState::MostlyConverged) reportMostlyTimeSync();
}

void TimeSyncManager::reportMostlyTimeSync() {
    if (std::shared_ptr<DeviceClusterManager> clusters = clusterManager()) clusters->reportReadyToJoin();
}

// The server's clock has restarted, so the same device is put into both slots. From then on
// onNewSkewAndDriftAt() sends fresh estimates to the pending session, while the active one keeps
// the old mapping for audio already scheduled. If a session is already pending, that one serves
// the purpose.
void TimeSyncManager::onServerTimeMovedBackwards() {
    auto lock = TrackedLock(mMutex, kClass, "onServerTimeMovedBackwards");
    if (mPendingTss) return;
    mPendingTss = mActiveTss;
    // Both slots share this one synchronizer, unlike the certificate change case, where a new one
    // is created.
    mPendingSynchronizer = mActiveSynchronizer;
    mPendingTssDigest = mActiveTssDigest;
    mSwitchPending = true;
    mSwitchReason = kOneMasterForTwoSessions;
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    // The cluster size becomes part of the counter name, for example OneMasterForTwoSessions_3 for
    // three members.
    recordFlywheelingCounter(std::string(kOneMasterForTwoSessions) + "_" + std::to_string(mClusterSizeAtElection), {});
    recordFlywheelingCounter(kOneMasterForTwoSessions,
                             {{"IsTimeMasterInActiveCluster", flag(isTimeMasterInActiveClusterLocked())},
                              {"IsPlaying", flag(local && local->isPlaying())},
                              {"ClusterSize", std::to_string(mClusterSizeAtElection)}});
}

// Called at a point where changing servers is acceptable. Switches if the pending session is good
// enough compared with the active one, then returns the id of the server now active, or an empty
// string if there is none. An unconverged pending session waits as long as the active one has
// converged at all.
std::string TimeSyncManager::onOkayToSwitchTimeSyncServer() {
    auto lock = TrackedLock(mMutex, kClass, "onOkayToSwitchTimeSyncServer");
    if (mPendingTss) {
        if (mPendingState == TimeSyncState::FullyConverged) {
            activatePendingTimeSyncServerLocked(kPendingFullyConverged);
        } else if (mActiveState == TimeSyncState::NotConverged) {
            activatePendingTimeSyncServerLocked(kActiveNotConverged);
        } else if (mPendingState == TimeSyncState::PartiallyConverged ||
                   mPendingState == TimeSyncState::MostlyConverged) {
            // Without full convergence on the active side the newer session wins, even with active
            // at MostlyConverged and pending at PartiallyConverged.
            if (mActiveState != TimeSyncState::FullyConverged) {
                activatePendingTimeSyncServerLocked(kBothPartiallyConverged);
            } else if (mSwitchPending && mCacheRestoreState == TimeSyncCacheRestoreState::RestoreInactive) {
                activatePendingTimeSyncServerLocked(mSwitchReason);
            }
        }
    }
    if (!mActiveTss) {
        OXAD_LOG(kLogError, "TimeSyncManager:onOkayToSwitchTimeSyncServer:no time sync server");
        return std::string();
    }
    recordCacheSelection("onOkayToSwitchTimeMaster");
    return mActiveTss->uniqueId();
}

// Tries the sender's active server first and its pending one second. Not a pure query: accepting
// an id can activate the local pending session. If the first candidate is divergent and the second
// is not usable, the result still describes the divergent one.
TimeSyncManager::TSSInfo TimeSyncManager::selectTimeSyncServer(const std::string &sourceActiveId,
                                                               int64_t sourceActiveCommonTimeNs,
                                                               const std::string &sourcePendingId,
                                                               int64_t sourcePendingCommonTimeNs) {
    TSSInfo info;
    OXAD_LOG(kLogDetail,
             "TimeSyncManager:selectTimeSyncServer: sourceActiveTSS:%s sourcePendingTSS:%s recvActiveTSS:%s "
             "recvPendingTSS:%s",
             Device::getLoggableId(sourceActiveId).c_str(), Device::getLoggableId(sourcePendingId).c_str(),
             Device::getLoggableId(activeTimeSyncServerId()).c_str(),
             Device::getLoggableId(pendingTimeSyncServerId()).c_str());
    if (!mayUseTimeSyncServer(sourceActiveId, sourceActiveCommonTimeNs, &info)) {
        mayUseTimeSyncServer(sourcePendingId, sourcePendingCommonTimeNs, &info);
    }
    return info;
}

// An empty id is rejected before the comparison, because an empty slot also yields an empty id and
// would match. The getters lock mMutex themselves, so this must be called without it.
bool TimeSyncManager::isValidTSS(const std::string &id) {
    return !id.empty() && (id == activeTimeSyncServerId() || id == pendingTimeSyncServerId());
}

bool TimeSyncManager::mayUseTimeSyncServer(const std::string &id, int64_t commonTimeNs, TSSInfo *info) {
    // Runs before the divergence check because it may switch servers, and the check converts the
    // time with the mapping then in force.
    if (!isValidTSS(id) || !useTimeSyncServer(id, commonTimeNs)) return false;
    *info = TSSInfo{TSSInfo::kUsable, id, commonTimeNs};
    if (checkDivergence(commonTimeNs)) {
        info->status = TSSInfo::kDivergent;
        return false;
    }
    OXAD_LOG(kLogDetail, "TimeSyncManager:mayUseTimeSyncServer:selected TSS:%s commonTime:%lld",
             Device::getLoggableId(id).c_str(), (long long)commonTimeNs);
    return true;
}

// Makes the requested server active if possible and returns whether it is the active one at the
// end. A mismatch is logged and returns false; the active server stays in use.
bool TimeSyncManager::useTimeSyncServer(const std::string &id, int64_t commonTimeNs) {
    auto lock = TrackedLock(mMutex, kClass, "useTimeSyncServer");
    if (!mActiveTss) {
        OXAD_LOG(kLogWarning, "TimeSyncManager:useTimeSyncServer:time sync server not set yet");
        return false;
    }
    // Without an id there is nothing to match, so a pending session is activated and the request
    // accepted.
    if (id.empty()) {
        activatePendingTimeSyncServerLocked(kBackwardsCompatibility);
        return true;
    }
    const std::string activeId = mActiveTss->uniqueId();
    const std::string pendingId = idOf(mPendingTss);
    if (id == pendingId && id == activeId) {
        // One server serving two sessions: keep the active one when the
        // playback time is clearly closer to its clock.
        OSInterface *osi = Vp::mosi;
        const int64_t nowLocal = localNowNs();
        const int64_t nowCommon = osi ? osi->commonTimeFromLocalTimeNs(nowLocal) : 0;
        // An unconverged pending session counts as time 0. For a play time of 5000 ms its distance
        // is then the full 5000 ms, while an active clock at 4900 ms is 100 ms away, so the active
        // session is favoured.
        const int64_t pendingCommon =
            mPendingState >= TimeSyncState::PartiallyConverged
                ? TimeSynchronizer::commonTimeFromLocalTimeNs(nowLocal, mPendingEstimate.timeNs,
                                                              mPendingEstimate.skewNs, mPendingEstimate.driftPpm)
                : 0;
        const int64_t deltaActive = commonTimeNs - nowCommon;
        const int64_t deltaPending = commonTimeNs - pendingCommon;
        const bool localIsServer = mActiveTss->isLocalDevice();
        // The threshold is added to the active side, so ties and small differences go to the
        // pending session. If the local device is the server, this path never keeps the active
        // session.
        const bool continuing =
            std::llabs(deltaActive) + kClosePlayAtThresholdMs * kNsPerMs < std::llabs(deltaPending) && !localIsServer;
        OXAD_LOG(kLogInfo,
                 "TimeSyncManager:useTimeSyncServer:oneServerForTwoSessions:%s,server=%s,playAtNs=%lld,"
                 "deltaActiveNs=%lld,deltaPendingNs=%lld,closePlayAtThresholdMs=%d,isLocalDeviceTSS=%d",
                 continuing ? "continuingActiveSession" : "usingPendingSession", mActiveTss->loggableId().c_str(),
                 (long long)commonTimeNs, (long long)deltaActive, (long long)deltaPending,
                 int(kClosePlayAtThresholdMs), int(localIsServer));
        if (continuing) return true;
    }
    // A different pending server is activated on request. If one server fills both slots while
    // cached values are in force, the new session must first be at least as converged as the
    // restored one.
    if (id == pendingId &&
        (mCacheRestoreState == TimeSyncCacheRestoreState::RestoreInactive || activeId != pendingId ||
         mPendingState >= mActiveState)) {
        activatePendingTimeSyncServerLocked(kUseTimeMaster);
    }
    // Read again, since the activation above may have replaced the active server.
    const std::string nowActiveId = idOf(mActiveTss);
    if (id != nowActiveId) {
        OXAD_LOG(kLogWarning, "TimeSyncManager:useTimeSyncServer:mismatch,active=%s,requested=%s",
                 Device::getLoggableId(nowActiveId).c_str(), Device::getLoggableId(id).c_str());
    }
    recordCacheSelection("useTimeMaster");
    return id == nowActiveId;
}

// Converts the play time to local time and checks how far it lies from now. Past and future count
// alike: with now at 100 s, both 70 s and 130 s give a delta of 30 s. Without an OS interface both
// times are 0 and the result is false.
bool TimeSyncManager::checkDivergence(int64_t commonTimeNs) {
    OSInterface *osi = Vp::mosi;
    const int64_t localNow = localNowNs();
    const int64_t local = osi ? osi->localTimeFromCommonTimeNs(commonTimeNs) : 0;
    const int64_t delta = std::llabs(local - localNow);
    const bool divergent = delta > kDivergenceLimitNs;
    const std::string server = Device::getLoggableId(activeTimeSyncServerId());
    OXAD_LOG(kLogInfo,
             "TimeSyncManager:checkDivergence: TSSid=%s commonTime=%lld, localTime=%lld, localTimeFromCommonTime=%lld, "
             "delta_secs=%lld, isDivergent=%d",
             server.c_str(), (long long)commonTimeNs, (long long)localNow, (long long)local,
             (long long)(delta / kNsPerSec), int(divergent));
    if (divergent) {
        OXAD_LOG(kLogWarning, "TimeSyncManager:checkDivergence:divergentPlayAtDelay TSS:%s with commonTimeNs=%lld",
                 server.c_str(), (long long)commonTimeNs);
    }
    return divergent;
}

// Returns 0 when no pending conversion is available. Without a synchronizer, a local pending
// server still gives the local time unchanged, because its own clock is the common clock.
int64_t TimeSyncManager::getPendingCommonTimeFromLocalTimeNs(int64_t localNs) {
    auto lock = TrackedLock(mMutex, kClass, "getPendingCommonTimeFromLocalTimeNs");
    if (!mPendingSynchronizer) return mPendingTss && mPendingTss->isLocalDevice() ? localNs : 0;
    if (mPendingState == TimeSyncState::NotConverged) return 0;
    return TimeSynchronizer::commonTimeFromLocalTimeNs(localNs, mPendingEstimate.timeNs, mPendingEstimate.skewNs,
                                                       mPendingEstimate.driftPpm);
}

int64_t TimeSyncManager::lastTimeSyncServerTimestamp(bool pending) {
    auto lock = TrackedLock(mMutex, kClass, "lastTimeSyncServerTimestamp");
    const std::shared_ptr<TimeSynchronizer> &synchronizer = pending ? mPendingSynchronizer : mActiveSynchronizer;
    return synchronizer ? synchronizer->lastTimeSyncServerTimestamp() : 0;
}

void TimeSyncManager::timeSyncThrottle(unsigned long long exchanges, std::chrono::milliseconds interval) {
    mTimeSyncClient.throttle(exchanges, interval);
}

// Takes mMutex itself; code that already holds it, such as useTimeSyncServer(), reads the slot
// through idOf() instead.
std::string TimeSyncManager::activeTimeSyncServerId() {
    auto lock = TrackedLock(mMutex, kClass, "activeTimeSyncServerId");
    return idOf(mActiveTss);
}

std::string TimeSyncManager::pendingTimeSyncServerId() {
    auto lock = TrackedLock(mMutex, kClass, "pendingTimeSyncServerId");
    return idOf(mPendingTss);
}

// This digest was stored at activation, so it does not follow later changes of the device's info.
std::string TimeSyncManager::activeTimeSyncServerDigest() {
    auto lock = TrackedLock(mMutex, kClass, "activeTimeSyncServerDigest");
    return mActiveTssDigest;
}

std::string TimeSyncManager::pendingTimeSyncServerDigest() {
    auto lock = TrackedLock(mMutex, kClass, "pendingTimeSyncServerDigest");
    return mPendingTssDigest;
}

// Asks the device for its current digest, unlike the two stored digests above.
std::string TimeSyncManager::lastTSSDigest() {
    auto lock = TrackedLock(mMutex, kClass, "lastTSSDigest");
    return mLastTss ? mLastTss->deviceInfoDigest() : std::string();
}

// The active slot is compared first, so a server that fills both slots reports its active state.
// If the last elected server is in neither slot or was reset, the id is empty and the state
// NotConverged.
std::pair<std::string, TimeSyncState> TimeSyncManager::getLastTssState() {
    auto lock = TrackedLock(mMutex, kClass, "getLastTssState");
    if (mLastTss && mLastTss == mActiveTss) return {mLastTss->uniqueId(), mActiveState};
    if (mLastTss && mLastTss == mPendingTss) return {mLastTss->uniqueId(), mPendingState};
    return {std::string(), TimeSyncState::NotConverged};
}

void TimeSyncManager::addEventListener(EventListener *listener) {
    auto lock = TrackedLock(mMutex, kClass, "addEventListener");
    mListeners.insert(listener);
    // The current estimate is delivered right away, so a new listener need not wait for the next
    // update. The pointer is not owned and must stay valid until it is removed.
    listener->onNewSkewAndDrift(mActiveEstimate.timeNs, mActiveEstimate.skewNs, mActiveEstimate.driftPpm);
}

// Listeners are called under mMutex, so once this returns no other thread is still inside a
// callback of the removed one, and its owner may destroy it.
void TimeSyncManager::removeEventListener(EventListener *listener) {
    auto lock = TrackedLock(mMutex, kClass, "removeEventListener");
    mListeners.erase(listener);
}

void TimeSyncManager::recordFlywheelingCounter(const std::string &name,
                                               const std::map<std::string, std::string> &dimensions) {
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric("oxad", kFlywheeling, name, 1, dimensions, metrics::TaviraIDs("", ""));
    }
}

// Reads mCacheRestoreState, so the caller must hold mMutex. Both callers record after a possible
// switch, so the metric shows the restore state that applies to the chosen server.
void TimeSyncManager::recordCacheSelection(const char *method) {
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric("oxad", "TimeSyncCache", "CachedTimeSyncReferenceSelected", 1,
                                 {{"CacheRestoreState", CommonUtil::toString(mCacheRestoreState)}, {"Method", method}},
                                 metrics::TaviraIDs("", ""));
    }
}

}  // namespace Oxad
