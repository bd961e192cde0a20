#include "hearthbase/SmartHomeLogger.h"

#include <regex>

#include <ujo_log.h>

#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/StringUtils.h"
#include "hearthbase/SystemPropertyWrapper.h"

namespace smarthome {

namespace {

constexpr char TAG_PREFIX[] = "SmartHome";
constexpr char MASK[] = "XXX";
constexpr char SECRET_MASK[] = "XXXX";
constexpr char BUILD_TYPE_PROPERTY[] = "ro.build.type";
constexpr char USER_BUILD[] = "user";
constexpr size_t MAC_TAIL = 5;
constexpr size_t UUID_TAIL = 12;
constexpr size_t EP_ID_HEAD = 4;
constexpr size_t SERIAL_TAIL = 2;
constexpr int MAIN_BUFFER = 0;

// Compiled once, on first use (static loggers of other files may mask an
// identifier while the library is still loading); only read afterwards.
struct Patterns {
    std::regex macColon{"^([0-9A-Fa-f]{2}[:]){5,7}([0-9A-Fa-f]{2})$"};
    std::regex macDash{"^([0-9A-Fa-f]{2}[-]){5,7}([0-9A-Fa-f]{2})$"};
    std::regex ipv4{"^(([01]?\\d\\d?|2[0-4]\\d|25[0-5])\\.){3}([01]?\\d\\d?|2[0-4]\\d|25[0-5])$"};
    std::regex uuidNoDashes{"[0-9a-fA-F]{8}[0-9a-fA-F]{4}[0-9a-fA-F]{4}[0-9a-fA-F]{4}[0-9a-fA-F]{12}"};
    std::regex usbEpId{"[[:xdigit:]]{4}_[[:xdigit:]]{4}_[[:alnum:]]+"};
    std::regex accessoryEpId{"(?=.*\\d)[a-zA-Z0-9_.-]{6,19}"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

bool validateExpression(const std::string& text, const std::regex& pattern) {
    return std::regex_match(text, pattern);
}

std::string lastChars(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::string namesTag(std::initializer_list<const char*> names) {
    std::string tag = std::string(TAG_PREFIX) + ":";
    for (const char* name : names) {
        tag.append(name != nullptr ? name : "").append(":");
    }
    tag.pop_back();
    return tag;
}

}  // namespace

#define HEARTHBASE_IMPL_LEVEL(name, code)                                                                   \
    void SmartHomeLoggerImpl::name(const char* tag, const char* format, va_list args) {                  \
        ujo_log_va(MAIN_BUFFER, code, tag, format, args);                                                   \
    }                                                                                                       \
    void SmartHomeLoggerImpl::name(const char* tag, const std::string& message, const std::exception& error) { \
        ujoLog_log(MAIN_BUFFER, code, tag, "%s: %s", message.c_str(), error.what());                       \
    }                                                                                                       \
    void SmartHomeLogger::name(const char* format, ...) const {                                            \
        va_list args;                                                                                       \
        va_start(args, format);                                                                             \
        SmartHomeLoggerImpl::name(m_tag.c_str(), format, args);                                             \
        va_end(args);                                                                                       \
    }                                                                                                       \
    void SmartHomeLogger::name(const std::string& message, const std::exception& error) const {            \
        SmartHomeLoggerImpl::name(m_tag.c_str(), message, error);                                           \
    }

bool SmartHomeLogger::infoLoggable() const {
    return ujoLog_isLoggable(UJO_LOG_INFO) != 0;
}

HEARTHBASE_IMPL_LEVEL(v, UJO_LOG_VERBOSE)
HEARTHBASE_IMPL_LEVEL(d, UJO_LOG_DEBUG)
HEARTHBASE_IMPL_LEVEL(i, UJO_LOG_INFO)
HEARTHBASE_IMPL_LEVEL(w, UJO_LOG_WARNING)
HEARTHBASE_IMPL_LEVEL(e, UJO_LOG_ERROR)
#undef HEARTHBASE_IMPL_LEVEL

SmartHomeLogger::SmartHomeLogger(std::string name) : m_tag(std::string(TAG_PREFIX) + ":" + name) {}

SmartHomeLogger::SmartHomeLogger(std::initializer_list<const char*> names) : m_tag(namesTag(names)) {}

SmartHomeLogger::SmartHomeLogger(std::string name, std::string uid) : SmartHomeLogger(std::move(name)) {
    m_tag += "(" + compressAndObfuscateUid(uid) + ")";
}

SmartHomeLogger::SmartHomeLogger(std::initializer_list<const char*> names, std::string uid)
        : SmartHomeLogger(names) {
    m_tag += "(" + compressAndObfuscateUid(uid) + ")";
}

SmartHomeLogger::~SmartHomeLogger() = default;

std::string SmartHomeLogger::getTag() const {
    return m_tag;
}

std::string SmartHomeLogger::obfuscateUid(const std::string& uid) const {
    return obfuscateUidHelper(uid, false).second;
}

std::string SmartHomeLogger::compressAndObfuscateUid(const std::string& uid) const {
    return obfuscateUidHelper(uid, true).second;
}

std::string SmartHomeLogger::obfuscateMac(const std::string& mac) const {
    return obfuscateMacHelper(mac, false).second;
}

std::string SmartHomeLogger::compressAndObfuscateMac(const std::string& mac) const {
    return obfuscateMacHelper(mac, true).second;
}

std::string SmartHomeLogger::obfuscateIp(const std::string& ip) const {
    auto masked = obfuscateIPHelper(ip);
    return masked.first ? masked.second : MASK;
}

std::string SmartHomeLogger::obfuscateUsbEpId(const std::string& id) const {
    auto masked = obfuscateYqaEpIdHelper(id);
    return masked.first ? masked.second : MASK;
}

std::string SmartHomeLogger::obfuscateSerialForPhilipsHue(const std::string& serial) const {
    return obfuscateSerialForPhilipsHelper(serial);
}

std::string SmartHomeLogger::obfuscateSecret(const std::string& value) const {
    SystemPropertyWrapper properties;
    return properties.getSystemProperty(BUILD_TYPE_PROPERTY) == USER_BUILD ? SECRET_MASK : value;
}

std::string SmartHomeLogger::obfuscateJsonObjectForKey(std::string& json, const std::string& key) const {
    JsonDocument document;
    document.SetObject();
    JsonDocument parsed;
    if (parseJson(parsed, json)) {
        document.Swap(parsed);
    }
    obfuscateJsonObjectForKeyHelper(document, document.GetAllocator(), key);
    return JSONUtil::getStringForJSON(document);
}

SmartHomeLogger::Masked SmartHomeLogger::obfuscateUidHelper(std::string uid, bool compress) const {
    for (const Masked& masked : {obfuscateMacHelper(uid, compress), obfuscateIPHelper(uid),
                                 obfuscateUuidHelper(uid, compress), obfuscateYqaEpIdHelper(uid)}) {
        if (masked.first) {
            return masked;
        }
    }
    return {false, uid};
}

SmartHomeLogger::Masked SmartHomeLogger::obfuscateMacHelper(std::string mac, bool compress) const {
    if (mac.empty()) {
        return {true, ""};
    }
    const std::string trimmed = StringUtils::trim(mac);
    // The input as given: surrounding blanks never make a MAC address.
    if (!validateExpression(mac, patterns().macColon) && !validateExpression(mac, patterns().macDash)) {
        return {false, mac};
    }
    if (compress) {
        return {true, MASK + lastChars(trimmed, MAC_TAIL)};
    }
    const std::string group = std::string("XX") + trimmed[2];
    std::string out;
    const size_t maskedGroups = (trimmed.size() + 1) / 3 - 2;
    for (size_t i = 0; i < maskedGroups; ++i) {
        out += group;
    }
    return {true, out + lastChars(trimmed, MAC_TAIL)};
}

SmartHomeLogger::Masked SmartHomeLogger::obfuscateIPHelper(const std::string& ip) const {
    if (ip.empty()) {
        return {true, ""};
    }
    const std::string trimmed = StringUtils::trim(ip);
    if (!validateExpression(trimmed, patterns().ipv4)) {
        return {false, ip};
    }
    const auto parts = StringUtils::split(trimmed, '.');
    return {true, "XXX.XXX." + parts[2] + "." + parts[3]};
}

SmartHomeLogger::Masked SmartHomeLogger::obfuscateUuidHelper(const std::string& uuid, bool compress) const {
    if (uuid.empty()) {
        return {true, ""};
    }
    const std::string trimmed = StringUtils::trim(uuid);
    if (!validateExpression(trimmed, patterns().uuidNoDashes)) {
        return {false, uuid};
    }
    return {true, (compress ? "XXX" : "XXXXXXXXXXXX") + lastChars(trimmed, UUID_TAIL)};
}

SmartHomeLogger::Masked SmartHomeLogger::obfuscateYqaEpIdHelper(const std::string& id) const {
    if (id.empty()) {
        return {true, ""};
    }
    const std::string trimmed = StringUtils::trim(id);
    if (validateExpression(trimmed, patterns().usbEpId)) {
        const auto parts = StringUtils::split(trimmed, '_');
        if (parts.size() < 2) {
            return {false, id};
        }
        return {true, parts[0] + "_" + parts[1] + "_" + MASK + trimmed.substr(0, EP_ID_HEAD)};
    }
    if (validateExpression(trimmed, patterns().accessoryEpId)) {
        return {true, MASK + trimmed.substr(0, EP_ID_HEAD)};
    }
    return {false, id};
}

std::string SmartHomeLogger::obfuscateSerialForPhilipsHelper(std::string serial) const {
    const std::string trimmed = StringUtils::trim(serial);
    if (trimmed.size() <= SERIAL_TAIL) {
        return std::string(trimmed.size(), 'X');
    }
    return std::string(trimmed.size() - SERIAL_TAIL, 'X') + lastChars(trimmed, SERIAL_TAIL);
}

void SmartHomeLogger::obfuscateJsonObjectForKeyHelper(JsonValue& value, JsonAllocator& allocator,
                                                      const std::string& key) const {
    if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            obfuscateJsonObjectForKeyHelper(element, allocator, key);
        }
        return;
    }
    if (!value.IsObject()) {
        return;
    }
    const auto member = value.FindMember(rapidjson::StringRef(key.data(), key.size()));
    if (member != value.MemberEnd()) {
        member->value.SetString(SECRET_MASK, allocator);
    }
    for (auto& child : value.GetObject()) {
        obfuscateJsonObjectForKeyHelper(child.value, allocator, key);
    }
}

}  // namespace smarthome
