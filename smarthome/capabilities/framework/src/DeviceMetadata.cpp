// A device's additional attributes, connections and relationships: their
// JSON texts in the capability database and the readers of those texts.
#include <cstring>

#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("Capability");

constexpr char FROM_JSON_STR[] = "fromJsonStr";
constexpr char FROM_JSON[] = "fromJson";

constexpr char LEGACY_IDENTIFIER[] = "legacyIdentifier";
constexpr char DEVICE_TYPE[] = "deviceType";
constexpr char DEVICE_SERIAL_NUMBER[] = "deviceSerialNumber";
constexpr char IS_COMPONENT_OF[] = "isComponentOf";
constexpr char IS_CONNECTED_BY[] = "isConnectedBy";
constexpr char ENDPOINT_ID[] = "endpointId";
constexpr char RELATIONSHIP_SOURCE[] = "source";
constexpr char RELATIONSHIP_SOURCE_VALUE[] = "QVX";
constexpr int DECIMAL = 10;

// Parses a stored text; false (logged with the text) when it is not JSON.
bool parseStored(JsonDocument& document, const std::string& text) {
    std::string error;
    if (parseJson(document, text, &error)) {
        return true;
    }
    LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s", FROM_JSON_STR,
             error.c_str(), text.c_str());
    return false;
}

// The string member `key` of `object`, or nullptr.
const JsonValue* stringMember(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsString() ? &member->value : nullptr;
}

// The object member `key` of `object`, or nullptr.
const JsonValue* objectMember(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

std::string stringOf(const JsonValue& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The six identity strings, in the order they are stored.
struct AttributeField {
    const char* key;
    std::string Capability::AdditionalAttributes::*field;
};

const AttributeField ATTRIBUTE_FIELDS[] = {
    {"manufacturer", &Capability::AdditionalAttributes::manufacturer},
    {"model", &Capability::AdditionalAttributes::model},
    {"serialNumber", &Capability::AdditionalAttributes::serialNumber},
    {"firmwareVersion", &Capability::AdditionalAttributes::firmwareVersion},
    {"softwareVersion", &Capability::AdditionalAttributes::softwareVersion},
    {"customIdentifier", &Capability::AdditionalAttributes::customIdentifier},
};

// The fields one element of a connections array may carry.
struct ConnectionFields {
    std::string type;
    std::string macAddress;
    std::string homeId;
    std::string nodeId;
    std::string deviceUuid;
    std::string macNetworkInterface;
    uint16_t productId = 0;
    uint16_t vendorId = 0;
    uint16_t discriminator = 0;
};

struct TextKey {
    const char* key;
    std::string ConnectionFields::*field;
};

const TextKey CONNECTION_TEXT_KEYS[] = {
    {"type", &ConnectionFields::type},
    {"macAddress", &ConnectionFields::macAddress},
    {"homeId", &ConnectionFields::homeId},
    {"nodeId", &ConnectionFields::nodeId},
    {"deviceUuid", &ConnectionFields::deviceUuid},
    {"macNetworkInterface", &ConnectionFields::macNetworkInterface},
};

// A warning names the Matter number that could not be read.
using FailureLog = void (*)(const std::string& text);

struct NumberKey {
    const char* key;
    uint16_t ConnectionFields::*field;
    FailureLog logFailure;
};

const NumberKey CONNECTION_NUMBER_KEYS[] = {
    {"matterProductId", &ConnectionFields::productId,
     [](const std::string& text) {
         LOGGER.w("%s:event=FailedToParseProductIdFromStringToUint16: stringValue: %s, action=UsingDefaultValue0",
                  FROM_JSON_STR, text.c_str());
     }},
    {"matterVendorId", &ConnectionFields::vendorId,
     [](const std::string& text) {
         LOGGER.w("%s:event=FailedToParseVendorIdFromStringToUint16: stringValue: %s, action=UsingDefaultValue0",
                  FROM_JSON_STR, text.c_str());
     }},
    {"matterDiscriminator", &ConnectionFields::discriminator,
     [](const std::string& text) {
         LOGGER.w("%s:event=FailedToParseDiscriminatorFromStringToUint16: stringValue: %s, action=UsingDefaultValue0",
                  FROM_JSON_STR, text.c_str());
     }},
};

// Reads one member into the element's fields. A value that is not a string
// leaves its field as it was (the stored texts always hold strings).
void readConnectionMember(ConnectionFields& fields, const std::string& name, const JsonValue& value) {
    for (const TextKey& key : CONNECTION_TEXT_KEYS) {
        if (name == key.key) {
            if (value.IsString()) {
                fields.*key.field = stringOf(value);
            }
            return;
        }
    }
    for (const NumberKey& key : CONNECTION_NUMBER_KEYS) {
        if (name == key.key) {
            if (!value.IsString()) {
                return;
            }
            const std::string text = stringOf(value);
            uint16_t number = 0;
            if (!StringUtils::stringToUInt16(text.c_str(), &number, DECIMAL)) {
                key.logFailure(text);
                number = 0;
            }
            fields.*key.field = number;
            return;
        }
    }
    LOGGER.w("%s:unhandledKeyInJSONObject,key=%s", FROM_JSON_STR, name.c_str());
}

// The connection record of one element, or nullptr when its type is unknown
// or its identifying fields are empty.
std::shared_ptr<V3API::Connection> makeConnection(const ConnectionFields& fields) {
    const std::string& type = fields.type;
    bool known = true;
    std::shared_ptr<V3API::Connection> connection;
    if (type == "TCP_IP" || type == "ZIGBEE" || type == "BLE") {
        if (!fields.macAddress.empty()) {
            if (type == "TCP_IP") {
                connection = std::make_shared<V3API::TCP_IP>(fields.macAddress);
            } else if (type == "ZIGBEE") {
                connection = std::make_shared<V3API::ZIGBEE>(fields.macAddress);
            } else {
                connection = std::make_shared<V3API::BLE>(fields.macAddress);
            }
        }
    } else if (type == "ZWAVE") {
        if (!fields.homeId.empty() || !fields.nodeId.empty()) {
            connection = std::make_shared<V3API::ZWAVE>(fields.homeId, fields.nodeId);
        }
    } else if (type == "BLUETOOTH_MESH") {
        if (!fields.deviceUuid.empty()) {
            connection = std::make_shared<V3API::BLUETOOTH_MESH>(fields.deviceUuid);
        }
    } else if (type == "MATTER") {
        connection = std::make_shared<V3API::AddOrUpdateMatterConnection>(
            fields.productId, fields.vendorId, fields.discriminator, fields.macAddress, fields.macNetworkInterface);
    } else {
        known = false;
    }
    if (known && !connection) {
        LOGGER.w("%s:valueEmpty,type=%s", FROM_JSON_STR, type.c_str());
    }
    return connection;
}

// {"<kind>": {"endpointId": id[, "source": "QVX"]}}
std::string relationshipText(const char* kind, const std::string& endpointId, bool withSource) {
    JsonAllocator allocator;
    JsonValue inner(rapidjson::kObjectType);
    inner.AddMember(ENDPOINT_ID, jsonString(endpointId, allocator), allocator);
    if (withSource) {
        inner.AddMember(RELATIONSHIP_SOURCE, RELATIONSHIP_SOURCE_VALUE, allocator);
    }
    JsonValue outer(rapidjson::kObjectType);
    outer.AddMember(rapidjson::StringRef(kind), inner, allocator);
    return JSONUtil::getStringForJSON(outer);
}

// The endpoint id of a relationship member; logs and answers nullptr when
// the member is not an object or has no string "endpointId".
const JsonValue* relationshipEndpoint(const JsonValue& member, const char* kind, bool bothLinesWhenNotObject) {
    if (!member.IsObject()) {
        LOGGER.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", FROM_JSON_STR, kind);
        if (bothLinesWhenNotObject) {
            LOGGER.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", FROM_JSON_STR,
                     ENDPOINT_ID);
        }
        return nullptr;
    }
    const JsonValue* endpoint = stringMember(member, ENDPOINT_ID);
    if (endpoint == nullptr) {
        LOGGER.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", FROM_JSON_STR, ENDPOINT_ID);
    }
    return endpoint;
}

}  // namespace

Capability::AdditionalAttributes::AdditionalAttributes(std::string manufacturerName, std::string modelName,
                                                       std::string serial, std::string firmware, std::string software,
                                                       std::string custom, LegacyIdentifier legacy)
        : manufacturer(std::move(manufacturerName)),
          model(std::move(modelName)),
          serialNumber(std::move(serial)),
          firmwareVersion(std::move(firmware)),
          softwareVersion(std::move(software)),
          customIdentifier(std::move(custom)),
          legacyIdentifier(std::move(legacy)) {}

bool Capability::AdditionalAttributes::operator==(const AdditionalAttributes& other) const {
    for (const AttributeField& entry : ATTRIBUTE_FIELDS) {
        if (this->*entry.field != other.*entry.field) {
            return false;
        }
    }
    return legacyIdentifier == other.legacyIdentifier;
}

Capability::AdditionalAttributes::LegacyIdentifier Capability::AdditionalAttributes::LegacyIdentifier::fromJson(
    const JsonValue& object) {
    const JsonValue* legacy = objectMember(object, LEGACY_IDENTIFIER);
    if (legacy == nullptr) {
        LOGGER.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", FROM_JSON, LEGACY_IDENTIFIER);
        LOGGER.i("%s:LegacyIdentifierNotInAdditionalAttributesJson", FROM_JSON);
        return {};
    }
    const JsonValue* type = stringMember(*legacy, DEVICE_TYPE);
    if (type == nullptr) {
        LOGGER.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", FROM_JSON, DEVICE_TYPE);
    }
    const JsonValue* serial = stringMember(*legacy, DEVICE_SERIAL_NUMBER);
    if (serial == nullptr) {
        LOGGER.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", FROM_JSON,
                 DEVICE_SERIAL_NUMBER);
    }
    if (type == nullptr || serial == nullptr) {
        LOGGER.e("%s:cannotParseDeviceTypeAndDeviceSerialNumberFromJsonForLegacyIdentifier", FROM_JSON);
        return {};
    }
    return LegacyIdentifier(stringOf(*type), stringOf(*serial));
}

Capability::AdditionalAttributes Capability::AdditionalAttributes::fromJsonStr(const std::string& text) {
    JsonDocument document;
    if (!parseStored(document, text) || !document.IsObject()) {
        return {};
    }
    AdditionalAttributes attributes;
    for (const AttributeField& entry : ATTRIBUTE_FIELDS) {
        if (const JsonValue* value = stringMember(document, entry.key)) {
            attributes.*entry.field = stringOf(*value);
        }
    }
    attributes.legacyIdentifier = LegacyIdentifier::fromJson(document);
    return attributes;
}

Capability::Connections Capability::Connections::fromJsonStr(const std::string& text) {
    JsonDocument document;
    if (!parseStored(document, text) || !document.IsArray()) {
        return {};
    }
    List connections;
    for (const JsonValue& element : document.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        ConnectionFields fields;
        for (const auto& member : element.GetObject()) {
            readConnectionMember(fields, stringOf(member.name), member.value);
        }
        if (auto connection = makeConnection(fields)) {
            connections.push_back(std::move(connection));
        }
    }
    return Connections(std::move(connections));
}

std::string Capability::Relationships::SmartHomeRelationship::toString() const {
    return relationshipText(IS_COMPONENT_OF, mEndpointId, true);
}

std::string Capability::Relationships::V3Relationship::toString() const {
    return relationshipText(IS_CONNECTED_BY, mEndpointId, false);
}

Capability::Relationships Capability::Relationships::fromJsonStr(const std::string& text) {
    JsonDocument document;
    if (!parseStored(document, text) || document.IsNull()) {
        return {};
    }
    if (document.IsObject()) {
        const auto component = document.FindMember(IS_COMPONENT_OF);
        if (component != document.MemberEnd()) {
            const JsonValue* endpoint = relationshipEndpoint(component->value, IS_COMPONENT_OF, true);
            return endpoint == nullptr ? Relationships()
                                       : Relationships(std::make_shared<SmartHomeRelationship>(stringOf(*endpoint)));
        }
        const auto connected = document.FindMember(IS_CONNECTED_BY);
        if (connected != document.MemberEnd()) {
            const JsonValue* endpoint = relationshipEndpoint(connected->value, IS_CONNECTED_BY, false);
            return endpoint == nullptr ? Relationships()
                                       : Relationships(std::make_shared<V3Relationship>(stringOf(*endpoint)));
        }
    }
    LOGGER.w("%s:InvalidRelationshipsObject:%s", FROM_JSON_STR, text.c_str());
    return {};
}

std::string Capability::toString(const AdditionalAttributes& attributes) {
    JsonAllocator allocator;
    JsonValue object(rapidjson::kObjectType);
    for (const AttributeField& entry : ATTRIBUTE_FIELDS) {
        const std::string& value = attributes.*entry.field;
        if (!value.empty()) {
            object.AddMember(rapidjson::StringRef(entry.key), jsonString(value, allocator), allocator);
        }
    }
    const AdditionalAttributes::LegacyIdentifier& legacy = attributes.legacyIdentifier;
    if (!legacy.isEmpty()) {
        JsonValue identifier(rapidjson::kObjectType);
        identifier.AddMember(DEVICE_TYPE, jsonString(legacy.deviceType, allocator), allocator);
        identifier.AddMember(DEVICE_SERIAL_NUMBER, jsonString(legacy.deviceSerialNumber, allocator), allocator);
        object.AddMember(LEGACY_IDENTIFIER, identifier, allocator);
    }
    return JSONUtil::getStringForJSON(object);
}

std::string Capability::toString(const Connections& connections) {
    JsonAllocator allocator;
    JsonValue array(rapidjson::kArrayType);
    for (const auto& connection : connections.get()) {
        if (connection) {
            array.PushBack(connection->getJsonObj(allocator), allocator);
        }
    }
    return JSONUtil::getStringForJSON(array);
}

std::string Capability::toString(const Relationships& relationships) {
    return relationships.get() ? relationships.get()->toString() : "{}";
}

}  // namespace smarthome
