// The configuration update: which reachable nodes are queued, and passes
// against a real node on the simulated radio under virtual time, with the
// database-updated events a controller client receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_cfg.h"
#include "mesh_mgr_cfg_update.h"
#include "meshmgr/mesh_if_network.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

std::mutex updatesMutex;
std::vector<std::string> updates;

const mesh_if_controller_callbacks kController{
    nullptr, nullptr, nullptr, nullptr,
    [](uint8_t, uint8_t, uint16_t count, const mesh_cdb_node_mismatch *entries) {
        std::lock_guard<std::mutex> lock(updatesMutex);
        for (uint16_t i = 0; i < count; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%04x/%u", mesh_cdb_mismatch_address(&entries[i]),
                          unsigned(mesh_cdb_mismatch_reason(&entries[i])));
            updates.push_back(std::to_string(count) + " " + text);
        }
    },
};

std::string hex4(unsigned v) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// A publication in the database's form; the default one by default.
std::string publish(unsigned ttl = 7, const char *address = "d000") {
    return std::string(R"({"address": ")") + address + R"(", "index": 0, "ttl": )" + std::to_string(ttl) +
           R"(, "period": 198, "credentials": 0, "Retransmit": {"count": 4, "interval": 50}})";
}
std::string model(const char *id, const std::string &pub = "") {
    return std::string(R"({"modelId": ")") + id + R"(", "subscribe": [], "bind": [0])" +
           (pub.empty() ? "" : ", \"publish\": " + pub) + "}";
}

// One node added to the home database: configured, not low power, by
// default of an ordinary maker; `elements` as JSON, `extra` a jq update.
struct NodeKind {
    const char *what;
    uint16_t address;
    std::string elements;
    std::string extra;
    // What the queue holds afterwards: no entry, or an entry with these
    // (model, element address) records.
    bool queued;
    std::vector<std::pair<uint16_t, uint16_t>> records;
};

std::string nodeFilter(const NodeKind &n) {
    return " | .nodes += [(.nodes[1] | .UUID = \"99999999999999999999999999990" + hex4(n.address).substr(1) +
           "\" | .unicastAddress = \"" + hex4(n.address) + "\" | .cid = \"00aa\" | .pid = \"0001\"" +
           " | .features.lowPower = 0 | .elements = " + n.elements + (n.extra.empty() ? "" : " | " + n.extra) + ")]";
}

std::string oneElement(const std::string &models) {
    return R"([{"name": "main", "index": 0, "location": "0100", "models": [)" + models + "]}]";
}

class CfgUpdate : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        {
            std::lock_guard<std::mutex> lock(updatesMutex);
            updates.clear();
        }
        ASSERT_EQ(mesh_mgr_if_controller_register_client(1, &kController), 0);
    }
    size_t updateCount() {
        std::lock_guard<std::mutex> lock(updatesMutex);
        return updates.size();
    }
    std::vector<std::string> updatesNow() {
        std::lock_guard<std::mutex> lock(updatesMutex);
        return updates;
    }
    uint32_t state() {
        uint32_t s = 99;
        onManager([&] { mesh_mgr_cfg_update_get_state(&s, nullptr, nullptr, nullptr); });
        return s;
    }
    // A monitor run completed: the update looks at the reachable nodes.
    void monitorRan() {
        ASSERT_TRUE(onManager([] { mesh_mgr_netmon_complete_cb(); }));
        ASSERT_TRUE(onManager([] {}));
    }
    // Advances virtual time in small steps while the node answers in real
    // time, each once its answers are in.
    template <typename Pred>
    bool runUntil(Pred done, int steps = 600) {
        for (int i = 0; i < steps && !done(); ++i) {
            advance(50);
            if (!meshtest::settled()) return false;
        }
        return done();
    }
    bool queued(uint16_t address) {
        int in = -1;
        onManager([&] { in = mesh_mgr_is_node_in_cfg_update(address); });
        return in == 1;
    }
    uint16_t settingsOf(uint16_t address) {
        uint16_t n = 0xFFFF;
        onManager([&] { n = mesh_cfg_update_node_settings_count(mesh_cfg_update_find_node(address)); });
        return n;
    }
    std::string nodePublication(uint16_t address, const char *modelId) {
        return port::testing::runProgram(
                   "/usr/bin/jq", {"-c", ".nodes[] | select(.unicastAddress == \"" + hex4(address) +
                                             "\") | .elements[0].models[] | select(.modelId == \"" + modelId +
                                             "\") | .publish | [.address, .ttl, .period, .retransmit.count, "
                                             ".retransmit.interval]",
                                   root_ + "/data/misc/blemesh/mesh_cdb.json"})
            .output;
    }
};

TEST_F(CfgUpdate, OnlyReachableNodesWhosePublicationDiffersAreQueuedWithTheirRecords) {
    const std::string platform = hex4(mesh_mgr_platform_company_id());
    const std::string differs = model("1000", publish(5));
    const std::vector<NodeKind> kinds = {
        {"default publication", 0x0100, oneElement(model("1000", publish())), "", true, {}},
        {"ttl differs", 0x0104, oneElement(differs), "", true, {{0x1000, 0x0104}}},
        {"other address", 0x0108, oneElement(model("1000", publish(7, "c001"))), "", true, {{0x1000, 0x0108}}},
        {"no publication; HSL hides Lightness", 0x010c,
         oneElement(model("1000", publish()) + "," + model("1307") + "," + model("1300")), "", true,
         {{0x1307, 0x010c}}},
        {"CTL on the second element", 0x0110,
         R"([{"index": 0, "location": "0100", "models": [)" + differs +
             R"(]}, {"index": 1, "location": "0000", "models": [)" + model("1303") + "]}]",
         "", true, {{0x1000, 0x0110}, {0x1303, 0x0111}}},
        {"Lightness alone", 0x0114, oneElement(model("1300")), "", true, {{0x1300, 0x0114}}},
        {"switch", 0x0118, oneElement(differs), ".cid = \"0211\" | .pid = \"0503\"", false, {}},
        {"platform low-power node", 0x011c, oneElement(differs), ".cid = \"" + platform + "\" | .pid = \"0101\"",
         false, {}},
        {"low power feature", 0x0120, oneElement(differs), ".features.lowPower = 1", false, {}},
        {"proactive publication disabled", 0x0124, oneElement(differs), ".cid = \"03f6\"", false, {}},
        {"not configured", 0x0128, oneElement(differs), ".configComplete = false", false, {}},
        {"blacklisted", 0x012c, oneElement(differs), ".blacklisted = true", false, {}},
    };
    std::string filter = ".";
    for (const NodeKind &k : kinds) filter += nodeFilter(k);
    start(filter, false);
    ASSERT_TRUE(onManager([&] {
        reachable_list behind{};
        for (size_t i = 1; i < kinds.size(); ++i) mesh_mgr_rtable_reachable_list_add(&behind, kinds[i].address);
        mesh_mgr_rtable_reachability_table_add_onehop(kinds[0].address, kNodeBda, &behind);
        mesh_mgr_rtable_reachable_list_clear(&behind);
        EXPECT_EQ(cfg_update_parse_reachable_nodes_config(), 0);
    }));
    for (const NodeKind &k : kinds) {
        ASSERT_EQ(queued(k.address), k.queued) << k.what;
        if (!k.queued) continue;
        ASSERT_TRUE(onManager([&] {
            const mesh_cfg_update_node *e = mesh_cfg_update_find_node(k.address);
            ASSERT_EQ(mesh_cfg_update_node_settings_count(e), k.records.size()) << k.what;
            EXPECT_EQ(mesh_cfg_update_node_required(e), k.records.empty() ? 0 : 1) << k.what;
            for (uint16_t i = 0; i < k.records.size(); ++i) {
                const mesh_mgr_cfg_settings *s = mesh_cfg_update_node_setting(e, i);
                EXPECT_EQ(mesh_mgr_cfg_settings_op(s), uint32_t(MESH_MGR_CFG_OP_MODEL_PUB_SET)) << k.what;
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(s, CFG_AT_3), k.records[i].first) << k.what;
                EXPECT_EQ(mesh_mgr_cfg_settings_u16(s, CFG_AT_1), k.records[i].second) << k.what;
            }
        }));
    }
    // The record is the default publication exactly.
    mesh_mgr_cfg_settings made{};
    mesh_mgr_cfg_update_add_mod_pub_cfg(&made, 0x1000, 0x0104);
    const mesh_mgr_cfg_pub expected{0xD000, 0, 0, 7, 6, 3, 4, 50};
    const mesh_mgr_cfg_settings want = mesh_mgr_cfg_model_pub_set(0, 0x0104, 0x1000, &expected);
    EXPECT_EQ(std::vector<uint8_t>(made.bytes, made.bytes + sizeof made.bytes),
              std::vector<uint8_t>(want.bytes, want.bytes + sizeof want.bytes));
    // Checked once while queued: a second pass adds nothing and changes nothing.
    ASSERT_TRUE(onManager([] { EXPECT_EQ(cfg_update_parse_reachable_nodes_config(), 0); }));
    EXPECT_EQ(settingsOf(0x0110), 2);
    // No one-hop node after a monitor run: no update starts.
    ASSERT_TRUE(onManager([&] {
        const uint16_t onehop = kinds[0].address;
        mesh_mgr_rtable_reachability_table_remove_onehops(&onehop, 1);
    }));
    monitorRan();
    EXPECT_EQ(state(), uint32_t(CFG_UPDATE_STATE_INIT));
}

// Node 0x0040 on the air publishes with TTL 5.
const std::string kOutOfLine = std::string(kGeneric) +
                               " | .nodes[1].features.lowPower = 0 | .nodes[1].cid = \"00aa\""
                               " | .nodes[1].elements[1].models = []";

TEST_F(CfgUpdate, ANodeBroughtInLineIsSavedAndReportedOnceWithReasonOne) {
    start(kOutOfLine);
    knownProxy(kNodeBda);
    monitorRan();
    ASSERT_TRUE(runUntil([&] { return updateCount() > 0 && state() == CFG_UPDATE_STATE_INIT; }));
    EXPECT_FALSE(node_->waitFor("publish 4096 53248").empty());
    EXPECT_EQ(updatesNow(), std::vector<std::string>{"1 0040/1"});
    EXPECT_EQ(nodePublication(kNode, "1000"), "[\"d000\",7,198,4,50]\n");
    EXPECT_TRUE(queued(kNode));  // kept, without records
    EXPECT_EQ(settingsOf(kNode), 0);
    // The next run finds nothing to do.
    monitorRan();
    EXPECT_EQ(state(), uint32_t(CFG_UPDATE_STATE_INIT));
    runUntil([] { return false; }, 40);
    EXPECT_EQ(updateCount(), 1u);
}

TEST_F(CfgUpdate, AFailedRecordIsRetriedAloneAtMostTwiceThenTheNodeIsLeft) {
    // The second element's record names an element the node does not have.
    start(kOutOfLine + " | .nodes[1].elements[1].models = [" + model("1303") + "]");
    knownProxy(kNodeBda);
    port::testing::LogCapture log;
    monitorRan();
    ASSERT_TRUE(runUntil([&] { return log.contains("cfg update filed for the node 64"); })) << log.dump();
    EXPECT_TRUE(log.contains("Config retry 1"));
    EXPECT_TRUE(log.contains("Config retry 2"));
    EXPECT_FALSE(log.contains("Config retry 3"));
    // Two records in the first batch, the failing one alone in each retry.
    EXPECT_EQ(log.count("op = 28, status = 0"), 1u);
    EXPECT_EQ(log.count("op = 28, status = "), 4u);
    EXPECT_EQ(updateCount(), 0u);
    EXPECT_EQ(state(), uint32_t(CFG_UPDATE_STATE_INIT));
    EXPECT_EQ(settingsOf(kNode), 2);  // tried again after a later run
}

TEST_F(CfgUpdate, CdbSyncChangesNothingCdbInitStopsTheBatchAndEmptiesTheQueue) {
    start(kOutOfLine);
    mute();
    knownProxy(kNodeBda);
    monitorRan();
    ASSERT_EQ(state(), uint32_t(CFG_UPDATE_STATE_CONFIG));
    uint8_t handle = 0;
    ASSERT_TRUE(onManager([&] { mesh_mgr_cfg_update_get_state(nullptr, nullptr, nullptr, &handle); }));
    ASSERT_NE(handle, 0);
    ASSERT_TRUE(onManager([] { cfg_update_cdb_update(0); }));
    EXPECT_EQ(state(), uint32_t(CFG_UPDATE_STATE_CONFIG));
    EXPECT_TRUE(queued(kNode));
    ASSERT_TRUE(onManager([] { cfg_update_cdb_update(1); }));
    EXPECT_EQ(state(), uint32_t(CFG_UPDATE_STATE_INIT));
    EXPECT_FALSE(queued(kNode));
    int session = 0;
    ASSERT_TRUE(onManager([&] { session = mesh_mgr_cfg_session_state(handle); }));
    EXPECT_EQ(session, -1);  // destroyed
    runUntil([] { return false; }, 100);
    EXPECT_EQ(updateCount(), 0u);
}

}  // namespace
