/* Parsing and member reading shared by every reader of bus texts. */
#ifndef PALLOXBUS_SRC_JSON_TEXT_H
#define PALLOXBUS_SRC_JSON_TEXT_H

#include <locale.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Bus texts' numbers are read exactly (a number written back and read again
// must be the same number: copies of bus values go through their text), but
// not by RapidJSON's full-precision reader, which is faulty: it reads "0e49"
// as 4.6e-187, counts the leading zeros of zero for "0e-222", and indexes
// past its table of powers for "5...5e301" with a hundred digits. The reader
// hands each number over as its text instead; integers become the same
// values its integer reader makes, other numbers the nearest double
// (strtod in the C locale), and one beyond the doubles is too big, as the
// reader says of the others.
class ExactNumbers {
public:
    explicit ExactNumbers(JsonDocument& document) : m_document(document) {}
    bool tooBig() const { return m_tooBig; }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        const bool minus = length > 0 && text[0] == '-';
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            uint64_t magnitude = 0;
            const auto read = std::from_chars(text + (minus ? 1 : 0), end, magnitude);
            if (read.ec == std::errc() && read.ptr == end) {
                constexpr uint64_t kInt64Magnitude = uint64_t(1) << 63;
                if (!minus) return m_document.Uint64(magnitude);
                if (magnitude <= kInt64Magnitude) {
                    return m_document.Int64(magnitude == kInt64Magnitude ? std::numeric_limits<int64_t>::min()
                                                                         : -int64_t(magnitude));
                }
            }
            // Beyond 64 bits: a double, as the reader makes it.
        }
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string copy(text, length);
        const double value = strtod_l(copy.c_str(), nullptr, c);
        if (std::isinf(value)) {
            m_tooBig = true;
            return false;
        }
        return m_document.Double(value);
    }

    // The rest goes to the document as it is.
    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return m_document.String(text, length, copy);
    }
    bool StartObject() { return m_document.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType count) { return m_document.EndObject(count); }
    bool StartArray() { return m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return m_document.EndArray(count); }

private:
    JsonDocument& m_document;
    bool m_tooBig = false;
};

// Parses `source` into `document`; on failure logs the parse-error line
// (error level) under `operation` and answers false. A text nested deeper
// than the JSON nesting limit is refused unparsed (the parser recurses).
inline bool parse(JsonDocument& document, const std::string& source, const smarthome::SmartHomeLogger& logger,
                  const char* operation) {
    if (port::jsonTooDeep(source)) {
        logger.e(kParseErrorFormat, operation, port::kJsonTooDeep, source.c_str());
        return false;
    }
    rapidjson::ParseResult result;
    bool tooBig = false;
    auto generate = [&](JsonDocument& target) {
        rapidjson::MemoryStream memory(source.c_str(), source.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, smarthome::JsonAllocator> reader;
        ExactNumbers numbers(target);
        result = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(input, numbers);
        tooBig = numbers.tooBig();
        return !result.IsError();
    };
    document.Populate(generate);
    if (!result.IsError()) return true;
    const auto code = tooBig ? rapidjson::kParseErrorNumberTooBig : result.Code();
    logger.e(kParseErrorFormat, operation, rapidjson::GetParseError_En(code), source.c_str());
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
