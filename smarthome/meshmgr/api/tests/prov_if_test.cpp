// Provisioner clients: registration by type, requests refused while the
// network is not up, the status filter, and the node information record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "client_events.h"
#include "mesh_air_fixture.h"
#include "mesh_mgr_if.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;
using Reg = std::pair<uint8_t, uint32_t>;                       // status, client id
using Status = std::tuple<uint8_t, uint8_t, uint8_t>;            // client, status, mode

// Drives the provisioner client calls and compares what comes back with expected lists. The
// callback blocks write into recorders shared by the tests, which the ProvClients fixture clears
// before each of its tests. A call's return value mostly says only that the request was posted, so
// a test calls settle() before it reads recorders, look-ups or the log. The remaining tests call
// the mapping, capability and node record functions and check their results directly.
Recorded<Reg> regA, regB;
Recorded<Status> statuses;
Recorded<std::pair<uint16_t, uint8_t>> nodeLists;  // count, status

// The lambdas capture nothing, so they convert to the plain function pointers the block holds.
// That is why the recorders they write to live at namespace scope.
mesh_if_prov_client_callbacks blockA() {
    mesh_if_prov_client_callbacks cb{};
    cb.registered = [](uint8_t s, uint32_t id) { regA.add({s, id}); };
    cb.prov_status = [](uint8_t c, uint8_t s, uint8_t m) { statuses.add(Status{c, s, m}); };
    cb.provisioned_nodes = [](uint16_t n, const mesh_if_node_info *nodes, uint8_t s) {
        // The node pointer must be null exactly when the count is 0, in both directions.
        EXPECT_EQ(nodes == nullptr, n == 0);
        nodeLists.add({n, s});
    };
    return cb;
}
// The look-ups return the very pointer that was registered, so the tests compare addresses. The
// block therefore has to stay in place for the whole run.
const mesh_if_prov_client_callbacks kBlockA = blockA();
// Differs from blockA() only in the registration callback. Statuses and node lists from both
// blocks land in the same recorders; regA and regB tell which block was answered.
mesh_if_prov_client_callbacks blockB() {
    mesh_if_prov_client_callbacks cb = blockA();
    cb.registered = [](uint8_t s, uint32_t id) { regB.add({s, id}); };
    return cb;
}
const mesh_if_prov_client_callbacks kBlockB = blockB();

class ProvClients : public MeshOnAir {
protected:
    void SetUp() override {
        // The base fixture comes up first because init_provisioner() and the tests run on top of
        // it. The recorders outlive a test, so they are emptied here.
        MeshOnAir::SetUp();
        init_provisioner();
        for (auto *r : {&regA, &regB}) r->clear();
        statuses.clear();
        nodeLists.clear();
    }
    void TearDown() override {
        init_provisioner();
        MeshOnAir::TearDown();
    }
    // Waits until what the calls posted has run.
    void settle() { ASSERT_TRUE(onManager([] {})); }
};

TEST_F(ProvClients, TwoTypesRegisterAThirdIsRefusedAndARepeatReplacesTheBlock) {
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockA), 0);
    ASSERT_EQ(mesh_if_register_prov_client(2, &kBlockA), 0);
    ASSERT_EQ(mesh_if_register_prov_client(3, &kBlockA), 0);  // posted; refused on the manager thread
    settle();
    // Two entries for three requests: the refused type 3 produces no registration callback, so a
    // refusal shows only as an id of 0 in the look-up.
    EXPECT_EQ(regA.all(), (std::vector<Reg>{{0, 1}, {0, 2}}));
    EXPECT_EQ(get_registered_prov_client_id(1), 1u);
    EXPECT_EQ(get_registered_prov_client_id(2), 2u);
    EXPECT_EQ(get_registered_prov_client_id(3), 0u);

    // Type 1 is registered already, so it keeps id 1 and only its block changes. The answer goes
    // to the new block.
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockB), 0);
    settle();
    EXPECT_EQ(regB.all(), (std::vector<Reg>{{0, 1}}));
    EXPECT_EQ(regA.size(), 2u);  // the old block hears nothing
    EXPECT_EQ(get_registered_prov_client_cb(1), &kBlockB);
    EXPECT_EQ(get_registered_prov_client_cb(2), &kBlockA);

    // Here 1 means replaced and 0 means refused. A null block and an id without an entry are both
    // refused, and client 2 still has kBlockB afterwards.
    EXPECT_EQ(update_registered_prov_client_cb(2, &kBlockB), 1);
    EXPECT_EQ(update_registered_prov_client_cb(2, nullptr), 0);
    EXPECT_EQ(update_registered_prov_client_cb(3, &kBlockB), 0);
    EXPECT_EQ(get_registered_prov_client_cb(2), &kBlockB);

    // Both removals return 0 because they are only posted. The second one finds no entry, which
    // can be seen only in the log, so the capture starts before them.
    port::testing::LogCapture log(1);
    ASSERT_EQ(mesh_if_deregister_prov_client(1), 0);
    ASSERT_EQ(mesh_if_deregister_prov_client(1), 0);
    settle();
    EXPECT_EQ(get_registered_prov_client_cb(1), nullptr);
    EXPECT_EQ(get_registered_prov_client_id(1), 0u);
    EXPECT_TRUE(log.contains("Prov client deregistered client id 1"));
    EXPECT_TRUE(log.contains("Invalid Param deregisterd client id 1"));
}

TEST_F(ProvClients, ANullBlockGetsNoAnswerAndAFreedEntryIsTakenAgain) {
    port::testing::LogCapture log(1);
    // Without a block there is no callback to report through, so the log line is the only trace of
    // the refusal.
    ASSERT_EQ(mesh_if_register_prov_client(1, nullptr), 0);
    settle();
    EXPECT_TRUE(log.contains("Invalid param"));
    EXPECT_EQ(get_registered_prov_client_id(1), 0u);
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockA), 0);
    ASSERT_EQ(mesh_if_register_prov_client(2, &kBlockA), 0);
    // The removal is posted before the new registration and takes effect first. Position 1 is then
    // free while type 2 keeps position 2, so the new client gets id 1.
    ASSERT_EQ(mesh_if_deregister_prov_client(1), 0);
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockB), 0);
    settle();
    EXPECT_EQ(regB.all(), (std::vector<Reg>{{0, 1}}));  // position 1 again
}

TEST_F(ProvClients, RequestsWhileTheNetworkIsNotReadyAreAnsweredWithoutRunning) {
    start(kGeneric, false);
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockA), 0);
    ASSERT_EQ(mesh_if_prov_start(1, PROV_DISCOVER_MODE_AUTO), 0);
    ASSERT_EQ(mesh_if_prov_stop(1), 0);
    ASSERT_EQ(mesh_if_get_prov_nodes(1), 0);
    ASSERT_EQ(mesh_if_prov_start(3, PROV_DISCOVER_MODE_AUTO), 0);  // nobody to answer
    settle();
    // The refused start comes back as status 2 with the mode it asked for, the refused stop as
    // status 2 with mode 1. The node request is answered through its own callback with no nodes
    // and status 7, and client 3 adds nothing.
    EXPECT_EQ(statuses.all(), (std::vector<Status>{Status{1, 2, PROV_DISCOVER_MODE_AUTO}, Status{1, 2, 1}}));
    EXPECT_EQ(nodeLists.all(), (std::vector<std::pair<uint16_t, uint8_t>>{{0, 7}}));
    EXPECT_EQ(mesh_mgr_prov_cli_state(), uint32_t(PROV_CLI_IDLE));  // the provisioning client was not asked
}

TEST_F(ProvClients, OnceReadyRequestsReachTheProvisioningClientAndItsStatusesAreFiltered) {
    start(kGeneric, false);
    // The ready flag is set on the manager thread, where the posted requests run, and before the
    // first request is posted.
    ASSERT_TRUE(onManager([] { mesh_mgr_controller_set_nw_ready(1); }));
    ASSERT_EQ(mesh_if_register_prov_client(1, &kBlockA), 0);
    ASSERT_EQ(mesh_if_prov_start(1, PROV_DISCOVER_MODE_NONE), 0);
    settle();
    EXPECT_EQ(mesh_mgr_prov_cli_state(), uint32_t(PROV_CLI_DISCOVER));
    port::testing::LogCapture log(1);
    // Both statuses are injected directly. The first is dropped for its status value, the second
    // for its client id, each with its own log line.
    ASSERT_TRUE(onManager([] {
        mesh_prov_status_callback(1, 3, 1);  // no address space: not a client status
        mesh_prov_status_callback(2, 13, 1);  // nobody registered as 2
    }));
    EXPECT_TRUE(log.contains("Invalid status"));
    EXPECT_TRUE(log.contains("Invalid Client id"));
    ASSERT_EQ(mesh_if_prov_stop(1), 0);
    ASSERT_EQ(mesh_if_get_prov_nodes(1), 0);
    settle();
    // Just 13 and then 14 arrive, so neither injected status reached the block.
    EXPECT_EQ(statuses.all(), (std::vector<Status>{Status{1, 13, 1}, Status{1, 14, 1}}));
    // The database's one configured node that is not blacklisted is 0x0040.
    ASSERT_EQ(nodeLists.size(), 1u);
    // The second field is the status: 0 here, against 7 while the network was not ready.
    EXPECT_EQ(nodeLists.all()[0].second, 0);
}

TEST(ProvIfOob, EntriesMissingWithACountAreRefusedAtOnce) {
    // The refusal is the return value itself, not a later callback, so this test needs no fixture
    // and no settle().
    EXPECT_EQ(mesh_if_prov_set_oob_info(1, nullptr, 2), 6);
}

// Look-ups on a host thread while registrations change the table on the
// manager thread only ever see a whole entry.
TEST_F(ProvClients, LookUpsFromAnotherThreadSeeWholeEntries) {
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // The id and the block are read in two separate calls, and the entry may change in
            // between. Each value is therefore checked alone; whether the two belong together is
            // not.
            const uint32_t id = get_registered_prov_client_id(2);
            const auto *cb = get_registered_prov_client_cb(id);
            if (id != 0 && id != 1 && id != 2) ++torn;
            if (cb && cb != &kBlockA && cb != &kBlockB) ++torn;
        }
    });
    // Alternates the blocks and the id removed so that the entry keeps changing: i = 0 posts
    // kBlockB and the removal of id 2, i = 1 posts kBlockA and the removal of id 1.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mesh_if_register_prov_client(2, i % 2 ? &kBlockA : &kBlockB), 0);
        ASSERT_EQ(mesh_if_deregister_prov_client(i % 3 ? 1 : 2), 0);
    }
    // The reader is stopped only after the posted work has run, so it keeps looking while the
    // table changes.
    settle();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(ProvIfCapabilities, ListsGiveTheirBits) {
    const uint16_t models[] = {0x1002, 0x1300, 0x1307, 0x1306, 0x0002};
    // Each function picks its own models out of the mixed list: 2 is bit 1 of the generic set, 5
    // is bits 0 and 2 of the lighting set. A null list gives 0 whatever its count.
    EXPECT_EQ(set_gen_capabilities(models, 5), 2u);
    EXPECT_EQ(set_lig_capabilities(models, 5), 5u);
    EXPECT_EQ(set_gen_capabilities(nullptr, 3), 0u);
}

TEST(ProvIfStatus, OutcomesMapToClientStatuses) {
    // Pairs of outcome and client status. Outcomes 3 and 25 share the status 1, while the others
    // here have one of their own.
    const std::pair<int, uint8_t> cases[] = {{0, 0}, {6, 4}, {8, 209}, {13, 203}, {14, 204}, {3, 1}, {25, 1}};
    for (const auto &c : cases) EXPECT_EQ(mesh_if_map_prov_status(c.first), c.second) << c.first;
}

// The node information record from the database's node 0x0040.
class NodeInfo : public MeshOnAir {
protected:
    mesh_if_node_info build(const std::string &filter) {
        start(std::string(kGeneric) + filter, false);
        mesh_if_node_info record{};
        // A failed ASSERT inside the lambda leaves only the lambda. Starting from -1 makes the
        // later check for 0 fail in that case too.
        int r = -1;
        EXPECT_TRUE(onManager([&] {
            mesh_cdb_node *node = nullptr;
            ASSERT_EQ(mesh_cdb_api_get_node_reference(&node, kNode), MESH_CDB_SUCCESS);
            r = get_ujo_node_info_from_cdb_node(&record, node);
        }));
        EXPECT_EQ(r, 0);
        // The copy carries the pointers to the element data along, so the caller must release the
        // record with free_ujo_node_info().
        return record;
    }
};

TEST_F(NodeInfo, ADsnNameFillsTheSerialAndTheElementsTheirModels) {
    mesh_if_node_info r = build(" | .nodes[1].name = \"DSN:G0A1B2C3D4E5F6H7\"");
    EXPECT_EQ(r.has_dsn, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.dsn), 16), "G0A1B2C3D4E5F6H7");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.company_id, 0x0211);
    EXPECT_EQ(r.product_id, 0x0001);
    EXPECT_EQ(r.version_id, 0x0001);
    ASSERT_EQ(r.element_count, 2);
    EXPECT_EQ(r.elements[0].primary, 1);
    EXPECT_EQ(r.elements[0].address, kNode);
    EXPECT_EQ(r.elements[0].generic_caps, 1u);  // OnOff server bound to key 0
    EXPECT_EQ(r.elements[0].lighting_caps, 0u);
    ASSERT_EQ(r.elements[0].sig_model_count, 3);
    EXPECT_EQ(r.elements[0].sig_models[0], 0x1000);
    EXPECT_EQ(r.elements[0].sig_models[1], 0x0002);
    EXPECT_EQ(r.elements[0].sig_models[2], 0x0000);
    EXPECT_EQ(r.elements[0].vendor_model_count, 0);
    EXPECT_EQ(r.elements[1].primary, 0);
    EXPECT_EQ(r.elements[1].address, kNode + 1);
    EXPECT_EQ(r.elements[1].sig_model_count, 0);
    // An element without models has a null list, not an empty allocation.
    EXPECT_EQ(r.elements[1].sig_models, nullptr);
    free_ujo_node_info(&r);
}

TEST(NodeInfoNames, NoNameAnotherOrAShortOneLeavesTheSerialZero) {
    const uint8_t zero[16] = {};
    // After the prefix, shortDsn has 5 characters and is refused. The last name has 19, of which
    // the first 16 are kept and XYZ is cut off.
    char lamp[] = "kitchen lamp", shortDsn[] = "DSN:short", dsn[] = "DSN:0123456789abcdefXYZ";
    struct Case {
        char *name;
        uint8_t has_dsn;
    } cases[] = {{nullptr, 0}, {lamp, 0}, {shortDsn, 0}, {dsn, 1}};
    for (const Case &c : cases) {
        // A zeroed node has no elements, so the record has none either, and it is still passed to
        // free_ujo_node_info().
        mesh_cdb_node node{};
        node.name = c.name;
        node.has_name = c.name ? 1 : 0;
        mesh_if_node_info r{};
        ASSERT_EQ(get_ujo_node_info_from_cdb_node(&r, &node), 0);
        EXPECT_EQ(r.has_dsn, c.has_dsn) << (c.name ? c.name : "(none)");
        if (c.has_dsn) EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.dsn), 16), "0123456789abcdef");
        else EXPECT_EQ(std::memcmp(r.dsn, zero, 16), 0);
        EXPECT_EQ(r.element_count, 0);
        free_ujo_node_info(&r);
    }
    EXPECT_EQ(get_ujo_node_info_from_cdb_node(nullptr, nullptr), 1);
}

}  // namespace
