// The Wi-Fi manager's integration test suite against a real access point
// (test configuration 0), run by "test_integration" through the
// integration-test wrapper.
#include "eap_method.h"
#include "ujo_integration_test_wrapper.h"
#include "ujo_log.h"
#include "ujo_osal.h"
#include "ujo_wifimgr.h"
#include "unity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#define MTS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char *kTag = "ujo_wifi";
constexpr const char *kMts = "WIFI_MTS";
constexpr int kSlots = 2;
constexpr size_t kSsidMax = 32;
constexpr size_t kOffSsidLen = 32;
constexpr size_t kOffPsk = 33;
constexpr size_t kOffPskLen = 97;
constexpr size_t kOffWep = 98;
constexpr size_t kWepStride = 27;
constexpr size_t kOffWepIdx = 206;
constexpr size_t kOffAuth = 208;
constexpr size_t kOffHidden = 212;
constexpr size_t kOffPriority = 400;
constexpr uint32_t kWait = 30000;
constexpr uint32_t kSettle = 1000;
constexpr uint32_t kStepPause = 2000;
constexpr int kTimedOut = -2;
constexpr int kScanRounds = 10;

enum Auth : uint32_t { kOpen = 0, kWep = 1, kWpa = 2, kWpa2 = 3, kEap = 4 };
const char *const kAuthNames[] = {"OPEN", "WEP", "WPA-PSK", "WPA2-PSK", "EAP"};

uint8_t gConfig[kSlots][UJO_WIFIMGR_PROFILE_SIZE];
// An enterprise slot's identities, kept beside its record.
struct EapIdentities {
    std::string anonymous;
    std::string identity;
};
EapIdentities gIdentities[kSlots];

enum Signal { kConnected, kConnecting, kL2Connected, kDisconnected, kScan1, kScan2, kAdded, kRemoved, kProfile2, kSignals };
ujoSem_t gSignals[kSignals];
volatile int gLastReason = 0;
// Callbacks run so far: a settle goes on while they keep coming.
std::atomic<unsigned> gEventsSeen{0};

uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void begin(const char *name) { ujoLog_log(0, 2, kTag, "%s: Current MTS Test: %s", kMts, name); }

// The suite's clock. On the osal clock a pause sleeps and a wait runs out
// after its time. Under the osal's virtual time nothing else moves this
// process's clock, so the suite moves it itself: a pause, and a wait that
// must run out, pass their time on the clock at once, after a short real
// settle so that what other processes are still doing lands first (a
// signal posted meanwhile counts; the settle goes on while events keep
// coming). A wait for a signal that is to come keeps a bound in real time,
// since the event comes from other processes whatever this clock says.
namespace suite_clock {

constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr uint32_t kSettleDivisor = 20;
constexpr uint32_t kSettleMaxMs = 100;
constexpr int kSettleRounds = 10;

bool skipping() { return ujoOsal_virtualTimeIsEnabled() == 1; }

void skip(uint32_t ms) {
    const auto settle = std::chrono::milliseconds(std::min(ms / kSettleDivisor, kSettleMaxMs));
    unsigned seen;
    int rounds = 0;
    do {
        seen = gEventsSeen.load();
        std::this_thread::sleep_for(settle);
    } while (gEventsSeen.load() != seen && ++rounds < kSettleRounds);
    ujoOsal_virtualTimeAdvance(ms);
}

void pause(uint32_t ms) {
    if (skipping())
        skip(ms);
    else
        ujoThread_delay(ms);
}

// 0 once posted; -2 when `ms` ran out first.
int wait(ujoSem_t sem, uint32_t ms) {
    if (!skipping()) return ujoSem_waitTimeout(sem, ms);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (ujoSem_waitTimeout(sem, 0) == 0) return 0;
        if (std::chrono::steady_clock::now() >= end) return kTimedOut;
        std::this_thread::sleep_for(kPoll);
    }
}

// As `wait`, for a signal that must not come within `ms`.
int waitToRunOut(ujoSem_t sem, uint32_t ms) {
    if (!skipping()) return ujoSem_waitTimeout(sem, ms);
    skip(ms);
    return ujoSem_waitTimeout(sem, 0);
}

}  // namespace suite_clock

#define MUST(call) TEST_ASSERT_TRUE((call) == 0)
#define WAIT(signal, ms) TEST_ASSERT_TRUE(suite_clock::wait(gSignals[signal], (ms)) == 0)
#define MUST_TIME_OUT(signal, ms) TEST_ASSERT_TRUE(suite_clock::waitToRunOut(gSignals[signal], (ms)) == kTimedOut)

const char *stateName(int state) {
    switch (state) {
    case 0: return "CONNECTING";
    case 1: return "CONNECTED";
    case 2: return "DISCONNECTING";
    case 3: return "DISCONNECTED";
    case 5: return "L2CONNECTED";
    default: return "UNKNOWN";
    }
}

void onState(int state, int reason, void *) {
    ++gEventsSeen;
    ujoLog_log(0, 2, kTag, "%s: MW wifi event received: %s", kMts, stateName(state));
    switch (state) {
    case 0: ujoSem_post(gSignals[kConnecting]); break;
    case 1: ujoSem_post(gSignals[kConnected]); break;
    case 3:
        gLastReason = reason;
        ujoSem_post(gSignals[kDisconnected]);
        break;
    case 5: ujoSem_post(gSignals[kL2Connected]); break;
    default: break;
    }
}

void onScan1(void *) {
    ++gEventsSeen;
    ujoLog_log(0, 2, kTag, "%s: MW scan done event 1 received", kMts);
    ujoSem_post(gSignals[kScan1]);
}

void onScan2(void *) {
    ++gEventsSeen;
    ujoLog_log(0, 2, kTag, "%s: MW scan done event 2 received", kMts);
    ujoSem_post(gSignals[kScan2]);
}

void onProfile(int type, void *) {
    ++gEventsSeen;
    ujoLog_log(0, 2, kTag, "%s: MW profile update event received: %d", kMts, type);
    if (type >= 0 && type <= 2) ujoSem_post(gSignals[kAdded + type]);
}

void wifiReadyEventCb(void *) { ujoLog_log(0, 2, kTag, "%s: %s: MW Wifi ready event received", kMts, __func__); }

std::string ssidOf(const uint8_t *p) {
    const size_t n = p[kOffSsidLen] <= kSsidMax ? p[kOffSsidLen] : 0;
    return std::string(reinterpret_cast<const char *>(p), n);
}

int32_t authOf(const uint8_t *p) { return static_cast<int32_t>(u32(p + kOffAuth)); }

// A WPA-family or WEP profile built for the negative cases.
void makeProfile(uint8_t *p, const std::string &ssid, uint8_t ssidLength, uint32_t auth, const std::string &psk,
                 uint8_t pskLength) {
    std::memset(p, 0, UJO_WIFIMGR_PROFILE_SIZE);
    std::memcpy(p, ssid.data(), std::min(ssid.size(), kSsidMax));
    p[kOffSsidLen] = ssidLength;
    std::memcpy(p + kOffPsk, psk.data(), std::min<size_t>(psk.size(), 64));
    p[kOffPskLen] = pskLength;
    putU32(p + kOffAuth, auth);
}

void makeWep(uint8_t *p, const std::string &ssid, int key, const std::string &text, uint8_t length, uint8_t index) {
    makeProfile(p, ssid, static_cast<uint8_t>(ssid.size()), kWep, "", 0);
    std::memcpy(p + kOffWep + key * kWepStride, text.data(), std::min<size_t>(text.size(), 26));
    p[kOffWep + key * kWepStride + 26] = length;
    p[kOffWepIdx] = index;
}

uint8_t *allocList() {
    auto *list = static_cast<uint8_t *>(ujoAlloc_alloc(13, 0, UJO_WIFIMGR_PROFILE_LIST_SIZE));
    if (list) std::memset(list, 0, UJO_WIFIMGR_PROFILE_LIST_SIZE);
    return list;
}

void expectEmptyList() {
    uint8_t *list = allocList();
    TEST_ASSERT_TRUE(list != nullptr);
    const int rc = ujoWifiMgr_getConfiguredNetworks(list);
    const uint32_t count = list[0] | list[1] << 8;
    ujoAlloc_free(13, 0, list);
    MUST(rc);
    TEST_ASSERT_TRUE(count == 0);
}

void removeAllNetworks() {
    uint8_t *list = allocList();
    TEST_ASSERT_TRUE(list != nullptr);
    const int rc = ujoWifiMgr_getConfiguredNetworks(list);
    if (rc != 0) ujoAlloc_free(13, 0, list);
    MUST(rc);
    const uint32_t count = std::min<uint32_t>(list[0] | list[1] << 8, 32);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = list + 4 + i * UJO_WIFIMGR_PROFILE_SIZE;
        const std::string ssid = ssidOf(p);
        ujoLog_log(0, 2, kTag, "%s: Removing Network SSID = %s, AUTH = %d", kMts, ssid.c_str(), authOf(p));
        const int removed = ujoWifiMgr_removeNetwork(ssid.c_str(), authOf(p));
        if (removed != 0) ujoAlloc_free(13, 0, list);
        MUST(removed);
    }
    ujoAlloc_free(13, 0, list);
}

bool scanForTarget(bool detailed) {
    TEST_ASSERT_TRUE(ujoWifiMgr_registerScanDoneEvent(onScan1, nullptr) == 0);
    const size_t size = detailed ? UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE : UJO_WIFIMGR_SCAN_LIST_SIZE;
    auto *list = static_cast<uint8_t *>(ujoAlloc_alloc(13, 0, size));
    TEST_ASSERT_TRUE(list != nullptr);
    bool found = false;
    for (int round = 1; round <= kScanRounds && !found; ++round) {
        std::memset(list, 0, size);
        MUST(ujoWifiMgr_startScan());
        WAIT(kScan1, kWait);
        MUST(detailed ? ujoWifiMgr_getDetailedScanResultList(list) : ujoWifiMgr_getScanResultList(list));
        const uint32_t count = std::min<uint32_t>(list[0] | list[1] << 8, 200);
        for (uint32_t i = 0; i < count && !found; ++i) {
            const uint8_t *e = list + 4 + i * (detailed ? 48 : 44);
            const uint8_t length = detailed ? e[38] : e[32];
            ujoLog_log(0, 2, kTag, "%s: SSID: %.*s, Length %d, Auth: %d", kMts, int(std::min<uint8_t>(length, 32)),
                       reinterpret_cast<const char *>(e), length, int(u32(e + (detailed ? 40 : 36))));
            if (length == gConfig[0][kOffSsidLen] && std::memcmp(e, gConfig[0], length) == 0) {
                ujoLog_log(0, 2, kTag, "%s: Target SSID found: %d\n", kMts, round);
                found = true;
            }
        }
    }
    ujoAlloc_free(13, 0, list);
    TEST_ASSERT_TRUE(ujoWifiMgr_deregisterScanDoneEvent(onScan1) == 0);
    return found;
}

void connectSlot0() { MUST(ujoWifiMgr_connect(ssidOf(gConfig[0]).c_str(), authOf(gConfig[0]))); }
void removeSlot0() { MUST(ujoWifiMgr_removeNetwork(ssidOf(gConfig[0]).c_str(), authOf(gConfig[0]))); }

}  // namespace

MTS_EXPORT void test_init_deinit(void) {
    begin(__func__);
    char mac[18] = {};
    MUST(ujoWifiMgr_init());
    MUST(ujoWifiMgr_deinit());
    MUST(ujoWifiMgr_init());
    MUST(ujoWifiMgr_getMacAddress(mac, sizeof mac));
    ujoLog_log(0, 2, kTag, "%s: mac = %s", kMts, mac);
    MUST(ujoWifiMgr_deinit());
    for (int i = 0; i < 10; ++i) MUST(ujoWifiMgr_deinit());
    MUST(ujoWifiMgr_init());
    MUST(ujoWifiMgr_getMacAddress(mac, sizeof mac));
    ujoLog_log(0, 2, kTag, "%s: mac = %s", kMts, mac);
}

MTS_EXPORT void test_addNetwork_01(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    connectSlot0();
    WAIT(kConnected, kWait);
    MUST(ujoWifiMgr_disconnect());
    WAIT(kDisconnected, kWait);
    MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
    removeSlot0();
    suite_clock::pause(kSettle);
    TEST_ASSERT_TRUE(ujoWifiMgr_getNetworkState() == 3);
    expectEmptyList();
}

MTS_EXPORT void test_addNetwork_02(void) {
    begin(__func__);
    uint8_t p[UJO_WIFIMGR_PROFILE_SIZE];
    const std::string digits32(32, '1');
    struct Refused {
        void (*build)(uint8_t *);
    };
    const Refused cases[] = {
        {[](uint8_t *q) { makeProfile(q, "", 0, kWpa2, "0123456789", 10); }},
        {[](uint8_t *q) { makeProfile(q, std::string(32, '1'), 33, kWpa2, "0123456789", 10); }},
        {[](uint8_t *q) { makeProfile(q, "elevenchars", 11, kWpa2, "7chars!", 7); }},
        {[](uint8_t *q) { makeProfile(q, "elevenchars", 11, kWpa2, std::string(64, 'p'), 65); }},
        {[](uint8_t *q) { makeWep(q, "elevenchars", 0, "0123456789", 10, 4); }},
        {[](uint8_t *q) { makeWep(q, "elevenchars", 0, "012345678", 9, 0); }},
        {[](uint8_t *q) { makeWep(q, "elevenchars", 1, "01234567890", 11, 1); }},
        {[](uint8_t *q) { makeWep(q, "elevenchars", 2, std::string(25, '2'), 25, 2); }},
        {[](uint8_t *q) { makeWep(q, "elevenchars", 3, std::string(26, '3'), 0, 3); }},
    };
    (void)digits32;
    for (const Refused &c : cases) {
        c.build(p);
        TEST_ASSERT_TRUE(ujoWifiMgr_addNetwork(p) == -11);
        expectEmptyList();
    }
}

MTS_EXPORT void test_connect_03(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    uint8_t p[UJO_WIFIMGR_PROFILE_SIZE];
    for (int round = 0; round < 3; ++round) {
        ujoLog_log(0, 2, kTag, "%s: %s: Testing %d/%d...", kMts, __func__, round, 3);
        if (round == 0) makeProfile(p, "NoSuch$$id", 10, kWpa, "wrongpass1234", 13);
        if (round == 1) makeProfile(p, ssidOf(gConfig[0]), gConfig[0][kOffSsidLen], kWpa2, "wrongpass1234", 13);
        if (round == 2) makeWep(p, "NoSuch$$id", 0, "0123456789", 10, 0);
        MUST(ujoWifiMgr_addNetwork(p));
        MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
        MUST(ujoWifiMgr_connect(ssidOf(p).c_str(), authOf(p)));
        MUST_TIME_OUT(kConnected, kWait);
        MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
        ujoWifiMgr_disconnect();
        MUST(ujoWifiMgr_removeNetwork(ssidOf(p).c_str(), authOf(p)));
        suite_clock::pause(kSettle);
        expectEmptyList();
    }
}

MTS_EXPORT void test_registerWifiReadyEvent_09(void) {
    begin(__func__);
    TEST_ASSERT_TRUE(ujoWifiMgr_registerWifiReadyEvent(nullptr, nullptr) == -11);
}

MTS_EXPORT void test_registerWifiReadyEvent_10(void) {
    begin(__func__);
    static int context;
    MUST(ujoWifiMgr_registerWifiReadyEvent(wifiReadyEventCb, &context));
    MUST(ujoWifiMgr_deregisterWifiReadyEvent(wifiReadyEventCb));
}

MTS_EXPORT void test_setCountryCode_11(void) {
    begin(__func__);
    char original[4] = {}, now[4] = {};
    MUST(ujoWifiMgr_getCountryCode(original, sizeof original));
    ujoLog_log(0, 2, kTag, "%s: %s: original country code: '%s'", kMts, __func__, original);
    for (const char *code : {"US", "DE", "JP", "CN"}) {
        MUST(ujoWifiMgr_setCountryCode(code));
        suite_clock::pause(kSettle);
        MUST(ujoWifiMgr_getCountryCode(now, sizeof now));
        TEST_ASSERT_TRUE(std::strncmp(now, code, 2) == 0);
    }
    MUST(ujoWifiMgr_setCountryCode(original));
    suite_clock::pause(kSettle);
    MUST(ujoWifiMgr_getCountryCode(now, sizeof now));
    TEST_ASSERT_TRUE(std::strcmp(now, original) == 0);
    ujoLog_log(0, 2, kTag, "%s: %s: restored original country code: '%s'", kMts, __func__, now);
}

MTS_EXPORT void test_setCountryCode_12(void) {
    begin(__func__);
    char original[4] = {}, now[4] = {};
    MUST(ujoWifiMgr_getCountryCode(original, sizeof original));
    ujoLog_log(0, 2, kTag, "%s: %s: original country code: '%s'", kMts, __func__, original);
    const char *refused[] = {nullptr, "", "U", "USA1"};
    for (const char *code : refused) {
        TEST_ASSERT_TRUE(ujoWifiMgr_setCountryCode(code) == -11);
        suite_clock::pause(kSettle);
        MUST(ujoWifiMgr_getCountryCode(now, sizeof now));
        TEST_ASSERT_TRUE(std::strcmp(now, original) == 0);
    }
    for (const char *code : {"YZ", "12"}) {
        MUST(ujoWifiMgr_setCountryCode(code));
        suite_clock::pause(kSettle);
        MUST(ujoWifiMgr_getCountryCode(now, sizeof now));
        TEST_ASSERT_TRUE(std::strcmp(now, original) == 0);
    }
}

MTS_EXPORT void test_scan_13(void) {
    begin(__func__);
    TEST_ASSERT_TRUE(scanForTarget(false));
}

MTS_EXPORT void test_scan_detailed_scan_result_14(void) {
    begin(__func__);
    TEST_ASSERT_TRUE(scanForTarget(true));
}

MTS_EXPORT void test_getConfiguredNetwork_15(void) {
    begin(__func__);
    uint8_t added[2][UJO_WIFIMGR_PROFILE_SIZE];
    makeProfile(added[0], "test_ssid_1", 11, kWpa2, "0123456789", 10);
    added[0][kOffHidden] = 1;
    makeProfile(added[1], "test_ssid_2", 11, kWpa2, "abcdefghijklmn", 14);
    for (auto &p : added) MUST(ujoWifiMgr_addNetwork(p));
    suite_clock::pause(kSettle);
    uint8_t *list = allocList();
    TEST_ASSERT_TRUE(list != nullptr);
    const int rc = ujoWifiMgr_getConfiguredNetworks(list);
    bool same = rc == 0 && (list[0] | list[1] << 8) == 2;
    for (int i = 0; same && i < 2; ++i) {
        const uint8_t *p = list + 4 + i * UJO_WIFIMGR_PROFILE_SIZE;
        same = std::memcmp(p, added[i], 33) == 0 && authOf(p) == authOf(added[i]) &&
               p[kOffHidden] == added[i][kOffHidden] && p[kOffPriority] == added[i][kOffPriority] &&
               std::memcmp(p + 224, added[i] + 224, 52) == 0;
    }
    ujoAlloc_free(13, 0, list);
    for (auto &p : added) MUST(ujoWifiMgr_removeNetwork(ssidOf(p).c_str(), authOf(p)));
    TEST_ASSERT_TRUE(same);
    suite_clock::pause(kSettle);
    expectEmptyList();
}

MTS_EXPORT void test_networkStateEvent_16(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    connectSlot0();
    WAIT(kConnecting, kWait);
    WAIT(kL2Connected, kWait);
    WAIT(kConnected, kWait);
    MUST(ujoWifiMgr_disconnect());
    WAIT(kDisconnected, kWait);
    MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
    removeSlot0();
}

MTS_EXPORT void test_deregisterNetworkStateEvent_17(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    connectSlot0();
    MUST_TIME_OUT(kConnected, 5000);
    MUST(ujoWifiMgr_disconnect());
    MUST_TIME_OUT(kDisconnected, kWait);
    removeSlot0();
}

MTS_EXPORT void test_getConnectionInfo_18(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    connectSlot0();
    WAIT(kConnected, kWait);
    uint8_t info[UJO_WIFIMGR_CONNECTION_RECORD_SIZE];
    MUST(ujoWifiMgr_getCurrentConnectionInfo(info));
    MUST(ujoWifiMgr_disconnect());
    WAIT(kDisconnected, kWait);
    MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
    removeSlot0();
}

namespace {

void enableAll(bool thenDisable, bool stateBeforeRemove) {
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_enableAllNetworks());
    WAIT(kConnected, kWait);
    TEST_ASSERT_TRUE(ujoWifiMgr_getNetworkState() == 1);
    if (thenDisable) {
        MUST(ujoWifiMgr_disableAllNetworks());
        WAIT(kDisconnected, kWait);
    }
    MUST(ujoWifiMgr_deregisterNetworkStateEvent(onState));
    if (stateBeforeRemove) TEST_ASSERT_TRUE(ujoWifiMgr_getNetworkState() == 3);
    removeSlot0();
    suite_clock::pause(kSettle);
    expectEmptyList();
}

}  // namespace

MTS_EXPORT void test_enableAllNetworks_19(void) {
    begin(__func__);
    enableAll(true, false);
}

MTS_EXPORT void test_enableAllNetworks_20(void) {
    begin(__func__);
    uint8_t p[2][UJO_WIFIMGR_PROFILE_SIZE];
    makeProfile(p[0], "NoSuch$$id", 10, kWpa, "wrongpass1234", 13);
    makeProfile(p[1], ssidOf(gConfig[0]), gConfig[0][kOffSsidLen], kWpa2, "wrongpass1234", 13);
    for (auto &q : p) MUST(ujoWifiMgr_addNetwork(q));
    uint8_t *list = allocList();
    TEST_ASSERT_TRUE(list != nullptr);
    const int rc = ujoWifiMgr_getConfiguredNetworks(list);
    ujoAlloc_free(13, 0, list);
    MUST(rc);
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_enableAllNetworks());
    MUST_TIME_OUT(kConnected, kWait);
    ujoWifiMgr_deregisterNetworkStateEvent(onState);
    for (auto &q : p) MUST(ujoWifiMgr_removeNetwork(ssidOf(q).c_str(), authOf(q)));
    suite_clock::pause(kSettle);
    expectEmptyList();
    ujoWifiMgr_disconnect();
}

MTS_EXPORT void test_disableAllNetworks_21(void) {
    begin(__func__);
    enableAll(true, true);
}

MTS_EXPORT void test_getMacAddress_23(void) {
    begin(__func__);
    char mac[18] = {};
    MUST(ujoWifiMgr_getMacAddress(mac, sizeof mac));
    ujoLog_log(0, 2, kTag, "%s: mac = %s\n", kMts, mac);
}

MTS_EXPORT void test_setCountryCode_malformed_string(void) {
    begin(__func__);
    TEST_ASSERT_TRUE(ujoWifiMgr_setCountryCode(nullptr) == -11);
    const std::string longCode(127, 'A');
    TEST_ASSERT_TRUE_MESSAGE(ujoWifiMgr_setCountryCode(longCode.c_str()) != 0,
                             "Error: random long string accepted as countryCode");
}

MTS_EXPORT void test_profileUpdateEvent_24(void) {
    begin(__func__);
    MUST(ujoWifiMgr_registerProfileUpdateEvent(onProfile, nullptr));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    WAIT(kAdded, kWait);
    removeSlot0();
    WAIT(kRemoved, kWait);
    MUST(ujoWifiMgr_deregisterProfileUpdateEvent(onProfile));
}

MTS_EXPORT void test_getWifiDiagsReport_26(void) {
    begin(__func__);
    ujoWifiMgr_disconnect();
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    connectSlot0();
    WAIT(kConnecting, kWait);
    WAIT(kL2Connected, kWait);
    WAIT(kConnected, kWait);
    ujoLog_log(0, 2, kTag, "%s: WiFi connected. Delay to get Wifidiag report", kMts);
    // A report holds per target 16 bytes from offset 8: successes, failures,
    // then the round-trip time; the gateway is the second, HTTP the sixth.
    constexpr size_t kGateway = 8 + 16, kHttp = 8 + 5 * 16;
    uint8_t report[UJO_WIFIMGR_DIAGS_REPORT_SIZE] = {};
    auto rtt = [&](size_t at) {
        return int(report[at + 8] | report[at + 9] << 8 | report[at + 10] << 16 | uint32_t(report[at + 11]) << 24);
    };
    int retry = 0;
    do {
        suite_clock::pause(5000);
        ujoLog_log(0, 2, kTag, "%s: Delay ends. Get wifidiag report. retry = %d", kMts, retry);
        MUST(ujoWifiMgr_getWifiDiagsReport(report));
        ujoLog_log(0, 2, kTag, "%s: %s: Gateway: s=%d, rtt=%d, HTTP: s=%d rtt=%d\n", kMts, __func__, report[kGateway],
                   rtt(kGateway), report[kHttp], rtt(kHttp));
    } while (++retry < 4 && (report[kHttp] == 0 || (report[kGateway] == 0 && report[kGateway + 1] == 0)));
    TEST_ASSERT_TRUE(report[kGateway] != 0);
    TEST_ASSERT_TRUE(report[kHttp] != 0);
    TEST_ASSERT_TRUE(rtt(kHttp) != 0);
    ujoWifiMgr_disconnect();
    WAIT(kDisconnected, kWait);
    ujoWifiMgr_deregisterNetworkStateEvent(onState);
    removeSlot0();
}

MTS_EXPORT void test_scan_multiple_cb(void) {
    begin(__func__);
    MUST(ujoWifiMgr_registerScanDoneEvent(onScan1, nullptr));
    MUST(ujoWifiMgr_registerScanDoneEvent(onScan2, nullptr));
    MUST(ujoWifiMgr_startScan());
    WAIT(kScan1, kWait);
    WAIT(kScan2, kWait);
    MUST(ujoWifiMgr_deregisterScanDoneEvent(onScan1));
    MUST(ujoWifiMgr_deregisterScanDoneEvent(onScan2));
}

MTS_EXPORT void test_scan_onSavedProfile(void) {
    begin(__func__);
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    MUST(ujoWifiMgr_saveConfig());
    const bool found = scanForTarget(false);
    removeSlot0();
    MUST(ujoWifiMgr_saveConfig());
    TEST_ASSERT_TRUE(found);
}

MTS_EXPORT void test_disconnect_reason_code(void) {
    begin(__func__);
    gLastReason = 4;
    MUST(ujoWifiMgr_registerNetworkStateEvent(onState, nullptr));
    MUST(ujoWifiMgr_addNetwork(gConfig[0]));
    connectSlot0();
    WAIT(kConnected, kWait);
    suite_clock::pause(kStepPause);
    MUST(ujoWifiMgr_disconnect());
    WAIT(kDisconnected, kWait);
    ujoLog_log(0, 2, kTag, "%s: %s: Disconnect reason for 1st test: %d", kMts, __func__, gLastReason);
    TEST_ASSERT_TRUE(gLastReason == 3);
    suite_clock::pause(kStepPause);
    gLastReason = 4;
    uint8_t wrong[UJO_WIFIMGR_PROFILE_SIZE];
    std::memcpy(wrong, gConfig[0], sizeof wrong);
    wrong[kOffPsk] = wrong[kOffPsk] == '0' ? '1' : '0';
    MUST(ujoWifiMgr_addNetwork(wrong));
    connectSlot0();
    MUST_TIME_OUT(kConnected, kWait);
    ujoLog_log(0, 2, kTag, "%s: %s: Disconnect reason for 2nd test: %d", kMts, __func__, gLastReason);
    TEST_ASSERT_TRUE(gLastReason == 1);
    ujoWifiMgr_disconnect();
    suite_clock::pause(kStepPause);
    ujoWifiMgr_deregisterNetworkStateEvent(onState);
    removeAllNetworks();
}

MTS_EXPORT void wifi_tests_mgr_setUp(void *) {
    suite_clock::pause(kStepPause);
    for (auto &s : gSignals) TEST_ASSERT_TRUE(ujoSem_new(0, &s) == 0);
    removeAllNetworks();
}

MTS_EXPORT void wifi_tests_mgr_tearDown(void *) {
    suite_clock::pause(kStepPause);
    for (auto &s : gSignals) {
        TEST_ASSERT_TRUE(!s || ujoSem_delete(s) == 0);
        s = nullptr;
    }
}

MTS_EXPORT void mtsWifi_setTestConfig(const char *ssid, unsigned ssidLength, const char *psk, unsigned pskLength) {
    std::memset(gConfig, 0, sizeof gConfig);
    for (EapIdentities &kept : gIdentities) kept = EapIdentities();
    if (!ssid || ssidLength > kSsidMax || !psk || pskLength > 64) return;
    std::memcpy(gConfig[0], ssid, ssidLength);
    gConfig[0][kOffSsidLen] = static_cast<uint8_t>(ssidLength);
    std::memcpy(gConfig[0] + kOffPsk, psk, pskLength);
    gConfig[0][kOffPskLen] = static_cast<uint8_t>(pskLength);
    putU32(gConfig[0] + kOffAuth, kWpa2);
}

MTS_EXPORT void wifi_mgr_test_set_config(int argc, char **argv) {
    uint8_t p[UJO_WIFIMGR_PROFILE_SIZE] = {};
    long slot = 0;
    bool haveSsid = false;
    EapIdentities identities;
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        if (std::strncmp(w, "ssid=", 5) == 0) {
            const size_t n = std::strlen(w + 5);
            if (n > kSsidMax) {
                std::printf("ERROR: ssidLength too long %d\n", int(n));
                return;
            }
            std::memset(p, 0, kSsidMax);
            std::memcpy(p, w + 5, n);
            p[kOffSsidLen] = static_cast<uint8_t>(n);
            haveSsid = n > 0;
        } else if (std::strncmp(w, "psk=", 4) == 0) {
            const size_t n = std::strlen(w + 4);
            if (n < 8 || n > 64) {
                std::printf("ERROR: invalid pskLength %d\n", int(n));
                return;
            }
            std::memset(p + kOffPsk, 0, 64);
            std::memcpy(p + kOffPsk, w + 4, n);
            p[kOffPskLen] = static_cast<uint8_t>(n);
            putU32(p + kOffAuth, kWpa2);
        } else if (std::strncmp(w, "wepIdx=", 7) == 0) {
            const int index = w[7] - '0';
            if (index < 0 || index > 3) {
                std::printf("ERROR: invalid wep key index %d\n", index);
                return;
            }
            p[kOffWepIdx] = static_cast<uint8_t>(index);
        } else if (std::strncmp(w, "wep", 3) == 0 && w[3] >= '0' && w[3] <= '9' && w[4] == '=') {
            const int index = w[3] - '0';
            if (index > 3) {
                std::printf("ERROR: invalid wep key index %d\n", index);
                return;
            }
            const size_t n = std::min<size_t>(std::strlen(w + 5), 26);
            std::memcpy(p + kOffWep + index * kWepStride, w + 5, n);
            p[kOffWep + index * kWepStride + 26] = static_cast<uint8_t>(n);
            putU32(p + kOffAuth, kWep);
        } else if (std::strncmp(w, "hidden=", 7) == 0) {
            p[kOffHidden] = w[7] > '0' ? 1 : 0;
        } else if (std::strncmp(w, "prio=", 5) == 0) {
            const long prio = std::strtol(w + 5, nullptr, 10);
            if (prio >= 0) p[kOffPriority] = static_cast<uint8_t>(prio > 255 ? 255 : prio);
        } else if (std::strncmp(w, "eap", 3) == 0 && w[3] != 0) {
            const char *method = w + 4;
            if (!wificli::setEapMethod(p, method)) {
                std::printf("ERROR: unsupported eap type %s\n", method);
                return;
            }
            putU32(p + kOffAuth, kEap);
        } else if (std::strncmp(w, "anonymous=", 10) == 0) {
            identities.anonymous = w + 10;
        } else if (std::strncmp(w, "identity=", 9) == 0) {
            identities.identity = w + 9;
        } else if (std::strncmp(w, "config=", 7) == 0) {
            slot = std::strtol(w + 7, nullptr, 10);
        }
    }
    if (!haveSsid) {
        std::printf("Required param: ssid=<ssid>\n");
        return;
    }
    if (slot < 0 || slot >= kSlots) {
        std::printf("Invalid config index. Valid value 0-%d\n", kSlots - 1);
        return;
    }
    std::memcpy(gConfig[slot], p, sizeof p);
    gIdentities[slot] = identities;
}

MTS_EXPORT void wifi_mgr_test_get_default_config(void) {
    std::puts("Current testing configuration:");
    std::puts("==============================");
    for (int i = 0; i < kSlots; ++i) {
        const uint8_t *p = gConfig[i];
        if (p[kOffSsidLen] == 0) continue;
        std::printf("Config %d\n", i);
        std::printf("SSID=%s, length=%d\n", ssidOf(p).c_str(), p[kOffSsidLen]);
        std::printf("PSK length=%d\n", p[kOffPskLen]);
        for (int k = 0; k < 4; ++k)
            if (p[kOffWep + k * kWepStride + 26]) std::printf("WEP key %d length=%d\n", k, p[kOffWep + k * kWepStride + 26]);
        std::printf("Wep key index=%d\n", p[kOffWepIdx]);
        const uint32_t auth = u32(p + kOffAuth);
        std::printf("Authentication mode=%s\n", auth <= 4 ? kAuthNames[auth] : "UNKNOWN");
        std::printf(p[kOffHidden] ? "Hidden SSID\n" : "Not hidden SSID\n");
        std::printf("priority=%d\n", p[kOffPriority]);
    }
    std::puts("==============================");
}

namespace {

struct Case {
    const char *name;
    unsigned priority;
    void (*run)(void);
    unsigned line;
};

const Case kCases[] = {
    {"test_init_deinit", 0, test_init_deinit, __LINE__},
    {"test_addNetwork_01", 0, test_addNetwork_01, __LINE__},
    {"test_addNetwork_02", 1, test_addNetwork_02, __LINE__},
    {"test_connect_03", 1, test_connect_03, __LINE__},
    {"test_registerWifiReadyEvent_09", 1, test_registerWifiReadyEvent_09, __LINE__},
    {"test_registerWifiReadyEvent_10", 1, test_registerWifiReadyEvent_10, __LINE__},
    {"test_scan_13", 0, test_scan_13, __LINE__},
    {"test_scan_detailed_scan_result_14", 0, test_scan_detailed_scan_result_14, __LINE__},
    {"test_getConfiguredNetwork_15", 0, test_getConfiguredNetwork_15, __LINE__},
    {"test_networkStateEvent_16", 0, test_networkStateEvent_16, __LINE__},
    {"test_deregisterNetworkStateEvent_17", 0, test_deregisterNetworkStateEvent_17, __LINE__},
    {"test_getConnectionInfo_18", 0, test_getConnectionInfo_18, __LINE__},
    {"test_enableAllNetworks_20", 2, test_enableAllNetworks_20, __LINE__},
    {"test_getMacAddress_23", 0, test_getMacAddress_23, __LINE__},
    {"test_setCountryCode_malformed_string", 1, test_setCountryCode_malformed_string, __LINE__},
    {"test_profileUpdateEvent_24", 1, test_profileUpdateEvent_24, __LINE__},
    {"test_getWifiDiagsReport_26", 1, test_getWifiDiagsReport_26, __LINE__},
    {"test_scan_multiple_cb", 1, test_scan_multiple_cb, __LINE__},
    {"test_scan_onSavedProfile", 1, test_scan_onSavedProfile, __LINE__},
};

std::string gRunName;

}  // namespace

MTS_EXPORT int wifi_mgr_tests_main(int argc, char **argv) {
    if (argc > 0) wifi_mgr_test_set_config(argc, argv);
    if (gConfig[0][kOffSsidLen] == 0) {
        std::printf("Please set a valid test profile on config 0.\n");
        std::puts("Parameters:");
        std::puts("ssid (Required): The network's SSID");
        std::puts("psk (Required): Pre-shared key for use with WPA-PSK");
        std::printf("config (Optional): The config item would like to modify. Valid value: 0-%d\n", kSlots - 1);
        std::printf("prio (Optional): priority, number >=0\n");
        std::puts("Example:");
        std::puts("ujo mw wifi_cli test_integration ssid=TestSSID psk=TestPSK config=0");
        return 0;
    }
    ujoIntegrationTestWrapper_begin(argc, argv, "wifi_mgr_tests", wifi_tests_mgr_setUp, wifi_tests_mgr_tearDown, 0, 0);
    unsigned counted = 0;
    for (const Case &c : kCases) {
        const bool selected = (testSelect & 1) != 0;
        if (!isList && selected) {
            gRunName = std::string(c.name) + "(RUN_TEST_NO_ARGS)";
            Unity.CurrentTestName = gRunName.c_str();
            Unity.CurrentTestLineNumber = c.line;
            if (TEST_PROTECT()) {
                if (integration_test_wrapper.setUp) integration_test_wrapper.setUp(integration_test_wrapper.arg);
                c.run();
            }
            TEST_UNPROTECT();
            if (TEST_PROTECT()) {
                if (integration_test_wrapper.tearDown) integration_test_wrapper.tearDown(integration_test_wrapper.arg);
            }
            TEST_UNPROTECT();
            ujoIntegrationConcludeTest();
            ++counted;
        } else if (isList && selected) {
            std::printf("Test[%u] : Prio[%u] : %s\n", counted, c.priority, c.name);
            ++counted;
        }
        testSelect = testSelect >> 1 | uint64_t(1) << 63;
    }
    std::fflush(stdout);
    return ujoIntegrationTestWrapper_end();
}
