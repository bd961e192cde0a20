/* The connection manager: what the rest of the client holds of the link.
 * It enables and disables the message router, sends messages through it,
 * and tells its connection-status observers and message observers, one at a
 * time and in order, on a thread of its own. A new observer is told the
 * present status at once. When an internet monitor says the internet came
 * back, a waiting retry is cut short. */
#ifndef CLIENTSDK_CLOUD_CONNECTION_MANAGER_H
#define CLIENTSDK_CLOUD_CONNECTION_MANAGER_H

#include <memory>
#include <mutex>
#include <unordered_set>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

class CLIENTSDK_CLOUD_EXPORT QVXConnectionManager
        : public qvxCommon::sdkInterfaces::QVXConnectionManagerInterface,
          public qvxCommon::utils::RequiresShutdown,
          public std::enable_shared_from_this<QVXConnectionManager> {
public:
    using ConnectionStatusObservers =
        std::unordered_set<std::shared_ptr<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface>>;
    using MessageObservers = std::unordered_set<std::shared_ptr<qvxCommon::sdkInterfaces::MessageObserverInterface>>;

    // Empty without a router.
    static std::shared_ptr<QVXConnectionManager> create(
        std::shared_ptr<MessageRouterInterface> messageRouter, bool isEnabled,
        ConnectionStatusObservers connectionStatusObservers = {}, MessageObservers messageObservers = {},
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor =
            nullptr);
    // The same, disabled and without observers, registered with the shutdown
    // notifier.
    static std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> createQVXConnectionManagerInterface(
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        std::shared_ptr<MessageRouterInterface> messageRouter,
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor);
    // The manager as the clients' message sender.
    static std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> createMessageSenderInterface(
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager);
    ~QVXConnectionManager() override;

    void enable() override;
    void disable() override;
    bool isEnabled() override;
    void reconnect() override;
    bool isConnected() const override;
    void onWakeConnectionRetry() override;
    std::string getGatewayAddress() const override;
    void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) override;
    void setQVXGateway(const std::string& gatewayURL) override;
    void addConnectionStatusObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface> observer) override;
    void removeConnectionStatusObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface> observer) override;
    void addMessageObserver(std::shared_ptr<qvxCommon::sdkInterfaces::MessageObserverInterface> observer) override;
    void removeMessageObserver(std::shared_ptr<qvxCommon::sdkInterfaces::MessageObserverInterface> observer) override;

private:
    class RouterObserver;
    class InternetObserver;
    using Status = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status;
    using ChangedReason = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::ChangedReason;
    using EngineStatuses =
        std::vector<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::EngineConnectionStatus>;

    QVXConnectionManager(std::shared_ptr<MessageRouterInterface> router,
                         std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> monitor);
    void init(bool isEnabled, ConnectionStatusObservers statusObservers, MessageObservers messageObservers);
    void doShutdown() override;
    void onStatus(Status status, const EngineStatuses& engines);
    void onMessage(const std::string& contextId, const std::string& message);
    void onInternet(bool connected);

    const std::shared_ptr<MessageRouterInterface> m_router;
    const std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> m_monitor;
    std::shared_ptr<RouterObserver> m_routerObserver;
    std::shared_ptr<InternetObserver> m_internetObserver;

    mutable std::mutex m_mutex;
    bool m_enabled = false;
    Status m_status = Status::DISCONNECTED;
    ChangedReason m_reason = ChangedReason::NONE;
    EngineStatuses m_engines;
    ConnectionStatusObservers m_statusObservers;
    MessageObservers m_messageObservers;
    qvxCommon::utils::threading::Executor m_executor;  // last: it goes first
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
