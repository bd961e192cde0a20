/* The post-connect operation of the capabilities publication: runs one
 * discovery event sender over the connection being set up, once. It comes
 * after the gateway verification (priority 100 against 50). */
#ifndef VANTOR_CORE_POST_CONNECT_CAPABILITIES_PUBLISHER_H
#define VANTOR_CORE_POST_CONNECT_CAPABILITIES_PUBLISHER_H

#include <memory>
#include <mutex>

#include "clientsdk/core/Connection.h"
#include "vantor/core/DiscoveryEventSender.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

class PostConnectCapabilitiesPublisher : public qvxCommon::sdkInterfaces::PostConnectOperationInterface {
public:
    static constexpr unsigned int ENDPOINT_DISCOVERY_PRIORITY = 100;
    // Empty (logged) without a sender.
    static std::shared_ptr<PostConnectCapabilitiesPublisher> create(
        const std::shared_ptr<DiscoveryEventSenderInterface>& discoveryEventSender);
    ~PostConnectCapabilitiesPublisher() override;

    unsigned int getOperationPriority() override;
    bool performOperation(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender) override;
    void abortOperation() override;

private:
    explicit PostConnectCapabilitiesPublisher(std::shared_ptr<DiscoveryEventSenderInterface> sender);
    std::mutex m_mutex;
    bool m_isPerformed = false;
    const std::shared_ptr<DiscoveryEventSenderInterface> m_discoveryEventSender;
};

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

#endif
