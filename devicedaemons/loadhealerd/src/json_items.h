// Typed reads of cJSON members into settings. A member that is missing or
// of another JSON type leaves the setting as it was.
#ifndef LOADHEALERD_JSON_ITEMS_H
#define LOADHEALERD_JSON_ITEMS_H

#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace loadhealerd {

enum Floor { kNoFloor, kFloorOne };

struct JsonDeleter {
    void operator()(cJSON *tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;

inline void readInt(const cJSON *object, const char *key, int &out, Floor floor = kNoFloor) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return;
    out = (floor == kFloorOne && item->valueint < 1) ? 1 : item->valueint;
}

inline void readBoolValue(const cJSON *item, bool &out) {
    if (cJSON_IsBool(item)) out = cJSON_IsTrue(item);
}

inline void readBool(const cJSON *object, const char *key, bool &out) {
    readBoolValue(cJSON_GetObjectItem(object, key), out);
}

inline void readString(const cJSON *object, const char *key, std::string &out) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (cJSON_IsString(item)) out = item->valuestring;
}

}  // namespace loadhealerd

#endif
