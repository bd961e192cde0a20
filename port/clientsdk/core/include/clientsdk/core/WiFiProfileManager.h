/* The Wi-Fi profile manager's place among the agents: its factory hands
 * out, as one result, the device's Wi-Fi manager, the agent (its
 * configurations and directive handler), the connection-status observer to
 * add to the connection manager and the object to shut down.
 *
 * The agent takes no directive and publishes no interface of its own yet
 * (any directive routed to it is answered with one UNSUPPORTED_OPERATION
 * exception); it follows the device's Wi-Fi state and the cloud
 * connection, and lets go of the Wi-Fi manager at shutdown. */
#ifndef CLIENTSDK_CORE_WIFI_PROFILE_MANAGER_H
#define CLIENTSDK_CORE_WIFI_PROFILE_MANAGER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/WiFi.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace wifiProfileManager {

class CLIENTSDK_CORE_EXPORT WiFiProfileManagerCapabilityAgent
        : public qvxCommon::qvx::CapabilityAgent,
          public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
          public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
          public qvxCommon::utils::RequiresShutdown {
public:
    static constexpr const char* NAMESPACE = "WiFiProfileManager";
    using WiFiState = wifiProfileManagerInterfaces::WiFiManagerInterface::WiFiState;

    // Empty (logged) when an argument is missing.
    static std::shared_ptr<WiFiProfileManagerCapabilityAgent> create(
        std::shared_ptr<wifiProfileManagerInterfaces::WiFiManagerInterface> wifiManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);

    WiFiState getWiFiState() const { return m_wifiState; }
    bool isCloudConnected() const { return m_cloudConnected; }

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override { return {}; }
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations()
        override {
        return {};
    }
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
    void doShutdown() override;

private:
    WiFiProfileManagerCapabilityAgent(
        std::shared_ptr<wifiProfileManagerInterfaces::WiFiManagerInterface> wifiManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);

    std::mutex m_mutex;
    std::shared_ptr<wifiProfileManagerInterfaces::WiFiManagerInterface> m_wifiManager;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    int m_callbackId = -1;
    std::atomic<WiFiState> m_wifiState{WiFiState::DISCONNECTED};
    std::atomic<bool> m_cloudConnected{false};
};

class CLIENTSDK_CORE_EXPORT WiFiProfileManagerFactory {
public:
    using Parts = std::tuple<std::shared_ptr<wifiProfileManagerInterfaces::WiFiManagerInterface>,
                             std::shared_ptr<qvxCommon::sdkInterfaces::CapabilityConfigurationInterface>,
                             std::shared_ptr<WiFiProfileManagerCapabilityAgent>,
                             std::shared_ptr<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface>,
                             std::shared_ptr<qvxCommon::utils::RequiresShutdown>>;
    // Empty (logged) when an argument is missing. The connection manager is
    // only checked; the caller adds the observer part to it.
    static qvxCommon::utils::Optional<Parts> create(
        std::shared_ptr<wifiProfileManagerInterfaces::WiFiManagerInterface> wifiManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);
};

}  // namespace wifiProfileManager
}  // namespace orlinClientSDK

#endif
