#include "hearthbase/V3Event.h"

#include <clientsdk/Strings.h>

#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace V3API {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &RESPONSE_LOGGER = *new SmartHomeLogger("ResponseEvent");
const SmartHomeLogger &RENDER_LOGGER = *new SmartHomeLogger("ResponseEvent");
const SmartHomeLogger &ERROR_LOGGER = *new SmartHomeLogger("ErrorEvent");
const SmartHomeLogger &ASYNC_LOGGER = *new SmartHomeLogger("AsyncEvent");

constexpr char CREATE[] = "create";
constexpr char TO_JSON[] = "toJson";
constexpr char ORLIN[] = "Orlin";
constexpr char DISCOVERY_NAMESPACE[] = "Orlin.Discovery";
constexpr char REPORT_STATE[] = "ReportState";
constexpr char STATE_REPORT[] = "StateReport";
constexpr char RESPONSE[] = "Response";
constexpr char ERROR_RESPONSE[] = "ErrorResponse";
constexpr char CHANGE_REPORT[] = "ChangeReport";
constexpr char DEFAULT_PAYLOAD_VERSION[] = "3";
constexpr char EMPTY_OBJECT[] = "{}";

std::string newMessageId() {
    return orlinClientSDK::qvxCommon::utils::uuidGeneration::generateUUID();
}

bool isObjectText(const std::string& text) {
    JsonDocument document;
    return parseJson(document, text) && document.IsObject();
}

void addString(JsonValue& object, const char* key, const std::string& value, JsonAllocator& allocator) {
    object.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
}

JsonValue endpointObject(const std::string& endpointId, JsonAllocator& allocator) {
    JsonValue endpoint(rapidjson::kObjectType);
    addString(endpoint, "endpointId", endpointId, allocator);
    return endpoint;
}

// Adds "payload": the text's object when it is one, else the string "{}".
void addPayload(JsonDocument& root, const std::string& text, const SmartHomeLogger& logger, const char* event) {
    auto& allocator = root.GetAllocator();
    JsonDocument parsed;
    if (parseJson(parsed, text) && parsed.IsObject()) {
        logger.i("%s:event=%s,reason=EmptyPayload", TO_JSON, event);
        JsonValue payload;
        payload.Swap(parsed);
        root.AddMember("payload", payload, allocator);
        return;
    }
    root.AddMember("payload", JsonValue(EMPTY_OBJECT, allocator), allocator);
}

}  // namespace

EventResponsePayload::EventResponsePayload(const std::string& payload, std::shared_ptr<Context> context)
        : m_payload(payload), m_messageId(newMessageId()), m_context(std::move(context)) {}

void EventResponsePayload::buildHeader(JsonDocument& document) const {
    auto& allocator = document.GetAllocator();
    document.SetObject();
    addString(document, "namespace", m_context->getNamespace(), allocator);
    addString(document, "name", m_context->getName(), allocator);
    addString(document, "messageId", m_messageId, allocator);
    addString(document, "payloadVersion", m_context->getPayloadVersion(), allocator);
    addString(document, "correlationToken", m_context->getCorrelationToken(), allocator);
}

void EventResponsePayload::buildEndpoint(JsonDocument& document) const {
    document.SetObject();
    addString(document, "endpointId", m_context->getEndpointId(), document.GetAllocator());
}

AsyncEventSource::AsyncEventSource(const std::string& nameSpace, const std::string& endpointId,
                                   const std::string& instanceId, const std::string& payloadVersion)
        : m_namespace(nameSpace), m_endpointId(endpointId), m_instanceId(instanceId), m_payloadVersion(payloadVersion) {}

AsyncEventPayload::AsyncEventPayload(const std::string& payload, std::shared_ptr<AsyncEventSource> source)
        : m_payload(payload), m_messageId(newMessageId()), m_source(std::move(source)) {}

void AsyncEventPayload::buildEndpoint(JsonDocument& document) const {
    document.SetObject();
    addString(document, "endpointId", m_source->getEndpointId(), document.GetAllocator());
}

Event::Event(const std::string& nameSpace, const std::string& name, std::shared_ptr<EventResponsePayload> payload)
        : m_namespace(nameSpace), m_name(name), m_payload(std::move(payload)) {}

Event::~Event() = default;

std::string Event::toJson() {
    JsonDocument root(rapidjson::kObjectType);
    auto& allocator = root.GetAllocator();
    const auto context = m_payload->getContext();
    JsonValue header(rapidjson::kObjectType);
    addString(header, "namespace", m_namespace, allocator);
    addString(header, "name", m_name, allocator);
    addString(header, "messageId", m_payload->getMessageId(), allocator);
    addString(header, "payloadVersion", context->getPayloadVersion(), allocator);
    addString(header, "correlationToken", context->getCorrelationToken(), allocator);
    root.AddMember("header", header, allocator);
    if (context->getNamespace() != DISCOVERY_NAMESPACE) {
        root.AddMember("endpoint", endpointObject(context->getEndpointId(), allocator), allocator);
    }
    addPayload(root, m_payload->getPayload(), RENDER_LOGGER, "ResponseEvent");
    return JSONUtil::getStringForJSON(root);
}

std::unique_ptr<ResponseEvent> ResponseEvent::create(const std::string& payload, std::shared_ptr<Context> context) {
    if (!context || context->getName().empty()) {
        RESPONSE_LOGGER.e("%s:event=ResponseEventparserError,reason=NamespaceNotDetected,"
                          "action=FailedToCreateResponseEvent",
                          CREATE);
        return nullptr;
    }
    auto eventPayload = std::make_shared<EventResponsePayload>(payload, context);
    return std::make_unique<ResponseEvent>(getResponseNamespace(context->getNamespace(), payload),
                                           getResponseName(context->getName(), payload), std::move(eventPayload));
}

std::string ResponseEvent::getResponseName(const std::string& name, const std::string& payload) {
    if (name == REPORT_STATE) {
        return STATE_REPORT;
    }
    if (payload != EMPTY_OBJECT && isObjectText(payload)) {
        return name + "." + RESPONSE;
    }
    return RESPONSE;
}

std::string ResponseEvent::getResponseNamespace(const std::string& nameSpace, const std::string& payload) {
    return isObjectText(payload) ? nameSpace : ORLIN;
}

std::unique_ptr<ErrorEvent> ErrorEvent::create(const std::string& payload, std::shared_ptr<Context> context) {
    if (!context || context->getName().empty()) {
        ERROR_LOGGER.e("%s:event=ErrorEventparserError,reason=NamespaceNotDetected,action=FailedToCreateErrorEvent",
                       CREATE);
        return nullptr;
    }
    auto eventPayload = std::make_shared<EventResponsePayload>(payload, context);
    return std::make_unique<ErrorEvent>(getErrorResponseNamespace(context->getNamespace()),
                                        getErrorResponseName(context->getName(), context->getNamespace()),
                                        std::move(eventPayload));
}

std::string ErrorEvent::getErrorResponseName(const std::string& name, const std::string& nameSpace) {
    return nameSpace.find(ORLIN) != std::string::npos ? name + "." + RESPONSE : ERROR_RESPONSE;
}

std::string ErrorEvent::getErrorResponseNamespace(const std::string& nameSpace) {
    return nameSpace.find(ORLIN) != std::string::npos ? nameSpace : ORLIN;
}

std::unique_ptr<AsyncEvent> AsyncEvent::create(const std::string& payload, std::string name,
                                               std::shared_ptr<AsyncEventSource> source) {
    if (!source || source->getNamespace().empty()) {
        ASYNC_LOGGER.e("%s:event=AsyncEventparserError,reason=NamespaceNotDetected,action=FailedToCreateAsyncEvent",
                       CREATE);
        return nullptr;
    }
    auto eventPayload = std::make_shared<AsyncEventPayload>(payload, source);
    std::string nameSpace = source->getNamespace();
    if (name.empty()) {
        ASYNC_LOGGER.i("%s:event=AsyncEvent,reason=NameIsEmpty", CREATE);
        name = CHANGE_REPORT;
        nameSpace = ORLIN;
    }
    return std::make_unique<AsyncEvent>(nameSpace, name, std::move(source), std::move(eventPayload));
}

AsyncEvent::AsyncEvent(const std::string& nameSpace, const std::string& name,
                       std::shared_ptr<AsyncEventSource> source, std::shared_ptr<AsyncEventPayload> payload)
        : m_namespace(nameSpace), m_name(name), m_source(std::move(source)), m_payload(std::move(payload)) {}

std::string AsyncEvent::toJson() const {
    JsonDocument root(rapidjson::kObjectType);
    auto& allocator = root.GetAllocator();
    JsonValue header(rapidjson::kObjectType);
    addString(header, "namespace", m_namespace, allocator);
    addString(header, "name", m_name, allocator);
    if (!m_source->getInstanceId().empty()) {
        addString(header, "instance", m_source->getInstanceId(), allocator);
    }
    addString(header, "messageId", m_payload->getMessageId(), allocator);
    const std::string& version = m_source->getPayloadVersion();
    addString(header, "payloadVersion", version.empty() ? DEFAULT_PAYLOAD_VERSION : version, allocator);
    root.AddMember("header", header, allocator);
    root.AddMember("endpoint", endpointObject(m_source->getEndpointId(), allocator), allocator);
    addPayload(root, m_payload->getPayload(), ASYNC_LOGGER, "AsyncEvent");
    return JSONUtil::getStringForJSON(root);
}

}  // namespace V3API
}  // namespace smarthome
