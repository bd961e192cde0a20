// JSON reading shared by the asset libraries: iterative parsing, so deeply
// nested outside input cannot exhaust the stack.
#ifndef CLIENTSDK_ASSETS_JSON_TEXT_H
#define CLIENTSDK_ASSETS_JSON_TEXT_H

#include <rapidjson/document.h>

#include <string>

namespace assetsjson {

inline bool parse(const std::string& text, rapidjson::Document& document) {
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return !document.HasParseError();
}

inline bool getString(const rapidjson::Value& object, const char* key, std::string& out) {
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsString()) return false;
    out.assign(object[key].GetString(), object[key].GetStringLength());
    return true;
}

inline bool getInt(const rapidjson::Value& object, const char* key, int& out) {
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsInt()) return false;
    out = object[key].GetInt();
    return true;
}

}  // namespace assetsjson

#endif
