#include "clientsdk/Logger.h"
#include "vantor/connecteddevice/Dreml.h"
#include "vantor/metrics/GadgetManager.h"
#include "vantor/plugins/PluginAgents.h"

namespace corvane {
namespace vantorApp {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

::vantor::pending::PlaceholderControl& GadgetManager::placeholder() {
    return ::vantor::pending::control<GadgetManager>();
}

std::shared_ptr<GadgetManager> GadgetManager::create(std::shared_ptr<util::VipcWrapper>,
                                                     std::shared_ptr<sdk::ContextManagerInterface>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<GadgetManager>();
}

void GadgetManager::handleDirective(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective>) {
    placeholder().record("handleDirective");
}

void GadgetManager::setMessageSender(std::shared_ptr<sdk::MessageSenderInterface> sender) {
    placeholder().record("setMessageSender");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messageSender = std::move(sender);
}

std::shared_ptr<sdk::MessageSenderInterface> GadgetManager::getMessageSender() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messageSender;
}

namespace smarthub {

::vantor::pending::PlaceholderControl& SmartHubProvider::placeholder() {
    return ::vantor::pending::control<SmartHubProvider>();
}

std::shared_ptr<SmartHubProvider> SmartHubProvider::create(std::shared_ptr<util::VipcWrapper>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<SmartHubProvider>();
}

void SmartHubProvider::handleDirective(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective>) {
    placeholder().record("handleDirective");
}

bool SmartHubProvider::initialize(std::shared_ptr<sdk::MessageSenderInterface> sender) {
    placeholder().record("initialize");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!sender || m_initializeFails) return false;
    m_messageSender = std::move(sender);
    return true;
}

void SmartHubProvider::setInitializeFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initializeFails = fails;
}

}  // namespace smarthub
}  // namespace vantorApp
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {

using ::vantor::pending::createPlaceholder;
namespace sdk = qvxCommon::sdkInterfaces;

namespace udpController {
std::shared_ptr<UDPControllerCapabilityAgent> UDPControllerCapabilityAgent::create(
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<interfaces::UDPController::UDPControllerHandlerInterface> handler) {
    return createPlaceholder<UDPControllerCapabilityAgent>("UDPControllerCapabilityAgent", "create",
                                                           {{bool(messageSender), "nullMessageSender"},
                                                            {bool(handler), "nullHandler"},
                                                            {bool(exceptionSender), "nullExceptionSender"}},
                                                           exceptionSender);
}
}  // namespace udpController

namespace dreml {
::vantor::pending::PlaceholderControl& DremlHandler::placeholder() {
    return ::vantor::pending::control<DremlHandler>();
}

std::shared_ptr<DremlHandler> DremlHandler::create(std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
                                                   std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                                   std::shared_ptr<sdk::QVXConnectionManagerInterface>,
                                                   std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender) {
    placeholder().record("create");
    const char* missing = !ipcRouter         ? "ipcRouter is nullptr."
                          : !messageSender   ? "messageSender is nullptr."
                          : !certifiedSender ? "certifiedSender is nullptr."
                                             : nullptr;
    if (missing) {
        qvxCommon::utils::logger::ocsdkError(qvxCommon::utils::logger::LogEntry("DremlHandler", "create")
                                                 .m("DremlHandler initialization failed")
                                                 .d("reason", missing));
        return nullptr;
    }
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<DremlHandler>();
}

std::shared_ptr<DremlCA> DremlCA::create(std::shared_ptr<DremlHandler> handler,
                                         std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> sender,
                                         const std::string&) {
    return createPlaceholder<DremlCA>("DremlCA", "create",
                                      {{bool(handler), "dremlDiscoveryHandler was nullptr."},
                                       {bool(sender), "exceptionEncounteredSender was nullptr."}},
                                      sender);
}
}  // namespace dreml

}  // namespace capabilityAgents
}  // namespace orlinClientSDK
