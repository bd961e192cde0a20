#include "qvxipc/IPCRouter.h"

#include "Log.h"
#include "SerialExecutor.h"
#include "Uuid.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

namespace {
constexpr const char* kSource = "IPCRouter";
constexpr const char* kResponseField = "responseField";

std::string versionText(const IPCVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}
}  // namespace

std::shared_ptr<IPCRouterInterface> IPCRouterInterface::create(std::string processName,
                                                               std::shared_ptr<SerializerInterface> serializer,
                                                               std::shared_ptr<IPCTransportInterface> transport) {
    const char* reason = nullptr;
    if (processName.empty()) {
        reason = "emptyProcessName";
    } else if (!serializer) {
        reason = "nullSerializer";
    } else if (!transport) {
        reason = "nullTransport";
    }
    if (reason) {
        LogLine(kSource, "createFailed").m(reason).error();
        return nullptr;
    }
    std::shared_ptr<IPCRouter> router(new IPCRouter(std::move(processName), std::move(serializer), std::move(transport)));
    router->m_self = router;
    return router;
}

IPCRouter::IPCRouter(std::string processName, std::shared_ptr<SerializerInterface> serializer,
                     std::shared_ptr<IPCTransportInterface> transport)
    : m_processName(std::move(processName)),
      m_serializer(std::move(serializer)),
      m_transport(std::move(transport)),
      m_requestExecutor(new SerialExecutor),
      m_responseExecutor(new SerialExecutor),
      m_sendExecutor(new SerialExecutor) {}

IPCRouter::~IPCRouter() { shutdown(); }

IPCRouter::Key IPCRouter::keyOf(const IPCConfig& config) {
    return Key(config.getRpcNamespace(), config.getRpcName(), config.getVersion().major, config.getVersion().minor);
}

IPCRouter::Key IPCRouter::keyOf(const IPCMessage& message) {
    return Key(message.rpcNamespace, message.rpcName, message.version.major, message.version.minor);
}

bool IPCRouter::registerConcreteHandler(std::shared_ptr<IPCConcrete> handler) {
    if (!handler) {
        LogLine(kSource, "registerConcreteHandlerFailed").m("Handler is nullptr.").error();
        return false;
    }
    const IPCConfig& config = handler->getConfig();
    if (config.getRpcName().empty()) {
        LogLine(kSource, "registerConcreteHandlerFailed").m("rpcName was empty.").error();
        return false;
    }
    LogLine(kSource, "registerConcreteHandler")
        .d("rpcNamespace", config.getRpcNamespace())
        .d("rpcName", config.getRpcName())
        .d("version", versionText(config.getVersion()))
        .info();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_handlers.emplace(keyOf(config), std::move(handler)).second) {
        LogLine(kSource, "registerConcreteHandlerFailed")
            .m("Handler already registered.")
            .d("rpcNamespace", config.getRpcNamespace())
            .d("rpcName", config.getRpcName())
            .d("version", versionText(config.getVersion()))
            .error();
        return false;
    }
    return true;
}

void IPCRouter::deregisterConcreteHandler(const IPCConfig& config) {
    std::shared_ptr<IPCConcrete> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handlers.find(keyOf(config));
        if (it != m_handlers.end()) {
            removed = std::move(it->second);
            m_handlers.erase(it);
        }
    }
    if (!removed) {
        LogLine(kSource, "deregisterConcreteHandler")
            .m("no handler registered")
            .d("rpcNamespace", config.getRpcNamespace())
            .d("rpcName", config.getRpcName())
            .d("version", versionText(config.getVersion()))
            .warn();
    }
}

void IPCRouter::setRpcProcessName(const IPCConfig& config, const std::string& processName) {
    if (processName.empty()) {
        LogLine(kSource, "setRpcProcessNameFailed").m("empty process name").d("rpcName", config.getRpcName()).error();
        return;
    }
    LogLine(kSource, "setRpcProcessName")
        .d("rpcNamespace", config.getRpcNamespace())
        .d("rpcName", config.getRpcName())
        .d("version", versionText(config.getVersion()))
        .d("processName", processName)
        .info();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_destinations[keyOf(config)] = processName;
}

std::shared_ptr<IPCProxy> IPCRouter::createIPCProxy(const IPCConfig& config) {
    return std::make_shared<IPCProxy>(config, m_self.lock());
}

void IPCRouter::shutdown() {
    std::map<std::string, ResponseHandler> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutdown) return;
        m_shutdown = true;
        pending.swap(m_responseHandlers);
    }
    // Callers waiting for answers give up first, so that a served method
    // blocked in a proxy call lets the request executor stop at once.
    for (auto& entry : pending) entry.second(nullptr);
    m_requestExecutor->shutdown();
    m_responseExecutor->shutdown();
    m_sendExecutor->shutdown();
    std::map<Key, std::shared_ptr<IPCConcrete>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers.swap(m_handlers);
    }
}

void IPCRouter::handleIPCMessage(const std::vector<uint8_t>& bytes) {
    IPCMessage message;
    if (!m_serializer->deserialize(bytes, &message)) {
        LogLine(kSource, "handleIPCMessageFailed").m("could not deserialize message").d("size", bytes.size()).error();
        return;
    }
    if (message.destination != m_processName) {
        LogLine(kSource, "handleIPCMessageFailed")
            .m("message for another process")
            .d("destination", message.destination)
            .error();
        return;
    }
    if (message.type == IPCMessageType::REQUEST && message.origin.empty()) {
        // Nobody to answer: the call is not run at all.
        LogLine(kSource, "handleIPCMessageFailed").m("request without origin").d("rpcName", message.rpcName).error();
        return;
    }
    auto self = m_self.lock();
    if (!self) return;
    bool queued = false;
    if (message.type == IPCMessageType::REQUEST) {
        queued = m_requestExecutor->push([self, message] { self->executeHandleIPCMessage(message); });
    } else {
        queued = m_responseExecutor->push([self, message] { self->executeHandleResponse(message); });
    }
    if (!queued) LogLine(kSource, "handleIPCMessageFailed").m("router shut down").warn();
}

void IPCRouter::executeHandleIPCMessage(const IPCMessage& message) {
    std::shared_ptr<IPCConcrete> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handlers.find(keyOf(message));
        if (it != m_handlers.end()) handler = it->second;
    }
    if (!handler) {
        LogLine(kSource, "executeHandleIPCMessageFailed")
            .m("could not find handler for message")
            .d("rpcNamespace", message.rpcNamespace)
            .d("rpcName", message.rpcName)
            .d("version", versionText(message.version))
            .error();
        return;
    }
    IPCValue result(IPCType::VOID);
    if (!handler->invoke(message.fields, &result)) {
        LogLine(kSource, "executeHandleIPCMessageFailed")
            .m("handler->invoke returned false for")
            .d("rpcNamespace", message.rpcNamespace)
            .d("rpcName", message.rpcName)
            .error();
        return;
    }
    IPCMessage response;
    response.type = IPCMessageType::RESPONSE;
    response.messageId = generateUuid();
    response.responseToId = message.messageId;
    response.origin = m_processName;
    response.destination = message.origin;
    response.version = message.version;
    response.rpcNamespace = message.rpcNamespace;
    response.rpcName = message.rpcName;
    if (handler->getConfig().getReturnType() != IPCType::VOID) {
        response.fields.emplace_back(kResponseField, std::move(result));
    }
    auto self = m_self.lock();
    if (!self || !m_sendExecutor->push([self, response] { self->executeSend(response); })) {
        LogLine(kSource, "executeHandleIPCMessageFailed").m("router shut down").warn();
    }
}

void IPCRouter::executeHandleResponse(const IPCMessage& message) {
    ResponseHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_responseHandlers.find(message.responseToId);
        if (it != m_responseHandlers.end()) handler = it->second;
    }
    if (!handler) {
        // Typically an answer that came after its caller gave up.
        LogLine(kSource, "executeHandleResponseFailed")
            .m("no caller waiting for response")
            .d("rpcNamespace", message.rpcNamespace)
            .d("rpcName", message.rpcName)
            .warn();
        return;
    }
    handler(&message);
}

bool IPCRouter::registerResponseHandler(const std::string& messageId, ResponseHandler handler) {
    if (messageId.empty() || !handler) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown) return false;
    return m_responseHandlers.emplace(messageId, std::move(handler)).second;
}

void IPCRouter::deregisterResponseHandler(const std::string& messageId) {
    ResponseHandler removed;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_responseHandlers.find(messageId);
    if (it == m_responseHandlers.end()) return;
    removed = std::move(it->second);
    m_responseHandlers.erase(it);
}

bool IPCRouter::fillOriginAndDestinationAndExecuteSend(IPCMessage message) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_destinations.find(keyOf(message));
        if (it == m_destinations.end()) {
            LogLine(kSource, "fillOriginAndDestinationAndExecuteSendFailed")
                .m("Destination process name not known.")
                .d("rpcNamespace", message.rpcNamespace)
                .d("rpcName", message.rpcName)
                .d("version", versionText(message.version))
                .error();
            return false;
        }
        message.destination = it->second;
    }
    message.origin = m_processName;
    auto self = m_self.lock();
    if (!self || !m_sendExecutor->push([self, message] { self->executeSend(message); })) {
        LogLine(kSource, "fillOriginAndDestinationAndExecuteSendFailed").m("router shut down").error();
        return false;
    }
    return true;
}

void IPCRouter::executeSend(const IPCMessage& message) {
    std::vector<uint8_t> bytes;
    if (!m_serializer->serialize(message, &bytes)) {
        LogLine(kSource, "executeSendFailed")
            .m("could not serialize message")
            .d("rpcNamespace", message.rpcNamespace)
            .d("rpcName", message.rpcName)
            .error();
        return;
    }
    if (!m_transport->sendMessage(bytes, message.destination)) {
        LogLine(kSource, "executeSendFailed")
            .m("transport could not send message")
            .d("destination", message.destination)
            .d("rpcName", message.rpcName)
            .error();
    }
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
