// Network state fan-out, the experiment-driven network debug switches and
// the per-speaker tracking of a cluster's transient pause.
#ifndef OXAD_NETWORKSTATE_H
#define OXAD_NETWORKSTATE_H

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "oxad/SplitbenchManager.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class Device;

class OXA_EXPORT NetworkStateObserverInterface {
public:
    virtual ~NetworkStateObserverInterface();
    virtual void onNetworkConnectionChanged(bool connected) = 0;
};

class OXA_EXPORT NetworkStateNotifier {
public:
    // Null is ignored; an observer is kept once. Observers are not owned.
    void addObserver(NetworkStateObserverInterface *observer);
    void removeObserver(NetworkStateObserverInterface *observer);
    // Tells every observer, in address order, with the lock held: an
    // observer must not add or remove observers from its callback.
    void onNetworkChange(bool connected);

private:
    TrackedMutex mObserversMutex;
    std::set<NetworkStateObserverInterface *> mObservers;
};

class OXA_EXPORT NetworkDebug : public MultipleSplitbenchObserver, public std::enable_shared_from_this<NetworkDebug> {
public:
    static const std::string kTestsSplitbench;
    static const std::string kLogsSplitbench;
    static constexpr int64_t kTestPeriodNs = 3600LL * 1000000000LL;

    ~NetworkDebug() override;
    static bool testsEnabled() { return sTestsEnabled; }
    static bool logsEnabled() { return sLogsEnabled; }
    void initSplitbench();
    void onNewTreatment(const std::string &splitbench, const std::string &treatment) override;
    std::string testTreatment() const;
    void test();

private:
    mutable TrackedMutex mMutex;
    std::string mTestTreatment;
    SuspendSafeThread mTestThread;
    std::atomic<bool> mTestRunning{false};
    static std::atomic<bool> sTestsEnabled;
    static std::atomic<bool> sLogsEnabled;
};

class OXA_EXPORT TransientPauseTracker {
public:
    enum LockState { Free = 0, Pending = 1, Locked = 2 };

    // True when this call made the tracker go from empty to non-empty.
    bool lockState(const std::shared_ptr<Device> &device, LockState state);
    LockState lockState(const std::shared_ptr<Device> &device);
    bool shouldPause();
    void clearLocks();
    std::string dump();

private:
    TrackedMutex mMutex;
    std::map<std::shared_ptr<Device>, LockState> mLocks;
};

}  // namespace Oxad

#endif
