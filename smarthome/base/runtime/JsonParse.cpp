#include "JsonParse.h"

#include <rapidjson/error/en.h>

namespace smarthome {

bool parseJson(JsonDocument& document, const std::string& text, std::string* error) {
    if (port::jsonTooDeep(text)) {
        if (error != nullptr) {
            *error = port::kJsonTooDeep;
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
