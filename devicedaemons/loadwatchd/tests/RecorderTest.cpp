// The configuration file, the distribution calculators and the metric
// recorder, with what reached the metrics files read back by jq.
#include <gtest/gtest.h>
#include <cutils/properties.h>
#include <stdlib.h>

#include "DistributionCalculators.h"
#include "MetricRecorder.h"
#include "Monitor.h"
#include "MonitorConfig.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// The tests give this one path both to writeFile, which creates the file under the temporary root,
// and to load, so the daemon's own reads must resolve under that root as well.
const char kConfigPath[] = "/system/etc/loadWatch_config.json";

// Four entries but three distinct MetricName values. The first uses the Metric_Key and
// Metric_Value pair, the second a Metrics list with one cell of each of five types, and the two
// Dup entries show what a repeated name and wrongly typed values do.
const char kConfig[] = R"({
  "TaviraConfig": {"Enabled": true, "Region": "eu", "GroupId": "grp1"},
  "MonitorConfig": [
    {"Monitor Name": "cpu", "MetricName": "CpuUsageMonitor", "Active": true, "Sample_interval_ticks": 5,
     "QMET_Metric_Interface": {"ProgramName": "prog", "Active": true},
     "Tavira_Metric_Interface": {"Schema_Id": "schema.cpu", "Active": true,
        "Metric_Key": {"Name": "k", "DimensionTag": "metric_key"},
        "Metric_Value": {"Name": "v", "DimensionTag": "metric_value"}}},
    {"MetricName": "VMPRESSURE", "Tavira_Metric_Interface": {"Schema_Id": "schema.vm", "Active": true,
        "Metrics": [{"Name": "cgroup", "Type": "str", "DimensionTag": "cg"},
                    {"Name": "pss", "Type": "int", "DimensionTag": "pss_kb"},
                    {"Name": "ratio", "Type": "float", "DimensionTag": "r"},
                    {"Name": "critical", "Type": "bool", "DimensionTag": "crit"},
                    {"Name": "at", "Type": "ts", "DimensionTag": "when"}]}},
    {"MetricName": "Dup", "Monitor Name": "first"},
    {"MetricName": "Dup", "Monitor Name": "second", "Active": "yes", "Sample_interval_ticks": "7"}
  ]})";

// MonitorConfig is one object for the whole process, so it is cleared before and after each test;
// otherwise entries loaded by one test would decide what the recorder publishes in the next.
class LoadwatchConfigTest : public ::testing::Test {
protected:
    void SetUp() override { MonitorConfig::getInstance().clear(); }
    void TearDown() override { MonitorConfig::getInstance().clear(); }
    // What a jq filter prints over a metrics file, one compact line per record.
    std::string jq(const std::string &filter, const std::string &file) {
        // jq is a separate program and is handed the real location from root_.at, not the path as
        // the daemon sees it.
        auto r = port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_.at(file)});
        return r.output;
    }
    TempRoot root_{"lw"};
    LogCapture log_;
};

TEST_F(LoadwatchConfigTest, LoadsEntriesAndTheTaviraSettings) {
    root_.writeFile(kConfigPath, kConfig);
    MonitorConfig &c = MonitorConfig::getInstance();
    ASSERT_TRUE(c.load(kConfigPath));
    EXPECT_TRUE(c.taviraConfig.enabled);
    EXPECT_EQ(c.taviraConfig.group_id, "grp1");
    EXPECT_EQ(c.taviraConfig.region, "eu");
    // The map is keyed by MetricName, so the four entries in the text leave three here.
    ASSERT_EQ(c.monitors.size(), 3u);
    const MonitorConfigEntry &cpu = c.monitors.at("CpuUsageMonitor");
    EXPECT_EQ(cpu.name, "cpu");
    EXPECT_TRUE(cpu.active);
    EXPECT_EQ(cpu.sampleIntervalTicks, 5u);
    EXPECT_EQ(cpu.programName, "prog");
    EXPECT_TRUE(cpu.qmetMetricInterface.active);
    EXPECT_EQ(cpu.taviraMetricInterface.metricKey.dimensionTag, "metric_key");
    EXPECT_EQ(c.monitors.at("VMPRESSURE").taviraMetricInterface.metrics.size(), 5u);
    // The later duplicate wins; values of the wrong type count as absent.
    const MonitorConfigEntry &dup = c.monitors.at("Dup");
    EXPECT_EQ(dup.name, "second");
    EXPECT_FALSE(dup.active);
    EXPECT_EQ(dup.sampleIntervalTicks, 0u);
    for (const char *line : {"Load JSON config", "taviraConfig.enabled: 1", "group_id: grp1",
                             "config.metricName VMPRESSURE", "schema_id schema.cpu", "Load JSON config done"})
        EXPECT_TRUE(log_.contains(line)) << line;
}

// Runs load over incomplete texts and then over the override property, checking the return value
// together with what remains in the object, since a failed load may still leave entries behind.
TEST_F(LoadwatchConfigTest, FailuresKeepWhatTheyMust) {
    MonitorConfig &c = MonitorConfig::getInstance();
    // Both sections must be present for success, though they may be empty. With only MonitorConfig
    // the load fails yet its entry is kept; with only TaviraConfig it fails and Enabled does not
    // stick; cut-off text is reported as malformed.
    struct Case {
        const char *text;
        bool ok;
        size_t entries;
        const char *log;
    } cases[] = {
        {"{\"MonitorConfig\": [{\"MetricName\": \"A\"}]}", false, 1, "could not parse json"},
        {"{\"TaviraConfig\": {\"Enabled\": true}}", false, 0, "could not parse json"},
        {"{\"MonitorConfig\": [], \"TaviraConfig\": {}}", true, 0, "Load JSON config done"},
        {"{\"MonitorConfig\": [", false, 0, "malformed json file?"},
    };
    // Nothing is cleared between the cases: the second expects 0 entries right after the first
    // left 1, so load itself has to drop the earlier contents.
    for (const Case &k : cases) {
        root_.writeFile(kConfigPath, k.text);
        EXPECT_EQ(c.load(kConfigPath), k.ok) << k.text;
        EXPECT_EQ(c.monitors.size(), k.entries) << k.text;
        EXPECT_FALSE(c.taviraConfig.enabled) << k.text;
        EXPECT_TRUE(log_.contains(k.log)) << k.text;
    }
    EXPECT_TRUE(log_.contains("Could not parse config file"));
    // The override reads /data only, even with a good /system file.
    root_.writeFile(kConfigPath, kConfig);
    ASSERT_EQ(property_set(MonitorConfig::kOverrideProperty, "true"), 0);
    // The path argument points at a good file here and is still not used as a fallback.
    EXPECT_FALSE(c.load(kConfigPath));
    EXPECT_TRUE(log_.contains("root_json is null /data/loadwatch/loadWatch_config.json"));
    root_.writeFile(MonitorConfig::kOverridePath, kConfig);
    EXPECT_TRUE(c.load(kConfigPath));
    // Switched off again so that the override does not carry over into a later load.
    ASSERT_EQ(property_set(MonitorConfig::kOverrideProperty, "false"), 0);
}

// Both calculators work on values from 0 to 100 and return 101 when they have no answer, so
// callers must treat that number apart from ordinary results.
TEST(DistributionTest, PercentilesAndBands) {
    PercentageDistributionCalculator p;
    BucketDistributionCalculator b;
    EXPECT_EQ(p.getPercentile(50), 101);
    EXPECT_EQ(b.getBucketCount(0, 10), 101u);
    for (int i = 0; i < 10; ++i) {
        p.addValue(30);
        b.addValue(30);
    }
    // The result is one more than the value at which the running count reaches the target: 50% of
    // 10 samples is 5, reached at 30, which gives 31.
    EXPECT_EQ(p.getPercentile(50), 31);
    // 1% of 10 samples truncates to 0, a target that is met before the first value is counted.
    EXPECT_EQ(p.getPercentile(1), 0);  // target 0
    // Values above 100 are accepted by the call without disturbing the samples already there: the
    // band from 30 to 40 still holds its ten.
    p.addValue(150);
    b.addValue(101);
    EXPECT_EQ(b.getBucketCount(30, 40), 10u);
    // Bounds that are reversed or equal describe no band and give 101, the same answer as an empty
    // histogram.
    EXPECT_EQ(b.getBucketCount(40, 30), 101u);
    EXPECT_EQ(b.getBucketCount(100, 100), 101u);
    p.reset();
    for (int i = 0; i < 100; ++i) p.addValue(100);
    // Here 101 is an ordinary result, 100 plus one, and not the sign of an empty histogram.
    EXPECT_EQ(p.getPercentile(50), 101);  // reached only at 100
    b.reset();
    b.addValue(100);
    b.addValue(90);
    b.addValue(0);
    // A band that ends at 100 includes 100 itself, so the samples 90 and 100 both count.
    EXPECT_EQ(b.getBucketCount(90, 100), 2u);
    EXPECT_EQ(b.getBucketCount(0, 100), 3u);
}

// The smallest concrete Monitor: run takes no sample and report does nothing, so the calculators
// hold just what the test adds.
class NamedMonitor : public Monitor {
public:
    bool run(uint64_t, bool) override { return true; }
    void report() override {}
};

TEST(DistributionTest, NamesOfTheCollectedDistribution) {
    NamedMonitor m;
    m.metricPrefix = "CPUUtilization";
    std::vector<std::pair<std::string, int64_t>> out;
    m.percentileCalculator->addValue(42);
    m.bucketCalculator->addValue(42);
    m.collectDistribution(out);
    // One sample: every percentile target is 0.
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(out[0], (std::pair<std::string, int64_t>{"CPUUtilization.P50", 0}));
    EXPECT_EQ(out[2].first, "CPUUtilization.P99");
    EXPECT_EQ(out[3].first, "CPUUtilization.B0-9");
    EXPECT_EQ(out[7], (std::pair<std::string, int64_t>{"CPUUtilization.B40-49", 1}));
    EXPECT_EQ(out[12].first, "CPUUtilization.B90-100");
    m.resetDistribution();
    out.clear();
    // Two bounds make a single band, so the names follow the buckets member and are not fixed.
    m.buckets = {0, 100};
    m.collectDistribution(out);
    ASSERT_EQ(out.size(), 1u);  // percentiles of an empty histogram are dropped
    // The value 101 is the marker for no data. Unlike the percentiles, a band without data is
    // still reported.
    EXPECT_EQ(out[0], (std::pair<std::string, int64_t>{"CPUUtilization.B0-100", 101}));
}

// Shows the conversions on the way to qmet, where numbers end up as 32-bit integers, and the order
// of the groups in an event: doubles, then integers, then strings, whatever order they were added
// in.
TEST_F(LoadwatchConfigTest, QmetKeysValuesAndAFullEvent) {
    MetricRecorder r;
    r.setProgramName("CpuUsageMonitor");
    // An integer keeps only its low 32 bits, so 2^32 + 5 arrives as 5. The colon and semicolon in
    // its key become underscores.
    r.addQmetInt64("a:b;c", (int64_t{1} << 32) + 5);
    r.addQmetDouble("d", 99.9);
    // A double is cut to a whole number, 99.9 to 99, and held at 2147483647 when it is too large,
    // instead of wrapping as the integer does.
    r.addQmetDouble("huge", 1e12);
    // The key of a string value keeps its colon and semicolon.
    r.addQmetString("s:t;u", "text");
    r.publish("CpuUsageMonitor");
    EXPECT_EQ(r.pendingQmet(), 0u);
    EXPECT_EQ(jq("[.program,.source,[.datapoints[]|[.name,.value]]]", "/data/metrics/qmet.jsonl"),
              "[\"CpuUsageMonitor\",\"CpuUsageMonitor\",[[\"d\",99],[\"huge\",2147483647],[\"a_b_c\",5],"
              "[\"s:t;u\",\"text\"]]]\n");
}

TEST_F(LoadwatchConfigTest, AFullEventIsRecordedAndTheItemGoesInTheNext) {
    // The metrics library reads its data point limit at start: a child
    // process with a limit of 2.
    port::testing::Child child([&]() -> int {
        // Set before the recorder exists and only in the child, so the other tests keep the usual
        // limit.
        setenv("PORT_METRIC_MAX_DATAPOINTS", "2", 1);
        MetricRecorder r;
        r.setProgramName("P");
        // With room for two points, k2 finds the event full: k0 and k1 are recorded and k2 opens
        // the next event. Five points therefore make three records, the last holding k4 alone.
        for (int i = 0; i < 5; ++i) r.addQmetInt64("k" + std::to_string(i), i);
        r.publish("S");
        // The child's finding travels as its exit status, which the parent checks before reading
        // the file.
        return r.pendingQmet() == 0 ? 0 : 1;
    });
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(jq("[.datapoints[].name]", "/data/metrics/qmet.jsonl"),
              "[\"k0\",\"k1\"]\n[\"k2\",\"k3\"]\n[\"k4\"]\n");
}

// Follows values through the configuration: the source given to publish selects an entry, the
// entry supplies schema and dimension tags, and values without a matching entry stay pending.
TEST_F(LoadwatchConfigTest, TaviraValuesAndRowsFollowTheEntries) {
    root_.writeFile(kConfigPath, kConfig);
    ASSERT_TRUE(MonitorConfig::getInstance().load(kConfigPath));
    MetricRecorder r;
    r.setProgramName("x");
    r.addTaviraInt64("CPUUtilization.P50", 42);
    r.addTaviraDouble("avg", 1.5);
    r.publish("CpuUsageMonitor");
    // Each value becomes a record of its own with two points, its name under the Metric_Key tag
    // and its number under the Metric_Value tag. The group comes from the TaviraConfig section and
    // the schema from the entry.
    EXPECT_EQ(jq("[.group,.schema,[.datapoints[]|[.name,.value]],[.predefined[].code]]", "/data/metrics/tavira.jsonl"),
              "[\"grp1\",\"schema.cpu\",[[\"metric_key\",\"CPUUtilization.P50\"],[\"metric_value\",42]],"
              "[11,10,5,8,0,7,9,4,12,1]]\n"
              "[\"grp1\",\"schema.cpu\",[[\"metric_key\",\"avg\"],[\"metric_value\",1.5]],[11,10,5,8,0,7,9,4,12,1]]\n");

    // No entry for the source: qmet gets the values, tavira keeps its own.
    r.addQmetInt64("q", 1);
    r.addTaviraInt64("t", 2);
    r.publish("Unknown");
    EXPECT_EQ(r.pendingTavira(), 1u);
    EXPECT_EQ(r.pendingQmet(), 0u);
    r.addTaviraInt64("t", 3);  // replaced by key
    EXPECT_EQ(r.pendingTavira(), 1u);

    // Rows of a VMPRESSURE source use the "VMPRESSURE" entry; a short row is
    // dropped silently, a cell of another name is skipped.
    MetricRecorder rows;
    rows.setProgramName("VmPressureMonitor");
    // Five cells for the five configured metrics. Every cell is given as text and converted by the
    // type its metric declares.
    rows.addTaviraRow("proc1", {{"cgroup", "apps"}, {"pss", "2048"}, {"ratio", "0.25"}, {"critical", "true"},
                                {"at", "12:34:56"}});
    rows.addTaviraRow("short", {{"cgroup", "apps"}, {"pss", "1"}});
    // Has the full five cells, so it is not dropped, but "other" matches no metric and pss is left
    // out. "x" does not parse as a float and gives 0; "no" gives false.
    rows.addTaviraRow("named", {{"cgroup", "bg"}, {"other", "9"}, {"ratio", "x"}, {"critical", "no"}, {"at", "01:00:00"}});
    size_t before = log_.lines().size();
    rows.publish("VMPRESSURE_LOW");
    // The short row leaves the pending list too, although it produced no record.
    EXPECT_EQ(rows.pendingTavira(), 0u);
    EXPECT_EQ(log_.lines().size(), before) << log_.dump();
    // The file still holds the cpu records published earlier, so the filter keeps only this
    // schema.
    std::string out = jq("select(.schema==\"schema.vm\")|[.datapoints[]|[.name,.value]]", "/data/metrics/tavira.jsonl");
    // Rows go out in key order ("named" before "proc1"); the time of day
    // carries today's date.
    std::string today = port::testing::runProgram("/bin/date", {"-d", "12:34:56", "+%s"}).output;
    // Removes the newline that date prints, which would otherwise break the search text.
    today.pop_back();
    EXPECT_NE(out.find("[[\"cg\",\"apps\"],[\"pss_kb\",2048],[\"r\",0.25],[\"crit\",true],[\"when\"," + today + "]]"),
              std::string::npos)
        << out << " at " << today;
    EXPECT_NE(out.find("[[\"cg\",\"bg\"],[\"r\",0],[\"crit\",false],"), std::string::npos) << out;

    // Tavira off: the maps are not published.
    MonitorConfig::getInstance().taviraConfig.enabled = false;
    MetricRecorder off;
    off.addTaviraInt64("x", 1);
    off.publish("CpuUsageMonitor");
    EXPECT_EQ(off.pendingTavira(), 1u);
}

}  // namespace
