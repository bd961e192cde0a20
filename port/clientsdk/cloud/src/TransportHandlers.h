/* The requests a transport makes, each the source and sink of its HTTP/2
 * request: the downchannel, one per message (event), and the ping. They
 * call back into the transport through TransportEvents, held weakly. */
#ifndef CLIENTSDK_CLOUD_TRANSPORT_HANDLERS_H
#define CLIENTSDK_CLOUD_TRANSPORT_HANDLERS_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "EventBody.h"
#include "MessageParts.h"
#include "clientsdk/cloud/Transport.h"

namespace orlinClientSDK {
namespace acl {

class MessageRequestHandler;

class TransportEvents {
public:
    virtual ~TransportEvents() = default;
    virtual void onDownchannelResponse(long code) = 0;
    virtual void onDownchannelFinished(qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) = 0;
    virtual void onMessageFinished(const MessageRequestHandler* handler) = 0;
    virtual void onAuthFailure(const std::string& token) = 0;
    virtual void onPingFinished(long code) = 0;
};

// The header lines every request of the link carries.
std::vector<std::string> authorizationLines(const std::string& token);

// One stream's span on the tracer (none: nothing is traced); ends once.
class Span {
public:
    Span() = default;
    Span(std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer, std::string name, std::string streamId);
    void end(const std::string& outcome);

private:
    std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> m_tracer;
    std::string m_name;
    std::string m_streamId;
    std::atomic<bool> m_ended{false};
};

// The stream metric of a message: recorded once its body's bytes sent
// reach the message's threshold.
class StreamMetric {
public:
    StreamMetric(std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> recorder, std::string name,
                 uint64_t threshold);
    void onBytesSent(size_t count);

private:
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_recorder;
    const std::string m_name;
    const uint64_t m_threshold;
    uint64_t m_sent = 0;
    bool m_recorded = false;
    std::chrono::steady_clock::time_point m_firstByte;
};

class DownchannelHandler : public qvxCommon::utils::http2::HTTP2RequestSourceInterface,
                           public qvxCommon::utils::http2::HTTP2ResponseSinkInterface {
public:
    DownchannelHandler(std::string token, std::string contextId, std::weak_ptr<TransportEvents> events,
                       std::shared_ptr<MessageConsumerInterface> consumer,
                       std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
                       std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer);
    std::vector<std::string> getRequestHeaderLines() override { return authorizationLines(m_token); }
    qvxCommon::utils::http2::HTTP2SendDataResult onSendData(char*, size_t) override {
        return qvxCommon::utils::http2::HTTP2SendDataResult::complete();
    }
    bool onReceiveResponseCode(long responseCode) override;
    bool onReceiveHeaderLine(const std::string& line) override;
    qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes, size_t size) override;
    void onResponseFinished(qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override;

private:
    const std::string m_token;
    std::weak_ptr<TransportEvents> m_events;
    MessageParts m_parts;
    long m_code = 0;
    Span m_span;
};

class MessageRequestHandler : public qvxCommon::utils::http2::HTTP2RequestSourceInterface,
                              public qvxCommon::utils::http2::HTTP2ResponseSinkInterface,
                              public std::enable_shared_from_this<MessageRequestHandler> {
public:
    using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;

    MessageRequestHandler(std::shared_ptr<qvxCommon::qvx::MessageRequest> request, std::string token,
                          std::string contextId, std::weak_ptr<TransportEvents> events,
                          std::shared_ptr<MessageConsumerInterface> consumer,
                          std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
                          std::shared_ptr<SchedulerInterface> scheduler, std::chrono::milliseconds answerTimeout,
                          std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> recorder,
                          std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer,
                          const std::string& spanName);
    ~MessageRequestHandler() override;
    void setRequest(std::shared_ptr<qvxCommon::utils::http2::HTTP2RequestInterface> request);
    // Completes the message without a request (it could not be started).
    void fail(Status status);

    std::vector<std::string> getRequestHeaderLines() override;
    qvxCommon::utils::http2::HTTP2SendDataResult onSendData(char* bytes, size_t size) override;
    bool onReceiveResponseCode(long responseCode) override;
    bool onReceiveHeaderLine(const std::string& line) override;
    qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes, size_t size) override;
    void onResponseFinished(qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override;

private:
    void onAnswerTimeout();
    void complete(Status status);

    std::shared_ptr<qvxCommon::qvx::MessageRequest> m_message;
    const std::string m_token;
    std::weak_ptr<TransportEvents> m_events;
    MessageParts m_parts;
    EventBody m_body;
    std::shared_ptr<SchedulerInterface> m_scheduler;
    const std::chrono::milliseconds m_answerTimeout;
    long m_code = 0;
    bool m_multipartAnswer = false;
    std::string m_errorText;
    std::atomic<bool> m_completed{false};
    StreamMetric m_streamMetric;
    Span m_span;

    std::mutex m_mutex;
    std::weak_ptr<qvxCommon::utils::http2::HTTP2RequestInterface> m_request;
    SchedulerInterface::Token m_timeoutToken = 0;
    bool m_timedOut = false;
};

class PingHandler : public qvxCommon::utils::http2::HTTP2RequestSourceInterface,
                    public qvxCommon::utils::http2::HTTP2ResponseSinkInterface {
public:
    PingHandler(std::string token, std::weak_ptr<TransportEvents> events,
                std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer, std::string streamId)
        : m_token(std::move(token)),
          m_events(std::move(events)),
          m_span(std::move(tracer), "Ping", std::move(streamId)) {}
    std::vector<std::string> getRequestHeaderLines() override { return authorizationLines(m_token); }
    qvxCommon::utils::http2::HTTP2SendDataResult onSendData(char*, size_t) override {
        return qvxCommon::utils::http2::HTTP2SendDataResult::complete();
    }
    bool onReceiveResponseCode(long responseCode) override {
        m_code = responseCode;
        return true;
    }
    bool onReceiveHeaderLine(const std::string&) override { return true; }
    qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char*, size_t) override {
        return qvxCommon::utils::http2::HTTP2ReceiveDataStatus::SUCCESS;
    }
    void onResponseFinished(qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override;

private:
    const std::string m_token;
    std::weak_ptr<TransportEvents> m_events;
    long m_code = 0;
    Span m_span;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
