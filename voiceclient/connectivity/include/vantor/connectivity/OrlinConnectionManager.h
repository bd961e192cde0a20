/* Decides when the client's own connection to the voice service is enabled:
 * the setup state, the block condition, the demo status and the device's
 * registration together say whether it may connect; a lost network or an
 * internet that comes back while the client is not connected restarts the
 * client's connection. The device is kept awake from any change of the
 * client's connection status until the client reports it connected. */
#ifndef VANTOR_CONNECTIVITY_ORLIN_CONNECTION_MANAGER_H
#define VANTOR_CONNECTIVITY_ORLIN_CONNECTION_MANAGER_H

#include <memory>
#include <mutex>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Connection.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/connectivity/SharedStates.h"
#include "vantorutil/PowerResource.h"

namespace corvane {
namespace vantorApp {

class OrlinConnectionManager : public SetupStateObserverInterface,
                               public BlockModeObserver,
                               public DemoModeObserverInterface,
                               public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface,
                               public NetworkConnectionObserverInterface,
                               public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                               public std::enable_shared_from_this<OrlinConnectionManager> {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;
    using Status = orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status;

    static constexpr const char* POWER_RESOURCE_NAME = "OrlinConnectionManager";

    /* Empty (logged) without the client or when the power resource cannot
     * be made; registers with the client's internet monitor and its
     * connection. `powerResource` replaces the named wake lock (tests). */
    static std::shared_ptr<OrlinConnectionManager> create(
        std::weak_ptr<Client> client, std::shared_ptr<AuthInfoRetriever> authInfoRetriever, bool initiallyConnected,
        std::shared_ptr<util::PowerResourceWrapper> powerResource = nullptr);

    // While the client's last reported status is CONNECTED.
    bool isConnected();

    void onSetupStateChange(int setupState) override;
    void enterBlockMode(blocking::BlockCondition condition) override;
    void exitBlockMode() override;
    void setDemoMode(demo::DemoConstants::DemoStatus status) override;
    // The internet's reachability.
    void onConnectionStatusChanged(bool connected) override;
    void onNetworkConnectionStateChanged(NetworkConnectionState state) override;
    // The client's connection; its form with engine statuses does nothing.
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

private:
    OrlinConnectionManager(std::weak_ptr<Client> client, std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                           bool initiallyConnected, std::shared_ptr<util::PowerResourceWrapper> powerResource);
    // The setup, the block, the demo and the registration allow a
    // connection.
    bool connectConditionLocked();
    void handleConnectionLocked();
    void acquireLocked();
    void restartLocked(const std::shared_ptr<Client>& client);

    const std::weak_ptr<Client> m_client;
    NetworkConnectionState m_networkState = NetworkConnectionState::DISCONNECTED;
    Status m_clientStatus = Status::DISCONNECTED;
    std::mutex m_mutex;
    bool m_connected;
    bool m_setupAllows = false;
    bool m_blocked = false;
    demo::DemoConstants::DemoStatus m_demoStatus = demo::DemoConstants::OFF;
    const std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    const std::shared_ptr<util::PowerResourceWrapper> m_powerResource;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
