// The network monitor on meshes of meshnode processes under virtual time:
// cycles with and without one-hop nodes, the health and remote scan cycles,
// stops in the middle of a cycle, client registrations, and a proxy that
// answers the filter with an error.
#include <gtest/gtest.h>

#include "mesh_mgr_gatt.h"
#include "mesh_mgr_timer.h"
#include "port/testing/log_capture.h"
#include "topology_air.h"

namespace {

using meshtest::cyclesDone;
using meshtest::onManager;
using meshtest::TopologyOnAir;

constexpr uint16_t A = 0x40, B = 0x41, C = 0x42;

class Netmon : public TopologyOnAir {
protected:
    uint32_t state() {
        uint32_t s = 99;
        onManager([&] { mesh_mgr_netmon_get_state(&s, nullptr, nullptr); });
        return s;
    }
    int wakeCount() {
        int n = -1;
        onManager([&] { n = mesh_mgr_wake_lock_count(MESH_MGR_WAKE_NETMON); });
        return n;
    }
};

TEST_F(Netmon, ACycleWithoutOneHopNodesStillMigratesAndNotifiesThenIdles60s) {
    port::testing::LogCapture log;
    build({{{A}}, {}, {}});
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(log.contains("no one hop node is discovered"));
    EXPECT_FALSE(log.contains("gatt connect"));
    EXPECT_EQ(state(), NETMON_STATE_IDLE);
    EXPECT_EQ(wakeCount(), 0);
    EXPECT_TRUE(table().empty());
    // The next cycle starts on its own after the idle interval and its 10 s scan.
    EXPECT_FALSE(runUntil([] { return cyclesDone.load() == 2; }, NETMON_IDLE_MS + NETMON_SCAN_MS - 200, 200));
    EXPECT_TRUE(runUntil([] { return cyclesDone.load() == 2; }, 1000, 20));
}

TEST_F(Netmon, ACycleRecordsEveryNodeThatAnswersThroughEachProxy) {
    port::testing::LogCapture log;
    build({{{A}, {B}, {C}}, {A, C}, {{A, B}, {B, C}}});
    ASSERT_TRUE(cycle()) << log.dump();
    // Both one-hop nodes were visited, the last reported first, each asked through its own link.
    EXPECT_EQ(log.count("send health get message throught gatt_handle"), 2);
    EXPECT_TRUE(log.contains("dropping heartbeat received from the proxy"));
    // After consolidation each proxy reaches the whole part.
    const auto t = table();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, A);
    EXPECT_EQ(t[0].second, (std::vector<uint16_t>{B, C}));
    EXPECT_EQ(t[1].first, C);
    EXPECT_EQ(t[1].second, (std::vector<uint16_t>{A, B}));
    EXPECT_EQ(wakeCount(), 0);
}

TEST_F(Netmon, RemoteDiscoveryScansInNineCyclesOutOfTenAfterAFirstHealthCycle) {
    port::testing::LogCapture log;
    build({{{A}, {B}}, {A}, {{A, B}}});
    ASSERT_TRUE(onManager([] { mesh_mgr_netmon_remote_discover_enable(); }));
    ASSERT_TRUE(runUntil([] { return cyclesDone.load() >= 11; }, 11 * 30000, 100)) << cyclesDone.load();
    // Cycles 0 and 10 ask for health; cycles 1-9 ask A and B to scan through A.
    EXPECT_EQ(log.count("mode = 1, count = 0"), 2);
    EXPECT_EQ(log.count("send health get message throught"), 2);
    EXPECT_EQ(log.count("start remote scan. addr = 65"), 9);
    EXPECT_EQ(log.count("start remote scan. addr = 64"), 9);
    // The scan status of B counts as B heard through A.
    const auto t = table();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].second, std::vector<uint16_t>{B});
    // Back to the normal interval.
    ASSERT_TRUE(onManager([] { mesh_mgr_netmon_remote_discover_disable(); }));
    const int done = cyclesDone.load();
    EXPECT_FALSE(runUntil([&] { return cyclesDone.load() > done + 1; }, NETMON_IDLE_MS, 500));
}

TEST_F(Netmon, AStopDuringTheHeartbeatDisconnectsFirstAndAStartBeforeTheResultResumes) {
    port::testing::LogCapture log;
    build({{{A}, {B}}, {A, B}, {}});
    ASSERT_TRUE(onManager([] { mesh_mgr_netmon_start(); }));
    ASSERT_TRUE(runUntil([&] { return state() == NETMON_STATE_HEARTBEAT; }, 60000));
    ASSERT_TRUE(onManager([] {
        mesh_mgr_netmon_stop();
        mesh_mgr_netmon_start();  // before the disconnect result
    }));
    EXPECT_NE(state(), NETMON_STATE_INIT);
    ASSERT_TRUE(runUntil([] { return cyclesDone.load() == 1; }, 60000));  // the other proxy, then the end
    EXPECT_EQ(log.count("handle connect cb event"), 2);

    ASSERT_TRUE(runUntil([&] { return state() == NETMON_STATE_HEARTBEAT; }, 120000));
    ASSERT_TRUE(onManager([] { mesh_mgr_netmon_stop(); }));  // now the disconnect result ends it
    ASSERT_TRUE(runUntil([&] { return state() == NETMON_STATE_INIT; }, 10000));
    EXPECT_EQ(cyclesDone.load(), 1);
    EXPECT_EQ(wakeCount(), 0);
    EXPECT_FALSE(runUntil([] { return cyclesDone.load() > 1; }, 2 * NETMON_IDLE_MS, 1000));
}

TEST_F(Netmon, TwentyClientsAndNoMore) {
    build({{}, {}, {}});
    ASSERT_TRUE(onManager([this] {
        uint8_t id = 0;
        // The configuration update registered at init (id 1), the fixture next.
        for (uint8_t expected = 3; expected <= NETMON_MAX_CLIENTS; ++expected) {
            ASSERT_EQ(mesh_mgr_netmon_register(meshtest::onCycle, &id), 0);
            EXPECT_EQ(id, expected);
        }
        EXPECT_EQ(mesh_mgr_netmon_register(meshtest::onCycle, &id), MESH_MGR_STATUS_NO_RESOURCE);
        EXPECT_EQ(mesh_mgr_netmon_deregister(0), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_deregister(21), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_deregister(7), 0);
        EXPECT_EQ(mesh_mgr_netmon_deregister(7), MESH_MGR_STATUS_INVALID_PARAM);
        ASSERT_EQ(mesh_mgr_netmon_register(meshtest::onCycle, &id), 0);
        EXPECT_EQ(id, 7);
        EXPECT_EQ(mesh_mgr_netmon_deregister(netmonClient_), 0);
    }));
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(runUntil([] { return cyclesDone.load() == 18; }, 100));  // every client registered here once
    EXPECT_EQ(cyclesDone.load(), 18);
}

// A proxy that answers the filter with an error status.
int refusingFilter(uint16_t handle, uint16_t, const uint16_t *, uint16_t) {
    return mesh_mgr_gatt_process_filter_status(0, A, handle, 1, 0, 0);
}

TEST_F(Netmon, AProxyAnsweringTheFilterWithAnErrorIsDisconnectedWithoutAHeartbeat) {
    port::testing::LogCapture log;
    build({{{A}, {B}}, {A}, {{A, B}}});
    static BLEMesh_Gateway refusing;
    ASSERT_TRUE(onManager([] {
        refusing = *mesh_gateway;
        refusing.pxProxyFilterAddAddr = refusingFilter;
        mesh_gateway = &refusing;
    }));
    ASSERT_TRUE(cycle()) << log.dump();
    EXPECT_TRUE(log.contains("status = 1, addr = 64"));
    EXPECT_FALSE(log.contains("send health get message"));
    EXPECT_TRUE(table().empty());
}

TEST_F(Netmon, ProvisionedAndResetNodesEnterAndLeaveTheTable) {
    build({{}, {}, {}});
    const uint8_t bda[6] = {0xC0, 0, 0, 0, 0, 0x40};
    ASSERT_TRUE(onManager([&] {
        EXPECT_EQ(mesh_mgr_netmon_process_prov_complete(0, A, bda), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_process_prov_complete(B, 0, bda), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_process_prov_complete(B, A, nullptr), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_process_prov_complete(A, A, bda), 0);  // a new proxy enters the table
        EXPECT_EQ(mesh_mgr_netmon_process_prov_complete(B, A, bda), 0);  // and a node behind it
        EXPECT_TRUE(mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(A));
        EXPECT_TRUE(mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(B));
    }));
    auto t = table();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].first, A);
    EXPECT_EQ(t[0].second, std::vector<uint16_t>{B});
    ASSERT_TRUE(onManager([] {
        EXPECT_EQ(mesh_mgr_netmon_process_unprov_complete(0), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_netmon_process_unprov_complete(B), 0);
    }));
    t = table();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].second.empty());
}

}  // namespace
