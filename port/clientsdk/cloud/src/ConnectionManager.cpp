/*
 * Stands between the application and the message router: calls to enable, send or change the
 * gateway go down to the router, while its status reports and messages come up and are fanned out
 * to the registered observers. Reports arrive through small relay objects that hold a plain
 * pointer to the manager and can be cut from it. The manager remembers the last status under
 * m_mutex and calls observers from tasks on m_executor, each working on its own copy of the
 * observer set. Shutdown cuts the relays before it touches anything else.
 */
#include "clientsdk/cloud/ConnectionManager.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {
const char* const kTag = "QVXConnectionManager";
}  // namespace

/* The router's and the monitor's view of the manager: cut at shutdown. */
class QVXConnectionManager::RouterObserver : public MessageRouterObserverInterface {
public:
    explicit RouterObserver(QVXConnectionManager* manager) : m_manager(manager) {}
    // Calls are forwarded with this same mutex held, so cut() waits for one under way, and none
    // reaches the manager afterwards. It must not be called from inside a forwarded call, which
    // would lock the mutex twice.
    void cut() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manager = nullptr;
    }
    void onConnectionStatusChanged(Status status, const EngineStatuses& engines) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_manager) m_manager->onStatus(status, engines);
    }
    void receive(const std::string& contextId, const std::string& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_manager) m_manager->onMessage(contextId, message);
    }

private:
    std::mutex m_mutex;
    QVXConnectionManager* m_manager;
};

// The same relay for the internet monitor, with the same rule for cut().
class QVXConnectionManager::InternetObserver : public sdk::InternetConnectionObserverInterface {
public:
    explicit InternetObserver(QVXConnectionManager* manager) : m_manager(manager) {}
    void cut() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manager = nullptr;
    }
    void onConnectionStatusChanged(bool connected) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_manager) m_manager->onInternet(connected);
    }

private:
    std::mutex m_mutex;
    QVXConnectionManager* m_manager;
};

// Only the router is required; without a monitor the manager simply gets no hint that the network
// is back.
std::shared_ptr<QVXConnectionManager> QVXConnectionManager::create(
    std::shared_ptr<MessageRouterInterface> messageRouter, bool isEnabled,
    ConnectionStatusObservers connectionStatusObservers, MessageObservers messageObservers,
    std::shared_ptr<sdk::InternetConnectionMonitorInterface> internetConnectionMonitor) {
    if (!messageRouter) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullMessageRouter"));
        return nullptr;
    }
    std::shared_ptr<QVXConnectionManager> manager(
        new QVXConnectionManager(std::move(messageRouter), std::move(internetConnectionMonitor)));
    // The constructor only stores the router and makes the relays. Registering them here means
    // that reports can reach only a fully built manager.
    manager->init(isEnabled, std::move(connectionStatusObservers), std::move(messageObservers));
    return manager;
}

std::shared_ptr<sdk::QVXConnectionManagerInterface> QVXConnectionManager::createQVXConnectionManagerInterface(
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
    std::shared_ptr<MessageRouterInterface> messageRouter,
    std::shared_ptr<sdk::InternetConnectionMonitorInterface> internetConnectionMonitor) {
    if (!shutdownNotifier) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullShutdownNotifier"));
        return nullptr;
    }
    // Starts disabled and without observers; the caller adds them and then calls enable().
    auto manager = create(std::move(messageRouter), false, {}, {}, std::move(internetConnectionMonitor));
    if (manager) shutdownNotifier->addObserver(manager);
    return manager;
}

std::shared_ptr<sdk::MessageSenderInterface> QVXConnectionManager::createMessageSenderInterface(
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager) {
    // The same object under its sender interface, so messages sent through it take the manager's
    // path to the router.
    return connectionManager;
}

QVXConnectionManager::QVXConnectionManager(std::shared_ptr<MessageRouterInterface> router,
                                           std::shared_ptr<sdk::InternetConnectionMonitorInterface> monitor)
        : RequiresShutdown(kTag),
          m_router(std::move(router)),
          m_monitor(std::move(monitor)),
          m_routerObserver(std::make_shared<RouterObserver>(this)),
          m_internetObserver(std::make_shared<InternetObserver>(this)) {}

QVXConnectionManager::~QVXConnectionManager() {
    // Must run here, while the members still exist: the relays point at this object, and a base
    // class destructor could no longer reach this class's doShutdown().
    shutdown();
}

void QVXConnectionManager::init(bool isEnabled, ConnectionStatusObservers statusObservers,
                                MessageObservers messageObservers) {
    // The notification loops call each observer unchecked, so null entries are removed first.
    statusObservers.erase(nullptr);
    messageObservers.erase(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusObservers = std::move(statusObservers);
        m_messageObservers = std::move(messageObservers);
    }
    // The observer sets are filled and the relay is in place before enable(), so that the first
    // status change already has someone to go to.
    m_router->setObserver(m_routerObserver);
    if (m_monitor) m_monitor->addInternetConnectionObserver(m_internetObserver);
    if (isEnabled) enable();
}

void QVXConnectionManager::doShutdown() {
    // Cut first, so that whatever the router reports while shutting down no longer reaches the
    // manager.
    m_routerObserver->cut();
    m_internetObserver->cut();
    if (m_monitor) m_monitor->removeInternetConnectionObserver(m_internetObserver);
    m_router->setObserver(nullptr);
    m_router->doShutdown();
    // Taken only now: cut() may wait for a forwarded call that itself needs m_mutex, and holding
    // it earlier would deadlock the two.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled = false;
    m_statusObservers.clear();
    m_messageObservers.clear();
}

void QVXConnectionManager::enable() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled = true;
    }
    // Called without m_mutex, since a status report coming back through onStatus() needs it.
    // m_enabled records what was asked for, not whether the link is up.
    m_router->enable();
}

void QVXConnectionManager::disable() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled = false;
    }
    m_router->disable();
}

bool QVXConnectionManager::isEnabled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled;
}

// Does nothing when disabled, so it cannot switch the link on. It goes to the router directly,
// which leaves m_enabled true throughout.
void QVXConnectionManager::reconnect() {
    if (!isEnabled()) return;
    m_router->disable();
    m_router->enable();
}

// Answers from the last status the router reported, without asking the router, so it can lag
// slightly behind the link.
bool QVXConnectionManager::isConnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status == Status::CONNECTED;
}

void QVXConnectionManager::onWakeConnectionRetry() {
    m_router->onWakeConnectionRetry();
}

std::string QVXConnectionManager::getGatewayAddress() const {
    return m_router->getQVXGateway();
}

void QVXConnectionManager::sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) {
    m_router->sendMessage(std::move(request));
}

void QVXConnectionManager::setQVXGateway(const std::string& gatewayURL) {
    m_router->setQVXGateway(gatewayURL);
}

void QVXConnectionManager::addConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "addConnectionStatusObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding an observer twice has no effect and brings no second initial report.
    if (!m_statusObservers.insert(observer).second) return;
    const Status status = m_status;
    const ChangedReason reason = m_reason;
    const EngineStatuses engines = m_engines;
    // Posted under the same lock as the insert and the copies, so no change is missed: an earlier
    // one is in the copied status, a later one finds the observer in the set. Both forms of the
    // callback are called, first with the reason, then with the engines.
    m_executor.execute([observer, status, reason, engines] {
        observer->onConnectionStatusChanged(status, reason);
        observer->onConnectionStatusChanged(status, engines);
    });
}

void QVXConnectionManager::removeConnectionStatusObserver(
    std::shared_ptr<sdk::ConnectionStatusObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tasks already posted hold their own copy of the set, so an observer may still be called
    // after its removal.
    m_statusObservers.erase(observer);
}

void QVXConnectionManager::addMessageObserver(std::shared_ptr<sdk::MessageObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messageObservers.insert(std::move(observer));
}

void QVXConnectionManager::removeMessageObserver(std::shared_ptr<sdk::MessageObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messageObservers.erase(observer);
}

void QVXConnectionManager::onStatus(Status status, const EngineStatuses& engines) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The link's status is the best of its engines; its reason that engine's.
    ChangedReason reason = ChangedReason::NONE;
    // If the status is PENDING and the engines are one DISCONNECTED and one PENDING with
    // SERVER_SIDE_DISCONNECT, the reason is SERVER_SIDE_DISCONNECT. With several matches the last
    // one wins; with none it stays NONE.
    for (const auto& engine : engines) {
        if (engine.status == status) reason = engine.reason;
    }
    m_status = status;
    m_reason = reason;
    m_engines = engines;
    // The copy lets observers be added or removed while the task runs, and keeps those in it alive
    // until then.
    auto observers = m_statusObservers;
    m_executor.execute([observers, status, reason, engines] {
        for (const auto& observer : observers) {
            observer->onConnectionStatusChanged(status, reason);
            observer->onConnectionStatusChanged(status, engines);
        }
    });
}

void QVXConnectionManager::onMessage(const std::string& contextId, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto observers = m_messageObservers;
    qvxCommon::sdkInterfaces::MessageMetadata metadata;
    // The context id is the first part of the ids built by
    // AttachmentManager::generateAttachmentId(), so an observer needs it to find the message's
    // attachments.
    metadata.attachmentContextId = contextId;
    // Marked before the task is posted, so time spent waiting for the executor counts as after
    // receipt.
    metadata.timeMarks.emplace_back("received", std::chrono::steady_clock::now());
    m_executor.execute([observers, message, metadata] {
        for (const auto& observer : observers) observer->receive(message, metadata);
    });
}

void QVXConnectionManager::onInternet(bool connected) {
    // Only the return of the network matters here: it cuts the router's retry wait short. A loss
    // changes neither the stored status nor m_enabled.
    if (connected) m_router->onWakeConnectionRetry();
}

}  // namespace acl
}  // namespace orlinClientSDK
