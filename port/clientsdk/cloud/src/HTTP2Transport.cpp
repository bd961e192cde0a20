/* The transport's state machine, run by its own thread:
 *   INIT -> AUTHORIZING (a token) -> CONNECTING (the downchannel is asked)
 *   -> POST_CONNECTING (its 200 came; the post-connect work runs)
 *   -> CONNECTED (messages go out, pings while idle)
 * A failed attempt before POST_CONNECTING waits on the retry table
 * (WAITING_TO_RETRY) and tries again; a 403 ends the transport
 * (INVALID_AUTH). Once past CONNECTING, losing the downchannel ends it:
 * an ended stream as a server-side disconnect, anything else as a lost
 * link; a ping without answer as PING_TIMEDOUT. The end (DISCONNECTING)
 * closes the connection, which completes every request still open, stops
 * the post-connect work, and tells the observers once. */
#include <condition_variable>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "TransportHandlers.h"
#include "clientsdk/Logger.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/cloud/Status.h"
#include "port/port_thread_reaper.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::sdkInterfaces::AuthObserverInterface;
using qvxCommon::sdkInterfaces::PostConnectInterface;
using qvxCommon::sdkInterfaces::PostConnectObserverInterface;
using qvxCommon::utils::http2::HTTP2RequestConfig;
using qvxCommon::utils::http2::HTTP2RequestInterface;
using qvxCommon::utils::http2::HTTP2RequestType;
using qvxCommon::utils::http2::HTTP2ResponseFinishedStatus;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkDebug;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kTag = "HTTP2Transport";
// The downchannel has to answer with exactly this code, so a 204 counts as refused there, while a
// ping accepts any 2xx through isSuccess.
constexpr long kOk = 200;
constexpr long kForbidden = 403;

enum class State {
    INIT,
    AUTHORIZING,
    CONNECTING,
    WAITING_TO_RETRY,
    POST_CONNECTING,
    CONNECTED,
    DISCONNECTING,
    SHUTDOWN,
};

const char* stateName(State state) {
    switch (state) {
        case State::INIT:
            return "INIT";
        case State::AUTHORIZING:
            return "AUTHORIZING";
        case State::CONNECTING:
            return "CONNECTING";
        case State::WAITING_TO_RETRY:
            return "WAITING_TO_RETRY";
        case State::POST_CONNECTING:
            return "POST_CONNECTING";
        case State::CONNECTED:
            return "CONNECTED";
        case State::DISCONNECTING:
            return "DISCONNECTING";
        case State::SHUTDOWN:
            return "SHUTDOWN";
    }
    return "UNKNOWN";
}

bool isSuccess(long code) { return code >= 200 && code < 300; }

}  // namespace

// Times are in milliseconds: by default a ping goes out after 300 s, has 30 s to be answered, and
// the retry table climbs from 250 ms to 60 s in eight entries.
HTTP2Transport::Configuration::Configuration()
        : pingInterval(300000),
          pingTimeout(30000),
          answerTimeout(30000),
          connectionTimeout(60000),
          retryTable{250, 1000, 3000, 5000, 10000, 20000, 30000, 60000} {}

// Callbacks from the link, the timers and the auth delegate mostly just change fields under
// m_mutex and wake the transport's thread, which does the work in run(). Calls to the auth
// delegate, the connection, the post-connect work and the observers are made with m_mutex
// released: they can lead back into these methods, and the mutex is not recursive.
class HTTP2TransportImpl : public HTTP2Transport,
                           public TransportEvents,
                           public std::enable_shared_from_this<HTTP2TransportImpl> {
public:
    HTTP2TransportImpl(std::shared_ptr<sdk::AuthDelegateInterface> authDelegate, std::string gateway,
                       std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> connection,
                       std::shared_ptr<MessageConsumerInterface> consumer,
                       std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
                       std::shared_ptr<sdk::PostConnectFactoryInterface> postConnectFactory,
                       std::shared_ptr<SynchronizedMessageRequestQueue> queue, Configuration configuration,
                       std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                       std::shared_ptr<sdk::SpanTraceInterface> spanTracer)
            : HTTP2Transport(kTag),
              m_auth(std::move(authDelegate)),
              m_gateway(std::move(gateway)),
              m_connection(std::move(connection)),
              m_consumer(std::move(consumer)),
              m_attachmentManager(std::move(attachmentManager)),
              m_postConnectFactory(std::move(postConnectFactory)),
              m_queue(std::move(queue)),
              m_configuration(std::move(configuration)),
              m_metricRecorder(std::move(metricRecorder)),
              m_spanTracer(std::move(spanTracer)),
              m_scheduler(m_configuration.scheduler ? m_configuration.scheduler : createTimerScheduler()),
              m_retryTimer(m_configuration.retryTable) {}

    // Done here and not left to a base destructor, from which a virtual call could no longer reach
    // this class's doShutdown().
    ~HTTP2TransportImpl() override { shutdown(); }

    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object. It runs before the transport is handed out, so the observer list needs no lock
    // yet.
    void init(std::shared_ptr<TransportObserverInterface> observer) {
        if (observer) m_observers.push_back(observer);
        m_authObserver = std::make_shared<AuthObserver>(shared_from_this());
        m_auth->addAuthObserver(m_authObserver);
    }

    // TransportInterface
    bool connect() override {
        // The lock is held across the start of the thread, so run() cannot look at the state
        // before it has become AUTHORIZING.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::INIT) return false;
        auto self = shared_from_this();
        try {
            // The thread keeps the transport while it runs; shutdown ends it.
            m_thread = std::thread([self] { self->run(); });
        } catch (const std::system_error&) {
            // The state is still INIT here, so a later connect() may try again.
            ocsdkError(LogEntry(kTag, "connectFailed").d("reason", "threadNotStarted"));
            return false;
        }
        setStateLocked(State::AUTHORIZING);
        return true;
    }
    // Before connect() this does nothing, as endWith() ignores INIT; the transport can still be
    // connected afterwards.
    void disconnect() override { endWith(ChangedReason::OZL_CLIENT_REQUEST); }
    bool isConnected() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state == State::CONNECTED;
    }
    bool isPendingDisconnected() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state == State::DISCONNECTING;
    }
    // The request has to be in the shared queue before this call, because the woken thread looks
    // only at the queue.
    void onRequestEnqueued() override { poke(); }
    void onWakeConnectionRetry() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Outside this state a wake is dropped, so a late timer or an outside wake cannot shorten
        // a future wait.
        if (m_state != State::WAITING_TO_RETRY) return;
        m_retryDue = true;
        m_wake.notify_all();
    }
    void onWakeVerifyConnectivity() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is kept in whatever state it is set. A request made before CONNECTED, or while
        // another ping is open, leads to a ping as soon as one can go out.
        m_pingDue = true;
        m_wake.notify_all();
    }

    // HTTP2Transport
    void addObserver(std::shared_ptr<TransportObserverInterface> observer) override {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(m_observersMutex);
        m_observers.push_back(std::move(observer));
    }
    void removeObserver(std::shared_ptr<TransportObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_observersMutex);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> getHTTP2Connection() override {
        return m_connection;
    }

    // TransportEvents
    void onDownchannelResponse(long code) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer matters only while it is awaited; once the transport is ending or already
        // waiting to retry, it must not pull the state back.
        if (m_state != State::CONNECTING) return;
        if (code == kOk) {
            setStateLocked(State::POST_CONNECTING);
        } else if (code == kForbidden) {
            m_reason = ChangedReason::INVALID_AUTH;
            // Makes tearDown() report the refused token to the auth delegate, which cannot be done
            // here with the lock held.
            m_authFailed = true;
            setStateLocked(State::DISCONNECTING);
        } else {
            ocsdkError(LogEntry(kTag, "downchannelRefused").d("code", code));
            setStateLocked(State::WAITING_TO_RETRY);
        }
    }
    void onDownchannelFinished(HTTP2ResponseFinishedStatus status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ocsdkInfo(LogEntry(kTag, "downchannelFinished")
                      .d("status", qvxCommon::utils::http2::finishedStatusName(status))
                      .d("state", stateName(m_state)));
        // A refused attempt has already moved to WAITING_TO_RETRY when its stream ends, so it
        // falls to the default case and does not count as a second failure. The same case keeps
        // the streams closed by tearDown() from replacing the reason already set.
        switch (m_state) {
            case State::AUTHORIZING:
            case State::CONNECTING:
                setStateLocked(State::WAITING_TO_RETRY);
                break;
            case State::POST_CONNECTING:
            case State::CONNECTED:
                m_reason = status == HTTP2ResponseFinishedStatus::COMPLETE ? ChangedReason::SERVER_SIDE_DISCONNECT
                                                                           : ChangedReason::FAILURE_PROTOCOL_ERROR;
                setStateLocked(State::DISCONNECTING);
                break;
            default:
                break;
        }
    }
    // The handler names itself by its bare address, so the set is searched by pointer value.
    // Erasing gives up the transport's hold on it; a handler no longer in the set is ignored.
    void onMessageFinished(const MessageRequestHandler* handler) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
            if (it->get() == handler) {
                m_inFlight.erase(it);
                break;
            }
        }
    }
    void onAuthFailure(const std::string& token) override { m_auth->onAuthFailure(token); }
    void onPingFinished(long code) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the request is dropped, so that sendPing(), which may still be inside
        // createAndSendRequest() on the other thread, learns that this ping is over.
        m_pingAnswered = true;
        m_pingRequest.reset();
        if (m_pingTimeoutToken) m_scheduler->cancel(m_pingTimeoutToken);
        m_pingTimeoutToken = 0;
        // The ping's own fields are cleaned up in any state, but its result counts only on a
        // connected link.
        if (m_state != State::CONNECTED) return;
        if (isSuccess(code)) {
            m_pingScheduled = false;  // the next interval starts now
            m_wake.notify_all();
            return;
        }
        // An answer outside 2xx ends the link just as silence does: a 500 gives PING_TIMEDOUT, a
        // 403 INVALID_AUTH.
        m_reason = code == kForbidden ? ChangedReason::INVALID_AUTH : ChangedReason::PING_TIMEDOUT;
        setStateLocked(State::DISCONNECTING);
    }

    // The post-connect sender's road: at once, on this link.
    void sendPostConnectMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) {
        if (!request) return;
        bool usable = false;
        {
            // The lock covers only the check, because send() takes the same mutex itself. If the
            // state changes in between, the connection refuses the request or completes it when it
            // closes.
            std::lock_guard<std::mutex> lock(m_mutex);
            usable = m_state == State::POST_CONNECTING || m_state == State::CONNECTED;
        }
        if (!usable) {
            request->sendCompleted(Status::NOT_CONNECTED);
            return;
        }
        send(std::move(request), "PostConnect-");
    }

    void onAuthStateChange(AuthObserverInterface::State state) {
        // Only a refreshed token can help authorize(), which waits for one; the other auth states
        // leave the link as it is.
        if (state != AuthObserverInterface::State::REFRESHED) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authChanged = true;
        m_wake.notify_all();
    }
    void onPostConnectDone(bool succeeded) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A late or repeated result is dropped, so it can neither bring an ending transport back
        // to CONNECTED nor replace the reason of its end.
        if (m_state != State::POST_CONNECTING) return;
        if (succeeded) {
            setStateLocked(State::CONNECTED);
        } else {
            m_reason = ChangedReason::UNRECOVERABLE_ERROR;
            setStateLocked(State::DISCONNECTING);
        }
    }

protected:
    void doShutdown() override {
        // For a running transport this sends the thread into tearDown(), which the join below then
        // waits for. If it is already ending, the first reason stays.
        endWith(ChangedReason::OZL_CLIENT_REQUEST);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A transport never connected has no thread to run tearDown(), so the final state is
            // set here. It also makes a later connect() fail.
            if (m_state == State::INIT) m_state = State::SHUTDOWN;
        }
        bool fromOwnThread = false;
        if (m_thread.joinable()) {
            // This happens when an observer shuts the transport down from its callback, or when
            // the thread drops the last reference. A thread cannot join itself, and destroying a
            // joinable std::thread would terminate the process.
            if (std::this_thread::get_id() == m_thread.get_id()) {
                port::reapThread(std::move(m_thread));  // joined once it has ended
                fromOwnThread = true;
            } else {
                m_thread.join();
            }
        }
        if (m_authObserver) m_auth->removeAuthObserver(m_authObserver);
        // tearDown() has already closed the connection if the thread ran; this call covers a
        // transport that was never connected.
        m_connection->disconnect();
        // Nothing is told any more: the observers are let go, so one that
        // holds this transport (a transport shut down before it connected
        // tells nobody) is not kept alive by it. Shut down from its own
        // thread, that thread may still be telling its disconnection and
        // keeps them.
        if (!fromOwnThread) {
            std::lock_guard<std::mutex> lock(m_observersMutex);
            m_observers.clear();
        }
    }

private:
    // Holds the transport weakly, so that being registered with the auth delegate does not keep
    // the transport alive. A change that comes after its end finds nothing to lock and is dropped.
    class AuthObserver : public AuthObserverInterface {
    public:
        explicit AuthObserver(std::weak_ptr<HTTP2TransportImpl> transport) : m_transport(std::move(transport)) {}
        void onAuthStateChange(State state, Error) override {
            if (auto transport = m_transport.lock()) transport->onAuthStateChange(state);
        }

    private:
        std::weak_ptr<HTTP2TransportImpl> m_transport;
    };

    class PostConnectObserver : public PostConnectObserverInterface {
    public:
        explicit PostConnectObserver(std::weak_ptr<HTTP2TransportImpl> transport) : m_transport(std::move(transport)) {}
        void onPostConnected() override {
            if (auto transport = m_transport.lock()) transport->onPostConnectDone(true);
        }
        void onUnRecoverablePostConnectFailure() override {
            if (auto transport = m_transport.lock()) transport->onPostConnectDone(false);
        }

    private:
        std::weak_ptr<HTTP2TransportImpl> m_transport;
    };

    // Given to the post-connect work in place of the shared queue, which is served only in
    // CONNECTED, a state that this work has to finish first. When the transport is gone the
    // request is still completed, so its sender is not left waiting.
    class PostConnectSender : public sdk::MessageSenderInterface {
    public:
        explicit PostConnectSender(std::weak_ptr<HTTP2TransportImpl> transport) : m_transport(std::move(transport)) {}
        void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) override {
            if (auto transport = m_transport.lock()) {
                transport->sendPostConnectMessage(std::move(request));
            } else if (request) {
                request->sendCompleted(Status::NOT_CONNECTED);
            }
        }

    private:
        std::weak_ptr<HTTP2TransportImpl> m_transport;
    };

    void poke() {
        // Taking the mutex just to notify matters: otherwise the notice could fall between the
        // thread's check of its wait condition and its going to sleep, and the new request would
        // lie in the queue until something else wakes it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }

    // The first reason wins: once DISCONNECTING is set, later calls change nothing, so observers
    // hear what really ended the link.
    void endWith(ChangedReason reason) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::INIT || m_state == State::DISCONNECTING || m_state == State::SHUTDOWN) return;
        m_reason = reason;
        setStateLocked(State::DISCONNECTING);
    }

    // The caller must hold m_mutex. Clearing m_entered makes run() do the entry work of the new
    // state; setting the state it already has does nothing and does not repeat that work.
    void setStateLocked(State state) {
        if (m_state == state) return;
        ocsdkDebug(LogEntry(kTag, "setState").d("from", stateName(m_state)).d("to", stateName(state)));
        m_state = state;
        m_entered = false;
        m_wake.notify_all();
    }

    // Each step is called with the lock held and returns with it held, though it may release it in
    // between. The state can therefore differ after any step, and the loop reads it afresh each
    // round.
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_state != State::SHUTDOWN) {
            const State state = m_state;
            const bool entering = !m_entered;
            // Marked before the entry work, not after: that work releases the lock, and a state
            // change made meanwhile clears the flag again. Setting it later would wipe out that
            // change's entry.
            m_entered = true;
            switch (state) {
                case State::INIT:
                    m_wake.wait(lock, [this] { return m_state != State::INIT; });
                    break;
                case State::AUTHORIZING:
                    authorize(lock);
                    break;
                case State::CONNECTING:
                    if (entering) openDownchannel(lock);
                    // m_entered is tested as well, so a state that was left and set again before
                    // this thread woke is still entered anew.
                    m_wake.wait(lock, [this, state] { return m_state != state || !m_entered; });
                    break;
                case State::WAITING_TO_RETRY:
                    if (entering) scheduleRetry(lock);
                    m_wake.wait(lock, [this, state] { return m_state != state || m_retryDue || !m_entered; });
                    // The retry goes back to AUTHORIZING and not straight to CONNECTING, so each
                    // attempt asks for the token again and picks up a refreshed one.
                    if (m_state == state && m_retryDue) setStateLocked(State::AUTHORIZING);
                    break;
                case State::POST_CONNECTING:
                    if (entering) startPostConnect(lock);
                    m_wake.wait(lock, [this, state] { return m_state != state || !m_entered; });
                    break;
                case State::CONNECTED:
                    if (entering) announceConnected(lock);
                    serveConnected(lock);
                    break;
                case State::DISCONNECTING:
                    tearDown(lock);
                    return;
                case State::SHUTDOWN:
                    break;
            }
        }
    }

    void authorize(std::unique_lock<std::mutex>& lock) {
        // Cleared before the token is asked for. A refresh that arrives during the unlocked call
        // then sets it again, and the wait below returns at once instead of missing it.
        m_authChanged = false;
        lock.unlock();
        const std::string token = m_auth->getAuthToken();
        lock.lock();
        // While the lock was free, endWith() may have moved the state on; the token is then not
        // used.
        if (m_state != State::AUTHORIZING) return;
        if (!token.empty()) {
            m_token = token;
            setStateLocked(State::CONNECTING);
            return;
        }
        ocsdkInfo(LogEntry(kTag, "waitingForToken"));
        // Returning with the state unchanged makes run() call this method again, which asks for
        // the token once more.
        m_wake.wait(lock, [this] { return m_state != State::AUTHORIZING || m_authChanged; });
    }

    void openDownchannel(std::unique_lock<std::mutex>& lock) {
        const std::string token = m_token;
        lock.unlock();
        HTTP2RequestConfig config(HTTP2RequestType::GET, m_gateway + DIRECTIVES_PATH, "Downchannel-");
        config.setConnectionTimeout(m_configuration.connectionTimeout);
        config.setIntermittentTransferExpected();
        // One handler both supplies the request's headers and takes its response. It gets the
        // transport as its event sink, through which the answer and the end of the stream come
        // back as state changes.
        auto handler = std::make_shared<DownchannelHandler>(token, config.getId(), shared_from_this(), m_consumer,
                                                            m_attachmentManager, m_spanTracer);
        config.setRequestSource(handler);
        config.setResponseSink(handler);
        auto request = m_connection->createAndSendRequest(config);
        lock.lock();
        if (!request) {
            // The check guards against an end requested while the lock was free, which must not
            // turn into a retry.
            if (m_state == State::CONNECTING) setStateLocked(State::WAITING_TO_RETRY);
            return;
        }
        // Kept so that scheduleRetry() can cancel a stream still open from a refused attempt.
        m_downchannel = request;
    }

    void scheduleRetry(std::unique_lock<std::mutex>& lock) {
        // Forgets a wake left from an earlier wait; otherwise this one would end at once and skip
        // its delay.
        m_retryDue = false;
        auto downchannel = std::move(m_downchannel);
        // The first failure asks for the delay of attempt 0, the second for attempt 1. The counter
        // has already moved on when it is logged, so the log counts from 1.
        const auto delay = m_retryTimer.calculateTimeToRetry(m_attempt++);
        ocsdkInfo(LogEntry(kTag, "retryScheduled").d("attempt", m_attempt).d("delayMs", delay.count()));
        // The timer holds the transport weakly, so a pending retry of up to a minute or so does
        // not keep it alive.
        std::weak_ptr<HTTP2TransportImpl> weak = shared_from_this();
        m_retryToken = m_scheduler->schedule(delay, [weak] {
            if (auto self = weak.lock()) self->onWakeConnectionRetry();
        });
        lock.unlock();
        // Cancelling can bring onDownchannelFinished(), which needs the mutex, so the request was
        // moved out under the lock and is cancelled without it.
        if (downchannel) downchannel->cancel();
        lock.lock();
    }

    void startPostConnect(std::unique_lock<std::mutex>& lock) {
        // The downchannel was accepted, so failures after this start again from the shortest
        // delay.
        m_attempt = 0;
        if (!m_postConnectFactory) {
            setStateLocked(State::CONNECTED);
            return;
        }
        // The work may send messages or report its result before doPostConnect() returns, and both
        // of these take the mutex.
        lock.unlock();
        auto postConnect = m_postConnectFactory->createPostConnect();
        auto self = shared_from_this();
        const bool started = postConnect && postConnect->doPostConnect(std::make_shared<PostConnectSender>(self),
                                                                      std::make_shared<PostConnectObserver>(self));
        lock.lock();
        // Stored even if the state has changed meanwhile, because tearDown() takes it from here to
        // stop work that has already started.
        m_postConnect = postConnect;
        // If the work already reported a result, or the link was lost, the state has moved on and
        // that outcome stands.
        if (!started && m_state == State::POST_CONNECTING) {
            ocsdkError(LogEntry(kTag, "postConnectFailed").d("reason", postConnect ? "notStarted" : "nullPostConnect"));
            m_reason = ChangedReason::INTERNAL_ERROR;
            setStateLocked(State::DISCONNECTING);
        }
    }

    void announceConnected(std::unique_lock<std::mutex>& lock) {
        ocsdkInfo(LogEntry(kTag, "connected").d("gateway", m_gateway));
        m_wasConnected = true;
        lock.unlock();
        // Goes through a copy of the list, so an observer may add or remove observers from within
        // its callback.
        for (auto& observer : observers()) observer->onConnected(shared_from_this());
        lock.lock();
    }

    void serveConnected(std::unique_lock<std::mutex>& lock) {
        // Starts one interval timer at a time. The flag goes back to false when a ping succeeds,
        // so the next interval counts from the answer and not from the sending.
        if (!m_pingScheduled) {
            m_pingScheduled = true;
            std::weak_ptr<HTTP2TransportImpl> weak = shared_from_this();
            m_pingToken = m_scheduler->schedule(m_configuration.pingInterval, [weak] {
                if (auto self = weak.lock()) self->onWakeVerifyConnectivity();
            });
        }
        // With a ping still open the request for another stays noted, and it is served on the
        // round that follows the answer.
        if (m_pingDue && !m_pingRequest) {
            m_pingDue = false;
            sendPing(lock);
        }
        // The state is read again for each message because the lock is free during send(). When
        // the link ends midway, the remaining messages stay in the shared queue instead of being
        // taken out for a dead link.
        while (m_state == State::CONNECTED) {
            auto request = m_queue->dequeue();
            if (!request) break;
            lock.unlock();
            send(std::move(request), "Event-");
            lock.lock();
        }
        // Each condition matches work done above: leaving the state, sending a message, sending a
        // ping, or starting a new interval. A new kind of work needs its condition here too, or
        // the thread sleeps through it.
        m_wake.wait(lock, [this] {
            return m_state != State::CONNECTED || !m_queue->empty() || (m_pingDue && !m_pingRequest) ||
                   !m_pingScheduled;
        });
    }

    void sendPing(std::unique_lock<std::mutex>& lock) {
        // A ping asked for from outside replaces the scheduled one, so the timer must not fire for
        // a second ping right behind it.
        if (m_pingToken) m_scheduler->cancel(m_pingToken);
        m_pingToken = 0;
        const std::string token = m_token;
        // Has to be reset before the lock is released, since the answer may come before
        // createAndSendRequest() returns.
        m_pingAnswered = false;
        lock.unlock();
        HTTP2RequestConfig config(HTTP2RequestType::GET, m_gateway + PING_PATH, "Ping-");
        auto handler = std::make_shared<PingHandler>(token, shared_from_this(), m_spanTracer, config.getId());
        config.setRequestSource(handler);
        config.setResponseSink(handler);
        auto request = m_connection->createAndSendRequest(config);
        lock.lock();
        // The answer may have come while the lock was free: that ping is over,
        // and keeping its request would block the next ping and time it out.
        if (!request || m_pingAnswered) return;
        m_pingRequest = request;
        std::weak_ptr<HTTP2TransportImpl> weak = shared_from_this();
        m_pingTimeoutToken = m_scheduler->schedule(m_configuration.pingTimeout, [weak] {
            if (auto self = weak.lock()) self->onPingTimeout();
        });
    }

    void onPingTimeout() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pingTimeoutToken = 0;
        // An empty m_pingRequest means the answer won the race against this timer, so the link is
        // still good.
        if (m_state != State::CONNECTED || !m_pingRequest) return;
        ocsdkError(LogEntry(kTag, "pingTimedOut"));
        m_reason = ChangedReason::PING_TIMEDOUT;
        setStateLocked(State::DISCONNECTING);
    }

    // Starts one message on the link; off the lock.
    void send(std::shared_ptr<qvxCommon::qvx::MessageRequest> request, const char* prefix) {
        // An unresolved request is replaced by its resolved form, and everything below, including
        // the handler, works with that one.
        if (!request->isResolved()) {
            request = request->resolveRequest("");
            if (!request) return;
        }
        const std::string extension = request->getUriPathExtension();
        // A request can name its own path on the gateway; without one it goes to the common events
        // path.
        HTTP2RequestConfig config(HTTP2RequestType::POST, m_gateway + (extension.empty() ? EVENTS_PATH : extension),
                                  prefix);
        config.setConnectionTimeout(m_configuration.connectionTimeout);
        std::string token;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            token = m_token;
        }
        // "Event-" has 6 characters and gives "Event"; "PostConnect-" has 12 and gives
        // "PostConnect". The prefix must not be empty, or the length would wrap below zero.
        const std::string spanName(prefix, std::strlen(prefix) - 1);  // the prefix without its "-"
        auto handler = std::make_shared<MessageRequestHandler>(request, token, config.getId(), shared_from_this(),
                                                               m_consumer, m_attachmentManager, m_scheduler,
                                                               m_configuration.answerTimeout, m_metricRecorder,
                                                               m_spanTracer, spanName);
        config.setRequestSource(handler);
        config.setResponseSink(handler);
        {
            // Goes in before the request starts: a quick request may finish inside
            // createAndSendRequest(), and onMessageFinished() has to find its handler then. Added
            // afterwards, it would stay in the set until the transport ends.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inFlight.insert(handler);
        }
        auto started = m_connection->createAndSendRequest(config);
        if (!started) {
            // No stream exists to report an end, so the handler is failed by hand and the sender
            // still gets a result.
            handler->fail(Status::NOT_CONNECTED);
            return;
        }
        // Gives the handler its running request, which does not exist yet when the handler is
        // made.
        handler->setRequest(started);
    }

    void tearDown(std::unique_lock<std::mutex>& lock) {
        // What the unlocked part below needs is copied or moved out first, while the lock still
        // keeps it consistent.
        const ChangedReason reason = m_reason;
        const bool wasConnected = m_wasConnected;
        const bool authFailed = m_authFailed;
        const std::string token = m_token;
        // A token of 0 means nothing is scheduled, so only timers that were really set are
        // cancelled.
        for (auto token : {m_pingToken, m_pingTimeoutToken, m_retryToken}) {
            if (token) m_scheduler->cancel(token);
        }
        m_pingToken = m_pingTimeoutToken = m_retryToken = 0;
        auto postConnect = std::move(m_postConnect);
        lock.unlock();
        ocsdkInfo(LogEntry(kTag, "disconnecting").d("reason", reasonName(reason)).d("wasConnected", wasConnected));
        // Only a 403 on the downchannel sets this flag; the delegate is told which token was
        // refused.
        if (authFailed) m_auth->onAuthFailure(token);
        // The post-connect work is aborted while the link closes: closing
        // completes every request still open, so nothing the work waits for
        // is left pending, whatever it waits on.
        std::thread aborter;
        if (postConnect) aborter = std::thread([postConnect] { postConnect->onDisconnect(); });
        m_connection->disconnect();
        // Joined before the observers hear of the end, so by then the post-connect work has
        // returned from onDisconnect().
        if (aborter.joinable()) aborter.join();
        auto self = shared_from_this();
        // The state is still DISCONNECTING during these calls, so an observer that asks
        // isPendingDisconnected() gets true. An observer may call disconnect() here, which then
        // changes nothing.
        for (auto& observer : observers()) {
            if (reason == ChangedReason::SERVER_SIDE_DISCONNECT) {
                observer->onServerSideDisconnect(self);
            } else {
                observer->onDisconnected(self, reason);
            }
        }
        lock.lock();
        // The handlers hold the transport as their event sink and the transport holds them here;
        // letting go of them breaks that circle.
        m_inFlight.clear();
        m_downchannel.reset();
        m_pingRequest.reset();
        // Set directly and last, after the requests are released: run() returns after this method
        // and has no entry work left to do.
        m_state = State::SHUTDOWN;
        m_wake.notify_all();
    }

    static std::string reasonName(ChangedReason reason) {
        // Uses the reason's stream operator, so the log shows the same text as elsewhere.
        std::ostringstream out;
        out << reason;
        return out.str();
    }

    std::vector<std::shared_ptr<TransportObserverInterface>> observers() {
        // Returns a copy, so the list's lock is not held while observers are called.
        std::lock_guard<std::mutex> lock(m_observersMutex);
        return m_observers;
    }

    const std::shared_ptr<sdk::AuthDelegateInterface> m_auth;
    const std::string m_gateway;
    const std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> m_connection;
    const std::shared_ptr<MessageConsumerInterface> m_consumer;
    const std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> m_attachmentManager;
    const std::shared_ptr<sdk::PostConnectFactoryInterface> m_postConnectFactory;
    const std::shared_ptr<SynchronizedMessageRequestQueue> m_queue;
    // Must stay declared before m_scheduler and m_retryTimer. Members are initialised in the order
    // of declaration, and both of those read this one.
    const Configuration m_configuration;
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    const std::shared_ptr<sdk::SpanTraceInterface> m_spanTracer;
    const std::shared_ptr<SchedulerInterface> m_scheduler;
    const qvxCommon::utils::RetryTimer m_retryTimer;
    // Kept because removeAuthObserver() needs the same object that was added.
    std::shared_ptr<AuthObserver> m_authObserver;

    // Guards only the observer list. It is separate from m_mutex, so the list can be copied or
    // changed without touching the state.
    std::mutex m_observersMutex;
    std::vector<std::shared_ptr<TransportObserverInterface>> m_observers;

    // Guards the fields below, apart from the thread object; m_wake is always waited on with it.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    State m_state = State::INIT;
    // Whether the thread has begun the entry work of the current state.
    bool m_entered = false;
    // Set together with the change to DISCONNECTING, and read by tearDown() to tell the observers.
    ChangedReason m_reason = ChangedReason::NONE;
    bool m_authChanged = false;
    bool m_authFailed = false;
    bool m_retryDue = false;
    bool m_wasConnected = false;
    // Failed attempts since a downchannel was last accepted; picks the next delay.
    int m_attempt = 0;
    std::string m_token;
    std::shared_ptr<HTTP2RequestInterface> m_downchannel;
    std::shared_ptr<PostConnectInterface> m_postConnect;
    // Keeps the handlers of started messages alive and is emptied one by one as they finish, the
    // rest in tearDown().
    std::set<std::shared_ptr<MessageRequestHandler>> m_inFlight;
    // An interval timer is running, or the ping it led to has not yet been answered with success.
    bool m_pingScheduled = false;
    // A ping was asked for, by the timer or from outside, and has not been sent yet.
    bool m_pingDue = false;
    bool m_pingAnswered = false;  // the last ping sent has finished
    std::shared_ptr<HTTP2RequestInterface> m_pingRequest;
    SchedulerInterface::Token m_pingToken = 0;
    SchedulerInterface::Token m_pingTimeoutToken = 0;
    SchedulerInterface::Token m_retryToken = 0;
    std::thread m_thread;
};

// Checks the parts the transport cannot work without and logs the first one missing. The observer
// and the post-connect factory may be null: init() skips a null observer, and without a factory
// the link goes straight from POST_CONNECTING to CONNECTED.
std::shared_ptr<HTTP2Transport> HTTP2Transport::create(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate, const std::string& gateway,
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> http2Connection,
    std::shared_ptr<MessageConsumerInterface> messageConsumer,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<TransportObserverInterface> transportObserver,
    std::shared_ptr<sdk::PostConnectFactoryInterface> postConnectFactory,
    std::shared_ptr<SynchronizedMessageRequestQueue> sharedRequestQueue, Configuration configuration,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<sdk::SpanTraceInterface> spanTracer) {
    const char* missing = !authDelegate         ? "nullAuthDelegate"
                          : gateway.empty()     ? "emptyGateway"
                          : !http2Connection    ? "nullHTTP2Connection"
                          : !messageConsumer    ? "nullMessageConsumer"
                          : !attachmentManager  ? "nullAttachmentManager"
                          : !sharedRequestQueue ? "nullRequestQueue"
                                                : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    auto transport = std::make_shared<HTTP2TransportImpl>(
        std::move(authDelegate), gateway, std::move(http2Connection), std::move(messageConsumer),
        std::move(attachmentManager), std::move(postConnectFactory), std::move(sharedRequestQueue),
        std::move(configuration), std::move(metricRecorder), std::move(spanTracer));
    // Has to follow make_shared, because the auth observer needs a weak pointer to the finished
    // transport. The observer is added before connect() can be called, so it misses no event.
    transport->init(std::move(transportObserver));
    return transport;
}

// Only stores the request; the transport that serves the queue still has to be told through
// onRequestEnqueued(). A null entry must not go in, since dequeue() uses null to mean an empty
// queue.
void SynchronizedMessageRequestQueue::enqueue(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(request));
}

// Oldest first, with null for an empty queue. Testing and taking happen under one lock, so two
// transports sharing the queue cannot get the same request.
std::shared_ptr<qvxCommon::qvx::MessageRequest> SynchronizedMessageRequestQueue::dequeue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) return nullptr;
    auto request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
}

// The answer may be outdated as soon as it returns, so a caller that wants a request should call
// dequeue() and test for null.
bool SynchronizedMessageRequestQueue::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty();
}

size_t SynchronizedMessageRequestQueue::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

std::deque<std::shared_ptr<qvxCommon::qvx::MessageRequest>> SynchronizedMessageRequestQueue::takeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<std::shared_ptr<qvxCommon::qvx::MessageRequest>> all;
    // The swap empties the queue in one step: a request added at the same moment is either in the
    // returned list or still queued, never lost or in both.
    all.swap(m_queue);
    return all;
}

HTTP2TransportFactory::HTTP2TransportFactory(
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
    std::shared_ptr<sdk::PostConnectFactoryInterface> postConnectFactory,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<sdk::SpanTraceInterface> spanTracer, HTTP2Transport::Configuration configuration)
        : m_connectionFactory(std::move(connectionFactory)),
          m_postConnectFactory(std::move(postConnectFactory)),
          m_metricRecorder(std::move(metricRecorder)),
          m_spanTracer(std::move(spanTracer)),
          m_configuration(std::move(configuration)) {}

// Can be called again for each new link. The factory's own parts are copied into the transport and
// not moved, so they remain for the next one.
std::shared_ptr<TransportInterface> HTTP2TransportFactory::createTransport(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    const std::string& gatewayURL, std::shared_ptr<MessageConsumerInterface> messageConsumer,
    std::shared_ptr<TransportObserverInterface> transportObserver,
    std::shared_ptr<SynchronizedMessageRequestQueue> sharedMessageRequestQueue) {
    if (!m_connectionFactory) {
        ocsdkError(LogEntry("HTTP2TransportFactory", "createTransportFailed").d("reason", "nullConnectionFactory"));
        return nullptr;
    }
    // Every transport gets a connection of its own, because a transport closes its connection when
    // it ends.
    auto connection = m_connectionFactory->createHTTP2Connection();
    if (!connection) {
        ocsdkError(LogEntry("HTTP2TransportFactory", "createTransportFailed").d("reason", "nullConnection"));
        return nullptr;
    }
    // The remaining arguments are checked in create(), so null can come back from here too. The
    // queue is passed on and not made here, which lets messages outlive one transport and go out
    // on the next.
    return HTTP2Transport::create(std::move(authDelegate), gatewayURL, std::move(connection),
                                  std::move(messageConsumer), std::move(attachmentManager),
                                  std::move(transportObserver), m_postConnectFactory,
                                  std::move(sharedMessageRequestQueue), m_configuration, m_metricRecorder,
                                  m_spanTracer);
}

}  // namespace acl
}  // namespace orlinClientSDK
