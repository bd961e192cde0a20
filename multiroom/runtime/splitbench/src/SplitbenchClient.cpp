/*
 * Answers treatment lookups from an in-memory cache that starts with the configured defaults and
 * is later overwritten by fetched results. A read takes locked names straight from the attributes
 * and other names from the Repository; a stale entry only starts a refresh on another thread, so
 * the reader does not wait for the network. Stale reads, session changes and the periodic thread
 * all refresh through updateCache(), which fetches without holding a lock and then stores the
 * result. Code needing both locks takes mCsInfoLock before mRepositoryLock. Of these refreshes,
 * the periodic thread's are the ones that notify observers.
 */
#include "oxad/splitbench/SplitbenchClient.h"

#include <future>
#include <mutex>
#include <random>
#include <stdexcept>

namespace OxadSplitbench {
namespace {
constexpr int kDefaultTtlSeconds = 2;
// Returned as an ordinary treatment string for a name that is not cached, so callers can recognise
// it by this text or by the NotAdded source.
constexpr const char *kNotAddedTreatment = "ERROR_SPLITBENCH_NOT_ADDED";
constexpr int kSecondsPerMinute = 60;

using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;
}  // namespace

SplitbenchClientObserverInterface::~SplitbenchClientObserverInterface() = default;

WakeLockInterface::~WakeLockInterface() = default;

Repository::Repository(const CustomerSessionInfo &session)
    : mCsInfo(session), mPlaceholder("", kNotAddedTreatment, "", false, TreatmentAssignment::NotAdded, 0) {}

// The reference points into the map or at mPlaceholder and lives no longer than this Repository.
// The class does no locking, so the client copies the result while it still holds mRepositoryLock.
const TreatmentAssignment &Repository::getTreatmentAssignment(const std::string &name) const {
    auto it = mAssignments.find(name);
    return it == mAssignments.end() ? mPlaceholder : it->second;
}

// Merges and never erases: names absent from the argument keep their old entry. With {A: T1}
// cached and {A: T2, B: C} pushed, overwrite gives {A: T2, B: C}, while without it A stays T1 and
// only B is added.
void Repository::pushTreatmentAssignments(const TreatmentMap &assignments, bool overwrite) {
    for (const auto &entry : assignments) {
        if (overwrite) {
            mAssignments[entry.first] = entry.second;
        } else {
            mAssignments.emplace(entry.first, entry.second);
        }
    }
}

std::map<std::string, std::string> Repository::getTreatmentMap() const {
    std::map<std::string, std::string> out;
    for (const auto &entry : mAssignments) out[entry.first] = entry.second.getTreatment();
    return out;
}

// A TTL below 1 becomes 0, which puts the deadline at the creation time: under the TTL policy such
// an entry is expired as soon as it is checked.
CacheExpirationRule::CacheExpirationRule(int ttlSeconds, int policy)
    : mTtlSeconds(ttlSeconds < 1 ? 0 : ttlSeconds), mPolicy(policy) {}

// The deadline itself counts as expired: with a TTL of 60, an entry created at second 100 is still
// fresh at 159 and expired at 160. The TTL is ignored under kSuggestedExpiry, where the assignment
// carries its own deadline.
bool CacheExpirationRule::isExpired(const TreatmentAssignment &assignment) const {
    // A placeholder has nothing to renew, so asking for an unknown name must not look like a stale
    // entry.
    if (assignment.getSource() == TreatmentAssignment::NotAdded) return false;
    const auto deadline = mPolicy == kSuggestedExpiry ? assignment.getSuggestedExpireTime()
                                                      : assignment.getCreatedTime() + std::chrono::seconds(mTtlSeconds);
    return CacheClock::now() >= deadline;
}

SplitbenchClient::SplitbenchClient(const SplitbenchRuntimeConfiguration &configuration,
                                   const SplitbenchClientAttributes &attributes, const CustomerSessionInfo &session,
                                   std::shared_ptr<WakeLockInterface> wakeLock)
    : SplitbenchClient(configuration, attributes, session, std::move(wakeLock), nullptr) {}

// A null getter selects the HTTP one; passing another replaces the transport. The HTTP getter is
// handed the addresses of this object's own mConfig and mAttrs, so it is built in the body, once
// those members exist.
SplitbenchClient::SplitbenchClient(const SplitbenchRuntimeConfiguration &configuration,
                                   const SplitbenchClientAttributes &attributes, const CustomerSessionInfo &session,
                                   std::shared_ptr<WakeLockInterface> wakeLock,
                                   std::unique_ptr<AssignmentGetterInterface> getter)
    : mConfig(configuration),
      mAttrs(attributes),
      mCsInfo(session),
      mGetter(std::move(getter)),
      mExpirationRule(configuration.getTtlSetByUser(), configuration.getCacheExpirationPolicy()),
      mWakeLock(std::move(wakeLock)) {
    if (!mGetter) mGetter.reset(new AssignmentGetterByHttp(&mConfig, &mAttrs));
    initializeCache();
    if (mAttrs.getSplitbenchs().empty()) throw std::runtime_error("No splitbenchs specified");
}

// Order matters: the periodic thread is stopped first, then the remaining refreshes are joined,
// and only then is the cache dropped, since both kinds of thread use this object's members.
SplitbenchClient::~SplitbenchClient() {
    stopBackgroundRefresh();
    // Refreshes started by reads use this client: wait until the last one
    // has ended rather than guessing how long they take.
    reapAsyncRefreshes(true);
    clearCache();
}

void SplitbenchClient::initializeCache() {
    TreatmentMap defaults;
    addDefaultTreatments(&defaults, TreatmentAssignment::DefaultInitial);
    SharedLock session(mCsInfoLock);
    ExclusiveLock repository(mRepositoryLock);
    mRepository.reset(new Repository(mCsInfo));
    mRepository->pushTreatmentAssignments(defaults, true);
}

void SplitbenchClient::clearCache() {
    ExclusiveLock repository(mRepositoryLock);
    mRepository.reset();
}

// Covers names with kNormal status and overwrites entries already in the map. Locked names are
// left out, so they do not enter the cache through initializeCache(). The source records why a
// default was used, such as the initial fill or a network failure.
void SplitbenchClient::addDefaultTreatments(TreatmentMap *assignments, int source) {
    if (!assignments) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:addDefaultTreatments:splitbenchsTreatments can't be NULL");
        return;
    }
    for (const auto &entry : mAttrs.getSplitbenchs()) {
        if (entry.second.status != SplitbenchClientAttributes::kNormal) continue;
        (*assignments)[entry.first] =
            TreatmentAssignment(entry.first, entry.second.treatment, "", false, source, kDefaultTtlSeconds);
    }
}

void SplitbenchClient::addLockedTreatments(TreatmentMap *assignments) {
    if (!assignments) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:addLockedTreatments:splitbenchsTreatments can't be NULL");
        return;
    }
    for (const auto &entry : mAttrs.getSplitbenchs()) {
        if (entry.second.status != SplitbenchClientAttributes::kLocked) continue;
        (*assignments)[entry.first] =
            TreatmentAssignment(entry.first, entry.second.treatment, "", false, TreatmentAssignment::LocallyLocked, 0);
    }
}

// For a stopped or invalid entry the service has no usable treatment, so the configured one is put
// in its place. The source changes along with it, for example StoppedSplitbench to DefaultStopped,
// which keeps the reason visible to callers.
void SplitbenchClient::resetDefaultForInvalidOrStoppedSplitbenchs(TreatmentMap *assignments) {
    if (!assignments) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.SplitbenchClient:resetDefaultForInvalidOrStoppedSplitbenchs:"
                       "splitbenchsTreatments can't be NULL");
        return;
    }
    const auto &known = mAttrs.getSplitbenchs();
    for (auto &entry : *assignments) {
        auto attribute = known.find(entry.first);
        if (attribute == known.end()) {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.SplitbenchClient:resetDefaultForInvalidOrStoppedSplitbenchs:code bug: "
                           "can't find splitbench %s in mAttrs default treatments",
                           entry.first.c_str());
            return;
        }
        TreatmentAssignment &assignment = entry.second;
        if (assignment.getSource() == TreatmentAssignment::StoppedSplitbench) {
            assignment.setTreatment(attribute->second.treatment);
            assignment.setSource(TreatmentAssignment::DefaultStopped);
        } else if (assignment.getSource() == TreatmentAssignment::InvalidSplitbench) {
            assignment.setTreatment(attribute->second.treatment);
            assignment.setSource(TreatmentAssignment::DefaultInvalid);
        }
    }
}

// Returning a copy lets a fetch run without mCsInfoLock, so a slow request does not block
// updateCustomerSessionInfo().
CustomerSessionInfo SplitbenchClient::getCsInfoCopy() {
    SharedLock lock(mCsInfoLock);
    return mCsInfo;
}

// Fills the map even on failure, then with defaults, but returns true only for kSuccess.
// usedSession receives the session the request was made with, which lets the caller detect a
// change that happened during the fetch.
bool SplitbenchClient::getTreatmentAssignmentsFromService(TreatmentMap *assignments, bool addLocked,
                                                          CustomerSessionInfo *usedSession, const std::string &reason) {
    if (!assignments) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.SplitbenchClient:getTreatmentAssignmentsFromService:splitbenchsTreatments can't "
                       "be NULL");
        return false;
    }
    const CustomerSessionInfo session = getCsInfoCopy();
    const int result = mGetter->getSplitbenchsTreatments(session, assignments);
    if (result == AssignmentGetterInterface::kOtherFailure) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:getTreatmentAssignmentsFromService:fails, check code! %s",
                       reason.c_str());
        addDefaultTreatments(assignments, TreatmentAssignment::DefaultOtherFailure);
    } else if (result == AssignmentGetterInterface::kNetworkFailure) {
        SPLITBENCH_LOG(Warn,
                       "OxadSplitbench.SplitbenchClient:getTreatmentAssignmentsFromService:fails due to network: %s",
                       reason.c_str());
        addDefaultTreatments(assignments, TreatmentAssignment::DefaultNetworkFailure);
    } else {
        SPLITBENCH_LOG(Info, "OxadSplitbench.SplitbenchClient:getTreatmentAssignmentsFromService:succeeds: %s",
                       reason.c_str());
        resetDefaultForInvalidOrStoppedSplitbenchs(assignments);
    }
    // Comes last so that a local lock wins over whatever the service or the defaults put under the
    // same name.
    if (addLocked) addLockedTreatments(assignments);
    if (usedSession) *usedSession = session;
    return result == AssignmentGetterInterface::kSuccess;
}

// On failure the fetched map, defaults included, is thrown away and the cache keeps its previous
// entries. Locked names are not requested because getTreatmentAssignment() answers them before it
// looks at the cache.
bool SplitbenchClient::updateCache(const std::string &reason) {
    TreatmentMap fetched;
    CustomerSessionInfo used("", "", "");
    if (!getTreatmentAssignmentsFromService(&fetched, false, &used, " <- updateCache()" + reason)) return false;
    SharedLock session(mCsInfoLock);
    // Drops results fetched for a session that has since been replaced: if the fetch began with
    // session A and B was set meanwhile, storing would label A's treatments as B's. The shared
    // lock stays held until the store is done, so the session cannot change between this check and
    // the push.
    if (mCsInfo != used) return false;
    ExclusiveLock repository(mRepositoryLock);
    if (!mRepository) return false;
    mRepository->setCsInfo(mCsInfo);
    mRepository->pushTreatmentAssignments(fetched, true);
    return true;
}

// With all false, joins only threads whose done flag is set; with true, waits for every one.
// Entries are spliced out under mTasksMutex and joined after it is released, so a slow join does
// not block others from adding tasks.
void SplitbenchClient::reapAsyncRefreshes(bool all) {
    std::list<AsyncRefresh> finished;
    {
        std::lock_guard<std::mutex> lock(mTasksMutex);
        for (auto it = mTasks.begin(); it != mTasks.end();) {
            if (all || it->done->load()) {
                finished.splice(finished.end(), mTasks, it++);
            } else {
                ++it;
            }
        }
    }
    for (AsyncRefresh &refresh : finished) refresh.thread.join();
}

void SplitbenchClient::updateCacheAsync(const std::string &reason) {
    // Must pass false: getTreatmentAssignment() calls this while holding shared locks, and waiting
    // there for a refresh that needs mRepositoryLock exclusively would deadlock. A finished task
    // has already released its locks.
    reapAsyncRefreshes(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The destructor joins the refresh, so it never owns the client.
    std::packaged_task<bool()> task([this, reason, done] {
        const bool ok = updateCache(" <- updateCacheAsync()" + reason);
        *done = true;
        return ok;
    });
    std::lock_guard<std::mutex> lock(mTasksMutex);
    mTasks.push_back(AsyncRefresh{std::thread(std::move(task)), done});
}

// Returns the cached value even when it is expired or belongs to another session; the refresh it
// starts benefits later reads. Both conditions can hold in one call, and each then starts its own
// refresh.
TreatmentAssignment SplitbenchClient::getTreatmentAssignment(const std::string &name) {
    std::string locked;
    if (mAttrs.getSplitbenchStatusAndTreatment(name, &locked) == SplitbenchClientAttributes::kLocked) {
        return TreatmentAssignment(name, locked, "", false, TreatmentAssignment::LocallyLocked, 0);
    }
    SharedLock session(mCsInfoLock);
    SharedLock repository(mRepositoryLock);
    if (!mRepository) return TreatmentAssignment("", kNotAddedTreatment, "", false, TreatmentAssignment::NotAdded, 0);
    if (mCsInfo != mRepository->getCsInfo()) {
        updateCacheAsync(" <- getTreatmentAssignment(): cached CsInfo mismatched");
    }
    TreatmentAssignment assignment = mRepository->getTreatmentAssignment(name);
    if (assignment.getSource() != TreatmentAssignment::NotAdded && mExpirationRule.isExpired(assignment)) {
        updateCacheAsync(" <- getTreatmentAssignment(): cache expired");
    }
    return assignment;
}

void SplitbenchClient::updateCustomerSessionInfo(const CustomerSessionInfo &session) {
    {
        ExclusiveLock lock(mCsInfoLock);
        SPLITBENCH_LOG(Info, "OxadSplitbench.SplitbenchClient:updateCustomerSessionInfo: %s",
                       mCsInfo.changeToString(session).c_str());
        mCsInfo = session;
    }
    updateCacheAsync(" <- updateCustomerSessionInfo()");
}

// Duplicates are not filtered: an observer added twice under one name is called twice per change.
bool SplitbenchClient::addObserver(const std::string &name, const ObserverPtr &observer) {
    if (!observer) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:observer invalid:NULL observer");
        return false;
    }
    if (name.empty()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:splitbenchName invalid:empty");
        return false;
    }
    ExclusiveLock lock(mObserversLock);
    mObservers[name].push_back(observer);
    return true;
}

bool SplitbenchClient::removeObserver(const std::string &name, const ObserverPtr &observer) {
    if (!observer) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:observer invalid:NULL observer");
        return false;
    }
    if (name.empty()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:splitbenchName invalid:empty");
        return false;
    }
    ExclusiveLock lock(mObserversLock);
    auto it = mObservers.find(name);
    if (it == mObservers.end()) {
        SPLITBENCH_LOG(Warn, "OxadSplitbench.SplitbenchClient:splitbenchName not found:not removing");
        return false;
    }
    // Removes every occurrence of the pointer, so one call undoes repeated adds. The result is
    // true even if this observer was not in the list.
    it->second.remove(observer);
    return true;
}

// Reports names that are new or whose treatment differs, or all names in newMap when
// mNotifyUnchanged is set. From {A: C} to {A: T1, B: C}, both A and B are reported. Callbacks run
// with mObserversLock held, so an observer must not add or remove observers from inside one.
void SplitbenchClient::notifyObservers(const std::map<std::string, std::string> &oldMap,
                                       const std::map<std::string, std::string> &newMap) {
    SPLITBENCH_LOG(Info, "OxadSplitbench.SplitbenchClient:treatment in cache:changed");
    ExclusiveLock lock(mObserversLock);
    for (const auto &entry : newMap) {
        auto old = oldMap.find(entry.first);
        if (old != oldMap.end() && old->second == entry.second && !mNotifyUnchanged) continue;
        notifyObserversForSplitbench(entry.first, entry.second);
    }
}

// The caller must hold mObserversLock; it is not taken here because the mutex is not recursive.
void SplitbenchClient::notifyObserversForSplitbench(const std::string &name, const std::string &treatment) {
    auto it = mObservers.find(name);
    if (it == mObservers.end()) return;
    for (const ObserverPtr &observer : it->second) observer->onTreatmentChanged(treatment);
}

// When a refresh is already running, the new settings are still stored and the running loop picks
// up the interval and jitter for its next delay; no second thread is started.
void SplitbenchClient::startBackgroundRefresh(std::chrono::minutes interval, std::chrono::minutes jitter,
                                              bool notifyUnchanged) {
    std::unique_lock<std::mutex> lock(mRefreshMutex);
    mRefreshInterval = interval;
    mRefreshJitter = jitter;
    mNotifyUnchanged = notifyUnchanged;
    if (mRunning) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:start background refresh::has already started");
        return;
    }
    mRunning = true;
    if (mWakeLock) mWakeLock->lock();
    lock.unlock();
    // Assigning to a std::thread that is still joinable terminates the process, so an earlier
    // thread is joined first, with the mutex released because that thread may need it to finish.
    if (mRefreshThread.joinable()) mRefreshThread.join();
    mRefreshThread = std::thread(&SplitbenchClient::backgroundRefresh, this);
}

// Ends the current wait early and returns once the thread has exited, including any fetch in
// progress. It must not be called from an observer callback on the refresh thread, which would
// then try to join itself.
void SplitbenchClient::stopBackgroundRefresh() {
    {
        std::lock_guard<std::mutex> lock(mRefreshMutex);
        if (!mRunning) return;
        mRunning = false;
        if (mWakeLock) {
            mWakeLock->interrupt();
        } else {
            mRefreshCondition.notify_one();
        }
    }
    if (mRefreshThread.joinable()) mRefreshThread.join();
}

// Holds mRefreshMutex while reading settings and mRunning, and releases it for sleeping, fetching
// and notifying so that stopBackgroundRefresh() can get in.
void SplitbenchClient::backgroundRefresh() {
    SPLITBENCH_LOG(Info, "OxadSplitbench.SplitbenchClient:backgroundRefresh:started");
    std::unique_lock<std::mutex> lock(mRefreshMutex);
    std::mt19937 engine(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Starts empty, so the first successful refresh reports every cached name to its observers.
    std::map<std::string, std::string> previous;
    bool first = true;
    while (mRunning) {
        std::uniform_int_distribution<int> jitter(0, int(mRefreshJitter.count() * kSecondsPerMinute));
        const int j = jitter(engine);
        // The first round waits for the jitter alone. With an interval of 10 minutes and a jitter
        // of 2, j lies between 0 and 120; if j is 45, the first delay is 45 seconds, and a later
        // round drawing 45 waits 645.
        int delay = j;
        if (first) {
            SPLITBENCH_LOG(Info,
                           "OxadSplitbench.SplitbenchClient:backgroundRefresh:ignoring background refresh interval "
                           "since this is the first time");
            first = false;
        } else {
            delay = int(mRefreshInterval.count() * kSecondsPerMinute) + j;
        }
        SPLITBENCH_LOG(Info,
                       "OxadSplitbench.SplitbenchClient:backgroundRefresh:refresh in %d seconds, backgroundRefresh=%d "
                       "minutes, jitter=%d seconds",
                       delay, int(mRefreshInterval.count()), j);
        if (mWakeLock) {
            lock.unlock();
            mWakeLock->sleepForMs(std::chrono::milliseconds(int64_t(delay) * 1000));
            lock.lock();
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
            // The predicate covers spurious wake-ups and a stop that was requested before the wait
            // began.
            mRefreshCondition.wait_until(lock, until, [this] { return !mRunning; });
        }
        // A wait cut short by a stop must not lead to one more fetch.
        if (!mRunning) break;
        lock.unlock();
        if (updateCache("<- backgroundRefresh")) {
            SPLITBENCH_LOG(Info, "OxadSplitbench.SplitbenchClient:background updateCache:success");
            SharedLock repository(mRepositoryLock);
            if (mRepository) {
                std::map<std::string, std::string> current = mRepository->getTreatmentMap();
                if (current != previous || mNotifyUnchanged) {
                    notifyObservers(previous, current);
                    previous.swap(current);
                }
            }
        } else {
            SPLITBENCH_LOG(Error, "OxadSplitbench.SplitbenchClient:background updateCache:failed, will try next time");
        }
        lock.lock();
    }
    // Balances the lock() taken in startBackgroundRefresh(); the wake lock is held for the whole
    // life of the loop, not per refresh.
    if (mWakeLock) mWakeLock->unlock();
}

}  // namespace OxadSplitbench
