// GATT links to real meshnode processes on the simulated radio, with the
// manager started the way the service starts it: bring-up to ready, proxy
// filters set through the stack, proxy PDU segmentation at MTU 69, write
// order, disconnects from either side and preemption with three links.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manager_thread.h"
#include "mesh_air_base.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_persist.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using meshtest::onManager;
using port::testing::eventually;
using port::testing::ProgramSession;

// Runs the GATT client interface end to end: a test asks the manager for links through onManager,
// and the manager reaches node processes over a shared air program. The three client callbacks
// append records to one global list, which the tests poll through seen, has and first inside
// eventually. The fixture brings things up in a fixed order: virtual time, the air program, its
// socket variable, the manager, then nodes and clients. A return of 0 from a request means just
// that it was accepted; its outcome is read from the list or the captured log.
struct Call {
    char kind;
    uint8_t client;
    // The link's number, which is also its index in gatt_links; 0 when the connection attempt
    // failed.
    uint16_t handle;
    int32_t status;
    // Filled from filter statuses; connect and disconnect records carry 0 here.
    uint16_t listSize;
};
// Taken by record and seen, so that an append cannot move the vector's storage while a polling
// test is copying it.
std::mutex callsMutex;
std::vector<Call> calls;

void record(const Call &c) {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(c);
}
void onConnect(uint8_t client, uint16_t handle, int32_t status, const uint8_t *) {
    record({'c', client, handle, status, 0});
}
void onDisconnect(uint8_t client, uint16_t handle, int32_t status, const uint8_t *) {
    record({'d', client, handle, status, 0});
}
void onFilter(uint8_t client, uint16_t, uint16_t, uint16_t handle, int32_t status, uint8_t, uint16_t size) {
    record({'f', client, handle, status, size});
}

// Returns a copy made under the lock, so callers can loop over it without holding the lock; two
// calls in a row may differ in length.
std::vector<Call> seen() {
    std::lock_guard<std::mutex> lock(callsMutex);
    return calls;
}
// A listSize of 0xFFFF matches any size. The status must match exactly, so has('c', a) stays false
// after a failed attempt, which is recorded with -1.
bool has(char kind, uint8_t client, int32_t status = 0, uint16_t listSize = 0xFFFF) {
    for (const Call &c : seen())
        if (c.kind == kind && c.client == client && c.status == status && (listSize == 0xFFFF || c.listSize == listSize))
            return true;
    return false;
}
// Gives the earliest match whatever its status, or an all-zero record when there is none. That
// handle 0 would look like a failed connect, so the tests wait with has before they call this.
Call first(char kind, uint8_t client) {
    for (const Call &c : seen())
        if (c.kind == kind && c.client == client) return c;
    return {0, 0, 0, 0, 0};
}

// -1 means that onInit has not run yet; SetUp puts it back before each start because the value
// outlives a test.
std::atomic<int> initStatus{-1};
void onInit(int s) { initStatus = s; }

constexpr char kProxyUuid[] = "11111111222222223333333344444444";
// The same address that startNetworkAndProxy passes to the node as text, c0:00:00:00:00:10, first
// byte first. The two must stay equal, or connect asks for a device that is not on the air.
const uint8_t kProxy[6] = {0xC0, 0, 0, 0, 0, 0x10};

class MeshGattOnAir : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);  // the 5000 ms pauses after each connection
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<ProgramSession>(MESHAIR_PROGRAM, std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        // The node command lines carry no socket path, so it goes into the environment, before the
        // manager or a node starts.
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        initStatus = -1;
        ASSERT_EQ(mesh_mgr_if_start(), 0);
        int block = 0;
        ASSERT_EQ(mesh_mgr_if_init(onInit, &block), 0);
        // The 0 returned by init is not the final result; that comes later through onInit, so wait
        // for it and then check it.
        ASSERT_TRUE(eventually([] { return initStatus.load() != -1; }));
        ASSERT_EQ(initStatus.load(), 0);
        // The list is global: a record left by the previous test with the same client id would
        // satisfy has before anything had happened.
        calls.clear();
    }
    // Takes things down in the reverse order: the manager while its peers still run, then the
    // nodes, then the air program that joins them, and virtual time last.
    void TearDown() override {
        mesh_mgr_if_deinit();
        for (auto &node : nodes_)
            if (node->running()) node->send("quit"), node->finish();
        unsetenv("MESHAIR_SOCKET");
        // air_ is still null if SetUp stopped before creating it, so it is tested first. The comma
        // keeps both calls under the if.
        if (air_ && air_->running()) air_->send("quit"), air_->finish();
        blemeshOsal_virtualTimeEnable(0);
        PortRootTest::TearDown();
    }
    // The home database as the network, and a proxy node from it on the air.
    void startNetworkAndProxy() {
        const std::string cdb = std::string(MESHMGR_DB_FIXTURES) + "/home.json";
        // A failed ASSERT inside this lambda leaves the lambda alone, not startNetworkAndProxy.
        ASSERT_TRUE(onManager([&] {
            mesh_cdb *loaded = nullptr;
            ASSERT_EQ(mesh_cdb_load_file(&loaded, cdb.c_str(), nullptr), MESH_CDB_SUCCESS);
            ASSERT_EQ(mesh_cdb_set(loaded), MESH_CDB_SUCCESS);
            const uint8_t speaker[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                         0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
            mesh_cdb_load_tessel_info(loaded, speaker);
            // The pdb is all zero, so the network restored here comes from the database file.
            mesh_pdb pdb{};
            ASSERT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(speaker, &pdb), 0);
        }));
        // The node is given the same database file as the manager, so both ends work from one
        // network.
        start({"--cdb", cdb, "--uuid", kProxyUuid, "--bdaddr", "c0:00:00:00:00:10"});
    }
    // The returned reference stays valid when more nodes are started, because nodes_ holds
    // pointers and growing it does not move the sessions. The check is an EXPECT since ASSERT
    // cannot be used in a function that returns a value.
    ProgramSession &start(const std::vector<std::string> &args) {
        nodes_.push_back(std::make_unique<ProgramSession>(MESHNODE_PROGRAM, args));
        EXPECT_FALSE(nodes_.back()->waitFor("ready").empty());
        return *nodes_.back();
    }
    // Returns 0 if registration fails, which is not a valid client id.
    uint8_t client() {
        uint8_t id = 0;
        EXPECT_TRUE(onManager([&] { EXPECT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), 0); }));
        return id;
    }
    // A lower number is a more important priority. The default service 0x1828 is the Mesh Proxy
    // Service; 0x1827, used for nodes without a network, is the Mesh Provisioning Service.
    void connect(uint8_t id, const uint8_t *bda, uint32_t priority = 2, uint16_t service = 0x1828) {
        ASSERT_TRUE(onManager([&] { EXPECT_EQ(mesh_mgr_gatt_connect(id, bda, service, priority, 30), 0); }));
    }
    void addFilter(uint8_t id, uint16_t handle, const std::vector<uint16_t> &addresses) {
        ASSERT_TRUE(onManager([&] {
            EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(id, handle, 0, addresses.data(), uint32_t(addresses.size())),
                      0);
        }));
    }
    // Needed before connecting to a device without a link when another connection came just
    // before; joining a ready link needs no pause.
    void pause() {  // the scheduler's rest after a connection
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(MESH_MGR_GATT_BACKOFF_MS), 0);
    }
    std::string socket_;
    std::unique_ptr<ProgramSession> air_;
    std::vector<std::unique_ptr<ProgramSession>> nodes_;
};

TEST_F(MeshGattOnAir, AProxyLinkComesUpAndItsFilterIsSetThroughTheStack) {
    port::testing::LogCapture log;
    startNetworkAndProxy();
    const uint8_t a = client(), b = client();
    connect(a, kProxy);
    ASSERT_TRUE(eventually([&] { return has('c', a); })) << log.dump();
    EXPECT_EQ(first('c', a).handle, 1);
    EXPECT_TRUE(log.contains("min mtu = 69 will be used as connection mtu"));
    EXPECT_TRUE(log.contains("all characteristics notification are enabled"));
    addFilter(a, 1, {0xD000, 0x0001});
    ASSERT_TRUE(eventually([&] { return has('f', a, 0, 2); })) << log.dump();

    connect(b, kProxy);  // the same device: straight to the ready link
    ASSERT_TRUE(eventually([&] { return has('c', b); }));
    EXPECT_EQ(first('c', b).handle, 1);
    // Taken after the first filter is confirmed, so a rise in the count could come only from the
    // second client's request.
    const int writes = log.count("gatt write characteristic");
    addFilter(b, 1, {0xD000});
    // The second client asked for one address and still gets size 10, so the size is not worked
    // out from its own request.
    ASSERT_TRUE(eventually([&] { return has('f', b, 0, 10); }));  // the stored status
    EXPECT_EQ(log.count("gatt write characteristic"), writes);    // nothing sent to the node
}

TEST_F(MeshGattOnAir, WritesGoOneAtATimeInOrder) {
    port::testing::LogCapture log;
    startNetworkAndProxy();
    const uint8_t a = client();
    connect(a, kProxy);
    ASSERT_TRUE(eventually([&] { return has('c', a); })) << log.dump();
    // Three proxy PDUs handed over in one turn: the first is written, the
    // others wait for the completions (the node drops them as malformed).
    ASSERT_TRUE(onManager([] {
        for (uint8_t i = 1; i <= 3; ++i) {
            // The first byte 0x00 marks a complete, unsegmented network PDU. The repeated i makes
            // each packet recognisable in the log: i = 2 appears as 00e0020202.
            const uint8_t pdu[] = {0x00, 0xE0, i, i, i};
            EXPECT_EQ(mesh_mgr_gatt_send(1, pdu, sizeof pdu, nullptr), 0);
        }
    }));
    // Two and not three, because the first PDU is written under the "queue is empty" message
    // checked next.
    ASSERT_TRUE(eventually([&] { return log.count("gatt send queue is not empty. gatt write characteristic") == 2; }))
        << log.dump();
    EXPECT_TRUE(log.contains("gatt send queue is empty. gatt write characteristic. conn_handle = 1, "
                             "service_uuid = 0x1828, char_uuid = 0x2add, data = 00e0010101"));
    EXPECT_TRUE(log.containsAll({"gatt send queue is not empty", "data = 00e0020202"}));
    EXPECT_TRUE(log.containsAll({"gatt send queue is not empty", "data = 00e0030303"}));
    const std::string all = log.dump();
    // find returns npos for missing text, which would make this comparison pass wrongly if the
    // third packet were absent; the checks above rule that out.
    EXPECT_LT(all.find("data = 00e0020202"), all.find("data = 00e0030303"));
    EXPECT_FALSE(log.contains("gatt write charateristic failed"));
    // A filter as long as one network PDU carries (five addresses).
    addFilter(a, 1, {0xD000, 0x0001, 0x0002, 0x0003, 0x0004});
    // Also shows that the link still works after the three malformed PDUs.
    ASSERT_TRUE(eventually([&] { return has('f', a, 0, 5); })) << log.dump();
}

TEST_F(MeshGattOnAir, TheLastClientsDisconnectTearsTheLinkDownAndADropReleasesAll) {
    port::testing::LogCapture log;
    startNetworkAndProxy();
    const uint8_t a = client(), b = client();
    connect(a, kProxy);
    ASSERT_TRUE(eventually([&] { return has('c', a); })) << log.dump();
    connect(b, kProxy);
    ASSERT_TRUE(eventually([&] { return has('c', b); }));
    ASSERT_TRUE(onManager([&] { EXPECT_EQ(mesh_mgr_gatt_disconnect(a, 1), 0); }));
    ASSERT_TRUE(eventually([&] { return has('d', a); }));  // at once, the link stays
    // Link records are read on the manager thread, which is the one that changes them.
    ASSERT_TRUE(onManager([&] { EXPECT_EQ(gatt_links[1].state, uint32_t(GATT_READY)); }));
    ASSERT_TRUE(onManager([&] { EXPECT_EQ(mesh_mgr_gatt_disconnect(b, 1), 0); }));
    ASSERT_TRUE(eventually([&] { return has('d', b); })) << log.dump();
    EXPECT_TRUE(log.contains("gatt disconnect succeed"));
    EXPECT_TRUE(log.contains("gatt is freed. gatt_handle = 1"));

    // Virtual time has not moved since the first connection, so without this the new request would
    // sit in the back-off.
    pause();
    connect(a, kProxy);
    // Four records (c, c, d, d) are already there, so the size test holds from the start and the
    // wait really ends when a new 'c' is last.
    ASSERT_TRUE(eventually([&] { return seen().size() >= 3 && seen().back().kind == 'c'; })) << log.dump();
    ASSERT_NO_FATAL_FAILURE(meshtest::dropFromNode(*nodes_[0], 1));  // the node ends the link
    ASSERT_TRUE(eventually([&] { return seen().back().kind == 'd'; })) << log.dump();
    EXPECT_EQ(seen().back().status, 0);
    // The callback is not taken as proof that the record is free, so in_use is polled as well.
    ASSERT_TRUE(eventually([&] {
        bool freed = false;
        onManager([&] { freed = !gatt_links[1].in_use; });
        return freed;
    }));
}

// Packets handed over just before the last client's disconnect (an update's
// final cancel) are all written before the link goes down.
TEST_F(MeshGattOnAir, TheLastClientsDisconnectComesAfterThePacketsItQueued) {
    port::testing::LogCapture log;
    startNetworkAndProxy();
    const uint8_t a = client();
    connect(a, kProxy);
    ASSERT_TRUE(eventually([&] { return has('c', a); })) << log.dump();
    ASSERT_TRUE(onManager([&] {
        for (uint8_t i = 1; i <= 3; ++i) {
            const uint8_t pdu[] = {0x00, 0xE0, i, i, i};
            EXPECT_EQ(mesh_mgr_gatt_send(1, pdu, sizeof pdu, nullptr), 0);
        }
        // Runs in the same manager turn as the sends, so no write completion can be handled in
        // between and packets are still queued when the last client leaves.
        EXPECT_EQ(mesh_mgr_gatt_disconnect(a, 1), 0);
        EXPECT_EQ(gatt_links[1].state, uint32_t(GATT_READY));
    }));
    ASSERT_TRUE(eventually([&] { return has('d', a); })) << log.dump();
    EXPECT_TRUE(log.contains("gatt disconnect waits for the queued packets. gatt_handle = 1"));
    EXPECT_TRUE(log.contains("queued packets written, disconnecting. gatt_handle = 1"));
    EXPECT_FALSE(log.contains("dropping unsent packet"));
    const std::string all = log.dump();
    // The full stop in the second text matters: the earlier message "gatt disconnect waits for"
    // must not match.
    EXPECT_LT(all.find("data = 00e0030303"), all.find("gatt disconnect. gatt_handle = 1"));
}

TEST_F(MeshGattOnAir, ThreeFailedAttemptsToAnAbsentDevice) {
    port::testing::LogCapture log;
    const uint8_t a = client();
    const uint8_t absent[6] = {0xC0, 0, 0, 0, 0, 0x77};
    connect(a, absent);
    // Virtual time is not advanced, so the three attempts end by reported failures and follow each
    // other without a back-off.
    ASSERT_TRUE(eventually([&] { return has('c', a, -1); })) << log.dump();
    EXPECT_EQ(first('c', a).handle, 0);
    EXPECT_EQ(log.count("initiate connect request. bda = C0:00:00:00:00:77"), 3);
}

TEST_F(MeshGattOnAir, APriorityOneRequestPreemptsTheLinkHeldAtPriorityThree) {
    port::testing::LogCapture log;
    const char *addresses[4] = {"c0:00:00:00:00:21", "c0:00:00:00:00:22", "c0:00:00:00:00:23", "c0:00:00:00:00:24"};
    const char *uuids[4] = {"a0000000000000000000000000000001", "a0000000000000000000000000000002",
                            "a0000000000000000000000000000003", "a0000000000000000000000000000004"};
    // Started without a database and reached through the provisioning service, so this test loads
    // no network.
    for (int i = 0; i < 4; ++i) start({"--uuid", uuids[i], "--bdaddr", addresses[i]});
    const uint8_t bda[4][6] = {{0xC0, 0, 0, 0, 0, 0x21}, {0xC0, 0, 0, 0, 0, 0x22}, {0xC0, 0, 0, 0, 0, 0x23},
                               {0xC0, 0, 0, 0, 0, 0x24}};
    // The second link is the only one that a priority 1 request may displace; the other two are
    // held at 0.
    const uint32_t priorities[3] = {0, 3, 0};
    uint8_t held[3];
    for (int i = 0; i < 3; ++i) {
        held[i] = client();
        connect(held[i], bda[i], priorities[i], 0x1827);
        if (i > 0) {  // the scheduler rests 5000 ms after the previous connection
            // For i = 1 this gives '2', the last digit of C0:00:00:00:00:22, which is bda[1].
            const std::string attempt = std::string("initiate connect request. bda = C0:00:00:00:00:2") + char('1' + i);
            // An empty task serves as a barrier: once it has run, the scheduler has had its turn,
            // so a missing attempt means waiting and not lateness.
            ASSERT_TRUE(onManager([] {}));
            EXPECT_FALSE(log.contains(attempt));
            // Stops 10 ms short of the back-off to show that it is not cut short; pause then
            // carries the clock past its end.
            ASSERT_EQ(blemeshOsal_virtualTimeAdvance(MESH_MGR_GATT_BACKOFF_MS - 10), 0);
            ASSERT_TRUE(onManager([] {}));
            EXPECT_FALSE(log.contains(attempt));
            pause();
        }
        ASSERT_TRUE(eventually([&] { return has('c', held[i]); })) << log.dump();
        EXPECT_EQ(first('c', held[i]).handle, i + 1);
    }
    pause();
    const uint8_t waiting = client();
    connect(waiting, bda[3], 1, 0x1827);  // link 2, held only at priority 3, gives way
    ASSERT_TRUE(eventually([&] { return has('d', held[1]); })) << log.dump();
    ASSERT_TRUE(eventually([&] { return has('c', waiting); })) << log.dump();
    // The new link takes over the record just freed, so it gets handle 2 and not a fourth one.
    EXPECT_EQ(first('c', waiting).handle, 2);
    EXPECT_FALSE(has('d', held[0]));
    EXPECT_FALSE(has('d', held[2]));
}

}  // namespace
