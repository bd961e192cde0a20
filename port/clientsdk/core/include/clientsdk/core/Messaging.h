/* Messages to the cloud: requests, their observers and statuses, the sender
 * interface, a request one can wait on, and the event envelope builders. */
#ifndef CLIENTSDK_CORE_MESSAGING_H
#define CLIENTSDK_CORE_MESSAGING_H

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "clientsdk/Values.h"
#include "clientsdk/core/Attachment.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class MessageRequestObserverInterface {
public:
    enum class Status : int {
        PENDING = 0,
        SUCCESS = 1,
        SUCCESS_ACCEPTED = 2,
        SUCCESS_NO_CONTENT = 3,
        NOT_CONNECTED = 4,
        NOT_SYNCHRONIZED = 5,
        TIMEDOUT = 6,
        PROTOCOL_ERROR = 7,
        INTERNAL_ERROR = 8,
        SERVER_INTERNAL_ERROR_V2 = 9,
        REFUSED = 10,
        CANCELED = 11,
        THROTTLED = 12,
        INVALID_AUTH = 13,
        CLIENT_ERROR_BAD_REQUEST = 14,
        BAD_REQUEST = CLIENT_ERROR_BAD_REQUEST,
        SERVER_OTHER_ERROR = 15,
    };

    // What became of one attachment: the reader's name and two tables of
    // name/value pairs the transport reports about it.
    struct AttachmentResult {
        std::string readerName;
        std::map<std::string, std::string> headers;
        std::map<std::string, std::string> details;
    };

    virtual ~MessageRequestObserverInterface() = default;
    virtual void onResponseStatusReceived(Status status) {}
    virtual void onSendCompleted(Status status) = 0;
    virtual void onExceptionReceived(const std::string& exceptionMessage) = 0;
    virtual void onAttachmentSent(const AttachmentResult& result) {}
};

// The status's name; "Unknown MessageRequestObserverInterface::Status" for
// other values.
CLIENTSDK_CORE_EXPORT const char* statusToString(MessageRequestObserverInterface::Status status);
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream, MessageRequestObserverInterface::Status status);

}  // namespace sdkInterfaces

namespace qvx {

/* One message for the cloud. `sendCompleted` is the sender's one report of
 * the outcome; subclasses that override it call the base first, which tells
 * the observers. */
class CLIENTSDK_CORE_EXPORT MessageRequest {
public:
    using Status = sdkInterfaces::MessageRequestObserverInterface::Status;
    using AttachmentResult = sdkInterfaces::MessageRequestObserverInterface::AttachmentResult;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Gives the final form of an unresolved request for a destination.
    using Resolver =
        std::function<std::shared_ptr<MessageRequest>(const MessageRequest& request, const std::string& resolveKey)>;

    struct NamedReader {
        std::string name;
        std::shared_ptr<attachment::AttachmentReader> reader;
        std::map<std::string, std::string> headers;
    };

    MessageRequest(const std::string& jsonContent, const std::string& uriPathExtension = "",
                   uint64_t streamBytesThreshold = 0, const std::string& streamMetricName = "");
    MessageRequest(const std::string& jsonContent, bool isSerialized, const std::string& uriPathExtension,
                   Headers headers, Resolver resolver, uint64_t streamBytesThreshold,
                   const std::string& streamMetricName);
    virtual ~MessageRequest() = default;

    virtual void responseStatusReceived(Status status);
    virtual void sendCompleted(Status status);
    virtual void exceptionReceived(const std::string& exceptionMessage);
    virtual void sendAttachmentCompleted(const AttachmentResult& result);

    std::string getJsonContent() const { return m_jsonContent; }
    bool isSerialized() const { return m_isSerialized; }
    std::string getUriPathExtension() const { return m_uriPathExtension; }
    const Headers& getHeaders() const { return m_headers; }
    uint64_t getStreamBytesThreshold() const { return m_streamBytesThreshold; }
    std::string getStreamMetricName() const { return m_streamMetricName; }

    void addObserver(std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface> observer);
    void removeObserver(const std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface>& observer);

    void addAttachmentReader(const std::string& name, std::shared_ptr<attachment::AttachmentReader> reader,
                             const std::map<std::string, std::string>& headers = {});
    int attachmentReadersCount() const;
    // None outside 0..count-1.
    std::shared_ptr<NamedReader> getAttachmentReader(size_t index) const;

    // True when the request needs no resolving (it has no resolver).
    bool isResolved() const { return !m_resolver; }
    // The resolver's answer for `resolveKey`; none (with a warning) when
    // the request is already resolved.
    std::shared_ptr<MessageRequest> resolveRequest(const std::string& resolveKey) const;

private:
    std::vector<std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface>> observers() const;

    const std::string m_jsonContent;
    const bool m_isSerialized;
    const std::string m_uriPathExtension;
    const Headers m_headers;
    const Resolver m_resolver;
    const uint64_t m_streamBytesThreshold;
    const std::string m_streamMetricName;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<NamedReader>> m_readers;
    std::vector<std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface>> m_observers;
};

/* A request whose sender can wait for its outcome. */
class CLIENTSDK_CORE_EXPORT WaitableMessageRequest : public MessageRequest {
public:
    explicit WaitableMessageRequest(const std::string& jsonContent, const std::string& uriPathExtension = "");
    void sendCompleted(Status status) override;
    // Blocks until `sendCompleted` or `shutdown`; CANCELED after shutdown.
    Status waitForCompletion();
    void shutdown();

private:
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_shutdown = false;
    Status m_status = Status::PENDING;
};

}  // namespace qvx

namespace sdkInterfaces {

class MessageSenderInterface {
public:
    virtual ~MessageSenderInterface() = default;
    // Queues the request and returns at once; the request's
    // `sendCompleted` reports the outcome exactly once.
    virtual void sendMessage(std::shared_ptr<qvx::MessageRequest> request) = 0;
};

}  // namespace sdkInterfaces

namespace qvx {

/* The header of an event or directive. The nine texts are, in order:
 * namespace, name, message id, dialog request id, correlation token, event
 * correlation token, payload version, instance, and one reserved. */
class CLIENTSDK_CORE_EXPORT QVXMessageHeader {
public:
    QVXMessageHeader(std::string nameSpace, std::string name, std::string messageId,
                     std::string dialogRequestId = "", std::string correlationToken = "",
                     std::string eventCorrelationToken = "", std::string payloadVersion = "",
                     std::string instance = "", std::string reserved = "");

    // A header with a new message id.
    static QVXMessageHeader createQVXEventHeader(const std::string& nameSpace, const std::string& name,
                                                 const std::string& dialogRequestId = "",
                                                 const std::string& correlationToken = "",
                                                 const std::string& payloadVersion = "",
                                                 const std::string& instance = "");

    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    const std::string& getMessageId() const { return m_messageId; }
    const std::string& getDialogRequestId() const { return m_dialogRequestId; }
    const std::string& getCorrelationToken() const { return m_correlationToken; }
    const std::string& getEventCorrelationToken() const { return m_eventCorrelationToken; }
    const std::string& getPayloadVersion() const { return m_payloadVersion; }
    const std::string& getInstance() const { return m_instance; }
    // The header object as JSON text; empty texts are left out.
    std::string toJson() const;
    // "namespace:name:messageId:dialogRequestId" for log entries.
    std::string getAsString() const;

private:
    std::string m_namespace, m_name, m_messageId, m_dialogRequestId, m_correlationToken, m_eventCorrelationToken,
        m_payloadVersion, m_instance, m_reserved;
};

// The endpoint an event concerns.
struct QVXMessageEndpoint {
    std::string endpointId;
    std::map<std::string, std::string> cookies;
};

/* Event envelopes: {"event":{"header":{...},["endpoint":{...},]"payload":...}
 * [,"context":...]}. The payload must be a JSON object and the context, when
 * given, JSON text; otherwise the result is empty (logged). */
// (message id, event JSON).
CLIENTSDK_CORE_EXPORT std::pair<std::string, std::string> buildJsonEventString(
    const std::string& nameSpace, const std::string& eventName, const std::string& dialogRequestId = "",
    const std::string& payload = "{}", const std::string& context = "");
CLIENTSDK_CORE_EXPORT std::string buildJsonEventString(
    const QVXMessageHeader& header, const utils::Optional<QVXMessageEndpoint>& endpoint = {},
    const std::string& payload = "{}", const utils::Optional<std::string>& context = {});

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
