// Model-message clients: registration, sends refused while the network is
// not up, the result table, the group flag, and a message to a node that a
// provisioner client had provisioned end to end on the simulated radio.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_events.h"
#include "mesh_air_fixture.h"
#include "mesh_mgr_if.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

struct Heard {
    uint8_t client;
    std::vector<uint8_t> payload;
    uint32_t status_opcode;
    mesh_if_msg_info info;
    uint8_t status;
};
Recorded<Heard> heard;
Recorded<std::pair<uint8_t, uint32_t>> registrations;

void onModelStatus(uint8_t client, const uint8_t *payload, uint16_t length, uint32_t opcode,
                   const mesh_if_msg_info *info, uint8_t status) {
    heard.add({client, std::vector<uint8_t>(payload, payload + (payload ? length : 0)), opcode, *info, status});
}
const mesh_if_model_client_callbacks kModelBlock{[](uint8_t s, uint32_t id) { registrations.add({s, id}); },
                                                 onModelStatus};

constexpr uint32_t kOnOffGet = 0x8201, kOnOffSet = 0x8202, kOnOffStatus = 0x8204;

class ModelClients : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        heard.clear();
        registrations.clear();
    }
    void settle() { ASSERT_TRUE(onManager([] {})); }
    void registerBoth() {
        ASSERT_EQ(mesh_mgr_model_if_register_callbacks(1, &kModelBlock), 0);
        ASSERT_EQ(mesh_mgr_model_if_register_callbacks(2, &kModelBlock), 0);
        settle();
        ASSERT_EQ(registrations.size(), 2u);
    }
};

TEST_F(ModelClients, RegistrationByTypeAndLookUps) {
    registerBoth();
    ASSERT_EQ(mesh_mgr_model_if_register_callbacks(3, &kModelBlock), 0);  // refused without an answer
    ASSERT_EQ(mesh_mgr_model_if_register_callbacks(1, nullptr), 0);
    settle();
    EXPECT_EQ(registrations.all(), (std::vector<std::pair<uint8_t, uint32_t>>{{0, 1}, {0, 2}}));
    EXPECT_EQ(get_registered_model_client_id(2), 2u);
    EXPECT_EQ(get_registered_model_client_cb(1), &kModelBlock);
    EXPECT_EQ(update_registered_model_client_cb(3, &kModelBlock), 0);
    ASSERT_EQ(mesh_mgr_model_if_deregister_callbacks(1), 0);
    settle();
    EXPECT_EQ(get_registered_model_client_cb(1), nullptr);
    EXPECT_EQ(get_registered_model_client_id(2), 2u);
}

TEST_F(ModelClients, ASendWhileNotReadyGivesEveryClientStatus7WithTheStatusOpcode) {
    start(kGeneric, false);
    registerBoth();
    const uint8_t on[] = {1, 0};
    ASSERT_EQ(mesh_mgr_send_model_message(9, kNode, 0x1000, kOnOffSet, 0, on, sizeof on, 41), 0);
    ASSERT_EQ(mesh_mgr_send_model_message(9, kNode, 0x0000, 0xC00211, 0, nullptr, 0, 42), 0);  // vendor
    settle();
    const std::vector<Heard> all = heard.all();
    ASSERT_EQ(all.size(), 4u);
    const uint32_t opcodes[] = {kOnOffStatus, kOnOffStatus, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t requests[] = {41, 41, 42, 42};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].client, i % 2 ? 2 : 1);
        EXPECT_EQ(all[i].status, 7);
        EXPECT_EQ(all[i].status_opcode, opcodes[i]);
        EXPECT_EQ(all[i].info.request_id, requests[i]);
        EXPECT_EQ(all[i].info.source, kNode);
        EXPECT_EQ(all[i].info.to_group, 0);
        EXPECT_TRUE(all[i].payload.empty());
    }
    EXPECT_EQ(contexts(), 0);  // nothing went to the message machine
}

TEST_F(ModelClients, ResultsMapToClientStatusesAndGroupStatusesCarryTheFlag) {
    registerBoth();
    const std::pair<int, uint8_t> cases[] = {{0, 0},   {2, 7},   {8, 101}, {13, 203}, {14, 204},
                                             {16, 6},  {17, 11}, {-1, 11}, {5, 11}};
    for (const auto &c : cases) {
        heard.clear();
        ASSERT_TRUE(onManager([&] { dispatch_model_message(c.first, 0x0040, 0, kOnOffStatus, nullptr, 0, 5); }));
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard.all()[0].status, c.second) << c.first;
    }
    heard.clear();
    const uint8_t state[] = {1};
    ASSERT_TRUE(onManager([&] { dispatch_model_message(0, 0x0040, 0xD000, kOnOffStatus, state, 1, 0); }));
    ASSERT_EQ(heard.size(), 2u);
    const Heard h = heard.all()[1];
    EXPECT_EQ(h.info.to_group, 1);
    EXPECT_EQ(h.info.destination, 0xD000);
    EXPECT_EQ(h.info.request_id, 0u);
    EXPECT_EQ(h.payload, std::vector<uint8_t>{1});
}

TEST_F(ModelClients, WithNoClientDispatchDoesNothing) {
    ASSERT_TRUE(onManager([] { dispatch_model_message(0, 0x0040, 0, kOnOffStatus, nullptr, 0, 5); }));
    EXPECT_EQ(heard.size(), 0u);
}

// A provisioner client provisions a device over PB-GATT; a model client
// then switches it and reads its state back.
Recorded<uint16_t> provisionedAddresses;
Recorded<uint8_t> provisionedStatuses;
mesh_if_prov_client_callbacks provBlock() {
    mesh_if_prov_client_callbacks cb{};
    cb.node_provisioned = [](const mesh_if_node_info *node, uint8_t status) {
        provisionedStatuses.add(status);
        provisionedAddresses.add(node->element_count ? node->elements[0].address : 0);
    };
    return cb;
}
const mesh_if_prov_client_callbacks kProvBlock = provBlock();

class EndToEnd : public ModelClients {
protected:
    void TearDown() override {
        if (device_ && device_->running()) device_->send("quit"), device_->finish();
        init_provisioner();
        ModelClients::TearDown();
    }
    bool runUntil(const std::function<bool()> &done, uint64_t limitMs) {
        for (uint64_t t = 0; t < limitMs; t += 20) {
            if (done()) return true;
            advance(20);
            if (!meshtest::settled()) return false;
        }
        return done();
    }
    std::unique_ptr<port::testing::ProgramSession> device_;
};

TEST_F(EndToEnd, ANodeProvisionedThroughTheClientInterfaceAnswersModelMessages) {
    start(kGeneric, false);
    provisionedAddresses.clear();
    provisionedStatuses.clear();
    const std::string bda = "c0:00:00:00:00:31";
    device_ = std::make_unique<port::testing::ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", "0a0b0c0d0e0f10111213141516171820", "--bdaddr", bda,
                                                   "--profile", "generic", "--beacon-ms", "200", "--state",
                                                   root_ + "/device.state"});
    ASSERT_FALSE(device_->waitFor("ready unprovisioned").empty());
    ASSERT_FALSE(air_->waitFor("gatt " + bda + " 1").empty());
    ASSERT_TRUE(onManager([] { mesh_mgr_controller_set_nw_ready(1); }));
    registerBoth();
    init_provisioner();
    ASSERT_EQ(mesh_if_register_prov_client(1, &kProvBlock), 0);
    ASSERT_EQ(mesh_if_prov_start(1, PROV_DISCOVER_MODE_AUTO), 0);
    port::testing::LogCapture log(1);
    ASSERT_TRUE(runUntil([] { return provisionedAddresses.size() == 1; }, 120000)) << log.dump();
    ASSERT_EQ(provisionedStatuses.all()[0], 0);
    const uint16_t address = provisionedAddresses.all()[0];
    ASSERT_NE(address, 0);
    ASSERT_EQ(mesh_if_prov_stop(1), 0);

    const uint8_t on[] = {1, 7};
    ASSERT_EQ(mesh_mgr_send_model_message(0, address, 0x1000, kOnOffSet, 0, on, sizeof on, 77), 0);
    auto answered = [](uint32_t request) {
        return [request] {
            for (const Heard &h : heard.all())
                if (h.info.request_id == request) return true;
            return false;
        };
    };
    ASSERT_TRUE(runUntil(answered(77), 20000)) << log.dump();
    ASSERT_EQ(mesh_mgr_send_model_message(0, address, 0x1000, kOnOffGet, 0, nullptr, 0, 78), 0);
    ASSERT_TRUE(runUntil(answered(78), 20000)) << log.dump();
    for (const Heard &h : heard.all()) {
        if (h.info.request_id != 77 && h.info.request_id != 78) continue;
        EXPECT_EQ(h.status, 0) << h.info.request_id;
        EXPECT_EQ(h.status_opcode, kOnOffStatus);
        EXPECT_EQ(h.info.source, address);
        ASSERT_FALSE(h.payload.empty());
        EXPECT_EQ(h.payload[0], 1);  // on
    }
}

}  // namespace
