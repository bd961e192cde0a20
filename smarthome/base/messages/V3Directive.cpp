#include "hearthbase/V3Directive.h"


#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace V3API {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("Directive");
constexpr char CREATE[] = "create";
constexpr char EMPTY_OBJECT[] = "{}";

void logInvalidKey(const char* key) {
    LOGGER.e("%s:event=directiveParserError,reason=invalidKey,key=%s", CREATE, key);
}

void logNotAString(const char* key) {
    LOGGER.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", CREATE, key);
}

// The member as an object, or null (no line).
const JsonValue* objectMember(const JsonValue& parent, const char* key) {
    const auto member = parent.FindMember(key);
    if (member == parent.MemberEnd() || !member->value.IsObject()) {
        return nullptr;
    }
    return &member->value;
}

// The string member into `out`; false when missing or of another type.
bool stringMember(const JsonValue& parent, const char* key, std::string* out) {
    const auto member = parent.FindMember(key);
    if (member == parent.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    out->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

// An object member as compact text, or `fallback` after an invalid-key line.
std::string objectText(const JsonValue& parent, const char* key, const std::string& fallback) {
    const JsonValue* value = objectMember(parent, key);
    if (value == nullptr) {
        logInvalidKey(key);
        return fallback;
    }
    return JSONUtil::getStringForJSON(*value);
}

std::shared_ptr<Endpoint> readEndpoint(const JsonValue& directive) {
    const JsonValue* endpoint = objectMember(directive, "endpoint");
    if (endpoint == nullptr) {
        logInvalidKey("endpoint");
        return std::make_shared<Endpoint>();
    }
    std::string endpointId;
    // A missing or non-text id leaves the endpoint without one.
    if (!stringMember(*endpoint, "endpointId", &endpointId)) {
        logNotAString("endpointId");
    }
    const std::string scope = objectText(*endpoint, "scope", "");
    const std::string cookie = objectText(*endpoint, "cookie", "");
    return std::make_shared<Endpoint>(scope, endpointId, cookie);
}

}  // namespace

Endpoint::Endpoint() : m_scope(EMPTY_OBJECT), m_cookie(EMPTY_OBJECT) {}

Endpoint::Endpoint(const std::string& scope, const std::string& endpointId, const std::string& cookie)
        : m_scope(scope), m_endpointId(endpointId), m_cookie(cookie) {}

Context::Context(const std::string& nameSpace, const std::string& name, const std::string& payloadVersion,
                 const std::string& correlationToken, const std::string& endpointId,
                 const std::string& eventRequestId)
        : m_namespace(nameSpace),
          m_name(name),
          m_payloadVersion(payloadVersion),
          m_correlationToken(correlationToken),
          m_endpointId(endpointId),
          m_eventRequestId(eventRequestId) {}

std::string Context::toJson() const {
    JsonDocument document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    const std::pair<const char*, const std::string*> members[] = {
            {"namespace", &m_namespace},           {"name", &m_name},
            {"payloadVersion", &m_payloadVersion}, {"correlationToken", &m_correlationToken},
            {"endpointId", &m_endpointId},         {"eventRequestId", &m_eventRequestId},
    };
    for (const auto& member : members) {
        document.AddMember(rapidjson::StringRef(member.first), jsonString(*member.second, allocator), allocator);
    }
    return JSONUtil::getStringForJSON(document);
}

Directive::Directive(const std::string& nameSpace, const std::string& name, const std::string& payload,
                     const std::string& payloadVersion, const std::string& correlationToken,
                     std::shared_ptr<Endpoint> endpoint, const std::string& eventRequestId,
                     const std::string& instance)
        : m_namespace(nameSpace),
          m_name(name),
          m_payload(payload),
          m_payloadVersion(payloadVersion),
          m_instance(instance),
          m_endpoint(std::move(endpoint)),
          m_context(std::make_shared<Context>(nameSpace, name, "", correlationToken, m_endpoint->getEndpointId(),
                                              eventRequestId)) {}

Directive::Directive(const std::string& nameSpace, const std::string& name, const std::string& payload,
                     const std::string& correlationToken, std::shared_ptr<Endpoint> endpoint,
                     const std::string& eventRequestId)
        : Directive(nameSpace, name, payload, "", correlationToken, std::move(endpoint), eventRequestId, "") {}

std::unique_ptr<Directive> Directive::create(const std::string& json) {
    JsonDocument document;
    std::string parseError;
    if (!parseJson(document, json, &parseError)) {
        LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,error=%s", CREATE, parseError.c_str());
        return nullptr;
    }
    const JsonValue* directive = document.IsObject() ? objectMember(document, "directive") : nullptr;
    if (directive == nullptr) {
        logInvalidKey("directive");
        return nullptr;
    }
    const JsonValue* header = objectMember(*directive, "header");
    if (header == nullptr) {
        logInvalidKey("header");
        return nullptr;
    }
    std::string nameSpace, name, payloadVersion, correlationToken, instance, eventRequestId;
    const bool hasNamespace = stringMember(*header, "namespace", &nameSpace);
    if (!hasNamespace) {
        logNotAString("namespace");
    }
    const bool hasName = stringMember(*header, "name", &name);
    if (!hasName) {
        logNotAString("name");
    }
    if (!stringMember(*header, "payloadVersion", &payloadVersion)) {
        logNotAString("payloadVersion");
    }
    stringMember(*header, "correlationToken", &correlationToken);
    stringMember(*header, "instance", &instance);
    stringMember(*header, "eventRequestId", &eventRequestId);
    if (!hasNamespace || !hasName) {
        return nullptr;
    }
    auto endpoint = readEndpoint(*directive);
    const std::string payload = objectText(*directive, "payload", EMPTY_OBJECT);
    return std::make_unique<Directive>(nameSpace, name, payload, payloadVersion, correlationToken,
                                       std::move(endpoint), eventRequestId, instance);
}

}  // namespace V3API
}  // namespace smarthome
