// Model and configuration messages from the manager to a real meshnode on
// the simulated radio, through the message send machine: the advertising
// road, retransmission and time-outs under virtual time, refusals, and the
// proxy connection's cases.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mesh_air_fixture.h"
#include "mesh_mgr_gatt.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;
using port::testing::eventually;

constexpr uint32_t kOnOffGet = 0x8201;

std::string result(int value) { return "result = " + std::to_string(value) + " addr"; }

class MeshMsgOnAir : public MeshOnAir {};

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
    mute();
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
    start(std::string(kSwitch) + " | .nodes[1].unicastAddress = \"0200\"", false);  // this speaker has 0001-00ff
    EXPECT_EQ(sendConfig(0x8049, 0x0200), MESH_MGR_STATUS_FAILURE);
    EXPECT_TRUE(log.contains("switch addr = 512 is not supported by this tessel, skip"));
    EXPECT_EQ(log.count("bearer = "), 0);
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
    mute();
    ASSERT_EQ(sendConfig(0x8049), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("instate CON_WAIT"); })) << log.dump();
    ASSERT_TRUE(onManager([] {}));  // the turn that entered CON_WAIT has sent the request
    EXPECT_TRUE(log.contains("bearer = 2, conn_handle = 1"));  // the configuration request goes through the proxy
    ASSERT_NO_FATAL_FAILURE(dropFromNode(*node_, 1));
    ASSERT_TRUE(eventually([&] { return log.contains("gatt is freed. gatt_handle = 1"); })) << log.dump();
    EXPECT_FALSE(log.contains("notify model status callback"));  // back in NOCON_WAIT, waiting
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(contexts(), 1);
    advance(30000);
    ASSERT_TRUE(eventually([&] { return log.contains("client_id = 3, req_id = 0, " + result(9)); })) << log.dump();
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
}

std::atomic<uint16_t> holderHandle{0};
std::atomic<int> holderFiltered{0};

TEST_F(MeshMsgOnAir, AStatusWhileJoiningAReadyProxyLinkLeavesNoClientBehind) {
    port::testing::LogCapture log;
    start(kGeneric);
    knownProxy(kNodeBda);
    // A proxy link held open by another client, its filter status stored.
    uint8_t holder = 0;
    ASSERT_TRUE(onManager([&] {
        ASSERT_EQ(mesh_mgr_gatt_register([](uint8_t, uint16_t handle, int32_t status,
                                            const uint8_t *) { if (status == 0) holderHandle = handle; },
                                         [](uint8_t, uint16_t, int32_t, const uint8_t *) {},
                                         [](uint8_t, uint16_t, uint16_t, uint16_t, int32_t, uint8_t, uint16_t) {
                                             holderFiltered = 1;
                                         },
                                         &holder),
                  0);
        ASSERT_EQ(mesh_mgr_gatt_connect(holder, kNodeBda, 0x1828, 0, 30), 0);
    }));
    ASSERT_TRUE(eventually([] { return holderHandle.load() != 0; })) << log.dump();
    ASSERT_TRUE(onManager([&] {
        const uint16_t filter[2] = {0xD000, 0x0001};
        ASSERT_EQ(mesh_mgr_gatt_add_filter_addresses(holder, holderHandle, 0, filter, 2), 0);
    }));
    ASSERT_TRUE(eventually([] { return holderFiltered.load() != 0; }));
    mute();
    // The status comes while the context waits for its place on the ready link.
    ASSERT_TRUE(onManager([] {
        ASSERT_EQ(mesh_mgr_modmsg_send(kNode, 0x1000, kOnOffGet, nullptr, 0, 7, 1), 0);
        mesh_mgr_event_post_internal(
            [](void *) {
                const uint8_t on[1] = {1};
                const mesh_mgr_msg_received status{kNode, 0x0001, 0x8204, on, 1, 0, 0};
                EXPECT_EQ(mesh_mgr_msg_model_recv(&status), 0);
            },
            nullptr);
    }));
    ASSERT_TRUE(eventually([&] { return log.contains("req_id = 1, " + result(0)); })) << log.dump();
    EXPECT_TRUE(eventually([&] { return contexts() == 0; }));
    // The message's GATT client (the one after the holder's) was released: the next client gets it again.
    const int messageClient = holder + 1;
    ASSERT_TRUE(eventually([&] {
        return log.contains("no matching proxy client id " + std::to_string(messageClient) + " at queue");
    })) << log.dump();
    uint8_t next = 0;
    ASSERT_TRUE(onManager([&] {
        EXPECT_EQ(mesh_mgr_gatt_register([](uint8_t, uint16_t, int32_t, const uint8_t *) {},
                                         [](uint8_t, uint16_t, int32_t, const uint8_t *) {},
                                         [](uint8_t, uint16_t, uint16_t, uint16_t, int32_t, uint8_t, uint16_t) {},
                                         &next),
                  0);
    }));
    EXPECT_EQ(next, messageClient);
}

// The stack asks for a backup of its sequence number once per reserved
// block, before it uses the block's first number, and a restarted manager
// resumes 500 past what the provisioning database holds: the node, which
// remembers the last number it took from this speaker, still answers.
TEST_F(MeshMsgOnAir, AfterARestartTheNodeStillAcceptsTheSpeakersMessages) {
    port::testing::LogCapture log;
    start(kGeneric);
    const auto storedPlusReserve = [] {
        mesh_pdb pdb{};
        EXPECT_TRUE(onManager([&] { EXPECT_EQ(mesh_pdb_read(&pdb), MESH_CDB_SUCCESS); }));
        return pdb.seq_number;
    };
    ASSERT_EQ(send(kNode, kOnOffGet, 1), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("req_id = 1, " + result(0)); })) << log.dump();
    EXPECT_EQ(storedPlusReserve(), 500u);  // the first number used was 0

    mesh_mgr_if_deinit();
    ASSERT_NO_FATAL_FAILURE(startManager());
    ASSERT_NO_FATAL_FAILURE(installNetwork(cdb_, true));
    ASSERT_EQ(send(kNode, kOnOffGet, 2), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("req_id = 2, " + result(0)); })) << log.dump();
    EXPECT_EQ(storedPlusReserve(), 1000u);
}

}  // namespace
