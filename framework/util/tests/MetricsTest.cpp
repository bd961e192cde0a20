#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/MetricsQueue.h"
#include "vantorutil/System.h"
#include "vantorutil/TaskClock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include "port/testing/deep_input.h"

#include <cstdlib>
#include <thread>

using namespace corvane::util;
using namespace std::chrono_literals;
using port::metrics::readRecords;
using Records = std::vector<std::unique_ptr<rapidjson::Document>>;

namespace {

// The records in `file` once there are `count` and the process's record
// queue is written through: one more, or one to another file, queued with
// them would be written by then, so a test may say which are not there.
Records waitForRecords(const std::string& file, size_t count) {
    port::testing::eventually([&] { return readRecords(file).size() >= count; });
    EXPECT_TRUE(waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    return readRecords(file);
}

std::vector<std::pair<std::string, std::string>> datapoints(const rapidjson::Value& record) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& dp : record["datapoints"].GetArray()) {
        const auto& v = dp["value"];
        std::string text = v.IsString() ? v.GetString() : std::to_string(v.GetInt64());
        out.emplace_back(dp["name"].GetString(), text);
    }
    return out;
}

using Points = std::vector<std::pair<std::string, std::string>>;

class MetricsTest : public ::testing::Test {
protected:
    std::string writeConfig(const std::string& json) {
        root.writeFile("/config/tavira.json", json);
        return root.path() + "/config/tavira.json";
    }
    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

const char* kConfig = R"({"configs":[
  {"ServiceName":"wide","MethodName":"src","GroupId":"g1","SchemaId":"s1","Active":true,"MetricNameAsKey":true,
   "SamplingRate":50},
  {"ServiceName":"narrow","MethodName":"src","GroupId":"g2","SchemaId":"s2","Active":true},
  {"ServiceName":"off","MethodName":"src","GroupId":"g3","SchemaId":"s3","Active":false},
  {"ServiceName":"broken","MethodName":"src","GroupId":"g4","Active":true},
  {"ServiceName":"twice","MethodName":"src","GroupId":"old","SchemaId":"old","Active":true},
  {"ServiceName":"twice","MethodName":"src","GroupId":"new","SchemaId":"new","Active":true},
  {"ServiceName":"badrate","MethodName":"src","GroupId":"g5","SchemaId":"s5","Active":true,"SamplingRate":"high"},
  "not an object"
]})";

}  // namespace

TEST_F(MetricsTest, EmptyRecordSubmitsNothing) {
    { MetricsWrapper metrics("prog", "src"); }
    EXPECT_TRUE(log.contains("MetricsWrapper::queueMetricSubmission - Can't emit a null qmet", 3));
    EXPECT_TRUE(log.contains("Cannot emit a null tavira event", 3));
    ASSERT_TRUE(waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    EXPECT_TRUE(readRecords(port::metrics::qmetFile()).empty());
    EXPECT_TRUE(readRecords(port::metrics::taviraFile()).empty());
}

TEST_F(MetricsTest, AppRecordIsTheVoiceClientsForItsSource) {
    createAppMetricsWrapper("setup")->addCounter("VantorAppInitialized", 1);
    auto qmet = waitForRecords(port::metrics::qmetFile(), 1);
    ASSERT_EQ(qmet.size(), 1u);
    EXPECT_STREQ((*qmet[0])["program"].GetString(), "VantorApp");
    EXPECT_STREQ((*qmet[0])["source"].GetString(), "setup");
    EXPECT_EQ(datapoints(*qmet[0]), (Points{{"VantorAppInitialized", "1"}}));
}

TEST_F(MetricsTest, FactoryGivesAFreshAppRecordPerCall) {
    auto factory = makeMetricsWrapperFactory("OrlinConnectionManager");
    factory()->addCounter("a", 1);
    factory()->addCounter("b", 2);
    auto qmet = waitForRecords(port::metrics::qmetFile(), 2);
    ASSERT_EQ(qmet.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_STREQ((*qmet[i])["program"].GetString(), "VantorApp");
        EXPECT_STREQ((*qmet[i])["source"].GetString(), "OrlinConnectionManager");
    }
    EXPECT_EQ(datapoints(*qmet[0]), (Points{{"a", "1"}}));
    EXPECT_EQ(datapoints(*qmet[1]), (Points{{"b", "2"}}));
}

TEST_F(MetricsTest, WideFormRecordsOneEventAfterDestruction) {
    std::string config = writeConfig(kConfig);
    {
        MetricsWrapper metrics("wide", "src");
        metrics.setTaviraConfigPath(config);
        metrics.addCounter("count", 3);
        metrics.addTimer("latency", 9000000000LL);
        metrics.addString("state", "ok");
        // Whatever was queued so far is written: none of it is this record's.
        ASSERT_TRUE(waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
        EXPECT_TRUE(readRecords(port::metrics::taviraFile()).empty());
    }
    auto tavira = waitForRecords(port::metrics::taviraFile(), 1);
    ASSERT_EQ(tavira.size(), 1u);
    const auto& event = *tavira[0];
    EXPECT_STREQ(event["group"].GetString(), "g1");
    EXPECT_STREQ(event["schema"].GetString(), "s1");
    EXPECT_EQ(event["sampling_rate"].GetInt(), 50);
    EXPECT_EQ(datapoints(event), (Points{{"count", "3"}, {"latency", "9000000000"}, {"state", "ok"}}));
    std::vector<int> predefined;
    for (const auto& p : event["predefined"].GetArray()) predefined.push_back(p["code"].GetInt());
    EXPECT_EQ(predefined, (std::vector<int>{11, 0, 10, 8, 5, 12, 7, 1, 4, 9}));

    auto qmet = waitForRecords(port::metrics::qmetFile(), 1);
    ASSERT_EQ(qmet.size(), 1u);
    EXPECT_STREQ((*qmet[0])["program"].GetString(), "wide");
    EXPECT_STREQ((*qmet[0])["source"].GetString(), "src");
    EXPECT_EQ((*qmet[0])["size_kib"].GetInt(), 16);
    EXPECT_EQ((*qmet[0])["event_type"].GetInt(), 1);
    EXPECT_EQ(datapoints(*qmet[0]), (Points{{"count", "3"}, {"latency", "9000000000"}, {"state", "ok"}}));
}

TEST_F(MetricsTest, GenericFormRecordsEachMetricAtOnce) {
    std::string config = writeConfig(kConfig);
    MetricsWrapper metrics("narrow", "src");
    metrics.setTaviraConfigPath(config);
    metrics.addCounter("hits", 2);
    auto tavira = readRecords(port::metrics::taviraFile());
    ASSERT_EQ(tavira.size(), 1u);  // recorded on the calling thread
    metrics.addTimer("wait", 15);
    metrics.addString("mode", "fast");
    tavira = readRecords(port::metrics::taviraFile());
    ASSERT_EQ(tavira.size(), 3u);
    EXPECT_STREQ((*tavira[0])["group"].GetString(), "g2");
    EXPECT_EQ((*tavira[0])["sampling_rate"].GetInt(), 100);
    EXPECT_EQ(datapoints(*tavira[0]), (Points{{"MetricName", "hits"}, {"CounterValue", "2"}}));
    EXPECT_EQ(datapoints(*tavira[1]), (Points{{"MetricName", "wait"}, {"TimerValue", "15"}}));
    EXPECT_EQ(datapoints(*tavira[2]), (Points{{"MetricName", "mode"}, {"StringValue", "fast"}}));
    EXPECT_EQ((*tavira[2])["predefined"].Size(), 10u);
}

TEST_F(MetricsTest, ConfigurationEntriesAreCheckedOneByOne) {
    std::string config = writeConfig(kConfig);
    TaviraMetricEvent::ParseTaviraConfig(config);
    EXPECT_TRUE(log.contains("Inactive tavira config, skip. Group id = g3, Schema id = s3", 2));
    EXPECT_EQ(log.count("Invalid tavira config, skip"), 3u);  // no SchemaId, bad rate, not an object

    const std::pair<const char*, bool> pairs[] = {{"off", false},  {"broken", false}, {"badrate", false},
                                                  {"twice", true}, {"narrow", true},  {"unknown", false}};
    for (const auto& p : pairs) {
        TaviraMetricEvent event(config);
        EXPECT_EQ(event.initialize(p.first, "src"), p.second) << p.first;
    }
    EXPECT_TRUE(log.contains("Unable to find configs for pair: unknown.src", 1));

    // Of two entries for one pair the later is used.
    {
        MetricsWrapper metrics("twice", "src");
        metrics.setTaviraConfigPath(config);
        metrics.addCounter("n", 1);
    }
    auto tavira = readRecords(port::metrics::taviraFile());
    ASSERT_EQ(tavira.size(), 1u);
    EXPECT_STREQ((*tavira[0])["group"].GetString(), "new");
}

TEST_F(MetricsTest, UnconfiguredPairRecordsOnlyToTheMetricsService) {
    std::string config = writeConfig(kConfig);
    {
        MetricsWrapper metrics("nobody", "src");
        metrics.setTaviraConfigPath(config);
        metrics.addCounter("n", 1);
    }
    EXPECT_TRUE(log.contains("Failed to initialize Tavira metric for program nobody, source src", 3));
    EXPECT_TRUE(log.contains("TaviraMetricEvent::createTaviraEvent - Invalid tavira config", 1));
    ASSERT_EQ(waitForRecords(port::metrics::qmetFile(), 1).size(), 1u);
    EXPECT_TRUE(readRecords(port::metrics::taviraFile()).empty());
}

struct CorruptConfig {
    const char* name;
    const char* content;  // null: no file
    const char* message;
};

class MetricsCorruptConfig : public MetricsTest, public ::testing::WithParamInterface<CorruptConfig> {};

TEST_P(MetricsCorruptConfig, LeavesTheMapEmptyAndRetries) {
    const CorruptConfig& c = GetParam();
    std::string path = root.path() + "/config/tavira.json";
    if (c.content) path = writeConfig(c.content);
    {
        MetricsWrapper metrics("wide", "src");
        metrics.setTaviraConfigPath(path);
        metrics.addCounter("n", 1);
        metrics.addCounter("m", 2);
    }
    EXPECT_TRUE(log.contains(c.message, 4)) << c.message;
    // Every new pipeline event tried the file again.
    EXPECT_GE(log.count("Tavira config map is empty, parse the json file"), 2u);
    EXPECT_TRUE(log.contains("Tavira config map is empty, cannot create tavira event", 4));
    // The metrics service still gets the record.
    auto qmet = waitForRecords(port::metrics::qmetFile(), 1);
    ASSERT_EQ(qmet.size(), 1u);
    EXPECT_EQ(datapoints(*qmet[0]).size(), 2u);
    EXPECT_TRUE(readRecords(port::metrics::taviraFile()).empty());

    // A good file afterwards is taken.
    path = writeConfig(kConfig);
    TaviraMetricEvent event(path);
    EXPECT_TRUE(event.initialize("wide", "src"));
}

const std::string kNestedPastTheLimit =
    R"({"configs":)" + port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}";

INSTANTIATE_TEST_SUITE_P(
    Table, MetricsCorruptConfig,
    ::testing::Values(
        CorruptConfig{"Missing", nullptr, "Tavira Config file not exists. File path = "},
        CorruptConfig{"Truncated", R"({"configs":[{"ServiceName":"wide",)", "Tavira Config parser failed, reason="},
        CorruptConfig{"Empty", "", "Tavira Config parser failed, reason=1, offset=0"},
        CorruptConfig{"Garbage", "\x01\x02not json", "Tavira Config parser failed, reason="},
        CorruptConfig{"NoConfigs", R"({"other":[]})", "Tavira Config parser failed, cannot find configs"},
        CorruptConfig{"TopLevelArray", R"([1,2])", "Tavira Config parser failed, cannot find configs"},
        CorruptConfig{"ConfigsNotArray", R"({"configs":{"a":1}})", "Invalid tavira config array"},
        CorruptConfig{"AllEntriesInvalid", R"({"configs":[{"ServiceName":1}]})", "Invalid tavira config, skip"},
        CorruptConfig{"NestedPastTheLimit", kNestedPastTheLimit.c_str(),
                      "Tavira Config parser failed, reason=Nesting too deep."}),
    [](const ::testing::TestParamInfo<CorruptConfig>& info) { return std::string(info.param.name); });

TEST_F(MetricsTest, LibraryCountersUseTheDefaultConfigurationPath) {
    EXPECT_EQ(MetricsWrapper::defaultTaviraConfigPath(), System::etcFolder() + "/VantorAppTaviraConfig.json");
    root.writeFile("/system/etc/VantorAppTaviraConfig.json",
                   R"({"configs":[{"ServiceName":"VantorUtil","MethodName":"Test","GroupId":"lib",
                       "SchemaId":"lib1","Active":true}]})");
    { MetricsWrapper("VantorUtil", "Test").addCounter("ERROR.Test.op", 1); }
    auto tavira = waitForRecords(port::metrics::taviraFile(), 1);
    ASSERT_EQ(tavira.size(), 1u);
    EXPECT_STREQ((*tavira[0])["group"].GetString(), "lib");
}

TEST_F(MetricsTest, RecordsAreSubmittedInDestructionOrder) {
    for (int i = 0; i < 20; ++i) {
        MetricsWrapper metrics("order", "src");
        metrics.addCounter("i", i);
    }
    auto qmet = waitForRecords(port::metrics::qmetFile(), 20);
    ASSERT_EQ(qmet.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(datapoints(*qmet[i])[0].second, std::to_string(i));
}

// Once the wait returns, every record let go before it is in the file.
TEST_F(MetricsTest, AWaitForTheQueueEndsWithEveryRecordBeforeItWritten) {
    for (int i = 0; i < 20; ++i) {
        MetricsWrapper metrics("queued", "src");
        metrics.addCounter("i", i);
    }
    ASSERT_TRUE(waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    EXPECT_EQ(readRecords(port::metrics::qmetFile()).size(), 20u);
}

TEST_F(MetricsTest, VitalsRecordNeedsADimension) {
    { QzmMetricsWrapper vitals("prog", "src"); }
    {
        QzmMetricsWrapper vitals("prog", "src");
        vitals.addDimension("board", "rev2");
    }
    {
        QzmMetricsWrapper vitals("prog", "src", "temperature", 41.5f);
        vitals.addDimension("zone", "cpu");
        vitals.addDimension("unit", "C");
    }
    auto records = waitForRecords(port::metrics::qmetFile(), 2);
    ASSERT_EQ(records.size(), 2u);
    const auto& first = *records[0];
    EXPECT_STREQ(first["kind"].GetString(), "vitals");
    EXPECT_STREQ(first["key"].GetString(), "count");
    EXPECT_DOUBLE_EQ(first["value"].GetDouble(), 1.0);
    ASSERT_EQ(first["dimensions"].Size(), 1u);
    EXPECT_STREQ(first["dimensions"][0]["name"].GetString(), "board");
    EXPECT_STREQ(first["dimensions"][0]["value"].GetString(), "rev2");
    const auto& second = *records[1];
    EXPECT_STREQ(second["key"].GetString(), "temperature");
    EXPECT_DOUBLE_EQ(second["value"].GetDouble(), 41.5);
    EXPECT_EQ(second["dimensions"].Size(), 2u);
}

TEST_F(MetricsTest, ScopeTimeLogsElapsedMicroseconds) {
    // The last time logged for `function`, -1 when none was.
    const auto logged = [&](const std::string& function) {
        const std::string prefix = "Worker::" + function + " - ScopeTime(us) = ";
        long long us = -1;
        for (const auto& l : log.lines()) {
            if (l.text.rfind(prefix, 0) == 0) us = std::atoll(l.text.c_str() + prefix.size());
        }
        return us;
    };
    // On a manual clock the scope lasts what the test moves it by: whole
    // microseconds, the part of one left over dropped.
    auto clock = std::make_shared<ManualTaskClock>();
    {
        ScopeTime scope("Worker", "doWork", clock);
        clock->advance(2345678ns);
    }
    EXPECT_EQ(logged("doWork"), 2345);
    // By default on the steady clock: at least the time slept.
    {
        ScopeTime scope("Worker", "sleep");
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(logged("sleep"), 2000);
}
