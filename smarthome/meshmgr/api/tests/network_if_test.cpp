// Network manager and controller clients: registration conventions,
// requests refused while the network is not up, reachability reports of
// the three kinds, the node list and proxy list, and what a client hears
// when its request cannot even be posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_events.h"
#include "mesh_air_fixture.h"
#include "mesh_mgr_if.h"
#include "meshmgr/mesh_if_network.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

struct Report {
    uint8_t failed;
    uint8_t kind;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> table;
};
Recorded<Report> reports;
Recorded<std::vector<uint16_t>> proxyLists;  // failed flag first
Recorded<std::pair<uint32_t, uint32_t>> netmgrRegistrations;
Recorded<std::string> controllerHeard;

void onReachability(uint8_t failed, uint16_t count, const reachability_info *table, uint8_t kind) {
    Report r{failed, kind, {}};
    for (uint16_t i = 0; table && i < count; ++i)
        r.table.push_back({table[i].addr, std::vector<uint16_t>(table[i].nodes, table[i].nodes + table[i].num_nodes)});
    reports.add(r);
}
void onProxyList(uint8_t failed, uint8_t count, const uint16_t *proxies) {
    std::vector<uint16_t> v{failed};
    for (uint8_t i = 0; proxies && i < count; ++i) v.push_back(proxies[i]);
    proxyLists.add(v);
}
const mesh_if_netmgr_callbacks kNetmgr{[](uint8_t s, uint32_t id) { netmgrRegistrations.add({s, id}); },
                                       onReachability, onProxyList};
const mesh_if_netmgr_callbacks kNetmgrNoProxyList{[](uint8_t s, uint32_t id) { netmgrRegistrations.add({s, id}); },
                                                  onReachability, nullptr};

std::string line(const char *what, unsigned a, unsigned b, unsigned c) {
    return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
}
const mesh_if_controller_callbacks kControllerA{
    [](uint32_t id, uint8_t s) { controllerHeard.add(line("A registered", id, s, 0)); },
    [](uint8_t id, uint8_t s, uint8_t st) { controllerHeard.add(line("A nw-status", id, s, st)); },
    [](uint8_t id, uint8_t s, uint8_t st) { controllerHeard.add(line("A cdb-sync", id, s, st)); },
    [](uint8_t id, uint8_t s, const char *path) { controllerHeard.add(line("A backup", id, s, path ? 1 : 0)); },
    nullptr,
};
const mesh_if_controller_callbacks kControllerB{
    [](uint32_t id, uint8_t s) { controllerHeard.add(line("B registered", id, s, 0)); },
    [](uint8_t id, uint8_t s, uint8_t st) { controllerHeard.add(line("B nw-status", id, s, st)); },
    [](uint8_t id, uint8_t s, uint8_t st) { controllerHeard.add(line("B cdb-sync", id, s, st)); },
    nullptr,
    nullptr,
};

class NetworkClients : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        reports.clear();
        proxyLists.clear();
        netmgrRegistrations.clear();
        controllerHeard.clear();
    }
    void settle() {
        ASSERT_TRUE(onManager([] {}));
        ASSERT_TRUE(onManager([] {}));
    }
    void ready() { ASSERT_TRUE(onManager([] { mesh_mgr_controller_set_nw_ready(1); })); }
    std::vector<std::string> heardNow() { return controllerHeard.all(); }
};

TEST_F(NetworkClients, NetworkManagerRequestsWhileTheNetworkIsNotReady) {
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(1, &kNetmgr), 0);
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(3, &kNetmgr), 0);   // ignored
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(2, nullptr), 0);    // ignored
    settle();
    ASSERT_EQ(netmgrRegistrations.all(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    EXPECT_EQ(get_registered_netmgr_client_cb(1), &kNetmgr);
    ASSERT_EQ(mesh_mgr_if_netmanager_trigger_nw_mon_status(1), 0);
    ASSERT_EQ(mesh_mgr_if_netmanager_get_nw_mon_status(1), 0);
    const uint16_t nodes[] = {0x0010, 0x0012};
    ASSERT_EQ(mesh_mgr_if_netmanager_set_node_list(1, 2, nodes), 0);
    settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.all()[0].failed, 7);
    EXPECT_EQ(reports.all()[0].kind, MESH_IF_REACHABILITY_NW_MON_STATUS);
    EXPECT_TRUE(reports.all()[0].table.empty());
    EXPECT_EQ(proxyLists.all(), (std::vector<std::vector<uint16_t>>{{7}}));
    uint8_t stored = 1;
    ASSERT_TRUE(onManager([&] { stored = mesh_mgr_rtable_node_to_manage_initialized(); }));
    EXPECT_EQ(stored, 0);  // refused before the network is up
}

TEST_F(NetworkClients, ReachabilityReportsOfTheThreeKindsAndTheNodeLists) {
    start(kGeneric, false);
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(1, &kNetmgr), 0);
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(2, &kNetmgrNoProxyList), 0);
    settle();
    ASSERT_EQ(netmgrRegistrations.size(), 2u);
    ready();
    // A change of the table reaches every client (kind 0).
    ASSERT_TRUE(onManager([] {
        reachable_list behind{};
        mesh_mgr_rtable_reachable_list_add(&behind, 0x0012);
        mesh_mgr_rtable_reachability_table_add_onehop(0x0040, kNodeBda, &behind);
        mesh_mgr_rtable_reachable_list_clear(&behind);
    }));
    settle();
    const std::vector<std::pair<uint16_t, std::vector<uint16_t>>> table{{0x0040, {0x0012}}};
    ASSERT_EQ(reports.size(), 2u);
    for (const Report &r : reports.all()) {
        EXPECT_EQ(r.kind, MESH_IF_REACHABILITY_CHANGED);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(r.table, table);
    }
    // Asked by one client (kind 1): only that client.
    reports.clear();
    ASSERT_EQ(mesh_mgr_if_netmanager_get_nw_mon_status(2), 0);
    settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.all()[0].kind, MESH_IF_REACHABILITY_NW_MON_STATUS);
    EXPECT_EQ(reports.all()[0].table, table);
    // The node list on demand, from the host's thread (kind 2): every client.
    reports.clear();
    EXPECT_EQ(mesh_mgr_if_netmanager_get_node_list(), 0);
    ASSERT_EQ(reports.size(), 2u);
    for (const Report &r : reports.all()) EXPECT_EQ(r.kind, MESH_IF_REACHABILITY_NODE_LIST);
    // Setting the node list: stored, and the proxy list to a client that takes it.
    const uint16_t nodes[] = {0x0040, 0x0012};
    ASSERT_EQ(mesh_mgr_if_netmanager_set_node_list(1, 2, nodes), 0);
    settle();
    EXPECT_EQ(proxyLists.all(), (std::vector<std::vector<uint16_t>>{{0}}));  // no proxy connected
    // A client without that callback still sets the list.
    port::testing::LogCapture log;
    const uint16_t one[] = {0x0040};
    ASSERT_EQ(mesh_mgr_if_netmanager_set_node_list(2, 1, one), 0);
    settle();
    EXPECT_TRUE(log.contains("client id = 2 is not registered"));
    uint8_t in12 = 1, in40 = 0;
    ASSERT_TRUE(onManager([&] {
        in12 = mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(0x0012);
        in40 = mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(0x0040);
    }));
    EXPECT_EQ(in12, 0);
    EXPECT_EQ(in40, 1);
    EXPECT_EQ(proxyLists.size(), 1u);
    // Nobody left to tell: the node list answers 1.
    ASSERT_EQ(mesh_mgr_if_netmanager_deregister_callbacks(1), 0);
    ASSERT_EQ(mesh_mgr_if_netmanager_deregister_callbacks(2), 0);
    settle();
    EXPECT_EQ(mesh_mgr_if_netmanager_get_node_list(), 1);
}

TEST_F(NetworkClients, ControllerRegistrationAndTheDefaultDatabasePath) {
    ASSERT_EQ(mesh_mgr_if_controller_register_client(1, &kControllerA), 0);
    ASSERT_EQ(mesh_mgr_if_controller_register_client(2, &kControllerB), 0);
    ASSERT_EQ(mesh_mgr_if_controller_register_client(3, &kControllerB), 0);  // ignored
    settle();
    // A second registration of type 1 replaces its block: only B hears.
    ASSERT_EQ(mesh_mgr_if_controller_register_client(1, &kControllerB), 0);
    settle();
    EXPECT_EQ(heardNow(), (std::vector<std::string>{"A registered 1 0 0", "B registered 2 0 0", "B registered 1 0 0"}));
    EXPECT_EQ(mesh_controller_get_registered_client_callbacks(1), &kControllerB);
    ASSERT_EQ(mesh_mgr_if_controller_deregister_client(2), 0);
    settle();
    EXPECT_EQ(mesh_controller_get_registered_client_callbacks(2), nullptr);

    port::testing::LogCapture log;
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(nullptr), 0);
    settle();
    EXPECT_TRUE(log.contains("db_path: " + root_ + "/data/misc/blemesh/mesh_cdb.json")) << log.dump();
}

TEST_F(NetworkClients, RequestsThatCannotBePostedAreAnsweredAtOnce) {
    ASSERT_EQ(mesh_mgr_if_controller_register_client(1, &kControllerA), 0);
    ASSERT_EQ(mesh_mgr_if_controller_register_client(2, &kControllerB), 0);
    settle();
    controllerHeard.clear();
    mesh_mgr_if_deinit();  // the manager thread is gone; the clients stay
    uint8_t last[16] = {};
    last[15] = 1;
    EXPECT_EQ(mesh_mgr_if_controller_update_mesh_nw(1, last, "/nowhere.json"), 1);
    EXPECT_EQ(heardNow(), (std::vector<std::string>{"A nw-status 1 1 0", "B nw-status 2 1 0"}));
    controllerHeard.clear();
    const uint8_t zero[16] = {};
    EXPECT_EQ(mesh_mgr_if_controller_update_mesh_nw(1, zero, nullptr), 1);
    EXPECT_EQ(heardNow(), (std::vector<std::string>{"A cdb-sync 1 1 0", "B cdb-sync 2 1 0"}));
    controllerHeard.clear();
    EXPECT_EQ(mesh_mgr_if_controller_backup_mesh_nw(1), 1);
    EXPECT_EQ(mesh_mgr_if_controller_backup_mesh_nw(2), 1);  // B has no backup callback
    EXPECT_EQ(heardNow(), (std::vector<std::string>{"A backup 1 1 0"}));
    EXPECT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(nullptr), 1);
    EXPECT_EQ(mesh_mgr_if_netmanager_get_nw_mon_status(1), 1);
    EXPECT_EQ(mesh_mgr_if_netmanager_get_node_list(), 1);
}

}  // namespace
