// The user-equaliser requests: set, adjust and reset texts turned into
// (band identifier, level) pairs against the stored document.
#include <android/log.h>

#include <cstring>
#include <memory>

#include "voxdsp/asp/audio_control.h"

#define EQ_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/UserEq", __VA_ARGS__)

namespace asp {
namespace {

struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

constexpr const char *kBandNames[] = {"BASS", "MIDRANGE", "TREBLE"};

int32_t bandId(const char *name) {
    for (int32_t id = 0; id < 3; ++id)
        if (std::strcmp(name, kBandNames[id]) == 0) return id;
    return -1;
}

int32_t fail(const char *fn, const char *reason) {
    EQ_ERR("%s reason=%s", fn, reason);
    return -1;
}

// The stored level of one band, for an adjust request.
int32_t storedLevel(const cJSON *bands, int32_t id, int32_t *level) {
    constexpr const char *fn = "convertUserEqJSONToVector";
    const cJSON *band = cJSON_GetArrayItem(bands, id);
    if (!band) {
        EQ_ERR("%s reason=Failed to get %s band", fn, kBandNames[id]);
        return -1;
    }
    const cJSON *value = cJSON_GetObjectItem(band, "level");
    if (!cJSON_IsNumber(value)) {
        EQ_ERR("%s reason=Failed to get %s level", fn, kBandNames[id]);
        return -1;
    }
    *level = value->valueint;
    return 0;
}

}  // namespace

int32_t convertUserEqJSONToVector(const cJSON *stored, const char *request, bool absolute,
                                  AudioControlI::BandLevels *out, int32_t defaultDelta) {
    constexpr const char *fn = "convertUserEqJSONToVector";
    JsonPtr root(request ? cJSON_Parse(request) : nullptr);
    if (!root) return fail(fn, "Failed to parse JSON string");
    const cJSON *bands = cJSON_GetObjectItem(root.get(), "bands");
    if (!cJSON_IsArray(bands)) return fail(fn, "Failed to get bands from requested JSON");
    const int32_t count = cJSON_GetArraySize(bands);
    if (count <= 0) return fail(fn, "Number of bands has to be > 0");
    if (!stored) return fail(fn, "Global json is null");
    const cJSON *storedBands = cJSON_GetObjectItem(stored, "bands");
    if (!storedBands) return fail(fn, "Failed to get bands from global JSON");
    for (int32_t i = 0; i < count; ++i) {
        const cJSON *band = cJSON_GetArrayItem(bands, i);
        if (!band) return fail(fn, "Failed to get indiv band from requested JSON");
        const cJSON *name = cJSON_GetObjectItem(band, "name");
        if (!cJSON_IsString(name)) return fail(fn, "Failed to get band name");
        int32_t value = 0;
        if (absolute) {
            const cJSON *level = cJSON_GetObjectItem(band, "level");
            if (!cJSON_IsNumber(level)) return fail(fn, "Failed to get band level");
            value = level->valueint;
        } else {
            const cJSON *delta = cJSON_GetObjectItem(band, "levelDelta");
            value = cJSON_IsNumber(delta) ? delta->valueint : defaultDelta;
            const cJSON *direction = cJSON_GetObjectItem(band, "levelDirection");
            if (!cJSON_IsString(direction)) return fail(fn, "Failed to get level direction");
            if (std::strcmp(direction->valuestring, "DOWN") == 0) value = -value;
        }
        const int32_t id = bandId(name->valuestring);
        if (id < 0) return fail(fn, "JSON didn't match known bands");
        if (!absolute) {
            int32_t current = 0;
            if (storedLevel(storedBands, id, &current) != 0) return -1;
            value += current;
        }
        out->emplace_back(id, value);
    }
    return 0;
}

int32_t convertUserEqResetJSONToVector(const char *request, std::vector<int32_t> *out) {
    constexpr const char *fn = "convertUserEqResetJSONToVector";
    JsonPtr root(request ? cJSON_Parse(request) : nullptr);
    if (!root) return fail(fn, "Failed to parse JSON string");
    const cJSON *bands = cJSON_GetObjectItem(root.get(), "bands");
    if (!cJSON_IsArray(bands)) return fail(fn, "Failed to get bands from requested JSON");
    const int32_t count = cJSON_GetArraySize(bands);
    if (count <= 0) return fail(fn, "Number of bands has to be > 0");
    for (int32_t i = 0; i < count; ++i) {
        const cJSON *band = cJSON_GetArrayItem(bands, i);
        if (!band) return fail(fn, "Failed to get individual band");
        const cJSON *name = cJSON_GetObjectItem(band, "name");
        if (!cJSON_IsString(name)) return fail(fn, "Failed to get band name");
        const int32_t id = bandId(name->valuestring);
        if (id < 0) return fail(fn, "JSON didn't match known bands");
        out->push_back(id);
    }
    return 0;
}

}  // namespace asp
