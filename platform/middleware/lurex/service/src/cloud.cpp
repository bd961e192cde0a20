// Cloud commands and result uploads. Commands arrive on the messaging
// library's thread and are only parsed, counted and posted; results are
// collected and uploaded on the dispatcher thread.
#include "lurex_cloud.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lurex.h"
#include "ujo_log.h"
#include "ujo_qzp.h"
#include "ujohal_device_info.h"
#include "ujohal_kv_storage.h"

struct lurexCommand {
    cJSON *command;
    uint64_t receivedMs;
    uint8_t analyze;
};

namespace {

constexpr const char *kTag = "lurexd";
constexpr const char *kUnit = "cloud.cpp";
constexpr int kInvalid = -11;
constexpr int kNoMemory = -4;
constexpr int kFailed = -1;
constexpr int kTooLarge = -17;
constexpr int kDeviceInfoError = -2400;
constexpr uint32_t kAllResources = 0xFFFFFFFFu;
constexpr uint32_t kExpirySeconds = 604800;  // seven days
constexpr size_t kSerialRoom = 32;
constexpr size_t kDeviceTypeRoom = 16;
constexpr size_t kAccountRoom = 128;
constexpr size_t kMarketplaceRoom = 64;
constexpr size_t kRequestIdRoom = 64;
constexpr const char *kReplyTopicKey = "replyTopic";

struct Setting {
    const char *name;
    const char *fallback;
};
// Command topics in their subscription order, with the region and stage
// their failures are logged with.
const struct {
    Setting topic;
    const char *region;
    const char *stage;
} kCommandTopics[] = {
    {{"LUREX_COMMAND_TOPIC_NA_PROD", "lurex/command/na/prod"}, "NA", "prod"},
    {{"LUREX_COMMAND_TOPIC_EU_PROD", "lurex/command/eu/prod"}, "EU", "prod"},
    {{"LUREX_COMMAND_TOPIC_JP_PROD", "lurex/command/jp/prod"}, "JP", "prod"},
    {{"LUREX_COMMAND_TOPIC_NA_GAMMA", "lurex/command/na/gamma"}, "NA", "gamma"},
    {{"LUREX_COMMAND_TOPIC_EU_GAMMA", "lurex/command/eu/gamma"}, "EU", "gamma"},
    {{"LUREX_COMMAND_TOPIC_JP_GAMMA", "lurex/command/jp/gamma"}, "JP", "gamma"},
};
const Setting kOnDemandTopic{"LUREX_ONDEMAND_TOPIC", "lurex/result/na/prod"};
const Setting kProactiveNa{"LUREX_PROACTIVE_TOPIC_NA", "lurex/proactive/na/prod"};
const Setting kProactiveEu{"LUREX_PROACTIVE_TOPIC_EU", "lurex/proactive/eu/prod"};
const Setting kProactiveJp{"LUREX_PROACTIVE_TOPIC_JP", "lurex/proactive/jp/prod"};
constexpr const char *kMarketplaces = "LUREX_MARKETPLACES";

std::string setting(const Setting &s) {
    const char *value = std::getenv(s.name);
    return value != nullptr && value[0] != '\0' ? value : s.fallback;
}

uint64_t nowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Dispatcher-thread state: the document being collected, the proactive
// topic and account id once resolved.
cJSON *g_results = nullptr;
bool g_resolved = false;
std::string g_account;
std::string g_proactiveTopic;
// Written on the messaging thread at each command's arrival.
std::atomic<uint64_t> g_arrivalMs{0};

bool readEntry(ujohal_device_info_entry_t entry, size_t room, const char *failure, std::string &out) {
    std::vector<char> buffer(room + 1, '\0');
    if (ujoDeviceInfoDsHal_getEntry(entry, buffer.data(), room) < 1 || buffer[0] == '\0') {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s (%d)", failure, kDeviceInfoError);
        return false;
    }
    out = buffer.data();
    return true;
}

bool readAccount(std::string &out) {
    char buffer[kAccountRoom] = {};
    int32_t size = int32_t(sizeof buffer);
    if (ujoQzp_getAccountId(buffer, &size) != 0 || buffer[0] == '\0') {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error getting account");
        return false;
    }
    out.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

// The region a preferred marketplace maps to in the settings' table, or "".
std::string regionOf(const std::string &marketplace) {
    const char *table = std::getenv(kMarketplaces);
    if (table == nullptr) return "";
    const std::string text = table;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        const size_t colon = entry.find(':');
        if (colon != std::string::npos && entry.compare(0, colon, marketplace) == 0 && colon == marketplace.size())
            return entry.substr(colon + 1);
        start = end + 1;
    }
    return "";
}

std::string proactiveTopicFor(const std::string &region) {
    if (region == "EU") return setting(kProactiveEu);
    if (region == "JP") return setting(kProactiveJp);
    return setting(kProactiveNa);
}

// Resolved once together with the account id; an account that cannot be
// read leaves nothing cached and this upload goes to the NA topic.
std::string proactiveTopic() {
    if (g_resolved) return g_proactiveTopic;
    std::string account;
    if (!readAccount(account)) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed getting account ID");
        return setting(kProactiveNa);
    }
    char marketplace[kMarketplaceRoom + 1] = {};
    const int got = ujoKeyValueDsHal_get("qzp.preferred_marketplace", marketplace, sizeof marketplace);
    std::string topic;
    if (got <= 0 || size_t(got) > kMarketplaceRoom) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error getting PFM. Defaulting to NA", kUnit, __LINE__);
        topic = setting(kProactiveNa);
    } else {
        const std::string value(marketplace, size_t(got));
        ujo_log(0, UJO_LOG_INFO, kTag, "Using PFM %s for proactive uploads", value.c_str());
        const std::string region = regionOf(value);
        if (region.empty())
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unrecognized PFM. Needs to be added here. Defaulting to NA", kUnit,
                    __LINE__);
        topic = proactiveTopicFor(region);
    }
    ujo_log(0, UJO_LOG_INFO, kTag, "Proactive topic: %s", topic.c_str());
    g_account = account;
    g_proactiveTopic = topic;
    g_resolved = true;
    return topic;
}

std::string replyTopic(const cJSON *command) {
    const cJSON *args = cJSON_GetObjectItemCaseSensitive(command, "args");
    const cJSON *topics = cJSON_IsObject(args) ? cJSON_GetObjectItemCaseSensitive(args, kReplyTopicKey) : nullptr;
    const cJSON *first = cJSON_IsArray(topics) ? cJSON_GetArrayItem(topics, 0) : nullptr;
    if (cJSON_IsString(first) && first->valuestring != nullptr) return first->valuestring;
    ujo_log(0, UJO_LOG_DEBUG, kTag, "%s:%d: Topic not provided. Defaulting to NA", kUnit, __LINE__);
    return setting(kOnDemandTopic);
}

void releaseCommand(lurexCommand_t *command) {
    if (command == nullptr) return;
    cJSON_Delete(command->command);
    delete command;
}

void dropResults() {
    cJSON_Delete(g_results);
    g_results = nullptr;
}

struct Failure {
    const char *text;
    const char *counter;
};

bool fail(const Failure &f) {
    ujo_log(0, UJO_LOG_ERROR, kTag, f.text, kUnit, __LINE__);
    reportCount(f.counter, 1);
    return false;
}

// The envelope members in their order; false (logged, counted) at the
// first that cannot be added.
bool addEnvelope(cJSON *doc, const lurexCommand_t *command) {
    std::string type, serial, account;
    if (!readEntry(UJOHAL_DEVICE_INFO_DEVICE_TYPE, kDeviceTypeRoom, "Failed to get device type", type) ||
        !cJSON_AddStringToObject(doc, "deviceTypeId", type.c_str()))
        return fail({"%s:%d: Failure adding device type to the payload", "UploadFailureAddingDeviceTypeCount"});
    if (!readEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, kSerialRoom, "Failed to get device serial", serial) ||
        !cJSON_AddStringToObject(doc, "dsn", serial.c_str()))
        return fail({"%s:%d: Failure adding the DSN to the payload", "UploadFailureAddingDsnCount"});
    if (!cJSON_AddStringToObject(doc, "triggerType", command != nullptr ? "ON_DEMAND" : "EVENT"))
        return fail({"%s:%d: Failure setting trigger mode", "UploadFailureAddingTriggerModeCount"});
    std::string requestId;
    if (command != nullptr) {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(command->command, "requestId");
        requestId = cJSON_IsString(id) ? id->valuestring : "";
    } else {
        char buffer[kRequestIdRoom];
        if (lurexProactiveRequestId(serial.c_str(), int64_t(time(nullptr)), buffer, sizeof buffer) != 0)
            return fail({"%s:%d: Failure creating request ID for proactive upload", "RequestIdCreateErrorCount"});
        requestId = buffer;
    }
    if (!cJSON_AddStringToObject(doc, "requestId", requestId.c_str()))
        return fail({"%s:%d: Failure adding the request ID to the payload", "UploadFailureAddingRequestIdCount"});
    // An account that cannot be read was logged; the upload goes on without it.
    if (g_resolved) account = g_account;
    else if (!readAccount(account)) account.clear();
    if (!cJSON_AddStringToObject(doc, "directedId", account.c_str()))
        return fail({"%s:%d: Failure setting directed ID", "UploadFailureAddingDirectedIdCount"});
    if (lurexResults_addFixedFields(doc) != 0)
        return fail({"%s:%d: Error adding other fields", "UploadFailureAddingOtherFieldsCount"});
    if (!cJSON_AddNumberToObject(doc, "txTimestamp", double(nowMs())))
        return fail({"%s:%d: Error setting tx timestamp", "UploadFailureAddingTxTimestampCount"});
    if (command != nullptr && !cJSON_AddNumberToObject(doc, "rxTimestamp", double(command->receivedMs)))
        return fail({"%s:%d: Error setting rx timestamp", "UploadFailureAddingRxTimestampCount"});
    return true;
}

bool send(cJSON *doc, const std::string &topic) {
    char *text = cJSON_PrintUnformatted(doc);
    if (text == nullptr) return fail({"%s:%d: Error encoding results as JSON", "UploadFailureEncodingResultsCount"});
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Results as JSON: %s", text);
    uint8_t *compressed = nullptr;
    size_t length = 0;
    const int rc = lurexCompress(text, std::strlen(text), &compressed, &length);
    std::free(text);
    if (rc != 0) return fail({"%s:%d: Error compressing results", "UploadFailureCompressingResultsCount"});
    const int queued = lurexQueueUpload(topic.c_str(), compressed, length);
    std::free(compressed);
    if (queued == kTooLarge)
        return fail({"%s:%d: Compressed data too large to send", "UploadFailureMessageTooLargeCount"});
    if (queued != 0) return fail({"%s:%d: Error queueing results", "UploadFailureQueueingCount"});
    return true;
}

void upload(lurexCommand_t *command) {
    if (g_results == nullptr) g_results = lurexResults_create();
    const std::string topic = command != nullptr ? replyTopic(command->command) : proactiveTopic();
    const bool sent = g_results != nullptr && addEnvelope(g_results, command) && send(g_results, topic);
    if (command != nullptr) reportTime(g_arrivalMs.load(), "OndemandAnalysisTime");
    if (command != nullptr)
        reportCount(sent ? "OndemandCompleteSuccessCount" : "OndemandCompleteErrorCount", 1);
    else
        reportCount(sent ? "ProactiveCompleteSuccessCount" : "ProactiveCompleteErrorCount", 1);
    dropResults();
    releaseCommand(command);
}

bool stringMember(const cJSON *doc, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(doc, name);
    if (cJSON_IsString(item) && item->valuestring != nullptr) return true;
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Invalid payload. %s needs to be a non null string", kUnit, __LINE__, name);
    return false;
}

void actionDone(uint32_t action, int32_t status, const char *message, uintptr_t) {
    constexpr int32_t kFinished = 0x1 | 0x4 | 0x8;
    if ((status & kFinished) != 0)
        ujo_log(0, UJO_LOG_INFO, kTag, "Action complete: %u %s", action, message != nullptr ? message : "");
}

uint32_t actionOf(const cJSON *doc) {
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(doc, "actionType");
    if (!cJSON_IsString(type) || type->valuestring == nullptr) return 1;
    if (std::strcmp(type->valuestring, "REBOOT") == 0) return 0;
    if (std::strcmp(type->valuestring, "UPDATE_SOFTWARE") == 0) return 2;
    return 1;
}

// Runs a parsed command; true when the command is kept for its upload.
bool run(lurexCommand_t *command, const char *payload) {
    const char *name = cJSON_GetObjectItemCaseSensitive(command->command, "command")->valuestring;
    ujo_log(0, UJO_LOG_INFO, kTag, "Received command %s", name);
    if (std::strcmp(name, "ANALYZE") == 0) {
        command->analyze = 1;
        const uint32_t mask = lurexCommandMask(cJSON_GetObjectItemCaseSensitive(command->command, "args"));
        if (lurexAnalyze(mask, lurexUpload, reinterpret_cast<uintptr_t>(command)) == 0) return true;
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed running analysis", kUnit, __LINE__);
    } else if (std::strcmp(name, "ACTION") == 0) {
        const uint32_t action = actionOf(command->command);
        if (action == 1) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unknown action type received. Payload:%s", kUnit, __LINE__, payload);
            reportCount("UnknownActionPayloadErrorCount", 1);
        } else if (lurexAction(action, actionDone, 0) != 0) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed executing action %d", kUnit, __LINE__, int(action));
        }
    } else if (std::strcmp(name, "IDENTIFY") == 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: IDENTIFY is not supported", kUnit, __LINE__);
        reportCount("IdentifyUnsupportedErrorCount", 1);
    } else {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unknown command. Ignoring", kUnit, __LINE__);
        reportCount("UnknownCommandErrorCount", 1);
    }
    return false;
}

}  // namespace

extern "C" int lurexMessaging_init(void) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Registering topic %s", setting(kCommandTopics[0].topic).c_str());
    for (const auto &t : kCommandTopics) {
        const int rc = ujoMessaging_subscribeToTopic(setting(t.topic).c_str(), lurexCommandReceive, nullptr);
        if (rc != 0) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "Failed subscribing to the %s %s command topic (%d)", t.region, t.stage,
                    rc);
            return rc;
        }
    }
    return 0;
}

extern "C" uint32_t lurexCommandMask(const void *argsItem) {
    const cJSON *args = static_cast<const cJSON *>(argsItem);
    if (args == nullptr) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: No args. Analyzing all resources", kUnit, __LINE__);
        return kAllResources;
    }
    if (!cJSON_IsObject(args)) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: args is not an object. Analyzing all resources", kUnit, __LINE__);
        return kAllResources;
    }
    const cJSON *resources = cJSON_GetObjectItemCaseSensitive(args, "resources");
    if (!cJSON_IsArray(resources) || cJSON_GetArraySize(resources) == 0) return kAllResources;
    static const struct {
        const char *name;
        uint32_t bit;
    } kNames[] = {{"Network", 1}, {"SystemInfo", 2}, {"TTS", 4}};
    uint32_t mask = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, resources) {
        if (!cJSON_IsString(item) || item->valuestring == nullptr) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unexpected NULL resource. Defaulting to ALL", kUnit, __LINE__);
            return kAllResources;
        }
        bool known = false;
        for (const auto &n : kNames)
            if (std::strcmp(item->valuestring, n.name) == 0) mask |= n.bit, known = true;
        if (!known)
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unknown resource provided %s", kUnit, __LINE__, item->valuestring);
    }
    return mask;
}

extern "C" int lurexCommandReceive(const ujoMessaging_received_t *message, void *) {
    reportCount("OndemandStartCount", 1);
    g_arrivalMs = nowMs();
    if (message == nullptr || message->payload == nullptr || message->source == nullptr) return kInvalid;
    if (message->length == 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Payload length too small (%d)", kInvalid);
        return kInvalid;
    }
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Received command: %s, from %s", message->payload, message->source);
    auto *command = new lurexCommand_t{nullptr, nowMs(), 0};
    command->command = cJSON_ParseWithLength(message->payload, message->length);
    if (command->command == nullptr || !stringMember(command->command, "requestId") ||
        !stringMember(command->command, "command")) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Invalid payload: %s", message->payload);
        reportCount("MalformedCommandPayloadErrorCount", 1);
        releaseCommand(command);
        return kInvalid;
    }
    if (!run(command, message->payload)) releaseCommand(command);
    return 0;
}

extern "C" void lurexUpload(const char *analyzer, const lurexInference_t *inference, uintptr_t userData) {
    auto *command = reinterpret_cast<lurexCommand_t *>(userData);
    if (inference != nullptr) {
        if (g_results == nullptr && (g_results = lurexResults_create()) == nullptr) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failed creating results object", kUnit, __LINE__);
            return;
        }
        lurexResults_addInference(g_results, analyzer, inference);
        return;
    }
    if (command != nullptr && command->command == nullptr) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Invalid context. Command needed for on-demand", kUnit, __LINE__);
        reportCount("CommandMissingErrorCount", 1);
        return;
    }
    upload(command);
}

extern "C" int lurexCompress(const void *data, size_t length, uint8_t **out, size_t *outLength) {
    if (data == nullptr || out == nullptr || outLength == nullptr) return kInvalid;
    *out = nullptr;
    *outLength = 0;
    constexpr int kGzipWindow = 31;
    constexpr int kMemLevel = 8;
    z_stream stream{};
    const int init = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, kMemLevel,
                                  Z_DEFAULT_STRATEGY);
    if (init == Z_MEM_ERROR) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: zlib out of memory", kUnit, __LINE__);
        return kNoMemory;
    }
    if (init != Z_OK) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: zlib error code: %d", kUnit, __LINE__, init);
        if (stream.msg != nullptr) ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: zlib error: %s", kUnit, __LINE__, stream.msg);
        return kFailed;
    }
    const uLong bound = deflateBound(&stream, uLong(length));
    auto *buffer = static_cast<uint8_t *>(std::malloc(bound));
    if (buffer == nullptr) {
        deflateEnd(&stream);
        return kNoMemory;
    }
    stream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    stream.avail_in = uInt(length);
    stream.next_out = buffer;
    stream.avail_out = uInt(bound);
    const int rc = deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        std::free(buffer);
        return kFailed;
    }
    *out = buffer;
    *outLength = produced;
    return 0;
}

extern "C" int lurexQueueUpload(const char *topic, const uint8_t *data, size_t length) {
    if (length >= LUREX_MAX_UPLOAD) return kTooLarge;
    const ujoMessaging_message_t message{topic, uint32_t(length), data};
    const ujoMessaging_options_t options{1, kExpirySeconds};
    return ujoMessaging_queue(&message, &options);
}

extern "C" int lurexProactiveRequestId(const char *serial, int64_t now, char *buffer, size_t size) {
    if (buffer == nullptr || size < kRequestIdRoom) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Request ID buffer too small");
        return kInvalid;
    }
    if (serial == nullptr || serial[0] == '\0') {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Null DSN");
        return kFailed;
    }
    const time_t seconds = time_t(now);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    const int written = std::snprintf(buffer, size, "%s", serial);
    if (written < 0 || size_t(written) >= size) return kInvalid;
    if (strftime(buffer + written, size - size_t(written), "_%FT%T.000Z", &utc) == 0) return kInvalid;
    return 0;
}
