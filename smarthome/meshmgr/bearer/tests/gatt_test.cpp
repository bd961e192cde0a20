// The GATT connection scheduler and link machine on the manager thread
// under virtual time, with no radio: connection results, link records and
// Bluetooth reports are given by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manager_thread.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

using meshtest::onManager;

// Calls the manager's GATT entry points directly and plays the part of the Bluetooth stack by
// handing in connection, MTU, database and write reports. Work goes through run, which does not
// return until the manager thread has handled it, so the callback list and the log can be checked
// straight afterwards. Tests about existing links skip the bring-up: placeLink writes the records
// into gatt_links in whatever state is wanted. Disconnects and writes are refused for lack of a
// radio, so those paths end in their failure branches, while a connection attempt stays open until
// a test reports a result or advances virtual time to the time-out.
struct Call {
    char kind;  // 'c' connect, 'd' disconnect, 'f' filter status
    uint8_t client;
    // 0 in a connect record that reports failure, otherwise the link's index in gatt_links.
    uint16_t handle;
    int32_t status;
};
// Has no lock: the callbacks append on the manager thread, and the tests read or clear the list
// after run has waited for that thread.
std::vector<Call> calls;

void onConnect(uint8_t client, uint16_t handle, int32_t status, const uint8_t *) {
    calls.push_back({'c', client, handle, status});
}
void onDisconnect(uint8_t client, uint16_t handle, int32_t status, const uint8_t *) {
    calls.push_back({'d', client, handle, status});
}
void onFilter(uint8_t client, uint16_t, uint16_t, uint16_t handle, int32_t status, uint8_t, uint16_t) {
    calls.push_back({'f', client, handle, status});
}

const uint8_t kA[6] = {0xC0, 0, 0, 0, 0, 0x0A};
const uint8_t kB[6] = {0xC0, 0, 0, 0, 0, 0x0B};

class MeshGatt : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(mesh_mgr_init(), 0);
        // These two must run on the manager thread, so mesh_mgr_init has to come first. Just the
        // timers and the GATT part are started, not the whole service.
        run([] {
            mesh_mgr_timer_init();
            ASSERT_EQ(mesh_mgr_gatt_init(), 0);
        });
        calls.clear();
    }
    void TearDown() override {
        // Must come before mesh_mgr_deinit, while the manager thread can still run it.
        onManager([] { mesh_mgr_gatt_deinit(); });
        mesh_mgr_deinit();
        blemeshOsal_virtualTimeEnable(0);
        PortRootTest::TearDown();
    }
    // Runs `body` on the manager thread and waits until what it posted is delivered.
    template <typename Body>
    void run(Body body) {
        // A failed ASSERT here returns from run alone; the test that called it goes on.
        ASSERT_TRUE(onManager(body));
        ASSERT_TRUE(onManager([] {}));
    }
    // Moves the clock, then waits for the manager thread so that the effects of timers that came
    // due can be checked at once.
    void advance(uint64_t ms) {
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(ms), 0);
        run([] {});
    }
    uint8_t client() {
        uint8_t id = 0;
        run([&] { EXPECT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), 0); });
        return id;
    }
    // Returns the immediate status of the request, not the outcome of the connection, and -1 if
    // the body never ran. Because run also waits for what the request posted, a second connect
    // finds the first one already started.
    int connect(uint8_t id, const uint8_t *bda, uint32_t priority = 2, uint16_t service = 0x1828) {
        int result = -1;
        run([&] { result = mesh_mgr_gatt_connect(id, bda, service, priority, 30); });
        return result;
    }
    // Stands in for the stack's connection report. The tests pass status 0x3e with state 0 for a
    // failed attempt; 0x3e is the Bluetooth error for a connection that could not be established.
    void connResult(const uint8_t *bda, int32_t status, int32_t state, int32_t conn = 7) {
        run([=] { mesh_mgr_gatt_process_conn_state_changed(conn, bda, status, state); });
    }
    // A link in `state` to `bda` held by clients of the given priorities.
    void placeLink(uint16_t handle, const uint8_t *bda, uint32_t state, std::vector<std::pair<uint8_t, uint32_t>> held) {
        run([=] {
            // The connection id is 100 plus the handle, so reports for link 1 must use 101.
            gatt_link_fill(handle, bda, 0x1828, int32_t(100 + handle));
            gatt_links[handle].state = state;
            // Keeps the ready flag in step with the state, as both describe the same link.
            gatt_links[handle].ready = state == GATT_READY;
            // Clients are added in the order given, and callbacks that go to the whole link are
            // expected in that order.
            for (auto &h : held) client_id_list_add(&gatt_links[handle].clients, h.first, h.second, 30);
        });
    }
    // Reads the state on the manager thread, after the work already posted there.
    uint32_t schedulerState() {
        uint32_t s = 0;
        run([&] { s = gatt_scheduler.state; });
        return s;
    }
};

// Counts places in the text where the name occurs, so a longer name that contains it would count
// too. A file that cannot be opened gives 0.
int metricCount(const std::string &name) {
    std::ifstream in(port::metrics::taviraFile());
    std::stringstream text;
    text << in.rdbuf();
    int count = 0;
    for (size_t at = text.str().find(name); at != std::string::npos; at = text.str().find(name, at + 1)) ++count;
    return count;
}

TEST_F(MeshGatt, TwoHundredFiftyFiveClientsAndTheLowestFreeIdReused) {
    port::testing::LogCapture log;
    run([] {
        uint8_t id = 0;
        // Ids run from 1 to 255: the id is a uint8_t and 0 is kept as invalid, so the next
        // registration has no number left.
        for (int i = 1; i <= 255; ++i) {
            ASSERT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), 0);
            ASSERT_EQ(id, i);
        }
        EXPECT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), MESH_MGR_STATUS_NO_RESOURCE);
        // 200 is freed before 7, yet 7 is handed out first: the lowest free id wins, not the one
        // released earliest.
        EXPECT_EQ(mesh_mgr_gatt_deregister(200), 0);
        EXPECT_EQ(mesh_mgr_gatt_deregister(7), 0);
        EXPECT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), 0);
        EXPECT_EQ(id, 7);
        EXPECT_EQ(mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &id), 0);
        EXPECT_EQ(id, 200);
        EXPECT_EQ(mesh_mgr_gatt_register(nullptr, onDisconnect, onFilter, &id), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_deregister(0), MESH_MGR_STATUS_INVALID_PARAM);
    });
    EXPECT_TRUE(log.contains("max gatt client num = 255"));
}

TEST_F(MeshGatt, ConnectRequestsAreChecked) {
    const uint8_t id = client();
    // The order of the rows matters, since each request meets the state left by those above it.
    // The fifth row starts an attempt to kA, the sixth repeats it, and the requests for kB then
    // find the scheduler busy. Priorities 5 and 4 mark the upper limit: 5 is refused, 4 is
    // accepted. 0x1800 is a real Bluetooth service but neither of the two mesh ones.
    struct Case {
        uint8_t client;
        const uint8_t *bda;
        uint16_t service;
        uint32_t priority;
        int expected;
    } cases[] = {
        {id, nullptr, 0x1828, 0, MESH_MGR_STATUS_INVALID_PARAM},
        {0, kA, 0x1828, 0, MESH_MGR_STATUS_INVALID_PARAM},
        {id, kA, 0x1800, 0, MESH_MGR_STATUS_INVALID_PARAM},
        {id, kA, 0x1828, 5, MESH_MGR_STATUS_INVALID_PARAM},
        {id, kA, 0x1828, 4, MESH_MGR_STATUS_SUCCESS},
        {id, kA, 0x1828, 4, MESH_MGR_STATUS_DUPLICATED},  // waiting for the attempt in progress
        {id, kB, 0x1827, 1, MESH_MGR_STATUS_SUCCESS},
        {id, kB, 0x1827, 1, MESH_MGR_STATUS_DUPLICATED},  // queued
    };
    // connect takes the priority before the service, the other way round from the fields of Case.
    for (const Case &c : cases) EXPECT_EQ(connect(c.client, c.bda, c.priority, c.service), c.expected);
    run([&] { EXPECT_EQ(mesh_mgr_gatt_abort(id, nullptr), MESH_MGR_STATUS_INVALID_PARAM); });
    run([&] { EXPECT_EQ(mesh_mgr_gatt_abort(0, kA), MESH_MGR_STATUS_INVALID_PARAM); });
}

TEST_F(MeshGatt, ThreeFailedAttemptsFailEveryWaitingClientAndCountOneMetric) {
    port::testing::LogCapture log;
    const uint8_t first = client(), second = client();
    ASSERT_EQ(connect(first, kA), 0);
    ASSERT_EQ(connect(second, kA), 0);  // joins the attempt in progress
    // The first attempt was started by connect. The first two failure reports each start a retry
    // at once, with no back-off, and the third ends the request, which makes three attempts in
    // all.
    for (int attempt = 0; attempt < 3; ++attempt) connResult(kA, 0x3e, 0);
    EXPECT_TRUE(log.contains("gatt connect retry. retry count = 2"));
    EXPECT_EQ(log.count("initiate connect request. bda = C0:00:00:00:00:0A"), 3);
    ASSERT_EQ(calls.size(), 2u);
    // Clients are told in the order in which they joined the attempt.
    EXPECT_EQ(calls[0].client, first);
    EXPECT_EQ(calls[1].client, second);
    for (const Call &c : calls) {
        EXPECT_EQ(c.kind, 'c');
        EXPECT_EQ(c.handle, 0);
        EXPECT_EQ(c.status, -1);
    }
    // The metric counts failed requests, not attempts or clients: three attempts and two clients
    // still give 1.
    EXPECT_EQ(metricCount("mesh_gatt_connect_failure"), 1);
    // A failed request is followed by a rest too, just as a finished connection is.
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_BACKOFF));
}

TEST_F(MeshGatt, AnAttemptWithoutResultEndsAt10000msAndTheNextWaitsOutTheBackoff) {
    port::testing::LogCapture log;
    const uint8_t id = client();
    ASSERT_EQ(connect(id, kA), 0);
    ASSERT_EQ(connect(id, kB), 0);  // queued behind the attempt
    advance(9999);
    EXPECT_TRUE(calls.empty());
    // The time-out fires at exactly 10000 ms. Unlike a reported failure, it fails the client
    // straight away.
    advance(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, -1);
    EXPECT_EQ(log.count("initiate connect request. bda = C0:00:00:00:00:0A"), 1);  // not retried
    // The back-off is counted from the time-out, so the queued request starts at 15000 ms: 9999 +
    // 1 + 4999 + 1.
    advance(4999);
    EXPECT_FALSE(log.contains("initiate connect request. bda = C0:00:00:00:00:0B"));
    advance(1);
    EXPECT_TRUE(log.contains("initiate connect request. bda = C0:00:00:00:00:0B"));
}

TEST_F(MeshGatt, AbortingTheOnlyWaitingClientCancelsAndAQueuedRequestGoesSilently) {
    port::testing::LogCapture log;
    const uint8_t id = client();
    ASSERT_EQ(connect(id, kA), 0);
    ASSERT_EQ(connect(id, kB), 0);
    // This request has not started, so it is just taken off the list and the attempt to kA goes
    // on.
    run([&] { EXPECT_EQ(mesh_mgr_gatt_abort(id, kB), 0); });
    EXPECT_TRUE(log.contains("conn req is removed from con req list"));
    // No client is left waiting for the running attempt, so it is cancelled, and the scheduler
    // still rests before it is idle again.
    run([&] { EXPECT_EQ(mesh_mgr_gatt_abort(id, kA), 0); });
    EXPECT_TRUE(log.contains("scheduler context refs list is empty"));
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_BACKOFF));
    advance(5000);
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_INIT));
    // A client that aborts is not called back, neither for the queued request nor for the running
    // one.
    EXPECT_TRUE(calls.empty());
}

TEST_F(MeshGatt, PreemptionTakesTheLinkWhoseBestClientIsLeastImportant) {
    port::testing::LogCapture log;
    const uint8_t c[5] = {client(), client(), client(), client(), client()};
    const uint8_t l1[6] = {1, 0, 0, 0, 0, 1}, l2[6] = {1, 0, 0, 0, 0, 2}, l3[6] = {1, 0, 0, 0, 0, 3};
    // Fills all three link records, so a request for a new device can be served only by taking one
    // away.
    placeLink(1, l1, GATT_READY, {{c[0], 0}});
    placeLink(2, l2, GATT_READY, {{c[1], 0}});
    placeLink(3, l3, GATT_READY, {{c[2], 0}});
    // Equal importance is not enough: a request at 0 does not displace a client at 0.
    ASSERT_EQ(connect(c[3], kA, 0), 0);  // all links held at priority 0: it waits
    EXPECT_TRUE(log.contains("preemptable gatt handle is not found"));
    // Still idle and not connecting, because the request stays queued until a record can be had.
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_INIT));
    // Takes the waiting request away, so that the next one is judged alone and not behind an older
    // request for the same device.
    run([&] { EXPECT_EQ(mesh_mgr_gatt_abort(c[3], kA), 0); });

    run([&] {  // link 2 now held only by a priority-3 client
        // Edits the client list in place. This does not wake the scheduler; the new request below
        // does.
        client_id_list_free_all(&gatt_links[2].clients);
        client_id_list_add(&gatt_links[2].clients, c[1], 3, 30);
    });
    // Priority 1 beats the 3 on link 2 but not the 0 on links 1 and 3, so just one link qualifies.
    ASSERT_EQ(connect(c[4], kA, 1), 0);
    // Link 2 is torn down (its disconnect request fails without a radio), its
    // client released, and the freed record serves the request.
    EXPECT_TRUE(log.contains("found available gatt to process conn req. gatt_handle = 2"));
    EXPECT_TRUE(log.contains("initiate connect request. bda = C0:00:00:00:00:0A"));
    // The one callback is the release of the displaced client. The new requester hears nothing
    // yet, as its attempt is still running.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'd');
    EXPECT_EQ(calls[0].client, c[1]);
    EXPECT_EQ(calls[0].handle, 2);
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_CONNECT));
}

TEST_F(MeshGatt, ARequestForALinkedDeviceGoesToTheLink) {
    const uint8_t holder = client(), joiner = client();
    placeLink(1, kA, GATT_READY, {{holder, 2}});
    ASSERT_EQ(connect(joiner, kA), 0);
    ASSERT_EQ(calls.size(), 1u);  // called back at once with the link
    EXPECT_EQ(calls[0].kind, 'c');
    EXPECT_EQ(calls[0].handle, 1);
    EXPECT_EQ(calls[0].status, 0);
    // The joiner is now a client of the link, so asking again is a duplicate even though no
    // request is waiting.
    EXPECT_EQ(connect(joiner, kA), MESH_MGR_STATUS_DUPLICATED);
    // A fresh client is used so that the refusal comes from the service and not from being a
    // duplicate.
    EXPECT_EQ(connect(client(), kA, 2, 0x1827), MESH_MGR_STATUS_INVALID_PARAM);  // other service
    run([&] { EXPECT_EQ(mesh_mgr_gatt_deregister(joiner), MESH_MGR_STATUS_INVALID_PARAM); });  // holds the link
    // The scheduler never left its idle state: joining a link takes no connection attempt and no
    // back-off.
    EXPECT_EQ(schedulerState(), uint32_t(GATT_SCHED_INIT));
}

TEST_F(MeshGatt, TheConnectionMtuIsTheSmallerOfBoth) {
    // One value on each side of the local limit of 69: 23 is used as it is, while 247 is cut down
    // to 69.
    for (int32_t remote : {23, 247}) {
        port::testing::LogCapture log;
        const uint8_t id = client();
        // The record is put in the state where the MTU report is expected. The log is created anew
        // in each pass, so text from the first cannot satisfy the second.
        placeLink(1, kA, GATT_CONFIG_MTU, {{id, 2}});
        run([&] { mesh_mgr_gatt_process_config_mtu(101, 0, remote); });
        const int32_t used = remote < 69 ? remote : 69;
        EXPECT_TRUE(log.contains("local mtu = 69, remote mtu = " + std::to_string(remote) + ", min mtu = " +
                                 std::to_string(used) + " will be used"))
            << log.dump();
        // The next pass places link 1 again with another client, so the record is cleared by hand.
        run([] { gatt_link_reset(&gatt_links[1]); gatt_links[1].state = GATT_INIT; });
    }
}

TEST_F(MeshGatt, AProxyWithoutNotifySupportFailsTheDatabaseCheck) {
    port::testing::LogCapture log;
    const uint8_t id = client();
    placeLink(1, kA, GATT_GET_DB, {{id, 2}});
    // Both characteristics are present and neither supports notification. The check fails on
    // 0x2ADE, which the node uses to send data to the client, so the flag is the reason and not a
    // missing uuid.
    mesh_mgr_ble_characteristic chars[2] = {{0x2ADD, 0}, {0x2ADE, 0}};
    mesh_mgr_ble_service service{0x1828, 2, chars};
    run([&] { mesh_mgr_gatt_process_get_db(101, &service, 1); });
    EXPECT_TRUE(log.contains("characteristic uuid = 0x2ade, is_notify_supported = true is not found"));
    EXPECT_TRUE(log.contains("gatt get db failed. required service uuid or charateristic uuid is not found"));
    // Without a radio the disconnect request fails too: the client is failed and the record freed.
    ASSERT_EQ(calls.size(), 1u);
    // The client gets a failed connect and not a disconnect, because it was never told that the
    // link was up.
    EXPECT_EQ(calls[0].kind, 'c');
    EXPECT_EQ(calls[0].handle, 0);
    EXPECT_EQ(calls[0].status, -1);
    run([] { EXPECT_EQ(gatt_links[1].in_use, 0); });
}

TEST_F(MeshGatt, ReportsForUnknownConnectionsAreRefused) {
    // No link is placed, so connection id 55 matches no record.
    run([] {
        EXPECT_EQ(mesh_mgr_gatt_process_config_mtu(55, 0, 69), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_process_search_complete(55, 0), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_process_get_db(55, nullptr, 1), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_process_conn_state_changed(55, nullptr, 0, 2), MESH_MGR_STATUS_INVALID_PARAM);
        // One byte of real data, so that the first indication is refused for its connection id and
        // not for a null pointer.
        const uint8_t data[1] = {1};
        EXPECT_EQ(mesh_mgr_gatt_process_indication(55, 0x1828, 0x2ADE, data, 1), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_process_indication(55, 0x1828, 0x2ADE, nullptr, 1), MESH_MGR_STATUS_INVALID_PARAM);
    });
}

TEST_F(MeshGatt, HandlesOffsetsAndConnectedDevices) {
    const uint8_t id = client();
    placeLink(1, kA, GATT_READY, {{id, 2}});
    // Record 2 is left empty on purpose, to show that handles keep their numbers while the device
    // list below closes the gap.
    placeLink(3, kB, GATT_SEARCH_SERVICE, {{id, 2}});
    run([&] {
        EXPECT_EQ(mesh_mgr_gatt_get_num_max_handles(), 3);
        // Starts at a value the call cannot give, so the 0 expected next proves that it was
        // written.
        int16_t offset = -5;
        EXPECT_EQ(mesh_mgr_gatt_get_handle_offset(1, &offset), 0);
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(mesh_mgr_gatt_get_handle_offset(3, &offset), 0);
        // The offset is the handle minus one: handle 3 gives 2.
        EXPECT_EQ(offset, 2);
        EXPECT_EQ(mesh_mgr_gatt_get_handle_offset(3, nullptr), MESH_MGR_STATUS_INVALID_PARAM);
        uint16_t handle = 9;
        EXPECT_EQ(mesh_mgr_gatt_get_gatt_handle(kB, &handle), 0);
        EXPECT_EQ(handle, 3);
        const uint8_t none[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(mesh_mgr_gatt_get_gatt_handle(none, &handle), MESH_MGR_STATUS_INTERNAL_ERROR);
        // A failed lookup sets the handle to 0 and does not leave the 3 from the call before.
        EXPECT_EQ(handle, 0);
        uint8_t *addresses = nullptr;
        uint16_t *services = nullptr;
        uint32_t *states = nullptr;
        uint8_t count = 0;
        ASSERT_EQ(mesh_mgr_gatt_connected_devices(&addresses, &services, &states, &count), 0);
        ASSERT_EQ(count, 2);
        // The addresses lie end to end, six bytes each, in handle order. The second entry belongs
        // to handle 3, so the position in these arrays is not the handle.
        EXPECT_EQ(std::memcmp(addresses, kA, 6), 0);
        EXPECT_EQ(std::memcmp(addresses + 6, kB, 6), 0);
        // 2 stands for the ready link and 1 for the one still being brought up.
        EXPECT_EQ(states[0], 2u);
        EXPECT_EQ(states[1], 1u);
        EXPECT_EQ(services[1], 0x1828);
        // The three arrays belong to the caller, who frees each one separately.
        blemeshOsal_heapFree(addresses);
        blemeshOsal_heapFree(services);
        blemeshOsal_heapFree(states);
        EXPECT_EQ(mesh_mgr_gatt_connected_devices(&addresses, &services, nullptr, &count),
                  MESH_MGR_STATUS_INVALID_PARAM);
        // Both calls are refused even though a ready link exists.
        EXPECT_EQ(mesh_mgr_gatt_conn_param_update(), MESH_MGR_STATUS_INTERNAL_ERROR);
        EXPECT_EQ(mesh_mgr_gatt_set_filter_type(), MESH_MGR_STATUS_INTERNAL_ERROR);
    });
}

TEST_F(MeshGatt, FilterRequestsAndStatusesFollowTheLinksService) {
    port::testing::LogCapture log;
    const uint8_t first = client(), second = client(), outsider = client();
    placeLink(1, kA, GATT_READY, {{first, 2}, {second, 2}});
    placeLink(2, kB, GATT_READY, {{first, 2}});
    // placeLink always sets the proxy service, so the second link is turned into a provisioning
    // link by hand.
    run([] { gatt_links[2].service_uuid = 0x1827; });
    const uint16_t addresses[2] = {0xD000, 0x0001};
    run([&] {
        // Each of these four calls breaks one rule: a null list, a link of the wrong service, a
        // client that does not hold the link, and handle 0.
        EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(first, 1, 0, nullptr, 2), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(first, 2, 0, addresses, 2), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(outsider, 1, 0, addresses, 2), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(first, 0, 0, addresses, 2), MESH_MGR_STATUS_INVALID_PARAM);
        // Handle 3 has no link and is an error, while handle 2 has one of the other service: there
        // the status is accepted and ignored.
        EXPECT_EQ(mesh_mgr_gatt_process_filter_status(0, 0x10, 3, 0, 0, 2), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_gatt_process_filter_status(0, 0x10, 2, 0, 0, 2), 0);  // provisioning link: nothing
    });
    EXPECT_TRUE(log.contains("received filter status while gatt is not proxy service"));
    EXPECT_TRUE(calls.empty());
    // This status goes to both clients and is also kept with the link, which the request further
    // down depends on.
    run([] { EXPECT_EQ(mesh_mgr_gatt_process_filter_status(0, 0x10, 1, 0, 0, 2), 0); });
    ASSERT_EQ(calls.size(), 2u);  // every client of the link, oldest first
    EXPECT_EQ(calls[0].client, first);
    EXPECT_EQ(calls[1].client, second);
    calls.clear();
    run([&] { EXPECT_EQ(mesh_mgr_gatt_add_filter_addresses(second, 1, 0, addresses, 2), 0); });
    // Just the asking client is called back; the other one has already had this status.
    ASSERT_EQ(calls.size(), 1u);  // the stored status, nothing sent to the node
    EXPECT_EQ(calls[0].kind, 'f');
    EXPECT_EQ(calls[0].client, second);
    EXPECT_EQ(calls[0].status, 0);
}

TEST_F(MeshGatt, AWaitingPacketWhoseWriteIsRefusedIsDroppedSoTheQueueMovesOn) {
    port::testing::LogCapture log;
    const uint8_t id = client();
    placeLink(1, kA, GATT_READY, {{id, 2}});
    run([] {
        gatt_context &link = gatt_links[1];
        for (uint8_t i = 0; i < 3; ++i) {  // the head in flight, two waiting
            // Zeroed memory leaves next null, which ends the list after the last packet.
            auto *packet = static_cast<gatt_packet *>(blemeshOsal_heapCalloc(1, sizeof(gatt_packet)));
            packet->data[0] = uint8_t(0xA0 + i);
            packet->length = 1;
            // True for the first packet alone, which marks it as handed to the radio and waiting
            // for its completion.
            packet->sent = i == 0;
            *link.send_tail = packet;
            // send_tail holds the address of the pointer where the next packet is to be linked, so
            // appending works the same for an empty queue and a filled one.
            link.send_tail = &packet->next;
        }
        // Without a radio every write is refused.
        EXPECT_EQ(mesh_mgr_gatt_process_write_complete_cb(101, 0, 0x1828, 0x2ADD), 0);
        // One completion empties the whole queue: a0 is finished, a1 is refused and dropped, and
        // that moves on to a2, which goes the same way. If a refused packet stayed at the head, no
        // later completion would come to move it.
        EXPECT_EQ(link.send_head, nullptr);
    });
    EXPECT_TRUE(log.contains("dropping unsent packet. gatt_handle = 1, data = a1, len = 1"));
    EXPECT_TRUE(log.contains("dropping unsent packet. gatt_handle = 1, data = a2, len = 1"));
}

// The last client's disconnect lets what is queued be written first; a
// write that never completes holds the link only until the drain time-out,
// and a client joining meanwhile keeps the link up.
TEST_F(MeshGatt, ADisconnectWithPacketsQueuedWaitsForThemAtMostTheDrainTimeOut) {
    // The two passes differ just in whether a second client arrives during the wait, so most
    // checks below compare against joinerComes.
    for (const bool joinerComes : {false, true}) {
        SCOPED_TRACE(joinerComes ? "a client joins" : "nobody joins");
        port::testing::LogCapture log;
        calls.clear();
        // Earlier clients are not deregistered, so each pass gets a new id and the search for the
        // holder's callback cannot match an old one.
        const uint8_t holder = client();
        placeLink(1, kA, GATT_READY, {{holder, 2}});
        run([] {
            auto *packet = static_cast<gatt_packet *>(blemeshOsal_heapCalloc(1, sizeof(gatt_packet)));
            packet->data[0] = 0xA0;
            packet->length = 1;
            packet->sent = 1;  // in flight; its completion never comes
            *gatt_links[1].send_tail = packet;
            gatt_links[1].send_tail = &packet->next;
        });
        // Accepted with 0 although the link stays up for now, because a packet is still in flight.
        run([&] { EXPECT_EQ(mesh_mgr_gatt_disconnect(holder, 1), 0); });
        EXPECT_TRUE(log.contains("gatt disconnect waits for the queued packets. gatt_handle = 1"));
        if (joinerComes) {
            // The link is still ready while it waits, so the newcomer joins it directly and no new
            // attempt is made.
            ASSERT_EQ(connect(client(), kA), 0);
        }
        // One millisecond before the limit nothing has changed in either pass: the link is ready
        // and the packet is kept.
        advance(MESH_MGR_GATT_DRAIN_TIMEOUT_MS - 1);
        uint32_t state = 0;
        run([&] { state = gatt_links[1].state; });
        EXPECT_EQ(state, uint32_t(GATT_READY));
        EXPECT_FALSE(log.contains("dropping unsent packet"));
        advance(1);
        run([&] { state = gatt_links[1].state; });
        // Without a radio the disconnect itself is refused: the link is freed
        // and its clients released.
        EXPECT_EQ(state == GATT_READY, joinerComes);
        // With a joiner the time-out passes without effect: no disconnect, no dropped packet and
        // no callback to the holder.
        EXPECT_EQ(log.contains("queued packets not written in time, disconnecting"), !joinerComes);
        EXPECT_EQ(log.contains("dropping unsent packet. gatt_handle = 1, data = a0, len = 1"), !joinerComes);
        const bool released = std::any_of(calls.begin(), calls.end(),
                                          [&](const Call &c) { return c.kind == 'd' && c.client == holder; });
        EXPECT_EQ(released, !joinerComes);
        // After the joining pass the link is still up with its clients and its unfinished packet,
        // so it is cleared by hand before TearDown.
        run([] {
            gatt_link_reset(&gatt_links[1]);
            gatt_links[1].state = GATT_INIT;
        });
    }
}

}  // namespace
