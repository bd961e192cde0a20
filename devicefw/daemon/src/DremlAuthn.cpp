// The authentication module's life: the bridge and the endpoint, the
// device's registration and account switches, the local cache, the state.
#include "DremlAuthn.h"

#include <ctime>

#include "AuthenticationConnectorImpl.h"
#include "DiscoveryV3Helper.h"
#include "DremlDGlobals.h"
#include "dreml/DeviceInfo.h"
#include "dreml/JSONUtil.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {

using namespace port::dreml;

namespace {

constexpr char kDaemonName[] = "com.corvane.dreml";
constexpr char kModuleName[] = "DremlAuthnModule";
constexpr char kSource[] = "Authentication";
constexpr int64_t kDailyMs = 86400000;
constexpr int64_t kAcquisitionDelayMs = 5000;
constexpr int kInitialised = 1;
constexpr int kFailed = 2;
constexpr int32_t kPem = 0;

const DremlLogger& log() { return gAuthnLogger; }

// The certificate store's listener without a hold on it: the listener
// (the clients' handler) holds the module.
class WeakCertificateListener : public IAuthnCertificateListener {
public:
    explicit WeakCertificateListener(std::weak_ptr<IAuthnCertificateListener> listener)
            : mListener(std::move(listener)) {}
    void onCertificateUpdate(int32_t format, const std::string& certificate, const std::string& key) override {
        if (auto listener = mListener.lock()) listener->onCertificateUpdate(format, certificate, key);
    }
    void onTZAliasUpdate(int32_t format, const std::string& alias) override {
        if (auto listener = mListener.lock()) listener->onTZAliasUpdate(format, alias);
    }

private:
    std::weak_ptr<IAuthnCertificateListener> mListener;
};

uint32_t seedOf(std::chrono::nanoseconds now) {
    const auto remainder = static_cast<uint32_t>(now.count() % 2147483647);
    return remainder == 0 ? 1 : remainder;
}

}  // namespace

DremlAuthn::Options DremlAuthn::defaultOptions() {
    Options options;
    options.looper = gAuthenticationLooper;
    options.orlinComm = &orlincomm::OrlinComm::getImpl();
    options.v3Helper = V3Helper::getImpl();
    options.endpointId = [] { return AuthnV3Helper::getEndpointId(); };
    options.database = [] { return DremlAuthnDatabase::createAuthnDatabase(); };
    options.certificateManager = [](std::shared_ptr<DremlAuthnDatabase> db,
                                    std::shared_ptr<IAuthnCertificateListener> listener) {
        return std::make_shared<AuthnCertificateManagerImpl>(std::move(db), std::move(listener));
    };
    options.registration = platformRegistrationSource();
    options.wallClock = [] { return static_cast<int64_t>(::time(nullptr)); };
    options.testMode = [] { return DeviceInfo::getImpl()->isDremlTestMode(); };
    return options;
}

DremlAuthn::DremlAuthn(Options options)
        : mOptions(std::move(options)),
          mLooper(mOptions.looper),
          mRandomEngine(seedOf(std::chrono::steady_clock::now().time_since_epoch())),
          mOrlinComm(*mOptions.orlinComm) {
    mHandler = std::make_shared<Handler>(mLooper, [this](std::unique_ptr<Message> message) {
        handlerCb(std::move(message));
    });
}

DremlAuthn::~DremlAuthn() {
    log().i("%s:msg=shuttingDown", "~DremlAuthn");
    mHandler->quitSafely();
}

int64_t DremlAuthn::elapsedMs(std::chrono::nanoseconds since) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch() -
                                                                 since)
        .count();
}

void DremlAuthn::post(std::function<void(DremlAuthn&)> work, int32_t id, int64_t delayMs) {
    postForOwner<DremlAuthn>(*mHandler, weak_from_this(), std::move(work), id, delayMs);
}

std::shared_ptr<AuthnTask> DremlAuthn::task(bool (DremlAuthn::*action)(const std::shared_ptr<AuthnTask>&)) {
    std::weak_ptr<DremlAuthn> weak = weak_from_this();
    return std::make_shared<AuthnTask>([weak, action](std::shared_ptr<AuthnTask> self) {
        auto module = weak.lock();
        return module && ((*module).*action)(self);
    });
}

void DremlAuthn::scheduleMessage(int32_t what, std::shared_ptr<AuthnTask> work, int64_t delaySeconds) {
    mHandler->removeMessages(what);
    mHandler->sendMessageDelayed(mHandler->obtainMessage(what, std::static_pointer_cast<void>(work)),
                                 delaySeconds * 1000);
}

void DremlAuthn::handlerCb(std::unique_ptr<Message> message) {
    const char* fn = "handlerCb";
    log().d("%s:what=%d", fn, message ? message->what : -1);
    auto work = message ? std::static_pointer_cast<AuthnTask>(message->sharedObj) : nullptr;
    if (!work || !work->action) {
        log().w("%s:Empty task, nothing to do", fn);
        return;
    }
    work->action(work);
}

int32_t DremlAuthn::initialize(std::shared_ptr<IAuthnStateListener> stateListener,
                               std::shared_ptr<IAuthnPolicyListener> policyListener,
                               std::shared_ptr<IAuthnCertificateListener> certificateListener) {
    const char* fn = "initialize";
    mInitStartTime = std::chrono::steady_clock::now().time_since_epoch();
    mStateListener = std::move(stateListener);
    mAuthnDb = mOptions.database ? mOptions.database() : nullptr;
    if (!mAuthnDb) {
        log().e("%s:msg=failedToCreateAuthnDatabase", fn);
        setState(kFailed);
        return DREML_STATUS_EFATAL;
    }
    mCertificateManager = mOptions.certificateManager(
        mAuthnDb, std::make_shared<WeakCertificateListener>(std::move(certificateListener)));
    mPolicyListener = std::move(policyListener);
    mAccountSwitchManager =
        mOptions.registration ? mOptions.registration(kModuleName, mAuthnDb->getDatabaseMgr()) : nullptr;
    if (!mAccountSwitchManager) {
        log().e("%s:msg=failedToCreateAccountSwitchManager", fn);
        return DREML_STATUS_EFATAL;
    }
    subscribeDeviceRegistrationState();
    if (isDeviceRegistered()) post([](DremlAuthn& self) { self.loadFromLocalCache(); });
    post([](DremlAuthn& self) { self.flushDailyMetrics(); }, kDailyMetricsRunnable, kDailyMs);
    scheduleMessage(MSG_INIT_ORLIN_COMM, task(&DremlAuthn::initOrlinComm), 0);
    return DREML_STATUS_OK;
}

void DremlAuthn::subscribeDeviceRegistrationState() {
    const char* fn = "subscribeDeviceRegistrationState";
    std::weak_ptr<DremlAuthn> weak = weak_from_this();
    const bool subscribed = mAccountSwitchManager->registerForDeviceRegistrationState([weak] {
        if (auto self = weak.lock()) {
            self->post([](DremlAuthn& module) { module.deviceRegStateCb(module.isDeviceRegistered()); });
        }
    });
    if (subscribed) {
        log().d("%s:msg=registeredForRegStateChange", fn);
    } else {
        log().e("%s:msg=subscribeDeviceRegistrationStateFailed", fn);
    }
}

bool DremlAuthn::isDeviceRegistered() {
    return mAccountSwitchManager && mAccountSwitchManager->isDeviceRegistered();
}

bool DremlAuthn::isEndpointRegistered() {
    std::lock_guard<std::mutex> lock(mEndpointLock);
    return mEndpointRegistered;
}

int DremlAuthn::getState() {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mState;
}

void DremlAuthn::setState(int state) {
    log().i("%s:state=%d", "setState", state);
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        mState = state;
    }
    if (state == 0) return;
    if (state == kFailed) DremlMetricsHelper::recordCounter("AuthNDInitFailure", kSource);
    if (auto listener = mStateListener.lock()) listener->onAuthnStateChange(state);
}

std::shared_ptr<AuthNPolicy> DremlAuthn::getPolicy() {
    return mAuthnDb ? mAuthnDb->getPolicy() : nullptr;
}

bool DremlAuthn::initOrlinComm(const std::shared_ptr<AuthnTask>& work) {
    if (!mOrlinComm.initialize(kDaemonName, std::chrono::seconds(0))) {
        log().e("%s:Failed to initialize orlin comm", "operator()");
        scheduleMessage(MSG_INIT_ORLIN_COMM, work, 1);
        return false;
    }
    std::weak_ptr<DremlAuthn> weak = weak_from_this();
    mOrlinComm.registerResetHandler(kModuleName, [weak] {
        if (auto self = weak.lock()) {
            self->post([](DremlAuthn& module) {
                log().i("%s:Resetting Orlin Communication", "operator()");
                module.scheduleMessage(MSG_INIT_ORLIN_COMM, module.task(&DremlAuthn::initOrlinComm), 0);
            });
        }
    });
    mOrlinComm.registerForOrlinConnectivity([weak](bool connected) {
        log().i("%s:connected=%s", "onOrlinConnectivity", connected ? "true" : "false");
        if (!connected) return;
        if (auto self = weak.lock()) self->post([](DremlAuthn& module) { module.handleOrlinConnected(); });
    });
    scheduleMessage(MSG_REGISTER_ENDPOINT, task(&DremlAuthn::registerAuthnEndpoint), 0);
    return true;
}

bool DremlAuthn::registerAuthnEndpoint(const std::shared_ptr<AuthnTask>& work) {
    const char* fn = "registerAuthnEndpoint";
    log().d("%s:msg=registeringAuthnEndpoint", fn);
    const std::string endpointId = mOptions.endpointId();
    rapidjson::Document capability;
    DremlStatus status = mOptions.v3Helper->createDefaultCapability(capability);
    if (status != DREML_STATUS_OK) {
        log().e("%s:msg=endptRegFailed, reason=failedToCreateDefaultCap, error=%d", fn, status);
        return false;
    }
    const auto config = OrlinCommUtils::createCapabilityConfig(capability, status);
    if (status != DREML_STATUS_OK || !config) {
        log().e("%s:msg=endptRegFailed, reason=failedToCreateCapabilityConfig, error=%d", fn, status);
        return false;
    }
    const orlincomm::EndpointConfig endpoint(endpointId, {*config});
    const std::vector<orlincomm::DirectiveConfig> directives{
        {"Orlin.DREML.Authentication", "SetCertificate", endpointId},
        {"Orlin.DREML.Authentication", "SetPolicy", endpointId},
        {"Orlin", "ErrorResponse", endpointId},
    };
    rapidjson::Document discovery;
    status = mOptions.v3Helper->createDiscoveryPayload("Authn_", "", discovery);
    if (status != DREML_STATUS_OK) {
        log().e("%s:msg=failedToCreateDiscPayload, error=%d", fn, status);
        return false;
    }
    mOptions.v3Helper->addCapability(discovery, capability, "Orlin.EndpointHealth");
    const std::string payload = JSONUtil::getStringForJSON(discovery);
    if (payload.empty()) {
        log().e("%s:msg=failedToCreateProDiscPayloadStr", fn);
        return false;
    }
    log().i("%s:msg=attemptingEndpointRegistration", fn);
    const orlincomm::OrlinEvent event("Orlin.Discovery", "AddOrUpdateReport", payload, "/v20160207/events", false,
                                      "payloadVersion", endpointId, "", "");
    std::weak_ptr<DremlAuthn> weak = weak_from_this();
    auto onRegistered = [weak, work](orlincomm::OrlinEventResult result, std::string id) {
        if (auto self = weak.lock()) self->onEndpointRegistration(result, id);
    };
    auto onDirective = [weak](orlincomm::OrlinDirective directive) {
        if (auto self = weak.lock()) self->routeDirective(directive);
    };
    if (!mOrlinComm.registerEndpoint(event, endpoint, directives, onRegistered, onDirective)) {
        log().e("%s:msg=failedToSubmitEndpointRegistration, action=schedulingRegisterRetry", fn);
        {
            std::lock_guard<std::mutex> lock(mEndpointLock);
            mEndpointRegistered = false;
        }
        scheduleMessage(MSG_REGISTER_ENDPOINT, work, 1);
        return false;
    }
    return true;
}

// May run on the bridge's thread.
void DremlAuthn::onEndpointRegistration(const orlincomm::OrlinEventResult& result, const std::string& endpointId) {
    const char* fn = "onEndpointRegistration";
    log().i("%s:msg=recvdEndpointRegistrationCallback, result=%d, endpointId=%s", fn, result.resultCode,
            log().obfuscateEndptId(endpointId).c_str());
    const bool registered = OrlinCommUtils::toDremlStatus(result) == DREML_STATUS_OK;
    {
        std::lock_guard<std::mutex> lock(mEndpointLock);
        mEndpointRegistered = registered;
    }
    if (!registered) {
        scheduleMessage(MSG_REGISTER_ENDPOINT, task(&DremlAuthn::registerAuthnEndpoint), 1);
        return;
    }
    // The rest belongs to the module's thread.
    post([](DremlAuthn& self) {
        if (self.isDeviceRegistered()) {
            self.scheduleRefreshPolicyAndSignCertificate();
            return;
        }
        log().i("%s:msg=waitingForDeviceRegistrationToFetchCert", "onEndpointRegistration");
        self.mInitTimeMs += self.elapsedMs(self.mInitStartTime);
    });
}

void DremlAuthn::deviceRegStateCb(bool registered) {
    const char* fn = "deviceRegStateCb";
    log().i("%s:msg=deviceRegStateChangedTo=%s", fn, registered ? "true" : "false");
    if (!registered) {
        setState(0);
        log().i("%s:msg=deviceDeregistered, action=cleanupDb", fn);
        deletePersistedData();
        mHandler->removeMessages(MSG_REFRESH_POLICY);
        mHandler->removeMessages(MSG_SIGN_CERTIFICATE);
        mHandler->removeCallbacks(kNextCsrRunnable);
        return;
    }
    if (mAccountSwitchManager->getAccountRegistrationState() == 1) {
        log().i("%s:msg=accountChangeDetected, action=cleanupDb", fn);
        if (deletePersistedData() != 0) {
            log().e("%s:msg=FailedToDeletePersistedData", fn);
            return;
        }
        if (!mAccountSwitchManager->onAccountSwitchActionComplete()) {
            log().e("%s:msg=AccountSwitchActionCompleteFailed", fn);
            return;
        }
    }
    mInitStartTime = std::chrono::steady_clock::now().time_since_epoch();
    post([](DremlAuthn& self) { self.loadFromLocalCache(); });
    if (!isEndpointRegistered()) {
        log().i("%s:msg=waitingForEndpointRegistrationToFetchCert", fn);
        return;
    }
    post([](DremlAuthn& self) { self.scheduleRefreshPolicyAndSignCertificate(); }, -1, kAcquisitionDelayMs);
}

int32_t DremlAuthn::deletePersistedData() {
    const char* fn = "deletePersistedData";
    const int32_t policy = mAuthnDb->deletePolicy();
    if (policy != 0) log().e("%s:msg=failedToDeletePolicyFromDB error=%d", fn, policy);
    const int32_t certificate = mCertificateManager->deleteCertificateAndPrivateKey();
    if (certificate != 0) log().e("%s:failedToDeleteCertificate, error=%d", fn, certificate);
    return certificate;
}

void DremlAuthn::loadFromLocalCache() {
    if (!getPolicy()) return;
    if (mCertificateManager->getCertificate(kPem).empty() && mCertificateManager->getCertAsTZAlias(kPem).empty()) {
        return;
    }
    const Dimensions dimensions{{"CertificateSource", "LocalCache"}};
    if (!mInitMetricsRecorded) {
        mInitTimeMs += elapsedMs(mInitStartTime);
        DremlMetricsHelper::recordTime("TimeToInitAuthnD", static_cast<MetricTime>(mInitTimeMs), dimensions, kSource);
        DremlMetricsHelper::recordCounter("AuthNDInitSuccess", dimensions, kSource);
        mInitMetricsRecorded = true;
    }
    std::lock_guard<std::mutex> lock(mClientsLock);
    mClientsExist = true;
    setState(kInitialised);
}

void DremlAuthn::receivedClientRequest() {
    {
        std::lock_guard<std::mutex> lock(mClientsLock);
        if (mClientsExist) return;
        mClientsExist = true;
    }
    if (!isDeviceRegistered() || !isEndpointRegistered() || getState() == kInitialised ||
        mHandler->hasMessages(MSG_REFRESH_POLICY) || mHandler->hasMessages(MSG_SIGN_CERTIFICATE)) {
        return;
    }
    log().i("%s:msg=clientRequestReceived, action=initiatePolicyAndCertFetch", "receivedClientRequest");
    scheduleRefreshPolicyAndSignCertificate();
}

DremlAuthnD::DremlAuthnD()
        : DremlAuthnD(DremlAuthn::defaultOptions(), [](std::shared_ptr<AuthenticationConnectorImpl> connector) {
              return port::dreml::authentication::ServiceHost::getInstance()->start(std::move(connector));
          }) {}

DremlAuthnD::DremlAuthnD(DremlAuthn::Options options, HostStart start)
        : mOptions(std::move(options)), mStart(std::move(start)) {}

DremlAuthnD::~DremlAuthnD() {
    gDremlAuthnDLogger.i("%s:msg=daemonShuttingDown", "~DremlAuthnD");
    mRunning = false;
}

DremlStatus DremlAuthnD::initialize() {
    const char* fn = "initialize";
    gDremlAuthnDLogger.i("%s:msg=initializeDremlAuthnD", fn);
    mModule = std::make_shared<DremlAuthn>(mOptions);
    const auto connector = AuthenticationConnectorImpl::create(mModule);
    const DremlStatus status = mStart(connector);
    if (status != DREML_STATUS_OK) gDremlAuthnDLogger.e("%s:Failed to start authn service host, error=%d", fn, status);
    mRunning = status == DREML_STATUS_OK;
    return status;
}

}  // namespace dreml
}  // namespace devicefw
