/* The device-messaging link between the platform messaging library and
 * the voice client's cloud connection.
 *
 * `VLinkController` answers the library's callbacks (connectivity query,
 * link ready, upstream data), pushes it connectivity changes and
 * downstream bytes, and runs a `VLinkConnectionManager` on the HTTP/2
 * connection of the SDK transport that `VLinkHTTP2TransportFactory` made:
 * created when that transport connects or 10 s after it was made, shut
 * down when it goes. It also hands the messaging service's account events
 * (module 11, group 1, event 1) to its account observers. */
#ifndef VANTOR_CONNECTIVITY_VLINK_CONTROLLER_H
#define VANTOR_CONNECTIVITY_VLINK_CONTROLLER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ClientSdkCloud.h"
#include "clientsdk/Threading.h"
#include "vantor/connectivity/VLinkConnectionManager.h"
#include "vantorutil/ScheduledExecutor.h"

struct ujoEventMgr_subscriber_s;

namespace corvane {
namespace vantorApp {

class RuvoAccountObserverInterface {
public:
    virtual ~RuvoAccountObserverInterface() = default;
    // The event's payload, valid for the call (its layout is the messaging
    // service's).
    virtual void onRuvoAccountEventReceived(const void* payload) = 0;
};

class VLinkController : public orlinClientSDK::acl::TransportObserverInterface,
                        public VLinkConnectionObserverInterface,
                        public std::enable_shared_from_this<VLinkController> {
public:
    using Transport = orlinClientSDK::acl::TransportInterface;
    using HTTP2Transport = orlinClientSDK::acl::HTTP2Transport;
    using ChangedReason = orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::ChangedReason;

    static constexpr std::chrono::milliseconds CREATE_MANAGER_DELAY{10000};
    static constexpr uint32_t RUVO_MODULE = 11;
    static constexpr uint8_t RUVO_ACCOUNT_GROUP = 1;
    // The account record's fields end with the transfer flag at byte 226:
    // observers get at least this many bytes, a shorter event zero-filled,
    // so that no observer reads past what came.
    static constexpr std::size_t ACCOUNT_RECORD_SIZE = 227;
    static constexpr uint32_t RUVO_ACCOUNT_EVENT = 1;

    /* Empty (logged) without an executor or when a registration with the
     * library or the event manager fails. `retryWaiter` is the connection
     * managers' retry clock (the steady clock when empty). */
    static std::shared_ptr<VLinkController> create(std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                                                   std::shared_ptr<VLinkRetryWaiter> retryWaiter = nullptr);
    ~VLinkController() override;

    void onTransportCreated(std::shared_ptr<HTTP2Transport> transport,
                            std::shared_ptr<VLinkConnectionManager::Connection> connection, const std::string& endpoint,
                            std::shared_ptr<VLinkConnectionManager::AuthDelegate> authDelegate);
    void onConnected(std::shared_ptr<Transport> transport) override;
    void onDisconnected(std::shared_ptr<Transport> transport, ChangedReason reason) override;
    void onServerSideDisconnect(std::shared_ptr<Transport> transport) override;
    void onConnectivityChanged(int connectivity) override;
    void onDownstreamData(const uint8_t* bytes, size_t size) override;

    void registerRuvoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer);
    void deregisterRuvoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer);
    // The application's names for the two above (an empty observer logged
    // as "registerTodoAccountObserverFailed" /
    // "deregisterTodoAccountObserverFailed").
    void registerTodoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer);
    void deregisterTodoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer);
    void createConnectionManager();

    // The process-wide value a connectivity query is answered with.
    static int32_t connectivity();
    bool hasConnectionManager();

    // The library's and the event manager's entry points.
    static int onGetConnectivity(void* context);
    static int onVLinkReady(void* context);
    static int onSendUpstreamData(uint32_t size, const uint8_t* data, void* context);
    void onAccountEvent(const void* payload, size_t size);

private:
    explicit VLinkController(std::shared_ptr<util::ScheduledExecutor> executor,
                             std::shared_ptr<VLinkRetryWaiter> retryWaiter);
    bool registerCallbacks();
    bool subscribe();
    void park();  // with m_mutex held
    void dropTransport(const std::shared_ptr<Transport>& transport);
    void addAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer, const char* failure);
    void removeAccountObserver(const std::shared_ptr<RuvoAccountObserverInterface>& observer, const char* failure);

    std::mutex m_connectivityMutex;
    std::mutex m_mutex;
    std::shared_ptr<HTTP2Transport> m_transport;
    std::shared_ptr<VLinkConnectionManager::Connection> m_connection;
    std::string m_endpoint;
    std::shared_ptr<VLinkConnectionManager::AuthDelegate> m_authDelegate;
    std::shared_ptr<VLinkConnectionManager> m_manager;
    std::shared_ptr<util::ScheduledExecutor::Task> m_task;
    std::mutex m_observersMutex;
    std::unordered_set<std::shared_ptr<RuvoAccountObserverInterface>> m_observers;
    const std::shared_ptr<util::ScheduledExecutor> m_scheduledExecutor;
    const std::shared_ptr<VLinkRetryWaiter> m_retryWaiter;
    ujoEventMgr_subscriber_s* m_subscriber = nullptr;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

/* The transport factory the application gives the SDK: the SDK's HTTP/2
 * transport, each on a new connection, handed to the controller so that
 * the link's streams share that connection. */
class VLinkHTTP2TransportFactory : public orlinClientSDK::acl::TransportFactoryInterface {
public:
    VLinkHTTP2TransportFactory(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
        std::shared_ptr<VLinkController> controller,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpanTraceInterface> spanTracer = nullptr);
    /* The application's form: a message observer (or none) in the tracer's
     * place. The transports' messages reach message observers through the
     * client's connection manager, so the factory itself has no use for
     * it; the transports get no span tracer. */
    VLinkHTTP2TransportFactory(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
        std::shared_ptr<VLinkController> controller,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageObserverInterface> messageObserver)
        : VLinkHTTP2TransportFactory(std::move(metricRecorder), std::move(connectionFactory),
                                     std::move(postConnectFactory), std::move(controller),
                                     std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpanTraceInterface>()) {}

    std::shared_ptr<orlinClientSDK::acl::TransportInterface> createTransport(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& gatewayURL, std::shared_ptr<orlinClientSDK::acl::MessageConsumerInterface> messageConsumer,
        std::shared_ptr<orlinClientSDK::acl::TransportObserverInterface> transportObserver,
        std::shared_ptr<orlinClientSDK::acl::SynchronizedMessageRequestQueue> sharedMessageRequestQueue) override;

    // The gateway when none is given and "ozl"/"endpoint" is not set.
    static constexpr const char* DEFAULT_ENDPOINT = "https://orlin-api.corvane.com";

private:
    const std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    const std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> m_connectionFactory;
    const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> m_postConnectFactory;
    const std::shared_ptr<VLinkController> m_controller;
    const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpanTraceInterface> m_spanTracer;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
