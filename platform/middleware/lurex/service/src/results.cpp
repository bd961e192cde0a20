// The result document of an analysis and the JSON form of the analyzers'
// metadata blocks.
#include <cstdio>
#include <cstring>
#include <string>

#include "lurex_inference.h"
#include "ujo_log.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr const char *kSignalAnalyzer = "WifiSignalStrengthAnalyzer";
constexpr int kInvalid = -11;
constexpr int kFailed = -1;
constexpr size_t kNetworks = 4;

// Event history: 8 events of 16 bytes, the count at 128.
constexpr size_t kEventSize = 16;
constexpr size_t kHistoryEvents = 8;
constexpr size_t kHistoryCount = 128;
// Network event history: 4 entries of 536 bytes, the entry count at 2144.
constexpr size_t kNetEntry = 536, kNetIdLength = 12, kNetEvents = 16, kNetMaxEvents = 32, kNetEventCount = 528,
                 kNetCount = 2144;
// Letter history: 4 entries of 304 bytes, the entry count at 1216.
constexpr size_t kLetterEntry = 304, kLetterIdLength = 8, kLetters = 12, kLetterCount = 302,
                 kLetterEntries = 1216;
// RSSI history: 4 entries of 328 bytes, the entry count at 1312.
constexpr size_t kRssiEntry = 328, kRssiStart = 16, kRssiEnd = 24, kRssiLetters = 32, kRssiLetterCount = 322,
                 kRssiEntries = 1312;
constexpr size_t kTimeTextRoom = 11;
constexpr size_t kMaxLetters = 288;

// The letters of an entry: as many as its count says, at most 288, and
// never past a terminating zero.
std::string letterText(const uint8_t *letters, uint16_t count);

uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t u64(const uint8_t *p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// A text field of `room` bytes, terminated or not.
std::string field(const uint8_t *p, size_t room) {
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), room));
}

// A 64-bit time as the first ten digits of its decimal form.
std::string timeText(uint64_t time) {
    char text[kTimeTextRoom];
    std::snprintf(text, sizeof(text), "%llu", (unsigned long long)time);
    return text;
}

std::string letterText(const uint8_t *letters, uint16_t count) {
    return field(letters, count < kMaxLetters ? count : kMaxLetters);
}

std::string letter(const uint8_t *event) { return std::string(1, char(event[8])); }

// [ {time: letter}, ... ] of `count` events from `events` (at most `max`).
cJSON *eventArray(const uint8_t *events, size_t count, size_t max) {
    cJSON *array = cJSON_CreateArray();
    for (size_t i = 0; array && i < count && i < max; ++i) {
        const uint8_t *e = events + i * kEventSize;
        cJSON *one = cJSON_CreateObject();
        cJSON_AddStringToObject(one, timeText(u64(e)).c_str(), letter(e).c_str());
        cJSON_AddItemToArray(array, one);
    }
    return array;
}

cJSON *withHistory(cJSON *history) {
    cJSON *object = cJSON_CreateObject();
    if (!object || !history) {
        cJSON_Delete(object);
        cJSON_Delete(history);
        return nullptr;
    }
    cJSON_AddItemToObject(object, "HISTORY", history);
    return object;
}

cJSON *networkEvents(const uint8_t *b) {
    cJSON *history = cJSON_CreateObject();
    const size_t entries = b[kNetCount];
    for (size_t i = 0; history && i < entries && i < kNetworks; ++i) {
        const uint8_t *entry = b + i * kNetEntry;
        cJSON_AddItemToObject(history, field(entry + 4, kNetIdLength).c_str(),
                              eventArray(entry + kNetEvents, u16(entry + kNetEventCount), kNetMaxEvents));
    }
    return withHistory(history);
}

cJSON *letterHistory(const uint8_t *b, bool wideCount) {
    cJSON *history = cJSON_CreateArray();
    const size_t entries = wideCount ? u16(b + kLetterEntries) : b[kLetterEntries];
    for (size_t i = 0; history && i < entries && i < kNetworks; ++i) {
        const uint8_t *entry = b + i * kLetterEntry;
        cJSON *one = cJSON_CreateObject();
        cJSON_AddStringToObject(one, "SSID", field(entry + 4, kLetterIdLength).c_str());
        cJSON_AddStringToObject(one, "WIFI_HISTORY", letterText(entry + kLetters, u16(entry + kLetterCount)).c_str());
        cJSON_AddItemToArray(history, one);
    }
    return withHistory(history);
}

cJSON *rssiHistory(const uint8_t *b) {
    cJSON *history = cJSON_CreateArray();
    const size_t entries = b[kRssiEntries];
    for (size_t i = 0; history && i < entries && i < kNetworks; ++i) {
        const uint8_t *entry = b + i * kRssiEntry;
        cJSON *one = cJSON_CreateObject();
        cJSON_AddStringToObject(one, "SSID", field(entry + 4, kNetIdLength).c_str());
        cJSON_AddStringToObject(one, "START_TIME", timeText(u64(entry + kRssiStart)).c_str());
        cJSON_AddStringToObject(one, "END_TIME", timeText(u64(entry + kRssiEnd)).c_str());
        cJSON_AddStringToObject(one, "WIFI_HISTORY", letterText(entry + kRssiLetters, u16(entry + kRssiLetterCount)).c_str());
        cJSON_AddItemToArray(history, one);
    }
    return withHistory(history);
}

// The block a code carries and its size; 0 for codes without metadata.
size_t blockSize(lurexInferenceCode_t code, bool signal) {
    if (code <= LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN) return signal ? LUREX_SIGNAL_SIZE : LUREX_RSSI_HISTORY_SIZE;
    switch (code) {
    case LUREX_INTERMITTENT_CONNECTIVITY:
    case LUREX_CONSISTENT_CONNECTIVITY: return LUREX_NETWORK_EVENT_HISTORY_SIZE;
    case LUREX_CAPTIVE_PORTAL_DETECTED:
    case LUREX_NO_CAPTIVE_PORTAL_DETECTED:
    case LUREX_CORVANE_REACHABILITY_INTERMITTENT:
    case LUREX_CORVANE_SERVER_REACHABLE: return LUREX_EVENT_HISTORY_SIZE;
    case LUREX_CONNECTION_STATUS_STATS:
    case LUREX_CONNECTION_STATUS_STATS_UNKNOWN:
    case LUREX_WIFI_PACKET_LOSS_STATS:
    case LUREX_WIFI_PACKET_LOSS_STATS_UNKNOWN: return LUREX_LETTER_HISTORY_SIZE;
    case LUREX_SYSTEM_INFO: return LUREX_SYSTEM_INFO_SIZE;
    case LUREX_WIFI_LATENCY_STATS:
    case LUREX_WIFI_LATENCY_STATS_UNKNOWN: return LUREX_LATENCY_SIZE;
    case LUREX_OS_UPDATE_PENDING:
    case LUREX_SOFTWARE_UP_TO_DATE: return LUREX_UPDATE_COUNT_SIZE;
    case LUREX_DEVICE_STATE_LED_PATTERN: return LUREX_LED_PATTERN_SIZE;
    default: return 0;
    }
}

// The metadata object of a record, or null (and `*none` when the code has
// no metadata form).
cJSON *metadataObject(const char *analyzer, const lurexInference_t *r, bool *none) {
    const bool signal = analyzer && std::strcmp(analyzer, kSignalAnalyzer) == 0;
    const size_t size = blockSize(r->code, signal);
    *none = size == 0;
    if (*none) return nullptr;
    // The update count comes with a length of 0; every other block must be whole.
    const bool updateCount = r->code == LUREX_OS_UPDATE_PENDING || r->code == LUREX_SOFTWARE_UP_TO_DATE;
    if (!updateCount && r->metadataLength < size) return nullptr;
    const auto *b = static_cast<const uint8_t *>(r->metadata);
    cJSON *object = nullptr;
    if (r->code <= LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN && signal) {
        object = cJSON_CreateObject();
        cJSON_AddNumberToObject(object, "RSSI_INT", double(int32_t(u32(b))));
        cJSON_AddNumberToObject(object, "BARS_INT", double(b[4]));
    } else if (r->code <= LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN) {
        object = rssiHistory(b);
    } else if (size == LUREX_NETWORK_EVENT_HISTORY_SIZE) {
        object = networkEvents(b);
    } else if (size == LUREX_EVENT_HISTORY_SIZE) {
        object = withHistory(eventArray(b, u16(b + kHistoryCount), kHistoryEvents));
    } else if (size == LUREX_LETTER_HISTORY_SIZE) {
        object = letterHistory(b, r->code == LUREX_WIFI_PACKET_LOSS_STATS || r->code == LUREX_WIFI_PACKET_LOSS_STATS_UNKNOWN);
    } else if (r->code == LUREX_SYSTEM_INFO) {
        object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "BUILD_INFO", field(b, 64).c_str());
        cJSON_AddStringToObject(object, "OS", field(b + 64, 16).c_str());
    } else if (size == LUREX_LATENCY_SIZE) {
        object = cJSON_CreateObject();
        cJSON_AddNumberToObject(object, "max", u32(b + 4));
        cJSON_AddNumberToObject(object, "min", u32(b));
        cJSON_AddNumberToObject(object, "avg", u32(b + 8));
        cJSON_AddNumberToObject(object, "last", u32(b + 12));
    } else if (updateCount) {
        object = cJSON_CreateObject();
        cJSON_AddNumberToObject(object, "OS_UPDATE_COUNT", u16(b));
    } else if (r->code == LUREX_DEVICE_STATE_LED_PATTERN) {
        object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "LED_PATTERN", field(b, LUREX_LED_PATTERN_SIZE).c_str());
    }
    return object;
}

int failed(int line, const char *text, int status) {
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "results.cpp", line, text, status);
    ujo_log(0, UJO_LOG_ERROR, kTag, "Error adding inference to results");
    return status;
}

cJSON *arrayMember(cJSON *object, const char *name) {
    cJSON *array = cJSON_GetObjectItemCaseSensitive(object, name);
    if (cJSON_IsArray(array)) return array;
    array = cJSON_CreateArray();
    if (array && !cJSON_AddItemToObject(object, name, array)) {
        cJSON_Delete(array);
        return nullptr;
    }
    return array;
}

}  // namespace

extern "C" cJSON *lurexResults_create(void) {
    cJSON *document = cJSON_CreateObject();
    if (!document) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error creating results", "results.cpp", __LINE__);
        return nullptr;
    }
    if (!cJSON_AddObjectToObject(document, "inferenceResults") || !cJSON_AddObjectToObject(document, "supportedResources")) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error creating resources objects", "results.cpp", __LINE__);
        cJSON_Delete(document);
        return nullptr;
    }
    return document;
}

extern "C" int lurexResults_addInference(cJSON *document, const char *analyzer, const lurexInference_t *r) {
    if (!document || !r || !analyzer) return kInvalid;
    cJSON *resources = cJSON_GetObjectItemCaseSensitive(document, "supportedResources");
    char resource[16];
    if (!resources || lurexResourceName(r->resource, resource, sizeof(resource)) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error adding analyzer to supported resources");
        return kFailed;
    }
    cJSON *supported = arrayMember(resources, resource);
    if (!supported) return failed(__LINE__, "Error adding analyzer to supported resources", kFailed);
    cJSON_AddItemToArray(supported, cJSON_CreateString(analyzer));
    cJSON *results = cJSON_GetObjectItemCaseSensitive(document, "inferenceResults");
    if (!results) return kInvalid;
    cJSON *list = arrayMember(results, analyzer);
    cJSON *item = cJSON_CreateObject();
    char code[40], severity[16];
    if (!list || !item) {
        cJSON_Delete(item);
        return failed(__LINE__, "Error adding inference", kFailed);
    }
    if (lurexInferenceName(r->code, code, sizeof(code)) != 0 || lurexSeverityName(r->severity, severity, sizeof(severity)) != 0) {
        cJSON_Delete(item);
        return failed(__LINE__, "Error getting inference code", kFailed);
    }
    cJSON_AddStringToObject(item, "code", code);
    cJSON_AddStringToObject(item, "severity", severity);
    cJSON_AddNumberToObject(item, "timestamp", double(r->timestamp));
    if (r->metadata) {
        bool none = false;
        cJSON *metadata = metadataObject(analyzer, r, &none);
        char *printed = metadata ? cJSON_PrintUnformatted(metadata) : nullptr;
        if (printed) cJSON_AddStringToObject(item, "metadata", printed);
        else if (!none) ujo_log(0, UJO_LOG_ERROR, kTag, "Error encoding metadata");
        cJSON_free(printed);
        cJSON_Delete(metadata);
    }
    cJSON_AddItemToArray(list, item);
    return 0;
}

extern "C" int lurexResults_addFixedFields(cJSON *document) {
    if (!document) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error adding field");
        return kInvalid;
    }
    cJSON_AddStringToObject(document, "analyzerType", "Device");
    cJSON_AddNumberToObject(document, "errorCode", 0);
    cJSON_AddStringToObject(document, "responseType", "Analysis");
    return 0;
}
