/* Placeholders: the connected-device directive handler and its agent. */
#ifndef VANTOR_CONNECTEDDEVICE_DREML_H
#define VANTOR_CONNECTEDDEVICE_DREML_H

#include <memory>
#include <string>

#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/DeviceLocalPair.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace dreml {

namespace sdk = qvxCommon::sdkInterfaces;

class DremlHandler {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<DremlHandler> create(std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
                                                std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                                std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
                                                std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender);
};

class DremlCA : public ::vantor::pending::PlaceholderAgent {
public:
    static std::shared_ptr<DremlCA> create(std::shared_ptr<DremlHandler> handler,
                                           std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> sender,
                                           const std::string& endpointId);
    explicit DremlCA(std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> sender)
        : PlaceholderAgent("Dreml", std::move(sender)) {}
};

}  // namespace dreml
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
