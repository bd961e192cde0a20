// Model and configuration messages from the manager to a real meshnode on
// the simulated radio, through the message send machine: the advertising
// road, retransmission and time-outs under virtual time, refusals, and the
// proxy connection's cases.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "manager_thread.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using meshtest::onManager;
using port::testing::eventually;
using port::testing::ProgramSession;

std::atomic<int> initStatus{-1};
void onInit(int s) { initStatus = s; }

constexpr char kNodeUuid[] = "11111111222222223333333344444444";
const uint8_t kNodeBda[6] = {0xC0, 0, 0, 0, 0, 0x10};
constexpr uint16_t kNode = 0x0040;
constexpr uint32_t kOnOffGet = 0x8201;
// The node as a plain OnOff server with a configuration server.
// The node moves to 0x0040: this speaker's 50 addresses from 0x0001 cover 0x0010.
const char kGeneric[] =
    ".nodes[1].unicastAddress = \"0040\" | .nodes[1].pid = \"0001\" | .nodes[1].elements[0].models += [{\"modelId\": \"0000\", \"subscribe\": [], \"bind\": []}]";
// The node as the switch it is in the fixture, with a configuration server.
const char kSwitch[] =
    ".nodes[1].unicastAddress = \"0040\" | .nodes[1].elements[0].models += [{\"modelId\": \"0000\", \"subscribe\": [], \"bind\": []}]";

std::string result(int value) { return "result = " + std::to_string(value) + " addr"; }

class MeshMsgOnAir : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<ProgramSession>(MESHAIR_PROGRAM, std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        initStatus = -1;
        ASSERT_EQ(mesh_mgr_if_start(), 0);
        int block = 0;
        ASSERT_EQ(mesh_mgr_if_init(onInit, &block), 0);
        ASSERT_TRUE(eventually([] { return initStatus.load() != -1; }));
        ASSERT_EQ(initStatus.load(), 0);
    }
    void TearDown() override {
        mesh_mgr_if_deinit();
        if (node_ && node_->running()) node_->send("quit"), node_->finish();
        unsetenv("MESHAIR_SOCKET");
        if (air_ && air_->running()) air_->send("quit"), air_->finish();
        blemeshOsal_virtualTimeEnable(0);
        PortRootTest::TearDown();
    }
    // The home database edited by `filter` as the network, and its node 0x0040 on the air.
    void start(const std::string &filter, bool withNode = true) {
        const std::string text = port::testing::runProgram(
            "/usr/bin/jq", {filter, std::string(MESHMGR_DB_FIXTURES) + "/home.json"}).output;
        const std::string cdb = root_ + "/home.json";
        std::ofstream(cdb) << text;
        ASSERT_TRUE(onManager([&] {
            mesh_cdb *loaded = nullptr;
            ASSERT_EQ(mesh_cdb_load_file(&loaded, cdb.c_str(), nullptr), MESH_CDB_SUCCESS);
            ASSERT_EQ(mesh_cdb_set(loaded), MESH_CDB_SUCCESS);
            const uint8_t speaker[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                         0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
            mesh_cdb_load_tessel_info(loaded, speaker);
            mesh_pdb pdb{};
            ASSERT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(speaker, &pdb), 0);
            ASSERT_EQ(mesh_mgr_adv_scan(1), 0);
        }));
        if (!withNode) return;
        node_ = std::make_unique<ProgramSession>(
            MESHNODE_PROGRAM, std::vector<std::string>{"--cdb", cdb, "--uuid", kNodeUuid, "--bdaddr", "c0:00:00:00:00:10"});
        ASSERT_FALSE(node_->waitFor("ready").empty());
        ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:10 1").empty());  // it hears from now on
    }
    // The node as the one-hop proxy of itself, at `bda`.
    void knownProxy(const uint8_t *bda) {
        ASSERT_TRUE(onManager([&] { mesh_mgr_rtable_reachability_table_add_onehop(kNode, bda, nullptr); }));
    }
    int send(uint16_t address, uint32_t opcode, uint32_t request = 1, uint16_t model = 0x1000) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_modmsg_send(address, model, opcode, nullptr, 0, 7, request); }));
        EXPECT_TRUE(onManager([] {}));  // what the send posted has run
        return r;
    }
    int sendConfig(uint32_t opcode) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_cfgmsg_send(kNode, opcode, nullptr, 0, 3); }));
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
    std::string socket_;
    std::unique_ptr<ProgramSession> air_, node_;
};

TEST_F(MeshMsgOnAir, AModelRequestIsAnsweredOverAdvertising) {
    port::testing::LogCapture log;
    start(kGeneric);
    ASSERT_EQ(send(kNode, kOnOffGet), 0);
    ASSERT_TRUE(eventually([&] {
        return log.contains("dispatch model message. result = 0, addr = 64, dst = 0, opcode = 0x00008204, req_id = 1");
    })) << log.dump();
    EXPECT_TRUE(log.contains("notify model status callback. client_id = 7, req_id = 1, " + result(0)));
    EXPECT_TRUE(log.contains("no proxy is available for node 0x0040"));
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_MSG), 0);
}

TEST_F(MeshMsgOnAir, WithNoProxyAModelRequestIsRetransmittedAndEndsWith9) {
    port::testing::LogCapture log;
    start(kGeneric);
    node_->send("script mute");
    ASSERT_FALSE(node_->waitFor("script").empty());
    ASSERT_EQ(send(kNode, kOnOffGet), 0);
    EXPECT_EQ(log.count("bearer = 1, conn_handle = 0"), 1);
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_MSG), 1);
    // Timers are kept to the millisecond: each deadline is checked with a margin.
    advance(1990);
    EXPECT_EQ(log.count("bearer = 3, conn_handle"), 0);
    advance(20);
    EXPECT_EQ(log.count("bearer = 3, conn_handle"), 1);  // once, with the retransmission bearer
    advance(3780);
    EXPECT_FALSE(log.contains("notify model status callback"));
    advance(20);
    ASSERT_TRUE(eventually([&] { return log.contains("dispatch model message. result = 8"); }))  // what the client sees
        << log.dump();
    EXPECT_TRUE(log.contains("notify model status callback. client_id = 7, req_id = 1, " + result(9)));
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_MSG), 0);
}

TEST_F(MeshMsgOnAir, RefusalsEndAtOnceWithTheirStatus) {
    port::testing::LogCapture log;
    start(kGeneric, false);
    // A second request for the same status from the same element while the first is pending.
    ASSERT_TRUE(onManager([] {
        EXPECT_EQ(mesh_mgr_modmsg_send(kNode, 0x1000, kOnOffGet, nullptr, 0, 7, 1), 0);
        EXPECT_EQ(mesh_mgr_modmsg_send(kNode, 0x1000, kOnOffGet, nullptr, 0, 7, 2), 0);
    }));
    EXPECT_TRUE(eventually([&] { return log.contains("req_id = 2, " + result(6)); })) << log.dump();
    EXPECT_FALSE(log.contains("req_id = 1, result"));
    EXPECT_EQ(contexts(), 1);
    EXPECT_EQ(send(0xC001, kOnOffGet, 3), 0);
    EXPECT_TRUE(eventually([&] { return log.contains("req_id = 3, " + result(4)); }));
    EXPECT_TRUE(log.contains("not supported address group 0xc001"));
    EXPECT_EQ(send(0x0050, kOnOffGet, 4), 0);
    EXPECT_TRUE(eventually([&] { return log.contains("req_id = 4, " + result(16)); }));
    // A configuration request, which needs a proxy connection, without a known proxy.
    ASSERT_EQ(sendConfig(0x8049), 0);
    EXPECT_TRUE(eventually([&] { return log.contains("client_id = 3, req_id = 0, " + result(2)); })) << log.dump();
    EXPECT_FALSE(log.contains("failed to call pxCfgCliSendMessage"));
    // A vendor message to an address outside this speaker's ranges.
    EXPECT_EQ(send(0x0200, 0xC10203, 5), 1);
    EXPECT_TRUE(log.contains("addr = 512 is not supported by this tessel"));
    EXPECT_TRUE(log.contains("dispatch model message. result = 1, addr = 512, dst = 0, opcode = 0xffffffff, req_id = 5"));
}

TEST_F(MeshMsgOnAir, SwitchNodeRules) {
    port::testing::LogCapture log;
    start(kSwitch, false);
    EXPECT_EQ(send(kNode, kOnOffGet, 1), MESH_MGR_STATUS_FAILURE);  // model messages are not for switches
    EXPECT_TRUE(log.contains("switch addr = 64 is not supported by this tessel"));
    EXPECT_TRUE(log.contains("dispatch model message. result = 1, addr = 64"));
    EXPECT_EQ(log.count("bearer = "), 0);
    // Inside this speaker's ranges a configuration message goes without retransmission.
    ASSERT_EQ(sendConfig(0x8049), 0);
    EXPECT_TRUE(log.contains("retransmit_timeout(ms) = 0"));
}

TEST_F(MeshMsgOnAir, ASwitchOutsideTheRangesGetsNoConfigurationMessage) {
    port::testing::LogCapture log;
    start(std::string(kSwitch) + " | .provisioners[0].allocatedUnicastRange = [{\"lowAddress\": \"0100\", "
                                 "\"highAddress\": \"01ff\"}]",
          false);
    EXPECT_EQ(sendConfig(0x8049), MESH_MGR_STATUS_FAILURE);
    EXPECT_TRUE(log.contains("switch addr = 64 is not supported by this tessel, skip"));
}

TEST_F(MeshMsgOnAir, AStatusWhileTheProxyConnectionIsMadeAbortsItAndReports0) {
    port::testing::LogCapture log;
    start(kGeneric);
    const uint8_t absent[6] = {0xC0, 0, 0, 0, 0, 0x99};
    knownProxy(absent);  // its connection attempts keep failing
    ASSERT_EQ(send(kNode, kOnOffGet), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("req_id = 1, " + result(0)); })) << log.dump();
    EXPECT_TRUE(log.contains("received gatt abort event"));
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
}

TEST_F(MeshMsgOnAir, TheProxyDisconnectingInConWaitLeavesTheTimeOutToEndIt) {
    port::testing::LogCapture log;
    start(kSwitch);  // a switch: no filter, straight to CON_WAIT
    knownProxy(kNodeBda);
    node_->send("script mute");
    ASSERT_FALSE(node_->waitFor("script").empty());
    ASSERT_EQ(sendConfig(0x8049), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("instate CON_WAIT"); })) << log.dump();
    EXPECT_TRUE(log.contains("bearer = 2, conn_handle = 1"));  // the configuration request goes through the proxy
    node_->send("drop");
    ASSERT_TRUE(eventually([&] { return log.contains("gatt is freed. gatt_handle = 1"); }));
    EXPECT_FALSE(log.contains("notify model status callback"));  // back in NOCON_WAIT, waiting
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(contexts(), 1);
    advance(30000);
    ASSERT_TRUE(eventually([&] { return log.contains("client_id = 3, req_id = 0, " + result(9)); })) << log.dump();
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
}

}  // namespace
