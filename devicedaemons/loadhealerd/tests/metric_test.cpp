/*
 * Exercises the loading of the metric configuration and the way a queued event becomes a written
 * record. The tests put a JSON file under a temporary root, load it into the one shared
 * MetricConfig, drive a LoadhealerdMetric and then read back what reached the two output files.
 * Because that configuration object outlives a single test, each test loads its own text before it
 * relies on a lookup. Publishing a counter is what flushes the queue, so events are added first
 * and the counter is published afterwards. The last test skips the queue and hands events straight
 * to the recording method.
 */
#include "loadhealerd/metric.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_log.h>
#include <ujo_metric_reader.h>

#include "loadhealerd/metric_config.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using port::testing::LogCapture;

// Only the name, the Tavira flag and the metric list vary; the entry itself and its QMET interface
// are written as active. The metrics text is pasted into the array unchanged, so it must be empty
// or a comma-separated list of JSON objects.
std::string entry(const std::string &name, bool taviraActive, const std::string &metrics) {
    return R"({"MetricConfig": "IdleDetectorConfig", "MetricName": ")" + name +
           R"(", "Active": true, "Sample_interval_ticks": 5,
      "QMET_Metric_Interface": {"ProgramName": "loadhealerd", "Active": true},
      "Tavira_Metric_Interface": {"Schema_Id": "schema1", "Active": )" +
           (taviraActive ? "true" : "false") + R"(,
        "Metric_Key": {"Name": "duration_type", "DimensionTag": "kt"},
        "Metric_Value": {"Name": "duration_value", "DimensionTag": "vt"},
        "Metrics": [)" + metrics + "]}}";
}

// The order matters: an event's pairs are matched with these metrics by position, so events in the
// tests give duration_type first and duration_value second.
const std::string kTwoMetrics = R"({"Name": "duration_type", "Type": "str", "DimensionTag": "A"},
    {"Name": "duration_value", "Type": "int", "DimensionTag": "B"})";

// Empty entries still give valid JSON with an empty array, which counts as a successful load.
std::string config(const std::string &entries, bool enabled = true) {
    return R"({"MetricConfig": [)" + entries + R"(], "TaviraConfig": {"Enabled": )" + (enabled ? "true" : "false") +
           R"(, "Region": "eu", "GroupId": "group7"}})";
}

class MetricTest : public ::testing::Test {
protected:
    // The file is written below the temporary root but loaded by its plain path, so the loader has
    // to resolve that path under the same root.
    bool load(const std::string &text) {
        root_.writeFile(kMetricConfigPath, text);
        return MetricConfig::getInstance().loadConfig(kMetricConfigPath);
    }
    // Reads the file from its start on each call, so the count covers everything recorded so far
    // in the test and not just the latest event.
    std::vector<std::unique_ptr<rapidjson::Document>> tavira() {
        return port::metrics::readRecords(port::metrics::taviraFile());
    }
    std::vector<std::unique_ptr<rapidjson::Document>> qmet() {
        return port::metrics::readRecords(port::metrics::qmetFile());
    }
    // The test framework builds a new fixture for each test, so files written by one test do not
    // reach the next.
    port::testing::TempRoot root_{"lhm"};
};

TEST_F(MetricTest, LoadsEntriesAndTheLaterOfTwoNamesWins) {
    // The two IdleDetector entries differ in their Tavira flag, false and then true, so the flag
    // read back tells which one was kept. Three entries under two names leave a size of 2.
    ASSERT_TRUE(load(config(entry("IdleDetector", false, kTwoMetrics) + "," + entry("Other", true, "") + "," +
                            entry("IdleDetector", true, kTwoMetrics))));
    MetricConfig &c = MetricConfig::getInstance();
    EXPECT_TRUE(c.enabled());
    EXPECT_EQ("group7", c.groupId());
    EXPECT_EQ("eu", c.region());
    EXPECT_EQ(2u, c.size());
    MetricConfigEntry e;
    ASSERT_TRUE(c.lookup("IdleDetector", e));
    EXPECT_EQ("IdleDetectorConfig", e.name);
    EXPECT_TRUE(e.active);
    EXPECT_EQ("loadhealerd", e.qmetMetricInterface.programName);
    EXPECT_TRUE(e.qmetMetricInterface.active);
    EXPECT_TRUE(e.taviraMetricInterface.active);
    EXPECT_EQ("schema1", e.taviraMetricInterface.schema_id);
    EXPECT_EQ("kt", e.taviraMetricInterface.metricKey.dimensionTag);
    EXPECT_EQ("duration_value", e.taviraMetricInterface.metricValue.name);
    ASSERT_EQ(2u, e.taviraMetricInterface.metrics.size());
    EXPECT_EQ("int", e.taviraMetricInterface.metrics[1].type);
    EXPECT_EQ("B", e.taviraMetricInterface.metrics[1].dimensionTag);
    EXPECT_FALSE(c.lookup("Missing", e));
}

TEST_F(MetricTest, EmptyArrayLoadsAndMissingSectionsFail) {
    LogCapture log;
    EXPECT_TRUE(load(config("")));
    MetricConfigEntry e;
    EXPECT_FALSE(MetricConfig::getInstance().lookup("IdleDetector", e));
    EXPECT_EQ(0u, MetricConfig::getInstance().size());

    log.clear();
    // The text has entries but no TaviraConfig section. The load fails only after the entries were
    // stored, which is why the lookup below still succeeds.
    EXPECT_FALSE(load(R"({"MetricConfig": [)" + entry("IdleDetector", true, kTwoMetrics) + "]}"));
    EXPECT_TRUE(MetricConfig::getInstance().lookup("IdleDetector", e)) << "entries read before the failure stay";
    // The load at the top of this test had set the flag to true, so false here shows that a failed
    // load does not keep the old value.
    EXPECT_FALSE(MetricConfig::getInstance().enabled());
    EXPECT_TRUE(log.containsAll({"Opening of", "failed, could not parse json"}));
    EXPECT_TRUE(log.contains("Could not parse config file", UJO_LOG_ERROR));
    // The log was cleared just before, so this closing message comes from the failed load: it is
    // written on failure too.
    EXPECT_TRUE(log.contains("Load JSON config done"));

    // The reverse case: the section asks for Enabled, but without the MetricConfig array the load
    // fails and the flag stays false.
    EXPECT_FALSE(load(R"({"TaviraConfig": {"Enabled": true}})"));
    EXPECT_FALSE(MetricConfig::getInstance().enabled());
    EXPECT_FALSE(load("{broken"));
}

TEST_F(MetricTest, TheOverridePropertyChoosesTheDataFile) {
    root_.writeFile(kMetricConfigPath, config(entry("IdleDetector", true, kTwoMetrics)));
    ASSERT_EQ(0, property_set("loadhealerd.metric.override", "1"));
    // A valid file exists at the path passed in, yet the load fails, because with the property set
    // the file under /data is read instead and it does not exist yet.
    EXPECT_FALSE(MetricConfig::getInstance().loadConfig(kMetricConfigPath));
    root_.writeFile("/data/loadhealerd/loadhealerd_metric_config.json", config(entry("FromData", true, "")));
    ASSERT_TRUE(MetricConfig::getInstance().loadConfig(kMetricConfigPath));
    MetricConfigEntry e;
    EXPECT_TRUE(MetricConfig::getInstance().lookup("FromData", e));
}

// Returns the first datapoint of that name, or null when there is none. The pointer leads into the
// event document, so the vector that owns the document must stay alive while it is used.
const rapidjson::Value *datapoint(const rapidjson::Document &event, const std::string &name) {
    for (const auto &point : event["datapoints"].GetArray()) {
        if (name == point["name"].GetString()) return &point;
    }
    return nullptr;
}

TEST_F(MetricTest, ACounterFlushesPendingEventsAsTypedDatapoints) {
    ASSERT_TRUE(load(config(entry("IdleDetector", true, kTwoMetrics))));
    LoadhealerdMetric metric("loadhealerd");
    metric.addPendingTaviraEvent("time_till_idle", {{"duration_type", "time_till_idle"}, {"duration_value", "42"}});
    // One pair against two configured metrics: the flush drops this event instead of keeping it
    // for a retry, so the queue still ends empty.
    metric.addPendingTaviraEvent("wrong_length", {{"duration_type", "x"}});
    metric.publishCounterMetric("IdleDetector", "time_till_idle", 42);

    auto counters = qmet();
    ASSERT_EQ(1u, counters.size());
    const rapidjson::Document &q = *counters[0];
    EXPECT_STREQ("loadhealerd", q["program"].GetString());
    EXPECT_STREQ("IdleDetector", q["source"].GetString());
    EXPECT_EQ(8, q["size_kib"].GetInt());
    EXPECT_EQ(1, q["event_type"].GetInt());
    EXPECT_STREQ("time_till_idle", q["datapoints"][0]["name"].GetString());
    EXPECT_EQ(42, q["datapoints"][0]["value"].GetInt());

    auto events = tavira();
    ASSERT_EQ(1u, events.size()) << "the list of the wrong length is dropped";
    const rapidjson::Document &t = *events[0];
    EXPECT_STREQ("group7", t["group"].GetString());
    EXPECT_STREQ("schema1", t["schema"].GetString());
    EXPECT_EQ(100, t["sampling_rate"].GetInt());
    // Datapoints carry the DimensionTag of the configured metric and not the key of the event, so
    // duration_type is found as "A" and duration_value as "B".
    const rapidjson::Value *a = datapoint(t, "A");
    const rapidjson::Value *b = datapoint(t, "B");
    ASSERT_TRUE(a && b);
    EXPECT_STREQ("string", (*a)["type"].GetString());
    EXPECT_STREQ("time_till_idle", (*a)["value"].GetString());
    // The configured type "int" is recorded as long64, and the text "42" arrives as a number.
    EXPECT_STREQ("long64", (*b)["type"].GetString());
    EXPECT_EQ(42, (*b)["value"].GetInt64());
    std::vector<int> codes;
    for (const auto &p : t["predefined"].GetArray()) codes.push_back(p["code"].GetInt());
    // Comparing whole vectors checks the order of the predefined fields as well as their set.
    EXPECT_EQ((std::vector<int>{11, 10, 5, 8, 0, 7, 9, 4, 12, 1}), codes);
    EXPECT_EQ(0u, metric.pendingCount());
}

TEST_F(MetricTest, PendingEventsWaitForAnActiveEntryAndAPublishedCounter) {
    struct Case {
        const char *what;
        std::string config;
        size_t pendingAfter;
        size_t recorded;
    };
    // The first three cases keep the event queued (1 pending, 0 recorded), since the configuration
    // may yet change. In the last one the entry is active but the pairs do not line up with the
    // metrics, so the event is discarded (0 pending, 0 recorded).
    const Case cases[] = {
        {"tavira disabled", config(entry("IdleDetector", true, kTwoMetrics), false), 1, 0},
        {"interface inactive", config(entry("IdleDetector", false, kTwoMetrics)), 1, 0},
        {"no entry", config(entry("Other", true, kTwoMetrics)), 1, 0},
        {"metrics in the other order",
         config(entry("IdleDetector", true,
                      R"({"Name": "duration_value", "Type": "int", "DimensionTag": "B"},
                         {"Name": "duration_type", "Type": "str", "DimensionTag": "A"})")),
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(port::metrics::taviraFile().c_str());
        // The "no entry" case depends on a load discarding the entries of the load before it;
        // otherwise IdleDetector would still be found.
        ASSERT_TRUE(load(c.config));
        LoadhealerdMetric metric("loadhealerd");
        metric.addPendingTaviraEvent("time_till_idle", {{"duration_type", "time_till_idle"}, {"duration_value", "1"}});
        metric.publishCounterMetric("IdleDetector", "time_till_idle", 1);
        EXPECT_EQ(c.pendingAfter, metric.pendingCount());
        EXPECT_EQ(c.recorded, tavira().size());
    }
}

TEST_F(MetricTest, AFailedCounterLeavesThePendingEvents) {
    ASSERT_TRUE(load(config(entry("IdleDetector", true, kTwoMetrics))));
    LogCapture log;
    LoadhealerdMetric metric("loadhealerd");
    metric.addPendingTaviraEvent("time_till_idle", {{"duration_type", "t"}, {"duration_value", "1"}});
    metric.publishCounterMetric("IdleDetector", "", 1);  // an empty counter name is refused
    EXPECT_TRUE(log.contains("LoadhealerdMetric::publishCounterMetric - Error=", UJO_LOG_ERROR)) << log.dump();
    // Events are flushed only after the counter went out, so the event stays queued.
    EXPECT_EQ(1u, metric.pendingCount());
    EXPECT_TRUE(tavira().empty());
}

TEST_F(MetricTest, DatapointTypesConvertTheirTexts) {
    ASSERT_TRUE(load(config("")));
    MetricConfigEntry e;
    e.taviraMetricInterface.schema_id = "s";
    // Each group is name, type and tag, in that order. The single-letter tags are what the checks
    // below search for.
    e.taviraMetricInterface.metrics = {{"f", "float", "F"}, {"b", "bool", "T"}, {"c", "bool", "N"},
                                       {"t", "ts", "S"},    {"x", "odd", "X"}};
    LoadhealerdMetric metric("loadhealerd");
    // Five pairs face five metrics. The one with the unknown type is left out, and the call still
    // returns 0 because other datapoints were made.
    EXPECT_EQ(0, metric.recordQcsTaviraMetricVecEvent(
                     {{"f", "2.5"}, {"b", "true"}, {"c", "yes"}, {"t", "12:34:56"}, {"x", "1"}}, e));
    auto events = tavira();
    ASSERT_EQ(1u, events.size());
    const rapidjson::Document &t = *events[0];
    EXPECT_DOUBLE_EQ(2.5, (*datapoint(t, "F"))["value"].GetDouble());
    EXPECT_TRUE((*datapoint(t, "T"))["value"].GetBool());
    // A text such as "yes" is read as false and is not treated as an error.
    EXPECT_FALSE((*datapoint(t, "N"))["value"].GetBool());
    // The time of day becomes a time stamp in local time; only hour, minute and second are
    // compared, so the test does not depend on the date.
    const time_t stamp = (*datapoint(t, "S"))["value"].GetInt64();
    struct tm local {};
    localtime_r(&stamp, &local);
    EXPECT_EQ(12, local.tm_hour);
    EXPECT_EQ(34, local.tm_min);
    EXPECT_EQ(56, local.tm_sec);
    EXPECT_EQ(nullptr, datapoint(t, "X"));

    // An unknown type before any datapoint, a mismatched key, a bad number.
    e.taviraMetricInterface.metrics = {{"x", "odd", "X"}};
    // Here the unknown type is the only metric, so no datapoint exists and the call fails, unlike
    // the mixed list above.
    EXPECT_EQ(-1, metric.recordQcsTaviraMetricVecEvent({{"x", "1"}}, e));
    EXPECT_EQ(-1, metric.recordQcsTaviraMetricVecEvent({{"y", "1"}}, e));
    e.taviraMetricInterface.metrics = {{"n", "int", "N"}};
    EXPECT_THROW(metric.recordQcsTaviraMetricVecEvent({{"n", "many"}}, e), std::invalid_argument);
    // The value is above 2147483647, the largest 32-bit int, so conversion throws even though the
    // datapoint type is long64. The exception reaches the caller.
    EXPECT_THROW(metric.recordQcsTaviraMetricVecEvent({{"n", "99999999999"}}, e), std::out_of_range);
    // Still the one event from the first call: none of the four failing calls wrote a record.
    EXPECT_EQ(1u, tavira().size());
}

}  // namespace
}  // namespace loadhealerd
