/* HTTP/2 requests as the connection library and its users (the transport,
 * the device-messaging link) make them: a request configuration, the
 * source that gives its header lines and body, the sink that takes its
 * answer, and the connection that multiplexes requests on one link.
 *
 * Every source and sink call comes on the connection's own thread, one at a
 * time; they must not block. A source with no data yet answers PAUSE and is
 * asked again shortly. */
#ifndef CLIENTSDK_CLOUD_HTTP2_H
#define CLIENTSDK_CLOUD_HTTP2_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace http2 {

enum class HTTP2RequestType { GET, POST };

enum class HTTP2SendStatus {
    CONTINUE,  // `size` bytes were written, more follow
    PAUSE,     // nothing yet: ask again later
    COMPLETE,  // the body is complete
    ABORT,     // give up the request
};

struct HTTP2SendDataResult {
    HTTP2SendStatus status;
    size_t size;
    static HTTP2SendDataResult continueWith(size_t size) { return {HTTP2SendStatus::CONTINUE, size}; }
    static HTTP2SendDataResult pause() { return {HTTP2SendStatus::PAUSE, 0}; }
    static HTTP2SendDataResult complete() { return {HTTP2SendStatus::COMPLETE, 0}; }
    static HTTP2SendDataResult abort() { return {HTTP2SendStatus::ABORT, 0}; }
};

enum class HTTP2ReceiveDataStatus { SUCCESS, ABORT };

enum class HTTP2ResponseFinishedStatus {
    COMPLETE,        // the answer ended normally
    TIMEOUT,         // a time-out of the request ran out
    CANCELLED,       // cancelled here (cancel, disconnect)
    STREAM_RESET,    // the peer reset the stream
    INTERNAL_ERROR,  // the link failed or could not be made
};

CLIENTSDK_CLOUD_EXPORT const char* finishedStatusName(HTTP2ResponseFinishedStatus status);

class HTTP2RequestSourceInterface {
public:
    virtual ~HTTP2RequestSourceInterface() = default;
    // "Name: value" lines, asked once when the request starts.
    virtual std::vector<std::string> getRequestHeaderLines() = 0;
    // Fills up to `size` bytes of the body (POST only).
    virtual HTTP2SendDataResult onSendData(char* bytes, size_t size) = 0;
};

class HTTP2ResponseSinkInterface {
public:
    virtual ~HTTP2ResponseSinkInterface() = default;
    // Once per request, before any header line; false aborts the request.
    virtual bool onReceiveResponseCode(long responseCode) = 0;
    // Each header line ("Name: value", without its line end).
    virtual bool onReceiveHeaderLine(const std::string& line) = 0;
    virtual HTTP2ReceiveDataStatus onReceiveData(const char* bytes, size_t size) = 0;
    // Exactly once, last.
    virtual void onResponseFinished(HTTP2ResponseFinishedStatus status) = 0;
};

/* What to send. The id is the prefix followed by a number from one counter
 * of the process that starts at 1 and goes up by 2. Time-outs of zero are
 * none: the connection time-out bounds making the link, the transfer
 * time-out the whole request, the activity time-out a silence. */
class CLIENTSDK_CLOUD_EXPORT HTTP2RequestConfig {
public:
    static constexpr int DEFAULT_PRIORITY = 16;

    HTTP2RequestConfig(HTTP2RequestType type, std::string url, const std::string& idPrefix);

    void setConnectionTimeout(std::chrono::milliseconds timeout) { m_connectionTimeout = timeout; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    void setActivityTimeout(std::chrono::milliseconds timeout) { m_activityTimeout = timeout; }
    // 1 (lowest) to 256.
    void setPriority(int priority);
    // Long silences are normal on this stream (no activity time-out).
    void setIntermittentTransferExpected() { m_intermittentTransferExpected = true; }
    void setRequestSource(std::shared_ptr<HTTP2RequestSourceInterface> source) { m_source = std::move(source); }
    void setResponseSink(std::shared_ptr<HTTP2ResponseSinkInterface> sink) { m_sink = std::move(sink); }

    HTTP2RequestType getRequestType() const { return m_type; }
    const std::string& getUrl() const { return m_url; }
    const std::string& getId() const { return m_id; }
    std::chrono::milliseconds getConnectionTimeout() const { return m_connectionTimeout; }
    std::chrono::milliseconds getTransferTimeout() const { return m_transferTimeout; }
    std::chrono::milliseconds getActivityTimeout() const { return m_activityTimeout; }
    int getPriority() const { return m_priority; }
    bool isIntermittentTransferExpected() const { return m_intermittentTransferExpected; }
    std::shared_ptr<HTTP2RequestSourceInterface> getSource() const { return m_source; }
    std::shared_ptr<HTTP2ResponseSinkInterface> getSink() const { return m_sink; }

private:
    HTTP2RequestType m_type;
    std::string m_url;
    std::string m_id;
    std::chrono::milliseconds m_connectionTimeout{0};
    std::chrono::milliseconds m_transferTimeout{0};
    std::chrono::milliseconds m_activityTimeout{0};
    int m_priority = DEFAULT_PRIORITY;
    bool m_intermittentTransferExpected = false;
    std::shared_ptr<HTTP2RequestSourceInterface> m_source;
    std::shared_ptr<HTTP2ResponseSinkInterface> m_sink;
};

class HTTP2RequestInterface {
public:
    virtual ~HTTP2RequestInterface() = default;
    // Ends the request: its sink is told CANCELLED (unless it finished
    // already). False when it had finished.
    virtual bool cancel() = 0;
    virtual std::string getId() const = 0;
};

class HTTP2ConnectionInterface {
public:
    virtual ~HTTP2ConnectionInterface() = default;
    // Starts the request on the link (making the link when there is none);
    // none when the configuration is unusable or the connection is closed.
    virtual std::shared_ptr<HTTP2RequestInterface> createAndSendRequest(const HTTP2RequestConfig& config) = 0;
    // Cancels every request and closes the link for good: later requests
    // are refused. Waits until no source or sink call runs (unless called
    // from one).
    virtual void disconnect() = 0;
};

class HTTP2ConnectionFactoryInterface {
public:
    virtual ~HTTP2ConnectionFactoryInterface() = default;
    virtual std::shared_ptr<HTTP2ConnectionInterface> createHTTP2Connection() = 0;
};

}  // namespace http2
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
