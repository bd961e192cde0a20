/*
 * Keeps the client's link to the gateway up while enabled, replaces it when it is lost or the
 * address changes, and reports its status. Events from transports, timers and the auth delegate
 * enter through Link, which queues them on the executor, where the handle methods make the
 * changes; messages from the cloud pass straight through to the observer. Requests wait in
 * m_queue, which is shared with the transport. m_mutex guards the state, methods ending in Locked
 * expect it to be held, and an old transport is taken out under it but shut down after its
 * release.
 */
#include "clientsdk/cloud/Router.h"

#include "clientsdk/Configuration.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using RequestStatus = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {
const char* const kTag = "MessageRouter";
}  // namespace

/* The router as transports, timers and the auth delegate hold it: calls
 * pass while the router lives and stop at its shutdown, which waits for one
 * in progress. Nobody else holds the router itself, so it never ends on one
 * of their threads. */
class MessageRouter::Link : public TransportObserverInterface,
                            public MessageConsumerInterface,
                            public sdk::AuthObserverInterface {
public:
    explicit Link(MessageRouter* router) : m_router(router) {}
    void cut() {
        // Taking the mutex is what makes this wait, because post() and consumeMessage() hold it
        // for their whole call.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_router = nullptr;
    }
    // Runs `task` on the router's executor.
    void post(std::function<void(MessageRouter*)> task) {
        // The lock covers only handing over the task, not running it. After cut() the task is
        // dropped without a word.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_router) return;
        MessageRouter* router = m_router;
        router->m_executor.execute([router, task] { task(router); });
    }
    void onConnected(std::shared_ptr<TransportInterface> transport) override {
        post([transport](MessageRouter* router) { router->handleConnected(transport); });
    }
    void onDisconnected(std::shared_ptr<TransportInterface> transport, ChangedReason reason) override {
        post([transport, reason](MessageRouter* router) { router->handleDisconnected(transport, reason); });
    }
    void onServerSideDisconnect(std::shared_ptr<TransportInterface> transport) override {
        post([transport](MessageRouter* router) { router->handleServerSideDisconnect(transport); });
    }
    void consumeMessage(const std::string& contextId, const std::string& message) override {
        // Runs on the caller's thread, not on the executor, with the link's mutex held until the
        // observer has returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_router) m_router->consumeMessage(contextId, message);
    }
    void onAuthStateChange(State state, Error) override {
        // Other auth states are ignored here; a transport reports a refused token itself through
        // its disconnect reason.
        if (state == State::REFRESHED) post([](MessageRouter* router) { router->handleAuthRefreshed(); });
    }

private:
    std::mutex m_mutex;
    MessageRouter* m_router;
};

std::shared_ptr<MessageRouter> MessageRouter::create(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<TransportFactoryInterface> transportFactory, const std::string& gatewayURL, int engineType,
    std::chrono::milliseconds serverSideDisconnectGracePeriod, std::shared_ptr<SchedulerInterface> scheduler) {
    // Names the first thing missing, in this order. A null scheduler is allowed and is replaced in
    // the constructor.
    const char* missing = !authDelegate       ? "nullAuthDelegate"
                          : !attachmentManager ? "nullAttachmentManager"
                          : !transportFactory  ? "nullTransportFactory"
                          : gatewayURL.empty() ? "emptyGateway"
                                               : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    return std::make_shared<MessageRouter>(std::move(authDelegate), std::move(attachmentManager),
                                           std::move(transportFactory), gatewayURL, engineType,
                                           serverSideDisconnectGracePeriod, std::move(scheduler));
}

// Any engine type other than LOCAL_ENGINE counts as the cloud. The link gets a plain pointer to
// the router, which doShutdown() takes away again.
MessageRouter::MessageRouter(std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
                             std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
                             std::shared_ptr<TransportFactoryInterface> transportFactory, const std::string& gatewayURL,
                             int engineType, std::chrono::milliseconds serverSideDisconnectGracePeriod,
                             std::shared_ptr<SchedulerInterface> scheduler)
        : m_authDelegate(std::move(authDelegate)),
          m_attachmentManager(std::move(attachmentManager)),
          m_transportFactory(std::move(transportFactory)),
          m_engineType(engineType == LOCAL_ENGINE ? EngineType::LOCAL : EngineType::CLOUD),
          m_gracePeriod(serverSideDisconnectGracePeriod),
          m_scheduler(scheduler ? std::move(scheduler) : createTimerScheduler()),
          m_queue(std::make_shared<SynchronizedMessageRequestQueue>()),
          m_gateway(gatewayURL),
          m_link(std::make_shared<Link>(this)) {}

MessageRouter::~MessageRouter() {
    doShutdown();
}

void MessageRouter::sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) {
    if (!request) return;
    std::shared_ptr<TransportInterface> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checking and queuing under one lock keeps a request from slipping in after the status
        // has changed. While a transport is being replaced after a server-side disconnect the
        // status is still CONNECTED, so requests are accepted and wait for the new one.
        if (m_status == Status::CONNECTED && m_transport) {
            transport = m_transport;
            m_queue->enqueue(request);
        }
    }
    if (!transport) {
        // Completed without the lock, as the request's owner may call the router again from here.
        request->sendCompleted(RequestStatus::NOT_CONNECTED);
        return;
    }
    transport->onRequestEnqueued();
}

void MessageRouter::enable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown || m_enabled) return;
    m_enabled = true;
    // The link is registered once and stays registered through disable(), up to the shutdown.
    if (!m_authObserver) {
        m_authObserver = m_link;
        m_authDelegate->addAuthObserver(m_authObserver);
    }
    m_link->post([](MessageRouter* router) {
        std::lock_guard<std::mutex> lock(router->m_mutex);
        // Tested again because things may have changed since the task was posted: after a quick
        // disable() nothing is started, and a transport that already exists is kept.
        if (!router->m_enabled || router->m_transport) return;
        router->setStatusLocked(Status::PENDING, ChangedReason::OZL_CLIENT_REQUEST);
        router->startTransportLocked();
    });
}

void MessageRouter::disable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled) return;
    // Cleared at once, so tasks still waiting will not start a transport; the status changes only
    // when the task below runs.
    m_enabled = false;
    // This task does not look at m_enabled: when enable() follows quickly, the old link is still
    // dropped here, and the task posted by enable() starts a new one.
    m_link->post([](MessageRouter* router) {
        std::shared_ptr<TransportInterface> old;
        {
            std::lock_guard<std::mutex> lock(router->m_mutex);
            router->dropTransportLocked(&old);
            router->m_waitingForAuth = false;
            router->setStatusLocked(Status::DISCONNECTED, ChangedReason::OZL_CLIENT_REQUEST);
        }
        // A transport that is delivering a message needs m_mutex in consumeMessage(), so shutting
        // it down with the lock held could block both.
        if (old) old->shutdown();
        router->failQueued(RequestStatus::CANCELED);
    });
}

MessageRouterInterface::ConnectionStatus MessageRouter::getConnectionStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_status, m_reason};
}

// Stores the address even while disabled, for the next start. Each task reads m_gateway when it
// runs, so after two quick changes both use the latest address.
void MessageRouter::setQVXGateway(const std::string& gateway) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (gateway.empty() || gateway == m_gateway) return;
    ocsdkInfo(LogEntry(kTag, "setQVXGateway").d("gateway", gateway));
    m_gateway = gateway;
    m_link->post([](MessageRouter* router) {
        std::shared_ptr<TransportInterface> old;
        {
            std::lock_guard<std::mutex> lock(router->m_mutex);
            if (!router->m_enabled) return;
            router->dropTransportLocked(&old);
            router->setStatusLocked(Status::PENDING, ChangedReason::SERVER_ENDPOINT_CHANGED);
            router->startTransportLocked();
        }
        if (old) old->shutdown();
        // Nothing is queued while the status is PENDING, so these are requests accepted for the
        // old link; they fail instead of going to the new address.
        router->failQueued(RequestStatus::NOT_CONNECTED);
    });
}

std::string MessageRouter::getQVXGateway() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gateway;
}

void MessageRouter::onWakeConnectionRetry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_transport) m_transport->onWakeConnectionRetry();
}

void MessageRouter::onWakeVerifyConnectivity() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_transport) m_transport->onWakeVerifyConnectivity();
}

void MessageRouter::setObserver(std::shared_ptr<MessageRouterObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void MessageRouter::doShutdown() {
    std::shared_ptr<TransportInterface> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Makes a second call harmless, as when the destructor follows an explicit shutdown. It is
        // final, since enable() refuses from then on.
        if (m_shutdown) return;
        m_shutdown = true;
        m_enabled = false;
        dropTransportLocked(&old);
        // A token of 0 means that no timer is set.
        if (m_graceToken) m_scheduler->cancel(m_graceToken);
        m_graceToken = 0;
    }
    // Comes after m_mutex is released: cut() waits for a message being delivered, and that
    // delivery needs m_mutex to read the observer.
    m_link->cut();
    if (old) old->shutdown();
    failQueued(RequestStatus::CANCELED);
    if (m_authObserver) m_authDelegate->removeAuthObserver(m_authObserver);
}

void MessageRouter::onConnected(std::shared_ptr<TransportInterface> transport) {
    // Takes the same road as a transport's own call, so the work is done on the executor and ends
    // with the link.
    m_link->onConnected(std::move(transport));
}

void MessageRouter::onDisconnected(std::shared_ptr<TransportInterface> transport, ChangedReason reason) {
    m_link->onDisconnected(std::move(transport), reason);
}

void MessageRouter::onServerSideDisconnect(std::shared_ptr<TransportInterface> transport) {
    m_link->onServerSideDisconnect(std::move(transport));
}

void MessageRouter::handleConnected(const std::shared_ptr<TransportInterface>& transport) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A late event from a transport already replaced must not touch the state of the current one;
    // the other handlers make the same test.
    if (transport != m_transport) return;
    if (m_graceToken) m_scheduler->cancel(m_graceToken);
    m_graceToken = 0;
    // After a server-side disconnect that healed within the grace period the status is still
    // CONNECTED with SUCCESS, so this changes nothing and the observer is not called.
    setStatusLocked(Status::CONNECTED, ChangedReason::SUCCESS);
}

void MessageRouter::handleDisconnected(const std::shared_ptr<TransportInterface>& transport, ChangedReason reason) {
    std::shared_ptr<TransportInterface> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (transport != m_transport) return;
        dropTransportLocked(&old);
        // With a new try to follow, the observer hears two changes for the same reason, first
        // DISCONNECTED and then PENDING. For INVALID_AUTH it stays at DISCONNECTED until
        // handleAuthRefreshed().
        setStatusLocked(Status::DISCONNECTED, reason);
        if (m_enabled) {
            if (reason == ChangedReason::INVALID_AUTH) {
                // Another try only with a new token.
                m_waitingForAuth = true;
            } else {
                setStatusLocked(Status::PENDING, reason);
                startTransportLocked();
            }
        }
    }
    if (old) old->shutdown();
    failQueued(RequestStatus::NOT_CONNECTED);
}

// Replaces the transport without a status change at first. If the new one connects within
// m_gracePeriod the observer never hears of the switch; otherwise onGraceOver() reports PENDING.
void MessageRouter::handleServerSideDisconnect(const std::shared_ptr<TransportInterface>& transport) {
    std::shared_ptr<TransportInterface> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (transport != m_transport) return;
        dropTransportLocked(&old);
        if (m_enabled) {
            // The new link may come before anyone needs to hear of the old.
            startTransportLocked();
            // Weak pointers, so that a waiting timer keeps neither the transport nor the link
            // alive.
            std::weak_ptr<TransportInterface> next = m_transport;
            std::weak_ptr<Link> link = m_link;
            m_graceToken = m_scheduler->schedule(m_gracePeriod, [link, next] {
                if (auto strong = link.lock()) {
                    strong->post([next](MessageRouter* router) { router->onGraceOver(next.lock()); });
                }
            });
        } else {
            setStatusLocked(Status::DISCONNECTED, ChangedReason::SERVER_SIDE_DISCONNECT);
        }
    }
    // The queue is not failed here, unlike after other disconnects: what is still in it is left
    // for the new transport.
    if (old) old->shutdown();
}

void MessageRouter::onGraceOver(const std::shared_ptr<TransportInterface>& transport) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graceToken = 0;
    // Does nothing when the awaited transport is gone, has been replaced or is connected by now,
    // even if its connected event is still waiting on the executor.
    if (!transport || transport != m_transport || m_transport->isConnected()) return;
    setStatusLocked(Status::PENDING, ChangedReason::SERVER_SIDE_DISCONNECT);
}

void MessageRouter::consumeMessage(const std::string& contextId, const std::string& message) {
    std::shared_ptr<MessageRouterObserverInterface> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The observer is copied so that receive() runs without m_mutex; it may send a request or
        // ask for the status from there.
        observer = m_observer;
    }
    if (observer) observer->receive(contextId, message);
}

void MessageRouter::handleAuthRefreshed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refreshed token matters only after a disconnect for INVALID_AUTH; routine refreshes leave
    // a working link alone.
    if (!m_waitingForAuth || !m_enabled || m_transport) return;
    m_waitingForAuth = false;
    setStatusLocked(Status::PENDING, ChangedReason::INVALID_AUTH);
    startTransportLocked();
}

// Overwrites m_transport, so the caller must have dropped the old one. The link is passed twice,
// for the transport's events and for its messages.
void MessageRouter::startTransportLocked() {
    m_transport =
        m_transportFactory->createTransport(m_authDelegate, m_attachmentManager, m_gateway, m_link, m_link, m_queue);
    if (!m_transport) {
        ocsdkError(LogEntry(kTag, "startTransportFailed").d("reason", "nullTransport"));
        // Nothing tries again by itself after this; a new gateway, or disable() followed by
        // enable(), starts the next attempt.
        setStatusLocked(Status::DISCONNECTED, ChangedReason::INTERNAL_ERROR);
        return;
    }
    // Called with m_mutex held. An event raised from inside connect() is only posted by the link,
    // so its handler runs once the lock is free.
    m_transport->connect();
}

// Hands the transport to the caller, who shuts it down after releasing m_mutex. From here on its
// late events no longer match m_transport.
void MessageRouter::dropTransportLocked(std::shared_ptr<TransportInterface>* out) {
    *out = std::move(m_transport);
    m_transport.reset();
}

void MessageRouter::setStatusLocked(Status status, ChangedReason reason) {
    // The same status with another reason is still a change and is reported. The observer is
    // called with m_mutex held, so it must not call router methods that take this lock, such as
    // getConnectionStatus().
    if (status == m_status && reason == m_reason) return;
    m_status = status;
    m_reason = reason;
    ocsdkInfo(LogEntry(kTag, "connectionStatusChanged")
                  .d("status", static_cast<int>(status))
                  .d("reason", static_cast<int>(reason)));
    // Always on the executor, so observers hear the changes in order.
    if (m_observer) m_observer->onConnectionStatusChanged(status, {{m_engineType, status, reason}});
}

void MessageRouter::failQueued(RequestStatus status) {
    // Called without m_mutex, because a completed request may lead its owner straight back into
    // sendMessage(). Only requests still in the queue are completed here.
    for (auto& request : m_queue->takeAll()) request->sendCompleted(status);
}

std::shared_ptr<MessageRouterInterface> MessageRouterFactory::createMessageRouter(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<TransportFactoryInterface> transportFactory) {
    // Stays empty when the configuration has not been initialized, and create() then returns null
    // with the reason emptyGateway.
    std::string gateway;
    if (qvxCommon::utils::configuration::ConfigurationNode::isInitialized()) {
        qvxCommon::utils::configuration::ConfigurationNode::getRoot()["ozl"].getString("endpoint", &gateway);
    }
    return MessageRouter::create(std::move(authDelegate), std::move(attachmentManager), std::move(transportFactory),
                                 gateway, MessageRouter::CLOUD_ENGINE, DEFAULT_SERVER_SIDE_DISCONNECT_GRACE_PERIOD);
}

}  // namespace acl
}  // namespace orlinClientSDK
