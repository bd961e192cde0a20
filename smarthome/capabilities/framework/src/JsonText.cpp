#include "JsonText.h"

#include <rapidjson/error/en.h>

#include "port/json_depth.h"

namespace smarthome {
namespace traitkit {

bool parseJsonText(JsonDocument& document, const std::string& text, std::string& error) {
    if (port::jsonTooDeep(text)) {
        error = port::kJsonTooDeep;
        return false;
    }
    JsonDocument parsed;
    parsed.Parse(text.data(), text.size());
    if (parsed.HasParseError()) {
        error = rapidjson::GetParseError_En(parsed.GetParseError());
        return false;
    }
    document.Swap(parsed);
    return true;
}

}  // namespace traitkit
}  // namespace smarthome
