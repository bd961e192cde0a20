// The configuration client: sessions, batches checked status by status on
// virtual time, the database records they leave, and one batch against a
// real node on the simulated radio.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_cfg.h"

namespace {

using namespace meshtest;

struct Report {
    uint16_t address;
    uint8_t handle;
    std::vector<uint32_t> ops;
    std::vector<uint32_t> statuses;
    std::vector<mesh_mgr_cfg_settings> settings;
};

std::mutex reportsMutex;
std::vector<Report> reports;
// Set by a test that retries from inside the callback.
mesh_mgr_cfg_settings retryWith{};
bool retry = false;
int retryResult = -1;

void onComplete(uint16_t address, uint8_t handle, const mesh_mgr_cfg_settings *settings, const uint32_t *statuses,
                uint8_t count) {
    Report r{address, handle, {}, {}, {}};
    for (uint8_t i = 0; i < count; ++i) {
        r.ops.push_back(mesh_mgr_cfg_settings_op(&settings[i]));
        r.statuses.push_back(statuses[i]);
        r.settings.push_back(settings[i]);
    }
    {
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.push_back(r);
    }
    if (retry) {
        retry = false;
        mesh_mgr_cfg_settings_push(handle, &retryWith);
        retryResult = mesh_mgr_cfg_start(address, handle, 0);
    }
}

constexpr uint16_t kAddr = kNode;  // 0x0040 in the loaded database
constexpr uint32_t kTimeOut = MESH_MGR_STATUS_TIME_OUT;

class CfgClient : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        reports.clear();
        retry = false;
        start(kGeneric, false);
    }
    uint8_t create() {
        uint8_t h = 0;
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_cfg_create_session(onComplete, &h); }));
        EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
        return h;
    }
    int push(uint8_t h, const mesh_mgr_cfg_settings &s) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_cfg_settings_push(h, &s); }));
        return r;
    }
    int begin(uint8_t h, uint16_t address = kAddr, uint16_t gatt = 0) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_cfg_start(address, h, gatt); }));
        EXPECT_TRUE(onManager([] {}));
        return r;
    }
    // Runs a status entry point on the manager thread.
    int status(const std::function<int()> &call) {
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = call(); }));
        EXPECT_TRUE(onManager([] {}));  // the report, if any, was delivered
        return r;
    }
    size_t reportCount() {
        std::lock_guard<std::mutex> lock(reportsMutex);
        return reports.size();
    }
    Report last() {
        std::lock_guard<std::mutex> lock(reportsMutex);
        return reports.empty() ? Report{} : reports.back();
    }
    mesh_cdb_node *node(uint16_t address = kAddr) {
        mesh_cdb_node *n = nullptr;
        onManager([&] { mesh_cdb_api_get_node_reference(&n, address); });
        return n;
    }
};

mesh_mgr_cfg_settings relay(uint8_t interval = 80) { return mesh_mgr_cfg_relay_set(0, 1, 3, interval); }
mesh_mgr_cfg_settings beacon() { return mesh_mgr_cfg_u8_set(MESH_MGR_CFG_OP_BEACON_SET, 0, 0); }
mesh_mgr_cfg_settings proxy() { return mesh_mgr_cfg_u8_set(MESH_MGR_CFG_OP_GATT_PROXY_SET, 0, 0); }
mesh_mgr_cfg_settings bind(uint16_t element, uint16_t model) {
    return mesh_mgr_cfg_model_app_bind(0, element, 0, model, 0xFFFF);
}

TEST_F(CfgClient, AtMostTwoSessionsLowestFreeHandleFirst) {
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(create(), 2);
    uint8_t h = 0;
    int r = -1;
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_create_session(onComplete, &h); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_NO_RESOURCE);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_create_session(onComplete, nullptr); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INVALID_PARAM);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_destroy_session(1); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(create(), 1);
    for (uint8_t bad : {0, 3}) {
        ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_destroy_session(bad); }));
        EXPECT_EQ(r, MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(push(bad, relay()), MESH_MGR_STATUS_INVALID_PARAM);
        EXPECT_EQ(begin(bad), MESH_MGR_STATUS_INVALID_PARAM);
    }
}

TEST_F(CfgClient, StartRefusesAnEmptyQueueABusySessionAndTheSameNodeAndLink) {
    const uint8_t a = create(), b = create();
    EXPECT_EQ(begin(a), MESH_MGR_STATUS_EMPTY);
    EXPECT_EQ(reportCount(), 0u);
    int r = -1;
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_stop(a); }));  // idle: nothing happens
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(reportCount(), 0u);

    ASSERT_EQ(push(a, relay()), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(a), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(mesh_mgr_cfg_session_state(a), 1);
    EXPECT_EQ(push(a, relay()), MESH_MGR_STATUS_BUSY);
    EXPECT_EQ(begin(a), MESH_MGR_STATUS_BUSY);
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_destroy_session(a); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_BUSY);

    ASSERT_EQ(push(b, relay()), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(begin(b, kAddr, 0), MESH_MGR_STATUS_BUSY);  // session a holds (0x0040, no GATT)
    EXPECT_EQ(begin(b, kAddr, 7), MESH_MGR_STATUS_SUCCESS);
    uint16_t gatt = 0;
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_get_gatt_handle(kAddr, &gatt); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(gatt, 0);  // the first session of the address
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_get_gatt_handle(0x0777, &gatt); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INVALID_PARAM);
}

TEST_F(CfgClient, ABatchWhoseSecondStatusNeverComesTimesOutTheRest) {
    const uint8_t h = create();
    for (const auto &s : {relay(), beacon(), proxy()}) ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    advance(1000);
    EXPECT_EQ(status([] { return mesh_mgr_cfg_relay_status_cb(0, kAddr, 1, 3, 80); }), MESH_MGR_STATUS_SUCCESS);
    // The beacon set went out now; its response time runs from here.
    advance(2999);
    EXPECT_EQ(reportCount(), 0u);
    advance(1);
    ASSERT_TRUE(port::testing::eventually([&] { return reportCount() == 1; }));
    const Report r = last();
    EXPECT_EQ(r.address, kAddr);
    EXPECT_EQ(r.handle, h);
    EXPECT_EQ(r.ops, (std::vector<uint32_t>{10, 2, 8}));
    EXPECT_EQ(r.statuses, (std::vector<uint32_t>{0, kTimeOut, kTimeOut}));
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), 0);
    mesh_cdb_node *n = node();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->relay_retransmit_count, 3);
    EXPECT_EQ(n->relay_retransmit_interval, 80u);
}

TEST_F(CfgClient, AStatusThatDoesNotAnswerTheOperationInFlightIsIgnored) {
    const uint8_t h = create();
    ASSERT_EQ(push(h, relay(90)), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    // Another source, no session: refused at the entry.
    EXPECT_EQ(status([] { return mesh_mgr_cfg_relay_status_cb(0, 0x0041, 1, 3, 90); }), MESH_MGR_STATUS_INVALID_PARAM);
    // Wrong interval, another net key index, another kind of status: logged and ignored.
    EXPECT_EQ(status([] { return mesh_mgr_cfg_relay_status_cb(0, kAddr, 1, 3, 80); }), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(status([] { return mesh_mgr_cfg_relay_status_cb(1, kAddr, 1, 3, 90); }), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(status([] { return mesh_mgr_cfg_beacon_status_cb(0, kAddr, 0); }), MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(reportCount(), 0u);
    advance(3000);
    ASSERT_TRUE(port::testing::eventually([&] { return reportCount() == 1; }));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{kTimeOut}));
}

TEST_F(CfgClient, ModelAppStatusRulesAndAppKeyStatusCodeNotExamined) {
    const uint8_t h = create();
    const uint8_t key[16] = {1};
    for (const auto &s : {mesh_mgr_cfg_appkey_add(0, 0, 0, key), bind(kAddr, 0x1000), bind(kAddr, 0x0002),
                          bind(kAddr, 0x1000)})
        ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    // The app key's status code 0x04 is not looked at; the index is.
    status([] { return mesh_mgr_cfg_appkey_status_cb(0, kAddr, 4, 1); });
    status([] { return mesh_mgr_cfg_appkey_status_cb(0, kAddr, 4, 0); });
    // 0x0D (cannot bind, already bound) counts as success.
    status([] { return mesh_mgr_cfg_mod_app_status_cb(0, kAddr, 0x0D, kAddr, 0x1000, 0); });
    // 0x02 fails the record and the batch goes on, without field checks.
    status([] { return mesh_mgr_cfg_mod_app_status_cb(0, kAddr, 0x02, 0x9999, 0x9999, 9); });
    // A success whose model differs is ignored; then the right one.
    status([] { return mesh_mgr_cfg_mod_app_status_cb(0, kAddr, 0, kAddr, 0x1002, 0); });
    EXPECT_EQ(reportCount(), 0u);
    status([] { return mesh_mgr_cfg_mod_app_status_cb(0, kAddr, 0, kAddr, 0x1000, 0); });
    ASSERT_EQ(reportCount(), 1u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{16, 19, 19, 19}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{0, 0, 1, 0}));
    mesh_cdb_node *n = node();
    ASSERT_NE(n, nullptr);
    bool hasKey = false;
    ASSERT_TRUE(onManager([&] {
        for (auto *k = n->app_keys.first; k; k = k->next) hasKey |= k->index == 0;
    }));
    EXPECT_TRUE(hasKey);
    uint16_t index = 0xFFFF;
    ASSERT_TRUE(onManager([&] { mesh_cdb_api_get_node_model_app_key_index(kAddr, 0x1000, &index); }));
    EXPECT_EQ(index, 0);
}

TEST_F(CfgClient, CompositionDataAppendsBindsForPlatformAndVendorModelsInOrder) {
    const uint8_t h = create();
    ASSERT_EQ(push(h, mesh_mgr_cfg_comp_data_get(0, 0)), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    uint16_t sig0[] = {0x1000, 0x1100, 0x1234}, sig1[] = {0x1000};
    blemesh_vendor_model_t vnd0[] = {{0xfffe, 0xFE00}}, vnd1[] = {{0x0059, 0x0001}};
    blemesh_element_t elements[2] = {{0, 3, 1, sig0, vnd0}, {0, 1, 1, sig1, vnd1}};
    blemesh_comp_data_t comp{0, 0x0059, 0x0007, 1, 32, 0x0003, 2, elements, kAddr};
    // Another page is ignored.
    status([&] { return mesh_mgr_cfg_comp_data_status_cb(0, kAddr, 1, &comp); });
    EXPECT_EQ(status([&] { return mesh_mgr_cfg_comp_data_status_cb(0, kAddr, 0, nullptr); }),
              MESH_MGR_STATUS_INVALID_PARAM);
    status([&] { return mesh_mgr_cfg_comp_data_status_cb(0, kAddr, 0, &comp); });
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), 1);  // the binds were appended to this batch
    struct Expected { uint16_t element, model, cid; };
    const Expected expected[] = {{kAddr, 0x1000, 0xFFFF}, {kAddr, 0x1100, 0xFFFF}, {kAddr, 0xFE00, 0xfffe},
                                 {kAddr + 1, 0x1000, 0xFFFF}, {kAddr + 1, 0x0001, 0x0059}};
    for (const Expected &e : expected)
        status([&] { return mesh_mgr_cfg_mod_app_status_cb(0, kAddr, 0, e.element, e.model, 0); });
    ASSERT_EQ(reportCount(), 1u);
    const Report r = last();
    ASSERT_EQ(r.ops, (std::vector<uint32_t>{0, 19, 19, 19, 19, 19}));
    EXPECT_EQ(r.statuses, (std::vector<uint32_t>(6, 0)));
    for (size_t i = 0; i < 5; ++i) {
        const mesh_mgr_cfg_settings &s = r.settings[i + 1];
        EXPECT_EQ(mesh_mgr_cfg_settings_u16(&s, CFG_AT_1), expected[i].element) << i;
        EXPECT_EQ(mesh_mgr_cfg_settings_u16(&s, CFG_AT_2), 0) << i;
        EXPECT_EQ(mesh_mgr_cfg_settings_u16(&s, CFG_AT_3), expected[i].model) << i;
        EXPECT_EQ(mesh_mgr_cfg_settings_u16(&s, CFG_AT_4), expected[i].cid) << i;
    }
    mesh_cdb_node *n = node();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->cid, 0x0059);
    EXPECT_EQ(n->pid, 0x0007);
}

TEST_F(CfgClient, AnUnknownOpFirstIsAConnectionErrorLaterAnInternalError) {
    const mesh_mgr_cfg_settings unknown = mesh_mgr_cfg_settings_make(99, 0);
    uint8_t h = create();
    for (const auto &s : {unknown, relay()}) ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(reportCount(), 1u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{99, 10}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>(2, MESH_MGR_STATUS_CONN_ERROR)));
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), 0);

    for (const auto &s : {relay(), unknown, beacon()}) ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    status([] { return mesh_mgr_cfg_relay_status_cb(0, kAddr, 1, 3, 80); });
    ASSERT_EQ(reportCount(), 2u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{10, 99, 2}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{0, MESH_MGR_STATUS_INTERNAL_ERROR,
                                                      MESH_MGR_STATUS_INTERNAL_ERROR}));
}

TEST_F(CfgClient, StopReportsOnlyTheFinishedRecordsAndTheCallbackMayStartAgain) {
    const uint8_t h = create();
    for (const auto &s : {beacon(), proxy(), relay()}) ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    status([] { return mesh_mgr_cfg_beacon_status_cb(0, kAddr, 0); });
    retry = true;
    retryWith = proxy();
    int r = -1;
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_cfg_stop(h); }));
    EXPECT_EQ(r, MESH_MGR_STATUS_SUCCESS);
    ASSERT_TRUE(onManager([] {}));
    ASSERT_EQ(reportCount(), 1u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{2}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{0}));
    // The callback pushed and started again: the session runs the retry alone.
    EXPECT_EQ(retryResult, MESH_MGR_STATUS_SUCCESS);
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), 1);
    status([] { return mesh_mgr_cfg_gatt_proxy_status_cb(0, kAddr, 0); });
    ASSERT_EQ(reportCount(), 2u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{8}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{0}));
}

TEST_F(CfgClient, SubscriptionPublicationAndTransmitStatusesAreRecorded) {
    const uint8_t h = create();
    const mesh_mgr_cfg_pub pub{0xD000, 0, 0, 7, 6, 3, 4, 50};
    for (const auto &s : {mesh_mgr_cfg_model_sub_add(0, kAddr, 0xC000, 0x0002),
                          mesh_mgr_cfg_model_pub_set(0, kAddr, 0x1000, &pub), mesh_mgr_cfg_net_transmit_set(0, 7, 20),
                          mesh_mgr_cfg_model_sub_add(0, kAddr, 0xC001, 0x1000)})
        ASSERT_EQ(push(h, s), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    status([] { return mesh_mgr_cfg_mod_sub_status_cb(0, kAddr, 0, kAddr, 0x0002, 0xC000); });
    // A TTL other than asked is ignored; the matching one is recorded.
    status([] { return mesh_mgr_cfg_mod_pub_status_cb(0, kAddr, 0, kAddr, 0x1000, 0xD000, 0, 0, 5, 6, 3, 4, 50); });
    status([] { return mesh_mgr_cfg_mod_pub_status_cb(0, kAddr, 0, kAddr, 0x1000, 0xD000, 0, 0, 7, 6, 3, 4, 50); });
    status([] { return mesh_mgr_cfg_net_trans_status_cb(0, kAddr, 7, 20); });
    status([] { return mesh_mgr_cfg_mod_sub_status_cb(0, kAddr, 0x01, kAddr, 0x1000, 0xC001); });
    ASSERT_EQ(reportCount(), 1u);
    EXPECT_EQ(last().ops, (std::vector<uint32_t>{30, 28, 35, 30}));
    EXPECT_EQ(last().statuses, (std::vector<uint32_t>{0, 0, 0, 1}));
    mesh_cdb_node *n = node();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->network_transmit_count, 7);
    EXPECT_EQ(n->network_transmit_interval, 20u);
}

// The batch the provisioning client runs first, against a real node.
TEST_F(CfgClient, AppKeyAndCompositionThenBindsAgainstANodeOnTheAir) {
    MeshOnAir::TearDown();
    MeshOnAir::SetUp();
    reports.clear();
    start(kGeneric);
    const uint8_t h = create();
    mesh_cdb_appkey *key = nullptr;
    ASSERT_TRUE(onManager([&] { mesh_cdb_api_get_app_key_at_index(0, &key); }));
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(push(h, mesh_mgr_cfg_appkey_add(0, key->bound_net_key, key->index, key->key)), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(push(h, mesh_mgr_cfg_comp_data_get(0, 0)), MESH_MGR_STATUS_SUCCESS);
    ASSERT_EQ(begin(h), MESH_MGR_STATUS_SUCCESS);
    // The node answers in real time; the manager's clock moves in small
    // steps, each once the node's answers are in.
    for (int i = 0; i < 400 && reportCount() == 0; ++i) {
        advance(50);
        ASSERT_TRUE(meshtest::settled());
    }
    ASSERT_EQ(reportCount(), 1u);
    const Report r = last();
    ASSERT_GE(r.ops.size(), 3u);
    EXPECT_EQ(r.ops[0], 16u);
    EXPECT_EQ(r.ops[1], 0u);
    for (size_t i = 0; i < r.ops.size(); ++i) EXPECT_EQ(r.statuses[i], 0u) << i;
    EXPECT_FALSE(node_->waitFor("appkey 0").empty());
    EXPECT_FALSE(node_->waitFor("bind 4096 0").empty());
    uint16_t index = 0xFFFF;
    ASSERT_TRUE(onManager([&] { mesh_cdb_api_get_node_model_app_key_index(kAddr, 0x1000, &index); }));
    EXPECT_EQ(index, 0);
}

}  // namespace
