/*
 * Carries events from the daemon to the cloud and directives from the cloud to the daemon over
 * IPC. An event enters through SendMsgToCloudConcrete, is queued on the executor and built and
 * sent by sendEvent; its observer later calls sendEventResult, which finds the way back by message
 * id. A directive takes the opposite road through handleDirective, with a proxy found by
 * namespace. The router, the executor and the send observers can call in on different threads, so
 * the maps, proxies and senders are read under m_mutex and copied out before any call is made
 * through them. Use create: the set-up needs m_self to be in place.
 */
#include "ocsdkDremlCA/DremlHandler.h"

#include <sstream>

#include "clientsdk/Logger.h"
#include "orlincomm/DremlRemoteCalls.h"

namespace orlinClientSDK {
namespace ocsdkDremlCA {

namespace {

namespace ipc = qvxShared::ipc;
namespace sdk = qvxCommon::sdkInterfaces;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using qvxCommon::utils::logger::ocsdkWarn;

constexpr char kSource[] = "DremlHandler";
// Keys of m_directiveProxies. They must cover the namespaces the capability agent routes here; the
// order has no effect, as they go into a map.
const char* const kNamespaces[] = {"Orlin.DREML.Discovery", "Orlin.DREML.Authentication",
                                   "Orlin.DREML.Authorization.Client", "Orlin.DREML.Authorization.ResourceServer",
                                   "Orlin.DREML.Authorization"};

LogEntry entry(const char* event) { return LogEntry(kSource, event); }

// Gives the log text of any value that has a stream operator, such as the connection status and
// its reason.
template <typename T>
std::string named(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Does no bounds check: the caller must know that the list has more than index fields.
std::string textAt(const std::vector<ipc::IPCField>& fields, size_t index) { return fields[index].value.stringValue; }

}  // namespace

// Hands connection changes to the handler.
class ConnectionStatusObserver : public sdk::ConnectionStatusObserverInterface {
public:
    explicit ConnectionStatusObserver(DremlHandler* handler) : m_handler(handler) {}
    void onConnectionStatusChanged(Status status, ChangedReason reason) override {
        m_handler->onConnectionStatusChanged(status, reason);
    }

private:
    // Not owning: the handler owns this observer, and a shared pointer back would keep both alive
    // for good. The handler's destructor therefore has to unregister the observer.
    DremlHandler* m_handler;
};

namespace {

// Reports the send status of one event back to its sender.
class MessageRequestObserver : public sdk::MessageRequestObserverInterface {
public:
    // Shares ownership of the handler, so a status that arrives late still finds it alive.
    MessageRequestObserver(std::shared_ptr<DremlHandler> handler, std::string messageId)
            : m_handler(std::move(handler)), m_messageId(std::move(messageId)) {}
    void onSendCompleted(Status status) override {
        ocsdkInfo(entry("onSendCompleted").d("status", sdk::statusToString(status)));
        m_handler->sendEventResult(status, m_messageId);
    }
    // Logs only. The daemon hears about the event through onSendCompleted.
    void onExceptionReceived(const std::string& exceptionMessage) override {
        ocsdkWarn(entry("onExceptionReceived").d("exceptionMessage", exceptionMessage));
    }

private:
    std::shared_ptr<DremlHandler> m_handler;
    std::string m_messageId;
};

class SendMsgToCloudConcrete : public ipc::IPCConcrete {
public:
    explicit SendMsgToCloudConcrete(std::shared_ptr<DremlHandler> handler)
            : IPCConcrete(orlincomm::sendMessageToCloudConfig()), m_handler(std::move(handler)) {}

protected:
    // Fields are read by position, so their order must match the parameters of sendMessageToCloud:
    // 0 is the event sender, 8 the message id, 9 the boolean for guaranteed delivery and 10 the
    // endpoint id. Eleven fields are needed. The answer true means the event was queued; how the
    // send went follows later through sendEventResult.
    bool invokeImplementation(const std::vector<ipc::IPCField>& fields, ipc::IPCValue* result) override {
        m_handler->sendMessageToCloud(textAt(fields, 0), textAt(fields, 1), textAt(fields, 2), textAt(fields, 3),
                                      textAt(fields, 4), textAt(fields, 5), textAt(fields, 6), textAt(fields, 7),
                                      textAt(fields, 8), fields[9].value.boolValue, textAt(fields, 10));
        *result = ipc::IPCValue(true);
        return true;
    }

private:
    std::shared_ptr<DremlHandler> m_handler;
};

class GetInitStateConcrete : public ipc::IPCConcrete {
public:
    explicit GetInitStateConcrete(std::shared_ptr<DremlHandler> handler)
            : IPCConcrete(orlincomm::getInitStateConfig()), m_handler(std::move(handler)) {}

protected:
    // Can be called as soon as it is registered, which is before the set-up ends; the answer is
    // false until initialize has finished.
    bool invokeImplementation(const std::vector<ipc::IPCField>&, ipc::IPCValue* result) override {
        *result = ipc::IPCValue(m_handler->getInitializationState());
        return true;
    }

private:
    std::shared_ptr<DremlHandler> m_handler;
};

}  // namespace

std::shared_ptr<DremlHandler> DremlHandler::create(
    std::shared_ptr<Router> ipcRouter, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender) {
    if (!ipcRouter) {
        ocsdkError(entry("create").d("reason", "ipcRouter is nullptr."));
        return nullptr;
    }
    if (!messageSender) {
        ocsdkError(entry("create").d("reason", "messageSender is nullptr."));
        return nullptr;
    }
    if (!certifiedSender) {
        ocsdkError(entry("create").d("reason", "certifiedSender is nullptr."));
        return nullptr;
    }
    std::shared_ptr<DremlHandler> handler(
        new DremlHandler(std::move(messageSender), std::move(connectionManager), std::move(certifiedSender)));
    // Must come before initialize: setupIPC locks this weak pointer to give the IPC handlers their
    // shared pointer. Being weak, it doesn't keep the handler alive itself.
    handler->m_self = handler;
    if (!handler->initialize(ipcRouter)) {
        ocsdkError(entry("create").m("DremlHandler initialization failed"));
        return nullptr;
    }
    return handler;
}

DremlHandler::DremlHandler(std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                           std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
                           std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender)
        : RequiresShutdown(kSource),
          m_messageSender(std::move(messageSender)),
          m_connectionManager(std::move(connectionManager)),
          m_certifiedSender(std::move(certifiedSender)) {}

// The observer holds a plain pointer to this object, so it must leave the connection manager
// before the object goes. Either pointer can be null when the set-up stopped early.
DremlHandler::~DremlHandler() {
    if (m_connectionManager && m_connectionObserver) {
        m_connectionManager->removeConnectionStatusObserver(m_connectionObserver);
    }
}

bool DremlHandler::initialize(const std::shared_ptr<Router>& ipcRouter) {
    m_connectionObserver = std::make_shared<ConnectionStatusObserver>(this);
    // create doesn't test the connection manager, but it is required all the same: without it the
    // set-up fails here and create returns empty.
    if (!m_connectionManager) {
        ocsdkInfo(entry("initialize").m("connection manager unavailable"));
        shutdown();
        return false;
    }
    m_connectionManager->addConnectionStatusObserver(m_connectionObserver);
    if (!setupIPC(ipcRouter)) {
        ocsdkError(entry("initialize").m("setup IPC failed"));
        // One or both IPC handlers may already be registered, and each holds a shared pointer to
        // this object. They are taken back before the shutdown so that the router need not keep a
        // failed handler alive.
        shutdownIPC(ipcRouter);
        shutdown();
        return false;
    }
    ocsdkInfo(entry("initialize").m("setup IPC done"));
    // Set last, so a caller that reads true also finds the proxies stored by setupIPC.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = true;
    return true;
}

// Registers the two incoming calls, then creates the two outgoing proxies, and stops at the first
// failure. Members are written only after all four steps succeed, so a failed set-up leaves the
// maps empty; undoing the registrations is left to initialize.
bool DremlHandler::setupIPC(const std::shared_ptr<Router>& ipcRouter) {
    auto self = m_self.lock();
    if (!ipcRouter->registerConcreteHandler(std::make_shared<SendMsgToCloudConcrete>(self))) {
        ocsdkError(entry("setupIPC").m("Register SendMsgToCloudConcrete failed"));
        return false;
    }
    if (!ipcRouter->registerConcreteHandler(std::make_shared<GetInitStateConcrete>(self))) {
        ocsdkError(entry("setupIPC").m("Register GetInitStateConcrete failed"));
        return false;
    }
    auto resultProxy = setupIPCProxy(orlincomm::sendEventResultConfig(), ipcRouter, orlincomm::kDremlServiceName);
    if (!resultProxy) {
        ocsdkError(entry("setupIPC").m("Setup EventResult proxy failed"));
        return false;
    }
    auto directiveProxy = setupIPCProxy(orlincomm::handleDirectiveConfig(), ipcRouter, orlincomm::kDremlServiceName);
    if (!directiveProxy) {
        ocsdkError(entry("setupIPC").m("Setup HandleDirective proxy failed"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventResultProxy = resultProxy;
    // All five namespaces share one proxy; the map serves to decide which namespaces are accepted.
    for (const char* nameSpace : kNamespaces) m_directiveProxies.emplace(nameSpace, directiveProxy);
    return true;
}

std::shared_ptr<DremlHandler::Proxy> DremlHandler::setupIPCProxy(const ipc::IPCConfig& config,
                                                                 const std::shared_ptr<Router>& router,
                                                                 const std::string& processName) {
    router->setRpcProcessName(config, processName);
    return router->createIPCProxy(config);
}

void DremlHandler::shutdownIPC(const std::shared_ptr<Router>& ipcRouter) {
    ipcRouter->deregisterConcreteHandler(orlincomm::sendMessageToCloudConfig());
    ipcRouter->deregisterConcreteHandler(orlincomm::getInitStateConfig());
}

// Blocks its caller for the length of the IPC call, which is why the capability agent runs it on
// its executor. False covers a null directive, an unknown namespace, a failed call and a refusal
// by the daemon alike.
bool DremlHandler::handleDirective(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) {
    if (!directive) {
        ocsdkError(entry("handleDirective").m("directive is nullptr."));
        return false;
    }
    // The field named payload carries the whole unparsed directive.
    const std::vector<ipc::IPCField> fields = {
        {"namespace", ipc::IPCValue(directive->getNamespace())},
        {"name", ipc::IPCValue(directive->getName())},
        {"instance", ipc::IPCValue(directive->getInstance())},
        {"payload", ipc::IPCValue(directive->getUnparsedDirective())},
        {"payloadVersion", ipc::IPCValue(directive->getPayloadVersion())},
        {"eventCorrelationToken", ipc::IPCValue(directive->getEventCorrelationToken())},
    };
    std::shared_ptr<Proxy> proxy;
    {
        // The lock covers the lookup alone. The copied pointer keeps the proxy alive during the
        // call even if doShutdown clears the map meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_directiveProxies.find(directive->getNamespace());
        if (found != m_directiveProxies.end()) proxy = found->second;
    }
    if (!proxy) {
        ocsdkError(entry("handleDirective")
                       .m("Unable to find directiveHandleProxy for nameSpace")
                       .d("nameSpace", directive->getNamespace()));
        return false;
    }
    // Starts as false, so a failed call that leaves it untouched counts as a directive not taken.
    ipc::IPCValue answer(false);
    if (!proxy->invoke(fields, &answer)) {
        ocsdkError(entry("handleDirective").m("IPCProxy call failed.  Returning default fail value."));
    }
    return answer.boolValue;
}

bool DremlHandler::sendMessageToCloud(const std::string& eventSender, const std::string& nameSpace,
                                      const std::string& name, const std::string& instance,
                                      const std::string& payload, const std::string& payloadVersion,
                                      const std::string& eventCorrelationToken, const std::string& uri,
                                      const std::string& messageId, bool guaranteeDelivery,
                                      const std::string& endpointId) {
    ocsdkInfo(entry("sendMessageToCloud").d("name", name).d("namespace", nameSpace));
    // Captures copies of the strings, since the references may be gone by the time the task runs.
    // The IPC caller gets its answer without waiting for the send.
    m_executor.execute([=] {
        sendEvent(eventSender, nameSpace, name, instance, payload, payloadVersion, eventCorrelationToken, uri,
                  messageId, guaranteeDelivery, endpointId);
    });
    return true;
}

void DremlHandler::sendEvent(const std::string& eventSender, const std::string& nameSpace, const std::string& name,
                             const std::string& instance, const std::string& payload,
                             const std::string& payloadVersion, const std::string& eventCorrelationToken,
                             const std::string& uri, const std::string& messageId, bool guaranteeDelivery,
                             const std::string& endpointId) {
    if (eventSender == orlincomm::kDremlServiceName) {
        ocsdkInfo(entry("operator()").m("insert EventResultProxy").d("messageId", messageId).d("eventSender",
                                                                                                eventSender));
        // Recorded before the event is sent, because the status may come back at once on another
        // thread. The lock ends with this block; sendEventResult takes the same non-recursive
        // mutex further down. An unknown sender gets no entry, yet its event is still sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eventResultProxy) m_eventResultProxies.emplace(messageId, m_eventResultProxy);
    } else {
        ocsdkError(entry("operator()").d("messageId", messageId).d("unknownEventSender", eventSender));
    }
    const qvxCommon::qvx::QVXMessageHeader header(nameSpace, name, messageId, "", "", eventCorrelationToken,
                                                  payloadVersion, instance, "");
    qvxCommon::utils::Optional<qvxCommon::qvx::QVXMessageEndpoint> endpoint;
    // Without an endpoint id the optional stays unset and the event is built without an endpoint.
    if (!endpointId.empty()) endpoint = qvxCommon::qvx::QVXMessageEndpoint{endpointId, {}};
    const std::string json = qvxCommon::qvx::buildJsonEventString(header, endpoint, payload);
    if (json.empty()) {
        // A payload that is no JSON object makes no event: the sender hears
        // of it instead of waiting for a status that never comes.
        ocsdkError(entry("operator()").m("failedToBuildEvent").d("messageId", messageId));
        if (!guaranteeDelivery) sendEventResult(Status::INTERNAL_ERROR, messageId);
        return;
    }
    std::shared_ptr<certifiedSender::CertifiedSender> certified;
    std::shared_ptr<sdk::MessageSenderInterface> sender;
    {
        // Copies keep the senders alive after the lock is released, so neither is called with the
        // mutex held.
        std::lock_guard<std::mutex> lock(m_mutex);
        certified = m_certifiedSender;
        sender = m_messageSender;
    }
    // The certified sender takes the finished text directly. No request observer is attached on
    // this path, so nothing here leads to sendEventResult.
    if (guaranteeDelivery) {
        if (certified) certified->sendJSONMessage(json, uri);
        return;
    }
    if (!sender) return;
    auto request = std::make_shared<qvxCommon::qvx::MessageRequest>(json, uri);
    // The observer must be attached before the request is handed over, or an early status could be
    // missed.
    request->addObserver(std::make_shared<MessageRequestObserver>(m_self.lock(), messageId));
    sender->sendMessage(request);
}

// Reports a status at most once per recorded event. For an event "m1" the first call finds the
// entry, erases it and sends the code with "m1"; a second call for "m1" finds nothing and returns
// false without reaching the daemon. True means the IPC call itself went through.
bool DremlHandler::sendEventResult(Status status, const std::string& messageId) {
    if (messageId.empty()) {
        ocsdkError(entry("sendEventResult").m("invalidMessageId"));
        return false;
    }
    std::shared_ptr<Proxy> proxy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_eventResultProxies.find(messageId);
        if (found != m_eventResultProxies.end()) {
            proxy = found->second;
            // Erased before the call, so a failed report is not tried again and two threads can't
            // both send it.
            m_eventResultProxies.erase(found);
        }
    }
    if (!proxy) {
        ocsdkError(entry("sendEventResult").m("EventResultProxy not found").d("messageId", messageId));
        return false;
    }
    ipc::IPCValue answer(ipc::IPCType::VOID);
    // The status travels as its plain enum number, so both ends must agree on the values.
    if (!proxy->invoke({{"eventResultCode", ipc::IPCValue(static_cast<uint64_t>(static_cast<int>(status)))},
                        {"messageId", ipc::IPCValue(messageId)}},
                       &answer)) {
        ocsdkError(entry("sendEventResult").m("failedToSendEventResult").d("messageId", messageId));
        return false;
    }
    return true;
}

void DremlHandler::onConnectionStatusChanged(ConnectionStatus status, ChangedReason reason) {
    ocsdkInfo(entry("onConnectionStatusChanged").d("connectionStatus", named(status)).d("reason", named(reason)));
}

bool DremlHandler::getInitializationState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized;
}

void DremlHandler::doShutdown() {
    // Stopped before the lock is taken: a running sendEvent needs m_mutex, and waiting for it with
    // the mutex held would deadlock. It also means the senders and proxies are released after the
    // executor has been shut down.
    m_executor.shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messageSender.reset();
    m_certifiedSender.reset();
    m_eventResultProxies.clear();
    m_directiveProxies.clear();
    m_eventResultProxy.reset();
}

}  // namespace ocsdkDremlCA
}  // namespace orlinClientSDK
