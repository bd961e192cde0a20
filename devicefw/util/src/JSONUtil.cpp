#include "dreml/JSONUtil.h"

#include <cstring>

#include <rapidjson/error/en.h>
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

}  // namespace

bool JSONUtil::parseIntoDoc(rapidjson::Document& document, const char* source) {
    if (source == nullptr) {
        failed(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty), "");
        return false;
    }
    if (port::jsonTooDeep(source, std::strlen(source))) {
        failed(port::kJsonTooDeep, source);
        return false;
    }
    document.Parse(source);
    if (document.HasParseError()) {
        failed(rapidjson::GetParseError_En(document.GetParseError()), source);
        return false;
    }
    return true;
}

std::string JSONUtil::getStringForJSON(const rapidjson::Value* value) {
    if (value == nullptr || value->IsNull()) {
        return "";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value->Accept(writer)) {
        return "";
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool JSONUtil::validateAndGet(const rapidjson::Value& object, const char* key, std::string& out) {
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
