// cJSON trees built, parsed and queried without exceptions: every failure
// is one debug log line and a null (or default) result.
#ifndef TALKUTIL_JSON_H
#define TALKUTIL_JSON_H

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT JsonBuilder {
public:
    static cJSON *createObject();
    static cJSON *createArray();
    static cJSON *createNull();
    static cJSON *createNumber(const double &value);
    static cJSON *createString(const std::string &value);
    static cJSON *createBool(const bool &value);
    static cJSON *addKeyValue(cJSON *root, const std::string &key, const double &value);
    static cJSON *addKeyValue(cJSON *root, const std::string &key, const std::string &value);
    static cJSON *addKeyValue(cJSON *root, const std::string &key, const char *value);
    static cJSON *addKeyValue(cJSON *root, const std::string &key, const bool &value);
    static cJSON *addNull(cJSON *root, const std::string &key);
    // Returns the root; the object then belongs to it.
    static cJSON *addObject(cJSON *root, const std::string &key, cJSON *object);
    static cJSON *addObjectToArray(cJSON *array, cJSON *item);
    static cJSON *addValueToArray(cJSON *array, const char *value);
    static cJSON *addValueToArray(cJSON *array, const std::string &value);
    // Compact text, or empty when the tree is null or cannot be printed.
    static std::string serialize(cJSON *root);
    static void deleteKey(cJSON *root, const std::string &key);
    static void deleteJson(cJSON *json);
};

// Keys match without regard to case, first match wins (cJSON's lookup).
class TALKUTIL_EXPORT JsonParser {
public:
    // Reads only the text's own bytes; null when they do not begin with a
    // JSON value (what follows the value is ignored, as cJSON does).
    static cJSON *parseJson(const std::string &text);
    static cJSON *getJsonString(const cJSON *root, const std::string &key);
    static cJSON *getJsonObj(const cJSON *root, const std::string &key);
    static cJSON *getJsonBool(const cJSON *root, const std::string &key);
    static cJSON *getJsonInt(const cJSON *root, const std::string &key);
    static cJSON *getJsonArray(const cJSON *root, const std::string &key);
    static int getJsonArraySize(const cJSON *array);
    static cJSON *getJsonArrayItem(const cJSON *array, int index);
    static bool areEqual(const std::string &first, const std::string &second, bool caseSensitive);
    static void deleteJson(cJSON *json);
};

class TALKUTIL_EXPORT JsonValueGetter {
public:
    static const char *getString(const cJSON *root, const std::string &key, const char *defaultValue);
    static int getInt(const cJSON *root, const std::string &key, int defaultValue);
    static bool getBool(const cJSON *root, const std::string &key, bool defaultValue);
    static std::vector<std::string> getKeys(const cJSON *object);
};

}  // namespace commsPackage

#endif
