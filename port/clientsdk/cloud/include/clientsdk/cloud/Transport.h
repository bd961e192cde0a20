/* The link to the cloud: a transport keeps one HTTP/2 connection to a
 * gateway, holds its downchannel open, runs the post-connect work, then
 * sends the queued messages as events and pings while idle.
 *
 * A transport is used once: it retries making its link (back-off on the
 * retry table) until it is connected, and once connected and then lost it
 * tells its observers and is done; whoever owns it makes a new one. Its
 * observers are told on the transport's own thread. */
#ifndef CLIENTSDK_CLOUD_TRANSPORT_H
#define CLIENTSDK_CLOUD_TRANSPORT_H

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk/cloud/Scheduler.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

/* Traces the link's requests: one span per HTTP/2 stream, named by its
 * kind ("Downchannel", "Event", "PostConnect", "Ping") and keyed by the
 * stream's id. Called on the link's threads. */
class SpanTraceInterface {
public:
    virtual ~SpanTraceInterface() = default;
    virtual void startSpan(const std::string& name, const std::string& streamId) = 0;
    // Once per started span. The outcome: how the stream finished (an
    // event's: the status of its message).
    virtual void endSpan(const std::string& name, const std::string& streamId, const std::string& outcome) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace acl {

using ChangedReason = qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::ChangedReason;

// Takes every message (directive text) the cloud sends, with the id of the
// stream it came on (its attachments are filed under that context).
class MessageConsumerInterface {
public:
    virtual ~MessageConsumerInterface() = default;
    virtual void consumeMessage(const std::string& contextId, const std::string& message) = 0;
};

class TransportInterface;

class TransportObserverInterface {
public:
    virtual ~TransportObserverInterface() = default;
    virtual void onConnected(std::shared_ptr<TransportInterface> transport) = 0;
    virtual void onDisconnected(std::shared_ptr<TransportInterface> transport, ChangedReason reason) = 0;
    virtual void onServerSideDisconnect(std::shared_ptr<TransportInterface> transport) = 0;
};

class TransportInterface : public qvxCommon::utils::RequiresShutdown {
public:
    explicit TransportInterface(const std::string& name) : RequiresShutdown(name) {}
    // Starts making the link; false when already started or done.
    virtual bool connect() = 0;
    // Ends the link; observers are told (client request).
    virtual void disconnect() = 0;
    virtual bool isConnected() = 0;
    virtual bool isPendingDisconnected() = 0;
    // A message was added to the shared queue.
    virtual void onRequestEnqueued() = 0;
    // Cuts a retry wait short.
    virtual void onWakeConnectionRetry() = 0;
    // Pings now.
    virtual void onWakeVerifyConnectivity() = 0;
};

/* The messages waiting for the link, shared by the transports of one
 * router (a later transport sends what an earlier one left). */
class CLIENTSDK_CLOUD_EXPORT SynchronizedMessageRequestQueue {
public:
    void enqueue(std::shared_ptr<qvxCommon::qvx::MessageRequest> request);
    // None when empty.
    std::shared_ptr<qvxCommon::qvx::MessageRequest> dequeue();
    bool empty() const;
    size_t size() const;
    // Takes everything out.
    std::deque<std::shared_ptr<qvxCommon::qvx::MessageRequest>> takeAll();

private:
    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<qvxCommon::qvx::MessageRequest>> m_queue;
};

class TransportFactoryInterface {
public:
    virtual std::shared_ptr<TransportInterface> createTransport(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& gatewayURL, std::shared_ptr<MessageConsumerInterface> messageConsumer,
        std::shared_ptr<TransportObserverInterface> transportObserver,
        std::shared_ptr<SynchronizedMessageRequestQueue> sharedMessageRequestQueue) = 0;
    virtual ~TransportFactoryInterface() = default;
};

class HTTP2Transport : public TransportInterface {
public:
    struct CLIENTSDK_CLOUD_EXPORT Configuration {
        Configuration();
        // A ping after this long without one; the link is given up when the
        // ping gets no answer in time.
        std::chrono::milliseconds pingInterval;
        std::chrono::milliseconds pingTimeout;
        // How long an event may wait for its answer once its body is sent.
        std::chrono::milliseconds answerTimeout;
        // libcurl's limit for making the link (none is timed here).
        std::chrono::milliseconds connectionTimeout;
        // Waits between attempts to make the link, by attempt.
        std::vector<int> retryTable;
        // The clock; empty: a timer scheduler of the transport's own.
        std::shared_ptr<SchedulerInterface> scheduler;
    };

    /* None when a collaborator is missing (the post-connect factory, the
     * recorder and the tracer may be). The tracer gets every stream's span;
     * the recorder, for each message that names a stream metric and a
     * threshold, the metric of that name once the body's bytes sent reach
     * the threshold: one duration data point of the same name, the time
     * from the first byte sent. */
    CLIENTSDK_CLOUD_EXPORT static std::shared_ptr<HTTP2Transport> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate, const std::string& gateway,
        std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> http2Connection,
        std::shared_ptr<MessageConsumerInterface> messageConsumer,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        std::shared_ptr<TransportObserverInterface> transportObserver,
        std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
        std::shared_ptr<SynchronizedMessageRequestQueue> sharedRequestQueue, Configuration configuration = {},
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> spanTracer = nullptr);

    explicit HTTP2Transport(const std::string& name) : TransportInterface(name) {}
    virtual void addObserver(std::shared_ptr<TransportObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<TransportObserverInterface> observer) = 0;
    virtual std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> getHTTP2Connection() = 0;
};

/* Makes one HTTP/2 transport, on a new connection, per call. */
class CLIENTSDK_CLOUD_EXPORT HTTP2TransportFactory : public TransportFactoryInterface {
public:
    HTTP2TransportFactory(std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
                          std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
                          std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr,
                          std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> spanTracer = nullptr,
                          HTTP2Transport::Configuration configuration = {});
    std::shared_ptr<TransportInterface> createTransport(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& gatewayURL, std::shared_ptr<MessageConsumerInterface> messageConsumer,
        std::shared_ptr<TransportObserverInterface> transportObserver,
        std::shared_ptr<SynchronizedMessageRequestQueue> sharedMessageRequestQueue) override;

private:
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> m_connectionFactory;
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectFactoryInterface> m_postConnectFactory;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> m_spanTracer;
    HTTP2Transport::Configuration m_configuration;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
