// The JSON texts that commands and events carry (cJSON, unformatted).
#include <cutils/str_parms.h>
#include <json/json.h>

#include <cstring>
#include <memory>

#include "json_reader.h"
#include "utils_log.h"
#include "voxdsp/asp/asp_config.h"
#include "voxdsp/asp/asp_utils.h"

namespace asp {
namespace {

// Frees the whole tree, so items looked up inside it must not be used once the owning JsonPtr is
// gone.
struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

struct ParmsDeleter {
    void operator()(str_parms *parms) const { str_parms_destroy(parms); }
};

// A null text and a malformed one both give an empty pointer, so callers need a single check.
JsonPtr parse(const char *text) { return JsonPtr(text ? cJSON_Parse(text) : nullptr); }

// Leaves *out untouched when the member is missing or not a number, so a caller's preset default
// survives. cJSON's valueint drops a fraction: 48.9 reads as 48.
bool intMember(const cJSON *object, const char *key, int32_t *out) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return false;
    *out = item->valueint;
    return true;
}

void addSignal(cJSON *object, const char *name, uint32_t rate, asp_audio_format_t format, uint32_t channels) {
    cJSON *signal = cJSON_AddObjectToObject(object, name);
    cJSON_AddNumberToObject(signal, "sample_rate", rate);
    // The format helper counts bytes, the JSON wants bits: a 2-byte format is written as 16.
    cJSON_AddNumberToObject(signal, "sample_size_in_bits", asp_audio_format_bytes(format) * 8);
    cJSON_AddNumberToObject(signal, "channel_count", channels);
}

}  // namespace

// Word 0 holds the curve count. Each curve then takes kVolumeCurveStride words, the stream type
// first and its gains after it, hence the offset of 2. The float's bits are stored in an integer
// word, and memcpy moves them without a conversion or an aliasing problem. The caller keeps both
// indexes in range.
float VolumeCurveRecord::gain(int32_t curve, int32_t index) const {
    float value;
    std::memcpy(&value, &words[2 + kVolumeCurveStride * curve + index], sizeof(value));
    return value;
}

void VolumeCurveRecord::setGain(int32_t curve, int32_t index, float gain) {
    std::memcpy(&words[2 + kVolumeCurveStride * curve + index], &gain, sizeof(gain));
}

// Gives -1 for a text that does not parse as well as for a missing or non-numeric "config".
int32_t convertOXALocalConfigReq(const char *text) {
    JsonPtr json = parse(text);
    if (!json) {
        UTILS_ERR("%s %d failed to parse the json string from OXA", __func__, __LINE__);
        return -1;
    }
    int32_t config = -1;
    return intMember(json.get(), "config", &config) ? config : -1;
}

// Writes {"config":N} with its terminator. The reply buffer is written only on success; a failure
// to build the object gives -1, a text that does not fit gives ASP_STATUS_INVALID.
int32_t convertOXAGetLocalInfo(int32_t config, char *reply, size_t replySize) {
    JsonPtr json(cJSON_CreateObject());
    if (!json || !cJSON_AddNumberToObject(json.get(), "config", config)) {
        UTILS_ERR("%s %d Json object create error", __func__, __LINE__);
        return -1;
    }
    // The printed text comes from cJSON's allocator, so it goes back through cJSON_free rather
    // than delete.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json.get()), cJSON_free);
    const size_t length = text ? std::strlen(text.get()) : 0;
    // One byte more than the length is needed for the terminator: {"config":5} has 12 characters
    // and needs a replySize of at least 13.
    if (length == 0 || length > static_cast<size_t>(kJsonTextMax) || !reply || length + 1 > replySize) {
        UTILS_ERR("Invalid ASP_CMD_GET_OXA_LOCAL_INFO reply data/size");
        return ASP_STATUS_INVALID;
    }
    std::memcpy(reply, text.get(), length + 1);
    UTILS_DEBUG("%s %d config_cJson: %s", __func__, __LINE__, reply);
    return ASP_STATUS_OK;
}

// Merges the "config" values of the array into one bit mask: 1 and 4 give 5. An empty array gives
// 0, and a single element without a numeric "config" fails the whole text with -1.
int32_t convertOXAClusterConfigInfo(const char *text) {
    JsonPtr json = parse(text);
    if (!json) {
        UTILS_ERR("%s %d failed to parse the json string from OXA", __func__, __LINE__);
        return -1;
    }
    const cJSON *configs = cJSON_GetObjectItem(json.get(), "configs");
    if (!cJSON_IsArray(configs)) return -1;
    int32_t bits = 0;
    const cJSON *element = nullptr;
    cJSON_ArrayForEach(element, configs) {
        int32_t value = 0;
        if (!intMember(element, "config", &value)) return -1;
        bits |= value;
    }
    return bits;
}

// Returns 1 for a parsed configuration, 0 for "off" and -1 for a bad text. The record is reset
// first and filled at the end from a complete local copy, so a failure half way never leaves some
// of the sets in it.
int32_t convertCrossOverConfig(const char *text, CrossoverRecord *record) {
    *record = CrossoverRecord{};
    if (text && std::strcmp(text, "off") == 0) return 0;
    JsonPtr json = parse(text);
    if (!json) {
        UTILS_ERR("%s %d failed to parse the json string", __func__, __LINE__);
        return -1;
    }
    int32_t count = 0;
    const cJSON *config = cJSON_GetObjectItem(json.get(), "config");
    if (!intMember(json.get(), "num_freq_sets", &count) || !cJSON_IsArray(config)) return -1;
    // The stated count must agree with the array's real size, and the upper limit bounds the word
    // index used in the loop below.
    if (cJSON_GetArraySize(config) != count || count < 0 || count > kCrossoverMaxSets) {
        UTILS_ERR("%s %d crossover config number is not valid", __func__, __LINE__);
        return -1;
    }
    // The order of the keys is the order of the words in a set. Word 0 is the count, so
    // filter_type (k = 1) of set 1 lands in word 1 + 4 * 1 + 1 = 6.
    static const char *const keys[4] = {"freq", "filter_type", "filter_order", "channel"};
    CrossoverRecord parsed;
    parsed.words[0] = count;
    for (int32_t i = 0; i < count; ++i) {
        const cJSON *set = cJSON_GetArrayItem(config, i);
        for (int32_t k = 0; k < 4; ++k)
            if (!intMember(set, keys[k], &parsed.words[1 + 4 * i + k])) return -1;
    }
    *record = parsed;
    return 1;
}

// Works like convertCrossOverConfig, with the same reset and local copy, but returns 0 for a
// parsed configuration as well as for "off". The count in word 0 of the record is what differs
// between them.
int32_t convertVolumeCurveConfig(const char *text, VolumeCurveRecord *record) {
    *record = VolumeCurveRecord{};
    if (text && std::strcmp(text, "off") == 0) return 0;
    JsonPtr json = parse(text);
    if (!json) {
        UTILS_ERR("%s %d failed to parse the json string", __func__, __LINE__);
        return -1;
    }
    int32_t count = 0;
    const cJSON *config = cJSON_GetObjectItem(json.get(), "config");
    if (!intMember(json.get(), "num_volume_curves", &count) || !cJSON_IsArray(config)) return -1;
    if (cJSON_GetArraySize(config) != count || count < 0 || count > kVolumeCurveMax) {
        UTILS_ERR("%s %d crossover config number is not valid", __func__, __LINE__);
        return -1;
    }
    VolumeCurveRecord parsed;
    parsed.words[0] = count;
    for (int32_t i = 0; i < count; ++i) {
        const cJSON *curve = cJSON_GetArrayItem(config, i);
        if (!intMember(curve, "stream_type", &parsed.words[1 + kVolumeCurveStride * i])) return -1;
        const cJSON *gains = cJSON_GetObjectItem(curve, "Gains");
        // Each curve must bring exactly kVolumeCurveGains gains. A shorter or longer list is
        // refused, since the record has a fixed stride.
        if (!cJSON_IsArray(gains) || cJSON_GetArraySize(gains) != kVolumeCurveGains) return -1;
        for (int32_t g = 0; g < kVolumeCurveGains; ++g) {
            const cJSON *gain = cJSON_GetArrayItem(gains, g);
            if (!cJSON_IsNumber(gain)) return -1;
            // Taken from valuedouble because valueint would cut the fraction, turning -3.5 into
            // -3.
            parsed.setGain(i, g, static_cast<float>(gain->valuedouble));
        }
    }
    *record = parsed;
    return 0;
}

// Sets content type 2 only for profile 0 on the speaker alone; another profile or another output
// leaves 0. Both keys must be present as integers, even though the profile has no effect away from
// the speaker. The 0 is also what a failure leaves, so the return value must be checked.
int32_t convertDolbyProfileToAVLContent(const char *text, int32_t *contentType) {
    constexpr const char *fn = "convertDolbyProfileToAVLContent";
    *contentType = 0;
    if (!text) {
        UTILS_ERR("%s: Invalid parameter", fn);
        return -1;
    }
    std::unique_ptr<str_parms, ParmsDeleter> parms(str_parms_create_str(text));
    if (!parms) {
        UTILS_ERR("%s: Failed to create str_parms", fn);
        return -1;
    }
    int profile = 0;
    int device = 0;
    for (auto [key, out] : {std::pair<const char *, int *>{"dolby_profile", &profile}, {"output_device", &device}}) {
        const int error = str_parms_get_int(parms.get(), key, out);
        if (error != 0) {
            UTILS_ERR("%s: Failed to get value for key %s, error %d", fn, key, error);
            return -1;
        }
    }
    if (isSpeakerOnly(static_cast<uint32_t>(device))) {
        *contentType = profile == 0 ? 2 : 0;
    } else {
        UTILS_INFO("%s: No effect on external speaker", fn);
    }
    return 0;
}

// Maps OFF, LOW and HIGH to 0, 1 and 2, matching case exactly. An unknown word also leaves level
// 0, and just the -1 returned tells it from OFF.
int32_t convertAudioNormalizationLevel(const char *text, int32_t *level) {
    *level = 0;
    if (!text) return -1;
    if (std::strcmp(text, "OFF") == 0) return 0;
    if (std::strcmp(text, "LOW") == 0) {
        *level = 1;
        return 0;
    }
    if (std::strcmp(text, "HIGH") == 0) {
        *level = 2;
        return 0;
    }
    return -1;
}

// Returns an empty string on failure. cJSON keeps numbers as doubles, which hold whole numbers
// exactly up to 2^53, far above present-day seconds or a nanosecond part below one billion.
std::string createAspTimeStampConfig(int32_t state, int64_t seconds, int64_t nanoseconds) {
    JsonPtr json(cJSON_CreateObject());
    if (!json || !cJSON_AddNumberToObject(json.get(), "state", state) ||
        !cJSON_AddNumberToObject(json.get(), "tv_sec", static_cast<double>(seconds)) ||
        !cJSON_AddNumberToObject(json.get(), "tv_nsec", static_cast<double>(nanoseconds))) {
        UTILS_ERR("%s %d Invalid ASP Config", __func__, __LINE__);
        return std::string();
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json.get()), cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

// False means either "not a bonded cluster" or a text that could not be read; the log alone tells
// them apart.
bool convertOxaClusterInfo(const char *text) {
    constexpr const char *fn = "convertOxaClusterInfo";
    JsonPtr json = parse(text);
    if (!json) {
        UTILS_ERR("updateOxaClusterInfo : Parsing Json failed");
        return false;
    }
    const cJSON *enabled = cJSON_GetObjectItem(json.get(), "isEnabled");
    const cJSON *type = cJSON_GetObjectItem(json.get(), "clusterType");
    // Both members must be JSON strings: "isEnabled":"true" is accepted, while a bare boolean true
    // is refused here.
    if (!cJSON_IsString(enabled) || !cJSON_IsString(type)) {
        UTILS_ERR("%s : no %s or %s field in json", fn, "isEnabled", "clusterType");
        return false;
    }
    const bool bonded = std::strcmp(enabled->valuestring, "true") == 0 &&
                        std::strcmp(type->valuestring, "BONDED_CLUSTER") == 0;
    UTILS_INFO("%s : isEnabled: %s, clusterType: %s, clusterInfo: %d", fn, enabled->valuestring,
               type->valuestring, bonded);
    return bonded;
}

// Hands the caller a bare cJSON tree, which the caller must free with cJSON_Delete or attach to
// another tree. Null means the object could not be created. Signals the pipeline lacks are left
// out rather than written as zeros.
cJSON *pipelineAudioFormatJson(const PipelineConfig &pipeline, asp_pipeline_type_t type, uint32_t micCount) {
    cJSON *json = cJSON_CreateObject();
    if (!json) return nullptr;
    if (pipeline.hasInput()) {
        const SignalConfig &s = pipeline.input();
        addSignal(json, "input", s.sampleRate(), s.format(), s.channelCount());
    }
    if (pipeline.hasOutput()) {
        const SignalConfig &s = pipeline.output();
        addSignal(json, "output", s.sampleRate(), s.format(), s.channelCount());
        // For the two ASR types the "aec" entry repeats the output's rate and format, with the
        // microphone count as its channel count.
        if (type == ASP_PIPELINE_ASR || type == ASP_PIPELINE_ASR_CUSTOM)
            addSignal(json, "aec", s.sampleRate(), s.format(), micCount);
    }
    if (pipeline.hasReference()) {
        const SignalConfig &s = pipeline.reference();
        addSignal(json, "reference", s.sampleRate(), s.format(), s.channelCount());
    }
    cJSON_AddTrueToObject(json, "signed");
    cJSON_AddNumberToObject(json, "endianness", 0);
    return json;
}

int32_t parsePowerDataToStr(const float *values, int32_t count, char *out, int32_t size) {
    JsonPtr array(cJSON_CreateArray());
    // The loop checks the array and the values pointer, so null values print as an empty array,
    // [].
    for (int32_t i = 0; array && values && i < count; ++i)
        cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(values[i]));
    if (getCJsonChars(array.get(), out, size) != 0) UTILS_ERR("%s(): Failed to convert json to chars", __func__);
    return ASP_STATUS_OK;
}

// Both outputs stay at -1 unless both members are integers, so a caller never sees one new value
// beside a missing one.
int32_t convertUspdMetadataInputJson(const char *text, int32_t *seqId, int32_t *prerollSamples) {
    *seqId = -1;
    *prerollSamples = -1;
    Json::Value root;
    std::string errors;
    const size_t length = text ? std::strlen(text) : 0;
    // The isObject test must come before the lookups, because JsonCpp's operator[] with a key is
    // an error on an array or a plain number.
    if (!text || !readJsonText(text, text + length, &root, &errors) || !root.isObject()) {
        UTILS_ERR("%s(): Failed to parse json string", __func__);
        return -1;
    }
    // Looking up an absent key on a non-const value yields a null member, which then fails the
    // isInt test.
    const Json::Value &seq = root["seq_id"];
    const Json::Value &preroll = root["preroll_samples"];
    if (!seq.isInt() || !preroll.isInt()) {
        UTILS_ERR("%s(): config key %s or %s missing", __func__, "seq_id", "preroll_samples");
        return -1;
    }
    *seqId = seq.asInt();
    *prerollSamples = preroll.asInt();
    return 0;
}

// An empty array gives 0, while a missing key or another type gives -1.
int32_t getCJsonKeyNumArrayItems(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!item) {
        UTILS_ERR("%s %d failed to parse the json for key %s", __func__, __LINE__, key);
        return -1;
    }
    if (!cJSON_IsArray(item)) {
        UTILS_ERR("%s %d json obj is not valid array", __func__, __LINE__);
        return -1;
    }
    return cJSON_GetArraySize(item);
}

// The answer has three states: 1, 0, and -1 for a missing or non-boolean member. Compare it with
// 1, since -1 used as a condition counts as true.
int32_t getCJsonBoolVal(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsBool(item)) {
        UTILS_ERR("%s %d failed to parse the json for key: %s", __func__, __LINE__, key);
        return -1;
    }
    return cJSON_IsTrue(item) ? 1 : 0;
}

// Prints the object into the caller's buffer of `size` bytes and leaves the buffer alone on
// failure.
int32_t getCJsonChars(const cJSON *object, char *out, int32_t size) {
    constexpr const char *fn = "getCJsonChars";
    if (!object || !out) {
        UTILS_ERR("%s() json and outputChars must be non-NULL", fn);
        return -1;
    }
    // This checks the buffer size, not the text: a buffer larger than kJsonTextMax is refused even
    // when the text is short.
    if (size > kJsonTextMax) {
        UTILS_ERR("%s() size %d should be <= %d", fn, size, kJsonTextMax);
        return -1;
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(object), cJSON_free);
    if (!text) {
        UTILS_ERR("%s() cJSON_PrintUnformatted failed to parse the json object", fn);
        return -1;
    }
    // Counts the terminator: [1,2] needs 6 bytes. A zero or negative size fails the next test, so
    // the subtraction below cannot go under zero.
    const int32_t needed = static_cast<int32_t>(std::strlen(text.get())) + 1;
    if (size < needed) {
        UTILS_ERR("%s() size %d should be >= the decoded json string of json %d", fn, size, needed);
        return -1;
    }
    std::memcpy(out, text.get(), needed);
    // Clears the tail so no old bytes remain after the text; with size 8 and 6 needed, the last 2
    // become zero.
    std::memset(out + needed, 0, static_cast<size_t>(size - needed));
    return 0;
}

}  // namespace asp
