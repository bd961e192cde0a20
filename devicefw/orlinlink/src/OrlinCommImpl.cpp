#include "OrlinCommImpl.h"

#include <cstdarg>
#include <thread>

#include "orlincomm/UUIDGenerator.h"
#include "orlincomm/DremlRemoteCalls.h"
#include "ujo_log.h"
#include "vantorcommon/MipcIPCTransport.h"
#include "vantorcommon/nanopb/NPBSerializer.h"
#include "vantorutil/MipcWrapper.h"

namespace orlincomm {

namespace {

using ipc::IPCField;
using ipc::IPCValue;

constexpr int kBuffer = 0;
constexpr char kTag[] = "OrlinCommImpl";
constexpr char kAddOrUpdateReport[] = "AddOrUpdateReport";
constexpr int kPollIntervalSeconds = 5;
// The answer the bridge gives itself for what it does not send.
const OrlinEventResult kHandledLocally(1, false);

__attribute__((format(printf, 2, 3))) void logAt(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ujoLog_va(kBuffer, level, kTag, format, args);
    va_end(args);
}

std::string textAt(const std::vector<IPCField>& fields, size_t index) { return fields[index].value.stringValue; }

// "dreml_handleDirective": the six text fields, answered with whether the
// daemon took the directive; a refusal fails the call.
class HandleDirectiveConcrete : public ipc::IPCConcrete {
public:
    HandleDirectiveConcrete(OrlinCommImpl* bridge, const std::string& daemonName)
            : IPCConcrete(handleDirectiveConfig(daemonName)), m_bridge(bridge) {}

protected:
    bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue* result) override {
        const std::string nameSpace = textAt(fields, 0), name = textAt(fields, 1), payloadVersion = textAt(fields, 4),
                          token = textAt(fields, 5);
        logAt(UJO_LOG_DEBUG, "msg=handleDirective, namespace=%s, name=%s, payloadVersion=%s, correlationToken=%s",
              nameSpace.c_str(), name.c_str(), payloadVersion.c_str(), token.c_str());
        const bool taken =
            m_bridge->dispatchDirective(nameSpace, name, textAt(fields, 2), textAt(fields, 3), payloadVersion, token);
        *result = IPCValue(taken);
        if (!taken) {
            logAt(UJO_LOG_ERROR, "msg=failedToDispatchDirective, namespace=%s, name=%s, payloadVersion=%s",
                  nameSpace.c_str(), name.c_str(), payloadVersion.c_str());
        }
        return taken;
    }

private:
    OrlinCommImpl* m_bridge;
};

// "dreml_sendEventResult": the result code of a sent event and its id.
class SendEventResultConcrete : public ipc::IPCConcrete {
public:
    SendEventResultConcrete(OrlinCommImpl* bridge, const std::string& daemonName)
            : IPCConcrete(sendEventResultConfig(daemonName)), m_bridge(bridge) {}

protected:
    bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue*) override {
        const uint64_t code = fields[0].value.uint64Value;
        const std::string messageId = textAt(fields, 1);
        logAt(UJO_LOG_DEBUG, "msg=sendEventResult, resultCode=%lu, messageId=%s", static_cast<unsigned long>(code),
              messageId.c_str());
        if (messageId.empty()) {
            logAt(UJO_LOG_ERROR, "msg=invalidEventResultParameters, messageId=%s, result=%lu", messageId.c_str(),
                  static_cast<unsigned long>(code));
            return false;
        }
        return m_bridge->dispatchEventResult(messageId, code);
    }

private:
    OrlinCommImpl* m_bridge;
};

std::string directiveKey(const std::string& nameSpace, const std::string& name) { return nameSpace + ":" + name; }

}  // namespace

OrlinComm& OrlinComm::getImpl() {
    // Never destroyed: router threads may still call into it at exit.
    static OrlinCommImpl* const instance = new OrlinCommImpl();
    return *instance;
}

bool OrlinCommImpl::initialize() {
    logAt(UJO_LOG_ERROR, "msg=initFailed, reason=unsupportedAPI");
    return false;
}

bool OrlinCommImpl::initialize(const std::string& daemonName, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_initialized) {
        logAt(UJO_LOG_DEBUG, "msg=alreadyInitialized,daemonName=%s", m_daemonName.c_str());
        return true;
    }
    if (daemonName.empty()) {
        logAt(UJO_LOG_ERROR, "msg=initFailed, reason=invalidDaemonName");
        return false;
    }
    m_daemonName = daemonName;
    logAt(UJO_LOG_INFO, "msg=init, daemon=%s", daemonName.c_str());
    if (!m_ipcSetUp) {
        if (m_mipc) {
            logAt(UJO_LOG_DEBUG, "msg=mipcWrapperCreatedBefore");
        } else {
            m_mipc = corvane::util::MipcWrapper::create(daemonName.c_str());
            if (!m_mipc) {
                logAt(UJO_LOG_ERROR, "msg=failedToCreateMipcWrapper");
                return false;
            }
        }
        if (!setupIPC()) {
            logAt(UJO_LOG_ERROR, "msg=failedToSetupIPC");
            shutdownIPC();
            return false;
        }
        m_ipcSetUp = true;
    }
    if (timeout.count() == 0) {
        lock.unlock();
        const bool ready = getCAInitState();
        lock.lock();
        m_initialized = m_initialized || ready;
        return m_initialized;
    }
    lock.unlock();
    const bool ready = waitForCAInit(static_cast<int>(timeout.count()), kPollIntervalSeconds);
    lock.lock();
    if (ready) {
        m_initialized = true;
        logAt(UJO_LOG_INFO, "msg=initSuccess");
        return true;
    }
    if (m_initialized) return true;
    logAt(UJO_LOG_ERROR, "msg=failedToWaitForCAInit");
    shutdownIPC();
    return false;
}

bool OrlinCommImpl::setupIPC() {
    logAt(UJO_LOG_DEBUG, "msg=setupIPC");
    auto transport = corvane::vantor::common::MipcIPCTransport::create(m_mipc);
    if (!transport) {
        logAt(UJO_LOG_ERROR, "msg=setupIPCFailed, reason=invalidTransport");
        return false;
    }
    auto serializer = std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>();
    m_router = ipc::IPCRouterInterface::create(m_daemonName, serializer, transport);
    if (!m_router) {
        logAt(UJO_LOG_ERROR, "msg=setupIPCFailed, reason=invalidIPCRouter");
        return false;
    }
    transport->setIPCMessageHandler(m_router);
    m_transport = transport;
    if (!m_router->registerConcreteHandler(std::make_shared<SendEventResultConcrete>(this, m_daemonName))) {
        logAt(UJO_LOG_ERROR, "msg=failedToRegisterSendEventResultConcrete");
        return false;
    }
    if (!m_router->registerConcreteHandler(std::make_shared<HandleDirectiveConcrete>(this, m_daemonName))) {
        logAt(UJO_LOG_ERROR, "msg=failedToRegisterHandleDirectiveConcrete");
        return false;
    }
    m_sendMsgToCloudProxy = setupIPCProxy(sendMessageToCloudConfig(), kSendMessageToCloud);
    if (!m_sendMsgToCloudProxy) {
        logAt(UJO_LOG_ERROR, "msg=failedToSetupSendMsgToCloudProxy");
        return false;
    }
    m_getInitStateProxy = setupIPCProxy(getInitStateConfig(), "dreml_getCAInitState");
    if (!m_getInitStateProxy) {
        logAt(UJO_LOG_ERROR, "msg=setupGetInitStateProxy");
        return false;
    }
    return true;
}

std::shared_ptr<OrlinCommImpl::Proxy> OrlinCommImpl::setupIPCProxy(const Config& config, const char* apiLabel) {
    logAt(UJO_LOG_DEBUG, "msg=setupIPCProxy, api=%s", apiLabel);
    m_router->setRpcProcessName(config, kVoiceClientServiceName);
    return m_router->createIPCProxy(config);
}

void OrlinCommImpl::shutdownIPC() {
    if (m_router) {
        m_router->deregisterConcreteHandler(sendEventResultConfig(m_daemonName));
        m_router->deregisterConcreteHandler(handleDirectiveConfig(m_daemonName));
    }
    if (m_transport) m_transport->setIPCMessageHandler(nullptr);
    m_transport.reset();
    if (m_router) m_router->shutdown();
    m_router.reset();
    m_sendMsgToCloudProxy.reset();
    m_getInitStateProxy.reset();
    m_ipcSetUp = false;
}

bool OrlinCommImpl::getCAInitState() {
    logAt(UJO_LOG_INFO, "msg=getCAInitState");
    std::shared_ptr<Proxy> proxy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        proxy = m_getInitStateProxy;
    }
    if (!proxy) {
        logAt(UJO_LOG_WARNING, "msg=invalidCAInitProxy");
        return false;
    }
    IPCValue answer(ipc::IPCType::BOOL);
    const bool ready = proxy->invoke({}, &answer) && answer.type == ipc::IPCType::BOOL && answer.boolValue;
    logAt(UJO_LOG_INFO, "msg=getCAInitState, result=%s", ready ? "true" : "false");
    return ready;
}

bool OrlinCommImpl::waitForCAInit(int waitTime, int interval) {
    const int polls = interval > 0 ? waitTime / interval : waitTime;
    for (int i = 0; polls >= 0 && i <= polls; ++i) {
        if (getCAInitState()) return true;
        if (interval < 1) continue;
        Sleep sleep;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            sleep = m_sleep;
        }
        if (sleep) {
            sleep(std::chrono::seconds(interval));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(interval));
        }
    }
    logAt(UJO_LOG_INFO, "msg=timedOutWaitingForCAInit, waitTime=%d, timeout", waitTime);
    return false;
}

void OrlinCommImpl::setSleep(Sleep sleep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleep = std::move(sleep);
}

bool OrlinCommImpl::updateEndpoint(const OrlinEvent& event, std::shared_ptr<EndptModificationData>,
                                   EventResultCallback callback) {
    return sendEvent(event, std::move(callback));
}

bool OrlinCommImpl::sendEvent(const OrlinEvent& event) { return sendEvent(event, EventResultCallback()); }

bool OrlinCommImpl::sendEvent(const OrlinEvent& event, EventResultCallback callback) {
    logAt(UJO_LOG_DEBUG, "msg=sendEvent, name=%s", event.name.c_str());
    if (event.name.find(kAddOrUpdateReport) != std::string::npos) {
        // Endpoint reports are the voice client's own to send.
        logAt(UJO_LOG_INFO, "msg=skipSendingAddOrUpdateReportEvent");
        if (callback) callback(kHandledLocally);
        return true;
    }
    std::shared_ptr<Proxy> proxy;
    std::string daemonName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        proxy = m_sendMsgToCloudProxy;
        daemonName = m_daemonName;
    }
    if (!proxy) {
        logAt(UJO_LOG_ERROR, "msg=invalidSendMsgToCloudProxy");
        return false;
    }
    const std::string messageId = UUIDGenerator::generateUUID();
    if (messageId.empty()) {
        logAt(UJO_LOG_ERROR, "msg=failedToGenerateUUID");
        return false;
    }
    const std::vector<IPCField> fields = {
        {"eventSender", IPCValue(daemonName)},
        {"namespace", IPCValue(event.nameSpace)},
        {"name", IPCValue(event.name)},
        {"instance", IPCValue(event.instance)},
        {"payload", IPCValue(event.payload)},
        {"payloadVersion", IPCValue(event.payloadVersion)},
        {"eventCorrelationToken", IPCValue(event.eventCorrelationToken)},
        {"uri", IPCValue(event.uri)},
        {"messageId", IPCValue(messageId)},
        {"guaranteeDelivery", IPCValue(false)},
        {"endpointId", IPCValue(event.endpointId)},
    };
    {
        // Stored first: the result may come back before the call returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eventResultCallbacks[messageId] = std::move(callback);
    }
    IPCValue answer(ipc::IPCType::BOOL);
    if (!proxy->invoke(fields, &answer)) {
        logAt(UJO_LOG_ERROR, "msg=failedToSubmitEvent");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eventResultCallbacks.erase(messageId);
        return false;
    }
    logAt(UJO_LOG_DEBUG, "msg=eventSubmitSuccess");
    return true;
}

bool OrlinCommImpl::registerEndpoint(const OrlinEvent&, const EndpointConfig& endpointConfig,
                                     const std::vector<DirectiveConfig>& directiveConfigs,
                                     RegistrationCallback registrationCallback, DirectiveCallback directiveCallback) {
    if (!registrationCallback) {
        logAt(UJO_LOG_ERROR, "msg=invalidEndptRegistrationCb");
        return false;
    }
    for (const auto& config : directiveConfigs) {
        if (replaceEndpointDirective(config, directiveCallback)) {
            continue;
        }
        if (!registerForDirectives(config.getNamespace(), config.getName(), directiveCallback)) {
            logAt(UJO_LOG_DEBUG, "msg=failedToRegisterForDirectives, namespace=%s, name=%s",
                  config.getNamespace().c_str(), config.getName().c_str());
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& config : directiveConfigs) {
            m_endpointDirectives.insert(directiveKey(config.getNamespace(), config.getName()));
        }
    }
    registrationCallback(kHandledLocally, endpointConfig.getEndpointId());
    return true;
}

bool OrlinCommImpl::replaceEndpointDirective(const DirectiveConfig& config, const DirectiveCallback& callback) {
    const std::string key = directiveKey(config.getNamespace(), config.getName());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_endpointDirectives.count(key) == 0) {
        return false;
    }
    m_directiveCallbacks[key] = callback;
    return true;
}

void OrlinCommImpl::registerResetHandler(const std::string&, std::function<void()>) {}

bool OrlinCommImpl::isOrlinConnected() { return true; }

void OrlinCommImpl::registerForOrlinConnectivity(std::function<void(bool)>) {}

bool OrlinCommImpl::registerForDirectives(const std::string& nameSpace, const std::string& name,
                                          DirectiveCallback callback) {
    if (nameSpace.empty() || name.empty()) {
        logAt(UJO_LOG_ERROR, "msg=invalidArgs");
        return false;
    }
    logAt(UJO_LOG_DEBUG, "msg=registeringForDirectives, namespace=%s, name=%s", nameSpace.c_str(), name.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_directiveCallbacks.emplace(directiveKey(nameSpace, name), std::move(callback)).second) {
        logAt(UJO_LOG_ERROR, "msg=directiveCallbackAlreadyRegistered, namespace: %s, name: %s", nameSpace.c_str(),
              name.c_str());
        return false;
    }
    logAt(UJO_LOG_DEBUG, "msg=registeredForDirectives: namespace=%s, name=%s", nameSpace.c_str(), name.c_str());
    return true;
}

bool OrlinCommImpl::dispatchDirective(const std::string& nameSpace, const std::string& name,
                                      const std::string& instance, const std::string& payload,
                                      const std::string& payloadVersion, const std::string& eventCorrelationToken) {
    if (nameSpace.empty() || name.empty()) {
        logAt(UJO_LOG_ERROR, "msg=invalidNamespaceNameParamsInDirective");
        return false;
    }
    DirectiveCallback callback;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = m_directiveCallbacks.find(directiveKey(nameSpace, name));
        if (entry != m_directiveCallbacks.end()) {
            found = true;
            callback = entry->second;
        }
    }
    if (!found) {
        logAt(UJO_LOG_ERROR, "msg=noCallbackRegisteredForDirective, namespace: %s, name: %s", nameSpace.c_str(),
              name.c_str());
    } else if (callback) {
        callback(OrlinDirective(nameSpace, name, instance, "", payload, payloadVersion, eventCorrelationToken));
    }
    return true;
}

bool OrlinCommImpl::dispatchEventResult(const std::string& messageId, uint64_t resultCode) {
    EventResultCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = m_eventResultCallbacks.find(messageId);
        if (entry == m_eventResultCallbacks.end()) {
            logAt(UJO_LOG_ERROR, "msg=obtainedResultForUnknownEvent, messageId=%s", messageId.c_str());
            return false;
        }
        callback = entry->second;
    }
    if (callback) {
        logAt(UJO_LOG_DEBUG, "msg=obtainedResultForEvent, messageId=%s, result=%lu", messageId.c_str(),
              static_cast<unsigned long>(resultCode));
        const auto low = static_cast<uint32_t>(resultCode & 0xffffffffu);
        callback(OrlinEventResult::fromStatus(low > 15u ? 16 : static_cast<int32_t>(low)));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventResultCallbacks.erase(messageId);
    return true;
}

}  // namespace orlincomm
