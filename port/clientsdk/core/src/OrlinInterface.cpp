#include "clientsdk/core/OrlinInterface.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

std::string errorResponseTypeToString(OrlinInterfaceMessageSenderInterface::ErrorResponseType type) {
    static const char* const names[] = {"ALREADY_IN_OPERATION",
                                        "BRIDGE_UNREACHABLE",
                                        "ENDPOINT_BUSY",
                                        "ENDPOINT_LOW_POWER",
                                        "ENDPOINT_UNREACHABLE",
                                        "EXPIRED_AUTHORIZATION_CREDENTIAL",
                                        "FIRMWARE_OUT_OF_DATE",
                                        "HARDWARE_MALFUNCTION",
                                        "INSUFFICIENT_PERMISSIONS",
                                        "INTERNAL_ERROR",
                                        "INVALID_AUTHORIZATION_CREDENTIAL",
                                        "INVALID_DIRECTIVE",
                                        "INVALID_VALUE",
                                        "NO_SUCH_ENDPOINT",
                                        "NOT_CALIBRATED",
                                        "NOT_SUPPORTED_IN_CURRENT_MODE",
                                        "NOT_IN_OPERATION",
                                        "POWER_LEVEL_NOT_SUPPORTED",
                                        "RATE_LIMIT_EXCEEDED",
                                        "TEMPERATURE_VALUE_OUT_OF_RANGE",
                                        "VALUE_OUT_OF_RANGE"};
    const auto index = static_cast<size_t>(type);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "";
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace orlin {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = qvxCommon::sdkInterfaces;
namespace qvx = qvxCommon::qvx;

namespace {

constexpr const char* kTag = "OrlinInterfaceMessageSender";
constexpr const char* kNamespace = "Orlin";
constexpr const char* kPayloadVersion = "3";
constexpr const char* kResponse = "Response";
constexpr const char* kErrorResponse = "ErrorResponse";
constexpr const char* kDeferredResponse = "DeferredResponse";
constexpr const char* kStateReport = "StateReport";
constexpr const char* kReportState = "ReportState";
constexpr const char* kEventProcessed = "EventProcessed";

bool isJsonObject(const std::string& text) {
    rapidjson::Document document;
    return qvxCommon::utils::json::jsonUtils::parseJSON(text, &document) && document.IsObject();
}

// Passes context answers on while the sender exists.
class ContextForwarder : public sdk::ContextRequesterInterface {
public:
    explicit ContextForwarder(std::weak_ptr<OrlinInterfaceMessageSender> sender) : m_sender(std::move(sender)) {}
    void onContextAvailable(const std::string& endpointId, const qvx::QVXContext& context,
                            sdk::ContextRequestToken token) override {
        if (auto sender = m_sender.lock()) sender->onContextAvailable(endpointId, context, token);
    }
    void onContextFailure(sdk::ContextRequestError error, sdk::ContextRequestToken token) override {
        if (auto sender = m_sender.lock()) sender->onContextFailure(error, token);
    }

private:
    std::weak_ptr<OrlinInterfaceMessageSender> m_sender;
};

bool refuse(const char* event, const char* reason) {
    ocsdkError(LogEntry(kTag, event).d("reason", reason));
    return false;
}

}  // namespace

std::shared_ptr<OrlinInterfaceMessageSender> OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier) {
    const char* reason = !contextManager     ? "nullContextManager"
                         : !messageSender    ? "nullMessageSender"
                         : !shutdownNotifier ? "nullShutdownNotifier"
                                             : nullptr;
    if (reason) {
        refuse("createFailed", reason);
        return nullptr;
    }
    std::shared_ptr<OrlinInterfaceMessageSender> sender(
        new OrlinInterfaceMessageSender(std::move(contextManager), std::move(messageSender)));
    sender->m_requester = std::make_shared<ContextForwarder>(sender);
    shutdownNotifier->addObserver(sender);
    return sender;
}

std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface>
OrlinInterfaceMessageSender::createOrlinInterfaceMessageSenderInternalInterface(
    std::shared_ptr<OrlinInterfaceMessageSender> sender) {
    if (!sender) refuse("createInternalInterfaceFailed", "nullSender");
    return sender;
}

OrlinInterfaceMessageSender::OrlinInterfaceMessageSender(std::shared_ptr<sdk::ContextManagerInterface> contextManager,
                                                         std::shared_ptr<sdk::MessageSenderInterface> messageSender)
        : RequiresShutdown(kTag), m_contextManager(std::move(contextManager)), m_messageSender(std::move(messageSender)) {}

OrlinInterfaceMessageSender::~OrlinInterfaceMessageSender() {
    m_executor.shutdown();
}

void OrlinInterfaceMessageSender::doShutdown() {
    m_executor.shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contextManager.reset();
    m_messageSender.reset();
}

bool OrlinInterfaceMessageSender::sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                                                    const qvx::QVXMessageEndpoint& endpoint,
                                                    const std::string& jsonPayload) {
    return sendResponseEvent(instance, correlationToken, endpoint, kNamespace, kResponse, jsonPayload);
}

bool OrlinInterfaceMessageSender::sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                                                    const qvx::QVXMessageEndpoint& endpoint,
                                                    const std::string& responseNamespace,
                                                    const std::string& responseName, const std::string& jsonPayload) {
    if (responseNamespace.empty() || responseName.empty()) return refuse("sendResponseEventFailed", "emptyName");
    if (!isJsonObject(jsonPayload)) return refuse("sendResponseEventFailed", "invalidPayload");
    return enqueue({responseNamespace, responseName, instance, correlationToken, jsonPayload, endpoint, false}, true);
}

bool OrlinInterfaceMessageSender::sendErrorResponseEvent(const std::string& instance,
                                                         const std::string& correlationToken,
                                                         const qvx::QVXMessageEndpoint& endpoint,
                                                         ErrorResponseType errorType, const std::string& errorMessage) {
    const auto type = sdk::errorResponseTypeToString(errorType);
    if (type.empty()) return refuse("sendErrorResponseEventFailed", "unknownErrorType");
    qvxCommon::utils::json::JsonGenerator payload;
    payload.addMember("type", type);
    payload.addMember("message", errorMessage);
    return enqueue({kNamespace, kErrorResponse, instance, correlationToken, payload.toString(), endpoint, false}, false);
}

bool OrlinInterfaceMessageSender::sendErrorResponseEvent(const std::string& instance,
                                                         const std::string& correlationToken,
                                                         const qvx::QVXMessageEndpoint& endpoint,
                                                         const std::string& responseNamespace,
                                                         const std::string& jsonPayload) {
    if (responseNamespace.empty()) return refuse("sendErrorResponseEventFailed", "emptyNamespace");
    if (!isJsonObject(jsonPayload)) return refuse("sendErrorResponseEventFailed", "invalidPayload");
    return enqueue({responseNamespace, kErrorResponse, instance, correlationToken, jsonPayload, endpoint, false},
                   false);
}

bool OrlinInterfaceMessageSender::sendDeferredResponseEvent(const std::string& instance,
                                                            const std::string& correlationToken,
                                                            int estimatedDeferralInSeconds) {
    qvxCommon::utils::json::JsonGenerator payload;
    if (estimatedDeferralInSeconds > 0) payload.addMember("estimatedDeferralInSeconds", estimatedDeferralInSeconds);
    PendingEvent event{kNamespace, kDeferredResponse, instance, correlationToken, payload.toString(), {}, false};
    return enqueue(std::move(event), false);
}

bool OrlinInterfaceMessageSender::sendStateReportEvent(const std::string& instance,
                                                       const std::string& correlationToken,
                                                       const std::string& endpointId) {
    qvx::QVXMessageEndpoint endpoint;
    endpoint.endpointId = endpointId;
    return enqueue({kNamespace, kStateReport, instance, correlationToken, "{}", endpoint, true}, true);
}

bool OrlinInterfaceMessageSender::enqueue(PendingEvent event, bool withContext) {
    if (isShutdown()) return refuse("sendFailed", "isShutdown");
    // Tasks do not own the sender (its thread cannot end itself); the
    // destructor stops the thread first.
    auto* self = this;
    return m_executor.execute(
        [self, event = std::move(event), withContext]() mutable {
            if (withContext) {
                self->requestContext(std::move(event));
            } else {
                self->send(event, {});
            }
        },
        qvxCommon::utils::threading::QueuePosition::Back);
}

void OrlinInterfaceMessageSender::requestContext(PendingEvent event) {
    std::shared_ptr<sdk::ContextManagerInterface> contextManager;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        contextManager = m_contextManager;
    }
    if (!contextManager) return;
    // Answers come back through the executor, so the token is known by then.
    const auto token = contextManager->getContext(m_requester, event.endpoint.endpointId);
    m_pending.emplace(token, std::move(event));
}

void OrlinInterfaceMessageSender::onContextAvailable(const std::string&, const qvx::QVXContext& context,
                                                     sdk::ContextRequestToken token) {
    auto* self = this;
    const auto json = context.toJson();
    m_executor.execute(
        [self, token, json] {
            const auto found = self->m_pending.find(token);
            if (found == self->m_pending.end()) return;
            const auto event = found->second;
            self->m_pending.erase(found);
            self->send(event, qvxCommon::utils::Optional<std::string>(json));
        },
        qvxCommon::utils::threading::QueuePosition::Back);
}

void OrlinInterfaceMessageSender::onContextFailure(sdk::ContextRequestError error, sdk::ContextRequestToken token) {
    auto* self = this;
    m_executor.execute(
        [self, error, token] {
            const auto found = self->m_pending.find(token);
            if (found == self->m_pending.end()) return;
            auto event = found->second;
            self->m_pending.erase(found);
            ocsdkWarn(LogEntry(kTag, "contextFailure").d("event", event.name).d("error", static_cast<int>(error)));
            if (!event.isStateReport) {
                self->send(event, {});
                return;
            }
            // A state report without state would claim an empty state.
            const auto type = error == sdk::ContextRequestError::ENDPOINT_UNREACHABLE
                                  ? ErrorResponseType::ENDPOINT_UNREACHABLE
                                  : ErrorResponseType::INTERNAL_ERROR;
            qvxCommon::utils::json::JsonGenerator payload;
            payload.addMember("type", sdk::errorResponseTypeToString(type));
            payload.addMember("message", "state of the endpoint unavailable");
            event.name = kErrorResponse;
            event.payload = payload.toString();
            self->send(event, {});
        },
        qvxCommon::utils::threading::QueuePosition::Back);
}

void OrlinInterfaceMessageSender::send(const PendingEvent& event,
                                       const qvxCommon::utils::Optional<std::string>& context) {
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messageSender = m_messageSender;
    }
    if (!messageSender) return;
    const auto header = qvx::QVXMessageHeader::createQVXEventHeader(event.nameSpace, event.name, "",
                                                                    event.correlationToken, kPayloadVersion,
                                                                    event.instance);
    qvxCommon::utils::Optional<qvx::QVXMessageEndpoint> endpoint;
    if (event.name != kDeferredResponse) endpoint.set(event.endpoint);
    const auto json = qvx::buildJsonEventString(header, endpoint, event.payload, context);
    if (json.empty()) {
        refuse("sendFailed", "buildEventFailed");
        return;
    }
    messageSender->sendMessage(std::make_shared<qvx::MessageRequest>(json));
}

std::shared_ptr<OrlinInterfaceCapabilityAgent> OrlinInterfaceCapabilityAgent::create(
    const std::string& endpointId, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> messageSender,
    std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier, bool isDefaultEndpoint) {
    const char* reason = endpointId.empty()            ? "emptyEndpointId"
                         : !exceptionEncounteredSender ? "nullExceptionEncounteredSender"
                         : !messageSender              ? "nullMessageSender"
                         : !eventProcessedNotifier     ? "nullEventProcessedNotifier"
                                                       : nullptr;
    if (reason) {
        ocsdkError(LogEntry("OrlinInterfaceCapabilityAgent", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<OrlinInterfaceCapabilityAgent>(new OrlinInterfaceCapabilityAgent(
        endpointId, std::move(exceptionEncounteredSender), std::move(messageSender), std::move(eventProcessedNotifier),
        isDefaultEndpoint));
}

std::shared_ptr<sdk::CapabilityConfigurationInterface>
OrlinInterfaceCapabilityAgent::createDefaultOrlinInterfaceCapabilityAgent(
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> messageSender,
    std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier,
    ocsdkManufactory::Annotated<ocsdkManufactory::DefaultEndpointAnnotation,
                                sdk::endpoints::EndpointCapabilitiesRegistrarInterface>
        registrar) {
    if (!deviceInfo || !registrar) {
        ocsdkError(LogEntry("OrlinInterfaceCapabilityAgent", "createFailed")
                       .d("reason", !deviceInfo ? "nullDeviceInfo" : "nullRegistrar"));
        return nullptr;
    }
    auto agent = create(deviceInfo->getDefaultEndpointId(), std::move(exceptionEncounteredSender),
                        std::move(messageSender), std::move(eventProcessedNotifier), true);
    if (agent) registrar->withCapability(agent, agent);
    return agent;
}

OrlinInterfaceCapabilityAgent::OrlinInterfaceCapabilityAgent(
    std::string endpointId, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> messageSender,
    std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier, bool isDefaultEndpoint)
        : CapabilityAgent(NAMESPACE, std::move(exceptionEncounteredSender)),
          m_endpointId(std::move(endpointId)),
          m_routingEndpointId(isDefaultEndpoint ? "" : m_endpointId),
          m_messageSender(std::move(messageSender)),
          m_eventProcessedNotifier(std::move(eventProcessedNotifier)),
          m_configuration(std::make_shared<qvx::CapabilityConfiguration>(qvx::CapabilityConfiguration::QVX_INTERFACE_TYPE,
                                                                         NAMESPACE, INTERFACE_VERSION)) {}

qvx::DirectiveHandlerConfiguration OrlinInterfaceCapabilityAgent::getConfiguration() const {
    const qvx::BlockingPolicy neither(qvx::BlockingPolicy::MEDIUMS_NONE, false);
    return {{qvx::DirectiveRoutingRule(m_routingEndpointId, NAMESPACE, kReportState), neither},
            {qvx::DirectiveRoutingRule(m_routingEndpointId, NAMESPACE, kEventProcessed), neither}};
}

std::unordered_set<std::shared_ptr<qvx::CapabilityConfiguration>>
OrlinInterfaceCapabilityAgent::getCapabilityConfigurations() {
    return {m_configuration};
}

void OrlinInterfaceCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    const auto name = info->directive->getName();
    if (name == kReportState) {
        handleReportState(info);
    } else if (name == kEventProcessed) {
        handleEventProcessed(info);
    } else {
        sendExceptionEncounteredAndReportFailed(info, "unexpected directive " + name,
                                                sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::
                                                    UNSUPPORTED_OPERATION);
    }
}

void OrlinInterfaceCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
    if (info && info->directive) removeDirective(info->directive->getMessageId());
}

void OrlinInterfaceCapabilityAgent::handleReportState(const std::shared_ptr<DirectiveInfo>& info) {
    const auto& directive = info->directive;
    const auto endpointId = directive->getEndpointId().empty() ? m_endpointId : directive->getEndpointId();
    if (!m_messageSender->sendStateReportEvent(directive->getInstance(), directive->getCorrelationToken(),
                                               endpointId)) {
        sendExceptionEncounteredAndReportFailed(info, "state report could not be sent");
        return;
    }
    complete(info);
}

void OrlinInterfaceCapabilityAgent::handleEventProcessed(const std::shared_ptr<DirectiveInfo>& info) {
    const auto token = info->directive->getEventCorrelationToken();
    if (token.empty()) {
        sendExceptionEncounteredAndReportFailed(
            info, "missing eventCorrelationToken",
            sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED);
        return;
    }
    m_eventProcessedNotifier->notifyObservers(
        [token](const std::shared_ptr<sdk::OrlinEventProcessedObserverInterface>& observer) {
            observer->onOrlinEventProcessedReceived(token);
        });
    complete(info);
}

void OrlinInterfaceCapabilityAgent::complete(const std::shared_ptr<DirectiveInfo>& info) {
    if (info->result) info->result->setCompleted();
    removeDirective(info->directive->getMessageId());
}

}  // namespace orlin
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
