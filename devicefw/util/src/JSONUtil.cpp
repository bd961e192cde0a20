/*
 * Turns JSON text into a rapidjson document, turns a value back into text and reads string members
 * out of an object. Parsing first rejects null and too deeply nested text, then streams the
 * reader's events through a filter into the document. Failures come back as false or an empty
 * string; a failed parse or member lookup is also logged and counted as a metric.
 */
#include "dreml/JSONUtil.h"

#include <cmath>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"
#include "port/json_depth.h"

namespace devicefw {
namespace dreml {

namespace {

const DremlLogger& logger() {
    static const DremlLogger instance("JSONUtil");
    return instance;
}

void failed(const char* reason, const char* source) {
    logger().e("%s:msg=failedToParse, parseError=%s, source=%s", "parseIntoDoc", reason, source);
    DremlMetricsHelper::recordCounter("MetricParseJsonFailed", "Util");
}

// Passes the reader's events on to the document, refusing a number that
// overflowed to infinity on the way in ("66066e306" is read so, where
// "1e309" is refused as too big): no writer can write it out again, so the
// document would be lost when it is sent or stored.
class FiniteNumbers {
public:
    explicit FiniteNumbers(rapidjson::Document& document) : m_document(document) {}
    bool Null() { return m_document.Null(); }
    bool Bool(bool value) { return m_document.Bool(value); }
    bool Int(int value) { return m_document.Int(value); }
    bool Uint(unsigned value) { return m_document.Uint(value); }
    bool Int64(int64_t value) { return m_document.Int64(value); }
    bool Uint64(uint64_t value) { return m_document.Uint64(value); }
    bool Double(double value) {
        // Returning false makes the reader stop, so after the parse the flag is true just when an
        // infinite value ended it.
        m_overflowed = !std::isfinite(value);
        return !m_overflowed && m_document.Double(value);
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return m_document.String(text, length, copy);
    }
    bool StartObject() { return m_document.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType members) { return m_document.EndObject(members); }
    bool StartArray() { return m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return m_document.EndArray(elements); }
    bool overflowed() const { return m_overflowed; }

private:
    rapidjson::Document& m_document;
    bool m_overflowed = false;
};

}  // namespace

bool JSONUtil::parseIntoDoc(rapidjson::Document& document, const char* source) {
    if (source == nullptr) {
        failed(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty), "");
        return false;
    }
    // The reader recurses for each nesting level, so the depth is checked before it runs;
    // otherwise deep input could exhaust the stack.
    if (port::jsonTooDeep(source, std::strlen(source))) {
        failed(port::kJsonTooDeep, source);
        return false;
    }
    rapidjson::ParseResult result;
    bool overflowed = false;
    auto generate = [&](rapidjson::Document& target) {
        FiniteNumbers numbers(target);
        rapidjson::Reader reader;
        rapidjson::StringStream in(source);
        result = reader.Parse(in, numbers);
        overflowed = numbers.overflowed();
        return !result.IsError();
    };
    // Populate replaces the document's value after the generator returns true; on failure the old
    // value stays. It does not set the document's own parse error, so callers must go by the
    // returned bool.
    document.Populate(generate);
    if (result.IsError()) {
        // The reader reports a refusal by the filter as plain termination, so the flag is needed
        // to name the number as too big.
        failed(rapidjson::GetParseError_En(overflowed ? rapidjson::kParseErrorNumberTooBig : result.Code()), source);
        return false;
    }
    return true;
}

// A JSON null gives an empty string, not the text "null".
std::string JSONUtil::getStringForJSON(const rapidjson::Value* value) {
    if (value == nullptr || value->IsNull()) {
        return "";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer refuses NaN and infinity; the half-written buffer is then dropped.
    if (!value->Accept(writer)) {
        return "";
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// An empty string member counts as success; on failure `out` keeps its old content.
bool JSONUtil::validateAndGet(const rapidjson::Value& object, const char* key, std::string& out) {
    // FindMember asserts on anything but an object, so the type is checked first.
    if (object.IsObject()) {
        auto member = object.FindMember(key);
        if (member != object.MemberEnd() && member->value.IsString()) {
            out.assign(member->value.GetString(), member->value.GetStringLength());
            return true;
        }
    }
    logger().e("%s:msg=invalidStringField, key=%s", "validateAndGet", key);
    DremlMetricsHelper::recordCounter("MetricGetStrFromJsonFailed", Dimensions{{"JSONFieldName", key}}, "Util");
    return false;
}

}  // namespace dreml
}  // namespace devicefw
