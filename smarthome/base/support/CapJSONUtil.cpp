#include "hearthbase/CapJSONUtil.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "hearthbase/JsonParse.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &CAP_LOGGER = *new SmartHomeLogger("CapJSONUtil");
const SmartHomeLogger &MESH_LOGGER = *new SmartHomeLogger("BLEMeshNetworkSyncPayloadParser");

constexpr const char* NETWORK_MEMBERS[] = {"$schema", "id",     "version", "meshName",   "netKeys",
                                           "appKeys", "scenes", "groups",  "provisioners"};
constexpr const char* NODE_MEMBERS[] = {"name",           "deviceKey",       "security",   "cid",
                                        "pid",            "vid",             "crpl",       "features",
                                        "elements",       "configComplete",  "networkTransmit",
                                        "defaultTTL",     "blacklisted",     "netKeys",    "appKeys",
                                        "relayRetransmit", "secureNetworkBeacon"};

// The object member, or an empty object (in which nothing is found) after the error line.
const rapidjson::Value& objectOrEmpty(const rapidjson::Value& parent, const char* key, const char* operation) {
    static const rapidjson::Value empty(rapidjson::kObjectType);
    if (parent.IsObject()) {
        const auto found = parent.FindMember(key);
        if (found != parent.MemberEnd() && found->value.IsObject()) {
            return found->value;
        }
    }
    CAP_LOGGER.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", operation, key);
    return empty;
}

std::pair<bool, bool> propertyFlag(const rapidjson::Value& schema, const char* flag, const char* operation) {
    const rapidjson::Value& metadata = objectOrEmpty(schema, "metadata", operation);
    const rapidjson::Value& properties = objectOrEmpty(metadata, "properties", operation);
    const auto found = properties.FindMember(flag);
    if (found == properties.MemberEnd() || !found->value.IsBool()) {
        CAP_LOGGER.e("%s:event=parserError,reason=valueNotABool,action=invalid,key=%s", operation, flag);
        return {false, false};
    }
    return {true, found->value.GetBool()};
}

template <size_t N>
void removeMembers(JsonValue& object, const char* const (&names)[N]) {
    for (const char* name : names) {
        const auto found = object.FindMember(name);
        if (found != object.MemberEnd()) {
            object.RemoveMember(found);
        }
    }
}

}  // namespace

std::pair<bool, bool> CapJSONUtil::isRetrievable(const rapidjson::Value& schema) {
    return propertyFlag(schema, "retrievable", __func__);
}

std::pair<bool, bool> CapJSONUtil::isProactive(const rapidjson::Value& schema) {
    return propertyFlag(schema, "proactivelyReported", __func__);
}

std::string BLEMeshNetworkSyncPayloadParser::simplifyPayload(std::string payload) {
    JsonDocument document;
    std::string error;
    if (!parseJson(document, payload, &error)) {
        // The payload may hold network keys: it never reaches the log.
        MESH_LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s", __func__,
                      error.c_str(), "XXXX");
        return payload;
    }
    if (!document.IsObject()) {
        return payload;
    }
    const auto network = document.FindMember("networkInfo");
    if (network == document.MemberEnd() || !network->value.IsObject()) {
        return payload;
    }
    removeMembers(network->value, NETWORK_MEMBERS);
    const auto nodes = network->value.FindMember("nodes");
    if (nodes != network->value.MemberEnd() && nodes->value.IsArray()) {
        for (auto& node : nodes->value.GetArray()) {
            if (node.IsObject()) {
                removeMembers(node, NODE_MEMBERS);
            }
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    return document.Accept(writer) ? std::string(buffer.GetString(), buffer.GetSize()) : std::string();
}

}  // namespace smarthome
