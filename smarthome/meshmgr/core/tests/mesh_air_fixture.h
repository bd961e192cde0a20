// A manager started the way the service starts it, on the simulated radio
// under virtual time, with the home database (edited by jq) as its network
// and node 0x0040 of it as a real meshnode.
#ifndef MESHMGR_TESTS_MESH_AIR_FIXTURE_H
#define MESHMGR_TESTS_MESH_AIR_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mesh_air_base.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace meshtest {

constexpr char kNodeUuid[] = "11111111222222223333333344444444";
inline const uint8_t kNodeBda[6] = {0xC0, 0, 0, 0, 0, 0x10};
constexpr uint16_t kNode = 0x0040;
// The node moves to 0x0040: this speaker's 50 addresses from 0x0001 cover 0x0010.
// As a plain OnOff server with a configuration server:
constexpr char kGeneric[] = ".nodes[1].unicastAddress = \"0040\" | .nodes[1].pid = \"0001\" | "
                            ".nodes[1].elements[0].models += [{\"modelId\": \"0000\", \"subscribe\": [], \"bind\": []}]";
// As the switch it is in the fixture, with a configuration server:
constexpr char kSwitch[] = ".nodes[1].unicastAddress = \"0040\" | "
                           ".nodes[1].elements[0].models += [{\"modelId\": \"0000\", \"subscribe\": [], \"bind\": []}]";

class MeshOnAir : public MeshAirBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAirAndManager());
    }
    void TearDown() override {
        mesh_mgr_if_deinit();
        if (node_ && node_->running()) node_->send("quit"), node_->finish();
        stopAir();
        PortRootTest::TearDown();
    }
    // The home database edited by `filter` as the network, and its node 0x0040 on the air.
    void start(const std::string &filter, bool withNode = true) {
        cdb_ = root_ + "/home.json";
        std::ofstream(cdb_) << homeEdited(filter);
        ASSERT_NO_FATAL_FAILURE(installNetwork(cdb_));
        if (!withNode) return;
        node_ = std::make_unique<port::testing::ProgramSession>(
            MESHNODE_PROGRAM,
            std::vector<std::string>{"--cdb", cdb_, "--uuid", kNodeUuid, "--bdaddr", "c0:00:00:00:00:10"});
        ASSERT_FALSE(node_->waitFor("ready").empty());
        ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:10 1").empty());  // it hears from now on
    }
    // The node as the one-hop proxy of itself, at `bda`.
    void knownProxy(const uint8_t *bda) {
        ASSERT_TRUE(onManager([&] { mesh_mgr_rtable_reachability_table_add_onehop(kNode, bda, nullptr); }));
    }
    void mute() {
        node_->send("script mute");
        ASSERT_FALSE(node_->waitFor("script").empty());
    }
    int send(uint16_t address, uint32_t opcode, uint32_t request = 1, uint16_t model = 0x1000) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_modmsg_send(address, model, opcode, nullptr, 0, 7, request); }));
        EXPECT_TRUE(onManager([] {}));  // what the send posted has run
        return r;
    }
    int sendConfig(uint32_t opcode, uint16_t address = kNode) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_cfgmsg_send(address, opcode, nullptr, 0, 3); }));
        EXPECT_TRUE(onManager([] {}));
        return r;
    }
    void advance(uint64_t ms) {
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(ms), 0);
        ASSERT_TRUE(onManager([] {}));
    }
    int contexts() {
        int n = -1;
        onManager([&] { n = mesh_mgr_msg_contexts(); });
        return n;
    }
    std::string cdb_;
    std::unique_ptr<port::testing::ProgramSession> node_;
};

}  // namespace meshtest

#endif
