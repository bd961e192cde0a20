#include "lurex_inference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

// The document checked by jq, a reader of our own output we did not write.
std::string jq(cJSON *document, const std::string &filter) {
    char *text = cJSON_PrintUnformatted(document);
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter}, text);
    cJSON_free(text);
    std::string out = result.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

lurexInference_t record(uint32_t code, uint32_t resource, const std::vector<uint8_t> *block = nullptr) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = resource;
    r.severity = LUREX_SEVERITY_WARNING;
    r.timestamp = 1690000000123ull;
    if (block) {
        r.metadata = block->data();
        r.metadataLength = uint32_t(block->size());
    }
    return r;
}

TEST(LurexNames, VocabulariesAndTheirBufferSizes) {
    struct Case {
        int (*fn)(uint32_t, char *, size_t);
        uint32_t value;
        size_t room;
        const char *name;
    };
    const Case cases[] = {
        {lurexInferenceName, 1, 40, "WIFI_SIGNAL_STRENGTH_FAIR"}, {lurexInferenceName, 2, 40, "WIFI_SIGNAL_STRENGTH_GOOD"},
        {lurexInferenceName, 27, 40, "DEVICE_STATE_LED_PATTERN"}, {lurexInferenceName, 28, 40, "UNKNOWN"},
        {lurexSeverityName, 3, 16, "CRITICAL"},                   {lurexSeverityName, 4, 16, "UNKNOWN"},
        {lurexSeverityName, 99, 16, "UNKNOWN"},                   {lurexResourceName, 2, 16, "SystemInfo"},
        {lurexResourceName, 4, 16, "TTS"},                        {lurexResourceName, 3, 16, "Unknown"},
    };
    for (const Case &c : cases) {
        char buffer[64] = {};
        EXPECT_EQ(c.fn(c.value, buffer, c.room), 0);
        EXPECT_STREQ(buffer, c.name);
        EXPECT_EQ(c.fn(c.value, buffer, c.room - 1), -11);
        EXPECT_EQ(c.fn(c.value, nullptr, c.room), -11);
    }
}

TEST(LurexResults, InferencesAndSupportedResources) {
    cJSON *doc = lurexResults_create();
    ASSERT_NE(doc, nullptr);
    lurexInference_t a = record(7, LUREX_RESOURCE_NETWORK), b = record(6, LUREX_RESOURCE_NETWORK);
    lurexInference_t odd = record(14, 3);
    ASSERT_EQ(lurexResults_addInference(doc, "ConnectivityAnalyzer", &a), 0);
    ASSERT_EQ(lurexResults_addInference(doc, "ConnectivityAnalyzer", &b), 0);
    ASSERT_EQ(lurexResults_addInference(doc, "Oddity", &odd), 0);
    EXPECT_EQ(lurexResults_addInference(doc, "X", nullptr), -11);
    EXPECT_EQ(lurexResults_addInference(nullptr, "X", &a), -11);
    ASSERT_EQ(lurexResults_addFixedFields(doc), 0);
    EXPECT_EQ(lurexResults_addFixedFields(nullptr), -11);
    EXPECT_EQ(jq(doc, ".supportedResources"), R"({"Network":["ConnectivityAnalyzer","ConnectivityAnalyzer"],"Unknown":["Oddity"]})");
    EXPECT_EQ(jq(doc, ".inferenceResults.ConnectivityAnalyzer | map(.code)"),
              R"(["CONSISTENT_CONNECTIVITY","INTERMITTENT_CONNECTIVITY"])");
    EXPECT_EQ(jq(doc, ".inferenceResults.Oddity[0]"),
              R"({"code":"SYSTEM_INFO","severity":"WARNING","timestamp":1690000000123})");
    EXPECT_EQ(jq(doc, "[.analyzerType, .errorCode, .responseType]"), R"(["Device",0,"Analysis"])");
    cJSON_Delete(doc);
}

// Each metadata layout against the JSON it becomes ("metadata" is a string
// holding unformatted JSON).
TEST(LurexResults, MetadataBlocksByCode) {
    std::vector<uint8_t> events(LUREX_EVENT_HISTORY_SIZE, 0);
    for (int i = 0; i < 2; ++i) {
        put64(events.data() + i * 16, 1690000000000ull + uint64_t(i) * 1000);
        events[i * 16 + 8] = uint8_t(i ? 'F' : 'S');
    }
    put16(events.data() + 128, 2);

    std::vector<uint8_t> network(LUREX_NETWORK_EVENT_HISTORY_SIZE, 0);
    std::memcpy(network.data() + 4, "home-network", 12);  // fills its 12 bytes, no terminator
    put64(network.data() + 16, 1690000005000ull);
    network[16 + 8] = 'C';
    put16(network.data() + 528, 1);
    network[2144] = 1;

    std::vector<uint8_t> letters(LUREX_LETTER_HISTORY_SIZE, 0);
    std::memcpy(letters.data() + 4, "cafe", 4);
    std::memcpy(letters.data() + 12, "GGPB", 4);
    put16(letters.data() + 302, 4);
    put16(letters.data() + 1216, 1);

    std::vector<uint8_t> rssi(LUREX_RSSI_HISTORY_SIZE, 0);
    std::memcpy(rssi.data() + 4, "office", 6);
    put64(rssi.data() + 16, 1690000000999ull);
    put64(rssi.data() + 24, 1690000300999ull);
    std::memcpy(rssi.data() + 32, "EEG", 3);
    put16(rssi.data() + 322, 3);
    rssi[1312] = 1;

    std::vector<uint8_t> latency(LUREX_LATENCY_SIZE);
    put32(latency.data(), 5);
    put32(latency.data() + 4, 90);
    put32(latency.data() + 8, 20);
    put32(latency.data() + 12, 11);
    std::vector<uint8_t> signal(LUREX_SIGNAL_SIZE, 0);
    put32(signal.data(), uint32_t(-61));
    signal[4] = 3;
    std::vector<uint8_t> system(LUREX_SYSTEM_INFO_SIZE, 0);
    std::memcpy(system.data(), "build-7", 7);
    std::memcpy(system.data() + 64, "OS 9", 4);
    std::vector<uint8_t> updates = {2, 0};
    std::vector<uint8_t> led(LUREX_LED_PATTERN_SIZE, 'x');  // 128 characters, no terminator

    struct Case {
        uint32_t code;
        const char *analyzer;
        const std::vector<uint8_t> *block;
        const char *json;
    };
    const Case cases[] = {
        {12, "CloudReachability", &events, R"({"HISTORY":[{"1690000000":"S"},{"1690000001":"F"}]})"},
        {7, "Connectivity", &network, R"({"HISTORY":{"home-network":[{"1690000005":"C"}]}})"},
        {22, "PacketLoss", &letters, R"({"HISTORY":[{"SSID":"cafe","WIFI_HISTORY":"GGPB"}]})"},
        {2, "WifiDiagnostics", &rssi,
         R"({"HISTORY":[{"SSID":"office","START_TIME":"1690000000","END_TIME":"1690000300","WIFI_HISTORY":"EEG"}]})"},
        {2, "WifiSignalStrengthAnalyzer", &signal, R"({"RSSI_INT":-61,"BARS_INT":3})"},
        {20, "Latency", &latency, R"({"max":90,"min":5,"avg":20,"last":11})"},
        {14, "SystemInfo", &system, R"({"BUILD_INFO":"build-7","OS":"OS 9"})"},
        {27, "Led", &led, nullptr},
    };
    for (const Case &c : cases) {
        cJSON *doc = lurexResults_create();
        lurexInference_t r = record(c.code, LUREX_RESOURCE_NETWORK, c.block);
        ASSERT_EQ(lurexResults_addInference(doc, c.analyzer, &r), 0);
        const std::string metadata = jq(doc, std::string(".inferenceResults.") + c.analyzer + "[0].metadata | fromjson");
        if (c.json)
            EXPECT_EQ(metadata, c.json) << c.code;
        else
            EXPECT_EQ(metadata, R"({"LED_PATTERN":")" + std::string(128, 'x') + "\"}");
        cJSON_Delete(doc);
    }
    // The update count comes with a length of 0; a short block is not read.
    cJSON *doc = lurexResults_create();
    lurexInference_t pending = record(24, LUREX_RESOURCE_SYSTEM_INFO, &updates);
    pending.metadataLength = 0;
    ASSERT_EQ(lurexResults_addInference(doc, "Update", &pending), 0);
    std::vector<uint8_t> shortBlock(10, 0);
    lurexInference_t cut = record(12, LUREX_RESOURCE_NETWORK, &shortBlock);
    ASSERT_EQ(lurexResults_addInference(doc, "Cut", &cut), 0);
    EXPECT_EQ(jq(doc, ".inferenceResults.Update[0].metadata | fromjson"), R"({"OS_UPDATE_COUNT":2})");
    EXPECT_EQ(jq(doc, ".inferenceResults.Cut[0] | has(\"metadata\")"), "false");
    cJSON_Delete(doc);
}

struct Seen {
    std::vector<std::string> analyzers;
    std::vector<bool> withRecord;
};

void onResult(const char *analyzer, const lurexInference_t *inference, uintptr_t userData) {
    auto *seen = reinterpret_cast<Seen *>(userData);
    seen->analyzers.push_back(analyzer);
    seen->withRecord.push_back(inference != nullptr);
    if (inference) EXPECT_STREQ(inference->message, "");
}

TEST(LurexReport, DeliveryStampsAndCountsInTheMetricsPipeline) {
    port::testing::TempRoot root("lrx");
    tavira_client_s *client = ujoTavira_createClient();
    ASSERT_NE(client, nullptr);
    lurexMetrics_setClient(client);
    Seen seen;
    lurexAnalysisContext_t context = {reinterpret_cast<uintptr_t>(&seen), onResult};
    lurexInference_t ok = record(13, LUREX_RESOURCE_NETWORK);
    ok.timestamp = 0;
    lurexReportInference("CloudReachability", &context, &ok);
    EXPECT_GT(ok.timestamp, 1600000000000ull);
    lurexInference_t failed = record(5, LUREX_RESOURCE_NETWORK);
    failed.error = 1;
    lurexReportInference("WifiDiagnostics", &context, &failed);
    lurexReportCompletion("CloudReachability", &context);
    reportCount(nullptr, 1);  // logged, nothing recorded
    EXPECT_EQ(seen.analyzers, (std::vector<std::string>{"CloudReachability", "WifiDiagnostics", "CloudReachability"}));
    EXPECT_EQ(seen.withRecord, (std::vector<bool>{true, true, false}));
    lurexMetrics_setClient(nullptr);
    ujoTavira_destroyClient(client);
    const auto lines = port::testing::runProgram(
        "/usr/bin/jq", {"-c", "[.schema_id // .schema, (.datapoints // .data | tostring)]", root.at("/data/metrics/tavira.jsonl")});
    std::stringstream text(lines.output);
    std::vector<std::string> schemas;
    for (std::string line; std::getline(text, line);) schemas.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(schemas, (std::vector<std::string>{R"(["bckv/2/03330410")", R"(["unwl/2/02330410")",
                                                 R"(["n35b/2/02330410")", R"(["r0f2/2/03330410")"}))
        << lines.output;
    EXPECT_NE(lines.output.find("CORVANE_SERVER_REACHABLE"), std::string::npos) << lines.output;
    EXPECT_NE(lines.output.find("Analyzer Error"), std::string::npos) << lines.output;
}

}  // namespace
