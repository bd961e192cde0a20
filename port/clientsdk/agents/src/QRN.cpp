#include "clientsdk/agents/QRN.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace qrn {

using qvxCommon::qvx::BlockingPolicy;
using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::qvx::DirectiveRoutingRule;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kTag = "QRNCapabilityAgent";
constexpr const char* kVersion = "1.0";
// The namespaces whose directives the multi-room engine takes.
const char* const kNamespaces[] = {"MultiDeviceMessage", "Halvora", "Halvora.Skew", "SynchronizedMediaController"};

}  // namespace

std::shared_ptr<QRNCapabilityAgent> QRNCapabilityAgent::create(
    std::shared_ptr<QRNHandlerInterface> handler, std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
    std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    const char* missing = !handler           ? "nullQRNHandler"
                          : !speakerManager  ? "nullSpeakerManager"
                          : !exceptionSender ? "nullExceptionEncounteredSender"
                                             : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    std::shared_ptr<QRNCapabilityAgent> agent(
        new QRNCapabilityAgent(handler, speakerManager, userInactivityMonitor, std::move(exceptionSender)));
    speakerManager->addSpeakerManagerObserver(handler);
    if (userInactivityMonitor) userInactivityMonitor->addObserver(agent);
    return agent;
}

QRNCapabilityAgent::QRNCapabilityAgent(std::shared_ptr<QRNHandlerInterface> handler,
                                       std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
                                       std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor,
                                       std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent(NAMESPACE, std::move(exceptionSender)),
      RequiresShutdown(kTag),
      m_speakerManager(std::move(speakerManager)),
      m_userInactivityMonitor(std::move(userInactivityMonitor)),
      m_configuration(
          std::make_shared<CapabilityConfiguration>(CapabilityConfiguration::QVX_INTERFACE_TYPE, NAMESPACE, kVersion)),
      m_handler(std::move(handler)) {}

QRNCapabilityAgent::~QRNCapabilityAgent() { m_executor.shutdown(); }

std::shared_ptr<QRNHandlerInterface> QRNCapabilityAgent::handler() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handler;
}

std::string QRNCapabilityAgent::getVersionString() {
    auto current = handler();
    return current ? current->getVersionString() : "";
}

void QRNCapabilityAgent::addActivityObserver(std::shared_ptr<QRNActivityObserverInterface> observer) {
    if (auto current = handler()) current->addActivityObserver(std::move(observer));
}

void QRNCapabilityAgent::removeActivityObserver(std::shared_ptr<QRNActivityObserverInterface> observer) {
    if (auto current = handler()) current->removeActivityObserver(std::move(observer));
}

qvxCommon::qvx::DirectiveHandlerConfiguration QRNCapabilityAgent::getConfiguration() const {
    qvxCommon::qvx::DirectiveHandlerConfiguration configuration;
    for (const char* nameSpace : kNamespaces) {
        configuration[DirectiveRoutingRule("", nameSpace, DirectiveRoutingRule::WILDCARD)] =
            BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false);
    }
    return configuration;
}

std::unordered_set<std::shared_ptr<CapabilityConfiguration>> QRNCapabilityAgent::getCapabilityConfigurations() {
    return {m_configuration};
}

void QRNCapabilityAgent::setObserver(std::shared_ptr<sdk::RenderPlayerInfoCardsObserverInterface> observer) {
    if (auto current = handler()) current->setPlayerInfoObserver(std::move(observer));
}

void QRNCapabilityAgent::onCallStateChange(CallState state) {
    const bool active = isStateActive(state);
    m_executor.execute([this, active] {
        if (auto current = handler()) current->onCallStateChange(active);
    });
}

void QRNCapabilityAgent::onDialogUXStateChanged(DialogUXState newState) {
    m_executor.execute([this, newState] {
        if (auto current = handler()) current->onDialogUXStateChanged(newState);
    });
}

void QRNCapabilityAgent::onUserInactivityReportSent() {
    m_executor.execute([this] {
        if (auto current = handler()) current->onUserInactivityReportSent();
    });
}

void QRNCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    m_executor.execute([this, info] { executeHandleDirective(info); });
}

void QRNCapabilityAgent::executeHandleDirective(std::shared_ptr<DirectiveInfo> info) {
    auto current = handler();
    const auto& directive = info->directive;
    if (current && current->handleDirective(directive->getNamespace(), directive->getName(), directive->getMessageId(),
                                            directive->getPayload())) {
        if (info->result) info->result->setCompleted();
        removeCompletedDirective(info);
        return;
    }
    sendExceptionEncounteredAndReportFailed(
        info, "multi-room handler did not take " + directive->getNamespace() + "." + directive->getName());
}

void QRNCapabilityAgent::doShutdown() {
    // Waits for a handler call under way; queued ones are dropped.
    m_executor.shutdown();
    std::shared_ptr<QRNHandlerInterface> current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        current.swap(m_handler);
    }
    if (m_userInactivityMonitor) m_userInactivityMonitor->removeObserver(shared_from_this());
    m_speakerManager->removeSpeakerManagerObserver(current);
    current->shutdown();
}

}  // namespace qrn
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
