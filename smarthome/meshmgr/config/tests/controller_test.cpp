// The mesh controller through its client interface, with the manager started
// as the service starts it on the simulated radio under virtual time: the
// network brought up from a database, updated, backed up and deleted, the
// files checked with jq.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_controller.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "meshmgr/mesh_if_network.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

const uint8_t kSpeaker[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                              0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
const uint8_t kZero[16] = {};
constexpr char kSpeakerText[] = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";
constexpr uint8_t kClient = 1;

// What the clients and the host heard, one line per callback.
std::mutex heardMutex;
std::vector<std::string> heard;
void hear(const std::string &line) {
    std::lock_guard<std::mutex> lock(heardMutex);
    heard.push_back(line);
}
std::string mismatches(uint16_t count, const mesh_cdb_node_mismatch *entries) {
    std::string text;
    for (uint16_t i = 0; i < count; ++i) {
        char one[24];
        std::snprintf(one, sizeof one, " %04x/%u", mesh_cdb_mismatch_address(&entries[i]),
                      unsigned(mesh_cdb_mismatch_reason(&entries[i])));
        text += one;
    }
    return text;
}

const mesh_if_controller_callbacks kCallbacks{
    [](uint32_t id, uint8_t s) { hear("registered " + std::to_string(id) + " " + std::to_string(s)); },
    [](uint8_t id, uint8_t s, uint8_t state) {
        hear("nw-status " + std::to_string(id) + " " + std::to_string(s) + " " + std::to_string(state));
    },
    [](uint8_t id, uint8_t s, uint8_t state) {
        hear("cdb-sync " + std::to_string(id) + " " + std::to_string(s) + " " + std::to_string(state));
    },
    [](uint8_t id, uint8_t s, const char *path) {
        hear("backup " + std::to_string(id) + " " + std::to_string(s) + " " + (path ? path : "-"));
    },
    [](uint8_t id, uint8_t more, uint16_t count, const mesh_cdb_node_mismatch *entries) {
        hear("db-updated " + std::to_string(id) + " " + std::to_string(count) + mismatches(count, entries));
    },
};
void onSvcInitNw(int status) { hear("svc " + std::to_string(status)); }
// The one-hop nodes of each reachability change, as a network manager client hears them.
const mesh_if_netmgr_callbacks kNetmgr{
    nullptr,
    [](uint8_t, uint16_t count, const reachability_info *table, uint8_t kind) {
        std::string text = "table";
        for (uint16_t i = 0; table && i < count; ++i) text += " " + std::to_string(table[i].addr);
        if (kind == 0) hear(text);
    },
    nullptr};

std::string jq(const std::string &filter, const std::string &file) {
    std::string out = port::testing::runProgram("/usr/bin/jq", {"-c", filter, file}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

class Controller : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            heard.clear();
        }
        mesh_mgr_if_controller_set_svc_init_nw_callback(onSvcInitNw);
        ASSERT_EQ(mesh_mgr_if_controller_register_client(1, &kCallbacks), 0);
        ASSERT_TRUE(waitHeard("registered 1 0"));
        cdbFile_ = root_ + "/data/misc/blemesh/mesh_cdb.json";
        pdbFile_ = root_ + "/data/misc/blemesh/mesh_pdb.json";
        backupFile_ = root_ + "/data/misc/blemesh/mesh_cdb_backup.json";
    }
    // The home database edited by `filter`, as a file of its own.
    std::string database(const std::string &filter, const std::string &name = "incoming.json") {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << jq(filter, std::string(MESHMGR_DB_FIXTURES) + "/home.json");
        return path;
    }
    void flush() {
        ASSERT_TRUE(onManager([] {}));
        ASSERT_TRUE(onManager([] {}));  // and what the first round posted
    }
    void rememberSpeaker() {
        ASSERT_TRUE(onManager([] { ASSERT_EQ(mesh_pdb_api_set_last_prov_uuid(kSpeaker), MESH_CDB_SUCCESS); }));
    }
    void update(const uint8_t *uuid, const std::string &path) {
        ASSERT_EQ(mesh_mgr_if_controller_update_mesh_nw(kClient, uuid, path.c_str()), 0);
        flush();
    }
    bool waitHeard(const std::string &line) {
        return port::testing::eventually([&] { return count(line) > 0; });
    }
    size_t count(const std::string &line) {
        std::lock_guard<std::mutex> lock(heardMutex);
        size_t n = 0;
        for (const std::string &h : heard) n += h == line;
        return n;
    }
    std::vector<std::string> heardNow() {
        std::lock_guard<std::mutex> lock(heardMutex);
        return heard;
    }
    uint8_t ready() {
        uint8_t r = 2;
        onManager([&] { r = mesh_mgr_controller_is_nw_ready(); });
        return r;
    }
    uint32_t netmonState() {
        uint32_t s = 99;
        onManager([&] { mesh_mgr_netmon_get_state(&s, nullptr, nullptr); });
        return s;
    }
    // The speaker's node becomes a one-hop node: the reachability table changes.
    void tableChanges(uint16_t address) {
        const uint8_t bda[6] = {0xC0, 0, 0, 0, 0, uint8_t(address)};
        ASSERT_TRUE(onManager([&] { mesh_mgr_rtable_reachability_table_add_onehop(address, bda, nullptr); }));
        flush();
    }
    std::string cdbFile_, pdbFile_, backupFile_;
};

TEST(ControllerTables, DatabaseResultsTranslateForTheManagerAndTheClients) {
    struct Row {
        int result;
        uint8_t manager, client;
    } const rows[] = {{0, 0, 0},   {1, 1, 1},   {2, 4, 6},   {3, 5, 104}, {4, 1, 108}, {5, 3, 103},
                      {6, 5, 104}, {7, 1, 1},   {8, 1, 1},   {9, 1, 102}, {10, 1, 1},  {255, 1, 1}, {-1, 1, 1}};
    for (const Row &r : rows) {
        EXPECT_EQ(mesh_cdb_status_to_mmgr_status(r.result), r.manager) << r.result;
        EXPECT_EQ(mesh_cdb_status_to_ujo_status(r.result), r.client) << r.result;
    }
}

// Placed first: the speaker's address is still unknown in this process.
TEST_F(Controller, ABackupBeforeTheSpeakerIsKnownGives14AndWritesNothing) {
    ASSERT_EQ(mesh_mgr_if_controller_backup_mesh_nw(kClient), 0);
    ASSERT_TRUE(waitHeard("backup 1 14 " + backupFile_));
    EXPECT_FALSE(exists(backupFile_));
    // A client that is not registered hears nothing; its request changes nothing.
    ASSERT_EQ(mesh_mgr_if_controller_backup_mesh_nw(3), 0);
    flush();
    EXPECT_EQ(heardNow().size(), 2u);

    rememberSpeaker();
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(database(".").c_str()), 0);
    flush();
    ASSERT_EQ(mesh_mgr_if_controller_backup_mesh_nw(kClient), 0);
    ASSERT_TRUE(waitHeard("backup 1 0 " + backupFile_));
    EXPECT_EQ(jq("[.nodes[].unicastAddress]", backupFile_), "[\"0001\",\"0010\",\"0012\"]");
    EXPECT_EQ(jq(".nodes", backupFile_), jq(".nodes", cdbFile_));
    EXPECT_EQ(jq(".provisioners", backupFile_), jq(".provisioners", cdbFile_));
}

TEST_F(Controller, InitWithOnlyProvisionersIsReadyAtOnceWithoutStartingTheMonitor) {
    rememberSpeaker();
    EXPECT_EQ(ready(), 0);
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(database(".nodes |= [.[0]]").c_str()), 0);
    ASSERT_TRUE(waitHeard("svc 0"));
    EXPECT_EQ(ready(), 1);
    EXPECT_EQ(netmonState(), uint32_t(NETMON_STATE_INIT));
    EXPECT_EQ(jq("[.nodes[].unicastAddress]", cdbFile_), "[\"0001\"]");
    EXPECT_NE(jq(".", pdbFile_).find(kSpeakerText), std::string::npos) << jq(".", pdbFile_);
    // Clients hear only through the host's callback here.
    EXPECT_EQ(heardNow().size(), 2u);
}

TEST_F(Controller, InitWithNodesIsReadyAtTheFirstReachabilityUpdateOnly) {
    rememberSpeaker();
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(database(".").c_str()), 0);
    flush();
    EXPECT_EQ(ready(), 0);
    EXPECT_EQ(count("svc 0"), 0u);
    EXPECT_NE(netmonState(), uint32_t(NETMON_STATE_INIT));
    tableChanges(0x0010);
    ASSERT_TRUE(waitHeard("svc 0"));
    ASSERT_TRUE(waitHeard("nw-status 1 0 0"));
    EXPECT_EQ(ready(), 1);
    // Only the first update counts, and the time-out no longer runs.
    tableChanges(0x0012);
    advance(MESH_CONTROLLER_RTABLE_WAIT_MS);
    flush();
    EXPECT_EQ(count("svc 0"), 1u);
    EXPECT_EQ(count("nw-status 1 0 0"), 1u);
}

// A real node on the air: neighbour discovery and the monitor's first run
// fill the reachability table, and that is when the network is up.
TEST_F(Controller, InitWithANodeOnTheAirIsReadyWhenTheMonitorFirstReportsIt) {
    port::testing::LogCapture beacons;
    const std::string path = database(std::string(kGeneric) + " | del(.nodes[2])", "air.json");
    node_ = std::make_unique<port::testing::ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--cdb", path, "--uuid", kNodeUuid, "--bdaddr", "c0:00:00:00:00:10",
                                                   "--beacon-ms", "100"});
    ASSERT_FALSE(node_->waitFor("ready").empty());
    ASSERT_EQ(mesh_mgr_if_netmanager_register_callbacks(1, &kNetmgr), 0);
    rememberSpeaker();
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(path.c_str()), 0);
    flush();
    ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:10 1").empty());  // the speaker listens
    // The node's beacons come in real time while the monitor runs on the
    // test's clock: until the speaker has heard the node, each step of the
    // clock waits a little for it, so that the monitor's first run finds the
    // node on a slow machine too.
    bool heard = false;
    uint64_t spent = 0;
    for (; spent < MESH_CONTROLLER_RTABLE_WAIT_MS - 1000 && count("svc 0") == 0; spent += 50) {
        if (!heard) heard = beacons.waitFor("new neighbor table entry", std::chrono::milliseconds(300));
        advance(50);
        ASSERT_TRUE(meshtest::settled());
    }
    ASSERT_EQ(count("svc 0"), 1u) << "after " << spent << " ms";
    // The change that made it ready is the one that brought the node in.
    const std::vector<std::string> all = heardNow();
    const auto svc = std::find(all.begin(), all.end(), "svc 0");
    ASSERT_NE(svc, all.begin());
    EXPECT_EQ(*(svc - 1), "table 64") << ::testing::PrintToString(all);
    EXPECT_TRUE(waitHeard("nw-status 1 0 0"));
    EXPECT_EQ(ready(), 1);
    uint8_t bda[6] = {};
    uint16_t proxy = 0;
    int found = -1;
    ASSERT_TRUE(onManager([&] { found = mesh_mgr_rtable_get_best_proxy(kNode, bda, &proxy); }));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(proxy, kNode);
}

TEST_F(Controller, InitWithNodesAndNoReachabilityUpdateIsReadyAfter120000ms) {
    rememberSpeaker();
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(database(".").c_str()), 0);
    flush();
    // No node answers: neither the monitor nor neighbour discovery reports.
    ASSERT_TRUE(onManager([] {
        mesh_mgr_netmon_stop();
        mesh_mgr_neighbor_stop();
    }));
    advance(MESH_CONTROLLER_RTABLE_WAIT_MS - 1);
    flush();
    EXPECT_EQ(ready(), 0);
    EXPECT_EQ(count("nw-status 1 0 0"), 0u);
    advance(1);
    ASSERT_TRUE(waitHeard("nw-status 1 0 0"));
    EXPECT_EQ(ready(), 1);
    EXPECT_EQ(count("svc 0"), 0u);  // the host hears nothing on this path
    // A later reachability change no longer reaches the controller.
    tableChanges(0x0010);
    EXPECT_EQ(count("nw-status 1 0 0"), 1u);
}

TEST_F(Controller, InitFailsWithoutARecordedProvisionerOrWithAnUnreadableDatabase) {
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(database(".").c_str()), 0);
    ASSERT_TRUE(waitHeard("svc 1"));  // no provisioner recorded yet
    rememberSpeaker();
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw((root_ + "/missing.json").c_str()), 0);
    ASSERT_TRUE(waitHeard("svc 3"));  // not found, as a manager status
    const std::string broken = root_ + "/broken.json";
    std::ofstream(broken) << "{\"nodes\": [";
    ASSERT_EQ(mesh_mgr_if_controller_initialize_mesh_nw(broken.c_str()), 0);
    ASSERT_TRUE(waitHeard("svc 5"));  // not JSON
    EXPECT_EQ(ready(), 0);
    EXPECT_FALSE(exists(cdbFile_));
}

TEST_F(Controller, UpdatesAreCdbInitWithAProvisionerAndCdbSyncWithAZeroUuid) {
    // A sync before any provisioner is recorded has nothing to sync with.
    update(kZero, database("."));
    ASSERT_TRUE(waitHeard("cdb-sync 1 1 1"));
    EXPECT_FALSE(exists(cdbFile_));

    update(kSpeaker, database("."));
    EXPECT_EQ(count("nw-status 1 0 1"), 0u);  // waits for the network
    EXPECT_EQ(jq("[.nodes[].unicastAddress]", cdbFile_), "[\"0001\",\"0010\",\"0012\"]");
    EXPECT_NE(jq(".", pdbFile_).find(kSpeakerText), std::string::npos) << jq(".", pdbFile_);
    advance(MESH_CONTROLLER_RTABLE_WAIT_MS);
    ASSERT_TRUE(waitHeard("nw-status 1 0 0"));

    // The sync takes the provisioner recorded by the init.
    update(kZero, database(".meshName = \"synced\""));
    ASSERT_TRUE(waitHeard("cdb-sync 1 0 0"));
    EXPECT_EQ(jq(".meshName", cdbFile_), "\"synced\"");
    // Only the last byte set is an init too.
    uint8_t last[16] = {};
    last[15] = 1;
    update(last, database("."));
    ASSERT_TRUE(waitHeard("nw-status 1 1 0"));  // no such provisioner
}

TEST_F(Controller, AnUpdateWhileProvisioningIsRefusedWithFourThroughTheSyncCallback) {
    ASSERT_TRUE(onManager([] { prov_cli.state = PROV_CLI_PROVISION; }));
    update(kSpeaker, database("."));
    ASSERT_TRUE(onManager([] { prov_cli.state = PROV_CLI_IDLE; }));
    ASSERT_TRUE(waitHeard("cdb-sync 1 4 1"));
    EXPECT_EQ(count("nw-status 1 4 1"), 0u);
    EXPECT_FALSE(exists(cdbFile_));
    EXPECT_EQ(jq(".", pdbFile_).find(kSpeakerText), std::string::npos);
}

TEST_F(Controller, OnceReadyADatabaseLackingKnownNodesIsRefusedWithTheDifferences) {
    // Node 0x0010 left out; 0x0012, blacklisted here, not blacklisted there.
    const std::string lacking = database("del(.nodes[1]) | .nodes[1].blacklisted = false", "lacking.json");
    const std::string home = database(".", "home.json");
    update(kSpeaker, home);
    update(kSpeaker, lacking);  // not ready yet: taken without the check
    EXPECT_EQ(jq("[.nodes[].unicastAddress]", cdbFile_), "[\"0001\",\"0012\"]");
    update(kSpeaker, home);
    advance(MESH_CONTROLLER_RTABLE_WAIT_MS);
    ASSERT_TRUE(waitHeard("nw-status 1 0 0"));

    update(kSpeaker, lacking);
    ASSERT_TRUE(waitHeard("db-updated 1 2 0010/0 0012/1"));
    EXPECT_EQ(count("nw-status 1 0 0"), 2u);  // status 0, and the list of differences
    EXPECT_EQ(jq("[.nodes[].unicastAddress]", cdbFile_), "[\"0001\",\"0010\",\"0012\"]");
    // A database holding every known node is taken once ready as well.
    update(kSpeaker, database(".meshName = \"renamed\""));
    EXPECT_EQ(count("nw-status 1 0 0"), 3u);
    EXPECT_EQ(jq(".meshName", cdbFile_), "\"renamed\"");
    const std::vector<std::string> all = heardNow();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string &l) { return l.rfind("db-updated", 0) == 0; }),
              1)
        << ::testing::PrintToString(all);
}

TEST_F(Controller, SettingReadyToZeroLeavesAReadyNetworkReady) {
    ASSERT_TRUE(onManager([] { mesh_mgr_controller_set_nw_ready(1); }));
    ASSERT_TRUE(onManager([] { mesh_mgr_controller_set_nw_ready(0); }));
    EXPECT_EQ(ready(), 1);
}

// Deleting the network ends the process once both databases are gone; the
// manager then runs in a child of its own.
constexpr char kDeleteFlag[] = "--controller-delete";

int deleteInChild(const std::string &root, const std::string &mode, const std::string &incoming) {
    setenv("PORT_ROOT", root.c_str(), 1);
    if (mode == "deinit") {
        mesh_controller_deinit_mesh_nw(1);
        return 3;  // still here: something was not removed
    }
    // An update that finds the provisioning database empty.
    mesh_cdb_api_init();
    char *path = static_cast<char *>(blemeshOsal_heapMalloc(incoming.size() + 1));
    std::memcpy(path, incoming.c_str(), incoming.size() + 1);
    mesh_controller_update_mesh_nw(1, kSpeaker, path);
    return 4;
}

void blemeshFiles(const std::string &root, bool withPdb) {
    mkdir((root + "/data").c_str(), 0755);
    mkdir((root + "/data/misc").c_str(), 0755);
    mkdir((root + "/data/misc/blemesh").c_str(), 0755);
    std::ofstream(root + "/data/misc/blemesh/mesh_cdb.json") << "{}";
    if (withPdb) std::ofstream(root + "/data/misc/blemesh/mesh_pdb.json") << "";
    std::ofstream(root + "/data/misc/blemesh/mesh_cdb_backup.json") << "{}";
}

TEST(ControllerDelete, AnEmptyProvisioningDatabaseDeletesTheNetworkAndEndsTheProcessWithZero) {
    port::testing::TempRoot root;
    blemeshFiles(root.path(), true);
    const std::string incoming = root.path() + "/incoming.json";
    std::ofstream(incoming) << jq(".", std::string(MESHMGR_DB_FIXTURES) + "/home.json");
    port::testing::Child child([&] {
        port::testing::execSelf({kDeleteFlag, root.path(), "update", incoming});
        return 127;
    });
    EXPECT_EQ(child.wait(), 0);
    for (const char *f : {"mesh_cdb.json", "mesh_pdb.json", "mesh_cdb_backup.json", "mesh_pdb.json.tmp"})
        EXPECT_FALSE(exists(root.path() + "/data/misc/blemesh/" + f)) << f;
}

TEST(ControllerDelete, WithoutAProvisioningDatabaseTheProcessGoesOn) {
    port::testing::TempRoot root;
    blemeshFiles(root.path(), false);
    port::testing::Child child([&] {
        port::testing::execSelf({kDeleteFlag, root.path(), "deinit", "-"});
        return 127;
    });
    EXPECT_EQ(child.wait(), 3);
    EXPECT_FALSE(exists(root.path() + "/data/misc/blemesh/mesh_cdb.json"));
    EXPECT_FALSE(exists(root.path() + "/data/misc/blemesh/mesh_cdb_backup.json"));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], kDeleteFlag) == 0) return deleteInChild(argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
