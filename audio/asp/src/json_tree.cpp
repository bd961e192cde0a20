#include "voxdsp/json_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr size_t kArrayAlignment = 8;
constexpr const char *kMissingTag = "Parsing JSON Config : Failed finding tag '%s' in node '%s'\n";

const JsonNode *member(const JsonNode *node, const char *name) {
    if (!node || !name) return nullptr;
    return cJSON_GetObjectItem(node, name);  // case-insensitive, first match
}

int32_t truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Reads below a missing node log too, naming the node "(null)".
void logMissing(const JsonNode *node, const char *tag, int required) {
    if (required == 1) vizivOraLog(kMissingTag, tag ? tag : "(null)", jsonNodeName(node));
}

// The array member, or null (logged when required and missing or not an array).
const JsonNode *arrayMember(const JsonNode *node, const char *tag, int required) {
    const JsonNode *array = readTagNode(node, tag, required);
    return cJSON_IsArray(array) ? array : nullptr;
}

// How many items to store: all of them when resizing, else what fits.
int storedCount(const JsonNode *array, int resize, int32_t present) {
    int size = array ? cJSON_GetArraySize(array) : 0;
    return resize == 1 ? size : std::min(size, static_cast<int>(present));
}

float itemFloat(const JsonNode *item) {
    return cJSON_IsNumber(item) ? static_cast<float>(item->valuedouble) : 0.0f;
}

}  // namespace

const char *jsonNodeName(const JsonNode *node) { return node && node->string ? node->string : "(null)"; }

int getMemberBool(const JsonNode *node, const char *name, bool *found) {
    const JsonNode *m = member(node, name);
    *found = cJSON_IsBool(m);
    return *found && cJSON_IsTrue(m) ? 1 : 0;
}

const char *getMemberString(const JsonNode *node, const char *name, bool *found) {
    const JsonNode *m = member(node, name);
    *found = cJSON_IsString(m) && m->valuestring;
    return *found ? m->valuestring : nullptr;
}

double getMemberDouble(const JsonNode *node, const char *name, bool *found) {
    const JsonNode *m = member(node, name);
    *found = cJSON_IsNumber(m);
    return *found ? m->valuedouble : 0.0;
}

int32_t getMemberInt(const JsonNode *node, const char *name, bool *found) {
    const JsonNode *m = member(node, name);
    *found = cJSON_IsNumber(m);
    return *found ? truncateToInt(m->valuedouble) : 0;
}

JsonNode *readTagNode(const JsonNode *node, const char *tag, int required) {
    const JsonNode *m = member(node, tag);
    if (!m) logMissing(node, tag, required);
    return const_cast<JsonNode *>(m);
}

int readTagString(const char **dest, const JsonNode *node, const char *tag, int required) {
    bool found = false;
    const char *value = getMemberString(node, tag, &found);
    if (!found) return logMissing(node, tag, required), 0;
    *dest = value;
    return 1;
}

int readTagStdString(std::string *dest, const JsonNode *node, const char *tag, int required) {
    bool found = false;
    const char *value = getMemberString(node, tag, &found);
    if (!found) return logMissing(node, tag, required), 0;
    *dest = value;
    return 1;
}

int readTagInt(int32_t *dest, const JsonNode *node, const char *tag, int required) {
    bool found = false;
    int32_t value = getMemberInt(node, tag, &found);
    if (!found) return logMissing(node, tag, required), 0;
    *dest = value;
    return 1;
}

int readTagBool(bool *dest, const JsonNode *node, const char *tag, int required) {
    bool found = false;
    int value = getMemberBool(node, tag, &found);
    if (!found) return logMissing(node, tag, required), 0;
    *dest = value == 1;
    return 1;
}

int readTagFloat(float *dest, const JsonNode *node, const char *tag, int required) {
    bool found = false;
    double value = getMemberDouble(node, tag, &found);
    if (!found) return logMissing(node, tag, required), 0;
    *dest = static_cast<float>(value);
    return 1;
}

int readBoolArray(AlignedByteBuffer *dest, const JsonNode *node, const char *tag, int resize, int required) {
    const JsonNode *array = arrayMember(node, tag, required);
    int count = storedCount(array, resize, dest->count);
    if (resize == 1) dest->resize(count, kArrayAlignment);
    const JsonNode *item = array ? array->child : nullptr;
    for (int i = 0; i < count && item; ++i, item = item->next) dest->data[i] = cJSON_IsTrue(item) ? 1 : 0;
    return count;
}

int readFloatArray(AlignedBuffer *dest, const JsonNode *node, const char *tag, int resize, int required) {
    const JsonNode *array = arrayMember(node, tag, required);
    int count = storedCount(array, resize, dest->count);
    if (resize == 1) dest->resize(count, kArrayAlignment);
    const JsonNode *item = array ? array->child : nullptr;
    for (int i = 0; i < count && item; ++i, item = item->next) dest->floats()[i] = itemFloat(item);
    return count;
}

int readFloatList(std::vector<float> *dest, const JsonNode *node, const char *tag, int resize, int required) {
    const JsonNode *array = arrayMember(node, tag, required);
    int count = storedCount(array, resize, static_cast<int32_t>(std::min<size_t>(dest->size(), INT32_MAX)));
    if (resize == 1) dest->assign(static_cast<size_t>(count), 0.0f);
    const JsonNode *item = array ? array->child : nullptr;
    for (int i = 0; i < count && item; ++i, item = item->next) (*dest)[static_cast<size_t>(i)] = itemFloat(item);
    return count;
}

int readIntArray(AlignedBuffer *dest, const JsonNode *node, const char *tag, int resize, int required) {
    const JsonNode *array = arrayMember(node, tag, required);
    int count = storedCount(array, resize, dest->count);
    if (resize == 1) dest->resize(count, kArrayAlignment);
    const JsonNode *item = array ? array->child : nullptr;
    for (int i = 0; i < count && item; ++i, item = item->next)
        dest->ints()[i] = cJSON_IsNumber(item) ? truncateToInt(item->valuedouble) : 0;
    return count;
}

namespace {
JsonNode *parseFailed(const char *stop) {
    std::printf("Failed parsing JSON File while parsing value : %c\n", stop ? *stop : '\0');
    std::fflush(stdout);
    return nullptr;
}
}  // namespace

JsonNode *parseJsonText(const char *text) {
    if (!text) return nullptr;
    const char *end = nullptr;
    JsonNode *root = cJSON_ParseWithOpts(text, &end, 0);
    return root ? root : parseFailed(end);
}

JsonNode *parseJsonText(const char *text, size_t length) {
    if (!text) return nullptr;
    const char *end = nullptr;
    JsonNode *root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    if (root) return root;
    // A stop at the end of the text reports the NUL that ends it early.
    return parseFailed(end && end < text + length ? end : "");
}

char *printJsonTree(const JsonNode *node) { return node ? cJSON_Print(node) : nullptr; }

JsonNode *newJsonObject() { return cJSON_CreateObject(); }

void addJsonMember(JsonNode *object, const char *name, JsonNode *member) {
    if (object && name && member) cJSON_AddItemToObject(object, name, member);
}

void appendJsonChildren(JsonNode *node, JsonNode *chain) {
    if (!node || !chain) return;
    for (JsonNode *item = chain; item; item = item->next) {
        if (item->string) cJSON_AddItemReferenceToObject(node, item->string, item);
        else cJSON_AddItemReferenceToArray(node, item);
    }
}

void deleteJsonMember(JsonNode *node, const char *name) {
    if (node && name) cJSON_DeleteItemFromObject(node, name);
}

void freeJsonTree(JsonNode *node) { cJSON_Delete(node); }

int countJsonChildren(const JsonNode *node) { return node ? cJSON_GetArraySize(node) : 0; }

JsonNode *getJsonChildAt(const JsonNode *node, int index) {
    return node && index >= 0 ? cJSON_GetArrayItem(node, index) : nullptr;
}

int32_t jsonIntValue(const JsonNode *node) { return cJSON_IsNumber(node) ? truncateToInt(node->valuedouble) : 0; }

double jsonDoubleValue(const JsonNode *node) { return cJSON_IsNumber(node) ? node->valuedouble : 0.0; }

void minifyJsonText(char *text) {
    if (text) cJSON_Minify(text);
}

}  // namespace voxdsp
