/* JSON documents of the framework over RapidJSON. A text nested deeper than
 * the system's limit for outside input is refused before it is parsed. */
#ifndef DREML_JSON_UTIL_H
#define DREML_JSON_UTIL_H

#include <string>

#include <rapidjson/document.h>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class DREMLUTIL_EXPORT JSONUtil {
public:
    // One root value and nothing but white space after it; a failure is
    // logged and counted ("MetricParseJsonFailed", source "Util").
    static bool parseIntoDoc(rapidjson::Document& document, const char* source);
    // Compact text; empty for a null value or when writing fails.
    static std::string getStringForJSON(const rapidjson::Value* value);
    static std::string getStringForJSON(const rapidjson::Value& value) { return getStringForJSON(&value); }
    // The text member `key` of an object; a missing member, or one that is
    // no text, is counted ("MetricGetStrFromJsonFailed", source "Util") and
    // leaves `out` alone.
    static bool validateAndGet(const rapidjson::Value& object, const char* key, std::string& out);
};

}  // namespace dreml
}  // namespace devicefw

#endif
