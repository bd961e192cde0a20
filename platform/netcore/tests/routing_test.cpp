// Routing of the network service's calls: by function and interface, the
// disabled-interface rule, the privileged call, malformed requests, and the
// dispatchers' copies.
#include "netsvc_internal.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_osal.h"
#include "ujo_vipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" int ujoNetSvc_vipcServiceHandler(ujoVipc_parameter_t *message);

namespace {

using namespace netcore;
using port::testing::eventually;

// A second interface whose calls are recorded and whose interface state
// (function 12) the test sets.
struct FakeIf {
    std::mutex mutex;
    std::vector<std::pair<int, int>> syncCalls;  // (if_id, function)
    std::vector<std::pair<int, int>> asyncCalls;
    uint32_t enabled = 1;
    int result = 0;
};
FakeIf gFake;

int fakeSync(uint8_t if_id, uint8_t function, void *request, uint32_t *length) {
    std::lock_guard<std::mutex> lock(gFake.mutex);
    if (function == 12) {
        writeU32(request, gFake.enabled);
        writeU32(static_cast<uint8_t *>(request) + 4, gFake.enabled);
        *length = 8;
        return 0;
    }
    gFake.syncCalls.emplace_back(if_id, function);
    if (function == 11 && request && *length >= 1) static_cast<uint8_t *>(request)[0] = 1;
    return gFake.result;
}

int fakeAsync(uint8_t if_id, uint8_t function, void *, uint32_t) {
    std::lock_guard<std::mutex> lock(gFake.mutex);
    gFake.asyncCalls.emplace_back(if_id, function);
    return gFake.result;
}

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(gFake.mutex);
            gFake.syncCalls.clear();
            gFake.asyncCalls.clear();
            gFake.enabled = 1;
            gFake.result = 0;
        }
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        wifiSvcReset();
        stationEvent(121, nullptr, 0);  // Wi-Fi enabled: the HAL asked to start ...
        stationEvent(129, nullptr, 0);  // ... and ready
        Registration eth{};
        eth.record.type = kIfEthernet;
        std::strcpy(eth.record.name, "eth0");
        eth.record.priority = 6;
        eth.sync = fakeSync;
        eth.async = fakeAsync;
        ASSERT_EQ(registerInterface(&eth), 0);
        ASSERT_EQ(eth.record.if_id, 2);
    }

    std::vector<std::pair<int, int>> syncCalls() {
        std::lock_guard<std::mutex> lock(gFake.mutex);
        return gFake.syncCalls;
    }
    std::vector<std::pair<int, int>> asyncCalls() {
        std::lock_guard<std::mutex> lock(gFake.mutex);
        return gFake.asyncCalls;
    }
    void setEnabled(uint32_t on) {
        std::lock_guard<std::mutex> lock(gFake.mutex);
        gFake.enabled = on;
    }

    // One call as the IPC library hands it over.
    struct Call {
        uint8_t buffer[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE] = {};
        uint32_t length = 0;
        int32_t status = 12345;  // untouched marker
        ujoVipc_parameter_t message{};
    };
    void run(Call &c, uint32_t type, uint8_t if_id, uint8_t function, uint32_t gid = 0) {
        c.message.type = type;
        c.message.function_id = static_cast<uint16_t>(if_id << 8 | function);
        c.message.data = c.buffer;
        c.message.data_length = &c.length;
        c.message.status = &c.status;
        c.message.gid = static_cast<int32_t>(gid);
        EXPECT_EQ(ujoNetSvc_vipcServiceHandler(&c.message), 0);
    }
};

TEST_F(Routing, DisabledInterfaceTakesOnlyItsStateAndTheTwoExemptFunctions) {
    setEnabled(0);
    struct Case {
        uint8_t function;
        bool sync;
        int expected;
        bool reaches;
    };
    const Case cases[] = {
        {12, true, 0, false},   // the state query itself is answered (not recorded)
        {109, true, 0, true},   {116, true, 0, true},  {110, true, kDisabled, false},
        {1, true, kDisabled, false},  // network-level pass-through refused too
        {109, false, 0, true},  {116, false, 0, true}, {151, false, kDisabled, false},
        {52, false, 0, true},   // enabling the interface again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        const size_t before = (c.sync ? syncCalls() : asyncCalls()).size();
        Call call;
        call.length = 8;
        run(call, c.sync ? UJO_VIPC_MSG_SYNC : UJO_VIPC_MSG_ASYNC, 2, c.function);
        EXPECT_EQ(call.status, c.expected);
        const auto after = c.sync ? syncCalls() : asyncCalls();
        EXPECT_EQ(after.size(), before + (c.reaches ? 1 : 0));
        if (c.reaches) EXPECT_EQ(after.back(), std::make_pair(2, int(c.function)));
        if (c.function == 12 && c.sync) EXPECT_EQ(readU32(call.buffer), 0u);
    }
    setEnabled(1);
    Call call;
    call.length = 4;
    run(call, UJO_VIPC_MSG_SYNC, 2, 110);
    EXPECT_EQ(call.status, 0);
}

TEST_F(Routing, NetworkStateOfInterfaceZeroFollowsTheActiveInterface) {
    Call none;
    none.length = 1;
    none.buffer[0] = 0xEE;
    run(none, UJO_VIPC_MSG_SYNC, 0, 11);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.buffer[0], kNetDisconnected);
    EXPECT_TRUE(syncCalls().empty());

    // Ethernet reports a connection and becomes the active interface.
    uint8_t report[kStateReportSize] = {};
    std::strcpy(reinterpret_cast<char *>(report), "eth0");
    writeU32(report + 16, kNetConnected);
    interfaceController(report, sizeof report);
    Call active;
    active.length = 1;
    run(active, UJO_VIPC_MSG_SYNC, 0, 11);
    EXPECT_EQ(active.status, 0);
    EXPECT_EQ(active.buffer[0], 1);
    ASSERT_EQ(syncCalls().size(), 1u);
    EXPECT_EQ(syncCalls()[0], std::make_pair(2, 11));

    Call record;
    record.length = kIfRecordSize;
    run(record, UJO_VIPC_MSG_SYNC, 0, 3);
    ASSERT_EQ(record.status, 0);
    const ujoNetSvc_intf_t rec = decodeIf(record.buffer);
    EXPECT_STREQ(rec.name, "eth0");
    EXPECT_EQ(rec.if_id, 2);
    EXPECT_EQ(rec.priority, 6);

    writeU32(report + 16, kNetDisconnected);
    interfaceController(report, sizeof report);
    Call gone;
    gone.length = kIfRecordSize;
    run(gone, UJO_VIPC_MSG_SYNC, 0, 3);
    EXPECT_EQ(gone.status, kFail);
}

TEST_F(Routing, PrivilegedListNeedsTheWifiOrRootGroup) {
    Call refused;
    refused.length = 4 + 32 * 404;
    run(refused, UJO_VIPC_MSG_SYNC, 1, 121, 1000);
    EXPECT_EQ(refused.status, 12345);  // nothing ran, the slot is untouched
    for (uint32_t gid : {0u, kWifiGroup}) {
        Call allowed;
        allowed.length = 4 + 32 * 404;
        run(allowed, UJO_VIPC_MSG_SYNC, 1, 121, gid);
        // It ran: the HAL is not up in this test, so the HAL's status comes back.
        EXPECT_EQ(allowed.status, -25) << gid;
    }
}

TEST_F(Routing, FunctionTableEndsAndUnknownIdentifiers) {
    struct Case {
        uint32_t type;
        uint8_t if_id;
        uint8_t function;
        uint32_t length;
        int expected;
    };
    const Case cases[] = {
        {UJO_VIPC_MSG_SYNC, 1, 22, 64, kFail},      // Wi-Fi message 18 is not served
        {UJO_VIPC_MSG_SYNC, 0, 7, 64, kFail},       // network level without a route
        {UJO_VIPC_MSG_SYNC, 0, 21, 64, kFail},
        {UJO_VIPC_MSG_SYNC, 1, 130, 64, kInvalid},  // no Wi-Fi message for it
        {UJO_VIPC_MSG_SYNC, 1, 0, 64, kInvalid},
        {UJO_VIPC_MSG_SYNC, 4, 101, 64, kInvalid},  // no interface 4
        {UJO_VIPC_MSG_SYNC, 9, 101, 64, kInvalid},  // beyond the table
        {UJO_VIPC_MSG_SYNC, 0, 101, 64, kInvalid},  // interface 0 has no Wi-Fi handler
        {UJO_VIPC_MSG_ASYNC, 1, 150, 0, kInvalid},
        {UJO_VIPC_MSG_ASYNC, 0, 60, 0, kInvalid},    // interface 0 has no async handler of its own
        {UJO_VIPC_MSG_ASYNC, 0, 51, 0, kFail},       // evaluate captive: not connected
        {UJO_VIPC_MSG_ASYNC, 5, 52, 8, kInvalid},
        {UJO_VIPC_MSG_SYNC, 0, 4, 124, kFail},       // IPv4 configuration without an active interface
        {UJO_VIPC_MSG_SYNC, 4, 4, 124, kIfNotSupported},
        {UJO_VIPC_MSG_SYNC, 1, 4, 124, kNotConnected},
        {UJO_VIPC_MSG_SYNC, 4, 9, 18, kOutOfRange + 2},  // not registered: the look-up's -8
        {UJO_VIPC_MSG_SYNC, 4, 8, 104, kFail},           // diagnostics of an inactive interface
        {UJO_VIPC_MSG_SYNC, 0, 8, 104, kOk},             // the report, whatever the round found
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.if_id) + "/" + std::to_string(c.function));
        Call call;
        call.length = c.length;
        run(call, c.type, c.if_id, c.function);
        EXPECT_EQ(call.status, c.expected);
    }
    // Library events and unknown types are logged and dropped.
    for (uint32_t type : {uint32_t(UJO_VIPC_MSG_EVENT), 7u}) {
        Call call;
        call.message.event_id = CLIENT_UP;
        run(call, type, 0, 1);
        EXPECT_EQ(call.status, 12345);
    }
}

TEST_F(Routing, ShortRequestsAreRefusedBeforeAnythingIsRead) {
    struct Case {
        uint8_t if_id;
        uint8_t function;
        uint32_t length;
    };
    const Case cases[] = {
        {0, 2, kIfRecordSize - 1},  // interface by name
        {0, 3, kIfRecordSize - 1},  // default interface
        {0, 8, 103},                // diagnostics report
        {0, 10, 0},                 // captive portal state
        {0, 11, 0},                 // network state
        {0, 13, 3},                 // long time-out
        {1, 9, 17},                 // MAC address text
        {1, 101, 403},              // add network: a profile is 404 bytes
        {1, 103, 403},              // update network
        {1, 105, 39},               // remove network request
        {1, 113, 75},               // connection information
        {1, 114, 43},               // statistics
        {1, 112, 4 + 32 * 404 - 1}, // profile list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.if_id) + "/" + std::to_string(c.function));
        Call call;
        call.length = c.length;
        std::memset(call.buffer, 0xAB, sizeof call.buffer);
        run(call, UJO_VIPC_MSG_SYNC, c.if_id, c.function);
        if (c.function == 113 || c.function == 114) {
            EXPECT_TRUE(call.status == kInvalid || call.status == kFail || call.status == kNotSupported)
                << call.status;  // not connected comes first for these
        } else {
            EXPECT_EQ(call.status, kInvalid);
        }
    }
}

TEST_F(Routing, InterfaceByNameAndTheTableLimits) {
    Call call;
    ujoNetSvc_intf_t wanted{};
    std::strcpy(wanted.name, "wlan0");
    encodeIf(wanted, call.buffer);
    call.length = kIfRecordSize;
    run(call, UJO_VIPC_MSG_SYNC, 0, 2);
    ASSERT_EQ(call.status, 0);
    const ujoNetSvc_intf_t found = decodeIf(call.buffer);
    EXPECT_EQ(found.if_id, 1);
    EXPECT_EQ(found.priority, 2);
    EXPECT_EQ(found.type, uint32_t(kIfWifi));

    // A Wi-Fi interface under another name takes a dynamic slot; three fit.
    std::vector<uint8_t> ids;
    for (const char *name : {"wlan1", "mesh0", "usb0"}) {
        Registration r{};
        r.record.type = std::strcmp(name, "mesh0") == 0 ? kIfMesh : kIfWifi;
        std::strcpy(r.record.name, name);
        r.sync = fakeSync;
        ASSERT_EQ(registerInterface(&r), 0);
        ids.push_back(r.record.if_id);
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{3, 4, 5}));
    Registration full{};
    std::strcpy(full.record.name, "extra0");
    EXPECT_EQ(registerInterface(&full), kNoSlot);
    Registration longName{};
    std::memset(longName.record.name, 'n', sizeof longName.record.name);
    EXPECT_EQ(registerInterface(&longName), kInvalid);
    EXPECT_EQ(deregisterInterface(6), kInvalid);
    ujoNetSvc_intf_t byId{};
    byId.if_id = 6;
    EXPECT_EQ(getInterfaceByID(&byId), kOutOfRange);
    EXPECT_EQ(getInterfaceByID(nullptr), kNull);
}

TEST_F(Routing, HigherPriorityInterfaceSwitchesWifiNetworksOffAndOn) {
    port::testing::TempRoot root("rt");
    ASSERT_EQ(wifiDispatcherInit(), 0);
    uint8_t report[kStateReportSize] = {};
    std::strcpy(reinterpret_cast<char *>(report), "eth0");
    writeU32(report + 16, kNetConnected);
    // Its DNS servers: the first and the third record, the second empty.
    writeU32(report + 84, 2);
    const uint8_t dns1[4] = {10, 0, 0, 53}, dns3[4] = {9, 9, 9, 9};
    std::memcpy(report + 88, dns1, 4);
    writeU32(report + 124, 2);
    std::memcpy(report + 128, dns3, 4);
    interfaceController(report, sizeof report);
    EXPECT_EQ(isActiveInterfaceEthernet(), 1);
    const auto dnsFile = [&] {
        std::ifstream in(root.at("/data/nethal/dns"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(dnsFile(), "10.0.0.53\n9.9.9.9\n");
    // Wi-Fi (priority 2) connecting under Ethernet (6) does not take over.
    uint8_t wlan[kStateReportSize] = {};
    std::strcpy(reinterpret_cast<char *>(wlan), "wlan0");
    writeU32(wlan + 16, kNetConnected);
    interfaceController(wlan, sizeof wlan);
    EXPECT_EQ(isActiveInterfaceEthernet(), 1);
    EXPECT_EQ(isActiveInterfaceWlan(), 0);
    writeU32(report + 16, kNetDisconnected);
    interfaceController(report, sizeof report);
    EXPECT_EQ(isActiveInterfaceById(2), 0);
    EXPECT_EQ(dnsFile(), "");  // no active interface, no servers
    interfaceController(wlan, sizeof wlan);
    EXPECT_EQ(isActiveInterfaceWlan(), 1);
    EXPECT_EQ(isActiveInterfaceByName("wlan0"), 1);
    writeU32(wlan + 16, 7);
    interfaceController(wlan, sizeof wlan);  // unknown state: nothing changes
    EXPECT_EQ(isActiveInterfaceWlan(), 1);
    ASSERT_EQ(wifiDispatcherDeInit(), 0);
}

class Dispatchers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        wifiSvcReset();
        ASSERT_EQ(wifiDispatcherInit(), 0);
    }
    void TearDown() override { wifiDispatcherDeInit(); }
    // Every record and copy back in its pool once the dispatcher is idle.
    bool settled() { return wifiMsgPoolFree() == 20 && wifiDataPoolFree() == 10; }
};

TEST_F(Dispatchers, CopiesUpToEightyBytesStayInThePoolLargerOnesUseTheHeap) {
    ujoSem_t gate = nullptr;
    ASSERT_EQ(ujoSem_new(0, &gate), 0);
    setWifiDispatcherGate(gate);
    const size_t heapBefore = ujoAlloc_inUse(kAllocTag);
    uint8_t data[81] = {};
    ASSERT_EQ(wifiDispatchMsg(200, data, 80), 0);
    EXPECT_EQ(wifiDataPoolFree(), 9u);
    EXPECT_EQ(ujoAlloc_inUse(kAllocTag), heapBefore);
    ASSERT_EQ(wifiDispatchMsg(200, data, 81), 0);
    EXPECT_EQ(wifiDataPoolFree(), 9u);
    EXPECT_EQ(ujoAlloc_inUse(kAllocTag), heapBefore + 81);
    ASSERT_EQ(wifiDispatchMsg(200, data, 0), 0);  // data but no length: no copy
    EXPECT_EQ(wifiDataPoolFree(), 9u);
    EXPECT_EQ(wifiMsgPoolFree(), 17u);
    // A disable with the state 2 is refused and changes nothing.
    stationEvent(121, nullptr, 0);
    stationEvent(129, nullptr, 0);
    uint8_t words[8] = {};
    writeU32(words, 2);
    ASSERT_EQ(wifiDispatchMsg(68, words, sizeof words), 0);
    for (int i = 0; i < 4; ++i) ujoSem_post(gate);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(ujoAlloc_inUse(kAllocTag), heapBefore);  // the heap copy went back to the heap
    EXPECT_EQ(stationInterfaceState(), 1u);
    setWifiDispatcherGate(nullptr);
    ujoSem_delete(gate);
}

TEST_F(Dispatchers, FullPoolsRefuseWithOutOfMemoryAndLoseNothing) {
    ujoSem_t gate = nullptr;
    ASSERT_EQ(ujoSem_new(0, &gate), 0);
    setWifiDispatcherGate(gate);
    uint8_t data[80] = {};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(wifiDispatchMsg(200, data, sizeof data), 0);
    EXPECT_EQ(wifiDispatchMsg(200, data, sizeof data), kNoMemory);  // data pool empty
    for (int i = 0; i < 10; ++i) ASSERT_EQ(wifiDispatchMsg(200, nullptr, 0), 0);
    EXPECT_EQ(wifiDispatchMsg(200, nullptr, 0), kNoMemory);  // message pool empty
    EXPECT_EQ(wifiMsgPoolFree(), 0u);
    for (int i = 0; i < 20; ++i) ujoSem_post(gate);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    setWifiDispatcherGate(nullptr);
    ujoSem_delete(gate);
}

TEST_F(Dispatchers, HalEventsBecomeWifiMessagesAndUnknownOnesAreRefused) {
    EXPECT_EQ(onHalEvent(7, nullptr, 0), kFail);
    EXPECT_EQ(onHalEvent(-1, nullptr, 0), kFail);
    EXPECT_EQ(onZqsHalEvent(3, nullptr), kFail);
    // A network state event (HAL event 2) with IP obtained marks the
    // station connected; without data it is dropped.
    ASSERT_EQ(onHalEvent(2, nullptr, 0), 0);
    ASSERT_EQ(onHalEvent(0, nullptr, 0), 0);  // the HAL is ready: the station is enabled
    ASSERT_TRUE(eventually([] { return stationInterfaceState() == 0; }));
    // The machine runs on the dispatcher: it must be idle before this thread
    // drives it directly.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    stationEvent(121, nullptr, 0);
    ASSERT_EQ(onHalEvent(0, nullptr, 0), 0);
    ASSERT_TRUE(eventually([] { return stationInterfaceState() == 1; }));
    uint8_t event[4 + 76] = {};
    writeU32(event, 2);
    ASSERT_EQ(netDispatcherInit(), 0);
    ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    ASSERT_TRUE(eventually([] { return stationNetworkState() == kNetConnected; }));
    writeU32(event, 3);
    ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    ASSERT_TRUE(eventually([] { return stationNetworkState() == kNetDisconnected; }));
    ASSERT_TRUE(eventually([&] { return settled(); }));
    netDispatcherDeInit();
    EXPECT_EQ(wifiEventHandler(nullptr), kInvalid);
    EXPECT_EQ(netEventHandler(nullptr), kInvalid);
}

TEST(NetSvcRpc, ServesItsFunctionsOverTheSocketIpc) {
    port::testing::TempRoot root("ns");
    ASSERT_EQ(netSvcInit(), 0);
    ASSERT_EQ(wifiSvcInit(), 0);
    ASSERT_EQ(rpcInit(), 0);
    ujoVipc_clientConfig_t config{};
    config.service_uuid = 1;
    config.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t client = -1;
    ASSERT_EQ(ujoVipc_connect(&client, &config), 0);
    uint8_t buffer[64] = {0xEE};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = 11;  // network state of the active interface
    call.request = buffer;
    call.request_length = 1;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    ASSERT_EQ(ujoVipc_rpcSync(client, &call), 0);
    EXPECT_EQ(call.response_mode, 0);
    EXPECT_EQ(buffer[0], kNetDisconnected);
    ujoNetSvc_intf_t wanted{};
    std::strcpy(wanted.name, "nope0");
    encodeIf(wanted, buffer);
    call.function_id = 2;
    call.request_length = kIfRecordSize;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    ASSERT_EQ(ujoVipc_rpcSync(client, &call), 0);
    EXPECT_EQ(call.response_mode, kNotFound);
    ujoVipc_disconnect(&client);
    EXPECT_EQ(rpcDeInit(), 0);
}

}  // namespace
