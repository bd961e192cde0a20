#include "clientsdk/core/WiFiProfileManager.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace wifiProfileManager {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using wifiProfileManagerInterfaces::WiFiManagerInterface;
using wifiProfileManagerInterfaces::WiFiProfile;

namespace {

constexpr const char* kTag = "WiFiProfileManagerCapabilityAgent";

bool present(const char* source, const std::shared_ptr<WiFiManagerInterface>& wifiManager,
             const std::shared_ptr<sdk::MessageSenderInterface>& messageSender,
             const std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>& exceptionSender) {
    const char* reason = !wifiManager       ? "nullWiFiManager"
                         : !messageSender   ? "nullMessageSender"
                         : !exceptionSender ? "nullExceptionSender"
                                            : nullptr;
    if (reason) ocsdkError(LogEntry(source, "createFailed").d("reason", reason));
    return !reason;
}

}  // namespace

std::shared_ptr<WiFiProfileManagerCapabilityAgent> WiFiProfileManagerCapabilityAgent::create(
    std::shared_ptr<WiFiManagerInterface> wifiManager, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    if (!present(kTag, wifiManager, messageSender, exceptionSender)) return nullptr;
    std::shared_ptr<WiFiProfileManagerCapabilityAgent> agent(new WiFiProfileManagerCapabilityAgent(
        std::move(wifiManager), std::move(messageSender), std::move(exceptionSender)));
    agent->m_wifiState = agent->m_wifiManager->getWifiState();
    std::weak_ptr<WiFiProfileManagerCapabilityAgent> weak = agent;
    agent->m_callbackId = agent->m_wifiManager->addConnectionStateCallback([weak](WiFiState state, const WiFiProfile&) {
        if (auto self = weak.lock()) self->m_wifiState = state;
    });
    return agent;
}

WiFiProfileManagerCapabilityAgent::WiFiProfileManagerCapabilityAgent(
    std::shared_ptr<WiFiManagerInterface> wifiManager, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender)
        : CapabilityAgent(NAMESPACE, std::move(exceptionSender)),
          RequiresShutdown(kTag),
          m_wifiManager(std::move(wifiManager)),
          m_messageSender(std::move(messageSender)) {}

void WiFiProfileManagerCapabilityAgent::onConnectionStatusChanged(Status status, ChangedReason) {
    m_cloudConnected = status == Status::CONNECTED;
}

void WiFiProfileManagerCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    sendExceptionEncounteredAndReportFailed(
        info, "unsupported directive " + info->directive->getName(),
        sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION);
}

void WiFiProfileManagerCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
    if (info && info->directive) removeDirective(info->directive->getMessageId());
}

void WiFiProfileManagerCapabilityAgent::doShutdown() {
    std::shared_ptr<WiFiManagerInterface> wifiManager;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wifiManager = std::move(m_wifiManager);
        m_messageSender.reset();
    }
    if (wifiManager) wifiManager->removeConnectionStateCallback(m_callbackId);
}

qvxCommon::utils::Optional<WiFiProfileManagerFactory::Parts> WiFiProfileManagerFactory::create(
    std::shared_ptr<WiFiManagerInterface> wifiManager,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    if (!connectionManager) {
        ocsdkError(LogEntry("WiFiProfileManagerFactory", "createFailed").d("reason", "nullConnectionManager"));
        return {};
    }
    if (!present("WiFiProfileManagerFactory", wifiManager, messageSender, exceptionSender)) return {};
    auto agent = WiFiProfileManagerCapabilityAgent::create(wifiManager, std::move(messageSender),
                                                           std::move(exceptionSender));
    if (!agent) return {};
    return Parts(wifiManager, agent, agent, agent, agent);
}

}  // namespace wifiProfileManager
}  // namespace orlinClientSDK
