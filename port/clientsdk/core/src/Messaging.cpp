#include "clientsdk/core/Messaging.h"

#include <algorithm>

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "clientsdk/Strings.h"

namespace orlinClientSDK {
namespace qvxCommon {

using utils::logger::LogEntry;

namespace sdkInterfaces {

const char* statusToString(MessageRequestObserverInterface::Status status) {
    static const char* const kNames[] = {
        "PENDING",          "SUCCESS",         "SUCCESS_ACCEPTED", "SUCCESS_NO_CONTENT",
        "NOT_CONNECTED",    "NOT_SYNCHRONIZED", "TIMEDOUT",        "PROTOCOL_ERROR",
        "INTERNAL_ERROR",   "SERVER_INTERNAL_ERROR_V2", "REFUSED",  "CANCELED",
        "THROTTLED",        "INVALID_AUTH",    "CLIENT_ERROR_BAD_REQUEST", "SERVER_OTHER_ERROR",
    };
    const auto index = static_cast<int>(status);
    if (index < 0 || index >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
        return "Unknown MessageRequestObserverInterface::Status";
    }
    return kNames[index];
}

std::ostream& operator<<(std::ostream& stream, MessageRequestObserverInterface::Status status) {
    return stream << statusToString(status);
}

}  // namespace sdkInterfaces

namespace qvx {

MessageRequest::MessageRequest(const std::string& jsonContent, const std::string& uriPathExtension,
                               uint64_t streamBytesThreshold, const std::string& streamMetricName)
        : MessageRequest(jsonContent, false, uriPathExtension, {}, nullptr, streamBytesThreshold, streamMetricName) {}

MessageRequest::MessageRequest(const std::string& jsonContent, bool isSerialized,
                               const std::string& uriPathExtension, Headers headers, Resolver resolver,
                               uint64_t streamBytesThreshold, const std::string& streamMetricName)
        : m_jsonContent(jsonContent),
          m_isSerialized(isSerialized),
          m_uriPathExtension(uriPathExtension),
          m_headers(std::move(headers)),
          m_resolver(std::move(resolver)),
          m_streamBytesThreshold(streamBytesThreshold),
          m_streamMetricName(streamMetricName) {}

std::vector<std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface>> MessageRequest::observers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observers;
}

void MessageRequest::responseStatusReceived(Status status) {
    for (const auto& observer : observers()) observer->onResponseStatusReceived(status);
}

void MessageRequest::sendCompleted(Status status) {
    for (const auto& observer : observers()) observer->onSendCompleted(status);
}

void MessageRequest::exceptionReceived(const std::string& exceptionMessage) {
    for (const auto& observer : observers()) observer->onExceptionReceived(exceptionMessage);
}

void MessageRequest::sendAttachmentCompleted(const AttachmentResult& result) {
    for (const auto& observer : observers()) observer->onAttachmentSent(result);
}

void MessageRequest::addObserver(std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(std::move(observer));
    }
}

void MessageRequest::removeObserver(const std::shared_ptr<sdkInterfaces::MessageRequestObserverInterface>& observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void MessageRequest::addAttachmentReader(const std::string& name,
                                         std::shared_ptr<attachment::AttachmentReader> reader,
                                         const std::map<std::string, std::string>& headers) {
    if (!reader) {
        utils::logger::ocsdkError(LogEntry("MessageRequest", "addAttachmentReaderFailed").d("reason", "nullReader"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readers.push_back(std::make_shared<NamedReader>(NamedReader{name, std::move(reader), headers}));
}

int MessageRequest::attachmentReadersCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_readers.size());
}

std::shared_ptr<MessageRequest::NamedReader> MessageRequest::getAttachmentReader(size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_readers.size()) return nullptr;
    return m_readers[index];
}

std::shared_ptr<MessageRequest> MessageRequest::resolveRequest(const std::string& resolveKey) const {
    if (!m_resolver) {
        utils::logger::ocsdkWarn(LogEntry("MessageRequest", "resolveRequestFailed").d("reason", "alreadyResolved"));
        return nullptr;
    }
    return m_resolver(*this, resolveKey);
}

WaitableMessageRequest::WaitableMessageRequest(const std::string& jsonContent, const std::string& uriPathExtension)
        : MessageRequest(jsonContent, uriPathExtension) {}

void WaitableMessageRequest::sendCompleted(Status status) {
    MessageRequest::sendCompleted(status);
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_status = status;
    m_done = true;
    m_wake.notify_all();
}

WaitableMessageRequest::Status WaitableMessageRequest::waitForCompletion() {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait(lock, [this] { return m_done || m_shutdown; });
    return m_done ? m_status : Status::CANCELED;
}

void WaitableMessageRequest::shutdown() {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_shutdown = true;
    m_wake.notify_all();
}

QVXMessageHeader::QVXMessageHeader(std::string nameSpace, std::string name, std::string messageId,
                                   std::string dialogRequestId, std::string correlationToken,
                                   std::string eventCorrelationToken, std::string payloadVersion,
                                   std::string instance, std::string reserved)
        : m_namespace(std::move(nameSpace)),
          m_name(std::move(name)),
          m_messageId(std::move(messageId)),
          m_dialogRequestId(std::move(dialogRequestId)),
          m_correlationToken(std::move(correlationToken)),
          m_eventCorrelationToken(std::move(eventCorrelationToken)),
          m_payloadVersion(std::move(payloadVersion)),
          m_instance(std::move(instance)),
          m_reserved(std::move(reserved)) {
    if (m_namespace.empty() || m_name.empty() || m_messageId.empty()) {
        utils::logger::ocsdkError(LogEntry("QVXMessageHeader", "incompleteHeader")
                                      .d("namespace", m_namespace)
                                      .d("name", m_name)
                                      .d("messageId", m_messageId));
    }
}

QVXMessageHeader QVXMessageHeader::createQVXEventHeader(const std::string& nameSpace, const std::string& name,
                                                        const std::string& dialogRequestId,
                                                        const std::string& correlationToken,
                                                        const std::string& payloadVersion,
                                                        const std::string& instance) {
    return QVXMessageHeader(nameSpace, name, utils::uuidGeneration::generateUUID(), dialogRequestId,
                            correlationToken, utils::uuidGeneration::generateUUID(), payloadVersion, instance);
}

namespace {

using utils::json::JsonGenerator;

void addIfSet(JsonGenerator& generator, const char* key, const std::string& value) {
    if (!value.empty()) generator.addMember(key, value);
}

void addHeaderMembers(JsonGenerator& generator, const QVXMessageHeader& header) {
    generator.addMember("namespace", header.getNamespace());
    generator.addMember("name", header.getName());
    generator.addMember("messageId", header.getMessageId());
    addIfSet(generator, "dialogRequestId", header.getDialogRequestId());
    addIfSet(generator, "correlationToken", header.getCorrelationToken());
    addIfSet(generator, "eventCorrelationToken", header.getEventCorrelationToken());
    addIfSet(generator, "payloadVersion", header.getPayloadVersion());
    addIfSet(generator, "instance", header.getInstance());
}

bool isJsonObject(const std::string& text) {
    rapidjson::Document document;
    return utils::json::jsonUtils::parseJSON(text, &document) && document.IsObject();
}

void logBuildFailure(const char* reason) {
    utils::logger::ocsdkError(LogEntry("EventBuilder", "buildJsonEventStringFailed").d("reason", reason));
}

}  // namespace

std::string QVXMessageHeader::toJson() const {
    JsonGenerator generator;
    addHeaderMembers(generator, *this);
    return generator.toString();
}

std::string QVXMessageHeader::getAsString() const {
    return m_namespace + ":" + m_name + ":" + m_messageId + ":" + m_dialogRequestId;
}

std::string buildJsonEventString(const QVXMessageHeader& header, const utils::Optional<QVXMessageEndpoint>& endpoint,
                                 const std::string& payload, const utils::Optional<std::string>& context) {
    if (!isJsonObject(payload)) {
        logBuildFailure("payloadNotAnObject");
        return "";
    }
    JsonGenerator generator;
    if (context.hasValue() && !generator.addRawJsonMember("context", context.value())) {
        logBuildFailure("invalidContext");
        return "";
    }
    generator.startObject("event");
    generator.startObject("header");
    addHeaderMembers(generator, header);
    generator.finishObject();
    if (endpoint.hasValue()) {
        const auto value = endpoint.value();
        generator.startObject("endpoint");
        generator.addMember("endpointId", value.endpointId);
        if (!value.cookies.empty()) {
            generator.startObject("cookie");
            for (const auto& cookie : value.cookies) generator.addMember(cookie.first, cookie.second);
            generator.finishObject();
        }
        generator.finishObject();
    }
    generator.addRawJsonMember("payload", payload, false);
    return generator.toString();
}

std::pair<std::string, std::string> buildJsonEventString(const std::string& nameSpace, const std::string& eventName,
                                                         const std::string& dialogRequestId,
                                                         const std::string& payload, const std::string& context) {
    const QVXMessageHeader header(nameSpace, eventName, utils::uuidGeneration::generateUUID(), dialogRequestId);
    const auto json = buildJsonEventString(
        header, {}, payload, context.empty() ? utils::Optional<std::string>() : utils::Optional<std::string>(context));
    if (json.empty()) return {"", ""};
    return {header.getMessageId(), json};
}

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
