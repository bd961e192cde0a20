#include "traitkit/ThreadNetworkManagerCapability.h"

#include <cstdlib>

#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;

constexpr char FROM_JSON[] = "fromJson";
constexpr char NOT_A_STRING[] = "%s:event=parserError,reason=valueNotAString,action=invalid,key=%s";
constexpr char NOT_AN_UNSIGNED[] = "%s:event=parserError,reason=valueNotAUnsignedInt,action=invalid,key=%s";
constexpr int HEXADECIMAL = 16;

const JsonValue* memberOf(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// The member as text; false when it is missing or not a string.
bool textOf(const JsonValue& object, const char* key, std::string& text) {
    const JsonValue* value = memberOf(object, key);
    if (value == nullptr || !value->IsString()) {
        return false;
    }
    text.assign(value->GetString(), value->GetStringLength());
    return true;
}

bool requiredText(const JsonValue& object, const char* key, std::string& text, const CapSmartHomeLogger& logger) {
    if (textOf(object, key, text)) {
        return true;
    }
    logger.e(NOT_A_STRING, FROM_JSON, key);
    return false;
}

// The member as an unsigned 32-bit number; false (logged) otherwise.
bool unsignedOf(const JsonValue& object, const char* key, uint32_t& number, const CapSmartHomeLogger& logger) {
    const JsonValue* value = memberOf(object, key);
    if (value == nullptr || !value->IsUint()) {
        logger.e(NOT_AN_UNSIGNED, FROM_JSON, key);
        return false;
    }
    number = value->GetUint();
    return true;
}

// 2108800 means the mask 0x2108800: the decimal digits are hexadecimal
// ones; the low 32 bits are kept.
uint32_t maskFromDecimalDigits(uint32_t decimal) {
    const std::string digits = std::to_string(decimal);
    return static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, HEXADECIMAL) & 0xffffffffu);
}

JsonValue networkObject(const ThreadNetwork& network, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember("networkName", jsonString(network.networkName, allocator), allocator);
    object.AddMember("panId", jsonString(network.panId, allocator), allocator);
    object.AddMember("extendedPanId", jsonString(network.extendedPanId, allocator), allocator);
    return object;
}

}  // namespace

bool ThreadNetworkCredential::fromJson(const JsonValue& value, ThreadNetworkCredential& record) {
    static const CapSmartHomeLogger logger("ThreadNetworkCredential");
    ThreadNetworkCredential read;
    if (!requiredText(value, "networkName", read.networkName, logger) ||
        !requiredText(value, "networkKey", read.networkKey, logger)) {
        return false;
    }
    if (!textOf(value, "commissioningCredential", read.commissioningCredential)) {
        logger.e(NOT_A_STRING, FROM_JSON, "commissioningCredential");
        read.commissioningCredential.clear();
    }
    if (!textOf(value, "pskc", read.pskc)) {
        read.pskc.clear();
    }
    if (!requiredText(value, "panId", read.panId, logger) ||
        !requiredText(value, "extendedPanId", read.extendedPanId, logger)) {
        return false;
    }
    uint32_t mask = 0;
    const bool hasMask = unsignedOf(value, "channelMask", mask, logger);
    uint32_t channel = 0;
    if (!unsignedOf(value, "channel", channel, logger)) {
        if (!hasMask) {
            return false;
        }
        channel = 0;
    }
    uint32_t priority = kDefaultPriority;
    if (!unsignedOf(value, "priority", priority, logger)) {
        priority = kDefaultPriority;
    }
    read.channelMask = hasMask ? maskFromDecimalDigits(mask) : 0;
    read.channel = static_cast<uint8_t>(channel & 0xffu);
    read.priority = priority;
    record = std::move(read);
    return true;
}

bool ThreadNetwork::fromJson(const JsonValue& value, ThreadNetwork& record) {
    static const CapSmartHomeLogger logger("ThreadNetwork");
    ThreadNetwork read;
    if (!requiredText(value, "networkName", read.networkName, logger) ||
        !requiredText(value, "panId", read.panId, logger) ||
        !requiredText(value, "extendedPanId", read.extendedPanId, logger)) {
        return false;
    }
    record = std::move(read);
    return true;
}

std::unique_ptr<ObjectDictionary> ThreadNetwork::toJson(const ThreadNetwork& network) {
    auto dictionary = std::make_unique<ObjectDictionary>();
    auto& allocator = dictionary->getAllocator();
    dictionary->getJSONValue().AddMember("threadNetwork", networkObject(network, allocator), allocator);
    return dictionary;
}

std::unique_ptr<ObjectDictionary> ThreadNetwork::toJsonArray(const std::vector<ThreadNetwork>& networks) {
    auto dictionary = std::make_unique<ObjectDictionary>();
    auto& allocator = dictionary->getAllocator();
    JsonValue list(rapidjson::kArrayType);
    for (const auto& network : networks) {
        list.PushBack(networkObject(network, allocator), allocator);
    }
    dictionary->getJSONValue().AddMember("threadNetworks", list, allocator);
    return dictionary;
}

std::shared_ptr<ObjectDictionary> PreferredChannels::toJson() const {
    auto dictionary = std::make_shared<ObjectDictionary>();
    auto& allocator = dictionary->getAllocator();
    JsonValue list(rapidjson::kArrayType);
    for (const uint8_t channel : channels) {
        list.PushBack(static_cast<unsigned>(channel), allocator);
    }
    dictionary->getJSONValue().AddMember("preferredChannels", list, allocator);
    return dictionary;
}

ThreadNetworkManagerCapability::Property::Property()
    : mCommonProperties(std::make_shared<OrlinCapabilityCommonProperties>(
          OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
          OrlinCapabilityCommonProperties::ORLIN_THREAD_NETWORK_MANAGER,
          OrlinCapabilityCommonProperties::ORLIN_VERSION_1, CommonCapabilityProperties::Names(), false, false)) {}

std::unique_ptr<JsonDocument> ThreadNetworkManagerCapability::Property::getJsonObject() const {
    return mCommonProperties->getJsonObject();
}

std::string ThreadNetworkManagerCapability::Property::toString() const { return mCommonProperties->toString(); }

ThreadNetworkManagerCapability::~ThreadNetworkManagerCapability() = default;

Schema ThreadNetworkManagerCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::ThreadNetworkManagerCapability) +
                  CommonCapabilityProperties::getSOS() +
                  "#r.SetNetwork{credentials:[{networkName:#s,networkKey:#s,pskc:#s,panId:#s,extendedPanId:#s,"
                  "channelMask:#n,#o.channel:#n,#o.commissioningCredential:#s,#o.priority:#n}]}{}"
                  "#r.SetWaitTime{waitTimeInSeconds:#n}{}"
                  // These two are balanced like their sisters; the stored
                  // forms lacked a colon and closing braces.
                  "#r.DeleteNetwork{threadNetwork:{networkName:#s,extendedPanId:#s,panId:#s}}{}"
                  "#e.GetNetworks{preferredChannels:[]}"
                  "#e.NetworksReport{threadNetworks:[{networkName:#s,extendedPanId:#s,panId:#s}]}");
}

}  // namespace smarthome
