#include "CloudDiscoveryExecutor.h"

#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr char kDaemonName[] = "com.corvane.dreml";
constexpr char kModuleName[] = "DremlDiscoveryModule";
constexpr std::chrono::seconds kBridgeInitTimeout{60};
constexpr int64_t kBridgeRetryMs = 30000;

const DremlLogger& log() { return gCloudDiscExecutorLogger; }
const char* yesNo(bool value) { return value ? "true" : "false"; }

}  // namespace


CloudDiscoveryExecutor::Options CloudDiscoveryExecutor::defaultOptions() {
    Options options;
    options.looper = gDiscoveryLooper;
    options.orlinComm = &orlincomm::OrlinComm::getImpl();
    options.helper = std::make_shared<DiscoveryV3Helper>();
    options.registration = platformRegistrationSource();
    return options;
}

CloudDiscoveryExecutor::CloudDiscoveryExecutor(Options options)
        : mOrlinComm(*options.orlinComm),
          mHelper(std::move(options.helper)),
          mV3Helper(mHelper->v3Helper()),
          mRegistrationFactory(std::move(options.registration)),
          mHandler(std::make_shared<Handler>(options.looper,
                                             [this](std::unique_ptr<Message> message) { handlerCb(std::move(message)); })),
          mDatabase(std::make_unique<DremlDatabase>(options.databaseName)) {}

CloudDiscoveryExecutor::~CloudDiscoveryExecutor() {
    log().i("%s:msg=shuttingDown", "~CloudDiscoveryExecutor");
    // No queued work, delayed retry or bridge callback's post runs after this.
    mHandler->quitSafely();
}

DremlStatus CloudDiscoveryExecutor::init(std::function<void(DremlStatus)> callback) {
    log().d("%s:msg=cloudDiscoveryExecutorInit", "initialize");
    mHandler->post([this, callback] { databaseStep(callback); });
    mHandler->post([this] { bridgeStep(); });
    return port::dreml::DREML_STATUS_OK;
}

void CloudDiscoveryExecutor::databaseStep(std::function<void(DremlStatus)> callback) {
    log().d("%s:msg=initDatabases", "operator()");
    const int32_t status = mDatabase->initialize();
    if (status != 0) {
        log().e("%s:msg=databaseInitFailed, error=%d", "operator()", status);
        callback(static_cast<DremlStatus>(status));
        return;
    }
    mAccountSwitchManager = mRegistrationFactory ? mRegistrationFactory(kModuleName, mDatabase->getDatabaseMgr())
                                                 : nullptr;
    if (!mAccountSwitchManager) {
        // Without it nothing tells the registration state: refuse events.
        log().e("%s:msg=failedToCreateAccountSwitchManager", "operator()");
        callback(port::dreml::DREML_STATUS_EFATAL);
        return;
    }
    mDeviceRegistered->set(mAccountSwitchManager->isDeviceRegistered());
    auto handler = mHandler;
    std::weak_ptr<IRegistrationSource> weakSource = mAccountSwitchManager;
    // The change is handled on the looper, where the interfaces and the
    // tables are used. The source holds this callback: a weak reference back.
    const bool subscribed = mAccountSwitchManager->registerForDeviceRegistrationState([this, handler, weakSource] {
        auto source = weakSource.lock();
        if (!source) {
            return;
        }
        const bool registered = source->isDeviceRegistered();
        handler->post([this, registered] { deviceRegStateCb(registered); });
    });
    if (subscribed) {
        log().d("%s:msg=registeredForRegStateChange", "operator()");
        callback(port::dreml::DREML_STATUS_OK);
    } else {
        log().e("%s:msg=registerForDeviceRegistrationStateFailed", "operator()");
        callback(port::dreml::DREML_STATUS_EFATAL);
    }
}

void CloudDiscoveryExecutor::bridgeStep() {
    log().d("%s:msg=initOrlinComm", "operator()");
    if (!mOrlinComm.initialize(kDaemonName, kBridgeInitTimeout)) {
        log().e("%s:msg=orlinCommInitFailed, action=schedulingRetry", "operator()");
        mOrlinCommAvailable->set(false);
        mHandler->postDelayed([this] { bridgeStep(); }, kBridgeRetryMs);
        return;
    }
    auto handler = mHandler;
    auto available = mOrlinCommAvailable;
    mOrlinComm.registerResetHandler(kModuleName, [this, handler, available] {
        log().i("%s:msg=OrlinCommReset, action=schedulingReinitialize", "operator()");
        available->set(false);
        handler->postDelayed([this] { bridgeStep(); }, kBridgeRetryMs);
    });
    auto registered = mEndpointRegistered;
    mOrlinComm.registerForOrlinConnectivity([this, handler, registered](bool connected) {
        log().i("%s:connected=%s", "onOrlinConnectivityChange", yesNo(connected));
        if (connected) {
            handler->post([this, registered] {
                std::lock_guard<std::mutex> lock(registered->mutex);
                if (!registered->value) {
                    scheduleEndpointRegistration(true);
                }
            });
        }
    });
    mOrlinCommAvailable->set(true);
    log().i("%s:msg=orlinCommInitSuccess", "operator()");
    log().i("%s:msg=schedulingEndpointRegistrationRunnable", "operator()");
    scheduleEndpointRegistration(true);
    if (mEndpointRegistered->get()) {
        checkAndPublishPendingDeviceAddressChange();
    }
}

void CloudDiscoveryExecutor::deviceRegStateCb(bool registered) {
    const char* fn = "deviceRegStateCb";
    {
        std::lock_guard<std::mutex> lock(mDeviceRegistered->mutex);
        log().d("%s:msg=deviceRegStateChanged, registered=%s", fn, yesNo(registered));
        mDeviceRegistered->value = registered;
    }
    if (!registered || (mAccountSwitchManager && mAccountSwitchManager->getAccountRegistrationState() == 1)) {
        log().i("%s:msg=regStateChanged, action=cleanupDb", fn);
        if (mDatabase->clearAllTables() != 0) {
            log().e("%s:msg=failedToClearAllDiscoveryTables", fn);
            return;
        }
        if (!mAccountSwitchManager || !mAccountSwitchManager->onAccountSwitchActionComplete()) {
            log().e("%s:msg=AccountSwitchActionCompleteFailed", fn);
            return;
        }
        if (!registered) {
            return;
        }
    }
    checkAndPublishPendingDeviceAddressChange();
}

void CloudDiscoveryExecutor::checkAndPublishPendingDeviceAddressChange() {
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(mPendingDeviceAddrUpdate->mutex);
        pending = mPendingDeviceAddrUpdate->value;
        mPendingDeviceAddrUpdate->value = false;
    }
    if (pending) {
        log().d("%s:msg=schedulingPendingDeviceAddrUpdate", "checkAndPublishPendingDeviceAddressChange");
        processPublishDeviceAddrRequest(mDeviceInterfaces, true);
    }
}

bool CloudDiscoveryExecutor::isDeviceRegistered() {
    std::lock_guard<std::mutex> lock(mDeviceRegistered->mutex);
    if (!mDeviceRegistered->value && mAccountSwitchManager) {
        mDeviceRegistered->value = mAccountSwitchManager->isDeviceRegistered();
    }
    return mDeviceRegistered->value;
}

bool CloudDiscoveryExecutor::isOrlinCommAvailable() {
    std::lock_guard<std::mutex> lock(mOrlinCommAvailable->mutex);
    return mOrlinCommAvailable->value && mOrlinComm.isOrlinConnected();
}

bool CloudDiscoveryExecutor::isEndpointRegistered() { return mEndpointRegistered->get(); }

DremlStatus CloudDiscoveryExecutor::canSendEvent() {
    const bool device = isDeviceRegistered();
    const bool bridge = isOrlinCommAvailable();
    const bool endpoint = isEndpointRegistered();
    if (device && bridge && endpoint) {
        return port::dreml::DREML_STATUS_OK;
    }
    log().i("%s:deviceRegState=%s, orlinCommAvailable=%s, endpointRegistered=%s", "canSendEvent", yesNo(device),
            yesNo(bridge), yesNo(endpoint));
    return device ? port::dreml::DREML_STATUS_TRY_AGAIN : port::dreml::DREML_STATUS_ENOTREG;
}

DremlStatus CloudDiscoveryExecutor::hasPersistedCapability(const std::string& name, const std::string& instance,
                                                           const rapidjson::Value& doc, bool& same, bool& exists) {
    same = false;
    exists = false;
    const std::string text = JSONUtil::getStringForJSON(doc);
    if (text.empty()) {
        log().e("%s:msg=failedToCreateCapStr, error=%d", "hasPersistedCapability", port::dreml::DREML_STATUS_EFATAL);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    const int32_t status = mDatabase->hasCapability(CapabilityRecord(name, instance, text), same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedCap, error=%d", "hasPersistedCapability", status);
        same = false;
    }
    return static_cast<DremlStatus>(status);
}

DremlStatus CloudDiscoveryExecutor::hasPersistedCapPropVal(const std::string& name, const std::string& instance,
                                                           const std::string& property, const rapidjson::Value& doc,
                                                           bool& same) {
    same = false;
    const std::string text = mV3Helper->getPropertyText(doc);
    if (text.empty()) {
        log().e("%s:msg=failedToCreateCapPropValStr, error=%d", "hasPersistedCapPropVal",
                port::dreml::DREML_STATUS_EFATAL);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    const int32_t status =
        mDatabase->hasCapabilityPropertyValue(CapPropertyValueRecord(name, instance, property, text), same);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedCapPropVal, error=%d", "hasPersistedCapPropVal", status);
        same = false;
    }
    return static_cast<DremlStatus>(status);
}

void CloudDiscoveryExecutor::handlerCb(std::unique_ptr<Message> message) {
    const char* fn = "handlerCb";
    if (!message) {
        log().e("%s:nullCbMsg", fn);
        return;
    }
    log().d("%s:msg=%d", fn, message->what);
    const Dimensions failure{{"FailureCause", "FailedToCreateEventPayload"}};
    switch (message->what) {
        case kEndptConnPSU: {
            auto request = std::static_pointer_cast<RetryableRequest>(message->sharedObj);
            if (handleEndptConnPSU(request) != 0) {
                Dimensions dims = failure;
                dims["CapName"] = "EndpointConn";
                count("MetricPSUFailed", dims);
            }
            return;
        }
        case kLocalServicePD:
        case kLocalServicePSU: {
            auto request = std::static_pointer_cast<RetryableRequest>(message->sharedObj);
            const bool report = message->what == kLocalServicePD;
            const DremlStatus status =
                report ? handleLocalServiceProactiveDiscovery(request) : handleLocalServicePSU(request);
            if (status != 0) {
                auto advertise = std::static_pointer_cast<AdvertiseRequest>(request->getContext());
                Dimensions dims = failure;
                dims["CapName"] = "LocalService";
                dims["ServiceName"] = advertise->serviceName;
                count(report ? "MetricProactiveDiscFailed" : "MetricPSUFailed", dims);
            }
            return;
        }
        case kDiscoveryQuery: {
            auto request = std::static_pointer_cast<ExecutorRequest>(message->sharedObj);
            if (handleDiscoveryRequest(request) != 0) {
                auto query = std::static_pointer_cast<DiscoveryRequest>(request->getContext());
                Dimensions dims = failure;
                dims["ServiceName"] = query->serviceName;
                dims["ClientName"] = query->clientName;
                count("MetricQueryRequestFailed", dims);
            }
            return;
        }
        default:
            log().e("%s:msg=invalidMsgType, what=%d", fn, message->what);
    }
}

std::function<void(orlincomm::OrlinEventResult)> CloudDiscoveryExecutor::postResult(
    std::function<void(orlincomm::OrlinEventResult)> work) {
    auto handler = mHandler;
    return [handler, work](orlincomm::OrlinEventResult result) { handler->post([work, result] { work(result); }); };
}

void CloudDiscoveryExecutor::processResult(const orlincomm::OrlinEventResult& result, RetryableRequest& request,
                                           const ResultRules& rules) {
    const DremlStatus lastErr = OrlinCommUtils::toDremlStatus(result);
    Dimensions dims = rules.dimensions;
    if (request.getRetryCount() > 0) {
        dims["Retry"] = std::to_string(request.getRetryCount());
    }
    if (lastErr == port::dreml::DREML_STATUS_OK) {
        count(rules.successCounter, dims);
        rules.onSuccess();
        return;
    }
    bool exhausted = false;
    if (result.retryable) {
        if (request.evaluate(rules.retry)) {
            rules.logRetry(lastErr, request.getRetryCount());
            return;
        }
        exhausted = true;
    }
    rules.onFailure(lastErr, exhausted);
    dims["FailureCause"] = OrlinCommUtils::resultCodeName(result.resultCode);
    count(rules.failureCounter, dims);
}

orlincomm::OrlinEvent CloudDiscoveryExecutor::makeEvent(const std::string& nameSpace, const std::string& name,
                                                        const std::string& payload,
                                                        const std::string& payloadVersion,
                                                        const std::string& endpointId, const std::string& token,
                                                        const std::string& instance) const {
    return orlincomm::OrlinEvent(nameSpace, name, payload, "/v20160207/events", false, payloadVersion, endpointId,
                                 token, instance);
}

void CloudDiscoveryExecutor::count(const std::string& name, Dimensions dimensions) const {
    DremlMetricsHelper::recordCounter(name, std::move(dimensions), "Discovery", "Cloud");
}

void CloudDiscoveryExecutor::sendRequest(int32_t what, std::shared_ptr<void> context, int64_t delayMs) {
    auto message = mHandler->obtainMessage(what, std::move(context));
    if (delayMs > 0) {
        mHandler->sendMessageDelayed(std::move(message), delayMs);
    } else {
        mHandler->sendMessage(std::move(message));
    }
}

}  // namespace dreml
}  // namespace devicefw
