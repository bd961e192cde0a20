// The engine's one contact with the experiment service: components register
// their experiments (optionally with an observer) before the engine runs and
// read treatments from the manager afterwards.
#ifndef OXAD_SPLITBENCHMANAGER_H
#define OXAD_SPLITBENCHMANAGER_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "oxad/OSInterface.h"
#include "oxad/TrackedLock.h"
#include "oxad/WakeLock.h"
#include "oxad/splitbench/SplitbenchClient.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT SplitbenchObserver {
public:
    virtual ~SplitbenchObserver();
    virtual void onNewTreatment(const std::string &treatment) = 0;
};

class OXA_EXPORT MultipleSplitbenchObserver {
public:
    virtual ~MultipleSplitbenchObserver();
    virtual void onNewTreatment(const std::string &splitbench, const std::string &treatment) = 0;
};

class OXA_EXPORT SplitbenchObserverShim : public OxadSplitbench::SplitbenchClientObserverInterface {
public:
    explicit SplitbenchObserverShim(std::shared_ptr<SplitbenchObserver> observer) : mObserver(std::move(observer)) {}
    void onTreatmentChanged(const std::string &treatment) override { mObserver->onNewTreatment(treatment); }

private:
    std::shared_ptr<SplitbenchObserver> mObserver;
};

class OXA_EXPORT MultipleSplitbenchObserverShim : public SplitbenchObserver {
public:
    MultipleSplitbenchObserverShim(std::shared_ptr<MultipleSplitbenchObserver> observer, const std::string &name)
        : mObserver(std::move(observer)), mName(name) {}
    void onNewTreatment(const std::string &treatment) override { mObserver->onNewTreatment(mName, treatment); }

private:
    std::shared_ptr<MultipleSplitbenchObserver> mObserver;
    std::string mName;
};

// Lets the client's refresh thread sleep through suspend on an engine
// wake lock tagged "SplitbenchClient".
class OXA_EXPORT SplitbenchClientWakeLock : public OxadSplitbench::WakeLockInterface {
public:
    SplitbenchClientWakeLock();
    void lock() override;
    void unlock() override;
    void sleepForMs(std::chrono::milliseconds ms) override;
    void interrupt() override;

private:
    std::shared_ptr<WakeLock> mWakeLock;
};

class OXA_EXPORT SplitbenchManager {
public:
    static const std::string kControl;
    static const std::string kTreatment1;
    static const std::string kTreatment2;
    static const std::string kTreatment3;
    static const std::string kTreatment4;
    static const std::string kTreatment5;
    static const std::string kUnavailable;

    SplitbenchManager();
    ~SplitbenchManager();

    // Before run only; a later registration of a name replaces the earlier.
    void registerSplitbench(const std::string &name, const std::shared_ptr<SplitbenchObserver> &observer);
    void registerSplitbench(const std::string &name, const std::shared_ptr<MultipleSplitbenchObserver> &observer);
    void run();
    void stop();
    void onSplitbenchInfoChanged();
    std::string treatmentForSplitbench(const std::string &name);

    std::string sanitizeVersion(const std::string &version) const;
    std::chrono::minutes backgroundRefreshInterval();
    std::chrono::minutes backgroundRefreshJitter();

private:
    void initClient();
    void initClientOrUpdateCustomerInfo();

    RecursiveTrackedMutex mMutex;
    std::shared_ptr<OxadSplitbench::SplitbenchClient> mClient;
    std::map<std::string, std::shared_ptr<SplitbenchObserver>> mSplitbenchs;
    std::atomic<bool> mRun{false};
    SplitbenchInfo mInfo;
    std::string mSessionId;
};

// Remembers one experiment's treatment and keeps it in the settings store.
class OXA_EXPORT SimpleSplitbenchObserver : public SplitbenchObserver,
                                             public std::enable_shared_from_this<SimpleSplitbenchObserver> {
public:
    SimpleSplitbenchObserver();
    // Registers with the manager and loads the persisted treatment.
    void init(const std::string &name);
    void onNewTreatment(const std::string &treatment) override;
    std::string treatment() const;
    bool getAndClearDidTreatmentChange();

private:
    mutable TrackedMutex mMutex;
    std::string mName;
    std::string mTreatment;
    bool mChanged = false;
};

}  // namespace Oxad

#endif
