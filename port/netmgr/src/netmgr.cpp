#include "ujo_netmgr.h"

#include <arpa/inet.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <ujo_eventmgr.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "port/json_depth.h"
#include "port/port_path.h"

namespace {

constexpr char STATE_FILE[] = "/netmgr/state.json";
constexpr int UNKNOWN = -1;
constexpr int BAD_ARGUMENT = -2;

std::atomic<int> gUsers{0};

bool readState(rapidjson::Document *state) {
    std::ifstream in(port::path(STATE_FILE));
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (port::jsonTooDeep(text)) return false;  // broken: the parser would recurse past the stack
    state->Parse(text.c_str(), text.size());
    return !state->HasParseError() && state->IsObject();
}

// The scripted failure of init, 0 when none.
int scriptedInitError() {
    rapidjson::Document document;
    if (!readState(&document)) return 0;
    const auto member = document.FindMember("initError");
    if (member == document.MemberEnd() || !member->value.IsInt()) return 0;
    return member->value.GetInt();
}

}  // namespace

extern "C" int ujoNetMgr_init(int) {
    const int error = scriptedInitError();
    if (error != 0) return error;
    ++gUsers;
    return 0;
}

extern "C" int ujoNetMgr_deinit(void) {
    if (gUsers.load() == 0) return UNKNOWN;
    --gUsers;
    return 0;
}

extern "C" int ujoNetMgr_getNetworkState(int, int *state) {
    if (state == nullptr) return BAD_ARGUMENT;
    rapidjson::Document document;
    if (!readState(&document) || !document.HasMember("state") || !document["state"].IsInt()) {
        *state = UJO_NETMGR_STATE_DISCONNECTED;
        return 0;
    }
    *state = document["state"].GetInt();
    return 0;
}

extern "C" int ujoNetMgr_getCaptivePortalState(int, int *state) {
    if (state == nullptr) return BAD_ARGUMENT;
    rapidjson::Document document;
    if (!readState(&document)) return UNKNOWN;
    const auto member = document.FindMember("captivePortal");
    if (member == document.MemberEnd() || !member->value.IsInt()) return UNKNOWN;
    *state = member->value.GetInt();
    return 0;
}

namespace {

constexpr auto kDeliveryLimit = std::chrono::seconds(5);
constexpr int PUBLISH_FAILED = -3;

struct Delivery {
    std::mutex mutex;
    std::condition_variable done;
    bool delivered = false;
};

void onDelivered(ujoEventMgr_eventParams_t *, void *context) {
    auto *delivery = static_cast<Delivery *>(context);
    std::lock_guard<std::mutex> lock(delivery->mutex);
    delivery->delivered = true;
    delivery->done.notify_all();
}

int captiveOutcome() {
    int state = UNKNOWN;
    if (ujoNetMgr_getCaptivePortalState(0, &state) != 0) return UJO_NETMGR_CAPTIVE_EVENT_UNKNOWN;
    if (state == 0) return UJO_NETMGR_CAPTIVE_EVENT_CHECK_PASSED;
    if (state == 1) return UJO_NETMGR_CAPTIVE_EVENT_PORTAL_DETECTED;
    return UJO_NETMGR_CAPTIVE_EVENT_UNKNOWN;
}

}  // namespace

extern "C" int ujoNetMgr_evaluateCaptive(int) {
    const uint32_t outcome = uint32_t(captiveOutcome());
    const uint8_t payload[4] = {uint8_t(outcome), uint8_t(outcome >> 8), uint8_t(outcome >> 16), uint8_t(outcome >> 24)};
    Delivery delivery;
    ujoEventMgr_publisherOptions_t options{};
    ujoEventMgr_setPublishNotifications(&onDelivered, &delivery, 1, &options);
    ujoEventMgr_publisherHandle_t handle = nullptr;
    if (ujoEventMgr_registerPublisherEx(UJO_NETMGR_EVENT_MODULE, &options, &handle) != 0) return PUBLISH_FAILED;
    ujoEventMgr_publishParams_t params{};
    ujoEventMgr_setPublishParams(payload, sizeof payload, &params);
    const bool sent =
        ujoEventMgr_publish(&handle, UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL, UJO_NETMGR_EVENT_STATE_CHANGED, &params) == 0;
    if (sent) {
        std::unique_lock<std::mutex> lock(delivery.mutex);
        delivery.done.wait_for(lock, kDeliveryLimit, [&] { return delivery.delivered; });
    }
    // Deregistering waits for a completion call that is running.
    ujoEventMgr_deregisterPublisher(&handle);
    return sent ? 0 : PUBLISH_FAILED;
}

extern "C" int ujoNetMgr_getDefaultInterface(ujoNetMgr_defaultInterface_t *record) {
    if (record == nullptr) return BAD_ARGUMENT;
    rapidjson::Document document;
    if (!readState(&document)) return UNKNOWN;
    const auto member = document.FindMember("interface");
    if (member == document.MemberEnd() || !member->value.IsObject() || !member->value.HasMember("type") ||
        !member->value["type"].IsInt()) {
        return UNKNOWN;
    }
    std::memset(record, 0, sizeof(*record));
    record->type = static_cast<ujoNetMgr_ifType_t>(member->value["type"].GetInt());
    if (member->value.HasMember("name") && member->value["name"].IsString()) {
        std::strncpy(record->name, member->value["name"].GetString(), sizeof(record->name) - 1);
    }
    return 0;
}

extern "C" int ujoNetMgr_getIpv4Config(int, ujoNetMgr_ipv4Config_t *config) {
    if (config == nullptr) return BAD_ARGUMENT;
    rapidjson::Document document;
    if (!readState(&document) || !document.HasMember("ipv4") || !document["ipv4"].IsString()) return UNKNOWN;
    in_addr address{};
    if (inet_pton(AF_INET, document["ipv4"].GetString(), &address) != 1) return UNKNOWN;
    config->family = AF_INET;
    config->address = address.s_addr;
    return 0;
}

namespace {

constexpr size_t kTargetStatistics = 16;
constexpr size_t kFirstTarget = 8;
constexpr size_t kHttpStatistics = 88;
constexpr size_t kSecondCounter = 1;
constexpr size_t kStatisticsTime = 8;
constexpr const char *kTargets[] = {"localhost", "gateway", "nameserver1", "nameserver2", "nameserver3"};

void putLittleEndian(uint8_t *at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t memberOf(const rapidjson::Value &object, const char *name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsUint64()) return 0;
    return member->value.GetUint64();
}

// One 16-byte statistics record from {first, second, time} members.
void putStatistics(uint8_t *at, const rapidjson::Value &diags, const char *target, const char *first, const char *second,
                   const char *time) {
    const auto member = diags.FindMember(target);
    if (member == diags.MemberEnd() || !member->value.IsObject()) return;
    at[0] = uint8_t(memberOf(member->value, first));
    at[kSecondCounter] = uint8_t(memberOf(member->value, second));
    putLittleEndian(at + kStatisticsTime, memberOf(member->value, time), sizeof(uint64_t));
}

}  // namespace

extern "C" int ujoNetMgr_getDiagsReport(int interfaceType, uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE]) {
    if (report == nullptr) return BAD_ARGUMENT;
    rapidjson::Document document;
    if (!readState(&document)) return UNKNOWN;
    const auto diags = document.FindMember("diags");
    if (diags == document.MemberEnd() || !diags->value.IsObject()) return UNKNOWN;
    ujoNetMgr_defaultInterface_t active{};
    if (ujoNetMgr_getDefaultInterface(&active) == 0 && int(active.type) != interfaceType) return UNKNOWN;
    std::memset(report, 0, UJO_NETMGR_DIAGS_REPORT_SIZE);
    putLittleEndian(report, memberOf(diags->value, "status"), sizeof(uint32_t));
    for (size_t i = 0; i < sizeof(kTargets) / sizeof(kTargets[0]); ++i)
        putStatistics(report + kFirstTarget + i * kTargetStatistics, diags->value, kTargets[i], "received", "lost", "rtt");
    putStatistics(report + kHttpStatistics, diags->value, "http", "passed", "failed", "latency");
    return 0;
}
