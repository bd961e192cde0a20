/*
 * Turns JSON values into text and looks up array members, answering with an empty string or a
 * shared empty array where there is nothing to give.
 */
#include "hearthbase/JSONUtil.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

const JsonValue JSONUtil::DEFAULT_VALUE(rapidjson::kObjectType);
const JsonValue JSONUtil::DEFAULT_ARRAY(rapidjson::kArrayType);

std::string JSONUtil::getStringForJSON(const JsonValue& value) {
    // A null value gives an empty string, not the text null that the writer would produce.
    if (value.IsNull()) {
        return "";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) {
        return "";
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

const JsonValue& JSONUtil::validateAndGetArray(const JsonValue& object, const std::string& key, bool* ok,
                                               const SmartHomeLogger* logger) {
    if (object.IsObject()) {
        const auto member = object.FindMember(rapidjson::StringRef(key.data(), key.size()));
        if (member != object.MemberEnd() && member->value.IsArray()) {
            if (ok != nullptr) {
                *ok = true;
            }
            return member->value;
        }
    }
    if (ok != nullptr) {
        *ok = false;
    }
    if (logger != nullptr) {
        logger->e("event=parserError,reason=valueNotAnArray,action=invalid,key=%s", key.c_str());
    }
    // This refers to a static and outlives the object searched; an array that was found lives only
    // as long as its object.
    return DEFAULT_ARRAY;
}

}  // namespace smarthome
