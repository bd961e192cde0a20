#include "oxad/NetworkState.h"

#include "oxad/DeviceCluster.h"

namespace Oxad {
namespace {
const char *stateText(TransientPauseTracker::LockState state) {
    switch (state) {
        case TransientPauseTracker::Pending:
            return "pending";
        case TransientPauseTracker::Locked:
            return "locked";
        default:
            return "free";
    }
}
}  // namespace

NetworkStateObserverInterface::~NetworkStateObserverInterface() = default;

void NetworkStateNotifier::addObserver(NetworkStateObserverInterface *observer) {
    if (!observer) return;
    auto lock = TrackedLock(mObserversMutex, "NetworkStateNotifier", "addObserver", "mObserversMutex");
    mObservers.insert(observer);
}

void NetworkStateNotifier::removeObserver(NetworkStateObserverInterface *observer) {
    if (!observer) return;
    auto lock = TrackedLock(mObserversMutex, "NetworkStateNotifier", "removeObserver", "mObserversMutex");
    mObservers.erase(observer);
}

void NetworkStateNotifier::onNetworkChange(bool connected) {
    auto lock = TrackedLock(mObserversMutex, "NetworkStateNotifier", "onNetworkChange", "mObserversMutex");
    for (NetworkStateObserverInterface *observer : mObservers) observer->onNetworkConnectionChanged(connected);
}

const std::string NetworkDebug::kTestsSplitbench = "OXA_NETWORK_DEBUG_412631";
const std::string NetworkDebug::kLogsSplitbench = "OXA_NETWORK_DEBUG_LOGS_413623";
std::atomic<bool> NetworkDebug::sTestsEnabled{false};
std::atomic<bool> NetworkDebug::sLogsEnabled{false};

NetworkDebug::~NetworkDebug() {
    mTestRunning = false;
    if (!mTestThread.joinable()) return;
    mTestThread.interrupt();
    mTestThread.join();
}

void NetworkDebug::initSplitbench() {
    std::shared_ptr<SplitbenchManager> manager = Vp::get(Vp::mwlbm);
    if (!manager) {
        OXAD_LOG(kLogWarning, "NetworkDebug:initSplitbench:no SplitbenchManager");
        return;
    }
    OXAD_LOG(kLogInfo, "NetworkDebug:initSplitbench:registering tests splitbench %s", kTestsSplitbench.c_str());
    manager->registerSplitbench(kTestsSplitbench, std::shared_ptr<MultipleSplitbenchObserver>(shared_from_this()));
}

std::string NetworkDebug::testTreatment() const {
    auto lock = TrackedLock(mMutex, "NetworkDebug", "testTreatment");
    return mTestTreatment;
}

void NetworkDebug::onNewTreatment(const std::string &splitbench, const std::string &treatment) {
    if (splitbench == kLogsSplitbench) {
        OXAD_LOG(kLogInfo, "NetworkDebug:onNewTreatment:debug log treatment changed: %s", treatment.c_str());
        sLogsEnabled = treatment == SplitbenchManager::kTreatment1;
        return;
    }
    if (splitbench != kTestsSplitbench) {
        OXAD_LOG(kLogWarning, "NetworkDebug:onNewTreatment:unknown splitbench %s", splitbench.c_str());
        return;
    }
    OXAD_LOG(kLogInfo, "NetworkDebug:onNewTreatment:test treatment changed (%s) -> (%s)", testTreatment().c_str(),
             treatment.c_str());
    {
        auto lock = TrackedLock(mMutex, "NetworkDebug", "onNewTreatment");
        mTestTreatment = treatment;
    }
    sTestsEnabled = treatment != SplitbenchManager::kControl;
    if (treatment == SplitbenchManager::kTreatment4 || treatment == SplitbenchManager::kTreatment5) {
        if (mTestRunning) return;
        if (mTestThread.joinable()) {
            mTestThread.interrupt();
            mTestThread.join();
        }
        mTestRunning = true;
        mTestThread.initialize([this] { test(); }, "NetworkDebugTestThread");
        return;
    }
    mTestRunning = false;
    mTestThread.interrupt();
}

void NetworkDebug::test() {
    OXAD_LOG(kLogDetail, "NetworkDebug:test:started");
    while (mTestRunning) {
        const std::string treatment = testTreatment();
        DeviceSet devices;
        std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
        if (clusters && (treatment == SplitbenchManager::kTreatment2 || treatment == SplitbenchManager::kTreatment4)) {
            if (std::shared_ptr<DeviceCluster> bonded = clusters->localBondedCluster()) devices = bonded->allDevices();
        } else if (clusters &&
                   (treatment == SplitbenchManager::kTreatment3 || treatment == SplitbenchManager::kTreatment5)) {
            devices = clusters->deviceSet();
        }
        if (!devices.empty()) PeerReachabilityTester().test(devices);
        ThisThread::suspendableSleepForNs(kTestPeriodNs, AlarmClockType::Boot);
    }
    OXAD_LOG(kLogDetail, "NetworkDebug:test:done");
}

bool TransientPauseTracker::lockState(const std::shared_ptr<Device> &device, LockState state) {
    auto lock = TrackedLock(mMutex, "TransientPauseTracker", "lockState");
    const bool wasEmpty = mLocks.empty();
    auto it = mLocks.find(device);
    switch (state) {
        case Locked:
            if (it == mLocks.end() || it->second != Pending) {
                OXAD_LOG(kLogInfo, "TransientPauseTracker:lockState:ignoring transition from %s to locked for %s",
                         it == mLocks.end() ? "free" : "locked", device->loggableId().c_str());
                break;
            }
            it->second = Locked;
            OXAD_LOG(kLogInfo, "TransientPauseTracker:lockState:add %s=%s,current=%s", stateText(Locked),
                     device->loggableId().c_str(), dump().c_str());
            break;
        case Pending:
            mLocks[device] = Pending;
            OXAD_LOG(kLogInfo, "TransientPauseTracker:lockState:add %s=%s,current=%s", stateText(Pending),
                     device->loggableId().c_str(), dump().c_str());
            break;
        case Free:
            if (it != mLocks.end()) mLocks.erase(it);
            OXAD_LOG(kLogInfo, "TransientPauseTracker:lockState:freed=%s,current=%s", device->loggableId().c_str(),
                     dump().c_str());
            break;
        default:
            break;
    }
    return wasEmpty && !mLocks.empty();
}

TransientPauseTracker::LockState TransientPauseTracker::lockState(const std::shared_ptr<Device> &device) {
    auto lock = TrackedLock(mMutex, "TransientPauseTracker", "lockState");
    auto it = mLocks.find(device);
    return it == mLocks.end() ? Free : it->second;
}

bool TransientPauseTracker::shouldPause() {
    auto lock = TrackedLock(mMutex, "TransientPauseTracker", "shouldPause");
    return !mLocks.empty();
}

void TransientPauseTracker::clearLocks() {
    OXAD_LOG(kLogInfo, "TransientPauseTracker:clearLocks:clearing all locks");
    auto lock = TrackedLock(mMutex, "TransientPauseTracker", "clearLocks");
    mLocks.clear();
}

std::string TransientPauseTracker::dump() {
    std::string out;
    for (const auto &entry : mLocks) {
        if (!out.empty()) out += ",";
        out += entry.first->loggableId() + "=" + (entry.second == Pending ? "P" : "L");
    }
    return out;
}

}  // namespace Oxad
