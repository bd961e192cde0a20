/*
 * Decides under one lock whether a request may take over playback, and records the client, start
 * time and time-sync server of the last activation. A request passes the play behaviour check
 * first; then, if its start time can be compared with the recorded one, the rules of its client
 * apply, and otherwise it is accepted without them. Changes of the active client are announced to
 * the OS interface after the lock is released. The end of a session clears the record, so the next
 * request has no time to be compared with.
 */
#include "oxad/ActiveClientStateManager.h"

#include "oxad/CommonUtil.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"
#include "oxad/metrics/TaviraIDs.h"

namespace Oxad {
namespace {
// Two seconds in nanoseconds, the unit of the start times. It works both ways: it holds ZELT back
// after another client and gives other clients leeway after ZELT.
constexpr uint64_t kClientGraceNs = 2000000000ULL;
constexpr const char *kClass = "ActiveClientStateManager";

void countMetric(const char *name, int count) {
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric("oxad", kClass, name, count, {}, metrics::kEmptyTaviraMetricId);
}

void announce(ClientId client) {
    if (OSInterface *osi = Vp::mosi) osi->onActiveClientIdChanged(client);
}
}  // namespace

bool ActiveClientStateManager::maybeActivateClient(ClientId client, PlayBehavior behavior, uint64_t startTimeNs,
                                                   const std::string &requestServerId,
                                                   const std::string &requestServerDigest,
                                                   const std::string &localServerId,
                                                   const std::string &localServerDigest) {
    if (Vp::mosi) {
        OXAD_LOG(kLogInfo, "ActiveClientStateManager:maybeActivateClient:attempting to activate client:%s, reqStartTimeNs:%llu",
                 CommonUtil::toString(client).c_str(), static_cast<unsigned long long>(startTimeNs));
    }
    auto lock = TrackedLock(mMutex, kClass, "maybeActivateClient");
    const bool same = client == mActive.clientId;
    if (behavior != PlayBehavior::ReplacePrevious && !same) {
        // Refuses once, then lets the next such request through: the first one raises the count to
        // 1, the second finds it non-zero, goes on with a warning and resets it below. Before the
        // first activation nothing is refused here. The end of a session does not clear
        // mEverActivated, so the check still applies while no client is active.
        if (mDropCount == 0 && mEverActivated) {
            OXAD_LOG(kLogError,
                     "ActiveClientStateManager:maybeActivateClient:attempting to activate client without replace prev behavior. dropping. pb=%d",
                     int(behavior));
            ++mDropCount;
            countMetric("NonActiveClientWithoutRP", mDropCount);
            return false;
        }
        OXAD_LOG(kLogWarning,
                 "ActiveClientStateManager:maybeActivateClient:attempting to activate client without replace prev behavior. pb=%d",
                 int(behavior));
    }
    // Reached by each request that passes the behaviour check, even if its start time gets it
    // refused further down.
    mDropCount = 0;
    if (canCompareTimestampsLocked(requestServerId, requestServerDigest, localServerId, localServerDigest,
                                   startTimeNs)) {
        bool refused = false;
        switch (client) {
        case ClientId::AudioPlayer:
        case ClientId::Spotify:
        case ClientId::LineIn: refused = isClientRequestTooOldLocked(client, startTimeNs); break;
        // Both checks run, without short-circuit, so a request older than another client's
        // activation logs and counts both reasons.
        case ClientId::ZELT: {
            const bool tooNew = isClientRequestTooNewLocked(client, startTimeNs);
            const bool tooOld = isClientRequestTooOldLocked(client, startTimeNs);
            refused = tooNew || tooOld;
            break;
        }
        // A client without rules is not refused; it is activated like the others.
        default:
            OXAD_LOG(kLogWarning, "ActiveClientStateManager:maybeActivateClient:no rules for client: %d", int(client));
            break;
        }
        if (refused) {
            OXAD_LOG(kLogError, "ActiveClientStateManager:maybeActivateClient:validationFailed");
            return false;
        }
        // The active client asking again keeps its recorded time and server, so later requests are
        // still compared with the earlier activation.
        if (same) return true;
        activateNewClientLocked(client, startTimeNs, requestServerId, requestServerDigest);
        lock.unlock();
        announce(client);
        return true;
    }
    // Without a comparison the newest request wins, and even the active client gets its time and
    // server recorded anew. Only a change of client is announced.
    activateNewClientLocked(client, startTimeNs, requestServerId, requestServerDigest);
    lock.unlock();
    if (!same) announce(client);
    return true;
}

bool ActiveClientStateManager::canCompareTimestampsLocked(const std::string &requestServerId,
                                                          const std::string &requestServerDigest,
                                                          const std::string &localServerId,
                                                          const std::string &localServerDigest,
                                                          uint64_t startTimeNs) const {
    if (mActive.clientId == ClientId::Uninitialized) {
        OXAD_LOG(kLogInfo,
                 "ActiveClientStateManager:maybeActivateClient:active client is Uninitialized, no timestamp to compare");
        return false;
    }
    // An empty id or digest counts as a mismatch, even when both sides are empty.
    const bool mismatch = !(!requestServerId.empty() && requestServerId == localServerId &&
                            !requestServerDigest.empty() && requestServerDigest == localServerDigest);
    // The clocks agree now, but the recorded activation was timed under another server, so its
    // time is on a different scale.
    const bool switched = !mismatch && (localServerId != mActive.timeSyncServerId ||
                                        localServerDigest != mActive.timeSyncServerDigest);
    const bool zeroTime = startTimeNs == 0 || mActive.activationTimeNs == 0;
    if (!mismatch && !switched && !zeroTime) return true;
    OXAD_LOG(kLogInfo,
             "ActiveClientStateManager:maybeActivateClient:can't compare timestamps; timeSyncServerMismatch=%d, timeSyncServerSwitched=%d, zeroActivationTime=%d",
             int(mismatch), int(switched), int(zeroTime));
    return false;
}

void ActiveClientStateManager::activateNewClientLocked(ClientId client, uint64_t startTimeNs,
                                                       const std::string &serverId, const std::string &serverDigest) {
    // A repeated activation of the same client leaves the state alone, so a started session stays
    // SessionStarted.
    if (client != mActive.clientId) {
        mActive.clientId = client;
        mActive.state = ActiveClientState::Activated;
    }
    mActive.activationTimeNs = startTimeNs;
    mActive.timeSyncServerId = serverId;
    mActive.timeSyncServerDigest = serverDigest;
    mEverActivated = true;
}

// With another client activated at 10 s, a request for 11.5 s is refused and one for exactly 12 s
// passes. Times before the activation are refused here as well.
bool ActiveClientStateManager::isClientRequestTooNewLocked(ClientId client, uint64_t startTimeNs) const {
    if (client == mActive.clientId) return false;
    if (startTimeNs >= mActive.activationTimeNs + kClientGraceNs) return false;
    OXAD_LOG(kLogError,
             "ActiveClientStateManager:maybeActivateClient:too soon to start ZELT. Rejected!,reqStartTimeNs=%llu, lastActivationTime=%llu,lastClient=%s",
             static_cast<unsigned long long>(startTimeNs), static_cast<unsigned long long>(mActive.activationTimeNs),
             CommonUtil::toString(client).c_str());
    countMetric("TooSoonToStartZELT", 1);
    return true;
}

bool ActiveClientStateManager::isClientRequestTooOldLocked(ClientId client, uint64_t startTimeNs) const {
    // Another client following ZELT may be up to 2 s older: with ZELT activated at 10 s, a request
    // for 8 s passes and one for 7.9 s is refused. In the other cases any earlier time is too old,
    // while an equal one passes.
    const bool grace = client != ClientId::ZELT && mActive.clientId == ClientId::ZELT;
    const bool tooOld = grace ? startTimeNs + kClientGraceNs < mActive.activationTimeNs
                              : startTimeNs < mActive.activationTimeNs;
    if (!tooOld) return false;
    OXAD_LOG(kLogError,
             "ActiveClientStateManager:maybeActivateClient:reason=request too old. Rejected! requested=%llu, lastActivationTime=%llu",
             static_cast<unsigned long long>(startTimeNs), static_cast<unsigned long long>(mActive.activationTimeNs));
    countMetric("DownloadCommandOlderTimestamp", 1);
    return true;
}

// Returns a copy taken under the lock; it does not follow later changes.
ActiveClientState ActiveClientStateManager::activeClient() const {
    auto lock = TrackedLock(mMutex, kClass, "activeClient");
    return mActive;
}

void ActiveClientStateManager::onPlaybackSessionStarted() {
    auto lock = TrackedLock(mMutex, kClass, "onPlaybackSessionStarted");
    // Has no effect while no client is active or once the session has started.
    if (mActive.state == ActiveClientState::Activated) mActive.state = ActiveClientState::SessionStarted;
}

void ActiveClientStateManager::onPlaybackSessionEnded() {
    {
        auto lock = TrackedLock(mMutex, kClass, "onPlaybackSessionEnded");
        // Clears the client, time and server together, but leaves mDropCount and mEverActivated as
        // they are.
        mActive = ActiveClientState();
    }
    OXAD_LOG(kLogInfo, "ActiveClientStateManager:onPlaybackSessionEnded:session ended. Resetting active client");
    // Sent even if no client was active before.
    announce(ClientId::Uninitialized);
}

}  // namespace Oxad
