#include "TransportHandlers.h"

#include <cctype>

#include "clientsdk/Logger.h"
#include "clientsdk/cloud/Status.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::utils::http2::HTTP2ReceiveDataStatus;
using qvxCommon::utils::http2::HTTP2ResponseFinishedStatus;
using qvxCommon::utils::http2::HTTP2SendDataResult;
using qvxCommon::utils::http2::HTTP2SendStatus;
using qvxCommon::utils::logger::LogEntry;
using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;

namespace {

const char* const kTag = "HTTP2Transport";
constexpr size_t kMaxErrorText = 65536;
constexpr long kForbidden = 403;

// The value of a "Content-Type:" line; "" for any other line.
std::string contentTypeOf(const std::string& line) {
    static const std::string name = "content-type:";
    if (line.size() < name.size()) return "";
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return "";
    }
    const auto start = line.find_first_not_of(" \t", name.size());
    return start == std::string::npos ? "" : line.substr(start);
}

bool isSuccess(long code) { return code >= 200 && code < 300; }

}  // namespace

std::vector<std::string> authorizationLines(const std::string& token) { return {"Authorization: Bearer " + token}; }

Span::Span(std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer, std::string name, std::string streamId)
    : m_tracer(std::move(tracer)), m_name(std::move(name)), m_streamId(std::move(streamId)) {
    if (m_tracer) m_tracer->startSpan(m_name, m_streamId);
}

void Span::end(const std::string& outcome) {
    if (!m_tracer || m_ended.exchange(true)) return;
    m_tracer->endSpan(m_name, m_streamId, outcome);
}

StreamMetric::StreamMetric(std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> recorder,
                           std::string name, uint64_t threshold)
    : m_recorder(std::move(recorder)), m_name(std::move(name)), m_threshold(threshold) {}

void StreamMetric::onBytesSent(size_t count) {
    if (!m_recorder || m_name.empty() || m_threshold == 0 || m_recorded || count == 0) return;
    if (m_sent == 0) m_firstByte = std::chrono::steady_clock::now();
    m_sent += count;
    if (m_sent < m_threshold) return;
    m_recorded = true;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_firstByte);
    auto event = qvxCommon::utils::metrics::MetricEventBuilder()
                     .setActivityName(m_name)
                     .addDataPoint(qvxCommon::utils::metrics::DataPointDurationBuilder(elapsed).setName(m_name).build())
                     .build();
    if (event) m_recorder->recordMetric(event);
}

DownchannelHandler::DownchannelHandler(
    std::string token, std::string contextId, std::weak_ptr<TransportEvents> events,
    std::shared_ptr<MessageConsumerInterface> consumer,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer)
    : m_token(std::move(token)),
      m_events(std::move(events)),
      m_parts(contextId, std::move(consumer), std::move(attachmentManager)),
      m_span(std::move(tracer), "Downchannel", contextId) {}

bool DownchannelHandler::onReceiveResponseCode(long responseCode) {
    m_code = responseCode;
    if (auto events = m_events.lock()) events->onDownchannelResponse(responseCode);
    return true;
}

bool DownchannelHandler::onReceiveHeaderLine(const std::string& line) {
    const std::string type = contentTypeOf(line);
    if (!type.empty()) m_parts.setContentType(type);
    return true;
}

HTTP2ReceiveDataStatus DownchannelHandler::onReceiveData(const char* bytes, size_t size) {
    // Only an accepted downchannel carries directives.
    if (isSuccess(m_code)) m_parts.feed(bytes, size);
    return HTTP2ReceiveDataStatus::SUCCESS;
}

void DownchannelHandler::onResponseFinished(HTTP2ResponseFinishedStatus status) {
    if (isSuccess(m_code)) m_parts.finish();
    m_span.end(qvxCommon::utils::http2::finishedStatusName(status));
    if (auto events = m_events.lock()) events->onDownchannelFinished(status);
}

MessageRequestHandler::MessageRequestHandler(
    std::shared_ptr<qvxCommon::qvx::MessageRequest> request, std::string token, std::string contextId,
    std::weak_ptr<TransportEvents> events, std::shared_ptr<MessageConsumerInterface> consumer,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<SchedulerInterface> scheduler, std::chrono::milliseconds answerTimeout,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> recorder,
    std::shared_ptr<qvxCommon::sdkInterfaces::SpanTraceInterface> tracer, const std::string& spanName)
    : m_message(std::move(request)),
      m_token(std::move(token)),
      m_events(std::move(events)),
      m_parts(contextId, std::move(consumer), std::move(attachmentManager)),
      m_body(m_message->getJsonContent(),
             [this] {
                 std::vector<std::shared_ptr<qvxCommon::qvx::MessageRequest::NamedReader>> readers;
                 for (int i = 0; i < m_message->attachmentReadersCount(); ++i) {
                     readers.push_back(m_message->getAttachmentReader(static_cast<size_t>(i)));
                 }
                 return readers;
             }()),
      m_scheduler(std::move(scheduler)),
      m_answerTimeout(answerTimeout),
      m_streamMetric(std::move(recorder), m_message->getStreamMetricName(), m_message->getStreamBytesThreshold()),
      m_span(std::move(tracer), spanName, contextId) {}

MessageRequestHandler::~MessageRequestHandler() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timeoutToken) m_scheduler->cancel(m_timeoutToken);
}

void MessageRequestHandler::setRequest(std::shared_ptr<qvxCommon::utils::http2::HTTP2RequestInterface> request) {
    bool timedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = request;
        timedOut = m_timedOut;
    }
    if (timedOut && request) request->cancel();
}

void MessageRequestHandler::fail(Status status) { complete(status); }

std::vector<std::string> MessageRequestHandler::getRequestHeaderLines() {
    auto lines = authorizationLines(m_token);
    lines.push_back("Content-Type: " + m_body.contentType());
    for (const auto& header : m_message->getHeaders()) lines.push_back(header.first + ": " + header.second);
    return lines;
}

HTTP2SendDataResult MessageRequestHandler::onSendData(char* bytes, size_t size) {
    const auto result = m_body.read(bytes, size);
    if (result.status == HTTP2SendStatus::CONTINUE) m_streamMetric.onBytesSent(result.size);
    if (result.status == HTTP2SendStatus::COMPLETE) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_timeoutToken && m_answerTimeout.count() > 0) {
            std::weak_ptr<MessageRequestHandler> weak = shared_from_this();
            m_timeoutToken = m_scheduler->schedule(m_answerTimeout, [weak] {
                if (auto self = weak.lock()) self->onAnswerTimeout();
            });
        }
    }
    return result;
}

bool MessageRequestHandler::onReceiveResponseCode(long responseCode) {
    m_code = responseCode;
    m_message->responseStatusReceived(responseCodeToStatus(responseCode));
    if (responseCode == kForbidden) {
        if (auto events = m_events.lock()) events->onAuthFailure(m_token);
    }
    return true;
}

bool MessageRequestHandler::onReceiveHeaderLine(const std::string& line) {
    const std::string type = contentTypeOf(line);
    if (!type.empty() && isSuccess(m_code) && !MultipartReader::boundaryFromContentType(type).empty()) {
        m_parts.setContentType(type);
        m_multipartAnswer = true;
    }
    return true;
}

HTTP2ReceiveDataStatus MessageRequestHandler::onReceiveData(const char* bytes, size_t size) {
    if (m_multipartAnswer) {
        m_parts.feed(bytes, size);
    } else if (m_errorText.size() < kMaxErrorText) {
        m_errorText.append(bytes, std::min(size, kMaxErrorText - m_errorText.size()));
    }
    return HTTP2ReceiveDataStatus::SUCCESS;
}

void MessageRequestHandler::onResponseFinished(HTTP2ResponseFinishedStatus status) {
    bool timedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timedOut = m_timedOut;
        if (m_timeoutToken) m_scheduler->cancel(m_timeoutToken);
        m_timeoutToken = 0;
    }
    if (m_multipartAnswer) m_parts.finish();
    Status outcome = Status::INTERNAL_ERROR;
    if (timedOut) {
        outcome = Status::TIMEDOUT;
    } else {
        switch (status) {
            case HTTP2ResponseFinishedStatus::COMPLETE:
                outcome = m_code ? responseCodeToStatus(m_code) : Status::INTERNAL_ERROR;
                break;
            case HTTP2ResponseFinishedStatus::TIMEOUT:
                outcome = Status::TIMEDOUT;
                break;
            case HTTP2ResponseFinishedStatus::STREAM_RESET:
                outcome = Status::PROTOCOL_ERROR;
                break;
            case HTTP2ResponseFinishedStatus::CANCELLED:
                outcome = Status::CANCELED;
                break;
            case HTTP2ResponseFinishedStatus::INTERNAL_ERROR:
                outcome = Status::NOT_CONNECTED;
                break;
        }
    }
    if (m_code && !isSuccess(m_code) && !m_errorText.empty()) m_message->exceptionReceived(m_errorText);
    qvxCommon::utils::logger::ocsdkDebug(LogEntry(kTag, "messageFinished")
                                             .d("code", m_code)
                                             .d("finished", qvxCommon::utils::http2::finishedStatusName(status))
                                             .d("status", qvxCommon::sdkInterfaces::statusToString(outcome)));
    complete(outcome);
}

void MessageRequestHandler::onAnswerTimeout() {
    std::shared_ptr<qvxCommon::utils::http2::HTTP2RequestInterface> request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timeoutToken = 0;
        m_timedOut = true;
        request = m_request.lock();
    }
    qvxCommon::utils::logger::ocsdkWarn(LogEntry(kTag, "answerTimedOut"));
    if (request) request->cancel();
}

void MessageRequestHandler::complete(Status status) {
    if (m_completed.exchange(true)) return;
    m_span.end(qvxCommon::sdkInterfaces::statusToString(status));
    m_message->sendCompleted(status);
    if (auto events = m_events.lock()) events->onMessageFinished(this);
}

void PingHandler::onResponseFinished(HTTP2ResponseFinishedStatus status) {
    m_span.end(qvxCommon::utils::http2::finishedStatusName(status));
    if (auto events = m_events.lock())
        events->onPingFinished(status == HTTP2ResponseFinishedStatus::COMPLETE ? m_code : 0);
}

}  // namespace acl
}  // namespace orlinClientSDK
