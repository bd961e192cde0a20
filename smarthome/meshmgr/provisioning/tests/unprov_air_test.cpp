// Node reset against a real meshnode: the Config Node Reset goes through
// the node's proxy, its status takes the node out of the database and the
// reachability table, and the last node switches the mesh radio off.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_unprov.h"
#include "port/port_path.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;
using port::testing::eventually;

struct Report {
    uint8_t status, client;
    uint16_t address;
};
std::mutex reportsMutex;
std::vector<Report> reports;
void onReport(uint8_t status, uint8_t client, uint16_t address) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back({status, client, address});
}
size_t reportCount() {
    std::lock_guard<std::mutex> lock(reportsMutex);
    return reports.size();
}

const mesh_mgr_unprov_callbacks kCallbacks{onReport};
std::atomic<int> stopped{-1};
// Node 0x0012 is blacklisted in the fixture, so 0x0040 is the network's last
// node; with 0x0012 back, it is not.
const std::string kLastNode = kSwitch;
const std::string kOneOfTwo = std::string(kSwitch) + " | .nodes[2].blacklisted = false";

class MeshNodeReset : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        reports.clear();
        // The module reports to the test instead of the provisioner clients.
        ASSERT_TRUE(onManager([] {
            mesh_mgr_unprov_deinit();
            ASSERT_EQ(mesh_mgr_unprov_init(&kCallbacks), 0);
        }));
    }
    int reset(uint16_t address) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_unprov_send_node_reset(3, address); }));
        EXPECT_TRUE(onManager([] {}));
        return r;
    }
    bool blacklisted() {
        return port::testing::runProgram("/usr/bin/jq", {"-r", ".nodes[] | select(.unicastAddress == \"0040\") | .blacklisted",
                                                        port::path("/data/misc/blemesh/mesh_cdb.json")})
                   .output == "true\n";
    }
    bool reachable() {
        uint8_t bda[6];
        uint16_t proxy = 0;
        int r = -1;
        onManager([&] { r = mesh_mgr_rtable_get_best_proxy(kNode, bda, &proxy); });
        return r == 0;
    }
};

TEST_F(MeshNodeReset, ARealNodeIsResetAndLeavesTheDatabaseAndTheTable) {
    port::testing::LogCapture log;
    start(kOneOfTwo);  // a switch goes straight to the proxy connection, without a filter
    knownProxy(kNodeBda);
    ASSERT_TRUE(reachable());
    ASSERT_EQ(reset(kNode), 0);
    ASSERT_FALSE(node_->waitFor("reset").empty());  // the node itself
    ASSERT_TRUE(eventually([] { return reportCount() == 1; })) << log.dump();
    EXPECT_EQ(reports[0].status, 0);
    EXPECT_EQ(reports[0].client, 3);
    EXPECT_EQ(reports[0].address, kNode);
    EXPECT_TRUE(blacklisted());
    EXPECT_FALSE(reachable());
    EXPECT_TRUE(log.contains("db updated. addr = 0x0040, removed = 1"));
    EXPECT_FALSE(log.contains("network monitor stop"));  // node 0x0012 is still there
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
}

TEST_F(MeshNodeReset, AFailedResetStillBlacklistsAndTheLastNodeSwitchesTheRadioOff) {
    port::testing::LogCapture log;
    start(kLastNode);
    knownProxy(kNodeBda);
    // Neighbour discovery running, with a request that only its stop answers.
    ASSERT_TRUE(onManager([] {
        uint8_t client = 0;
        mesh_mgr_neighbor_start();
        ASSERT_EQ(mesh_mgr_neighbor_register([](uint8_t, int status, uint16_t, const uint8_t *) { stopped = status; },
                                             nullptr, &client),
                  0);
        ASSERT_EQ(mesh_mgr_neighbor_discover(client, 600000, 0x0099), 0);
    }));
    mute();
    ASSERT_EQ(reset(kNode), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("instate CON_WAIT"); })) << log.dump();
    ASSERT_TRUE(onManager([] {}));  // the turn that entered CON_WAIT has started its timer
    advance(30000);  // no status: the message layer ends it with 8 (time-out on the proxy connection)
    ASSERT_TRUE(eventually([] { return reportCount() == 1; })) << log.dump();
    EXPECT_EQ(reports[0].status, 8);
    EXPECT_TRUE(blacklisted());
    EXPECT_FALSE(reachable());
    EXPECT_TRUE(log.contains("fail to node reset. addr 0x0040 but still blacklisting"));
    uint32_t monitor = 99;
    ASSERT_TRUE(onManager([&] { mesh_mgr_netmon_get_state(&monitor, nullptr, nullptr); }));
    EXPECT_EQ(monitor, uint32_t(NETMON_STATE_INIT));  // the network monitor is stopped
    EXPECT_TRUE(eventually([] { return stopped.load() == NEIGHBOR_STATUS_STOPPED; }));
    EXPECT_FALSE(air_->waitFor("scan", std::chrono::milliseconds(2000)).empty());  // the manager stops scanning
}

TEST_F(MeshNodeReset, AddressZeroAndASecondInit) {
    port::testing::LogCapture log;
    start(kSwitch, false);
    ASSERT_TRUE(onManager([] {
        const mesh_mgr_unprov_callbacks other{nullptr};
        EXPECT_EQ(mesh_mgr_unprov_init(&other), MESH_MGR_STATUS_BUSY);  // the first callback stays
        EXPECT_EQ(mesh_mgr_unprov_report_node_reset_status(0, 4, 0), 0);
    }));
    ASSERT_EQ(reportCount(), 1u);
    EXPECT_EQ(reports[0].client, 4);
    EXPECT_EQ(reports[0].address, 0);
    EXPECT_FALSE(log.contains("db updated"));
    EXPECT_TRUE(log.contains("already initialized."));
}

}  // namespace
