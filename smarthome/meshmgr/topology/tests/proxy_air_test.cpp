// Proxy selection and management on meshes of three to six meshnode
// processes: a monitor cycle gathers who hears whom, the selection picks one
// proxy per connected part (the two best connected), and the slots bring
// their GATT proxy links to ready; then the slots follow updates.
#include <gtest/gtest.h>

#include <cstring>

#include "mesh_mgr_gatt.h"
#include "port/testing/log_capture.h"
#include "topology_air.h"

namespace {

using meshtest::MeshNode;
using meshtest::onManager;
using meshtest::Topology;
using meshtest::TopologyOnAir;

constexpr uint16_t A = 0x40, B = 0x41, C = 0x42, D = 0x43, E = 0x44, F = 0x45;
constexpr uint32_t kInit = DPROXY_INIT, kDiscover = DPROXY_DISCOVER, kReady = DPROXY_READY;
constexpr uint64_t kSettle = 60000;

struct Case {
    const char *name;
    Topology topology;
    uint16_t slot0, slot1;  // the proxies expected, in slot order (0: none)
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

class ProxiesOnTopologies : public TopologyOnAir, public ::testing::WithParamInterface<Case> {};

TEST_P(ProxiesOnTopologies, OneProxyPerConnectedPartTheTwoBestKept) {
    port::testing::LogCapture log;
    const Case &c = GetParam();
    build(c.topology);
    ASSERT_TRUE(cycle()) << log.dump();
    const uint32_t s0 = c.slot0 ? kReady : kInit, s1 = c.slot1 ? kReady : kInit;
    ASSERT_TRUE(runUntil([&] { return slotsAre(s0, c.slot0, s1, c.slot1); }, kSettle)) << slotsText();
    // Each ready slot holds a link to its node through the proxy service.
    for (uint8_t i = 0; i < 2; ++i) {
        const auto s = slot(i);
        if (s.addr == 0) continue;
        uint16_t handle = 0;
        const std::vector<uint8_t> bda = meshtest::bdaBytes(s.addr);
        onManager([&] { mesh_mgr_gatt_get_gatt_handle(bda.data(), &handle); });
        EXPECT_EQ(handle, s.handle);
    }
    uint8_t count = 9;
    uint16_t *list = nullptr;
    onManager([&] { EXPECT_EQ(mesh_mgr_netmon_generate_proxy_list(&count, &list), 0); });
    EXPECT_EQ(count, (c.slot0 ? 1 : 0) + (c.slot1 ? 1 : 0));
    if (count) {
        EXPECT_EQ(list[0], c.slot0);
    }
    onManager([&] { mesh_mgr_netmon_release_proxy_list(list); });
}

// A chain, two parts, three parts, a switch that is heard, and one part
// heard at two nodes.
INSTANTIATE_TEST_SUITE_P(
    Meshes, ProxiesOnTopologies,
    ::testing::Values(
        Case{"chain", {{{A}, {B}, {C}}, {A}, {{A, B}, {B, C}}}, A, 0},
        Case{"twoParts", {{{A}, {B}, {C}, {D}}, {A, C}, {{A, B}, {C, D}}}, A, C},
        // A reaches two nodes, C one, E none: E's part is dropped.
        Case{"threeParts", {{{A}, {B}, {C}, {D}, {E}, {F}}, {A, C, E}, {{A, B}, {A, D}, {C, F}}}, A, C},
        // The switch is heard but never connected to nor chosen.
        Case{"switch", {{{A}, {B}, {F, true}}, {A, F}, {{A, B}}}, A, 0},
        // Both one-hop nodes reach the whole part: the lower address wins.
        Case{"onePartTwoDoors", {{{A}, {B}, {C}, {D}, {E}}, {C, A}, {{A, B}, {B, C}, {C, D}, {D, E}}}, A, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

class ProxySlots : public TopologyOnAir {
protected:
    // Two parts with a one-hop node each, both slots ready.
    void twoReady() {
        build({{{A}, {B}, {C}, {D}}, {A, C}, {{A, B}, {C, D}}});
        ASSERT_TRUE(cycle());
        quiet();
        ASSERT_TRUE(runUntil([&] { return slotsAre(kReady, A, kReady, C); }, kSettle)) << slotsText();
    }
    int wakeCount() {
        int n = -1;
        onManager([&] { n = mesh_mgr_wake_lock_count(MESH_MGR_WAKE_PROXY); });
        return n;
    }
    // No further monitor cycles: the slots follow only the test's updates.
    void quiet() { ASSERT_TRUE(onManager([] { mesh_mgr_netmon_stop(); })); }
    void update(std::vector<uint16_t> list) {
        ASSERT_TRUE(onManager([&] { EXPECT_EQ(mesh_mgr_proxy_update(list.data(), nullptr, uint8_t(list.size())), 0); }));
    }
};

TEST_F(ProxySlots, SwappedProxiesMoveWithTheirLinks) {
    twoReady();
    const auto a = slot(0), c = slot(1);
    port::testing::LogCapture log;
    update({C, A});
    EXPECT_TRUE(slotsAre(kReady, C, kReady, A)) << slotsText();
    EXPECT_EQ(slot(0).handle, c.handle);
    EXPECT_EQ(slot(1).handle, a.handle);
    EXPECT_TRUE(log.contains("found existing proxy addr = 66 in current proxy_list"));
    EXPECT_FALSE(log.contains("fail to initiate gatt disconnect"));
    runUntil([] { return false; }, 3000);
    EXPECT_TRUE(slotsAre(kReady, C, kReady, A)) << slotsText();  // nothing else happened
}

TEST_F(ProxySlots, ARetargetedSlotReconnectsAndAnEmptyListReleasesBoth) {
    twoReady();
    port::testing::LogCapture log;
    update({B});  // A's slot is retargeted to B, C's emptied
    EXPECT_TRUE(log.contains("replace old proxy addr = 64 with new proxy addr = 65"));
    EXPECT_TRUE(log.contains("replace old proxy addr = 66 with addr = 0"));
    // B is not heard directly: its discovery times out and is asked again.
    ASSERT_TRUE(runUntil([&] { return slot(0).state == kDiscover && slot(1).state == kInit; }, kSettle))
        << slotsText();
    EXPECT_EQ(slot(0).addr, B);
    ASSERT_TRUE(runUntil([&] { return log.count("neighbor discover failed. err = 8") >= 2; }, 30000));
    EXPECT_EQ(slot(0).state, kDiscover);

    update({A});  // back to a node that is heard
    ASSERT_TRUE(runUntil([&] { return slotsAre(kReady, A, kInit, 0); }, kSettle)) << slotsText();
    EXPECT_EQ(wakeCount(), 0);
    update({});
    ASSERT_TRUE(runUntil([&] { return slotsAre(kInit, 0, kInit, 0); }, kSettle)) << slotsText();
    uint16_t handle = 9;
    const std::vector<uint8_t> bda = meshtest::bdaBytes(A);
    onManager([&] { mesh_mgr_gatt_get_gatt_handle(bda.data(), &handle); });
    EXPECT_EQ(handle, 0);  // the link is gone
    EXPECT_EQ(wakeCount(), 0);
}

TEST_F(ProxySlots, AFilterStatusFromAnotherNodeDisconnectsAndRediscovers) {
    build({{{A}, {B}}, {A}, {{A, B}}});
    ASSERT_TRUE(cycle());
    quiet();
    ASSERT_TRUE(runUntil([&] { return slotsAre(kReady, A, kInit, 0); }, kSettle)) << slotsText();
    update({});
    ASSERT_TRUE(runUntil([&] { return slotsAre(kInit, 0, kInit, 0); }, kSettle)) << slotsText();
    // Neighbour discovery now believes B sits at A's radio address.
    const std::vector<uint8_t> bda = meshtest::bdaBytes(A);
    ASSERT_TRUE(onManager([&] { mesh_mgr_neighbor_update_addr(bda.data(), B); }));
    port::testing::LogCapture log;
    update({B});
    ASSERT_TRUE(runUntil([&] { return log.contains("unexpected addr. expected addr = 65, received addr = 64"); },
                         kSettle))
        << slotsText();
    // The link to A is let go and B, which the speaker does not hear, is looked for again.
    ASSERT_TRUE(runUntil([&] { return slot(0).state == kDiscover && log.contains("gatt disconnect succeed"); },
                         kSettle))
        << slotsText();
    EXPECT_EQ(slot(0).addr, B);
    EXPECT_TRUE(runUntil([&] { return log.contains("neighbor discover failed. err = 8"); }, 11000));
    EXPECT_EQ(slot(0).state, kDiscover);
}

// A proxy whose filter is never confirmed.
int silentFilter(uint16_t, uint16_t, const uint16_t *, uint16_t) { return 0; }

TEST_F(ProxySlots, NoFilterStatusWithin2500msDisconnects) {
    build({{{A}, {B}}, {A}, {{A, B}}});
    ASSERT_TRUE(cycle());
    quiet();
    ASSERT_TRUE(runUntil([&] { return slotsAre(kReady, A, kInit, 0); }, kSettle)) << slotsText();
    update({});
    ASSERT_TRUE(runUntil([&] { return slotsAre(kInit, 0, kInit, 0); }, kSettle)) << slotsText();
    static BLEMesh_Gateway silent;
    ASSERT_TRUE(onManager([] {
        silent = *mesh_gateway;
        silent.pxProxyFilterAddAddr = silentFilter;
        mesh_gateway = &silent;
    }));
    port::testing::LogCapture log;
    update({A});
    ASSERT_TRUE(runUntil([&] { return slot(0).state == DPROXY_SET_FILTER; }, kSettle)) << slotsText();
    EXPECT_FALSE(runUntil([&] { return log.contains("handle timer cb. gatt_handle"); }, 2400, 100));
    EXPECT_EQ(slot(0).state, DPROXY_SET_FILTER);
    EXPECT_TRUE(runUntil([&] { return log.contains("handle timer cb. gatt_handle"); }, 200));
    // Disconnected, found again and connected again, waiting for its filter anew.
    ASSERT_TRUE(runUntil([&] { return log.count("handle timer cb") == 1 && slot(0).state == DPROXY_SET_FILTER &&
                                      log.count("connect to bda = C0:00:00:00:00:40 succeed") == 2; },
                         kSettle))
        << slotsText();
    EXPECT_EQ(slot(0).addr, A);
}

}  // namespace
