/* The voice service's gateway URL for other processes: the string property
 * "QVXEndpoint" on the socket IPC and on D-Bus, every URL written made an
 * "https://" URL before the gateway manager gets it. As an observer of the
 * client's connection it keeps the device awake while the connection is
 * not up, and takes the gateway again after the service moved it.
 *
 * `EndpointBuilder` is the client's endpoint capabilities builder: no
 * capabilities of its own, built once. */
#ifndef VANTOR_CONNECTIVITY_ORLIN_ENDPOINT_MANAGER_H
#define VANTOR_CONNECTIVITY_ORLIN_ENDPOINT_MANAGER_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Registration.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

class OrlinEndpointManager : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface {
public:
    using GatewayManager = orlinClientSDK::qvxCommon::sdkInterfaces::QVXGatewayManagerInterface;
    static constexpr const char* PROPERTY = "QVXEndpoint";
    static constexpr const char* HTTPS = "https://";

    /* Empty (logged) without a collaborator or when a property or the power
     * resource cannot be had. `powerResource` stands in for the one made
     * ("OrlinEndpointManager", type 1) when given. */
    static std::shared_ptr<OrlinEndpointManager> create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                        std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                        std::shared_ptr<GatewayManager> gatewayManager,
                                                        std::shared_ptr<util::PowerResourceWrapper> powerResource = nullptr);
    ~OrlinEndpointManager() override;

    bool setEndpoint(const std::string& url);
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    static std::string reasonName(ChangedReason reason);

private:
    explicit OrlinEndpointManager(std::shared_ptr<GatewayManager> gatewayManager);
    bool initialize(util::VipcWrapper& vipc, util::MipcWrapper& mipc,
                    std::shared_ptr<util::PowerResourceWrapper> powerResource);
    static int mipcGet(MipcHandleStruct*, const char*, char* buffer, unsigned* length, void* context);
    static int mipcSet(MipcHandleStruct*, const char*, const char* value, void* context);

    const std::shared_ptr<GatewayManager> m_gatewayManager;
    std::mutex m_mutex;
    bool m_endpointChangePending = false;
    std::mutex m_endpointMutex;  // serialises the gateway's and the current endpoint's writes
    std::shared_ptr<util::PowerResourceWrapper> m_powerResource;
    // Held weakly: the application's D-Bus connection is not the manager's
    // to keep open.
    std::weak_ptr<util::MipcWrapper> m_mipc;
    std::string m_mipcProperty;  // registered, given back at destruction
};

class EndpointBuilder : public orlinClientSDK::qvxCommon::sdkInterfaces::endpoints::EndpointCapabilitiesBuilderInterface {
public:
    std::pair<std::list<orlinClientSDK::qvxCommon::sdkInterfaces::endpoints::Capability>,
              std::list<std::shared_ptr<orlinClientSDK::qvxCommon::utils::RequiresShutdown>>>
    buildCapabilities() override;

private:
    std::mutex m_mutex;
    bool m_built = false;
};

// The application's name for the builder.
using EmptyEndpointCapabilitiesBuilder = EndpointBuilder;

}  // namespace vantorApp
}  // namespace corvane

#endif
