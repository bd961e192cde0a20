// Node manager: recording provisioned nodes (device key from the stack
// when the report had none), the provisioned node list, the node table.
#include <gtest/gtest.h>

#include <cstring>

#include "cdb_fixture.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_persist.h"

namespace {

using meshtest::CdbTest;

const uint8_t kStackDeviceKey[16] = {0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
                                     0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xd0};

// Plays the stack's network configuration with two device keys. In each entry byte 0 is the key
// type, the key starts at byte 2 and byte 18 holds the node address. The entry for 0x41 comes
// first, so a lookup that ignored the address and took the first device key would fail the test.
int stackConfig(blemesh_config_t *config) {
    *config = blemesh_config_t{};
    config->keyCount = 2;
    // The entries are zeroed, so the first one carries an all-zero key that cannot be mistaken for
    // kStackDeviceKey.
    config->keyList = static_cast<uint8_t *>(calloc(2, BLEMESH_KEY_ENTRY_SIZE));
    uint8_t *other = config->keyList;
    other[0] = MESH_MGR_KEY_DEVICE;
    other[18] = 0x41;
    uint8_t *mine = config->keyList + BLEMESH_KEY_ENTRY_SIZE;
    mine[0] = MESH_MGR_KEY_DEVICE;
    std::memcpy(mine + 2, kStackDeviceKey, 16);
    mine[18] = 0x40;
    return 0;
}

// Runs the node manager on the test database with a gateway whose only filled-in function is
// stackConfig.
class NodeManager : public CdbTest {
protected:
    void SetUp() override {
        CdbTest::SetUp();
        gateway_.pxGetNetworkConfig = stackConfig;
        mesh_gateway = &gateway_;
        init_node_mgr();
    }
    void TearDown() override {
        // mesh_gateway is a global pointing into this fixture object, so it must be cleared before
        // the object is destroyed.
        mesh_gateway = nullptr;
        CdbTest::TearDown();
    }
    BLEMesh_Gateway gateway_{};
};

TEST_F(NodeManager, ANodeWithoutADeviceKeyTakesTheStacksKey) {
    install();
    uint16_t address = 0;
    ASSERT_EQ(mesh_node_mgr_allocate_node_addr(&address), 0);
    EXPECT_EQ(address, 51);
    const uint8_t uuid[16] = {7};
    // The null key argument is what makes the manager ask the stack, where the second entry
    // matches address 0x40.
    ASSERT_EQ(mesh_node_mgr_add_provsioning_details(0x40, uuid, 16, 0, nullptr, 1), 0);
    mesh_cdb_node *node = nullptr;
    ASSERT_EQ(mesh_cdb_api_get_node_reference(&node, 0x40), MESH_CDB_SUCCESS);
    EXPECT_EQ(std::memcmp(node->device_key, kStackDeviceKey, 16), 0);
    // Recorded and saved at once, with a new timestamp.
    EXPECT_EQ(meshtest::jqFile(".nodes[-1].deviceKey", mesh_cdb_default_path()), "\"d1d2d3d4d5d6d7d8d9dadbdcdddedfd0\"\n");
    EXPECT_EQ(mesh_node_mgr_add_provsioning_details(0x50, uuid, 16, 0, nullptr, 1), -1);  // the stack has none
    EXPECT_EQ(mesh_node_mgr_release_node_addr(0x40), 0);
    // Releasing the address also takes the node out of the database, not just the address out of
    // use.
    EXPECT_EQ(mesh_cdb_api_is_node_in_network(0x40), 0);
}

TEST_F(NodeManager, TheProvisionedListSkipsBlacklistedAndUnconfiguredNodes) {
    // Gives the third node elements and a complete configuration, which leaves the blacklist as
    // the reason it is missing from the list.
    install(".nodes[2].elements = .nodes[1].elements | .nodes[2].configComplete = true");
    mesh_mgr_prov_node *list = nullptr;
    // Starts at a wrong value so that the expected 1 must have been written by the call.
    uint16_t count = 9;
    get_provisioned_nodes_list(&list, &count);
    ASSERT_EQ(count, 1);  // the speaker has no elements, 0x12 is blacklisted
    EXPECT_EQ(list[0].address, 0x10);
    ASSERT_EQ(list[0].model_count, 2);
    EXPECT_EQ(list[0].models[0], 0x1000);
    EXPECT_EQ(list[0].uuid[0], 0x11);
    // The caller owns the list and the model array inside it. The array goes first, since its
    // pointer is lost once the list is freed.
    free(list[0].models);
    free(list);
}

TEST_F(NodeManager, TheNodeTable) {
    // Slots 3 and 4 are filled by hand. The calls below name nodes by address, so they must search
    // the table and not rely on its first slots.
    node_list[3] = mesh_mgr_node_entry{};
    node_list[3].address = 0x20;
    node_list[3].in_use = node_list[3].provisioned = node_list[3].has_models = 1;
    // Copied before any model is added, so the two entries differ in their address alone.
    node_list[4] = node_list[3];
    node_list[4].address = 0x30;
    // Byte 2 is the application key id that mesh_node_mgr_get_appkey_id reads back as 5.
    uint8_t info[MESH_MGR_MODEL_INFO_SIZE] = {0, 0, 5, 0};
    for (int i = 0; i < MESH_MGR_MAX_MODELS; ++i) ASSERT_EQ(mesh_node_mgr_add_model(0x20, info, uint16_t(0x1000 + i)), 0);
    EXPECT_EQ(mesh_node_mgr_add_model(0x20, info, 0x2000), -1);  // all 15 slots in use
    EXPECT_EQ(mesh_node_mgr_add_model(0x99, info, 0x2000), -1);
    ASSERT_EQ(mesh_node_mgr_add_model(0x30, info, 0x1000), 0);
    EXPECT_EQ(mesh_node_mgr_get_appkey_id(0x1000, 0x20), 5);
    // Address 0 updates model 0x1000 on both nodes, whereas the later call with 0x20 leaves the
    // other node's ack_time at 0.
    update_model_time(0, 77, 1, 0x1000, 1);
    EXPECT_EQ(node_list[3].models[0].sent_all_time, 77u);
    EXPECT_EQ(node_list[4].models[0].sent_all_time, 77u);
    update_model_time(0x20, 80, 2, 0x1000, 0);
    EXPECT_EQ(node_list[3].models[0].ack_time, 80u);
    EXPECT_EQ(node_list[4].models[0].ack_time, 0u);
    mesh_mgr_node_entry *entry = nullptr;
    ASSERT_EQ(mesh_node_mgr_get_node_data(0x30, &entry), 0);
    EXPECT_EQ(entry, &node_list[4]);
    uint8_t *found = nullptr;
    EXPECT_EQ(mesh_node_mgr_get_model_info_node(entry, 0x1000, &found), 0);
    EXPECT_EQ(mesh_node_mgr_get_model_info_node(entry, 0x1001, &found), -1);
    // mesh_node_mgr_assign_model puts its id into a slot marked unassigned, so one is prepared
    // here.
    node_list[4].models[0].model_id = MESH_MGR_MODEL_UNASSIGNED;
    EXPECT_EQ(mesh_node_mgr_assign_model(0x1300, 0x30), 0);
    EXPECT_EQ(node_list[4].models[0].model_id, 0x1300);
}

}  // namespace
