// What the cloud-message helpers share: fresh correlation tokens, texts
// for documents, and the readers of directive payloads.
#ifndef PORT_DREML_SRC_PAYLOAD_JSON_H
#define PORT_DREML_SRC_PAYLOAD_JSON_H

#include <rapidjson/document.h>
#include <uuid/uuid.h>

#include <string>
#include <vector>

#include "port/json_depth.h"

namespace port {
namespace dreml {
namespace payloadjson {

inline std::string newToken() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

inline rapidjson::Value text(const std::string& value, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// The payload object of a whole directive or of a payload alone.
inline const rapidjson::Value* payloadOf(const rapidjson::Document& document) {
    if (!document.IsObject()) {
        return nullptr;
    }
    const rapidjson::Value* root = &document;
    auto directive = document.FindMember("directive");
    if (directive != document.MemberEnd()) {
        if (!directive->value.IsObject()) return nullptr;
        root = &directive->value;
    }
    auto payload = root->FindMember("payload");
    if (payload != root->MemberEnd()) {
        return payload->value.IsObject() ? &payload->value : nullptr;
    }
    return root == &document ? root : nullptr;
}

inline bool parse(const std::string& source, rapidjson::Document& document) {
    if (jsonTooDeep(source)) return false;
    document.Parse(source.c_str(), source.size());
    return !document.HasParseError();
}

// Each reader: true when the member is absent (the value left) or of the
// right kind (the value read).
inline bool readInt(const rapidjson::Value& object, const char* key, int& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsInt()) return false;
    out = member->value.GetInt();
    return true;
}

inline bool readText(const rapidjson::Value& object, const char* key, std::string& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsString()) return false;
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

inline bool readList(const rapidjson::Value& object, const char* key, std::vector<std::string>& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsArray()) return false;
    std::vector<std::string> list;
    for (const auto& element : member->value.GetArray()) {
        if (!element.IsString()) return false;
        list.emplace_back(element.GetString(), element.GetStringLength());
    }
    out.swap(list);
    return true;
}

}  // namespace payloadjson
}  // namespace dreml
}  // namespace port

#endif
