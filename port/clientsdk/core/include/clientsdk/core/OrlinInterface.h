/* The "Orlin" interface of every endpoint: the sender of its response
 * events (responses, error responses, deferred responses and state
 * reports) and the default endpoint's agent that answers "ReportState" and
 * passes "EventProcessed" on to its observers.
 *
 * Event forms, all in namespace "Orlin" with payload version "3":
 *   "Response" (payload given, with the endpoint's context),
 *   "ErrorResponse" {"type": <error type name>, "message": <text>},
 *   "DeferredResponse" {"estimatedDeferralInSeconds": n} (empty for n <= 0),
 *   "StateReport" {} with the endpoint's context; when the context cannot
 *   be had, an "ErrorResponse" of type "ENDPOINT_UNREACHABLE" (unreachable
 *   endpoint) or "INTERNAL_ERROR" goes instead.
 * Responses in a namespace of the caller's choosing carry the endpoint's
 * context like "Response". */
#ifndef CLIENTSDK_CORE_ORLIN_INTERFACE_H
#define CLIENTSDK_CORE_ORLIN_INTERFACE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "clientsdk/Notifier.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class OrlinInterfaceMessageSenderInterface {
public:
    enum class ErrorResponseType : uint32_t {
        ALREADY_IN_OPERATION = 0,
        BRIDGE_UNREACHABLE,
        ENDPOINT_BUSY,
        ENDPOINT_LOW_POWER,
        ENDPOINT_UNREACHABLE,
        EXPIRED_AUTHORIZATION_CREDENTIAL,
        FIRMWARE_OUT_OF_DATE,
        HARDWARE_MALFUNCTION,
        INSUFFICIENT_PERMISSIONS,
        INTERNAL_ERROR,
        INVALID_AUTHORIZATION_CREDENTIAL,
        INVALID_DIRECTIVE,
        INVALID_VALUE,
        NO_SUCH_ENDPOINT,
        NOT_CALIBRATED,
        NOT_SUPPORTED_IN_CURRENT_MODE,
        NOT_IN_OPERATION,
        POWER_LEVEL_NOT_SUPPORTED,
        RATE_LIMIT_EXCEEDED,
        TEMPERATURE_VALUE_OUT_OF_RANGE,
        VALUE_OUT_OF_RANGE,
    };

    virtual ~OrlinInterfaceMessageSenderInterface() = default;
    // Each answers whether the event was accepted for sending (false for a
    // payload that is no JSON object, an unknown error type, or after
    // shutdown); delivery itself is not awaited.
    virtual bool sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                                   const qvx::QVXMessageEndpoint& endpoint, const std::string& jsonPayload = "{}") = 0;
    virtual bool sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                                   const qvx::QVXMessageEndpoint& endpoint, const std::string& responseNamespace,
                                   const std::string& responseName, const std::string& jsonPayload = "{}") = 0;
    virtual bool sendErrorResponseEvent(const std::string& instance, const std::string& correlationToken,
                                        const qvx::QVXMessageEndpoint& endpoint, ErrorResponseType errorType,
                                        const std::string& errorMessage = "") = 0;
    virtual bool sendErrorResponseEvent(const std::string& instance, const std::string& correlationToken,
                                        const qvx::QVXMessageEndpoint& endpoint, const std::string& responseNamespace,
                                        const std::string& jsonPayload) = 0;
    virtual bool sendDeferredResponseEvent(const std::string& instance, const std::string& correlationToken,
                                           int estimatedDeferralInSeconds = 0) = 0;
};

// "ALREADY_IN_OPERATION" ... "VALUE_OUT_OF_RANGE"; empty for other values.
CLIENTSDK_CORE_EXPORT std::string errorResponseTypeToString(
    OrlinInterfaceMessageSenderInterface::ErrorResponseType type);

// What the interface's own agent needs besides: the state report.
class OrlinInterfaceMessageSenderInternalInterface : public OrlinInterfaceMessageSenderInterface {
public:
    virtual bool sendStateReportEvent(const std::string& instance, const std::string& correlationToken,
                                      const std::string& endpointId) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace orlin {

/* Builds the events on its own thread: those that carry context ask the
 * context manager first and go out when it answers. */
class CLIENTSDK_CORE_EXPORT OrlinInterfaceMessageSender
        : public qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface,
          public qvxCommon::sdkInterfaces::ContextRequesterInterface,
          public qvxCommon::utils::RequiresShutdown {
public:
    using ErrorResponseType = qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInterface::ErrorResponseType;

    // Empty (logged) when an argument is missing; registers for shutdown.
    static std::shared_ptr<OrlinInterfaceMessageSender> createOrlinInterfaceMessageSender(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier);
    static std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface>
    createOrlinInterfaceMessageSenderInternalInterface(std::shared_ptr<OrlinInterfaceMessageSender> sender);
    ~OrlinInterfaceMessageSender() override;

    bool sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                           const qvxCommon::qvx::QVXMessageEndpoint& endpoint,
                           const std::string& jsonPayload = "{}") override;
    bool sendResponseEvent(const std::string& instance, const std::string& correlationToken,
                           const qvxCommon::qvx::QVXMessageEndpoint& endpoint, const std::string& responseNamespace,
                           const std::string& responseName, const std::string& jsonPayload = "{}") override;
    bool sendErrorResponseEvent(const std::string& instance, const std::string& correlationToken,
                                const qvxCommon::qvx::QVXMessageEndpoint& endpoint, ErrorResponseType errorType,
                                const std::string& errorMessage = "") override;
    bool sendErrorResponseEvent(const std::string& instance, const std::string& correlationToken,
                                const qvxCommon::qvx::QVXMessageEndpoint& endpoint,
                                const std::string& responseNamespace, const std::string& jsonPayload) override;
    bool sendDeferredResponseEvent(const std::string& instance, const std::string& correlationToken,
                                   int estimatedDeferralInSeconds = 0) override;
    bool sendStateReportEvent(const std::string& instance, const std::string& correlationToken,
                              const std::string& endpointId) override;

    void onContextAvailable(const std::string& endpointId, const qvxCommon::qvx::QVXContext& context,
                            qvxCommon::sdkInterfaces::ContextRequestToken token) override;
    void onContextFailure(qvxCommon::sdkInterfaces::ContextRequestError error,
                          qvxCommon::sdkInterfaces::ContextRequestToken token) override;

protected:
    void doShutdown() override;

private:
    struct PendingEvent {
        std::string nameSpace, name, instance, correlationToken, payload;
        qvxCommon::qvx::QVXMessageEndpoint endpoint;
        bool isStateReport = false;
    };

    OrlinInterfaceMessageSender(std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
                                std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender);
    // Queues the event; with context it is held until the context comes.
    bool enqueue(PendingEvent event, bool withContext);
    void requestContext(PendingEvent event);
    void send(const PendingEvent& event, const qvxCommon::utils::Optional<std::string>& context);

    // Given to the context manager in our place, so that no reference of
    // ours is dropped on our own thread.
    std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> m_requester;
    std::mutex m_mutex;
    std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> m_contextManager;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    // Touched only on the executor.
    std::map<qvxCommon::sdkInterfaces::ContextRequestToken, PendingEvent> m_pending;
    qvxCommon::utils::threading::Executor m_executor;  // last: it goes first
};

using OrlinEventProcessedNotifierInterface =
    notifierInterfaces::NotifierInterface<qvxCommon::sdkInterfaces::OrlinEventProcessedObserverInterface>;

/* The default endpoint's "Orlin" agent (interface version "3"): answers
 * "ReportState" with a state report of the directive's endpoint (the
 * default endpoint when it names none) and tells its observers the event
 * correlation token of every "EventProcessed". Both are handled at once,
 * blocking nothing. */
class CLIENTSDK_CORE_EXPORT OrlinInterfaceCapabilityAgent
        : public qvxCommon::qvx::CapabilityAgent,
          public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface {
public:
    static constexpr const char* NAMESPACE = "Orlin";
    static constexpr const char* INTERFACE_VERSION = "3";

    // Empty (logged) when an argument is missing. The default endpoint's
    // agent takes the directives that name no endpoint; any other agent
    // those that name its endpoint.
    static std::shared_ptr<OrlinInterfaceCapabilityAgent> create(
        const std::string& endpointId,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> messageSender,
        std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier, bool isDefaultEndpoint = false);
    // The default endpoint's agent, registered with its registrar.
    static std::shared_ptr<qvxCommon::sdkInterfaces::CapabilityConfigurationInterface>
    createDefaultOrlinInterfaceCapabilityAgent(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> messageSender,
        std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier,
        ocsdkManufactory::Annotated<ocsdkManufactory::DefaultEndpointAnnotation,
                                    qvxCommon::sdkInterfaces::endpoints::EndpointCapabilitiesRegistrarInterface>
            registrar);

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;

private:
    OrlinInterfaceCapabilityAgent(
        std::string endpointId,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> messageSender,
        std::shared_ptr<OrlinEventProcessedNotifierInterface> eventProcessedNotifier, bool isDefaultEndpoint);
    void handleReportState(const std::shared_ptr<DirectiveInfo>& info);
    void handleEventProcessed(const std::shared_ptr<DirectiveInfo>& info);
    void complete(const std::shared_ptr<DirectiveInfo>& info);

    const std::string m_endpointId;
    const std::string m_routingEndpointId;
    std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> m_messageSender;
    std::shared_ptr<OrlinEventProcessedNotifierInterface> m_eventProcessedNotifier;
    const std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
};

}  // namespace orlin
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
