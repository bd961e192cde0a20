#include "JsonParse.h"

#include <algorithm>

#include <rapidjson/error/en.h>

namespace smarthome {

namespace {

constexpr char TOO_DEEP[] = "Nesting too deep.";

// The deepest nesting of arrays and objects, brackets inside strings aside.
int nestingDepth(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

bool parseJson(JsonDocument& document, const std::string& text, std::string* error) {
    if (nestingDepth(text) > MAX_JSON_DEPTH) {
        if (error != nullptr) {
            *error = TOO_DEEP;
        }
        return false;
    }
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError()) {
        if (error != nullptr) {
            *error = rapidjson::GetParseError_En(document.GetParseError());
        }
        return false;
    }
    return true;
}

}  // namespace smarthome
