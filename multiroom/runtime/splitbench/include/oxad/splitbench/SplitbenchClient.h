// The experiment client: a cache of treatment assignments that readers get
// without waiting for the network, refreshed in the background and on
// demand, with observers told of changed treatments.
#ifndef OXADSPLITBENCH_CLIENT_H
#define OXADSPLITBENCH_CLIENT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "oxad/splitbench/Logger.h"
#include "oxad/splitbench/ServiceProtocol.h"
#include "oxad/splitbench/SplitbenchTypes.h"
#include "oxaengine_export.h"

namespace OxadSplitbench {

class OXA_EXPORT SplitbenchClientObserverInterface {
public:
    virtual ~SplitbenchClientObserverInterface();
    virtual void onTreatmentChanged(const std::string &treatment) = 0;
};

class OXA_EXPORT WakeLockInterface {
public:
    virtual ~WakeLockInterface();
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Sleeps through system suspend; returns early when interrupted.
    virtual void sleepForMs(std::chrono::milliseconds ms) = 0;
    virtual void interrupt() = 0;
};

class OXA_EXPORT Repository {
public:
    explicit Repository(const CustomerSessionInfo &session);
    const CustomerSessionInfo &getCsInfo() const { return mCsInfo; }
    void setCsInfo(const CustomerSessionInfo &session) { mCsInfo = session; }
    // The cached assignment, or the placeholder of experiments never added.
    const TreatmentAssignment &getTreatmentAssignment(const std::string &name) const;
    void pushTreatmentAssignments(const TreatmentMap &assignments, bool overwrite);
    std::map<std::string, std::string> getTreatmentMap() const;
    bool hasBackup() const { return false; }

private:
    CustomerSessionInfo mCsInfo;
    TreatmentAssignment mPlaceholder;
    TreatmentMap mAssignments;
};

class OXA_EXPORT CacheExpirationRule {
public:
    CacheExpirationRule(int ttlSeconds, int policy);
    bool isExpired(const TreatmentAssignment &assignment) const;

private:
    int64_t mTtlSeconds;
    int mPolicy;
};

class OXA_EXPORT SplitbenchClient : public std::enable_shared_from_this<SplitbenchClient> {
public:
    using ObserverPtr = std::shared_ptr<SplitbenchClientObserverInterface>;

    // Throws std::runtime_error when the attributes name no experiment.
    SplitbenchClient(const SplitbenchRuntimeConfiguration &configuration,
                     const SplitbenchClientAttributes &attributes, const CustomerSessionInfo &session,
                     std::shared_ptr<WakeLockInterface> wakeLock);
    // With a getter of the caller's choosing (tests); owned by the client.
    SplitbenchClient(const SplitbenchRuntimeConfiguration &configuration,
                     const SplitbenchClientAttributes &attributes, const CustomerSessionInfo &session,
                     std::shared_ptr<WakeLockInterface> wakeLock, std::unique_ptr<AssignmentGetterInterface> getter);
    ~SplitbenchClient();
    SplitbenchClient(const SplitbenchClient &) = delete;
    SplitbenchClient &operator=(const SplitbenchClient &) = delete;

    // Never waits on the network.
    TreatmentAssignment getTreatmentAssignment(const std::string &name);
    void updateCustomerSessionInfo(const CustomerSessionInfo &session);
    bool addObserver(const std::string &name, const ObserverPtr &observer);
    bool removeObserver(const std::string &name, const ObserverPtr &observer);
    void startBackgroundRefresh(std::chrono::minutes interval, std::chrono::minutes jitter, bool notifyUnchanged);
    void stopBackgroundRefresh();

    bool updateCache(const std::string &reason);
    void updateCacheAsync(const std::string &reason);
    bool getTreatmentAssignmentsFromService(TreatmentMap *assignments, bool addLocked, CustomerSessionInfo *usedSession,
                                            const std::string &reason);
    void addDefaultTreatments(TreatmentMap *assignments, int source);
    void addLockedTreatments(TreatmentMap *assignments);
    void resetDefaultForInvalidOrStoppedSplitbenchs(TreatmentMap *assignments);
    CustomerSessionInfo getCsInfoCopy();
    void notifyObservers(const std::map<std::string, std::string> &oldMap,
                         const std::map<std::string, std::string> &newMap);
    void notifyObserversForSplitbench(const std::string &name, const std::string &treatment);

private:
    void initializeCache();
    void clearCache();
    void backgroundRefresh();

    std::thread mRefreshThread;
    std::atomic<bool> mRunning{false};
    std::shared_mutex mObserversLock;
    std::map<std::string, std::list<ObserverPtr>> mObservers;
    std::chrono::minutes mRefreshInterval{0};
    std::chrono::minutes mRefreshJitter{0};
    SplitbenchRuntimeConfiguration mConfig;
    SplitbenchClientAttributes mAttrs;
    CustomerSessionInfo mCsInfo;
    std::shared_mutex mCsInfoLock;
    std::unique_ptr<AssignmentGetterInterface> mGetter;
    std::unique_ptr<Repository> mRepository;
    std::shared_mutex mRepositoryLock;
    CacheExpirationRule mExpirationRule;
    std::mutex mRefreshMutex;
    std::shared_ptr<WakeLockInterface> mWakeLock;
    bool mNotifyUnchanged = false;
    std::condition_variable mRefreshCondition;
    // Asynchronous refreshes, joined once done and all at destruction, so
    // none runs against a destroyed client.
    struct AsyncRefresh {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapAsyncRefreshes(bool all);
    std::mutex mTasksMutex;
    std::list<AsyncRefresh> mTasks;
};

}  // namespace OxadSplitbench

#endif
