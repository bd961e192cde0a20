// The reachability table on the manager thread: consolidation, the changes
// its sources make, migration and merging, the best-proxy answer, the
// nodeToManage list and the clients' notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "manager_thread.h"
#include "mesh_mgr_metrics.h"
#include "meshmgr/mesh_mgr.h"
#include "mesh_mgr_proxy_list.h"
#include "mesh_mgr_rtable.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

using meshtest::onManager;
using Layout = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;

// Drives the reachability table and checks return codes and contents, which the describe helpers
// turn into short text. The list and table tests work on local structures in the test's own
// thread. The fixture's tests change the manager's shared table, so their calls go through run(),
// which executes them on the manager thread and waits until the callbacks have filled the global
// received. The tests read received after run() has returned and count its elements to show which
// calls notify.
const uint8_t kBda[MESH_MGR_BDA_LEN] = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};

std::string describeList(const reachable_list &list) {
    std::string out;
    for (const reachable_list_entry *r = list.head; r; r = r->next) out += (out.empty() ? "" : ",") + std::to_string(r->addr);
    return out;
}

// "5{7,9} 7{5,9} 12{}" for a table.
std::string describe(const reachability_table &table) {
    std::string out;
    for (const reachability_table_entry *e = table.head; e; e = e->next)
        out += (out.empty() ? "" : " ") + std::to_string(e->addr) + "{" + describeList(e->reachable) + "}";
    return out;
}

std::string describe(const reachability_info *info, uint16_t count) {
    std::string out;
    for (uint16_t i = 0; i < count; ++i) {
        out += (out.empty() ? "" : " ") + std::to_string(info[i].addr) + "{";
        for (uint16_t k = 0; k < info[i].num_nodes; ++k) out += (k ? "," : "") + std::to_string(info[i].nodes[k]);
        out += "}";
    }
    return out;
}

// A table built through the ordinary operations; the BD address's last byte is the address's low byte.
struct Table {
    reachability_table head{};
    explicit Table(const Layout &layout) {
        for (auto &[addr, reachable] : layout) {
            reachable_list list{};
            for (uint16_t r : reachable) EXPECT_EQ(mesh_mgr_rtable_reachable_list_add(&list, r), 0);
            uint8_t bda[MESH_MGR_BDA_LEN];
            std::memcpy(bda, kBda, sizeof bda);
            bda[5] = static_cast<uint8_t>(addr);
            EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_entry(&head, addr, bda, &list), 0);
            mesh_mgr_rtable_reachable_list_clear(&list);
        }
    }
    // Works after a migration that took the entries too, since the head is then null. If the
    // migration found the tables equal, the entries stayed here and are freed now.
    ~Table() { mesh_mgr_rtable_reachability_table_clear(&head); }
};

TEST(MeshReachableList, OrderedWithoutDuplicates) {
    reachable_list list{};
    for (uint16_t a : {9, 3, 7, 1}) EXPECT_EQ(mesh_mgr_rtable_reachable_list_add(&list, a), 0);
    EXPECT_EQ(mesh_mgr_rtable_reachable_list_add(&list, 7), 10);
    EXPECT_EQ(describeList(list), "1,3,7,9");
    // A copy into a list holding one of the addresses fails and empties the destination.
    reachable_list destination{};
    mesh_mgr_rtable_reachable_list_add(&destination, 3);
    // 3 is in both lists, which gives 5. The destination loses even its own 3, so a caller cannot
    // count on its old contents after a failed copy.
    EXPECT_EQ(mesh_mgr_rtable_reachable_list_copy(&list, &destination), 5);
    EXPECT_EQ(destination.head, nullptr);
    EXPECT_EQ(mesh_mgr_rtable_reachable_list_copy(&list, &destination), 0);
    EXPECT_EQ(describeList(destination), "1,3,7,9");
    EXPECT_EQ(mesh_mgr_rtable_reachable_list_copy(nullptr, &destination), 4);
    EXPECT_EQ(destination.head, nullptr);
    mesh_mgr_rtable_reachable_list_clear(&list);
    EXPECT_EQ(mesh_mgr_rtable_reachable_list_clear(nullptr), 4);
}

TEST(MeshReachabilityTable, EntriesInAddressOrderOncePerAddress) {
    Table t({{12, {}}, {5, {7}}, {7, {9}}});
    EXPECT_EQ(describe(t.head), "5{7} 7{9} 12{}");
    EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_entry(&t.head, 7, kBda, nullptr), 5);
    EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_entry(&t.head, 8, nullptr, nullptr), 4);
    EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_entry(nullptr, 8, kBda, nullptr), 4);
    reachability_table_entry *e = nullptr;
    EXPECT_EQ(mesh_mgr_rtable_reachability_table_find(&t.head, 12, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bd_addr[5], 12);
    EXPECT_EQ(e->prev->addr, 7);
    // A missing address is not an error for the search: it returns 0 and sets the entry pointer to
    // null, so callers have to test the pointer.
    EXPECT_EQ(mesh_mgr_rtable_reachability_table_find(&t.head, 6, &e), 0);
    EXPECT_EQ(e, nullptr);
}

// Consolidation gives each entry the addresses of its whole connected part except its own. In the
// first case 5 lists 7 and 7 lists 9, so 5 gains 9 and 7 gains 5. An address without an entry,
// like 9, can join parts together but gets no entry itself.
TEST(MeshReachabilityTable, ConsolidationJoinsConnectedComponents) {
    const struct {
        Layout input;
        const char *expected;
    } cases[] = {
        {{{5, {7}}, {7, {9}}, {12, {}}}, "5{7,9} 7{5,9} 12{}"},
        // Two one-hop nodes sharing a multi-hop node reach each other.
        {{{3, {10}}, {8, {10, 11}}, {20, {21}}}, "3{8,10,11} 8{3,10,11} 20{21}"},
        // A one-hop node listed by another joins its component.
        {{{2, {4}}, {4, {}}, {6, {}}}, "2{4} 4{2} 6{}"},
        {{}, ""},
    };
    for (auto &c : cases) {
        Table t(c.input);
        EXPECT_EQ(mesh_mgr_rtable_consolidate(&t.head), 0);
        EXPECT_EQ(describe(t.head), c.expected);
    }
    EXPECT_EQ(mesh_mgr_rtable_consolidate(nullptr), 4);
}

// Snapshots and node lists the clients received, in order.
struct Received {
    std::vector<std::string> tables;
    std::vector<std::vector<uint16_t>> nodeLists;
};
// Global because the callbacks are plain functions that get no pointer to the fixture. SetUp
// empties it for each test.
Received received;

void onTable(reachability_info *info, uint16_t count) { received.tables.push_back(describe(info, count)); }
void onNodeList(uint16_t *list, uint16_t count) { received.nodeLists.emplace_back(list, list + count); }

class CurrentTable : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(mesh_mgr_init(), 0);
        ASSERT_TRUE(onManager([this] {
            mesh_mgr_rtable_init();
            mesh_mgr_rtable_register(&client_, onTable, onNodeList);
            for (uint8_t slot = 0; slot < MESH_MGR_PROXY_SLOTS; ++slot) mesh_mgr_proxy_slot_set(slot, 0, nullptr);
        }));
        received = {};
    }
    // Empties the table and the slots while the manager thread still exists to do it, and only
    // then stops the manager.
    void TearDown() override {
        onManager([] {
            mesh_mgr_rtable_init();
            for (uint8_t slot = 0; slot < MESH_MGR_PROXY_SLOTS; ++slot) mesh_mgr_proxy_slot_set(slot, 0, nullptr);
        });
        mesh_mgr_deinit();
        // The metrics test sets this global and would otherwise leave metrics off for the tests
        // after it.
        disable_metrics = 0;
        PortRootTest::TearDown();
    }
    // Runs `body` on the manager thread and waits until the notifications it posted are delivered.
    template <typename Body>
    void run(Body body) {
        ASSERT_TRUE(onManager(body));
        ASSERT_TRUE(onManager([] {}));  // internal events are handled before the next external one
    }
    // Reads the manager's table itself, not the last notification. The caller has to release the
    // snapshot; for an empty table there is none and info stays null.
    std::string current() {
        std::string out;
        run([&] {
            reachability_info *info = nullptr;
            uint16_t count = 0;
            EXPECT_EQ(mesh_mgr_rtable_generate_reachability_table(&info, &count), 0);
            out = describe(info, count);
            if (info) mesh_mgr_rtable_release_reachability_table(info, count);
        });
        return out;
    }
    uint8_t client_ = 0;
};

TEST_F(CurrentTable, OneHopNodesAreConsolidatedAndNotifiedOnce) {
    reachable_list list{};
    mesh_mgr_rtable_reachable_list_add(&list, 9);
    run([&] {
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_onehop(5, kBda, nullptr), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_onehop(7, kBda, &list), 0);
    });
    EXPECT_EQ(describeList(list), "9");  // the caller keeps its list
    // Both additions ran in one body, yet the first notification lacks 7: each one carries the
    // table as it was right after its own change.
    EXPECT_EQ(received.tables, (std::vector<std::string>{"5{}", "5{} 7{9}"}));
    run([&] {
        // A known address gives 10, while address 0 or a null BD address gives 1. None of these
        // calls notifies, as the size check after the block shows.
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_onehop(7, kBda, nullptr), 10);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_onehop(0, kBda, nullptr), 1);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add_onehop(8, nullptr, nullptr), 1);
        EXPECT_EQ(mesh_mgr_rtable_onehop_zero(), 0);
        uint8_t bda[MESH_MGR_BDA_LEN] = {};
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_search_one_hop(7, bda), 0);
        EXPECT_EQ(0, std::memcmp(bda, kBda, sizeof bda));
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_search_one_hop(9, bda), 1);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_search_one_hop(0, bda), 4);
    });
    EXPECT_EQ(received.tables.size(), 2u);
    mesh_mgr_rtable_reachable_list_clear(&list);
}

TEST_F(CurrentTable, ProvisioningAddsBelowTheProxyOrCreatesTheProxy) {
    run([] {
        // This call creates entry 3 with an empty list and does not record 20 under it; the next
        // call finds the entry and adds 21. The three refused calls notify nobody.
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(20, 3, kBda), 0);  // no entry for 3 yet
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(21, 3, kBda), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(21, 3, kBda), 5);  // already listed
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(3, 3, kBda), 5);   // the proxy itself
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(4, 3, nullptr), 4);
    });
    EXPECT_EQ(received.tables, (std::vector<std::string>{"3{}", "3{21}"}));
}

TEST_F(CurrentTable, RemovingNodesAndOneHopEntries) {
    Table temporary({{2, {10, 11}}, {4, {10}}, {6, {}}});
    // Migration takes the lists as they are and does not consolidate: 2 and 4 share node 10, yet
    // neither lists the other afterwards.
    run([&] { mesh_mgr_rtable_reachability_table_migrate(&temporary.head); });
    received = {};
    // An address without one-hop entry still leaves every reachable list, and is notified.
    run([] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove(10), 0); });
    EXPECT_EQ(received.tables, (std::vector<std::string>{"2{11} 4{} 6{}"}));
    // Removing an address that occurs nowhere still returns 0 and still notifies.
    run([] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove(77), 0); });
    EXPECT_EQ(received.tables.size(), 2u);
    // Removing one-hop entries leaves the others' lists alone; unknown addresses only log.
    const uint16_t gone[] = {4, 99};
    const uint16_t unknown[] = {98};
    // Starting from 2{11} 4{} 6{}, removing 11 gives 2{} 4{} 6{}, adding 2 below proxy 6 gives
    // 6{2}, and dropping entry 4 leaves 2{} 6{2}; the unknown 99 does not stop the removal of 4.
    // The call with only an unknown address returns 0 without notifying, and a null list or a
    // count of 0 gives 1.
    run([&] {
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove(11), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_add(2, 6, kBda), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove_onehops(gone, 2), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove_onehops(unknown, 1), 0);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove_onehops(nullptr, 1), 1);
        EXPECT_EQ(mesh_mgr_rtable_reachability_table_remove_onehops(gone, 0), 1);
    });
    EXPECT_EQ(received.tables.back(), "2{} 6{2}");
    EXPECT_EQ(received.tables.size(), 5u);  // remove, add, remove_onehops
}

TEST_F(CurrentTable, MigrationReplacesUnlessEqualOncePopulated) {
    port::testing::LogCapture log;
    {
        // Not populated yet: even an empty table replaces and notifies.
        Table empty({});
        run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_migrate(&empty.head), 0); });
        EXPECT_EQ(received.tables, (std::vector<std::string>{""}));
    }
    Table first({{5, {7, 9}}, {12, {}}});
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_migrate(&first.head), 0); });
    EXPECT_EQ(first.head.head, nullptr);  // moved
    EXPECT_EQ(current(), "5{7,9} 12{}");

    Table same({{5, {7, 9}}, {12, {}}});
    same.head.head->bd_addr[0] = 0xEE;  // BD addresses are not compared
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_migrate(&same.head), 0); });
    EXPECT_TRUE(log.contains("reachability table is not updated"));
    EXPECT_EQ(describe(same.head), "5{7,9} 12{}");  // left with the caller
    EXPECT_EQ(received.tables.size(), 2u);

    // Each table is compared with the one migrated just before it, not with the first: 5{7} 12{}
    // shortens a list, 5{7,9} loses entry 12, and 5{7,9} 13{} gains an entry. All three replace
    // and notify, which brings the count from 2 to 5.
    for (const Layout &different : {Layout{{5, {7}}, {12, {}}}, Layout{{5, {7, 9}}}, Layout{{5, {7, 9}}, {13, {}}}}) {
        Table t(different);
        const std::string expected = describe(t.head);
        run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_migrate(&t.head), 0); });
        EXPECT_EQ(received.tables.back(), expected);
    }
    EXPECT_EQ(received.tables.size(), 5u);
    run([] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_migrate(nullptr), 4); });
}

TEST_F(CurrentTable, MergingChangedListsAndNewEntries) {
    // Before anything populated the table, the entries move in and are consolidated.
    run([] { mesh_mgr_rtable_reachability_table_add_onehop(8, kBda, nullptr); });
    // Entry 8 already exists with an empty list. Consolidation then lets 3 gain 30 through 8, and
    // 8 gain 3.
    Table moved({{3, {8}}, {8, {30}}});
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_update(&moved.head), 0); });
    EXPECT_EQ(moved.head.head, nullptr);
    EXPECT_EQ(received.tables.back(), "3{8,30} 8{3,30}");

    // Equal lists change nothing and notify nobody.
    Table equal({{8, {3, 30}}});
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_update(&equal.head), 0); });
    Table empty({});
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_update(&empty.head), 0); });
    EXPECT_EQ(received.tables.size(), 2u);

    // The list of 8 becomes 31 alone, but entry 3 still holds 8 and 30. Consolidation therefore
    // finds 3, 8, 30 and 31 connected and gives 30 back to 8; 40 shares nothing with them and
    // stays apart.
    Table changed({{8, {31}}, {40, {41}}});
    run([&] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_update(&changed.head), 0); });
    // The new list still joins 8 to 3, so 31 joins their component.
    EXPECT_EQ(received.tables.back(), "3{8,30,31} 8{3,30,31} 40{41}");
    EXPECT_EQ(received.tables.size(), 3u);
    run([] { EXPECT_EQ(mesh_mgr_rtable_reachability_table_update(nullptr), 4); });
}

TEST_F(CurrentTable, BestProxyPrefersTheSlotsThenTheLowestEntry) {
    // The slots get this address, whose first byte is 1, while the table's entries start with 0xC0
    // or 0x66, so a result copied from a slot would fail the check of bda[0].
    const uint8_t bda6[MESH_MGR_BDA_LEN] = {1, 2, 3, 4, 5, 6};
    uint8_t bda[MESH_MGR_BDA_LEN];
    uint16_t proxy = 0xFFFF;
    run([&] {
        EXPECT_EQ(mesh_mgr_rtable_get_best_proxy(5, nullptr, &proxy), 4);
        EXPECT_EQ(mesh_mgr_rtable_get_best_proxy(5, bda, &proxy), 1);  // empty table
        EXPECT_EQ(proxy, 0);
        EXPECT_EQ(mesh_mgr_rtable_onehop_zero(), 1);
    });
    // These lists must stay unconsolidated, which is why they are migrated. All three share 20, so
    // consolidation would let 4 reach 30, and the case that falls back to entry 2 would no longer
    // do so.
    Table layout({{2, {20, 30}}, {4, {20}}, {6, {20, 30}}});
    layout.head.head->next->next->bd_addr[0] = 0x66;
    run([&] { mesh_mgr_rtable_reachability_table_migrate(&layout.head); });

    // Destinations 0, 0x8000 and 0xFFFF are refused with 4, since unicast addresses run from 1 to
    // 0x7FFF. 50 is a valid address that no entry reaches, which gives 1.
    const struct {
        uint16_t slot0, slot1, destination;
        int result;
        uint16_t proxy;
    } cases[] = {
        {6, 4, 20, 0, 6},   // both slots reach it: the lower slot
        {4, 6, 20, 0, 4},
        {4, 0, 30, 0, 2},   // not through the slot: the lowest entry that reaches it
        {0, 6, 6, 0, 6},    // a one-hop destination
        {9, 6, 30, 0, 6},   // a slot without table entry is skipped
        {6, 4, 50, 1, 0},   // reachable nowhere
        {6, 4, 0, 4, 0},
        {6, 4, 0x8000, 4, 0},
        {6, 4, 0xFFFF, 4, 0},
    };
    for (auto &c : cases) {
        run([&] {
            mesh_mgr_proxy_slot_set(0, c.slot0, bda6);
            mesh_mgr_proxy_slot_set(1, c.slot1, bda6);
            // Both outputs are filled with junk first, so the checks prove that a failed call
            // clears them to 0.
            std::memset(bda, 0xAA, sizeof bda);
            proxy = 0xFFFF;
            EXPECT_EQ(mesh_mgr_rtable_get_best_proxy(c.destination, bda, &proxy), c.result) << c.destination;
        });
        EXPECT_EQ(proxy, c.proxy) << c.slot0 << "/" << c.slot1 << " -> " << c.destination;
        // The BD address comes from the table, never from the slot.
        EXPECT_EQ(bda[0], c.result != 0 ? 0 : (c.proxy == 6 ? 0x66 : kBda[0]));
    }
}

TEST_F(CurrentTable, SnapshotRelease) {
    run([] {
        reachability_info *info = nullptr;
        uint16_t count = 7;
        EXPECT_EQ(mesh_mgr_rtable_generate_reachability_table(&info, &count), 0);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(count, 0);
        // An empty table yields no snapshot, and releasing null gives 1, so current() tests the
        // pointer first.
        EXPECT_EQ(mesh_mgr_rtable_release_reachability_table(nullptr, 0), 1);
        EXPECT_EQ(mesh_mgr_rtable_generate_reachability_table(nullptr, &count), 4);
    });
}

TEST_F(CurrentTable, NodeToManageListIsSortedAndKeepsDuplicates) {
    run([] {
        EXPECT_EQ(mesh_mgr_rtable_node_to_manage_initialized(), 0);
        EXPECT_EQ(mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(5), 0);
        // A null list with a count of 0 is valid. It still sets the initialized state and notifies
        // with an empty list, so initialized does not mean that there are nodes to manage.
        EXPECT_EQ(mesh_mgr_rtable_set_node_list(0, nullptr), 0);
        EXPECT_EQ(mesh_mgr_rtable_node_to_manage_initialized(), 1);
    });
    EXPECT_EQ(received.nodeLists, (std::vector<std::vector<uint16_t>>{{}}));
    const uint16_t list[] = {30, 4, 12};
    run([&] {
        EXPECT_EQ(mesh_mgr_rtable_set_node_list(3, list), 0);
        EXPECT_EQ(mesh_mgr_rtable_add_node_list(12), 0);
        EXPECT_EQ(mesh_mgr_rtable_add_node_list(0), 4);
        EXPECT_EQ(mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(30), 1);
        EXPECT_EQ(mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(5), 0);
    });
    // Both notifications deliver the list current when they are handled.
    const std::vector<uint16_t> now{4, 12, 12, 30};
    // Unlike the table's notifications, the first of these two already includes the 12 that was
    // added after it was caused.
    EXPECT_EQ(received.nodeLists, (std::vector<std::vector<uint16_t>>{{}, now, now}));
}

TEST_F(CurrentTable, ClientIdsAreTheLowestFreeOneUpTo254) {
    run([this] {
        EXPECT_EQ(client_, 1);
        // The fixture holds id 1, so the loop is handed ids 2 to 254, 253 in all, before the next
        // attempt is refused.
        std::vector<uint8_t> ids;
        uint8_t id = 0;
        while (mesh_mgr_rtable_register(&id, nullptr, nullptr) == 0) ids.push_back(id);
        EXPECT_EQ(ids.size(), 253u);  // with the fixture's own client: 254 ids
        EXPECT_EQ(ids.back(), 254);
        EXPECT_EQ(mesh_mgr_rtable_register(&id, nullptr, nullptr), 3);
        EXPECT_EQ(mesh_mgr_rtable_register(nullptr, nullptr, nullptr), 4);
        // 0 is refused as an argument with 4, while an id nobody holds gives 3, be it 255 or the
        // 17 that was just given back.
        EXPECT_EQ(mesh_mgr_rtable_deregister(0), 4);
        EXPECT_EQ(mesh_mgr_rtable_deregister(255), 3);
        EXPECT_EQ(mesh_mgr_rtable_deregister(17), 0);
        EXPECT_EQ(mesh_mgr_rtable_deregister(17), 3);
        EXPECT_EQ(mesh_mgr_rtable_register(&id, nullptr, nullptr), 0);
        EXPECT_EQ(id, 17);
        // A client without callbacks is simply skipped when changes are delivered.
        mesh_mgr_rtable_reachability_table_add_onehop(3, kBda, nullptr);
    });
    EXPECT_EQ(received.tables, (std::vector<std::string>{"3{}"}));
}

// Collects, in the order read, the name of each metric record whose key is reachability. No order
// of datapoints is assumed, so both fields are gathered first and the key is tested after the
// loop.
std::vector<std::string> reachabilityMetrics() {
    std::vector<std::string> out;
    for (auto &doc : port::metrics::readRecords(port::metrics::taviraFile())) {
        std::string key, name;
        for (auto &dp : (*doc)["datapoints"].GetArray()) {
            if (!dp["value"].IsString()) continue;
            const std::string field = dp["name"].GetString();
            if (field == "key") key = dp["value"].GetString();
            if (field == "name") name = dp["value"].GetString();
        }
        if (key == "reachability") out.push_back(name);
    }
    return out;
}

TEST_F(CurrentTable, EveryDeliveredChangeCountsOneMetricUnlessDisabled) {
    run([] {
        mesh_mgr_rtable_reachability_table_add_onehop(3, kBda, nullptr);
        mesh_mgr_rtable_reachability_table_add(30, 3, kBda);
    });
    EXPECT_EQ(reachabilityMetrics(), (std::vector<std::string>{"reachability_update", "reachability_update"}));
    // Set from the test thread after run() has waited for the earlier deliveries, so the two
    // changes above are already counted.
    disable_metrics = 1;
    run([] { mesh_mgr_rtable_reachability_table_remove(30); });
    EXPECT_EQ(reachabilityMetrics().size(), 2u);
    EXPECT_EQ(received.tables.size(), 3u);  // the change itself is still delivered
}

}  // namespace
