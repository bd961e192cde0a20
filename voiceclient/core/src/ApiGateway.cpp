/*
 * Passes the gateway URL from a SetGateway directive on to the gateway manager. Incoming
 * directives are queued on an executor, and the name check, the payload parsing and the manager
 * call run there. A directive that is unknown or cannot be parsed goes to reportFailure, which
 * logs it and sends an exception; otherwise it is marked completed and removed. Objects must be
 * owned by a shared_ptr, as those from create are, because the queued work refers to them weakly.
 */
#include "vantor/core/ApiGateway.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace apiGateway {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using ErrorType = sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType;

namespace {

const char* const kTag = "ApiGateway";
const char* const kNamespace = "Orlin.ApiGateway";
const char* const kSetGateway = "SetGateway";
const char* const kVersion = "1.0";

}  // namespace

std::shared_ptr<ApiGateway> ApiGateway::create(std::shared_ptr<sdk::QVXGatewayManagerInterface> gatewayManager,
                                               std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    if (!gatewayManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullqvxGatewayManager"));
        return nullptr;
    }
    if (!exceptionSender) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullExceptionEncounteredSender"));
        return nullptr;
    }
    return std::shared_ptr<ApiGateway>(new ApiGateway(std::move(gatewayManager), std::move(exceptionSender)));
}

// The capability is declared once here, and getCapabilityConfigurations hands out the same set on
// each call.
ApiGateway::ApiGateway(std::shared_ptr<sdk::QVXGatewayManagerInterface> gatewayManager,
                       std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender)
        : CapabilityAgent(kNamespace, std::move(exceptionSender)),
          RequiresShutdown("ApiGateway"),
          m_gatewayManager(std::move(gatewayManager)) {
    m_capabilityConfigurations.insert(std::make_shared<qvxCommon::qvx::CapabilityConfiguration>(
        qvxCommon::qvx::CapabilityConfiguration::QVX_INTERFACE_TYPE, kNamespace, kVersion));
}

// The directive uses no medium and is non-blocking, so it does not hold up others.
qvxCommon::qvx::DirectiveHandlerConfiguration ApiGateway::getConfiguration() const {
    return {{qvxCommon::qvx::NamespaceAndName(kNamespace, kSetGateway),
             qvxCommon::qvx::BlockingPolicy(qvxCommon::qvx::BlockingPolicy::MEDIUMS_NONE, false)}};
}

std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> ApiGateway::getCapabilityConfigurations() {
    return m_capabilityConfigurations;
}

// Nothing is prepared ahead of time; the payload is first read in executeHandleDirective.
void ApiGateway::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void ApiGateway::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    // A weak pointer keeps a queued task from extending the agent's life; if the agent is gone by
    // then, the task does nothing.
    std::weak_ptr<ApiGateway> weak = shared_from_this();
    m_executor.execute([weak, info] {
        if (auto agent = weak.lock()) agent->executeHandleDirective(info);
    });
}

void ApiGateway::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
    removeDirectiveOf(info);
}

void ApiGateway::doShutdown() {
    m_executor.shutdown();
}

// Each branch ends the directive once: through reportFailure for a wrong name or a payload without
// a readable "gateway", or through completion and removal at the end.
void ApiGateway::executeHandleDirective(const std::shared_ptr<DirectiveInfo>& info) {
    if (!info || !info->directive) {
        ocsdkError(LogEntry(kTag, "handleDirectiveFailed").d("reason", "nullDirective"));
        return;
    }
    if (info->directive->getName() != kSetGateway) {
        reportFailure(info, "unknown directive", ErrorType::UNSUPPORTED_OPERATION);
        return;
    }
    std::string gateway;
    if (!qvxCommon::utils::json::jsonUtils::retrieveValue(info->directive->getPayload(), "gateway", &gateway)) {
        reportFailure(info, "unable to parse payload", ErrorType::UNEXPECTED_INFORMATION_RECEIVED);
        return;
    }
    // A refusal by the manager is logged and does not go through reportFailure.
    if (!m_gatewayManager->setGatewayURL(gateway)) {
        ocsdkError(LogEntry(kTag, "executeHandleDirectiveFailed").d("reason", "failure to set gateway URL"));
    }
    // The result may be null, in which case there is nobody to tell and removeDirectiveOf does
    // nothing either.
    if (info->result) info->result->setCompleted();
    removeDirectiveOf(info);
}

// Reads info->directive without a check, so callers must have tested it. A directive named Foo
// gives "unknown directive Orlin.ApiGateway:Foo" as the message.
void ApiGateway::reportFailure(const std::shared_ptr<DirectiveInfo>& info, const std::string& failure, ErrorType type) {
    const auto& directive = info->directive;
    ocsdkError(LogEntry(kTag, "handleDirectiveFailed")
                   .d("reason", failure)
                   .d("namespace", directive->getNamespace())
                   .d("name", directive->getName()));
    sendExceptionEncounteredAndReportFailed(info, failure + " " + directive->getNamespace() + ":" + directive->getName(),
                                            type);
}

// Accepts null or incomplete info, because cancelDirective passes on whatever it was given.
void ApiGateway::removeDirectiveOf(const std::shared_ptr<DirectiveInfo>& info) {
    if (info && info->directive && info->result) removeDirective(info->directive->getMessageId());
}

}  // namespace apiGateway
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
