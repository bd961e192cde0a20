// The health client against meshnode processes on the simulated radio,
// under virtual time: faults read, cleared and tested, requests for one node
// queued, a group request followed per node, time-outs, node removal, and
// the client's own refusals.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mesh_mgr_adapter.h"
#include "mesh_mgr_health.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_timer.h"
#include "port/testing/log_capture.h"
#include "topology_air.h"

namespace {

using meshtest::MeshNode;
using meshtest::onManager;
using meshtest::TopologyOnAir;

constexpr uint16_t A = 0x40, B = 0x41, C = 0x42;
constexpr char kOwnCompany[] = "aa";  // the nodes' company in the database

struct Result {
    uint8_t status;
    uint16_t address;
    uint8_t kind;
    std::vector<uint8_t> faults;
    mesh_mgr_timestamp_t at{};  // virtual time of the report, not compared
    bool operator==(const Result &o) const {
        return status == o.status && address == o.address && kind == o.kind && faults == o.faults;
    }
};
std::ostream &operator<<(std::ostream &os, const Result &r) {
    os << "{status " << int(r.status) << " addr " << r.address << " kind " << int(r.kind) << " faults";
    for (uint8_t f : r.faults) os << " " << int(f);
    return os << "}";
}

std::mutex resultsMutex;
std::vector<Result> results;
std::vector<Result> secondResults;

void onStatus(uint8_t status, uint16_t address, uint8_t kind, uint8_t test_id, const uint8_t *faults,
              uint8_t count) {
    EXPECT_EQ(test_id, 0);
    mesh_mgr_timestamp_t now{};
    mesh_mgr_timestamp(&now);
    std::lock_guard<std::mutex> lock(resultsMutex);
    results.push_back({status, address, kind, std::vector<uint8_t>(faults, faults + count), now});
}
void onStatusToo(uint8_t status, uint16_t address, uint8_t kind, uint8_t, const uint8_t *faults, uint8_t count) {
    std::lock_guard<std::mutex> lock(resultsMutex);
    secondResults.push_back({status, address, kind, std::vector<uint8_t>(faults, faults + count)});
}
void onStatus3(uint8_t, uint16_t, uint8_t, uint8_t, const uint8_t *, uint8_t) {}
void onStatus4(uint8_t, uint16_t, uint8_t, uint8_t, const uint8_t *, uint8_t) {}
void onStatus5(uint8_t, uint16_t, uint8_t, uint8_t, const uint8_t *, uint8_t) {}

// Whoever drives the client hands it the stack's fault statuses.
void toHealthClient(uint16_t source, uint8_t test_id, uint16_t company, const uint8_t *faults, uint16_t count,
                    const uint8_t *) {
    mesh_mgr_health_fault_done(source, test_id, company, faults, count);
}

class Health : public TopologyOnAir {
protected:
    void SetUp() override {
        TopologyOnAir::SetUp();
        std::lock_guard<std::mutex> lock(resultsMutex);
        results.clear();
        secondResults.clear();
    }
    void TearDown() override {
        onManager([this] {
            mesh_mgr_health_deinit();
            if (saved_) mesh_mgr_gateway_cb.mesh_health_fault_status_cb = saved_;
            init_node_mgr();
            mesh_mgr_adv_scan(0);
        });
        // A radio report still queued when the manager stops is dropped
        // without its record, so the air is silenced first.
        for (auto &node : nodes_)
            if (node->running()) node->send("quit"), node->finish();
        onManager([] {});
        onManager([] {});
        TopologyOnAir::TearDown();
    }
    // The nodes as configured records of the node manager, then the client
    // initialised with the first callback registered and fed the answers.
    void startClient(const std::vector<uint16_t> &addresses) {
        ASSERT_TRUE(onManager([&] {
            init_node_mgr();
            for (size_t i = 0; i < addresses.size(); ++i) {
                node_list[i].address = addresses[i];
                node_list[i].in_use = 1;
                node_list[i].provisioned = 1;
            }
            saved_ = mesh_mgr_gateway_cb.mesh_health_fault_status_cb;
            mesh_mgr_gateway_cb.mesh_health_fault_status_cb = toHealthClient;
            ASSERT_EQ(mesh_mgr_health_init(), MESH_MGR_STATUS_SUCCESS);
            ASSERT_EQ(mesh_mgr_health_add_status_callback(onStatus), MESH_MGR_STATUS_SUCCESS);
        }));
    }
    int call(int (*request)(uint16_t), uint16_t address) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = request(address); }));
        return r;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(resultsMutex);
        return results.size();
    }
    std::vector<Result> taken() {
        std::lock_guard<std::mutex> lock(resultsMutex);
        return results;
    }
    bool waitResults(size_t n, uint64_t limitMs = 2000) {
        return runUntil([&] { return count() >= n; }, limitMs, 10);
    }
    void fault(size_t node, int code) {
        const std::string line = "fault " + std::to_string(code);
        nodes_[node]->send(line);
        ASSERT_FALSE(nodes_[node]->waitFor("ok " + line).empty());
    }
    void mute(size_t node) {
        nodes_[node]->send("script mute");
        ASSERT_FALSE(nodes_[node]->waitFor("ok script mute").empty());
    }
    void (*saved_)(uint16_t, uint8_t, uint16_t, const uint8_t *, uint16_t, const uint8_t *) = nullptr;
};

MeshNode own(uint16_t addr) { return {addr, false, kOwnCompany}; }

TEST_F(Health, FaultsAreReadTestedAndCleared) {
    build({{own(A)}, {A}, {}});
    startClient({A});
    fault(0, 5);
    fault(0, 7);
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(waitResults(1));
    ASSERT_EQ(call(mesh_mgr_health_fault_test, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(waitResults(2));
    ASSERT_EQ(call(mesh_mgr_health_fault_clear, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(waitResults(3));
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(waitResults(4));
    EXPECT_EQ(taken(), (std::vector<Result>{{0, A, 0, {5, 7}}, {0, A, 2, {5, 7}}, {0, A, 1, {}}, {0, A, 0, {}}}));
    EXPECT_FALSE(nodes_[0]->waitFor("faults cleared").empty());
}

TEST_F(Health, ASecondRequestForANodeWaitsForTheFirstAnswer) {
    port::testing::LogCapture log;
    build({{own(A)}, {A}, {}});
    startClient({A});
    fault(0, 9);
    // Both in one turn of the manager thread, before any answer can come.
    ASSERT_TRUE(onManager([&] {
        EXPECT_EQ(mesh_mgr_health_fault_get(A), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_fault_test(A), MESH_MGR_STATUS_SUCCESS);
        // Only the first went out.
        EXPECT_EQ(log.count("health event node = 0x0040 state = 0, event = 0"), 1);
        EXPECT_EQ(log.count("health event node = 0x0040 state = 0, event = 2"), 0);
    }));
    EXPECT_TRUE(log.contains("push command and return"));
    ASSERT_TRUE(waitResults(2));
    EXPECT_EQ(log.count("health event node = 0x0040 state = 0, event = 2"), 1);
    EXPECT_EQ(taken(), (std::vector<Result>{{0, A, 0, {9}}, {0, A, 2, {9}}}));
}

TEST_F(Health, AGroupRequestIsSentOnceAndReportedPerNodeWithTimeOuts) {
    port::testing::LogCapture log;
    // A and B register faults under company 0, which a group request asks
    // for; C only under its own, so it stays silent.
    build({{{A}, {B}, own(C)}, {A, B, C}, {}});
    startClient({A, B, C});
    fault(0, 1);
    mesh_mgr_timestamp_t sent{};
    ASSERT_TRUE(onManager([&] { mesh_mgr_timestamp(&sent); }));
    ASSERT_EQ(call(mesh_mgr_health_fault_get, MESH_MGR_HEALTH_GROUP_ADDR), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(log.count("health event node = 0xc000 state = 0, event = 0"), 1);
    EXPECT_FALSE(log.contains("health event node = 0x0040 state = 0, event = 0"));
    ASSERT_TRUE(waitResults(3, 3000));
    auto got = taken();
    ASSERT_EQ(got.size(), 3u);
    std::sort(got.begin(), got.end(), [](const Result &x, const Result &y) { return x.address < y.address; });
    EXPECT_EQ(got, (std::vector<Result>{{0, A, 0, {1}}, {0, B, 0, {}}, {MESH_MGR_STATUS_TIME_OUT, C, 0, {}}}));
    // C's time-out came 2500 ms after the request (the test steps virtual time by 10 ms).
    uint32_t waited = 0;
    ASSERT_EQ(mesh_mgr_timestamp_diff_ms(got[2].at, sent, &waited), 0);
    EXPECT_GE(waited, 2499u);
    EXPECT_LT(waited, 2520u);
    EXPECT_EQ(log.count("health event node = 0xc000"), 1);
    // Nothing waits any more: a request to one node runs at once.
    ASSERT_EQ(call(mesh_mgr_health_fault_get, C), MESH_MGR_STATUS_SUCCESS);
    EXPECT_FALSE(log.contains("push command and return"));
}

TEST_F(Health, AGroupRequestWaitsForANodeStillBusyThenCoversItToo) {
    port::testing::LogCapture log;
    build({{own(A), {B}}, {A, B}, {}});
    startClient({A, B});
    mute(0);
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(call(mesh_mgr_health_fault_test, MESH_MGR_HEALTH_GROUP_ADDR), MESH_MGR_STATUS_SUCCESS);
    EXPECT_TRUE(log.contains("push command and return"));
    EXPECT_FALSE(runUntil([&] { return count() >= 1; }, 2400, 100));
    EXPECT_FALSE(log.contains("health event node = 0xc000"));
    // A's time-out lets the group request go out; B answers it, muted A times out again.
    ASSERT_TRUE(waitResults(2, 1000));
    EXPECT_EQ(log.count("health event node = 0xc000 state = 0, event = 2"), 1);
    ASSERT_TRUE(waitResults(3, 3000));
    EXPECT_EQ(taken(), (std::vector<Result>{{MESH_MGR_STATUS_TIME_OUT, A, 0, {}},
                                            {0, B, 2, {}},
                                            {MESH_MGR_STATUS_TIME_OUT, A, 2, {}}}));
}

TEST_F(Health, AnUnansweredRequestTimesOutAndTheNextOneRuns) {
    build({{own(A)}, {A}, {}});
    startClient({A});
    mute(0);
    ASSERT_EQ(call(mesh_mgr_health_fault_clear, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    EXPECT_FALSE(runUntil([&] { return count() >= 1; }, 2400, 100));
    // The node answers again before the time-out sends the queued request,
    // once the clear has reached it unheard.
    ASSERT_FALSE(nodes_[0]->waitFor("muted 00802f").empty());
    nodes_[0]->send("script normal");
    ASSERT_FALSE(nodes_[0]->waitFor("ok script normal").empty());
    ASSERT_TRUE(waitResults(1, 200));
    ASSERT_TRUE(waitResults(2));
    EXPECT_EQ(taken(), (std::vector<Result>{{MESH_MGR_STATUS_TIME_OUT, A, 1, {}}, {0, A, 0, {}}}));
}

TEST_F(Health, RemovingANodeFailsItsQueuedRequestsAndSendsNothingMore) {
    port::testing::LogCapture log;
    build({{own(A)}, {A}, {}});
    startClient({A});
    mute(0);
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(call(mesh_mgr_health_fault_test, A), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(call(mesh_mgr_health_node_removed, A), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(taken(), (std::vector<Result>{{MESH_MGR_STATUS_FAILURE, A, 0, {}}, {MESH_MGR_STATUS_FAILURE, A, 2, {}}}));
    EXPECT_FALSE(runUntil([&] { return count() > 2; }, 3000, 100));
    EXPECT_EQ(log.count("health event node = 0x0040 state = 0, event = 2"), 0);
    // The node is gone: a request is reported through the default handle.
    EXPECT_EQ(call(mesh_mgr_health_node_removed, A), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(taken().back(), (Result{MESH_MGR_STATUS_INTERNAL_ERROR, A, 0, {}}));
}

TEST_F(Health, FaultsBeyond32AreDroppedAndCurrentStatusLeavesTheQueueAlone) {
    build({{own(A)}, {A}, {}});
    startClient({A});
    mute(0);
    std::vector<uint8_t> forty(40);
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = uint8_t(i + 1);
    const std::vector<uint8_t> kept(forty.begin(), forty.begin() + 32);
    ASSERT_EQ(call(mesh_mgr_health_fault_get, A), MESH_MGR_STATUS_SUCCESS);
    // An unsolicited current status is reported as kind 3 and ends nothing.
    int r = -1;
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_health_current_status(A, 0, 0xaa, forty.data(), 40); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_health_fault_done(A, 0, 0xaa, forty.data(), 40); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(taken(), (std::vector<Result>{{0, A, 3, kept}, {0, A, 0, kept}}));
    // The answer ended the request: no time-out follows, and a late answer finds nothing to end.
    EXPECT_FALSE(runUntil([&] { return count() > 2; }, 3000, 100));
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_health_fault_done(A, 0, 0xaa, forty.data(), 3); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INVALID_PARAM);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_health_current_status(0x0999, 0, 0, nullptr, 0); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INVALID_PARAM);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_health_fault_done(0x0999, 0, 0, nullptr, 0); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INTERNAL_ERROR);
}

TEST_F(Health, CallbacksAndLifecycleRefuseWhatTheyCannotServe) {
    build({{own(A)}, {A}, {}});  // the stack configured, which the client reads
    int r = -1;
    ASSERT_TRUE(onManager([&] {
        init_node_mgr();
        mesh_mgr_health_deinit();
        // Before initialisation nothing is accepted.
        EXPECT_EQ(mesh_mgr_health_fault_get(A), MESH_MGR_STATUS_NOT_READY);
        EXPECT_EQ(mesh_mgr_health_fault_done(A, 0, 0, nullptr, 0), MESH_MGR_STATUS_NOT_READY);
        EXPECT_EQ(mesh_mgr_health_node_removed(A), MESH_MGR_STATUS_NOT_READY);
        // No configured node: initialisation waits for the first node.
        EXPECT_EQ(mesh_mgr_health_init(), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_fault_get(A), MESH_MGR_STATUS_NOT_READY);
        EXPECT_EQ(mesh_mgr_health_node_added(A), MESH_MGR_STATUS_INVALID_PARAM);  // no record
        node_list[0].address = A;
        node_list[0].in_use = 1;
        EXPECT_EQ(mesh_mgr_health_node_added(A), MESH_MGR_STATUS_INVALID_PARAM);  // not configured
        node_list[0].provisioned = 1;
        EXPECT_EQ(mesh_mgr_health_node_added(A), MESH_MGR_STATUS_SUCCESS);
        // Four callback slots; the same callback only once.
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatusToo), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus3), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus4), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus5), MESH_MGR_STATUS_NO_RESOURCE);
        EXPECT_EQ(mesh_mgr_health_del_status_callback(onStatus3), MESH_MGR_STATUS_SUCCESS);
        EXPECT_EQ(mesh_mgr_health_del_status_callback(onStatus3), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(mesh_mgr_health_add_status_callback(onStatus5), MESH_MGR_STATUS_SUCCESS);
        // An address without handle is reported to every callback through the default handle.
        r = mesh_mgr_health_fault_clear(0x0777);
        // Address 0 names no node.
        EXPECT_EQ(mesh_mgr_health_fault_get(0), MESH_MGR_STATUS_INVALID_PARAM);
    }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INTERNAL_ERROR);
    const Result want{MESH_MGR_STATUS_INTERNAL_ERROR, 0x0777, 1, {}};
    EXPECT_EQ(taken(), std::vector<Result>{want});
    std::lock_guard<std::mutex> lock(resultsMutex);
    EXPECT_EQ(secondResults, std::vector<Result>{want});
}

}  // namespace
