// The provisioning client's decisions, driven through its entry points on
// the manager thread: which discovery reports start an attempt, the OOB
// info list, and the failures by reason, under virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_cfg.h"
#include "mesh_mgr_cfg_internal.h"
#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

// Drives the client without a real device behind it: begin() registers the callbacks and starts
// discovery, inject() hands in a discovery report, and attemptAt() writes the client's own state
// to place it in the middle of an attempt. A test then calls the callback or handler under
// examination and checks the state, the logged reason and the recorded status calls. Access to
// prov_cli goes through onManager, so it happens on the manager thread. The callbacks fill vectors
// guarded by eventsMutex, and advance() makes time-outs due without waiting in real time.
std::mutex eventsMutex;
std::vector<std::pair<uint8_t, uint8_t>> statuses;  // (status, mode)
std::vector<uint8_t> oobResults;

void onStatus(uint8_t, uint8_t status, uint8_t mode) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    statuses.push_back({status, mode});
}
void onOob(uint8_t, uint8_t status) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    oobResults.push_back(status);
}
// Node reports are ignored, as no test here takes a device through to its address and models.
void onNode(uint8_t, uint8_t, const uint8_t *, uint16_t, const uint16_t *, uint16_t) {}
const mesh_mgr_prov_cli_callbacks kCallbacks{onStatus, onOob, onNode};

// Differs from kUuidB in the first byte alone, so telling the two apart takes a comparison that
// includes it.
const uint8_t kUuidA[16] = {0xaa, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kUuidB[16] = {0xbb, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kSwitchUuid[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                                 0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44};
const uint8_t kNobody[6] = {0xC0, 0, 0, 0, 0, 0x7E};  // nothing answers at this address

// A report that passes the filters by default if rssi is -80 or better. Its address is kNobody, so
// an attempt it starts ends in a failed connection, never in a provisioned device.
mesh_mgr_discover_result report(const uint8_t *uuid, int rssi, uint8_t bearer = PROV_BEARER_GATT) {
    mesh_mgr_discover_result r{};
    std::memcpy(r.address, kNobody, 6);
    r.rssi = rssi;
    r.discover_type = MESH_MGR_DISCOVER_UNPROV;
    r.kind = bearer;
    std::memcpy(r.identity, uuid, 16);
    return r;
}

// The value is 0x30 to 0x3f whatever the UUID. The type argument lets a test build a second entry
// that shares a UUID but differs in content.
oob_info_entry oobEntry(const uint8_t *uuid, uint8_t type = 1) {
    oob_info_entry e{};
    e.bytes[OOB_AT_TYPE] = type;
    for (int i = 0; i < 16; ++i) e.bytes[OOB_AT_VALUE + i] = uint8_t(0x30 + i);
    e.bytes[OOB_AT_LENGTH] = 16;
    std::memcpy(e.bytes + OOB_AT_UUID, uuid, 16);
    return e;
}

class ProvCli : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        std::lock_guard<std::mutex> lock(eventsMutex);
        statuses.clear();
        oobResults.clear();
    }
    // Returns void so that ASSERT can be used; a failed ASSERT leaves only this helper, and the
    // test body goes on. The mode is not checked here: 0 is accepted by the start as well.
    void begin(const std::string &filter, uint8_t mode) {
        start(filter, false);
        int r = -1;
        ASSERT_TRUE(onManager([&] {
            mesh_mgr_prov_cli_set_callbacks(&kCallbacks);
            r = mesh_mgr_prov_cli_start(1, mode);
        }));
        ASSERT_EQ(r, 0);
        ASSERT_EQ(state(), PROV_CLI_DISCOVER);
    }
    uint32_t state() {
        // The value returned if the closure did not run on the manager thread.
        uint32_t s = 0xFF;
        onManager([&] { s = mesh_mgr_prov_cli_state(); });
        return s;
    }
    // Hands the report to discovery; the state right after it, before any
    // later event (a connection's outcome) could change it.
    uint32_t inject(const mesh_mgr_discover_result &r) {
        uint32_t s = 0xFF;
        EXPECT_TRUE(onManager([&] {
            mesh_mgr_adv_process_discover(&r);
            s = mesh_mgr_prov_cli_state();
        }));
        return s;
    }
    std::vector<std::pair<uint8_t, uint8_t>> statusCalls() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        return statuses;
    }
    // An attempt as far as `s` over `bearer`, without a device behind it.
    void attemptAt(uint32_t s, uint8_t bearer) {
        ASSERT_TRUE(onManager([&] {
            // Only these fields are set. No connection, timer or configuration session is created,
            // so a test that needs one adds it afterwards, and may replace node_address too.
            prov_cli.state = s;
            prov_cli.bearer = bearer;
            prov_cli.node_address = 0x0042;
            std::memcpy(prov_cli.uuid, kUuidA, 16);
            // The remote server is the node from which the link reports in the remote test come.
            if (bearer == PROV_BEARER_REMOTE) prov_cli.remote_server = kNode;
        }));
    }
};

TEST_F(ProvCli, ReportsBelowMinus80OrOnTheAdvertisingBearerAreDropped) {
    begin(kGeneric, PROV_DISCOVER_MODE_AUTO);
    // A strong signal, so the bearer alone is the reason for dropping it.
    EXPECT_EQ(inject(report(kUuidA, -50, PROV_BEARER_ADV)), PROV_CLI_DISCOVER);
    EXPECT_EQ(inject(report(kUuidA, -81)), PROV_CLI_DISCOVER);
    // -80 is the weakest accepted level, one step above the dropped -81. This report comes last
    // because it takes the client out of discovery.
    EXPECT_EQ(inject(report(kUuidA, -80)), PROV_CLI_GATT_CONNECT);
}

TEST_F(ProvCli, StartDuringAnAttemptIsBusyAndStopIsReportedWhenItEnds) {
    begin(kGeneric, PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    const mesh_mgr_discover_result r = report(kUuidA, -60);
    uint32_t during = 0, after = 0;
    int busy = -1, stopped = -1;
    // All on one turn of the manager thread, before the connection's outcome.
    ASSERT_TRUE(onManager([&] {
        mesh_mgr_adv_process_discover(&r);
        during = mesh_mgr_prov_cli_state();
        // Asks for a different mode on purpose: the BUSY status carries the refused mode WQZT,
        // while the later STOPPED status carries AUTO, the mode still in force.
        busy = mesh_mgr_prov_cli_start(1, PROV_DISCOVER_MODE_WQZT);
        stopped = mesh_mgr_prov_cli_stop(1);
        after = mesh_mgr_prov_cli_state();
    }));
    EXPECT_EQ(during, PROV_CLI_GATT_CONNECT);
    EXPECT_EQ(busy, MESH_MGR_STATUS_BUSY);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(after, PROV_CLI_GATT_CONNECT);  // the attempt goes on
    // The discovery wake lock is already released by the stop, although the attempt itself is
    // still running.
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_PROV_DISCOVERY), 0);
    using Calls = std::vector<std::pair<uint8_t, uint8_t>>;
    const Calls calls = statusCalls();
    // Only the first two calls are compared, since the connection's outcome may have added more by
    // now.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), (Calls{{MESH_MGR_STATUS_PROV_STARTED, PROV_DISCOVER_MODE_AUTO},
                                                              {MESH_MGR_STATUS_BUSY, PROV_DISCOVER_MODE_WQZT}}));
    // Nobody answers the connection: the attempt fails and the stop is reported.
    for (int i = 0; i < 120 && state() != PROV_CLI_IDLE; ++i) advance(500);
    // The loop allows 120 steps of 500 ms, so the failed connection has up to 60 s of manager time
    // to end the attempt.
    EXPECT_EQ(state(), PROV_CLI_IDLE);
    EXPECT_TRUE(log.contains("reason = 1 PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT")) << log.dump();
    EXPECT_EQ(statusCalls().back(), (std::pair<uint8_t, uint8_t>{MESH_MGR_STATUS_PROV_STOPPED, PROV_DISCOVER_MODE_AUTO}));
}

TEST_F(ProvCli, OobListStopsAtADuplicateUuidAndOnlyListedDevicesAreProvisionedInWqzt) {
    start(kGeneric, false);
    // A, A again with another type, then B: the build adds the first, stops at the second and
    // never reaches the third.
    const oob_info_entry entries[3] = {oobEntry(kUuidA), oobEntry(kUuidA, 2), oobEntry(kUuidB)};
    int r = -1;
    // begin() is not used here, because it would start discovery before the list is set.
    ASSERT_TRUE(onManager([&] {
        mesh_mgr_prov_cli_set_callbacks(&kCallbacks);
        r = mesh_mgr_prov_cli_set_oob_info(1, entries, 3);
    }));
    EXPECT_EQ(r, MESH_MGR_STATUS_INTERNAL_ERROR);
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        // One result for the whole list, not one per entry.
        EXPECT_EQ(oobResults, (std::vector<uint8_t>{MESH_MGR_STATUS_INTERNAL_ERROR}));
    }
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_prov_cli_start(1, PROV_DISCOVER_MODE_WQZT); }));
    ASSERT_EQ(state(), PROV_CLI_DISCOVER);
    // Its entry came after the duplicate: not in the list.
    EXPECT_EQ(inject(report(kUuidB, -50)), PROV_CLI_DISCOVER);
    // Added before the build stopped; the list cannot change during the attempt.
    const mesh_mgr_discover_result a = report(kUuidA, -50);
    uint32_t s = 0xFF;
    // The report and the new list share one turn, so the attempt cannot have ended before the list
    // is refused.
    ASSERT_TRUE(onManager([&] {
        mesh_mgr_adv_process_discover(&a);
        s = mesh_mgr_prov_cli_state();
        r = mesh_mgr_prov_cli_set_oob_info(1, entries, 1);
    }));
    EXPECT_EQ(s, PROV_CLI_GATT_CONNECT);
    EXPECT_EQ(r, MESH_MGR_STATUS_BUSY);
}

TEST_F(ProvCli, StaticOobTypeTwoIsRefusedInWqztAndTypeZeroUsesStaticOob) {
    begin(kGeneric, PROV_DISCOVER_MODE_WQZT);
    port::testing::LogCapture log(1);
    attemptAt(PROV_CLI_PROVISION, PROV_BEARER_GATT);
    // The fourth argument is the static OOB type. With 0 the attempt goes on with method 0x01 and
    // stays in PROVISION, which the second call, with type 2, relies on.
    ASSERT_TRUE(onManager([] { mesh_mgr_prov_cli_remote_cap_cb(1, 1, 0, 0, 0, 0, 0, 0); }));
    EXPECT_TRUE(log.contains("oob_method = 0x01"));
    EXPECT_EQ(state(), PROV_CLI_PROVISION);
    ASSERT_TRUE(onManager([] { mesh_mgr_prov_cli_remote_cap_cb(1, 1, 0, 2, 0, 0, 0, 0); }));
    EXPECT_TRUE(log.contains("static oob is not supported by device. static_oob_type = 2"));
    EXPECT_TRUE(log.contains("reason = 14 PROVISIONING_FAILURE_STATIC_OOB_IS_NOT_SUPPORTED_BY_DEVICE"));
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);  // discovery resumes
}

TEST_F(ProvCli, ARemoteLinkClosedWhileProvisioningFailsWithReason10) {
    begin(kGeneric, PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    attemptAt(PROV_CLI_PROVISION, PROV_BEARER_REMOTE);
    // The fourth argument of the report is the link state: 1, 3 and 4 leave the attempt alone, and
    // 0 means closed. The sender is kNode, the remote server set by attemptAt.
    for (uint8_t intermediate : {1, 3, 4})
        ASSERT_TRUE(onManager([&] { mesh_mgr_prov_cli_remote_link_report_cb(0, kNode, 0, intermediate, 0); }));
    EXPECT_EQ(state(), PROV_CLI_PROVISION);
    ASSERT_TRUE(onManager([] { mesh_mgr_prov_cli_remote_link_report_cb(0, kNode, 0, 0, 0); }));
    EXPECT_TRUE(log.contains("link is closed during provisioning"));
    EXPECT_TRUE(log.contains("reason = 10 PROVISIONING_FAILURE_LINK_IS_CLOSED"));
    // Address 64 is kNode, 0x0040: after the failure the client also resets the link at the
    // server.
    EXPECT_TRUE(log.contains("reset remote link. net_idx = 0, addr = 64"));
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);
}

TEST_F(ProvCli, NoFilterStatusWithin6000MsFailsWithReason17) {
    begin(kGeneric, PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    attemptAt(PROV_CLI_CFG_SET_FILTER, PROV_BEARER_GATT);
    uint8_t client = 0;
    ASSERT_TRUE(onManager([&] {
        // Supplies what an attempt would have by this step: link handle 3, the proxy's address and
        // a running timer of 6000 ms. The client id is read back from prov_cli instead of being
        // assumed.
        prov_cli.cfg_gatt_handle = 3;
        prov_cli.cfg_proxy_address = kNode;
        client = prov_cli.gatt_client_id;
        ASSERT_EQ(mesh_mgr_timer_create(&prov_cli.cfg_timer, 0, mesh_mgr_prov_cli_cfg_timer_cb, nullptr), 0);
        ASSERT_EQ(mesh_mgr_timer_start(prov_cli.cfg_timer, 6000), 0);
    }));
    // A status from another node, on another link, or for another client is dropped.
    ASSERT_TRUE(onManager([&] {
        // Each call is wrong in exactly one of address, handle and client id, so one check left
        // out of the client would let a status through and end the wait early.
        mesh_mgr_prov_cli_gatt_filter_status_cb(client, 0, kNode + 1, 3, 0, 0, 1);
        mesh_mgr_prov_cli_gatt_filter_status_cb(client, 0, kNode, 2, 0, 0, 1);
        mesh_mgr_prov_cli_gatt_filter_status_cb(uint8_t(client + 1), 0, kNode, 3, 0, 0, 1);
    }));
    EXPECT_TRUE(log.contains("receive filter_status_cb event with unexpected addr"));
    // One millisecond short of the limit. Still being in this state also shows that none of the
    // three statuses was accepted.
    advance(5999);
    EXPECT_EQ(state(), PROV_CLI_CFG_SET_FILTER);
    advance(1);
    EXPECT_TRUE(log.contains("reason = 17 PROVISIONING_FAILURE_CFG_SET_FILTER_TIMEOUT")) << log.dump();
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);
}

TEST_F(ProvCli, ASettingFailingInTheThirdConfigurationPassFailsWithReason24) {
    begin(kGeneric, PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    attemptAt(PROV_CLI_CFG_CONFIG, PROV_BEARER_GATT);
    uint8_t h = 0;
    ASSERT_TRUE(onManager([&] {
        // Replaces the 0x0042 from attemptAt, which is not the address the settings below are
        // meant for.
        prov_cli.node_address = kNode;  // a node of the database, which nothing answers on the air
        ASSERT_EQ(mesh_mgr_cfg_create_session(prov_cli_cfg_session_cb, &h), 0);
        prov_cli.cfg_handle = h;
    }));
    // The first pass: the subscription failed; it is sent again twice.
    const mesh_mgr_cfg_settings sub = mesh_mgr_cfg_model_sub_add(0, kNode, 0xC000, 0x0002);
    const uint32_t failed = MESH_MGR_STATUS_FAILURE;
    // The first argument packs the node address into the low 16 bits and the session handle above
    // them: address 0x0040 with handle 1 gives 0x00010040.
    ASSERT_TRUE(onManager([&] { mesh_mgr_prov_cli_config_cb(uint32_t(kNode) | uint32_t(h) << 16, &sub, &failed, 1); }));
    // The session is still there after the failure and is used for the next pass; once the attempt
    // has failed, the same call gives -1.
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), 1);
    advance(3000);  // the second pass times out
    EXPECT_TRUE(log.contains("configuration retry_count = 1"));
    EXPECT_EQ(state(), PROV_CLI_CFG_CONFIG);
    advance(3000);  // so does the third
    // Three passes in all: the first failed through the callback, the second ran out at 3000 ms
    // and the third at 6000 ms. Only then is the attempt given up.
    EXPECT_TRUE(log.contains("reason = 24 PROVISIONING_FAILURE_CFG_ERROR_OTHER")) << log.dump();
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);
    EXPECT_EQ(mesh_mgr_cfg_session_state(h), -1);  // the session went with the attempt
}

TEST_F(ProvCli, AKnownSwitchIsNotProvisionedAgain) {
    begin(kSwitch, PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    // The refusal happens within the turn that handles the report, so the client is back in
    // discovery by the time inject() reads the state.
    EXPECT_EQ(inject(report(kSwitchUuid, -50)), PROV_CLI_DISCOVER);
    EXPECT_TRUE(log.contains("3rd Reality Switch is not supported on this platform, skip"));
    EXPECT_TRUE(log.contains("reason = 25 PROVISIONING_FAILURE_OTHER"));
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);
}

TEST_F(ProvCli, ADiscoverModeOtherThanWqztOrAutoFailsTheFirstAcceptedReport) {
    begin(kGeneric, 0);
    port::testing::LogCapture log(1);
    // Starting with mode 0 succeeded in begin(); the mode is only examined once a report has
    // passed the filters, and the attempt then fails with reason 0.
    EXPECT_EQ(inject(report(kUuidA, -50)), PROV_CLI_DISCOVER);
    EXPECT_TRUE(log.contains("invalid discover mode. mode = 0"));
    EXPECT_TRUE(log.contains("reason = 0 PROVISIONING_FAILURE_INVALID_DISCOVER_MODE"));
}

// The configuration profile a new node gets, by its features, company,
// product and models: the records queued in its configuration session.
struct ProfileCase {
    std::string name;
    std::string filter;  // applied to node 0x0040 of the database
    // In the order they must be queued. Ops other than 28 and 30 are listed alone, because only
    // their op, and for the relay its parameters, is checked.
    std::vector<std::vector<unsigned>> records;  // op, then model id for 28 and 30
};

const char kModels[] = ".nodes[1].elements[0].models = [%s]";
// Builds a jq assignment that replaces the models of the second node's first element. The comma
// goes before each entry except the first, so a single id gives a valid array as well.
std::string models(const std::vector<const char *> &ids) {
    std::string list;
    for (const char *id : ids)
        list += std::string(list.empty() ? "" : ",") + "{\"modelId\": \"" + id + "\", \"subscribe\": [], \"bind\": []}";
    // Each entry takes 48 characters plus a comma, and the text around them 33. Nine ids come to
    // 473 and fit; a tenth would be cut off by snprintf and leave a broken filter.
    char text[512];
    std::snprintf(text, sizeof text, kModels, list.c_str());
    return text;
}

TEST_F(ProvCli, TheConfigurationProfileFollowsFeaturesCompanyProductAndModels) {
    // A plain starting point with no relay, no low power and a neutral company and product. The
    // case's filter is piped in after it and overrides what it names.
    const std::string base = ".nodes[1].unicastAddress = \"0040\" | .nodes[1].features.relay = 0 | "
                             ".nodes[1].features.lowPower = 0 | .nodes[1].pid = \"0001\" | .nodes[1].cid = \"0059\"";
    const std::string lights = models({"0002", "1000", "1300", "1303"});
    // The pairs show the choices: 0x1300 is published only where 0x1000 and 0x1303 are absent, and
    // the last case keeps the subscription but drops the publications the same models get
    // elsewhere.
    const std::vector<ProfileCase> cases = {
        {"switch with relay", ".nodes[1].cid = \"0211\" | .nodes[1].pid = \"0503\" | .nodes[1].features.relay = 1",
         {{10}}},
        {"platform low-power node", ".nodes[1].cid = \"fffe\" | .nodes[1].pid = \"0101\"", {{28, 0x1100}, {35}, {36}, {2}, {8}}},
        {"low-power sensor", ".nodes[1].features.lowPower = 1 | " + models({"0002", "1100"}), {{28, 0x1100}}},
        {"relay and lights", ".nodes[1].features.relay = 1 | " + lights, {{10}, {30, 0x0002}, {28, 0x1000}, {28, 0x1303}}},
        {"lightness alone", models({"0002", "1300"}), {{30, 0x0002}, {28, 0x1300}}},
        {"maker without publication", ".nodes[1].cid = \"03f6\" | " + lights, {{30, 0x0002}}},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own database, so the fixture is rebuilt by hand. The first round
        // takes down what the framework set up, and the framework takes down the last one.
        TearDown();
        SetUp();
        begin(base + " | " + c.filter, PROV_DISCOVER_MODE_AUTO);
        attemptAt(PROV_CLI_CFG_CONFIG, PROV_BEARER_GATT);
        std::vector<mesh_mgr_cfg_settings> queued;
        ASSERT_TRUE(onManager([&] {
            prov_cli.node_address = kNode;
            ASSERT_EQ(mesh_mgr_cfg_create_session(prov_cli_cfg_session_cb, &prov_cli.cfg_handle), 0);
            // Called directly, and the queue is read in the same turn, before a later turn could
            // take records off it.
            event_handler_cfg_config(nullptr);
            for (cfg_entry *e = cfg_sessions[prov_cli.cfg_handle].pending.head; e; e = e->next)
                queued.push_back(e->settings);
        }));
        // Must stop the test on a mismatch, as the loop below indexes c.records with positions
        // from queued.
        ASSERT_EQ(queued.size(), c.records.size());
        for (size_t i = 0; i < queued.size(); ++i) {
            const mesh_mgr_cfg_settings &q = queued[i];
            const uint32_t op = mesh_mgr_cfg_settings_op(&q);
            EXPECT_EQ(op, c.records[i][0]) << i;
            if (op == MESH_MGR_CFG_OP_MODEL_SUB_ADD) {
                // Subscriptions go to group 0xC000 and publications to 0xD000; the model id is
                // read from the same place in both records.
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(&q, CFG_AT_2), 0xC000);
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(&q, CFG_AT_3), c.records[i][1]);
            }
            if (op == MESH_MGR_CFG_OP_MODEL_PUB_SET) {
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(&q, CFG_AT_3), c.records[i][1]);
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(&q, CFG_AT_4), 0xD000);
            }
            if (op == MESH_MGR_CFG_OP_RELAY_SET) {
                // The interval is the third byte of the relay parameters and the count the second.
                // It is printed through int because a uint8_t would come out as a character.
                const uint8_t interval = mesh_mgr_cfg_settings_u8(&q, CFG_AT_1 + 2);
                EXPECT_TRUE(interval == 80 || interval == 90 || interval == 100 || interval == 110) << int(interval);
                EXPECT_EQ(mesh_mgr_cfg_settings_u8(&q, CFG_AT_1 + 1), 3);
            }
        }
    }
}

TEST_F(ProvCli, ASwitchWithoutRelayCompletesWithoutAConfigurationPass) {
    begin(".nodes[1].unicastAddress = \"0040\" | .nodes[1].features.relay = 0", PROV_DISCOVER_MODE_AUTO);
    port::testing::LogCapture log(1);
    attemptAt(PROV_CLI_CFG_CONFIG, PROV_BEARER_GATT);
    ASSERT_TRUE(onManager([&] {
        prov_cli.node_address = kNode;
        ASSERT_EQ(mesh_mgr_cfg_create_session(prov_cli_cfg_session_cb, &prov_cli.cfg_handle), 0);
        // With relay off there is nothing to queue for a switch, so the handler itself completes
        // the attempt. With relay on, the profile test above finds one record queued instead.
        event_handler_cfg_config(nullptr);
    }));
    EXPECT_TRUE(log.contains("skip mod sub add for 3rd Reality Switch"));
    EXPECT_TRUE(log.contains("provisioning and configuration completed unicast address: 64"));
    // Completion leads back to discovery just as failure does, so the log line above is what tells
    // the two apart.
    EXPECT_EQ(state(), PROV_CLI_DISCOVER);
}

}  // namespace
