/*
 * Builds, reads and compares cJSON trees. The add calls link an item into a tree that then owns
 * it, so one deleteJson on the root frees everything, while the getters hand out pointers into
 * that tree and free nothing. Typed lookups go through typedMember, which checks presence and then
 * type; JsonValueGetter sits on top and swaps a null for the caller's default. Comparison parses
 * both texts and walks the two trees recursively.
 */
#include "talkutil/Json.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "port/json_depth.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace {

constexpr char kBuilderTag[] = "JsonBuilder";
constexpr char kParserTag[] = "JsonParser";

cJSON *created(cJSON *item, const char *failure) {
    if (item == nullptr) {
        Logger::logDebug(failure, kBuilderTag);
    }
    return item;
}

// Returns the new item, which root then owns. A key already present is not replaced: cJSON appends
// a second member, and lookups go on finding the first.
cJSON *attach(cJSON *root, const std::string &key, cJSON *item) {
    if (item == nullptr) {
        return nullptr;
    }
    cJSON_AddItemToObject(root, key.c_str(), item);
    return item;
}

bool rootMissing(const cJSON *root) {
    if (root != nullptr) {
        return false;
    }
    Logger::logDebug("RootIsNullErrorToAddkey/valuePair", kBuilderTag);
    return true;
}

const cJSON *findMember(const cJSON *object, const char *key, bool caseSensitive) {
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        if (item->string == nullptr) continue;
        if (caseSensitive ? std::strcmp(item->string, key) == 0 : strcasecmp(item->string, key) == 0) return item;
    }
    return nullptr;
}

int childCount(const cJSON *item) {
    int count = 0;
    for (const cJSON *child = item->child; child != nullptr; child = child->next) ++count;
    return count;
}

// Structural equality that looks at every pair of values once (the
// library's comparison compares each object member twice per level, which
// is exponential in the nesting).
bool sameValue(const cJSON *a, const cJSON *b, bool caseSensitive) {
    // The low byte is the value type; the bits above it are cJSON flags such as cJSON_IsReference
    // (256), which must not affect equality.
    const int type = a->type & 0xff;
    if (type != (b->type & 0xff)) return false;
    switch (type) {
        case cJSON_False:
        case cJSON_True:
        case cJSON_NULL:
            return true;
        case cJSON_Number:
            // The tolerance grows with the larger magnitude: 0.30000000000000004 and 0.3 differ by
            // about 5.6e-17, within 0.3 * 2.2e-16 = 6.7e-17, so they count as equal.
            return std::fabs(a->valuedouble - b->valuedouble) <=
                   std::max(std::fabs(a->valuedouble), std::fabs(b->valuedouble)) * DBL_EPSILON;
        case cJSON_String:
        case cJSON_Raw:
            return a->valuestring != nullptr && b->valuestring != nullptr &&
                   std::strcmp(a->valuestring, b->valuestring) == 0;
        case cJSON_Array: {
            const cJSON *x = a->child;
            const cJSON *y = b->child;
            // Position counts in arrays. The loop stops at the shorter list, and the test after it
            // rejects a leftover: [1,2] against [1,2,3] ends with y at 3.
            for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
                if (!sameValue(x, y, caseSensitive)) return false;
            }
            return x == nullptr && y == nullptr;
        }
        case cJSON_Object: {
            // Member order is ignored, so the counts are compared first and each member of the
            // first object is then looked up by name in the second.
            if (childCount(a) != childCount(b)) return false;
            for (const cJSON *x = a->child; x != nullptr; x = x->next) {
                const cJSON *y = x->string == nullptr ? nullptr : findMember(b, x->string, caseSensitive);
                if (y == nullptr || !sameValue(x, y, caseSensitive)) return false;
            }
            // Only the keys the other way round: each value pair was compared.
            for (const cJSON *y = b->child; y != nullptr; y = y->next) {
                if (y->string == nullptr || findMember(a, y->string, caseSensitive) == nullptr) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// The member of `key` when it is present and `accepted` holds for it.
cJSON *typedMember(const cJSON *root, const std::string &key, bool (*accepted)(const cJSON *),
                   const std::string &wrongType) {
    // A null root is reported as a missing key. The item returned stays part of the tree, so
    // callers must not delete it.
    cJSON *item = root == nullptr ? nullptr : cJSON_GetObjectItem(root, key.c_str());
    if (item == nullptr) {
        Logger::logDebug("KeyNotPresent: " + key, kParserTag);
        return nullptr;
    }
    if (!accepted(item)) {
        Logger::logDebug(wrongType, kParserTag);
        return nullptr;
    }
    return item;
}

bool isString(const cJSON *item) { return cJSON_IsString(item) != 0; }
bool isObject(const cJSON *item) { return cJSON_IsObject(item) != 0; }
bool isBool(const cJSON *item) { return cJSON_IsBool(item) != 0; }
bool isNumber(const cJSON *item) { return cJSON_IsNumber(item) != 0; }
bool isArray(const cJSON *item) { return cJSON_IsArray(item) != 0; }

}  // namespace

cJSON *JsonBuilder::createObject() { return created(cJSON_CreateObject(), "ErrorCreatingJsonObject"); }
cJSON *JsonBuilder::createArray() { return created(cJSON_CreateArray(), "ErrorCreatingJsonArray"); }
cJSON *JsonBuilder::createNull() { return created(cJSON_CreateNull(), "ErrorCreatingNULLJsonObject"); }
cJSON *JsonBuilder::createNumber(const double &value) {
    return created(cJSON_CreateNumber(value), "ErrorCreatingNumberJsonObject");
}
cJSON *JsonBuilder::createString(const std::string &value) {
    return created(cJSON_CreateString(value.c_str()), "ErrorCreatingStringJsonObject");
}
cJSON *JsonBuilder::createBool(const bool &value) {
    return created(cJSON_CreateBool(value ? 1 : 0), "ErrorCreatingBooleanJsonObject");
}

cJSON *JsonBuilder::addKeyValue(cJSON *root, const std::string &key, const double &value) {
    return rootMissing(root) ? nullptr : attach(root, key, createNumber(value));
}
cJSON *JsonBuilder::addKeyValue(cJSON *root, const std::string &key, const std::string &value) {
    return rootMissing(root) ? nullptr : attach(root, key, createString(value));
}
// Without this overload a string literal would pick the bool one, because a pointer converts to
// bool ahead of a conversion to std::string.
cJSON *JsonBuilder::addKeyValue(cJSON *root, const std::string &key, const char *value) {
    if (value == nullptr) {
        Logger::logDebug("NULLPointerValueErrorToAddkey/valuePair", kBuilderTag);
        return nullptr;
    }
    return addKeyValue(root, key, std::string(value));
}
cJSON *JsonBuilder::addKeyValue(cJSON *root, const std::string &key, const bool &value) {
    return rootMissing(root) ? nullptr : attach(root, key, createBool(value));
}

cJSON *JsonBuilder::addNull(cJSON *root, const std::string &key) {
    if (root == nullptr) {
        Logger::logDebug("RootIsNullErrorToAddNull", kBuilderTag);
        return nullptr;
    }
    return attach(root, key, createNull());
}

// A null result means nothing was attached: a non-null object is then still the caller's to
// delete.
cJSON *JsonBuilder::addObject(cJSON *root, const std::string &key, cJSON *object) {
    if (root == nullptr) {
        Logger::logDebug("RootIsNullErrorToObject", kBuilderTag);
        return nullptr;
    }
    if (object == nullptr) {
        Logger::logDebug("ObjectIsNullErrorToObject", kBuilderTag);
        return nullptr;
    }
    cJSON_AddItemToObject(root, key.c_str(), object);
    return root;
}

cJSON *JsonBuilder::addObjectToArray(cJSON *array, cJSON *item) {
    if (array == nullptr) {
        Logger::logDebug("ArrayIsNullErrorToAddObjectToArray", kBuilderTag);
        return nullptr;
    }
    cJSON_AddItemToArray(array, item);
    return item;
}

cJSON *JsonBuilder::addValueToArray(cJSON *array, const char *value) {
    if (value == nullptr) {
        Logger::logDebug("NULLPointerValueErrorToAddValueToArray", kBuilderTag);
        return nullptr;
    }
    return addValueToArray(array, std::string(value));
}

cJSON *JsonBuilder::addValueToArray(cJSON *array, const std::string &value) {
    // The array is tested before the string item is created, so a null array leaves nothing to
    // free.
    if (array == nullptr) {
        Logger::logDebug("ArrayIsNullErrorToAddValueToArray", kBuilderTag);
        return nullptr;
    }
    cJSON *item = createString(value);
    if (item == nullptr) {
        return nullptr;
    }
    cJSON_AddItemToArray(array, item);
    return item;
}

std::string JsonBuilder::serialize(cJSON *root) {
    if (root == nullptr) {
        Logger::logDebug("RootIsNullErrorToSerializeJson", kBuilderTag);
        return "";
    }
    // cJSON allocates the text; it is copied and then given back through cJSON_free, which matches
    // the allocator cJSON was set up with.
    char *printed = cJSON_PrintUnformatted(root);
    if (printed == nullptr) {
        return "";
    }
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

void JsonBuilder::deleteKey(cJSON *root, const std::string &key) {
    if (root != nullptr) {
        // Matches without regard to case and removes only the first match; pointers obtained
        // earlier into that member become invalid.
        cJSON_DeleteItemFromObject(root, key.c_str());
    }
}

void JsonBuilder::deleteJson(cJSON *json) { cJSON_Delete(json); }

cJSON *JsonParser::parseJson(const std::string &text) {
    // Refused text reaches neither cJSON nor the recursive sameValue, since areEqual also parses
    // through here.
    if (port::jsonTooDeep(text)) {
        Logger::logDebug(std::string("ErrorCreatingJSONObject : ") + port::kJsonTooDeep, kParserTag);
        return nullptr;
    }
    const char *end = nullptr;
    // The length bounds the read, and the final 0 waives the need for a terminating null:
    // {"a":1}xyz yields the object.
    cJSON *root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
    if (root == nullptr) {
        // The end pointer marks where parsing stopped, and the log shows the text from there.
        // Clamping to the size keeps substr from throwing; at the size itself it gives an empty
        // string.
        size_t failedAt = end == nullptr ? 0 : static_cast<size_t>(end - text.data());
        Logger::logDebug("ErrorCreatingJSONObject : " + text.substr(std::min(failedAt, text.size())), kParserTag);
    }
    return root;
}

cJSON *JsonParser::getJsonString(const cJSON *root, const std::string &key) {
    cJSON *item = typedMember(root, key, isString, "ValueOf " + key + " NotString");
    // JsonValueGetter::getString hands out valuestring directly, so a string item without text is
    // turned away here.
    if (item != nullptr && item->valuestring == nullptr) {
        Logger::logDebug("NULLPointerErrorGettingValueFor: " + key, kParserTag);
        return nullptr;
    }
    return item;
}
cJSON *JsonParser::getJsonObj(const cJSON *root, const std::string &key) {
    return typedMember(root, key, isObject, "ValueOf " + key + " NotObject");
}
cJSON *JsonParser::getJsonBool(const cJSON *root, const std::string &key) {
    return typedMember(root, key, isBool, "ValueOf: " + key + " NotBool");
}
cJSON *JsonParser::getJsonInt(const cJSON *root, const std::string &key) {
    return typedMember(root, key, isNumber, "ValueOf " + key + " NotNumber");
}
cJSON *JsonParser::getJsonArray(const cJSON *root, const std::string &key) {
    return typedMember(root, key, isArray, "ValueOf " + key + " NotArray");
}

int JsonParser::getJsonArraySize(const cJSON *array) {
    if (array == nullptr) {
        Logger::logDebug("GetJsonArraySize null root", kParserTag);
        return 0;
    }
    return cJSON_GetArraySize(array);
}

cJSON *JsonParser::getJsonArrayItem(const cJSON *array, int index) {
    if (array == nullptr) {
        Logger::logDebug("getJsonArrayItem null root", kParserTag);
        return nullptr;
    }
    if (index < 0) {
        Logger::logDebug("getJsonArrayItem negative index", kParserTag);
        return nullptr;
    }
    // Walks the list from its head, so a loop over all indexes costs quadratic time; an index past
    // the end gives null.
    cJSON *item = cJSON_GetArrayItem(array, index);
    if (item == nullptr) {
        Logger::logDebug("IndexNotPresent: " + std::to_string(index), kParserTag);
    }
    return item;
}

bool JsonParser::areEqual(const std::string &first, const std::string &second, bool caseSensitive) {
    cJSON *a = parseJson(first);
    cJSON *b = parseJson(second);
    // Two texts that fail to parse are unequal even when identical. Both trees are freed whatever
    // the outcome, as cJSON_Delete accepts null.
    bool equal = a != nullptr && b != nullptr && sameValue(a, b, caseSensitive);
    cJSON_Delete(a);
    cJSON_Delete(b);
    return equal;
}

void JsonParser::deleteJson(cJSON *json) { cJSON_Delete(json); }

const char *JsonValueGetter::getString(const cJSON *root, const std::string &key, const char *defaultValue) {
    cJSON *item = root == nullptr ? nullptr : JsonParser::getJsonString(root, key);
    // The pointer lies inside the tree and lives only as long as the item, so a caller that keeps
    // the text must copy it.
    return item == nullptr ? defaultValue : item->valuestring;
}

int JsonValueGetter::getInt(const cJSON *root, const std::string &key, int defaultValue) {
    cJSON *item = JsonParser::getJsonInt(root, key);
    // The lookup accepts fractions and large numbers, and valueint is cJSON's int form of them:
    // 2.9 gives 2, and 30000000000 is held at INT_MAX, 2147483647.
    return item == nullptr ? defaultValue : item->valueint;
}

bool JsonValueGetter::getBool(const cJSON *root, const std::string &key, bool defaultValue) {
    cJSON *item = JsonParser::getJsonBool(root, key);
    // Nothing is coerced: a member holding 1 or "true" has the wrong type and gives the default.
    return item == nullptr ? defaultValue : cJSON_IsTrue(item) != 0;
}

std::vector<std::string> JsonValueGetter::getKeys(const cJSON *object) {
    std::vector<std::string> keys;
    if (object == nullptr) {
        return keys;
    }
    // Keys come in tree order with duplicates kept; array elements have no name, so a parsed array
    // yields an empty list.
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        if (item->string != nullptr) {
            keys.emplace_back(item->string);
        }
    }
    return keys;
}

}  // namespace commsPackage
