// Neighbour discovery on the manager thread under virtual time, fed proxy
// advertisements through the advertising bearer, with the stack's identity
// checks given by the test and the home database installed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blemesh_osal.h"
#include "cdb_fixture.h"
#include "manager_thread.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/log_capture.h"
#include "ujo_log.h"

namespace {

using meshtest::onManager;

struct Answer {
    char kind;
    int status;
    uint16_t addr;
    uint8_t bda[6];
    std::vector<uint16_t> online;
};
std::vector<Answer> answers;

void onDiscover(uint8_t, int status, uint16_t addr, const uint8_t *bda) {
    Answer a{'d', status, addr, {}, {}};
    std::memcpy(a.bda, bda, 6);
    answers.push_back(a);
}
void onGet(uint8_t, int status, const uint16_t *addrs, const uint8_t *, uint16_t count) {
    answers.push_back({'g', status, 0, {}, std::vector<uint16_t>(addrs, addrs + count)});
}

// The stack's identity checks: network ID 0x42..., node identity of node
// 0x0010 when the hash starts with 0x10.
int networkIdMatch(const uint8_t id[8]) { return id[0] == 0x42 ? 0 : -1; }
int nodeIdentityMatch(const uint8_t hash[8], const uint8_t *, uint16_t address) {
    return hash[0] == address ? 0 : -1;
}

constexpr uint16_t kNode = 0x0010;
constexpr int kPlatformInfo = UJO_LOG_INFO;
const uint8_t kBda[6] = {0xC0, 0, 0, 0, 0, 0x10};
const uint8_t kOther[6] = {0xC0, 0, 0, 0, 0, 0x77};

mesh_mgr_discover_result advert(const uint8_t *bda, int rssi, uint8_t kind, uint8_t first) {
    mesh_mgr_discover_result r{};
    std::memcpy(r.address, bda, 6);
    r.rssi = rssi;
    r.discover_type = MESH_MGR_DISCOVER_PROXY;
    r.kind = kind;
    r.identity[0] = first;
    return r;
}

class MeshNeighbors : public meshtest::CdbTest {
protected:
    void SetUp() override {
        CdbTest::SetUp();
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(mesh_mgr_init(), 0);
        gateway_.pxNetworkIdMatch = networkIdMatch;
        gateway_.pxNodeIdentityMatch = nodeIdentityMatch;
        run([this] {
            mesh_gateway = &gateway_;
            mesh_mgr_timer_init();
            ASSERT_EQ(mesh_mgr_adv_init(), 0);
            ASSERT_EQ(mesh_mgr_rtable_init(), 0);
            ASSERT_NE(install(".nodes[2].blacklisted = false"), nullptr);  // 0x0012 in the network too
            ASSERT_EQ(mesh_mgr_neighbor_init(), 0);
            ASSERT_EQ(mesh_mgr_neighbor_register(onDiscover, onGet, &client_), 0);
            ASSERT_EQ(mesh_mgr_neighbor_start(), 0);
        });
        answers.clear();
    }
    void TearDown() override {
        onManager([] {
            mesh_mgr_neighbor_deinit();
            mesh_mgr_adv_deinit();
            mesh_mgr_rtable_init();
            mesh_gateway = nullptr;
        });
        mesh_mgr_deinit();
        blemeshOsal_virtualTimeEnable(0);
        CdbTest::TearDown();
    }
    template <typename Body>
    void run(Body body) {
        ASSERT_TRUE(onManager(body));
        ASSERT_TRUE(onManager([] {}));
    }
    void hear(const mesh_mgr_discover_result &r) {
        run([&] { mesh_mgr_adv_process_discover(&r); });
    }
    void advance(uint64_t ms) {
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(ms), 0);
        run([] {});
    }
    uint8_t online(uint16_t addr) {
        uint8_t flag = 9;
        run([&] { EXPECT_EQ(mesh_mgr_neighbor_is_online(addr, &flag), 0); });
        return flag;
    }
    bool oneHop(uint16_t addr) {
        reachability_table_entry *e = nullptr;
        bool found = false;
        run([&] { found = mesh_mgr_rtable_find(addr, &e) == 0 && e; });
        return found;
    }
    std::vector<uint16_t> getNow() {
        answers.clear();
        run([this] { EXPECT_EQ(mesh_mgr_neighbor_get(client_, 0), 0); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? std::vector<uint16_t>{} : answers.back().online;
    }
    BLEMesh_Gateway gateway_{};
    uint8_t client_ = 0;
};

TEST_F(MeshNeighbors, Rssi83IsKeptAnd84DroppedWithEveryHundredthDropLogged) {
    port::testing::LogCapture log;
    for (int i = 0; i < 99; ++i) hear(advert(kOther, -84, 0, 0x42));
    EXPECT_EQ(log.count("Neighbor monitor dropping proxy beacon"), 99);
    EXPECT_FALSE(log.contains("Neighbor monitor dropping proxy beacon", kPlatformInfo));
    hear(advert(kOther, -84, 0, 0x42));
    EXPECT_EQ(log.count("Neighbor monitor dropping proxy beacon"), 100);
    EXPECT_TRUE(log.contains("Neighbor monitor dropping proxy beacon", kPlatformInfo));
    EXPECT_TRUE(getNow().empty());
    hear(advert(kOther, -83, 0, 0x42));  // a network-ID advertisement: no address yet
    EXPECT_EQ(getNow(), std::vector<uint16_t>{0});
    hear(advert(kBda, -60, 0, 0x43));  // another network: dropped silently
    EXPECT_EQ(getNow(), std::vector<uint16_t>{0});
}

TEST_F(MeshNeighbors, ANodeIdentityIsMatchedThroughTheStackAndAnswersDiscovers) {
    run([this] { EXPECT_EQ(mesh_mgr_neighbor_discover(client_, 10000, kNode), 0); });
    run([this] { mesh_mgr_neighbor_discover(client_, 10000, kNode); });  // a second one is refused (10)
    hear(advert(kBda, -60, 1, 0x55));  // no provisioned node has this identity
    EXPECT_TRUE(answers.empty());
    hear(advert(kBda, -60, 1, kNode));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, 'd');
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_EQ(answers[0].addr, kNode);
    EXPECT_EQ(std::memcmp(answers[0].bda, kBda, 6), 0);
    EXPECT_EQ(online(kNode), 1);
    advance(10000);
    EXPECT_EQ(answers.size(), 1u);  // answered once: nothing left to time out
}

TEST_F(MeshNeighbors, ADiscoverForANodeNeverSeenIsAnswered8After10s) {
    run([this] { EXPECT_EQ(mesh_mgr_neighbor_discover(client_, 10000, kNode), 0); });
    advance(9990);
    EXPECT_TRUE(answers.empty());
    advance(20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, NEIGHBOR_STATUS_TIME_OUT);
    EXPECT_EQ(answers[0].addr, kNode);
}

TEST_F(MeshNeighbors, SilentFor30sGoesOfflineUnlessConnectedAndComesBackWithItsReachableNodes) {
    hear(advert(kBda, -60, 1, kNode));
    run([] {
        reachable_list saved{};
        mesh_mgr_rtable_reachable_list_add(&saved, 0x0012);
        mesh_mgr_rtable_reachable_list_add(&saved, 0x0030);  // not a node of the network
        mesh_mgr_rtable_reachability_table_add_onehop(kNode, kBda, &saved);
        mesh_mgr_rtable_reachable_list_clear(&saved);
    });
    ASSERT_TRUE(oneHop(kNode));
    advance(29000);
    EXPECT_EQ(online(kNode), 1);
    advance(2000);
    EXPECT_EQ(online(kNode), 0);
    EXPECT_FALSE(oneHop(kNode));

    hear(advert(kBda, -60, 1, kNode));  // heard again: back with 0x0012 behind it
    EXPECT_EQ(online(kNode), 1);
    ASSERT_TRUE(oneHop(kNode));
    run([] {
        reachability_table_entry *e = nullptr;
        mesh_mgr_rtable_find(kNode, &e);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(mesh_mgr_rtable_reachable_list_contains(&e->reachable, 0x0012));
        EXPECT_FALSE(mesh_mgr_rtable_reachable_list_contains(&e->reachable, 0x0030));
    });

    run([] { mesh_mgr_neighbor_update_conn_state(kBda, 1); });  // connected: never times out
    advance(60000);
    EXPECT_EQ(online(kNode), 1);
    EXPECT_TRUE(oneHop(kNode));
}

TEST_F(MeshNeighbors, GetsAndStop) {
    hear(advert(kBda, -60, 1, kNode));
    run([this] { EXPECT_EQ(mesh_mgr_neighbor_get(client_, 2000), 0); });
    advance(1990);
    EXPECT_TRUE(answers.empty());
    advance(20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].online, std::vector<uint16_t>{kNode});

    answers.clear();
    uint8_t second = 0;
    run([&] {
        ASSERT_EQ(mesh_mgr_neighbor_register(onDiscover, onGet, &second), 0);
        mesh_mgr_neighbor_discover(client_, 10000, 0x0020);
        mesh_mgr_neighbor_get(client_, 5000);  // the client has a request pending: refused at once with 10
        mesh_mgr_neighbor_get(second, 5000);
        EXPECT_EQ(mesh_mgr_neighbor_stop(), 0);
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, MESH_MGR_STATUS_DUPLICATED);
    EXPECT_EQ(answers[1].status, NEIGHBOR_STATUS_STOPPED);
    EXPECT_EQ(answers[2].status, NEIGHBOR_STATUS_STOPPED);
    EXPECT_EQ(online(kNode), 0);  // the table is empty
    run([] {
        EXPECT_EQ(mesh_mgr_neighbor_discover(0, 1000, kNode), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_neighbor_get(0, 0), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_neighbor_update_addr(nullptr, 1), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_neighbor_deregister(0), MESH_MGR_STATUS_INVALID_PARAM);
    });
}

}  // namespace
