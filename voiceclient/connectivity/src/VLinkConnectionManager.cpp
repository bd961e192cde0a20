#include "vantor/connectivity/VLinkConnectionManager.h"

#include "clientsdk/Logger.h"
#include "clientsdk/TimingUtils.h"
#include "vantor/connectivity/VLinkStreamHandlers.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "VLinkConnectionManager";
using State = VLinkConnectionManager::State;

// One table for the process, built at start-up.
const orlinClientSDK::qvxCommon::utils::RetryTimer& retryTimer() {
    static const orlinClientSDK::qvxCommon::utils::RetryTimer timer({500, 2000, 5000, 10000, 20000, 45000, 90000});
    return timer;
}
const auto& g_retryTimerAtStartUp = retryTimer();

class SteadyWaiter : public VLinkRetryWaiter {
public:
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::chrono::milliseconds delay,
              const std::function<bool()>& woken) override {
        return !condition.wait_until(lock, std::chrono::steady_clock::now() + delay, woken);
    }
};

bool allowed(State from, State to) {
    switch (to) {
        case State::VLINK_CONNECTING:
            return from == State::VLINK_WAITING_TO_RETRY_CONNECTING || from == State::VLINK_CONNECTED;
        case State::VLINK_WAITING_TO_RETRY_CONNECTING:
            return from == State::VLINK_CONNECTING || from == State::VLINK_CONNECTED;
        case State::VLINK_CONNECTED:
            return from == State::VLINK_CONNECTING;
        case State::SHUTDOWN:
            return true;
    }
    return false;
}
}  // namespace

std::shared_ptr<VLinkRetryWaiter> VLinkRetryWaiter::steady() { return std::make_shared<SteadyWaiter>(); }

const char* VLinkConnectionManager::stateName(State state) {
    switch (state) {
        case State::VLINK_CONNECTING:
            return "VLINK_CONNECTING";
        case State::VLINK_WAITING_TO_RETRY_CONNECTING:
            return "VLINK_WAITING_TO_RETRY_CONNECTING";
        case State::VLINK_CONNECTED:
            return "VLINK_CONNECTED";
        case State::SHUTDOWN:
            return "SHUTDOWN";
    }
    return "UNKNOWN_STATE";
}

std::shared_ptr<VLinkConnectionManager> VLinkConnectionManager::create(
    const std::string& endpoint, std::shared_ptr<AuthDelegate> authDelegate, std::shared_ptr<Connection> connection,
    std::shared_ptr<VLinkConnectionObserverInterface> observer, std::shared_ptr<VLinkRetryWaiter> waiter) {
    const char* reason = endpoint.empty() ? "emptyEndpoint"
                         : !authDelegate  ? "nullAuthDelegate"
                         : !connection    ? "nullConnection"
                                          : nullptr;
    if (reason) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
        return nullptr;
    }
    std::shared_ptr<VLinkConnectionManager> manager(
        new VLinkConnectionManager(endpoint, std::move(authDelegate), std::move(connection), std::move(observer),
                                   waiter ? std::move(waiter) : VLinkRetryWaiter::steady()));
    manager->m_thread = std::thread(&VLinkConnectionManager::loop, manager.get());
    return manager;
}

VLinkConnectionManager::VLinkConnectionManager(std::string endpoint, std::shared_ptr<AuthDelegate> authDelegate,
                                               std::shared_ptr<Connection> connection,
                                               std::shared_ptr<VLinkConnectionObserverInterface> observer,
                                               std::shared_ptr<VLinkRetryWaiter> waiter)
    : m_endpoint(std::move(endpoint)),
      m_authDelegate(std::move(authDelegate)),
      m_connection(std::move(connection)),
      m_observer(observer),
      m_waiter(std::move(waiter)) {}

VLinkConnectionManager::~VLinkConnectionManager() {
    // The last reference may go on the worker thread itself (a handler it
    // made and dropped): it cannot join itself.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State::SHUTDOWN;
        m_condition.notify_all();
    }
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

VLinkConnectionManager::State VLinkConnectionManager::state() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// The worker holds the manager only while it makes and sends a stream (the
// stream then holds it too), and drops it only after its lock: when that
// was the last reference the destructor runs here and leaves this thread
// to end, which touches nothing of the manager any more.
void VLinkConnectionManager::loop() {
    const std::weak_ptr<VLinkConnectionManager> weak = weak_from_this();
    State state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    while (state != State::SHUTDOWN) {
        std::shared_ptr<VLinkConnectionManager> self = weak.lock();
        if (!self) return;
        switch (state) {
            case State::VLINK_CONNECTING:
                state = self->handleVlinkConnecting(std::move(self));
                break;
            case State::VLINK_WAITING_TO_RETRY_CONNECTING:
                self.reset();  // a retry wait keeps nothing alive
                state = handleWaitingToRetry();
                break;
            case State::VLINK_CONNECTED:
                state = self->handleVLinkConnected(std::move(self));
                break;
            case State::SHUTDOWN:
                break;
        }
    }
}

std::shared_ptr<VLinkConnectionManager::Request> VLinkConnectionManager::sendRequest(const RequestConfig& config) {
    return m_connection->createAndSendRequest(config);
}

State VLinkConnectionManager::handleVlinkConnecting(std::shared_ptr<VLinkConnectionManager> self) {
    auto handler = VLinkDownchannelHandler::create(m_endpoint, m_authDelegate, self);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!handler) {
        ocsdkError(LogEntry(kTag, "handleVlinkConnecting").m("createHandlerFailed"));
        setState(State::VLINK_WAITING_TO_RETRY_CONNECTING);
        return m_state;
    }
    handler.reset();
    m_condition.wait(lock, [this] { return m_state != State::VLINK_CONNECTING; });
    return m_state;
}

State VLinkConnectionManager::handleWaitingToRetry() {
    const std::chrono::milliseconds delay = retryTimer().calculateTimeToRetry(m_attempt);
    ++m_attempt;
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool timedOut = m_waiter->wait(lock, m_condition, delay,
                                         [this] { return m_state != State::VLINK_WAITING_TO_RETRY_CONNECTING; });
    if (timedOut && m_state == State::VLINK_WAITING_TO_RETRY_CONNECTING) setState(State::VLINK_CONNECTING);
    return m_state;
}

State VLinkConnectionManager::handleVLinkConnected(std::shared_ptr<VLinkConnectionManager> self) {
    std::unique_lock<std::mutex> lock(m_mutex);
    tellConnectivity(1);
    while (m_state == State::VLINK_CONNECTED) {
        if (m_queue.empty()) {
            m_condition.wait(lock);
            continue;
        }
        std::vector<uint8_t> message = std::move(m_queue.front());
        m_queue.pop_front();
        if (!VLinkUpstreamHandler::create(m_endpoint, m_authDelegate, self, std::move(message)))
            ocsdkError(LogEntry(kTag, "handleVLinkConnected").m("createHandlerFailed"));
    }
    tellConnectivity(0);
    return m_state;
}

void VLinkConnectionManager::tellConnectivity(int connectivity) {
    if (auto observer = m_observer.lock()) observer->onConnectivityChanged(connectivity);
}

bool VLinkConnectionManager::setState(State state) {
    if (state == m_state) return true;
    if (!allowed(m_state, state)) {
        ocsdkError(LogEntry(kTag, "setStateFailed")
                       .d("reason", "notAllowed")
                       .d("m_state", stateName(m_state))
                       .d("newState", stateName(state)));
        return false;
    }
    m_state = state;
    m_condition.notify_all();
    return true;
}

void VLinkConnectionManager::onDownchannelConnected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    setState(State::VLINK_CONNECTED);
}

void VLinkConnectionManager::onDownchannelFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    setState(State::VLINK_WAITING_TO_RETRY_CONNECTING);
}

void VLinkConnectionManager::onDataReceived(const uint8_t* bytes, size_t size) {
    if (auto observer = m_observer.lock()) observer->onDownstreamData(bytes, size);
}

void VLinkConnectionManager::handleSendingData(const uint8_t* bytes, size_t size) {
    if (!bytes) {
        ocsdkError(LogEntry(kTag, "handleSendingData").m("nullBytes"));
        return;
    }
    if (size == 0) {
        ocsdkError(LogEntry(kTag, "handleSendingData").m("invalidSize").d("size", 0));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::VLINK_CONNECTED) {
        ocsdkError(LogEntry(kTag, "handleSendingData").m("notConnnected"));
        return;
    }
    m_queue.emplace_back(bytes, bytes + size);
    m_condition.notify_all();
}

void VLinkConnectionManager::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::SHUTDOWN) {
            m_state = State::SHUTDOWN;
            m_condition.notify_all();
        }
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

}  // namespace vantorApp
}  // namespace corvane
