#include "oxad/SplitbenchManager.h"

#include <cctype>

#include "oxad/KeyValueSettings.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClientId = "OxadSplitbenchManager";
constexpr const char *kAppName = "oxad";
constexpr const char *kAppVersion = "0.2";
constexpr int kMaxHttpRetries = 2;
constexpr long kHttpTimeoutSeconds = 30;
constexpr std::chrono::minutes kDefaultInterval{720};
constexpr std::chrono::minutes kDefaultJitter{60};
constexpr int kLibraryDebugLevel = 5;

// The library's log lines reach the engine log; its debug lines go out at
// information level, marked "D0:".
void bridgeLog(int level, const char *text) {
    if (level == kLibraryDebugLevel) {
        OXAD_LOG(kLogInfo, "D0:%s", text);
    } else {
        OXAD_LOG(level, "%s", text);
    }
}

void installLoggingBridge() {
    OxadSplitbench::Logger::setCallbacks([](const char *text) { bridgeLog(kLogInfo, text); },
                                         [](const char *text) { bridgeLog(kLogWarning, text); },
                                         [](const char *text) { bridgeLog(kLogError, text); },
                                         [](const char *text) { bridgeLog(kLibraryDebugLevel, text); });
}

bool debugBuild() {
    OSInterface *osi = Vp::mosi;
    return osi && osi->debugBuild();
}

SplitbenchInfo platformInfo() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->getSplitbenchInfo() : SplitbenchInfo();
}
}  // namespace

const std::string SplitbenchManager::kControl = "C";
const std::string SplitbenchManager::kTreatment1 = "T1";
const std::string SplitbenchManager::kTreatment2 = "T2";
const std::string SplitbenchManager::kTreatment3 = "T3";
const std::string SplitbenchManager::kTreatment4 = "T4";
const std::string SplitbenchManager::kTreatment5 = "T5";
const std::string SplitbenchManager::kUnavailable = "";

SplitbenchObserver::~SplitbenchObserver() = default;

MultipleSplitbenchObserver::~MultipleSplitbenchObserver() = default;

SplitbenchClientWakeLock::SplitbenchClientWakeLock() {
    std::shared_ptr<WakeLockManager> manager = Vp::get(Vp::mwlkm);
    mWakeLock = manager ? manager->createWakeLock("SplitbenchClient")
                        : std::make_shared<WakeLock>(std::weak_ptr<WakeLockManager>(), "SplitbenchClient");
}

void SplitbenchClientWakeLock::lock() { mWakeLock->lock(); }

void SplitbenchClientWakeLock::unlock() { mWakeLock->unlock(); }

void SplitbenchClientWakeLock::sleepForMs(std::chrono::milliseconds ms) {
    mWakeLock->sleepForMs(ms.count(), AlarmClockType::Boot);
}

void SplitbenchClientWakeLock::interrupt() { mWakeLock->interrupt(); }

SplitbenchManager::SplitbenchManager() = default;

SplitbenchManager::~SplitbenchManager() = default;

void SplitbenchManager::registerSplitbench(const std::string &name,
                                           const std::shared_ptr<SplitbenchObserver> &observer) {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "registerSplitbench");
    if (mRun) {
        OXAD_LOG(kLogError, "SplitbenchManager:registerSplitbench:already running. can't register splitbench");
        return;
    }
    mSplitbenchs[name] = observer;
}

void SplitbenchManager::registerSplitbench(const std::string &name,
                                           const std::shared_ptr<MultipleSplitbenchObserver> &observer) {
    registerSplitbench(name, std::shared_ptr<SplitbenchObserver>(
                                 observer ? std::make_shared<MultipleSplitbenchObserverShim>(observer, name) : nullptr));
}

void SplitbenchManager::run() {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "run");
    mRun = true;
    mInfo = platformInfo();
    // Only the supported marketplace is asked for, whatever the platform says.
    mInfo.marketplaceId = OxadSplitbench::ServiceEndpoints::supportedMarketplace();
    mSessionId = OxadSplitbench::CommonUtil::generateRandomSessionId();
    initClient();
}

void SplitbenchManager::initClient() {
    if (!mRun || !mInfo.integrated || mInfo.customerId.empty() || mInfo.marketplaceId.empty() ||
        mSplitbenchs.empty()) {
        const bool show = debugBuild();
        OXAD_LOG(kLogInfo,
                 "SplitbenchManager:initClient:not starting. mRun=%d integrated=%d customerId=%s marketplaceId=%s "
                 "mSplitbenchs.size()=%zu",
                 int(mRun.load()), int(mInfo.integrated), show ? mInfo.customerId.c_str() : "[REDACTED]",
                 show ? mInfo.marketplaceId.c_str() : "[REDACTED]", mSplitbenchs.size());
        return;
    }
    OXAD_LOG(kLogInfo, "SplitbenchManager:initClient:initializing %zu splitbenchs", mSplitbenchs.size());
    OxadSplitbench::SplitbenchRuntimeConfiguration configuration(OxadSplitbench::kEndpoint0, kMaxHttpRetries,
                                                                 kHttpTimeoutSeconds);
    installLoggingBridge();
    OxadSplitbench::SplitbenchClientAttributes attributes(kClientId, kAppName, sanitizeVersion(kAppVersion),
                                                          sanitizeVersion(mInfo.appVersion));
    for (const auto &entry : mSplitbenchs) attributes.addSplitbench(entry.first, kUnavailable, false);
    OxadSplitbench::CustomerSessionInfo session(mInfo.customerId, mSessionId, mInfo.marketplaceId);
    mClient = std::make_shared<OxadSplitbench::SplitbenchClient>(configuration, attributes, session,
                                                                 std::make_shared<SplitbenchClientWakeLock>());
    bool observed = false;
    for (const auto &entry : mSplitbenchs) {
        if (!entry.second) continue;
        mClient->addObserver(entry.first, std::make_shared<SplitbenchObserverShim>(entry.second));
        observed = true;
    }
    if (observed) mClient->startBackgroundRefresh(backgroundRefreshInterval(), backgroundRefreshJitter(), false);
}

void SplitbenchManager::stop() {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "stop");
    mRun = false;
    if (!mClient) return;
    mClient->stopBackgroundRefresh();
    mClient.reset();
    mSplitbenchs.clear();
}

void SplitbenchManager::onSplitbenchInfoChanged() {
    const SplitbenchInfo info = platformInfo();
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "onSplitbenchInfoChanged");
    if (info.customerId == mInfo.customerId) return;
    mInfo = info;
    initClientOrUpdateCustomerInfo();
}

void SplitbenchManager::initClientOrUpdateCustomerInfo() {
    if (!mClient) {
        initClient();
        return;
    }
    if (mInfo.customerId.empty() || mInfo.marketplaceId.empty()) return;
    mClient->updateCustomerSessionInfo(
        OxadSplitbench::CustomerSessionInfo(mInfo.customerId, mSessionId, mInfo.marketplaceId));
}

std::string SplitbenchManager::treatmentForSplitbench(const std::string &name) {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "treatmentForSplitbench");
    if (!mClient) return kUnavailable;
    return mClient->getTreatmentAssignment(name).getTreatment();
}

std::string SplitbenchManager::sanitizeVersion(const std::string &version) const {
    std::string out;
    for (char c : version) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            out += c;
        } else if (c == '.' && !out.empty() && out.back() != '.') {
            out += c;
        }
    }
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? "0" : out;
}

std::chrono::minutes SplitbenchManager::backgroundRefreshInterval() {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "backgroundRefreshInterval");
    if (mInfo.refreshIntervalOverrideMinutes >= 1) {
        OXAD_LOG(kLogInfo, "SplitbenchManager:backgroundRefreshInterval:overridden: %d minutes",
                 int(mInfo.refreshIntervalOverrideMinutes));
        return std::chrono::minutes(mInfo.refreshIntervalOverrideMinutes);
    }
    return kDefaultInterval;
}

std::chrono::minutes SplitbenchManager::backgroundRefreshJitter() {
    auto lock = TrackedLock(mMutex, "SplitbenchManager", "backgroundRefreshJitter");
    if (mInfo.refreshJitterOverrideMinutes >= 1) {
        OXAD_LOG(kLogInfo, "SplitbenchManager:backgroundRefreshJitter:overridden: %d minutes",
                 int(mInfo.refreshJitterOverrideMinutes));
        return std::chrono::minutes(mInfo.refreshJitterOverrideMinutes);
    }
    return kDefaultJitter;
}

SimpleSplitbenchObserver::SimpleSplitbenchObserver() = default;

void SimpleSplitbenchObserver::init(const std::string &name) {
    std::shared_ptr<SplitbenchManager> manager = Vp::get(Vp::mwlbm);
    if (!manager) {
        OXAD_LOG(kLogWarning, "SimpleSplitbenchObserver:initSplitbench:no SplitbenchManager, splitbench=%s",
                 name.c_str());
        return;
    }
    OXAD_LOG(kLogInfo, "SimpleSplitbenchObserver:init:registering %s", name.c_str());
    mName = name;
    manager->registerSplitbench(name, std::shared_ptr<SplitbenchObserver>(shared_from_this()));
    if (Vp::get(Vp::mkvs) && KeyValueSettings::getSetting(name, &mTreatment)) {
        OXAD_LOG(kLogInfo, "SimpleSplitbenchObserver:init:found persisted treatment: %s", mTreatment.c_str());
    }
}

void SimpleSplitbenchObserver::onNewTreatment(const std::string &treatment) {
    auto lock = TrackedLock(mMutex, "SimpleSplitbenchObserver", "onNewTreatment");
    if (treatment == mTreatment) return;
    OXAD_LOG(kLogInfo, "SimpleSplitbenchObserver:onNewTreatment:%s: %s -> %s", mName.c_str(), mTreatment.c_str(),
             treatment.c_str());
    mTreatment = treatment;
    if (Vp::get(Vp::mkvs)) KeyValueSettings::saveSetting(mName, treatment);
    mChanged = true;
}

std::string SimpleSplitbenchObserver::treatment() const {
    auto lock = TrackedLock(mMutex, "SimpleSplitbenchObserver", "treatment");
    return mTreatment;
}

bool SimpleSplitbenchObserver::getAndClearDidTreatmentChange() {
    auto lock = TrackedLock(mMutex, "SimpleSplitbenchObserver", "getAndClearDidTreatmentChange");
    const bool changed = mChanged;
    mChanged = false;
    return changed;
}

}  // namespace Oxad
