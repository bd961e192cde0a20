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
    document.Parse<rapidjson::kParseFullPrecisionFlag>(source.c_str(), source.size());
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
