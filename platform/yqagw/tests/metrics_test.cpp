/*
 * Calls the metric recorders and checks what reaches the metrics service's record file. recorded()
 * turns the stored lines back into plain structs, in file order, so the tests compare by index and
 * the order of the recorder calls matters. The recorders keep state between calls, such as the
 * pair table and a started transfer, which is why the fixture resets them before each test. Names
 * and number conversions are checked directly, without a record.
 */
#include "yqagw_metrics.h"

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One recorded line as the metrics service stored it.
struct Recorded {
    std::string kind, source, schema;
    int64_t value = 0;
    std::map<std::string, std::string> dimensions, dimensions2;
};

// Returns the lines of this program from the whole file, so a second call in one test would
// include what the first one saw.
std::vector<Recorded> recorded() {
    std::vector<Recorded> out;
    for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        Recorded r;
        r.kind = (*doc)["kind"].GetString();
        if ((*doc)["program"] != "yqa-gateway") continue;
        r.source = (*doc)["source"].GetString();
        // Optional fields keep their empty defaults, and a value is read for lines of kind
        // "record" alone.
        if (doc->HasMember("schema")) r.schema = (*doc)["schema"].GetString();
        if (r.kind == "record") r.value = static_cast<int64_t>((*doc)["value"].GetDouble());
        for (const char *set : {"dimensions", "dimensions2"}) {
            // A missing set, or one that is not an array, leaves its map empty; at() in a test
            // then throws and fails it.
            if (!doc->HasMember(set) || !(*doc)[set].IsArray()) continue;
            auto &target = std::string(set) == "dimensions" ? r.dimensions : r.dimensions2;
            for (const auto &d : (*doc)[set].GetArray()) target[d["name"].GetString()] = d["value"].GetString();
        }
        out.push_back(r);
    }
    return out;
}

class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override { yqaMetricsReset(); }
    // Runs even when an ASSERT ends the test early, so the virtual clock does not stay on for
    // later tests.
    void TearDown() override { ujoOsal_virtualTimeEnable(0); }
    port::testing::TempRoot root{"yqamet"};
};

TEST(MetricNames, Tables) {
    char name[32];
    struct Case {
        int (*get)(int, char *, size_t);
        int value;
        const char *text;
    } cases[] = {
        {yqaMetricsUtilsGetTransport, 0, "ble"},          {yqaMetricsUtilsGetTransport, 3, "usb"},
        {yqaMetricsUtilsGetTransport, 4, "unknown"},      {yqaMetricsUtilsGetProductType, 5, "smarthome"},
        {yqaMetricsUtilsGetProductType, 255, "generic"},  {yqaMetricsUtilsGetProductType, 7, "none"},
        {yqaMetricsUtilsGetProductType, 65535, "max"},    {yqaMetricsUtilsGetStream, 7, "trailnet"},
        {yqaMetricsUtilsGetStream, 8, "unknown"},         {yqaMetricsUtilsGetYqaFailureReason, 4, "memory_full"},
        {yqaMetricsUtilsGetYqaFailureReason, 7, "unknown"}, {yqaMetricsUtilsGetUjoFailureReason, -19, "in_progress"},
        {yqaMetricsUtilsGetUjoFailureReason, -3, "out_of_resources"},
        {yqaMetricsUtilsGetUjoFailureReason, -1, "unspecified"},
    };
    for (const Case &c : cases) {
        // Filled with a byte other than zero, so that the check of the last byte proves the getter
        // cleared the whole buffer and did not just end its text.
        std::memset(name, 'x', sizeof name);
        EXPECT_GT(c.get(c.value, name, sizeof name), 0);
        EXPECT_STREQ(name, c.text) << c.value;
        EXPECT_EQ(name[sizeof name - 1], 0);  // the buffer was cleared
        // Without a buffer the getter must return 0 rather than write.
        EXPECT_EQ(c.get(c.value, nullptr, 8), 0);
    }
    // Indexed by the code: 5 and 6 both become 5, while 1, 4 and 8 become 65535.
    const int expected[] = {0, 65535, 1, 2, 65535, 5, 5, 3, 65535};
    for (uint32_t code = 0; code < 9; ++code) EXPECT_EQ(yqaMetricsUtilsConvertPBErrorCode(code), expected[code]);
}

TEST_F(MetricsTest, BulkBucketsOnTheClock) {
    // Each pair sits on or just past a limit. Upper limits belong to the lower bucket: 10000 ms is
    // still "<10s" and 10001 ms is not. Sizes count 1024 bytes to the KB, but the step to ">1MB"
    // comes after 1000 KB, at 1024000 bytes.
    struct Case {
        uint64_t ms;
        uint32_t bytes;
        const char *duration;
        const char *size;
    } cases[] = {{9000, 10240, "<10s", "<10KB"},           {10000, 10241, "<10s", "10KB-100KB"},
                 {10001, 102400, "10s-1min", "10KB-100KB"}, {600000, 1024000, "1min-10min", "100KB-1MB"},
                 {600001, 1024001, ">10min", ">1MB"}};
    // Switched on before the first recorder starts, so each duration is exactly the time advanced
    // below.
    ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
    for (const Case &c : cases) {
        yqaMetricsBdcInitRecorder();
        // Sent in two parts to show that sizes add up; 10241 becomes 5120 and 5121.
        yqaMetricsBdcRecordDataSize(c.bytes / 2);
        yqaMetricsBdcRecordDataSize(c.bytes - c.bytes / 2);
        ujoOsal_virtualTimeAdvance(c.ms);
        yqaMetricsBdcSuccess();
    }
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].source, "yqa-bulk-data-success");
        EXPECT_EQ(lines[i].schema, "nb2u/2/02330400");
        EXPECT_EQ(lines[i].dimensions.at("duration"), cases[i].duration) << i;
        EXPECT_EQ(lines[i].dimensions.at("size"), cases[i].size) << i;
    }
}

TEST_F(MetricsTest, FailuresWithStatusZeroRecordNothing) {
    yqaMetricsTransportTransportFailure(0, 0);
    yqaMetricsStreamFailure(1, 0);
    // Checked before the real failures, as their lines would hide one recorded for status zero.
    EXPECT_TRUE(recorded().empty());
    yqaMetricsTransportTransportFailure(2, -8);
    yqaMetricsStreamFailure(6, 5);
    yqaMetricsStreamMsgFailure(7);
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].source, "yqa-transport-failure");
    EXPECT_EQ(lines[0].dimensions, (std::map<std::string, std::string>{{"transport", "iap"}, {"reason", "not_found"}}));
    EXPECT_EQ(lines[1].dimensions,
              (std::map<std::string, std::string>{{"stream", "orlin"}, {"reason", "invalid_parameters"}}));
    EXPECT_EQ(lines[2].source, "yqa-msg-delivery-failure");
    // The same word the name table gives for failure reason 7.
    EXPECT_EQ(lines[2].dimensions.at("reason"), "unknown");
}

TEST_F(MetricsTest, PairingTableHoldsThirtyTwo) {
    port::testing::LogCapture log;
    uint8_t address[6] = {1, 2, 3, 4, 5, 0};
    for (int i = 0; i < 33; ++i) {
        // The last byte alone makes each address a new pair.
        address[5] = static_cast<uint8_t>(i);
        yqaMetricsDeviceUpdatePair(address, 1);
    }
    // Logged once by the 32nd address and once by the 33rd, which finds the table full.
    EXPECT_EQ(log.count("Current pair count: 32"), 2u);  // the 33rd changes nothing
    address[5] = 3;
    yqaMetricsDeviceUpdatePair(address, 0);
    yqaMetricsDeviceUpdatePair(address, 0);  // already gone
    // The 31st addition, the removal and the repeated removal each log this count.
    EXPECT_EQ(log.count("Current pair count: 31"), 3u);  // once on the way up
    const auto lines = recorded();
    // There were 35 calls; the two that left the count unchanged logged it but recorded nothing.
    ASSERT_EQ(lines.size(), 33u);  // 32 additions and one removal
    EXPECT_EQ(lines.back().kind, "record");
    EXPECT_EQ(lines.back().source, "yqa-num-paired-acc");
    EXPECT_EQ(lines.back().value, 31);
    EXPECT_EQ(lines.back().schema, "hrfl/2/02330400");
}

TEST_F(MetricsTest, DeviceAndFirmwareEvents) {
    yqaMetricsDeviceConnection(255);
    yqaMetricsDeviceTransportType(1);
    yqaMetricsDeviceVersion(3);
    // Records no line itself, which is why eight calls give seven lines. Its version turns up in
    // the second dimension set of the failure below.
    yqaMetricsFwInitRecorder("2.4.1", 3);
    yqaMetricsFwFailure(3);
    yqaMetricsFwSuccess();
    yqaMetricsGenServerInit();
    yqaMetricsGenServerDisconnected(12);
    const auto lines = recorded();
    std::string sources;
    // Joined so that a wrong count prints which metrics did arrive.
    for (const auto &l : lines) sources += l.source + " ";
    ASSERT_EQ(lines.size(), 7u) << sources;
    EXPECT_EQ(lines[0].dimensions.at("type"), "generic");
    EXPECT_EQ(lines[1].dimensions.at("transport"), "rfcomm");
    EXPECT_EQ(lines[2].dimensions.at("version"), "3");
    EXPECT_EQ(lines[3].source, "yqa-ota-failure");
    EXPECT_EQ(lines[3].dimensions.at("reason"), "busy");
    EXPECT_EQ(lines[3].dimensions.at("count"), "3");
    EXPECT_EQ(lines[3].dimensions2.at("version"), "2.4.1");
    EXPECT_EQ(lines[4].schema, "2hvp/2/03330400");
    EXPECT_EQ(lines[5].source, "yqa-server-initiate");
    EXPECT_EQ(lines[5].schema, "v7f2/2/04330400");
    EXPECT_EQ(lines[6].dimensions.at("id"), "12");
}

}  // namespace
