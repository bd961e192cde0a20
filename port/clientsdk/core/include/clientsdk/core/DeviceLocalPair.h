/* The device-local-pair capability: a locally paired device may ask this
 * speaker to open its microphone. The handler binds the device's client
 * (which starts the recognition) to the senders and the IPC router the
 * pairing talks over; the agent is the capability's place among the
 * endpoint's agents.
 *
 * The IPC router belongs to the framework layer above this library: it is
 * only named and held here, and whoever carries the pairing's messages over
 * it calls the handler. */
#ifndef CLIENTSDK_CORE_DEVICE_LOCAL_PAIR_H
#define CLIENTSDK_CORE_DEVICE_LOCAL_PAIR_H

#include <memory>
#include <string>
#include <unordered_set>

#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {
class IPCRouterInterface;
}  // namespace ipc
}  // namespace qvxShared

namespace capabilityAgents {
namespace deviceLocalPair {

class CLIENTSDK_CORE_EXPORT DeviceLocalPairHandler {
public:
    // Empty (logged, naming the first missing argument) when one is missing.
    static std::shared_ptr<DeviceLocalPairHandler> create(
        std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::DeviceLocalPairClientInterface> client);

    // Asks the client to start a recognition; true when it did.
    bool requestToOpenMic(const std::string& token);
    void setAudioInputProcessor(std::shared_ptr<aip::AudioInputProcessor> audioInputProcessor);

    std::shared_ptr<qvxShared::ipc::IPCRouterInterface> getIPCRouter() const { return m_ipcRouter; }
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> getMessageSender() const {
        return m_messageSender;
    }
    std::shared_ptr<certifiedSender::CertifiedSender> getCertifiedSender() const { return m_certifiedSender; }

private:
    DeviceLocalPairHandler(std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
                           std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
                           std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
                           std::shared_ptr<qvxCommon::sdkInterfaces::DeviceLocalPairClientInterface> client);

    const std::shared_ptr<qvxShared::ipc::IPCRouterInterface> m_ipcRouter;
    const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    const std::shared_ptr<certifiedSender::CertifiedSender> m_certifiedSender;
    const std::shared_ptr<qvxCommon::sdkInterfaces::DeviceLocalPairClientInterface> m_client;
};

/* The capability's agent on an endpoint. It takes no directive of its own
 * (any directive routed to it is answered with one UNSUPPORTED_OPERATION
 * exception), publishes no interface and keeps no customer data (the
 * customer data manager it is given may be empty). */
class CLIENTSDK_CORE_EXPORT DeviceLocalPairCapabilityAgent
        : public qvxCommon::qvx::CapabilityAgent,
          public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface {
public:
    static constexpr const char* NAMESPACE = "DeviceLocalPair";

    // Empty (logged) without a handler, an exception sender or an endpoint id.
    static std::shared_ptr<DeviceLocalPairCapabilityAgent> create(
        std::shared_ptr<DeviceLocalPairHandler> handler,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        const std::string& endpointId,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager);

    const std::string& getEndpointId() const { return m_endpointId; }
    std::shared_ptr<DeviceLocalPairHandler> getHandler() const { return m_handler; }

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override { return {}; }
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations()
        override {
        return {};
    }

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;

private:
    DeviceLocalPairCapabilityAgent(
        std::shared_ptr<DeviceLocalPairHandler> handler,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::string endpointId);

    const std::shared_ptr<DeviceLocalPairHandler> m_handler;
    const std::string m_endpointId;
};

}  // namespace deviceLocalPair
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
