#include "cjsonx/cjsonx.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

const cJSON *member(const cJSON *object, const char *key) {
    if (!cJSON_IsObject(object) || !key) return nullptr;
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

void report(bool *found, bool value) {
    if (found) *found = value;
}

}  // namespace

extern "C" cJSON *cJSON_Parse_File(const char *path, int flags) {
    if (!path) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || text.empty()) return nullptr;
    const cJSON_bool requireEnd = (flags & CJSONX_REQUIRE_END) ? 1 : 0;
    return cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, nullptr, requireEnd);
}

extern "C" const char *cJSON_GetStringItem(const cJSON *object, const char *key, bool *found) {
    const cJSON *item = member(object, key);
    const bool ok = cJSON_IsString(item) && item->valuestring;
    report(found, ok);
    return ok ? item->valuestring : nullptr;
}

extern "C" bool cJSON_GetBoolItem(const cJSON *object, const char *key, bool *found) {
    const cJSON *item = member(object, key);
    const bool ok = cJSON_IsBool(item);
    report(found, ok);
    return ok && cJSON_IsTrue(item);
}

extern "C" double cJSON_GetDoubleItem(const cJSON *object, const char *key, bool *found) {
    const cJSON *item = member(object, key);
    const bool ok = cJSON_IsNumber(item);
    report(found, ok);
    return ok ? item->valuedouble : 0.0;
}

extern "C" int cJSON_GetIntItem(const cJSON *object, const char *key, bool *found) {
    const cJSON *item = member(object, key);
    const bool ok = cJSON_IsNumber(item);
    report(found, ok);
    return ok ? item->valueint : 0;
}
