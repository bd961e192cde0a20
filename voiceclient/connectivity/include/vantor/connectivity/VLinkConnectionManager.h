/* The device-messaging link's connection manager: keeps the link's
 * downchannel open on the voice client's HTTP/2 connection, retries it
 * with growing delays when it closes, and sends the queued upstream
 * messages, one request each, while the downchannel is up. One thread of
 * its own runs a four-state machine. Its observer gets every downstream
 * byte and every change of connectivity. */
#ifndef VANTOR_CONNECTIVITY_VLINK_CONNECTION_MANAGER_H
#define VANTOR_CONNECTIVITY_VLINK_CONNECTION_MANAGER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk/core/Connection.h"

namespace corvane {
namespace vantorApp {

class VLinkConnectionObserverInterface {
public:
    virtual ~VLinkConnectionObserverInterface() = default;
    // 1 when the link is connected, 0 when it no longer is. Called with the
    // manager's lock held: the observer must not call back into it.
    virtual void onConnectivityChanged(int connectivity) = 0;
    // A piece of a downstream message body, without the manager's lock.
    virtual void onDownstreamData(const uint8_t* bytes, size_t size) = 0;
};

/* The clock seam of the retry wait. */
class VLinkRetryWaiter {
public:
    virtual ~VLinkRetryWaiter() = default;
    /* Waits on `condition` (its `lock` held) until `delay` has passed or
     * `woken` holds; true when the delay ran out. */
    virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                      std::chrono::milliseconds delay, const std::function<bool()>& woken) = 0;
    static std::shared_ptr<VLinkRetryWaiter> steady();
};

class VLinkConnectionManager : public std::enable_shared_from_this<VLinkConnectionManager> {
public:
    using AuthDelegate = orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface;
    using Connection = orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionInterface;
    using RequestConfig = orlinClientSDK::qvxCommon::utils::http2::HTTP2RequestConfig;
    using Request = orlinClientSDK::qvxCommon::utils::http2::HTTP2RequestInterface;

    enum class State : int32_t {
        VLINK_CONNECTING = 0,
        VLINK_WAITING_TO_RETRY_CONNECTING = 1,
        VLINK_CONNECTED = 2,
        SHUTDOWN = 3,
    };
    static const char* stateName(State state);

    /* Empty (logged) without an endpoint, auth delegate or connection;
     * else connecting at once on its own thread. `waiter` is the retry
     * wait's clock; the steady clock when empty. */
    static std::shared_ptr<VLinkConnectionManager> create(
        const std::string& endpoint, std::shared_ptr<AuthDelegate> authDelegate, std::shared_ptr<Connection> connection,
        std::shared_ptr<VLinkConnectionObserverInterface> observer, std::shared_ptr<VLinkRetryWaiter> waiter = nullptr);
    ~VLinkConnectionManager();
    VLinkConnectionManager(const VLinkConnectionManager&) = delete;
    VLinkConnectionManager& operator=(const VLinkConnectionManager&) = delete;

    // Queues one upstream message; dropped (logged) unless connected.
    void handleSendingData(const uint8_t* bytes, size_t size);
    // Stops the machine and joins its thread (not from the observer).
    void shutdown();
    State state();

    // For the stream handlers.
    std::shared_ptr<Request> sendRequest(const RequestConfig& config);
    void onDownchannelConnected();
    void onDownchannelFinished();
    void onDataReceived(const uint8_t* bytes, size_t size);

private:
    VLinkConnectionManager(std::string endpoint, std::shared_ptr<AuthDelegate> authDelegate,
                           std::shared_ptr<Connection> connection,
                           std::shared_ptr<VLinkConnectionObserverInterface> observer,
                           std::shared_ptr<VLinkRetryWaiter> waiter);
    void loop();
    // `self` outlives the handler's lock (a parameter ends after the body).
    State handleVlinkConnecting(std::shared_ptr<VLinkConnectionManager> self);
    State handleWaitingToRetry();
    State handleVLinkConnected(std::shared_ptr<VLinkConnectionManager> self);
    bool setState(State state);  // with m_mutex held
    void tellConnectivity(int connectivity);

    State m_state = State::VLINK_CONNECTING;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_thread;
    const std::string m_endpoint;
    const std::shared_ptr<AuthDelegate> m_authDelegate;
    const std::shared_ptr<Connection> m_connection;
    const std::weak_ptr<VLinkConnectionObserverInterface> m_observer;
    const std::shared_ptr<VLinkRetryWaiter> m_waiter;
    std::deque<std::vector<uint8_t>> m_queue;
    int32_t m_attempt = 0;  // the worker thread's alone
};

}  // namespace vantorApp
}  // namespace corvane

#endif
