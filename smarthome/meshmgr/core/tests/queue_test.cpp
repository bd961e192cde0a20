// The pending-message map with its time-outs, the command queue and the
// user contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "manager_thread.h"
#include "mesh_mgr_queue.h"

namespace {

using meshtest::onManager;

// The arguments of one time-out callback, kept so that tests can check what was delivered.
struct Timeout {
    uint16_t op, address;
    uint32_t request;
    uint16_t client;
    void *context;
};
// Global because onTimeout is a plain function and cannot capture the fixture. Tests read it after
// advance() has waited for the manager thread, and SetUp empties it between tests.
std::vector<Timeout> timeouts;

void onTimeout(uint16_t op, uint16_t address, uint32_t request, uint16_t client, void *context) {
    timeouts.push_back({op, address, request, client, context});
}

class PendingMessages : public ::testing::Test {
protected:
    // Virtual time is switched on before the manager starts and off after it stops, so the manager
    // does not run on the real clock. The map is created and used on the manager thread.
    void SetUp() override {
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(mesh_mgr_init(), 0);
        ASSERT_TRUE(onManager([this] {
            mesh_mgr_timer_init();
            map_ = init_message_queue();
            timeouts.clear();
        }));
        ASSERT_NE(map_, nullptr);
    }
    void TearDown() override {
        // The loop ends in any case: remove_message returns 1 while it finds an entry for 0x8204
        // and address 5, and once it returns 0 the head is set to null.
        onManager([this] {
            while (map_->head) remove_message(map_, 0x8204, 5, nullptr, nullptr, nullptr) || (map_->head = nullptr);
            blemeshOsal_heapFree(map_);
        });
        mesh_mgr_deinit();
        blemeshOsal_virtualTimeEnable(0);
    }
    void advance(uint64_t ms) {
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(ms), 0);
        // The empty job serves as a barrier. It queues behind the expiries that fell due, so their
        // callbacks have run by the time it returns.
        ASSERT_TRUE(onManager([] {}));
    }
    mesh_mgr_msg_map *map_ = nullptr;
};

// The key is the opcode together with the address. The second add repeats 0x8204 and 5 and is
// refused even though its request, client and time-out differ.
TEST_F(PendingMessages, ASecondEntryWithTheSameKeyIsRefused) {
    int ctx = 0;
    ASSERT_TRUE(onManager([&] {
        EXPECT_EQ(add_message(map_, 0x8204, 5, 77, 2, &ctx, 1000, onTimeout), 1);
        EXPECT_EQ(add_message(map_, 0x8204, 5, 78, 3, nullptr, 10, onTimeout), 0);
        // The key is new here, so the refusal comes from the missing callback.
        EXPECT_EQ(add_message(map_, 0x8204, 6, 1, 1, nullptr, 1000, nullptr), 0);
        uint32_t request = 0;
        uint16_t client = 0;
        void *context = nullptr;
        // The lookup returns the first entry's values, which shows that the refused add did not
        // overwrite them.
        EXPECT_EQ(find_message(map_, 0x8204, 5, &request, &client, &context), 1);
        EXPECT_EQ(request, 77u);
        EXPECT_EQ(client, 2);
        EXPECT_EQ(context, &ctx);
    }));
    advance(10);  // the refused entry's time-out never existed
    EXPECT_TRUE(timeouts.empty());
    // 10 + 990 ms reaches the first entry's 1000 ms deadline exactly.
    advance(990);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].request, 77u);
    EXPECT_EQ(timeouts[0].context, &ctx);
    ASSERT_TRUE(onManager([&] {
        // The entry was gone before its callback ran: a late status finds nothing.
        EXPECT_EQ(is_message_pending(map_, 0x8204, 5), 0);
        EXPECT_EQ(remove_message(map_, 0x8204, 5, nullptr, nullptr, nullptr), 0);
    }));
}

// Both entries have address 9 and the same deadline and differ in opcode alone, so removing one
// must neither remove the other nor stop its timer.
TEST_F(PendingMessages, RemovingAnEntryStopsItsTimeOut) {
    ASSERT_TRUE(onManager([&] {
        EXPECT_EQ(add_message(map_, 0x8208, 9, 1, 1, nullptr, 100, onTimeout), 1);
        EXPECT_EQ(add_message(map_, 0x8204, 9, 2, 1, nullptr, 100, onTimeout), 1);
        uint32_t request = 0;
        EXPECT_EQ(remove_message(map_, 0x8208, 9, &request, nullptr, nullptr), 1);
        EXPECT_EQ(request, 1u);
        EXPECT_EQ(is_message_pending(map_, 0x8204, 9), 1);
    }));
    advance(100);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].op, 0x8204);
}

TEST(CommandQueue, GroupAddressesMatchWhenAsked) {
    mesh_mgr_cmdq q;
    mesh_mgr_cmdq_init(&q);
    mesh_mgr_cmd *group = mesh_mgr_cmdq_create_cmd(0xC001);
    mesh_mgr_cmd *five = mesh_mgr_cmdq_create_cmd(5);
    mesh_mgr_cmd *seven = mesh_mgr_cmdq_create_cmd(7);
    // Two pushes at the tail and one at the head give the order seven, group, five.
    mesh_mgr_cmdq_push_cmd_tail(&q, group);
    mesh_mgr_cmdq_push_cmd_tail(&q, five);
    mesh_mgr_cmdq_push_cmd_head(&q, seven);
    EXPECT_EQ(mesh_mgr_cmdq_head_cmd(&q), seven);
    // With the flag set, the group command also matches address 5 and is returned because it
    // stands ahead of `five`. With the flag clear only an exact address counts.
    EXPECT_EQ(mesh_mgr_cmdq_first_cmd(&q, 5, 1), group);
    EXPECT_EQ(mesh_mgr_cmdq_first_cmd(&q, 5, 0), five);
    EXPECT_EQ(mesh_mgr_cmdq_first_cmd(&q, 9, 0), nullptr);
    struct Case {
        uint16_t address;
        uint8_t group;
        int count;
    };
    // With the flag set, address 0 and the group address 0x8000 count all three commands, and 5
    // counts itself plus the group command. With it clear, 0 is compared like any other address
    // and matches nothing.
    const Case counts[] = {{0, 1, 3}, {0xC001, 0, 1}, {5, 1, 2}, {5, 0, 1}, {0, 0, 0}, {0x8000, 1, 3}};
    for (const Case &c : counts)
        EXPECT_EQ(mesh_mgr_cmdq_num_cmd(&q, c.address, c.group), c.count) << c.address << "/" << int(c.group);
    // Removing a command unlinks it without freeing it; each one is released separately at the
    // end.
    EXPECT_EQ(mesh_mgr_cmdq_remove(&q, group), 0);
    EXPECT_EQ(mesh_mgr_cmdq_first_cmd(&q, 5, 1), five);
    EXPECT_EQ(mesh_mgr_cmdq_remove(&q, seven), 0);
    EXPECT_EQ(mesh_mgr_cmdq_remove(&q, five), 0);
    EXPECT_EQ(mesh_mgr_cmdq_head_cmd(&q), nullptr);
    for (mesh_mgr_cmd *c : {group, five, seven}) EXPECT_EQ(mesh_mgr_cmdq_release_cmd(c), 0);
    EXPECT_EQ(mesh_mgr_cmdq_release_cmd(nullptr), 4);
}

TEST(UserContexts, ClearedFormsAndApplicationContext) {
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    // The 0xAA fill makes any byte the clear function fails to write show up in the comparison.
    std::memset(tx, 0xAA, sizeof tx);
    ASSERT_EQ(mesh_mgr_usrctx_tx_clear(tx), 0);
    for (int i = 0; i < MESH_MGR_USRCTX_SIZE; ++i) {
        // The cleared transmit form is zero except for bytes 43 and 45, while the receive form
        // below has its one exception at byte 44.
        const uint8_t expected = i == 43 ? 255 : i == 45 ? 0xFF : 0;
        EXPECT_EQ(tx[i], expected) << i;
    }
    uint8_t rx[MESH_MGR_USRCTX_SIZE];
    std::memset(rx, 0xAA, sizeof rx);
    ASSERT_EQ(mesh_mgr_usrctx_rx_clear(rx), 0);
    for (int i = 0; i < MESH_MGR_USRCTX_SIZE; ++i) EXPECT_EQ(rx[i], i == 44 ? 0xFF : 0) << i;
    EXPECT_EQ(mesh_mgr_usrctx_tx_clear(nullptr), 4);

    uint8_t bytes[33];
    for (int i = 0; i < 33; ++i) bytes[i] = uint8_t(i);
    uint8_t *appctx = tx + MESH_MGR_USRCTX_APPCTX;
    // The application context takes 1 to 32 bytes, so 33 and 0 are both refused.
    EXPECT_EQ(mesh_mgr_usrctx_set_appctx(appctx, bytes, 33), 4);
    EXPECT_EQ(mesh_mgr_usrctx_set_appctx(appctx, bytes, 0), 4);
    ASSERT_EQ(mesh_mgr_usrctx_set_appctx(appctx, bytes, 32), 0);
    EXPECT_EQ(tx[MESH_MGR_USRCTX_TX_SRC_OFFSET], 255);  // the fields after it stay
    uint8_t out[32] = {};
    EXPECT_EQ(mesh_mgr_usrctx_get_appctx(appctx, out, 31), 4);
    // Byte 1 is checked because its source value is 1. Byte 0 is 0 in the source as well and would
    // not reveal a copy.
    EXPECT_EQ(out[1], 0);  // nothing copied
    ASSERT_EQ(mesh_mgr_usrctx_get_appctx(appctx, out, 32), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 32), 0);
}

}  // namespace
