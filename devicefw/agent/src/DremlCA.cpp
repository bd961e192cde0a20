/*
 * Turns incoming directives into tasks on one executor and turns the handler's yes or no into the
 * directive's outcome. Both ways in, immediate and regular, meet in execHandleDirective; the
 * immediate one has no result object, so the result is tested before each use. The capability set
 * is built once in the constructor and handed out as it is, while the routing rules are built from
 * the endpoint id on each call. These members don't change after construction, so the class needs
 * no lock of its own.
 */
#include "ocsdkDremlCA/DremlCA.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkDremlCA {

namespace {

namespace qvx = qvxCommon::qvx;
namespace sdk = qvxCommon::sdkInterfaces;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;

constexpr char kSource[] = "DremlCA";
constexpr char kNamespace[] = "Orlin.DREML";
// In the order the routing configuration lists them.
const char* const kRoutedNamespaces[] = {"Orlin.DREML.Discovery", "Orlin.DREML.Authentication",
                                         "Orlin.DREML.Authorization.ResourceServer",
                                         "Orlin.DREML.Authorization.Client", "Orlin.DREML.Authorization"};
constexpr char kVersion[] = "1.0";
const char* const kLocalServices[] = {"SampleApp.Server", "OrlinHybridEngine.Server"};

// An empty instance makes a capability without one. The properties differ per call only in
// retrievable and supported; each one is proactively reported and carries kVersion.
std::shared_ptr<qvx::CapabilityConfiguration> capability(const char* interfaceName,
                                                          qvxCommon::utils::Optional<std::string> instance,
                                                          bool retrievable, std::vector<std::string> supported) {
    qvx::CapabilityConfigurationProperties properties;
    properties.isRetrievable = retrievable;
    properties.isProactivelyReported = true;
    properties.supportedList = std::move(supported);
    return std::make_shared<qvx::CapabilityConfiguration>(qvx::CapabilityConfiguration::QVX_INTERFACE_TYPE,
                                                          interfaceName, kVersion, instance, properties);
}

}  // namespace

std::shared_ptr<DremlCA> DremlCA::create(std::shared_ptr<DremlHandler> handler,
                                         std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                                         const std::string& endpointId) {
    if (!exceptionSender) {
        ocsdkError(LogEntry(kSource, "create").d("reason", "exceptionEncounteredSender was nullptr."));
        return nullptr;
    }
    if (!handler) {
        ocsdkError(LogEntry(kSource, "create").d("reason", "dremlDiscoveryHandler was nullptr."));
        return nullptr;
    }
    // The endpoint id is part of each routing rule, so an agent without one could not say which
    // directives are its own.
    if (endpointId.empty()) return nullptr;
    return std::shared_ptr<DremlCA>(new DremlCA(std::move(handler), std::move(exceptionSender), endpointId));
}

// The base class takes a copy of exceptionSender before the member moves it away; bases are
// initialised first, so the order holds. The set ends up with three entries: connectivity without
// an instance, and one Orlin.LocalService for each of the two names in kLocalServices.
DremlCA::DremlCA(std::shared_ptr<DremlHandler> handler,
                 std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender, std::string endpointId)
        : CapabilityAgent(kNamespace, exceptionSender),
          RequiresShutdown(kSource),
          m_handler(std::move(handler)),
          m_exceptionSender(std::move(exceptionSender)),
          m_endpointId(std::move(endpointId)) {
    m_configurations.insert(capability("Orlin.EndpointConnectivity", {}, true, {"networkInterfaces"}));
    for (const char* service : kLocalServices) {
        m_configurations.insert(
            capability("Orlin.LocalService", std::string(service), false, {"serviceEndpoints", "serviceData"}));
    }
}

// Yields five rules, one per namespace, all with the same policy. A namespace added here must also
// be added to the handler's own list, or its directives arrive and then fail there for want of a
// proxy.
qvx::DirectiveHandlerConfiguration DremlCA::getConfiguration() const {
    qvx::DirectiveHandlerConfiguration configuration;
    for (const char* nameSpace : kRoutedNamespaces) {
        configuration[qvx::routingRulePerNamespaceAnyInstance(m_endpointId, nameSpace)] =
            qvx::BlockingPolicy(qvx::BlockingPolicy::MEDIUMS_NONE, false);
    }
    return configuration;
}

DremlCA::Configurations DremlCA::getCapabilityConfigurations() { return m_configurations; }

void DremlCA::handleDirectiveImmediately(std::shared_ptr<qvx::QVXDirective> directive) {
    if (!directive) {
        ocsdkError(LogEntry(kSource, "handleDirectiveImmediatelyFailed").d("reason", "directive is nullptr."));
        return;
    }
    // The null result marks a directive nobody waits on: later steps skip completion, failure and
    // removal for it.
    auto info = std::make_shared<DirectiveInfo>(std::move(directive), nullptr);
    m_executor.execute([this, info] { execHandleDirective(info); });
}

void DremlCA::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void DremlCA::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info) {
        ocsdkError(LogEntry(kSource, "handleDirective").d("reason", "info is nullptr."));
        return;
    }
    m_executor.execute([this, info] { execHandleDirective(info); });
}

void DremlCA::cancelDirective(std::shared_ptr<DirectiveInfo> info) { removeDirective(info); }

// Without a result the info came from handleDirectiveImmediately, and there is nothing to remove
// from the base class.
void DremlCA::removeDirective(const std::shared_ptr<DirectiveInfo>& info) {
    if (info && info->directive && info->result) CapabilityAgent::removeDirective(info->directive->getMessageId());
}

// Runs on the executor. A refusal goes two ways: as an exception with the unparsed directive, and
// as a failed result if there is one. A null directive is refused by the handler and reported with
// empty texts. Removal comes last, after either outcome.
void DremlCA::execHandleDirective(const std::shared_ptr<DirectiveInfo>& info) {
    const auto& directive = info->directive;
    if (m_handler->handleDirective(directive)) {
        if (info->result) info->result->setCompleted();
    } else {
        const std::string message = "failedToHandleDirective, namespace=" + (directive ? directive->getNamespace() : "") +
                                    ", name=" + (directive ? directive->getName() : "");
        m_exceptionSender->sendExceptionEncountered(directive ? directive->getUnparsedDirective() : "",
                                                    sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::INTERNAL_ERROR,
                                                    message);
        ocsdkError(LogEntry(kSource, "execHandleDirective").d("reason", message));
        if (info->result) info->result->setFailed(message);
    }
    removeDirective(info);
}

void DremlCA::doShutdown() {
    // The handler drops its proxies here, so a task that runs after this finds none and takes the
    // failure path.
    m_handler->shutdown();
    m_executor.shutdown();
}

}  // namespace ocsdkDremlCA
}  // namespace orlinClientSDK
