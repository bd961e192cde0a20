#include "dreml/DremlLogger.h"

#include <regex>

#include "dreml/StringUtils.h"
#include "ujo_log.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int kMainBuffer = 0;
constexpr char kTagPrefix[] = "Dreml";
constexpr size_t kMacTail = 5;
constexpr size_t kSerialTail = 3;
constexpr size_t kUuidTail = 4;
constexpr char kSerialMask[] = "XXXXXXXXXXXXX";

// Compiled once, on first use (static loggers of other files mask their
// uids while the program loads).
const std::regex& macColon() {
    static const std::regex pattern("^([0-9A-Fa-f]{2}[:]){5,7}([0-9A-Fa-f]{2})$", std::regex::ECMAScript);
    return pattern;
}
const std::regex& macDash() {
    static const std::regex pattern("^([0-9A-Fa-f]{2}[-]){5,7}([0-9A-Fa-f]{2})$", std::regex::ECMAScript);
    return pattern;
}
const std::regex& ipv4() {
    static const std::regex pattern(
        "^(([01]?\\d\\d?|2[0-4]\\d|25[0-5])\\.){3}([01]?\\d\\d?|2[0-4]\\d|25[0-5])$", std::regex::ECMAScript);
    return pattern;
}
const std::regex& serial() {
    static const std::regex pattern("[0-9A-Z]{16}", std::regex::ECMAScript);
    return pattern;
}
const std::regex& endpointId() {
    static const std::regex pattern(
        "Dreml_[[:alpha:]]+_[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
        std::regex::ECMAScript);
    return pattern;
}

std::string tail(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::string joined(std::initializer_list<const char*> parts) {
    std::string tag = kTagPrefix;
    for (const char* part : parts) {
        tag += ":";
        tag += part != nullptr ? part : "";
    }
    return tag;
}

void logVa(int level, const std::string& tag, const char* format, va_list arguments) {
    ujo_log_va(kMainBuffer, level, tag.c_str(), format, arguments);
}

void logException(int level, const std::string& tag, const std::string& message, const std::exception& exception) {
    ujoLog_log(kMainBuffer, level, tag.c_str(), "%s: %s", message.c_str(), exception.what());
}

}  // namespace

void DremlLoggerImpl::v(const std::string& tag, const char* format, va_list arguments) {
    logVa(UJO_LOG_VERBOSE, tag, format, arguments);
}
void DremlLoggerImpl::d(const std::string& tag, const char* format, va_list arguments) {
    logVa(UJO_LOG_DEBUG, tag, format, arguments);
}
void DremlLoggerImpl::i(const std::string& tag, const char* format, va_list arguments) {
    logVa(UJO_LOG_INFO, tag, format, arguments);
}
void DremlLoggerImpl::w(const std::string& tag, const char* format, va_list arguments) {
    logVa(UJO_LOG_WARNING, tag, format, arguments);
}
void DremlLoggerImpl::e(const std::string& tag, const char* format, va_list arguments) {
    logVa(UJO_LOG_ERROR, tag, format, arguments);
}
void DremlLoggerImpl::v(const std::string& tag, const std::string& message, const std::exception& exception) {
    logException(UJO_LOG_VERBOSE, tag, message, exception);
}
void DremlLoggerImpl::d(const std::string& tag, const std::string& message, const std::exception& exception) {
    logException(UJO_LOG_DEBUG, tag, message, exception);
}
void DremlLoggerImpl::i(const std::string& tag, const std::string& message, const std::exception& exception) {
    logException(UJO_LOG_INFO, tag, message, exception);
}
void DremlLoggerImpl::w(const std::string& tag, const std::string& message, const std::exception& exception) {
    logException(UJO_LOG_WARNING, tag, message, exception);
}
void DremlLoggerImpl::e(const std::string& tag, const std::string& message, const std::exception& exception) {
    logException(UJO_LOG_ERROR, tag, message, exception);
}

DremlLogger::DremlLogger(const std::string& tag) : mTag(std::string(kTagPrefix) + ":" + tag) {}

DremlLogger::DremlLogger(std::initializer_list<const char*> parts) : mTag(joined(parts)) {}

DremlLogger::DremlLogger(const std::string& tag, const std::string& uid)
        : mTag(std::string(kTagPrefix) + ":" + tag + "(" + compressAndObfuscateUid(uid) + ")") {}

DremlLogger::DremlLogger(std::initializer_list<const char*> parts, const std::string& uid)
        : mTag(joined(parts) + "(" + compressAndObfuscateUid(uid) + ")") {}

#define DREML_LOG_LEVEL(name)                                                                   \
    void DremlLogger::name(const char* format, ...) const {                                     \
        va_list arguments;                                                                      \
        va_start(arguments, format);                                                            \
        DremlLoggerImpl::name(mTag, format, arguments);                                         \
        va_end(arguments);                                                                      \
    }                                                                                           \
    void DremlLogger::name(const std::string& message, const std::exception& exception) const { \
        DremlLoggerImpl::name(mTag, message, exception);                                        \
    }
DREML_LOG_LEVEL(v)
DREML_LOG_LEVEL(d)
DREML_LOG_LEVEL(i)
DREML_LOG_LEVEL(w)
DREML_LOG_LEVEL(e)
#undef DREML_LOG_LEVEL

std::string DremlLogger::obfuscateMac(const std::string& text) const {
    return obfuscateMacHelper(text, false).second;
}

std::string DremlLogger::compressAndObfuscateMac(const std::string& text) const {
    return obfuscateMacHelper(text, true).second;
}

std::string DremlLogger::obfuscateIp(const std::string& text) const {
    const auto masked = obfuscateIPHelper(text);
    return masked.first ? masked.second : "XXX";
}

std::string DremlLogger::obfuscateUid(const std::string& text) const {
    return obfuscateUidHelper(text, false).second;
}

std::string DremlLogger::compressAndObfuscateUid(const std::string& text) const {
    return obfuscateUidHelper(text, true).second;
}

std::string DremlLogger::obfuscateEndptId(const std::string& text) const {
    const auto serial = obfuscateDSNHelper(text);
    if (serial.first) {
        return serial.second;
    }
    return obfuscateDremlEpIdHelper(text).second;
}

std::pair<bool, std::string> DremlLogger::obfuscateMacHelper(const std::string& text, bool compress) const {
    if (text.empty()) {
        return {true, text};
    }
    // The untrimmed text must be a MAC: surrounding blanks are no MAC.
    if (!std::regex_match(text, macColon()) && !std::regex_match(text, macDash())) {
        return {false, text};
    }
    const std::string mac = StringUtils::trim(text);
    if (compress) {
        return {true, "XXX" + tail(mac, kMacTail)};
    }
    const std::string unit = std::string("XX") + mac[2];
    std::string masked;
    for (size_t group = 0; group + 2 < (mac.size() + 1) / 3; ++group) {
        masked += unit;
    }
    return {true, masked + tail(mac, kMacTail)};
}

std::pair<bool, std::string> DremlLogger::obfuscateIPHelper(const std::string& text) const {
    if (text.empty()) {
        return {true, text};
    }
    const std::string address = StringUtils::trim(text);
    if (!std::regex_match(address, ipv4())) {
        return {false, text};
    }
    const auto parts = StringUtils::split(address, '.');
    return {true, "XXX.XXX." + parts[2] + "." + parts[3]};
}

std::pair<bool, std::string> DremlLogger::obfuscateDSNHelper(const std::string& text) const {
    if (text.empty()) {
        return {true, text};
    }
    const std::string serialNumber = StringUtils::trim(text);
    if (!std::regex_match(serialNumber, serial())) {
        return {false, text};
    }
    return {true, kSerialMask + tail(serialNumber, kSerialTail)};
}

std::pair<bool, std::string> DremlLogger::obfuscateDremlEpIdHelper(const std::string& text) const {
    if (text.empty()) {
        return {true, text};
    }
    const std::string identifier = StringUtils::trim(text);
    if (!std::regex_match(identifier, endpointId())) {
        return {false, text};
    }
    const auto parts = StringUtils::split(identifier, '_');
    if (parts.size() != 3) {
        return {false, text};
    }
    return {true, parts[0] + "_" + parts[1] + "_XXX" + tail(parts[2], kUuidTail)};
}

std::pair<bool, std::string> DremlLogger::obfuscateUidHelper(const std::string& text, bool compress) const {
    const auto mac = obfuscateMacHelper(text, compress);
    if (mac.first) {
        return mac;
    }
    return obfuscateIPHelper(text);
}

bool DremlLogger::validateExpression(const std::string& text, const std::string& pattern) const {
    try {
        return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace dreml
}  // namespace devicefw
