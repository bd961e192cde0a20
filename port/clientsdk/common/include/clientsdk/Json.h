/* JSON helpers of the SDK over RapidJSON: a generator writing compact JSON
 * objects member by member in call order, and readers answering false on
 * missing members, wrong types and malformed text. */
#ifndef CLIENTSDK_JSON_H
#define CLIENTSDK_JSON_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace json {

/* Builds one JSON object. Every add answers false once the object has been
 * finished by `toString(true)`. */
class CLIENTSDK_EXPORT JsonGenerator {
public:
    JsonGenerator();

    bool startObject(const std::string& key);
    // Closes the innermost object opened by startObject; false at the top.
    bool finishObject();

    bool addMember(const std::string& key, const std::string& value);
    bool addMember(const std::string& key, const char* value);
    bool addMember(const std::string& key, int64_t value);
    bool addMember(const std::string& key, uint64_t value);
    bool addMember(const std::string& key, int value);
    bool addMember(const std::string& key, unsigned int value);
    bool addMember(const std::string& key, bool value);
    bool addMember(const std::string& key, double value);
    // Adds JSON text as it stands; with `validate` it must parse first.
    bool addRawJsonMember(const std::string& key, const std::string& json, bool validate = true);
    bool addStringArray(const std::string& key, const std::vector<std::string>& values);
    bool addStringArray(const std::string& key, const std::set<std::string>& values);
    // An array of JSON objects given as text; each must parse as an object.
    bool addMembersArray(const std::string& key, const std::vector<std::string>& objects);

    // The text so far; with `finalize` every open object is closed first and
    // the generator is finished.
    std::string toString(bool finalize = true);
    bool isFinalized() const { return m_finalized; }

private:
    bool canAdd() const { return !m_finalized; }

    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
    int m_openObjects = 1;
    bool m_finalized = false;
};

namespace jsonUtils {

// False when `text` is not one well-formed JSON value, nests deeper than the
// nesting limit (200 levels; logged), or `document` is null. Every reader
// of JSON text here parses through it.
CLIENTSDK_EXPORT bool parseJSON(const std::string& text, rapidjson::Document* document);
CLIENTSDK_EXPORT bool parseJSON(const std::string& text, rapidjson::Document& document);

// The member `key` of the object `node`; false when absent or `node` is not
// an object.
CLIENTSDK_EXPORT bool findNode(const rapidjson::Value& node, const std::string& key,
                               rapidjson::Value::ConstMemberIterator* iterator);

// A string value's text, or the compact JSON text of an object value.
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, std::string* out);
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, bool* out);
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, int64_t* out);
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, uint64_t* out);
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, int* out);
CLIENTSDK_EXPORT bool convertToValue(const rapidjson::Value& value, double* out);

// Logs the one failure the readers report: "JsonUtils" "retrieveValueFailed"
// with the reason ("parsingError" or "nullValue").
CLIENTSDK_EXPORT void logRetrieveFailure(const char* reason);

// The member `key` of `node` converted into `out`.
template <typename T>
bool retrieveValue(const rapidjson::Value& node, const std::string& key, T* out) {
    if (!out) {
        logRetrieveFailure("nullValue");
        return false;
    }
    rapidjson::Value::ConstMemberIterator iterator;
    return findNode(node, key, &iterator) && convertToValue(iterator->value, out);
}

// The same, on JSON text.
template <typename T>
bool retrieveValue(const std::string& json, const std::string& key, T* out) {
    if (!out) {
        logRetrieveFailure("nullValue");
        return false;
    }
    rapidjson::Document document;
    if (!parseJSON(json, &document)) {
        logRetrieveFailure("parsingError");
        return false;
    }
    return retrieveValue(static_cast<const rapidjson::Value&>(document), key, out);
}

// Whether `node` has an array member `key`.
CLIENTSDK_EXPORT bool jsonArrayExists(const rapidjson::Value& node, const std::string& key);

// The strings of an array value; empty when it is no array. Non-string
// elements are skipped.
CLIENTSDK_EXPORT std::vector<std::string> retrieveStringArray(const rapidjson::Value& value);
// The strings of the array member `key` of the JSON text.
CLIENTSDK_EXPORT std::vector<std::string> retrieveStringArray(const std::string& json, const std::string& key);

// Reads the array member `key` of `node`, whose elements are objects with
// the text members "name" and "value", into `out` (a later name replaces an
// earlier one). False when the member is absent or not an array, or at the
// first element without both texts (entries read before it stay).
CLIENTSDK_EXPORT bool retrieveStringMapFromArray(const rapidjson::Value& node, const std::string& key,
                                                 std::map<std::string, std::string>& out);

// A compact JSON array of the strings, "[]" when there are none.
CLIENTSDK_EXPORT std::string convertToJsonString(const std::vector<std::string>& values);
CLIENTSDK_EXPORT std::string convertToJsonString(const std::set<std::string>& values);

}  // namespace jsonUtils
}  // namespace json
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
