// The adapter: stack timers and random numbers, and Bluetooth callbacks
// copied and posted to the manager thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "manager_thread.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_timer.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace {

using meshtest::onManager;
using port::testing::eventually;

// The handlers append from the manager thread and nothing locks it, so tests go through onManager
// while events may still arrive.
std::vector<std::string> seen;

class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        // Virtual time is switched on before the manager starts and off after it has stopped, so
        // its whole life runs on the controlled clock.
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(mesh_mgr_init(), 0);
        // The timer list has no lock, so it is reset on the thread that uses it.
        ASSERT_TRUE(onManager([] {
            mesh_mgr_timer_init();
            seen.clear();
        }));
    }
    void TearDown() override {
        // Clears the handlers so that those of one test are not called in the next.
        for (uint32_t t = 0; t < MESH_MGR_BLE_EVENT_TYPES; ++t) mesh_mgr_ble_set_handler(t, nullptr);
        mesh_mgr_deinit();
        blemeshOsal_virtualTimeEnable(0);
    }
};

// Atomic because the callback and the checks run on different threads. The callback adds the value
// behind data, so a total of 3 shows both that it ran once and that its argument arrived.
std::atomic<int> stackFired{0};
void stackTimer(void *data) { stackFired += *static_cast<int *>(data); }

TEST_F(Adapter, TheStacksTimersRunOnTheManagerThread) {
    static int weight = 3;
    void *timer = nullptr;
    const adapter_cb &table = mesh_mgr_adapter_cb;
    ASSERT_TRUE(onManager([&] {
        ASSERT_EQ(table.create_timer_cb(&timer, stackTimer, &weight), 0);
        EXPECT_EQ(table.remaining_ticks_cb(timer, 5), 0u);  // stopped
        ASSERT_EQ(table.start_timer_cb(timer, 20), 0);
        // The clock does not move until the test advances it, so an exact value can be expected.
        EXPECT_EQ(table.remaining_ticks_cb(timer, 5), 105u);
    }));
    // Advances by exactly the 20 given to start_timer_cb.
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(20), 0);
    // The expiry is posted to the manager thread; this empty task makes the test wait for that
    // thread before it reads the count.
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(stackFired.load(), 3);
    // Starts and stops within one task, then lets twice the period pass; the total must stay at 3.
    ASSERT_TRUE(onManager([&] {
        ASSERT_EQ(table.start_timer_cb(timer, 20), 0);
        ASSERT_EQ(table.stop_timer_cb(timer), 0);
    }));
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(40), 0);
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(stackFired.load(), 3);
    EXPECT_EQ(table.adv_send_cb(nullptr, 0, nullptr, nullptr, nullptr), 1);
}

TEST(AdapterRandom, ReadsUpTo256BytesFromTheSystem) {
    uint8_t buffer[300];
    // The fill value makes bytes that were not written recognisable.
    std::memset(buffer, 0xAB, sizeof buffer);
    int status = 7;
    // One byte over the limit: the request must leave both buffer and status as they were.
    mesh_rand_num_cb(&status, buffer, 257);
    EXPECT_EQ(status, 7);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xAB);
    mesh_rand_num_cb(&status, buffer, 256);
    EXPECT_EQ(status, 7);
    int same = 0;
    for (int i = 0; i < 256; ++i) same += buffer[i] == 0xAB;
    // Random bytes can equal 0xAB by chance, on average once in 256, so a few matches are allowed.
    // An unfilled buffer would give 256.
    EXPECT_LT(same, 16);
    // The byte just past the requested length must be untouched.
    EXPECT_EQ(buffer[256], 0xAB);
    mesh_rand_num_cb(nullptr, buffer, 4);  // no status: nothing
}

TEST_F(Adapter, BluetoothCallbacksAreCopiedAndHandledOnTheManagerThread) {
    // The handlers are plain functions without captures, which is why they report through the
    // global seen.
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_CONN_STATE, [](const void *p) {
        auto *c = static_cast<const mesh_mgr_ble_conn_state *>(p);
        seen.push_back("conn " + std::to_string(c->handle) + " " + std::to_string(c->state) + " " +
                       std::to_string(c->address[5]));
    });
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_GATT_DB, [](const void *p) {
        auto *db = static_cast<const mesh_mgr_ble_gatt_db *>(p);
        seen.push_back("db " + std::to_string(db->service_count) + " " + std::to_string(db->services[1].uuid) + " " +
                       std::to_string(db->services[1].characteristics[1].uuid));
    });
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_NOTIFICATION, [](const void *p) {
        auto *n = static_cast<const mesh_mgr_ble_notification *>(p);
        seen.push_back("notify " + std::string(reinterpret_cast<const char *>(n->data), n->length));
    });
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_SCAN_RESULT, [](const void *p) {
        auto *s = static_cast<const mesh_mgr_ble_scan_result *>(p);
        seen.push_back("scan " + std::to_string(s->rssi) + " " + std::to_string(s->data[1]));
    });
    const blemeshBtal_callbacks_t &cb = mesh_mgr_ble_callbacks;
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    // State 1 from the stack is expected to reach the handler as 2, and handle 0x21 is printed as
    // 33.
    cb.connState(0, 1, 0x21, address);
    cb.connState(0, 3, 0x21, address);  // not a state the manager knows: nothing posted
    cb.connState(0, 0, 0, address);     // no handle: refused
    {
        // Buffers are valid only during the call.
        blemeshBtal_characteristic_t characteristics[2] = {{0x2adb, 0}, {0x2adc, 1}};
        blemeshBtal_service_t services[2] = {{0x1801, 0, nullptr}, {0x1828, 2, characteristics}};
        cb.getService(0, 0x21, services, 2);
        // Wipes the nested array right after the call. The expected 10972, which is 0x2adc, can
        // appear only if the characteristics were copied along with the services.
        std::memset(characteristics, 0, sizeof characteristics);
        std::string data = "proxy pdu";
        cb.notification(0x21, 0x1828, 0x2ade, reinterpret_cast<const uint8_t *>(data.data()), uint16_t(data.size()));
        // Overwrites the text for the same reason: the handler must still see "proxy pdu".
        data.assign(data.size(), 'x');
        blemeshBtal_scanRecord_t scan{{9, 9, 9, 9, 9, 9}, {2, 0x2b}, -60};
        cb.scanResult(&scan, 1);
        cb.scanResult(&scan, 0);  // no marker: refused
    }
    cb.connState(0, 0, 0x21, address);
    // Polls because the events arrive asynchronously, and reads seen on the manager thread because
    // the handlers write it there.
    ASSERT_TRUE(eventually([] {
        bool done = false;
        onManager([&] { done = seen.size() >= 5; });
        return done;
    }));
    // One more round through the manager thread, so that an unwanted sixth event would show up in
    // the comparison.
    ASSERT_TRUE(onManager([] {}));
    // The whole list is compared, which checks the order of delivery and the absence of the
    // refused calls.
    EXPECT_EQ(seen, (std::vector<std::string>{"conn 33 2 6", "db 2 6184 10972", "notify proxy pdu", "scan -60 43",
                                              "conn 33 0 6"}));
}

TEST(AdapterComposition, CopiesTakeTheStacksListsAndFreeThem) {
    // The record and its lists come from calloc because the copy takes over the lists and later
    // frees them.
    auto *stack = static_cast<blemesh_comp_data_t *>(calloc(1, sizeof(blemesh_comp_data_t)));
    stack->companyId = 0x0211;
    stack->elementCount = 2;
    stack->elements = static_cast<blemesh_element_t *>(calloc(2, sizeof(blemesh_element_t)));
    stack->elements[0].sigModelCount = 1;
    stack->elements[0].sigModels = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
    stack->elements[0].sigModels[0] = 0x1000;
    stack->elements[1].vendorModelCount = 1;
    stack->elements[1].vendorModels = static_cast<blemesh_vendor_model_t *>(calloc(1, sizeof(blemesh_vendor_model_t)));
    mesh_mgr_comp_data *copy = copy_stack_comp_data_to_mesh_mgr_comp_data(stack);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(stack->elements, nullptr);  // the stack's record keeps its head only
    EXPECT_EQ(copy->companyId, 0x0211);
    ASSERT_EQ(copy->elementCount, 2);
    EXPECT_EQ(copy->elements[0].sigModels[0], 0x1000);
    free_mesh_mgr_comp_data(copy);  // ASan reports anything left behind
    // The head of the record stays with the caller, so the test frees it separately.
    free(stack);
    // Through the gateway table as the stack calls it.
    auto *again = static_cast<blemesh_comp_data_t *>(calloc(1, sizeof(blemesh_comp_data_t)));
    again->elementCount = 1;
    again->elements = static_cast<blemesh_element_t *>(calloc(1, sizeof(blemesh_element_t)));
    mesh_mgr_gateway_cb.mesh_node_comp_data_cb(0, 0x10, again);
    // Null shows that the callback took the element list; the head is still freed by the test.
    EXPECT_EQ(again->elements, nullptr);
    free(again);
    port::testing::LogCapture log;
    // Node 0x10 appears in the log as 16.
    mesh_mgr_gateway_cb.mesh_node_comp_data_cb(0, 0x10, nullptr);
    EXPECT_TRUE(log.contains("Received Invalid Compostion data for node 16"));
}

}  // namespace
