/* The message router: owns the transport to the gateway, makes a new one
 * whenever the old one is done while enabled, passes the cloud's messages
 * to its observer and reports the connection status:
 *   enable        PENDING (OZL_CLIENT_REQUEST), then CONNECTED (SUCCESS)
 *   disable       DISCONNECTED (OZL_CLIENT_REQUEST)
 *   link lost     DISCONNECTED (the transport's reason), then PENDING while a
 *                 new transport tries (a 403 waits for the auth delegate to
 *                 refresh first)
 *   server ended  PENDING (SERVER_SIDE_DISCONNECT) once the grace period has
 *                 passed without a new link
 *   new gateway   PENDING (SERVER_ENDPOINT_CHANGED) and a link to it.
 * Messages are sent only while CONNECTED; otherwise they complete at once
 * with NOT_CONNECTED. The observer is told on the router's own thread. */
#ifndef CLIENTSDK_CLOUD_ROUTER_H
#define CLIENTSDK_CLOUD_ROUTER_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Threading.h"
#include "clientsdk/cloud/Status.h"
#include "clientsdk/cloud/Transport.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

class CLIENTSDK_CLOUD_EXPORT MessageRouter : public MessageRouterInterface,
                                             public TransportObserverInterface,
                                             public MessageConsumerInterface,
                                             public std::enable_shared_from_this<MessageRouter> {
public:
    using Status = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status;
    using EngineType = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::EngineType;
    static constexpr int CLOUD_ENGINE = 1;
    static constexpr int LOCAL_ENGINE = 2;

    // Empty when a collaborator or the gateway is missing. `scheduler` is
    // the clock of the grace period (empty: a timer scheduler).
    static std::shared_ptr<MessageRouter> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        std::shared_ptr<TransportFactoryInterface> transportFactory, const std::string& gatewayURL,
        int engineType = CLOUD_ENGINE,
        std::chrono::milliseconds serverSideDisconnectGracePeriod = DEFAULT_SERVER_SIDE_DISCONNECT_GRACE_PERIOD,
        std::shared_ptr<SchedulerInterface> scheduler = nullptr);
    MessageRouter(std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
                  std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
                  std::shared_ptr<TransportFactoryInterface> transportFactory, const std::string& gatewayURL,
                  int engineType = CLOUD_ENGINE,
                  std::chrono::milliseconds serverSideDisconnectGracePeriod = DEFAULT_SERVER_SIDE_DISCONNECT_GRACE_PERIOD,
                  std::shared_ptr<SchedulerInterface> scheduler = nullptr);
    ~MessageRouter() override;

    void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) override;
    void enable() override;
    void disable() override;
    ConnectionStatus getConnectionStatus() override;
    void setQVXGateway(const std::string& gateway) override;
    std::string getQVXGateway() override;
    void onWakeConnectionRetry() override;
    void onWakeVerifyConnectivity() override;
    void setObserver(std::shared_ptr<MessageRouterObserverInterface> observer) override;
    void doShutdown() override;

    void onConnected(std::shared_ptr<TransportInterface> transport) override;
    void onDisconnected(std::shared_ptr<TransportInterface> transport, ChangedReason reason) override;
    void onServerSideDisconnect(std::shared_ptr<TransportInterface> transport) override;
    void consumeMessage(const std::string& contextId, const std::string& message) override;

private:
    class Link;
    friend class Link;
    // On the executor.
    void startTransportLocked();
    void dropTransportLocked(std::shared_ptr<TransportInterface>* out);
    void setStatusLocked(Status status, ChangedReason reason);
    void notifyStatus(Status status, ChangedReason reason);
    void handleConnected(const std::shared_ptr<TransportInterface>& transport);
    void handleDisconnected(const std::shared_ptr<TransportInterface>& transport, ChangedReason reason);
    void handleServerSideDisconnect(const std::shared_ptr<TransportInterface>& transport);
    void handleAuthRefreshed();
    void onGraceOver(const std::shared_ptr<TransportInterface>& transport);
    void failQueued(qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status status);

    const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> m_authDelegate;
    const std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> m_attachmentManager;
    const std::shared_ptr<TransportFactoryInterface> m_transportFactory;
    const EngineType m_engineType;
    const std::chrono::milliseconds m_gracePeriod;
    const std::shared_ptr<SchedulerInterface> m_scheduler;
    const std::shared_ptr<SynchronizedMessageRequestQueue> m_queue;

    std::mutex m_mutex;
    std::string m_gateway;
    bool m_enabled = false;
    bool m_shutdown = false;
    bool m_waitingForAuth = false;
    Status m_status = Status::DISCONNECTED;
    ChangedReason m_reason = ChangedReason::NONE;
    std::shared_ptr<TransportInterface> m_transport;
    std::shared_ptr<MessageRouterObserverInterface> m_observer;
    std::shared_ptr<qvxCommon::sdkInterfaces::AuthObserverInterface> m_authObserver;
    SchedulerInterface::Token m_graceToken = 0;
    // What transports, timers and the auth delegate reach the router
    // through; cut at shutdown.
    std::shared_ptr<Link> m_link;
    // Transports are created, shut down and reported on here, never on a
    // transport's own thread.
    qvxCommon::utils::threading::Executor m_executor;
};

/* Cloud routing only: a router of engine 1 to the configured gateway
 * ("ozl"/"endpoint"). */
class CLIENTSDK_CLOUD_EXPORT MessageRouterFactory : public MessageRouterFactoryInterface {
public:
    std::shared_ptr<MessageRouterInterface> createMessageRouter(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        std::shared_ptr<TransportFactoryInterface> transportFactory) override;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
