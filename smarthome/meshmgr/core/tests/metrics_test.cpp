// Metrics: base64 and the UUID hash checked against Debian's own tools,
// control and provisioning metrics read back from the platform's file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh_mgr_metrics.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

// Holds the three string datapoints the tests compare. A field stays empty when a record carries
// no string datapoint of that name.
struct Metric {
    std::string key, name, dimension;
};

// Gives one entry per record in the order the file holds them, so tests can index the result by
// order of emission. The file is read anew on each call, so call this after the last emit.
std::vector<Metric> metrics() {
    std::vector<Metric> out;
    for (auto &doc : port::metrics::readRecords(port::metrics::taviraFile())) {
        Metric m;
        for (auto &dp : (*doc)["datapoints"].GetArray()) {
            const std::string name = dp["name"].GetString();
            // GetString is only valid on a JSON string, so datapoints with values of another type
            // are passed over before their value is read.
            if (!dp["value"].IsString()) continue;
            const std::string value = dp["value"].GetString();
            if (name == "key") m.key = value;
            else if (name == "name") m.name = value;
            else if (name == "dimension") m.dimension = value;
        }
        out.push_back(m);
    }
    return out;
}

// `room` is the output capacity handed to the encoder through `length`. A zero return becomes
// "<failed>", which no real result can equal because '<' is outside both base64 alphabets.
std::string encode(const std::string &input, int urlSafe, size_t room = 512) {
    std::string out(room, '\0');
    size_t length = out.size();
    if (!base64_encode(reinterpret_cast<const uint8_t *>(input.data()), input.size(), &out[0], &length, urlSafe))
        return "<failed>";
    // Going through c_str() cuts the text at the first NUL and so drops the unused zero fill. When
    // the output fills the buffer exactly, the string's own terminator ends it.
    return std::string(out.c_str());
}

TEST(MeshBase64, MatchesDebiansBase64) {
    // Lengths 0 to 3 cover each padding form. 256 bytes is the longest input the encoder takes, as
    // the next test refuses 257; it encodes to 4 x 86 = 344 characters, well within the default
    // room.
    for (const std::string &input : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                                     std::string("\xfb\xff\xbe", 3), std::string(256, '\xa5')}) {
        // With -w0 the tool neither wraps long lines nor adds a final newline, so its output can
        // be compared unchanged.
        const auto r = port::testing::runProgram("/usr/bin/base64", {"-w0"}, input, false);
        EXPECT_EQ(encode(input, 0), r.output) << input.size();
    }
}

TEST(MeshBase64, LimitsAndUrlSafeAlphabet) {
    EXPECT_EQ(encode(std::string(257, 'x'), 0), "<failed>");
    // Four bytes need 4 x ceil(4 / 3) = 8 characters. A capacity of 8 succeeds, so the encoder
    // asks for no extra byte for a terminator.
    EXPECT_EQ(encode("abcd", 0, 8), "YWJjZA==");  // exactly 4 x ceil(n / 3) is enough
    EXPECT_EQ(encode("abcd", 0, 7), "<failed>");
    // The bytes fb ff be split into the six-bit values 62, 63, 62, 62. These are the two positions
    // where the alphabets differ, so the pair of checks covers the whole difference.
    EXPECT_EQ(encode("\xfb\xff\xbe", 0), "+/++");
    EXPECT_EQ(encode("\xfb\xff\xbe", 1), "-_--");
    EXPECT_EQ(encode("\xfb\xff", 1), "-_8=");  // fill characters stay
}

TEST(MeshMetrics, OpcodeClasses) {
    struct Case {
        uint32_t opcode;
        int result;
        uint8_t cls;
    };
    // The output starts at 9, a value no successful row expects. Rows with result 1 expect 9
    // again, which shows that a refused opcode leaves the caller's variable untouched.
    const Case cases[] = {{0x8202, 0, 1}, {0x8276, 0, 1}, {0x004F, 0, 0}, {0x8201, 0, 0}, {0x8230, 1, 9}, {0x8203, 1, 9}};
    for (const Case &c : cases) {
        uint8_t cls = 9;
        EXPECT_EQ(mesh_mgr_metrics_get_cmd_type(c.opcode, &cls), c.result) << std::hex << c.opcode;
        EXPECT_EQ(cls, c.cls) << std::hex << c.opcode;
    }
    EXPECT_EQ(mesh_mgr_metrics_get_cmd_type(0x8202, nullptr), 4);
}

class MeshMetricsFile : public port::testing::PortRootTest {
protected:
    // disable_metrics is a global that outlives the test. Resetting it here, and not at the end of
    // a test body, also covers a test that stops early at a failed assertion.
    void TearDown() override {
        disable_metrics = 0;
        PortRootTest::TearDown();
    }
};

// The five emits give 2 + 1 + 1 + 1 + 0 records: a failure on a known node writes a detail record
// and then a plain one, while a failure on an unknown node writes just the plain one.
TEST_F(MeshMetricsFile, ControlMetricsNameTheNodesCompanyAndProduct) {
    ASSERT_EQ(mesh_cdb_init(), MESH_CDB_SUCCESS);
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    // Zeroed memory leaves the fields not set below, list links included, empty.
    auto *node = static_cast<mesh_cdb_node *>(calloc(1, sizeof(mesh_cdb_node)));
    node->unicast_address = 0x0010;
    node->cid = 0x0211;
    node->pid = 0x0503;
    // First and last must both point at the node for it to form a valid list of one.
    cdb->nodes.first = cdb->nodes.last = node;

    mesh_mgr_metrics_emit_control_metrics(8, 0x8202, 0x0010);   // known node, failed user command
    mesh_mgr_metrics_emit_control_metrics(0, 0x8201, 0x0010);   // known node, heartbeat success
    mesh_mgr_metrics_emit_control_metrics(3, 0x8206, 0x0099);   // unknown node
    mesh_mgr_metrics_emit_control_metrics(0, 0x8206, 0x0099);
    mesh_mgr_metrics_emit_control_metrics(0, 0x8230, 0x0010);   // no class: nothing
    const auto m = metrics();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].key, "control_fail_detail");
    EXPECT_EQ(m[0].name, "mesh_control_failure_user");
    // The detail dimension is the status name followed by the node's cid and pid, each as four hex
    // digits: 0x0211 and 0x0503 become 0211_0503.
    EXPECT_EQ(m[0].dimension, "MESH_MGR_STATUS_TIME_OUT_0211_0503");
    EXPECT_EQ(m[1].key, "control_fail");
    EXPECT_EQ(m[1].dimension, "MESH_MGR_STATUS_TIME_OUT");
    EXPECT_EQ(m[2].key, "control_success");
    EXPECT_EQ(m[2].name, "mesh_control_success_heartbeat");
    EXPECT_EQ(m[2].dimension, "0211_0503");
    EXPECT_EQ(m[3].key, "control_fail");
    EXPECT_EQ(m[3].dimension, "MESH_MGR_STATUS_NO_RESOURCE");
    EXPECT_EQ(m[4].dimension, "unknown");
    // Starts the global database afresh so that later tests do not find the hand-made node.
    ASSERT_EQ(mesh_cdb_init(), MESH_CDB_SUCCESS);
}

TEST_F(MeshMetricsFile, ProvisioningMetadataCarriesTheHashedUuid) {
    const uint8_t uuid[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff};
    mesh_mgr_metrics_emit_prov_metrics(0, "prov_attempt", "wqzt_gatt", uuid, 2, "");
    mesh_mgr_metrics_emit_prov_metrics(0, "prov_fail", "vqk_remote", uuid, 3, "timeout");
    // The same bytes through sha256sum, then the digest through base64.
    const auto sum = port::testing::runProgram("/usr/bin/sha256sum", {},
                                               std::string(reinterpret_cast<const char *>(uuid), 16), false);
    ASSERT_GE(sum.output.size(), 64u);
    std::string digest;
    // Turns each pair of hex digits into one raw byte, 64 digits into 32 bytes. Only the first 64
    // characters are used because sha256sum prints a file name after the digest.
    for (size_t i = 0; i < 64; i += 2) digest.push_back(char(std::stoi(sum.output.substr(i, 2), nullptr, 16)));
    const auto hex = port::testing::runProgram("/usr/bin/base64", {"-w0"}, digest, false);
    // 32 bytes encode to 4 x ceil(32 / 3) = 44 characters.
    ASSERT_EQ(hex.output.size(), 44u);
    const auto m = metrics();
    ASSERT_EQ(m.size(), 2u);
    // The mode is the part of the third argument before the underscore, in capitals: "wqzt_gatt"
    // gives WQZT.
    EXPECT_EQ(m[0].dimension, "mode:WQZT;provisioneeDeviceModel:;provisioneeManufacturer:;"
                              "provisioneeFirmwareVersion:;provisioneeUUID:" + hex.output + ";errorCode:;");
    EXPECT_EQ(m[1].dimension, "mode:VQK;provisioneeDeviceModel:;provisioneeManufacturer:;"
                              "provisioneeFirmwareVersion:;provisioneeUUID:" + hex.output + ";errorCode:80:timeout:0:3;");
}

// The flag has to silence the control emitter and a direct mesh_mlogc call alike, so both are
// tried.
TEST_F(MeshMetricsFile, DisabledMetricsEmitNothing) {
    disable_metrics = 1;
    mesh_mgr_metrics_emit_control_metrics(1, 0x8202, 0x0010);
    mesh_mlogc("mesh_mgr", "du15jna9", "x", "conn_ble_mesh", "k", "n", 1, "count", nullptr);
    EXPECT_TRUE(metrics().empty());
}

}  // namespace
