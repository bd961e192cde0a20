/* The voice client's end of the path to the connected-device daemon: serves
 * the daemon's event and readiness calls, sends its events to the cloud
 * (through the message sender, or the certified sender for guaranteed
 * delivery), reports each send status back, and forwards the directives of
 * the connected-device namespaces to the daemon. */
#ifndef OCSDKDREMLCA_DREML_HANDLER_H
#define OCSDKDREMLCA_DREML_HANDLER_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Messaging.h"
#include "ocsdkDremlCA_export.h"
#include "qvxipc/IPCRouterInterface.h"

namespace orlinClientSDK {
namespace ocsdkDremlCA {

class ConnectionStatusObserver;

class OCSDKDREMLCA_EXPORT DremlHandler : public qvxCommon::utils::RequiresShutdown {
public:
    using Router = qvxShared::ipc::IPCRouterInterface;
    using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
    using ConnectionStatus = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status;
    using ChangedReason = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::ChangedReason;

    // Empty when the router, the message sender or the certified sender is
    // missing, or when the set-up fails.
    static std::shared_ptr<DremlHandler> create(
        std::shared_ptr<Router> ipcRouter, std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender);
    ~DremlHandler() override;

    // True when the daemon took the directive.
    bool handleDirective(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive);
    // Queues the event; always true.
    bool sendMessageToCloud(const std::string& eventSender, const std::string& nameSpace, const std::string& name,
                            const std::string& instance, const std::string& payload, const std::string& payloadVersion,
                            const std::string& eventCorrelationToken, const std::string& uri,
                            const std::string& messageId, bool guaranteeDelivery, const std::string& endpointId);
    bool sendEventResult(Status status, const std::string& messageId);
    void onConnectionStatusChanged(ConnectionStatus status, ChangedReason reason);
    bool getInitializationState() const;

protected:
    void doShutdown() override;

private:
    using Proxy = qvxShared::ipc::IPCProxy;

    DremlHandler(std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
                 std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
                 std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender);
    bool initialize(const std::shared_ptr<Router>& ipcRouter);
    bool setupIPC(const std::shared_ptr<Router>& ipcRouter);
    void shutdownIPC(const std::shared_ptr<Router>& ipcRouter);
    std::shared_ptr<Proxy> setupIPCProxy(const qvxShared::ipc::IPCConfig& config, const std::shared_ptr<Router>& router,
                                         const std::string& processName);
    void sendEvent(const std::string& eventSender, const std::string& nameSpace, const std::string& name,
                   const std::string& instance, const std::string& payload, const std::string& payloadVersion,
                   const std::string& eventCorrelationToken, const std::string& uri, const std::string& messageId,
                   bool guaranteeDelivery, const std::string& endpointId);

    std::weak_ptr<DremlHandler> m_self;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> m_connectionManager;
    std::shared_ptr<ConnectionStatusObserver> m_connectionObserver;
    std::shared_ptr<certifiedSender::CertifiedSender> m_certifiedSender;
    std::unordered_map<std::string, std::shared_ptr<Proxy>> m_eventResultProxies;
    std::unordered_map<std::string, std::shared_ptr<Proxy>> m_directiveProxies;
    std::shared_ptr<Proxy> m_eventResultProxy;
    bool m_initialized = false;
    // Guards the maps, the proxies and the flag.
    mutable std::mutex m_mutex;
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace ocsdkDremlCA
}  // namespace orlinClientSDK

#endif
