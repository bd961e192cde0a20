#include "clientsdk/core/Directive.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {

using utils::logger::LogEntry;

namespace qvx {

namespace {

using ParseStatus = QVXDirective::ParseStatus;

// The text of the string member `key`; "" when absent. False when present
// but no string.
bool optionalText(const rapidjson::Value& object, const char* key, std::string* out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsString()) return false;
    out->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool requiredText(const rapidjson::Value& object, const char* key, std::string* out) {
    return optionalText(object, key, out) && !out->empty();
}

std::string compact(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

struct Parsed {
    std::shared_ptr<QVXMessageHeader> header;
    std::string payload;
    std::string endpointId;
};

ParseStatus parseHeader(const rapidjson::Value& header, Parsed* parsed) {
    std::string nameSpace, name, messageId, dialogRequestId, correlationToken, eventCorrelationToken,
        payloadVersion, instance;
    if (!requiredText(header, "namespace", &nameSpace)) return ParseStatus::ERROR_MISSING_NAMESPACE_KEY;
    if (!requiredText(header, "name", &name)) return ParseStatus::ERROR_MISSING_NAME_KEY;
    if (!requiredText(header, "messageId", &messageId)) return ParseStatus::ERROR_MISSING_MESSAGE_ID_KEY;
    if (!optionalText(header, "dialogRequestId", &dialogRequestId)) return ParseStatus::ERROR_INVALID_DIALOG_REQUEST_ID;
    // Tokens of a type we do not expect are left out rather than refused.
    optionalText(header, "correlationToken", &correlationToken);
    optionalText(header, "eventCorrelationToken", &eventCorrelationToken);
    optionalText(header, "payloadVersion", &payloadVersion);
    optionalText(header, "instance", &instance);
    parsed->header = std::make_shared<QVXMessageHeader>(nameSpace, name, messageId, dialogRequestId, correlationToken,
                                                        eventCorrelationToken, payloadVersion, instance);
    return ParseStatus::SUCCESS;
}

ParseStatus parseDirective(const std::string& text, Parsed* parsed) {
    rapidjson::Document document;
    // Through the SDK's parser, which refuses a hostile nesting unread.
    if (!utils::json::jsonUtils::parseJSON(text, &document) || !document.IsObject()) {
        return ParseStatus::ERROR_INVALID_JSON;
    }
    const auto directive = document.FindMember("directive");
    if (directive == document.MemberEnd() || !directive->value.IsObject()) {
        return ParseStatus::ERROR_MISSING_DIRECTIVE_KEY;
    }
    const auto& body = directive->value;
    const auto header = body.FindMember("header");
    if (header == body.MemberEnd() || !header->value.IsObject()) return ParseStatus::ERROR_MISSING_HEADER_KEY;
    const auto status = parseHeader(header->value, parsed);
    if (status != ParseStatus::SUCCESS) return status;
    const auto endpoint = body.FindMember("endpoint");
    if (endpoint != body.MemberEnd()) {
        if (!endpoint->value.IsObject() || !requiredText(endpoint->value, "endpointId", &parsed->endpointId)) {
            return ParseStatus::ERROR_INVALID_ENDPOINT;
        }
    }
    const auto payload = body.FindMember("payload");
    if (payload == body.MemberEnd() || !payload->value.IsObject()) return ParseStatus::ERROR_MISSING_PAYLOAD_KEY;
    parsed->payload = compact(payload->value);
    return ParseStatus::SUCCESS;
}

}  // namespace

QVXMessage::QVXMessage(std::shared_ptr<QVXMessageHeader> header, std::string payload, std::string endpointId)
        : m_header(std::move(header)), m_payload(std::move(payload)), m_endpointId(std::move(endpointId)) {}

QVXDirective::QVXDirective(std::string unparsedDirective, std::shared_ptr<QVXMessageHeader> header,
                           std::string payload, std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager,
                           std::string attachmentContextId, std::string endpointId)
        : QVXMessage(std::move(header), std::move(payload), std::move(endpointId)),
          m_unparsedDirective(std::move(unparsedDirective)),
          m_attachmentManager(std::move(attachmentManager)),
          m_attachmentContextId(std::move(attachmentContextId)) {}

std::pair<std::unique_ptr<QVXDirective>, QVXDirective::ParseStatus> QVXDirective::create(
    const std::string& unparsedDirective, std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager,
    const std::string& attachmentContextId) {
    Parsed parsed;
    const auto status = parseDirective(unparsedDirective, &parsed);
    if (status != ParseStatus::SUCCESS) {
        utils::logger::ocsdkError(LogEntry("QVXDirective", "createFailed").d("reason", parseStatusToString(status)));
        return {nullptr, status};
    }
    return {std::unique_ptr<QVXDirective>(new QVXDirective(unparsedDirective, std::move(parsed.header),
                                                           std::move(parsed.payload), std::move(attachmentManager),
                                                           attachmentContextId, std::move(parsed.endpointId))),
            status};
}

std::unique_ptr<QVXDirective> QVXDirective::create(
    const std::string& unparsedDirective, std::shared_ptr<QVXMessageHeader> header, const std::string& payload,
    std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager, const std::string& attachmentContextId,
    const std::string& endpointId) {
    if (!header) {
        utils::logger::ocsdkError(LogEntry("QVXDirective", "createFailed").d("reason", "nullHeader"));
        return nullptr;
    }
    return std::unique_ptr<QVXDirective>(new QVXDirective(unparsedDirective, std::move(header), payload,
                                                          std::move(attachmentManager), attachmentContextId,
                                                          endpointId));
}

std::unique_ptr<attachment::AttachmentReader> QVXDirective::getAttachmentReader(
    const std::string& contentId, attachment::AttachmentReader::Policy readerPolicy) const {
    if (!m_attachmentManager) return nullptr;
    return m_attachmentManager->createReader(m_attachmentManager->generateAttachmentId(m_attachmentContextId, contentId),
                                             readerPolicy);
}

const char* parseStatusToString(QVXDirective::ParseStatus status) {
    switch (status) {
        case ParseStatus::SUCCESS: return "SUCCESS";
        case ParseStatus::ERROR_INVALID_JSON: return "ERROR_INVALID_JSON";
        case ParseStatus::ERROR_MISSING_DIRECTIVE_KEY: return "ERROR_MISSING_DIRECTIVE_KEY";
        case ParseStatus::ERROR_MISSING_HEADER_KEY: return "ERROR_MISSING_HEADER_KEY";
        case ParseStatus::ERROR_MISSING_NAMESPACE_KEY: return "ERROR_MISSING_NAMESPACE_KEY";
        case ParseStatus::ERROR_MISSING_NAME_KEY: return "ERROR_MISSING_NAME_KEY";
        case ParseStatus::ERROR_MISSING_MESSAGE_ID_KEY: return "ERROR_MISSING_MESSAGE_ID_KEY";
        case ParseStatus::ERROR_INVALID_DIALOG_REQUEST_ID: return "ERROR_INVALID_DIALOG_REQUEST_ID";
        case ParseStatus::ERROR_MISSING_PAYLOAD_KEY: return "ERROR_MISSING_PAYLOAD_KEY";
        case ParseStatus::ERROR_INVALID_ENDPOINT: return "ERROR_INVALID_ENDPOINT";
    }
    return "UNKNOWN";
}

DirectiveRoutingRule routingRulePerNamespaceAnyInstance(const std::string& endpointId, const std::string& nameSpace) {
    return DirectiveRoutingRule(endpointId, nameSpace, DirectiveRoutingRule::WILDCARD);
}

const BlockingPolicy::Mediums BlockingPolicy::MEDIUM_AUDIO{1};
const BlockingPolicy::Mediums BlockingPolicy::MEDIUM_VISUAL{2};
const BlockingPolicy::Mediums BlockingPolicy::MEDIUMS_NONE{0};
const BlockingPolicy::Mediums BlockingPolicy::MEDIUMS_AUDIO_AND_VISUAL{3};

std::unique_ptr<ExceptionEncounteredSender> ExceptionEncounteredSender::create(
    std::shared_ptr<sdkInterfaces::MessageSenderInterface> messageSender) {
    if (!messageSender) {
        utils::logger::ocsdkError(LogEntry("ExceptionEncounteredSender", "createFailed").d("reason", "nullMessageSender"));
        return nullptr;
    }
    return std::unique_ptr<ExceptionEncounteredSender>(new ExceptionEncounteredSender(std::move(messageSender)));
}

std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface>
ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(
    std::shared_ptr<sdkInterfaces::MessageSenderInterface> messageSender) {
    return create(std::move(messageSender));
}

void ExceptionEncounteredSender::sendExceptionEncountered(const std::string& unparsedDirective,
                                                          ExceptionErrorType error,
                                                          const std::string& errorDescription) {
    utils::json::JsonGenerator payload;
    payload.addMember("unparsedDirective", unparsedDirective);
    payload.startObject("error");
    payload.addMember("type", sdkInterfaces::exceptionErrorTypeToString(error));
    payload.addMember("message", errorDescription);
    payload.finishObject();
    const auto event = buildJsonEventString("System", "ExceptionEncountered", "", payload.toString());
    m_messageSender->sendMessage(std::make_shared<MessageRequest>(event.second));
}

CapabilityConfiguration::CapabilityConfiguration(std::string type, std::string interfaceName, std::string version,
                                                 utils::Optional<std::string> instanceName,
                                                 utils::Optional<Properties> properties,
                                                 AdditionalConfigurations additionalConfigurations)
        : type(std::move(type)),
          interfaceName(std::move(interfaceName)),
          version(std::move(version)),
          instanceName(std::move(instanceName)),
          properties(std::move(properties)),
          additionalConfigurations(std::move(additionalConfigurations)) {}

std::string CapabilityConfiguration::toJson() const {
    utils::json::JsonGenerator generator;
    generator.addMember("type", type);
    generator.addMember("interface", interfaceName);
    generator.addMember("version", version);
    if (instanceName.hasValue()) generator.addMember("instance", instanceName.value());
    if (properties.hasValue()) {
        const auto value = properties.value();
        generator.startObject("properties");
        generator.addMember("retrievable", value.isRetrievable);
        generator.addMember("proactivelyReported", value.isProactivelyReported);
        if (!value.supportedList.empty()) {
            std::vector<std::string> supported;
            for (const auto& name : value.supportedList) {
                utils::json::JsonGenerator item;
                item.addMember("name", name);
                supported.push_back(item.toString());
            }
            generator.addMembersArray("supported", supported);
        }
        if (value.isNonControllable.hasValue()) {
            generator.addMember("nonControllable", value.isNonControllable.value());
        }
        generator.finishObject();
    }
    if (!additionalConfigurations.empty()) {
        generator.startObject("configurations");
        for (const auto& entry : additionalConfigurations) {
            if (!generator.addRawJsonMember(entry.first, entry.second)) generator.addMember(entry.first, entry.second);
        }
        generator.finishObject();
    }
    return generator.toString();
}

bool CapabilityConfiguration::operator==(const CapabilityConfiguration& other) const {
    return type == other.type && interfaceName == other.interfaceName && version == other.version &&
           instanceName == other.instanceName && properties == other.properties &&
           additionalConfigurations == other.additionalConfigurations;
}

}  // namespace qvx

namespace sdkInterfaces {

const char* exceptionErrorTypeToString(ExceptionEncounteredSenderInterface::ExceptionErrorType type) {
    using T = ExceptionEncounteredSenderInterface::ExceptionErrorType;
    switch (type) {
        case T::UNEXPECTED_INFORMATION_RECEIVED: return "UNEXPECTED_INFORMATION_RECEIVED";
        case T::UNSUPPORTED_OPERATION: return "UNSUPPORTED_OPERATION";
        case T::INTERNAL_ERROR: return "INTERNAL_ERROR";
    }
    return "INTERNAL_ERROR";
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK
