/* Parsing and member reading shared by every reader of bus texts. */
#ifndef PALLOXBUS_SRC_JSON_TEXT_H
#define PALLOXBUS_SRC_JSON_TEXT_H

#include <rapidjson/error/en.h>

#include <string>

#include "hearthbase/JSONUtil.h"
#include "hearthbase/SmartHomeLogger.h"
#include "palloxbus/Types.h"
#include "port/json_depth.h"

namespace pallox {
namespace outreach {
namespace text {

// The parse-error line every reader writes.
constexpr const char* kParseErrorFormat =
        "%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s";
constexpr const char* kNotAStringFormat = "%s:event=parserError,reason=valueNotAString,action=invalid,key=%s";
constexpr const char* kNotAnInt64Format = "%s:event=parserError,reason=valueNotAInt64,action=invalid,key=%s";
constexpr const char* kNotAnObjectFormat = "%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s";

// RapidJSON's full-precision reader misreads a zero written with an
// exponent ("0e49" reads as 4.6e-187). When `source` holds such a number
// outside strings, `rewritten` is a copy with the exponents of its zeros
// left out (a zero is zero whatever its exponent) and the answer is true.
inline bool dropExponentsOfZeros(const std::string& source, std::string& rewritten) {
    const size_t size = source.size();
    const auto digitAt = [&](size_t i) { return i < size && source[i] >= '0' && source[i] <= '9'; };
    size_t copied = 0;
    bool inString = false;
    bool changed = false;
    for (size_t i = 0; i < size;) {
        const char c = source[i];
        if (inString) {
            i += c == '\\' ? 2 : 1;
            inString = c != '"';
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        if (c != '-' && !digitAt(i)) {
            ++i;
            continue;
        }
        bool zero = true;
        i += c == '-' ? 1 : 0;
        for (; digitAt(i); ++i) zero = zero && source[i] == '0';
        if (i < size && source[i] == '.') {
            for (++i; digitAt(i); ++i) zero = zero && source[i] == '0';
        }
        if (i >= size || (source[i] != 'e' && source[i] != 'E')) continue;
        const size_t exponent = i++;
        if (i < size && (source[i] == '+' || source[i] == '-')) ++i;
        const size_t digits = i;
        while (digitAt(i)) ++i;
        if (!zero || i == digits) continue;  // a malformed exponent stays for the parser to refuse
        rewritten.append(source, copied, exponent - copied);
        copied = i;
        changed = true;
    }
    if (changed) rewritten.append(source, copied, std::string::npos);
    return changed;
}

// Parses `source` into `document`; on failure logs the parse-error line
// (error level) under `operation` and answers false. A text nested deeper
// than the JSON nesting limit is refused unparsed (the parser recurses).
inline bool parse(JsonDocument& document, const std::string& source, const smarthome::SmartHomeLogger& logger,
                  const char* operation) {
    if (port::jsonTooDeep(source)) {
        logger.e(kParseErrorFormat, operation, port::kJsonTooDeep, source.c_str());
        return false;
    }
    // Full precision: a number written back and read again must be the same
    // number (copies of bus values go through their text).
    std::string rewritten;
    const std::string& text = dropExponentsOfZeros(source, rewritten) ? rewritten : source;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    if (!document.HasParseError()) return true;
    logger.e(kParseErrorFormat, operation, rapidjson::GetParseError_En(document.GetParseError()), source.c_str());
    return false;
}

inline std::string toText(const JsonValue& value) {
    return smarthome::JSONUtil::getStringForJSON(value);
}

// A member of `object`, or null when absent or `object` is no object.
inline const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// Reads a string member; logs and answers false when missing or mistyped.
inline bool readString(const JsonValue& object, const char* key, std::string& out,
                       const smarthome::SmartHomeLogger& logger, const char* operation) {
    const JsonValue* value = member(object, key);
    if (value == nullptr || !value->IsString()) {
        logger.e(kNotAStringFormat, operation, key);
        return false;
    }
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

inline bool readInt64(const JsonValue& object, const char* key, int64_t& out,
                      const smarthome::SmartHomeLogger& logger, const char* operation) {
    const JsonValue* value = member(object, key);
    if (value == nullptr || !value->IsInt64()) {
        logger.e(kNotAnInt64Format, operation, key);
        return false;
    }
    out = value->GetInt64();
    return true;
}

// Adds a copy of a string member.
inline void addString(JsonValue& object, const char* key, const std::string& value, JsonAllocator& allocator) {
    object.AddMember(JsonValue(key, allocator), smarthome::jsonString(value, allocator), allocator);
}

inline void addInt64(JsonValue& object, const char* key, int64_t value, JsonAllocator& allocator) {
    object.AddMember(JsonValue(key, allocator), JsonValue(static_cast<int64_t>(value)), allocator);
}

inline void addVersion(JsonValue& object, JsonAllocator& allocator) {
    object.AddMember(JsonValue("version", allocator), JsonValue(kProtocolVersion), allocator);
}

}  // namespace text
}  // namespace outreach
}  // namespace pallox

#endif
