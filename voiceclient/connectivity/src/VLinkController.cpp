#include "vantor/connectivity/VLinkController.h"

#include <ujo_eventmgr.h>
#include <ujo_messaging.h>

#include <atomic>

#include "clientsdk/Configuration.h"
#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
constexpr const char* kTag = "VLinkController";
constexpr const char* kFactoryTag = "VLinkHTTP2TransportFactory";
constexpr int kLinkReady = 2;

std::atomic<int32_t> g_connectivity{0};

// The library's and the event manager's callbacks reach the controller
// through this slot, never through a pointer they keep: a controller that
// is gone (or was never completed) is not called.
std::mutex g_currentMutex;
std::weak_ptr<VLinkController> g_current;

std::shared_ptr<VLinkController> current() {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_current.lock();
}

void onEvent(ujoEventMgr_eventParams_t* params, void*) {
    if (!params) return;
    if (auto controller = current()) controller->onAccountEvent(params->payload, params->length);
}
}  // namespace

constexpr std::chrono::milliseconds VLinkController::CREATE_MANAGER_DELAY;

int32_t VLinkController::connectivity() { return g_connectivity.load(); }

std::shared_ptr<VLinkController> VLinkController::create(std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                                                         std::shared_ptr<VLinkRetryWaiter> retryWaiter) {
    if (!scheduledExecutor) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullScheduledExecutor"));
        return nullptr;
    }
    std::shared_ptr<VLinkController> controller(new VLinkController(scheduledExecutor, std::move(retryWaiter)));
    // Parked until a transport comes; none when the executor is shutting
    // down (the manager then comes with the transport's connection alone).
    std::weak_ptr<VLinkController> weak = controller;
    controller->m_task = scheduledExecutor->createTask(CREATE_MANAGER_DELAY, [weak] {
        if (auto self = weak.lock()) self->createConnectionManager();
    });
    {
        std::lock_guard<std::mutex> lock(controller->m_mutex);
        controller->park();
    }
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        g_current = controller;
    }
    if (!controller->registerCallbacks() || !controller->subscribe()) {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        g_current.reset();
        return nullptr;
    }
    g_connectivity = 0;
    return controller;
}

VLinkController::VLinkController(std::shared_ptr<util::ScheduledExecutor> executor,
                                 std::shared_ptr<VLinkRetryWaiter> retryWaiter)
    : m_scheduledExecutor(std::move(executor)), m_retryWaiter(std::move(retryWaiter)) {}

VLinkController::~VLinkController() {
    // No account event may come in once the members are gone.
    if (m_subscriber) ujoEventMgr_deregisterSubscriber(&m_subscriber);
    m_executor.shutdown();
    if (m_manager) m_manager->shutdown();
}

// In order, stopping at the first failure.
bool VLinkController::registerCallbacks() {
    int status = ujoMessaging_registerGetConnectivityCb(&VLinkController::onGetConnectivity, nullptr);
    if (status != 0) {
        ocsdkError(
            LogEntry(kTag, "createFailed").d("reason", "failedToRegisterGetConnectivityCb").d("errorCode", status));
        return false;
    }
    status = ujoMessaging_registerVLinkReadyCb(&VLinkController::onVLinkReady, nullptr);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "failedToRegisterVLinkReadyCb").d("errorCode", status));
        return false;
    }
    status = ujoMessaging_registerSendUpstreamDataCb(&VLinkController::onSendUpstreamData, nullptr);
    if (status != 0) {
        ocsdkError(
            LogEntry(kTag, "createFailed").d("reason", "failedToRegisterSendUpstreamDataCb").d("errorCode", status));
        return false;
    }
    return true;
}

bool VLinkController::subscribe() {
    ujoEventMgr_subscriberParams_t params{};
    ujoEventMgr_setCallbackSubscribeParams(&params, &onEvent, nullptr);
    int status = ujoEventMgr_registerSubscriber(RUVO_MODULE, &params, &m_subscriber);
    if (status != 0) {
        m_subscriber = nullptr;
        ocsdkError(LogEntry(kTag, "subscribeFailed")
                       .d("reason", "failedToRegisterEventMgrSubscriber")
                       .d("errorCode", status));
        return false;
    }
    status = ujoEventMgr_subscribe(&m_subscriber, RUVO_ACCOUNT_GROUP, RUVO_ACCOUNT_EVENT);
    if (status != 0) {
        ocsdkError(
            LogEntry(kTag, "subscribeFailed").d("reason", "failedToSubscribeToRuvoEvents").d("errorCode", status));
        ujoEventMgr_deregisterSubscriber(&m_subscriber);
        m_subscriber = nullptr;
        return false;
    }
    return true;
}

int VLinkController::onGetConnectivity(void*) {
    ujoMessaging_sendConnectivity(g_connectivity.load());
    return 0;
}

int VLinkController::onVLinkReady(void*) {
    if (auto controller = current()) controller->onConnectivityChanged(kLinkReady);
    return 0;
}

int VLinkController::onSendUpstreamData(uint32_t size, const uint8_t* data, void*) {
    auto controller = current();
    if (!controller) return 0;
    std::lock_guard<std::mutex> lock(controller->m_mutex);
    if (controller->m_manager) controller->m_manager->handleSendingData(data, size);
    return 0;
}

// The event manager's payload lives only during its callback: each
// observer's task gets one copy, kept until the last has run.
void VLinkController::onAccountEvent(const void* payload, size_t size) {
    auto copy = std::make_shared<std::vector<uint8_t>>();
    if (payload && size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(payload);
        copy->assign(bytes, bytes + size);
        if (copy->size() < ACCOUNT_RECORD_SIZE) copy->resize(ACCOUNT_RECORD_SIZE, 0);
    }
    std::vector<std::shared_ptr<RuvoAccountObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(m_observersMutex);
        observers.assign(m_observers.begin(), m_observers.end());
    }
    for (auto& observer : observers) {
        m_executor.execute([observer, copy] {
            observer->onRuvoAccountEventReceived(copy->empty() ? nullptr : copy->data());
        });
    }
}

void VLinkController::onConnectivityChanged(int value) {
    std::lock_guard<std::mutex> lock(m_connectivityMutex);
    g_connectivity = value;
    if (value != kLinkReady) ujoMessaging_sendConnectivity(value);
}

void VLinkController::onDownstreamData(const uint8_t* bytes, size_t size) {
    ujoMessaging_sendDownstreamData(static_cast<uint32_t>(size), bytes);
}

void VLinkController::park() {
    if (m_task) m_scheduledExecutor->changeTime(m_task, m_scheduledExecutor->getIdleTimePoint());
}

void VLinkController::onTransportCreated(std::shared_ptr<HTTP2Transport> transport,
                                         std::shared_ptr<VLinkConnectionManager::Connection> connection,
                                         const std::string& endpoint,
                                         std::shared_ptr<VLinkConnectionManager::AuthDelegate> authDelegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_transport) m_transport->removeObserver(shared_from_this());
    if (m_manager) {
        m_manager->shutdown();
        m_manager.reset();
    }
    m_transport = std::move(transport);
    m_connection = std::move(connection);
    m_endpoint = endpoint;
    m_authDelegate = std::move(authDelegate);
    if (m_task) m_scheduledExecutor->changeTime(m_task, m_scheduledExecutor->getCurrentTime() + m_task->delay());
}

void VLinkController::onConnected(std::shared_ptr<Transport> transport) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!transport || transport != m_transport) return;
    }
    createConnectionManager();
}

void VLinkController::dropTransport(const std::shared_ptr<Transport>& transport) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!transport || transport != m_transport) return;
    park();
    m_transport->removeObserver(shared_from_this());
    m_transport.reset();
    m_connection.reset();
    if (m_manager) {
        m_manager->shutdown();
        m_manager.reset();
    }
}

void VLinkController::onDisconnected(std::shared_ptr<Transport> transport, ChangedReason) { dropTransport(transport); }

void VLinkController::onServerSideDisconnect(std::shared_ptr<Transport> transport) { dropTransport(transport); }

void VLinkController::createConnectionManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    park();
    if (m_manager) {
        ocsdkWarn(LogEntry(kTag, "createConnectionManager").m("already created"));
        return;
    }
    if (!m_connection) return;
    m_manager = VLinkConnectionManager::create(m_endpoint, m_authDelegate, m_connection,
                                               std::static_pointer_cast<VLinkConnectionObserverInterface>(
                                                   shared_from_this()),
                                               m_retryWaiter);
}

bool VLinkController::hasConnectionManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manager != nullptr;
}

void VLinkController::registerRuvoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer) {
    addAccountObserver(std::move(observer), "registerRuvoAccountObserverFailed");
}

void VLinkController::deregisterRuvoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer) {
    removeAccountObserver(observer, "deregisterRuvoAccountObserverFailed");
}

void VLinkController::registerTodoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer) {
    addAccountObserver(std::move(observer), "registerTodoAccountObserverFailed");
}

void VLinkController::deregisterTodoAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer) {
    removeAccountObserver(observer, "deregisterTodoAccountObserverFailed");
}

void VLinkController::addAccountObserver(std::shared_ptr<RuvoAccountObserverInterface> observer, const char* failure) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, failure).d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_observersMutex);
    m_observers.insert(std::move(observer));
}

void VLinkController::removeAccountObserver(const std::shared_ptr<RuvoAccountObserverInterface>& observer,
                                            const char* failure) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, failure).d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_observersMutex);
    m_observers.erase(observer);
}

VLinkHTTP2TransportFactory::VLinkHTTP2TransportFactory(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
    std::shared_ptr<VLinkController> controller,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpanTraceInterface> spanTracer)
    : m_metricRecorder(std::move(metricRecorder)),
      m_connectionFactory(std::move(connectionFactory)),
      m_postConnectFactory(std::move(postConnectFactory)),
      m_controller(std::move(controller)),
      m_spanTracer(std::move(spanTracer)) {}

std::shared_ptr<orlinClientSDK::acl::TransportInterface> VLinkHTTP2TransportFactory::createTransport(
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    const std::string& gatewayURL, std::shared_ptr<orlinClientSDK::acl::MessageConsumerInterface> messageConsumer,
    std::shared_ptr<orlinClientSDK::acl::TransportObserverInterface> transportObserver,
    std::shared_ptr<orlinClientSDK::acl::SynchronizedMessageRequestQueue> sharedMessageRequestQueue) {
    auto connection = m_connectionFactory ? m_connectionFactory->createHTTP2Connection() : nullptr;
    if (!connection) {
        ocsdkError(LogEntry(kFactoryTag, "createFailed").d("reason", "nullConnection"));
        return nullptr;
    }
    if (!authDelegate) {
        ocsdkError(LogEntry(kFactoryTag, "createFailed").d("reason", "nullAuthDelegate"));
        return nullptr;
    }
    std::string gateway = gatewayURL;
    if (gateway.empty()) {
        orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::getRoot()["ozl"].getString(
            "endpoint", &gateway, DEFAULT_ENDPOINT);
    }
    auto transport = orlinClientSDK::acl::HTTP2Transport::create(
        authDelegate, gateway, connection, std::move(messageConsumer), std::move(attachmentManager),
        std::move(transportObserver), m_postConnectFactory, std::move(sharedMessageRequestQueue),
        orlinClientSDK::acl::HTTP2Transport::Configuration(), m_metricRecorder, m_spanTracer);
    if (transport && m_controller) {
        m_controller->onTransportCreated(transport, connection, gateway, authDelegate);
        transport->addObserver(m_controller);
    }
    return transport;
}

}  // namespace vantorApp
}  // namespace corvane
