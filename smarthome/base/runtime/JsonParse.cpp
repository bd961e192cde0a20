/*
 * Parses text into a document of its own and hands it over only on success, so a failed parse
 * leaves the caller's document as it was.
 */
#include "hearthbase/JsonParse.h"

#include <rapidjson/error/en.h>

#include "port/json_depth.h"

namespace smarthome {

bool parseJson(JsonDocument& document, const std::string& text, std::string* error) {
    if (port::jsonTooDeep(text)) {
        if (error != nullptr) {
            *error = port::kJsonTooDeep;
        }
        return false;
    }
    JsonDocument parsed;
    parsed.Parse(text.c_str(), text.size());
    if (parsed.HasParseError()) {
        if (error != nullptr) {
            *error = rapidjson::GetParseError_En(parsed.GetParseError());
        }
        return false;
    }
    // Swap exchanges the allocators too, so the values keep the memory they were built in.
    document.Swap(parsed);
    return true;
}

}  // namespace smarthome
