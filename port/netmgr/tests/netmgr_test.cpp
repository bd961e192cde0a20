#include "ujo_netmgr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fstream>
#include <sys/stat.h>
#include <ujo_eventmgr.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"

namespace {

class NetMgr : public port::testing::PortRootTest {};

std::atomic<int> gSeenState{0};
std::atomic<int> gSeenPortal{-1};
std::atomic<uint32_t> gSeenStateEvent{0};
std::atomic<int> gStateEvents{0};

void onEvent(ujoEventMgr_eventParams_s *params, void *) {
    if (params->length != sizeof(int32_t)) return;
    int32_t state = 0;
    std::memcpy(&state, params->payload, sizeof(state));
    if (params->groupId == UJO_NETMGR_EVENT_GROUP_STATE) {
        gSeenStateEvent = params->eventId;
        gSeenState = state;
        ++gStateEvents;
    }
    if (params->groupId == UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL) gSeenPortal = state;
}

TEST_F(NetMgr, ScriptedNetworkAndItsEvents) {
    ASSERT_EQ(ujoNetMgr_init(0), 0);
    int state = 0;
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_DISCONNECTED);
    ujoNetMgr_defaultInterface_t record{};
    EXPECT_EQ(ujoNetMgr_getDefaultInterface(&record), -1);

    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &onEvent, nullptr};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_STATE, 0), 0);
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"set", "1", "3", "br0", "192.168.7.2"}).code, 0);
    EXPECT_TRUE(port::testing::eventually([] { return gSeenState.load() == 1; }));
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_CONNECTED);
    ASSERT_EQ(ujoNetMgr_getDefaultInterface(&record), 0);
    EXPECT_EQ(record.type, UJO_NETMGR_IF_MESH_AP);
    EXPECT_STREQ(record.name, "br0");
    ujoNetMgr_ipv4Config_t config{};
    ASSERT_EQ(ujoNetMgr_getIpv4Config(0, &config), 0);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(config.family, &config.address, text, sizeof(text)), "192.168.7.2");
    ujoEventMgr_deregisterSubscriber(&handle);
    EXPECT_EQ(ujoNetMgr_deinit(), 0);
}

// Subscribers that mask the group's events see only the states they ask for.
TEST_F(NetMgr, EachStateIsPublishedUnderItsOwnEventBit) {
    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &onEvent, nullptr};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_STATE, 0), 0);
    const struct {
        const char *state;
        int32_t payload;
        uint32_t event;
    } cases[] = {{"0", 0, 1}, {"1", 1, 2}, {"2", 2, 4}, {"3", 3, 8}, {"4", 4, 16}, {"9", 9, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        gSeenStateEvent = 0;
        gSeenState = -1;
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"set", c.state, "0", "wlan0"}).code, 0);
        EXPECT_TRUE(port::testing::eventually([&] { return gSeenStateEvent.load() == c.event; }));
        EXPECT_EQ(gSeenState.load(), c.payload);
    }
    ujoEventMgr_deregisterSubscriber(&handle);

    // Only connected and disconnected (mask 10) reach this subscriber.
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_STATE, 2 | 8), 0);
    // Events of one subscriber arrive in order: once the last is seen, the
    // count tells whether a masked-out state came through.
    gStateEvents = 0;
    for (const char *state : {"0", "2", "1", "3"})
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"set", state, "0", "wlan0"}).code, 0);
    EXPECT_TRUE(port::testing::eventually([] { return gSeenState.load() == 3; }));
    EXPECT_EQ(gSeenStateEvent.load(), 8u);
    EXPECT_EQ(gStateEvents.load(), 2);
    ujoEventMgr_deregisterSubscriber(&handle);
}

TEST_F(NetMgr, CaptivePortalStateAndItsEventsKeepTheNetwork) {
    int portal = 0;
    EXPECT_EQ(ujoNetMgr_getCaptivePortalState(0, &portal), -1);
    EXPECT_EQ(ujoNetMgr_getCaptivePortalState(0, nullptr), -2);
    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &onEvent, nullptr};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL, 0), 0);
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"set", "1", "0", "wlan0"}).code, 0);
    // The events carry the check's outcome: a portal is detected, reachable
    // passes, anything else is unknown; the state keeps the scripted value.
    const struct {
        const char* scripted;
        int outcome;
    } cases[] = {{"1", UJO_NETMGR_CAPTIVE_EVENT_PORTAL_DETECTED},
                 {"2", UJO_NETMGR_CAPTIVE_EVENT_UNKNOWN},
                 {"0", UJO_NETMGR_CAPTIVE_EVENT_CHECK_PASSED}};
    for (const auto& c : cases) {
        gSeenPortal = -1;
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"portal", c.scripted}).code, 0);
        EXPECT_TRUE(port::testing::eventually([&] { return gSeenPortal.load() == c.outcome; })) << c.scripted;
    }
    // A check asked for in this process publishes the same.
    gSeenPortal = -1;
    ASSERT_EQ(ujoNetMgr_evaluateCaptive(0), 0);
    EXPECT_TRUE(port::testing::eventually([] { return gSeenPortal.load() == UJO_NETMGR_CAPTIVE_EVENT_CHECK_PASSED; }));
    EXPECT_EQ(ujoNetMgr_getCaptivePortalState(0, &portal), 0);
    EXPECT_EQ(portal, UJO_NETMGR_CAPTIVE_PORTAL_AUTHENTICATED);
    int state = 0;
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_CONNECTED);
    EXPECT_EQ(port::testing::runProgram(UJO_NETMGR, {"show"}).output, "state=1 interface=0:wlan0 portal=0\n");
    ujoEventMgr_deregisterSubscriber(&handle);
    EXPECT_EQ(port::testing::runProgram(UJO_NETMGR, {"portal"}).code, 2);
}

TEST_F(NetMgr, ScriptedInitFailure) {
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"init-error", "-7"}).code, 0);
    EXPECT_EQ(ujoNetMgr_init(0), -7);
    EXPECT_EQ(ujoNetMgr_deinit(), -1);
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"init-error", "0"}).code, 0);
    EXPECT_EQ(ujoNetMgr_init(0), 0);
    EXPECT_EQ(ujoNetMgr_deinit(), 0);
}

// A state file nested far past the JSON limit reads as a broken one (no
// network), unparsed; the command writes a good one over it.
TEST_F(NetMgr, StateFileNestedPastTheLimitReadsAsBroken) {
    ASSERT_EQ(mkdir((root_ + "/netmgr").c_str(), 0755), 0);
    std::ofstream(root_ + "/netmgr/state.json") << port::testing::nestedJsonArrays(port::testing::kHostileDepth);
    ASSERT_EQ(ujoNetMgr_init(0), 0);
    int state = -1;
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_DISCONNECTED);
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"set", "1", "0", "wlan0"}).code, 0);
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_CONNECTED);
    EXPECT_EQ(ujoNetMgr_deinit(), 0);
}

}  // namespace

namespace {

std::mutex gUnifiedMutex;
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> gUnified;

void onUnified(ujoEventMgr_eventParams_s *params, void *) {
    if (params->groupId != UJO_NETMGR_EVENT_GROUP_UNIFIED) return;
    const auto *bytes = static_cast<const uint8_t *>(params->payload);
    std::lock_guard<std::mutex> lock(gUnifiedMutex);
    gUnified.emplace_back(params->eventId, std::vector<uint8_t>(bytes, bytes + params->length));
}

int32_t littleEndian(const std::vector<uint8_t> &bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
    return static_cast<int32_t>(value);
}

// A unified network event carries the interface, the SSID and the
// authentication type where its event puts the network record.
TEST_F(NetMgr, UnifiedNetworkEventsCarryTheirRecord) {
    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &onUnified, nullptr};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_UNIFIED, 0), 0);
    const std::string longest(32, 'n');
    const struct {
        std::vector<std::string> args;
        uint32_t event;
        size_t size;
        size_t record;
        std::string ssid;
        int32_t auth;
    } cases[] = {
        {{"unified", "2", "0", "HomeNet", "3"}, 2, 92, 8, "HomeNet", 3},
        {{"unified", "8", "1", longest, "-2"}, 8, 92, 12, longest, -2},
        {{"unified", "4", "0", "Cafe", "1", "40"}, 4, 40, 12, "Cafe", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, c.args).code, 0);
        ASSERT_TRUE(port::testing::eventually([] {
            std::lock_guard<std::mutex> lock(gUnifiedMutex);
            return !gUnified.empty();
        }));
        std::lock_guard<std::mutex> lock(gUnifiedMutex);
        const auto seen = gUnified.front();
        gUnified.clear();
        EXPECT_EQ(seen.first, c.event);
        ASSERT_EQ(seen.second.size(), c.size);
        EXPECT_EQ(littleEndian(seen.second, 0), std::stoi(c.args[2]));
        const char *ssid = reinterpret_cast<const char *>(seen.second.data() + c.record + UJO_NETMGR_UNIFIED_SSID_OFFSET);
        EXPECT_EQ(std::string(ssid, strnlen(ssid, UJO_NETMGR_UNIFIED_SSID_MAX)), c.ssid);
        if (c.size == 92) EXPECT_EQ(littleEndian(seen.second, c.record + UJO_NETMGR_UNIFIED_AUTH_OFFSET), c.auth);
    }
    // An SSID longer than the record holds is refused.
    EXPECT_EQ(port::testing::runProgram(UJO_NETMGR, {"unified", "2", "0", longest + "x", "3"}).code, 2);
    ujoEventMgr_deregisterSubscriber(&handle);
}

}  // namespace

namespace {

void writeState(const std::string &root, const std::string &json) {
    mkdir((root + "/netmgr").c_str(), 0755);
    std::ofstream(root + "/netmgr/state.json") << json;
}

uint64_t u64At(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// The report's fields land at their offsets; nothing scripted, or another
// interface than the active one, is no report.
TEST_F(NetMgr, DiagnosticsReportFromTheScript) {
    uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE];
    EXPECT_EQ(ujoNetMgr_getDiagsReport(0, report), -1);
    EXPECT_EQ(ujoNetMgr_getDiagsReport(0, nullptr), -2);
    writeState(root_, R"({"interface":{"type":0,"name":"wlan0"},"diags":{"status":3,)"
                      R"("gateway":{"received":4,"lost":1,"rtt":12},"nameserver3":{"received":5},)"
                      R"("http":{"passed":2,"failed":1,"latency":5000000000}}})");
    std::memset(report, 0xAA, sizeof(report));
    ASSERT_EQ(ujoNetMgr_getDiagsReport(0, report), 0);
    EXPECT_EQ(report[0], 3);
    EXPECT_EQ(report[1] | report[2] | report[3] | report[4] | report[8], 0);
    EXPECT_EQ(report[24], 4);
    EXPECT_EQ(report[25], 1);
    EXPECT_EQ(u64At(report + 32), 12u);
    EXPECT_EQ(report[72], 5);
    EXPECT_EQ(report[88], 2);
    EXPECT_EQ(report[89], 1);
    EXPECT_EQ(u64At(report + 96), 5000000000u);
    EXPECT_EQ(ujoNetMgr_getDiagsReport(1, report), -1);
}
