#include "clientsdk/core/DeviceLocalPair.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace deviceLocalPair {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

std::shared_ptr<DeviceLocalPairHandler> DeviceLocalPairHandler::create(
    std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
    std::shared_ptr<sdk::DeviceLocalPairClientInterface> client) {
    const char* reason = !ipcRouter         ? "nullIPCRouter"
                         : !messageSender   ? "nullMessageSender"
                         : !certifiedSender ? "nullCertifiedSender"
                         : !client          ? "nullDeviceLocalPairClient"
                                            : nullptr;
    if (reason) {
        ocsdkError(LogEntry("DeviceLocalPairHandler", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<DeviceLocalPairHandler>(new DeviceLocalPairHandler(
        std::move(ipcRouter), std::move(messageSender), std::move(certifiedSender), std::move(client)));
}

DeviceLocalPairHandler::DeviceLocalPairHandler(std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
                                               std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                               std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
                                               std::shared_ptr<sdk::DeviceLocalPairClientInterface> client)
        : m_ipcRouter(std::move(ipcRouter)),
          m_messageSender(std::move(messageSender)),
          m_certifiedSender(std::move(certifiedSender)),
          m_client(std::move(client)) {}

bool DeviceLocalPairHandler::requestToOpenMic(const std::string& token) {
    return m_client->requestToOpenMic(token);
}

void DeviceLocalPairHandler::setAudioInputProcessor(std::shared_ptr<aip::AudioInputProcessor> audioInputProcessor) {
    m_client->setAudioInputProcessor(std::move(audioInputProcessor));
}

std::shared_ptr<DeviceLocalPairCapabilityAgent> DeviceLocalPairCapabilityAgent::create(
    std::shared_ptr<DeviceLocalPairHandler> handler,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    const std::string& endpointId,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface>) {
    const char* reason = !handler                     ? "nullHandler"
                         : !exceptionEncounteredSender ? "nullExceptionEncounteredSender"
                         : endpointId.empty()          ? "emptyEndpointId"
                                                       : nullptr;
    if (reason) {
        ocsdkError(LogEntry("DeviceLocalPairCapabilityAgent", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<DeviceLocalPairCapabilityAgent>(
        new DeviceLocalPairCapabilityAgent(std::move(handler), std::move(exceptionEncounteredSender), endpointId));
}

DeviceLocalPairCapabilityAgent::DeviceLocalPairCapabilityAgent(
    std::shared_ptr<DeviceLocalPairHandler> handler,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender, std::string endpointId)
        : CapabilityAgent(NAMESPACE, std::move(exceptionEncounteredSender)),
          m_handler(std::move(handler)),
          m_endpointId(std::move(endpointId)) {}

void DeviceLocalPairCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    sendExceptionEncounteredAndReportFailed(info, "unsupported directive " + info->directive->getName(),
                                            sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::
                                                UNSUPPORTED_OPERATION);
}

void DeviceLocalPairCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
    if (info && info->directive) removeDirective(info->directive->getMessageId());
}

}  // namespace deviceLocalPair
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
