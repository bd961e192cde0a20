#include "clientsdk/Json.h"

#include "clientsdk/Logger.h"
#include "port/json_depth.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace json {

namespace {

void writeKey(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& key) {
    writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
}

void writeString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& value) {
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

bool isObjectText(const std::string& text) {
    rapidjson::Document document;
    return jsonUtils::parseJSON(text, &document) && document.IsObject();
}

template <typename Collection>
std::string arrayText(const Collection& values) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& value : values) writeString(writer, value);
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

JsonGenerator::JsonGenerator() : m_writer(m_buffer) { m_writer.StartObject(); }

bool JsonGenerator::startObject(const std::string& key) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    m_writer.StartObject();
    ++m_openObjects;
    return true;
}

bool JsonGenerator::finishObject() {
    if (!canAdd() || m_openObjects <= 1) return false;
    m_writer.EndObject();
    --m_openObjects;
    return true;
}

bool JsonGenerator::addMember(const std::string& key, const std::string& value) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    writeString(m_writer, value);
    return true;
}

bool JsonGenerator::addMember(const std::string& key, const char* value) {
    if (!value) return false;
    return addMember(key, std::string(value));
}

bool JsonGenerator::addMember(const std::string& key, int64_t value) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    return m_writer.Int64(value);
}

bool JsonGenerator::addMember(const std::string& key, uint64_t value) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    return m_writer.Uint64(value);
}

bool JsonGenerator::addMember(const std::string& key, int value) { return addMember(key, static_cast<int64_t>(value)); }

bool JsonGenerator::addMember(const std::string& key, unsigned int value) {
    return addMember(key, static_cast<uint64_t>(value));
}

bool JsonGenerator::addMember(const std::string& key, bool value) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    return m_writer.Bool(value);
}

bool JsonGenerator::addMember(const std::string& key, double value) {
    if (!canAdd()) return false;
    // Not-a-number and infinities have no JSON form.
    if (value != value || value - value != 0.0) return false;
    writeKey(m_writer, key);
    return m_writer.Double(value);
}

bool JsonGenerator::addRawJsonMember(const std::string& key, const std::string& json, bool validate) {
    if (!canAdd()) return false;
    if (validate) {
        rapidjson::Document document;
        if (!jsonUtils::parseJSON(json, &document)) return false;
    }
    writeKey(m_writer, key);
    return m_writer.RawValue(json.c_str(), json.size(), rapidjson::kObjectType);
}

bool JsonGenerator::addStringArray(const std::string& key, const std::vector<std::string>& values) {
    if (!canAdd()) return false;
    writeKey(m_writer, key);
    m_writer.StartArray();
    for (const auto& value : values) writeString(m_writer, value);
    return m_writer.EndArray();
}

bool JsonGenerator::addStringArray(const std::string& key, const std::set<std::string>& values) {
    return addStringArray(key, std::vector<std::string>(values.begin(), values.end()));
}

bool JsonGenerator::addMembersArray(const std::string& key, const std::vector<std::string>& objects) {
    if (!canAdd()) return false;
    for (const auto& object : objects) {
        if (!isObjectText(object)) return false;
    }
    writeKey(m_writer, key);
    m_writer.StartArray();
    for (const auto& object : objects) m_writer.RawValue(object.c_str(), object.size(), rapidjson::kObjectType);
    return m_writer.EndArray();
}

std::string JsonGenerator::toString(bool finalize) {
    if (finalize && !m_finalized) {
        while (m_openObjects > 0) {
            m_writer.EndObject();
            --m_openObjects;
        }
        m_finalized = true;
    }
    return std::string(m_buffer.GetString(), m_buffer.GetSize());
}

namespace jsonUtils {

bool parseJSON(const std::string& text, rapidjson::Document* document) {
    if (!document) return false;
    // The parser recurses once per level: a hostile nesting is refused unread.
    if (port::jsonTooDeep(text)) {
        logger::ocsdkError(logger::LogEntry("JsonUtils", "parseJSONFailed").d("reason", "nestingTooDeep"));
        return false;
    }
    document->Parse(text.c_str(), text.size());
    return !document->HasParseError();
}

bool parseJSON(const std::string& text, rapidjson::Document& document) { return parseJSON(text, &document); }

bool findNode(const rapidjson::Value& node, const std::string& key, rapidjson::Value::ConstMemberIterator* iterator) {
    if (!iterator || !node.IsObject()) return false;
    const auto found = node.FindMember(rapidjson::StringRef(key.c_str(), key.size()));
    if (found == node.MemberEnd()) return false;
    *iterator = found;
    return true;
}

bool convertToValue(const rapidjson::Value& value, std::string* out) {
    if (!out) return false;
    if (value.IsString()) {
        out->assign(value.GetString(), value.GetStringLength());
        return true;
    }
    if (!value.IsObject()) return false;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) return false;
    out->assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool convertToValue(const rapidjson::Value& value, bool* out) {
    if (!out || !value.IsBool()) return false;
    *out = value.GetBool();
    return true;
}

bool convertToValue(const rapidjson::Value& value, int64_t* out) {
    if (!out || !value.IsInt64()) return false;
    *out = value.GetInt64();
    return true;
}

bool convertToValue(const rapidjson::Value& value, uint64_t* out) {
    if (!out || !value.IsUint64()) return false;
    *out = value.GetUint64();
    return true;
}

bool convertToValue(const rapidjson::Value& value, int* out) {
    if (!out || !value.IsInt()) return false;
    *out = value.GetInt();
    return true;
}

bool convertToValue(const rapidjson::Value& value, double* out) {
    if (!out || !value.IsNumber()) return false;
    *out = value.GetDouble();
    return true;
}

void logRetrieveFailure(const char* reason) {
    logger::ocsdkError(logger::LogEntry("JsonUtils", "retrieveValueFailed").d("reason", reason));
}

bool jsonArrayExists(const rapidjson::Value& node, const std::string& key) {
    rapidjson::Value::ConstMemberIterator iterator;
    return findNode(node, key, &iterator) && iterator->value.IsArray();
}

std::vector<std::string> retrieveStringArray(const rapidjson::Value& value) {
    std::vector<std::string> strings;
    if (!value.IsArray()) return strings;
    for (const auto& item : value.GetArray()) {
        if (item.IsString()) strings.emplace_back(item.GetString(), item.GetStringLength());
    }
    return strings;
}

std::vector<std::string> retrieveStringArray(const std::string& json, const std::string& key) {
    rapidjson::Document document;
    if (!parseJSON(json, &document)) {
        logRetrieveFailure("parsingError");
        return {};
    }
    rapidjson::Value::ConstMemberIterator iterator;
    if (!findNode(document, key, &iterator)) return {};
    return retrieveStringArray(iterator->value);
}

bool retrieveStringMapFromArray(const rapidjson::Value& node, const std::string& key,
                                std::map<std::string, std::string>& out) {
    rapidjson::Value::ConstMemberIterator iterator;
    if (!findNode(node, key, &iterator) || !iterator->value.IsArray()) return false;
    for (const auto& element : iterator->value.GetArray()) {
        std::string name;
        std::string value;
        if (!retrieveValue(element, "name", &name) || !retrieveValue(element, "value", &value)) return false;
        out[name] = value;
    }
    return true;
}

std::string convertToJsonString(const std::vector<std::string>& values) { return arrayText(values); }

std::string convertToJsonString(const std::set<std::string>& values) { return arrayText(values); }

}  // namespace jsonUtils
}  // namespace json
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
