/*
 * Follows single SHMetric records from construction to publication, then checks the key and value
 * rules of MetricMeta. A record collects data points while its object lives and reaches the metric
 * file when the object is destroyed, so the tests build it as a temporary or in an inner block and
 * call recorded() afterwards. Refused programs, sources and data points are seen through
 * LogCapture, which has to be in place before the call it watches.
 */
#include "hearthbase/SHMetric.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include "hearthbase/MetricMeta.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;

// Keeps text and numbers in one string field so that a whole record can be compared as one vector
// with operator==.
struct Point {
    std::string name;
    std::string type;
    std::string value;  // numbers as decimal text
    bool operator==(const Point& o) const { return name == o.name && type == o.type && value == o.value; }
};

// GoogleTest prints mismatching points through this operator; without it a failure would show raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << p.name << ":" << p.type << "=" << p.value;
}

struct Recorded {
    std::string program;
    std::string source;
    std::vector<Point> points;
};

std::vector<Recorded> recorded() {
    std::vector<Recorded> out;
    for (const auto& doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        Recorded r{(*doc)["program"].GetString(), (*doc)["source"].GetString(), {}};
        EXPECT_EQ((*doc)["size_kib"].GetInt(), 16);
        EXPECT_EQ((*doc)["event_type"].GetInt(), 1);
        for (const auto& p : (*doc)["datapoints"].GetArray()) {
            // GetString and GetInt64 each need the matching JSON type, so the type is asked first;
            // the number -5 becomes the text "-5".
            const auto& v = p["value"];
            r.points.push_back({p["name"].GetString(), p["type"].GetString(),
                                v.IsString() ? v.GetString() : std::to_string(v.GetInt64())});
        }
        out.push_back(std::move(r));
    }
    return out;
}

class SHMetricTest : public port::testing::PortRootTest {};

TEST_F(SHMetricTest, ConstructorsPublishTheirDataPointsWhenDestroyed) {
    // An unnamed temporary dies at the end of its statement, so each of these records is in the
    // file before the next line runs.
    SHMetric("prog", "src", "plain");
    SHMetric("prog", "src", 7, "count");
    SHMetric("prog", "src", "elapsed", -5L);
    {
        SHMetric metric("prog", "src", 2, "withMeta", MetricStringMap{{"Make", "a:b"}});
        EXPECT_TRUE(metric.isInitialized());
        EXPECT_TRUE(metric.addStringDataPoints({}));
        EXPECT_EQ(recorded().size(), 3u);  // not before the record ends
    }
    SHMetric("prog", "src", "timed", 30L, MetricStringMap{{"k", "v"}});
    const auto all = recorded();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].points, (std::vector<Point>{{"plain", "counter", "1"}}));
    EXPECT_EQ(all[1].points, (std::vector<Point>{{"count", "counter", "7"}}));
    EXPECT_EQ(all[2].points, (std::vector<Point>{{"elapsed", "timer", "-5"}}));
    EXPECT_EQ(all[3].points, (std::vector<Point>{{"withMeta", "counter", "2"}, {"Make", "string", "a-b"}}));
    EXPECT_EQ(all[4].points, (std::vector<Point>{{"timed", "timer", "30"}, {"k", "string", "v"}}));
    EXPECT_EQ(all[0].program, "prog");
    EXPECT_EQ(all[0].source, "src");
}

TEST_F(SHMetricTest, NamesAndValuesAreSanitised) {
    // Each of the replaced characters gives one dash, so the length stays the same; the ",(" in
    // the middle becomes two dashes.
    EXPECT_EQ(SHMetricValidation::sanitize("on:off=1,(x)|y"), "on-off-1--x--y");
    {
        SHMetric metric("prog", "src", "m");
        EXPECT_TRUE(metric.addStringDataPoint("on:off=1,(x)", "v|1"));
        EXPECT_TRUE(metric.addCounterDataPoint("c", 3));
        EXPECT_TRUE(metric.addTimerDataPoint("t", 9));
    }
    const auto all = recorded();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].points, (std::vector<Point>{{"m", "counter", "1"},
                                                 {"on-off-1--x-", "string", "v-1"},
                                                 {"c", "counter", "3"},
                                                 {"t", "timer", "9"}}));
}

TEST_F(SHMetricTest, LongProgramOrSourceRefusedAndLogged) {
    // 49 characters is the longest accepted length, 50 the first refused; empty is accepted.
    const std::string ok(49, 'p');
    const std::string tooLong(50, 'p');
    EXPECT_TRUE(SHMetricValidation::isProgramAndSourceValid(ok, ok));
    EXPECT_TRUE(SHMetricValidation::isProgramAndSourceValid("", ""));
    EXPECT_FALSE(SHMetricValidation::isProgramAndSourceValid(ok, tooLong));
    LogCapture capture;
    // Logs twice: once for the refused program and once more when the constructor tries to add its
    // own counter. Both lines carry the name as given, with the colon.
    SHMetric(tooLong, "src", "a:b");
    EXPECT_EQ(capture.count("SHMetricImpl:badProgramOrSourceForMetric=" + tooLong + "::src::a:b"), 1u);
    EXPECT_EQ(capture.count("addDataPointHelper:failure=addCounterDataPoint,datapoint=a:b,toMetric=" + tooLong +
                            "::src::a:b,reason=uninitialized"),
              1u)
            << capture.dump();
    capture.clear();
    {
        SHMetric metric(tooLong, "src", "n", MetricStringMap{{"k", "v"}});
        EXPECT_FALSE(metric.isInitialized());
        EXPECT_FALSE(metric.addStringDataPoints({{"k", "v"}}));
    }
    EXPECT_EQ(capture.lines().size(), 1u) << capture.dump();  // the constructor's line only
    SHMetric(ok, ok, "fine");
    const auto all = recorded();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].program, ok);
}

TEST_F(SHMetricTest, PlatformRefusalIsLoggedWithItsCode) {
    LogCapture capture;
    {
        SHMetric metric("prog", "src", "m");
        // 20 * 1024 = 20480 characters exceed the 16 KiB given as size_kib in the records.
        EXPECT_FALSE(metric.addStringDataPoint("big", std::string(20 * 1024, 'x')));
    }
    // The text stops after the minus sign, so any negative code satisfies it.
    EXPECT_TRUE(capture.contains("addDataPointHelper:failure=addStringDataPoint,datapoint=big,toMetric=prog::src::m,reason=-"))
            << capture.dump();
    ASSERT_EQ(recorded().size(), 1u);  // the rest still published
}

TEST(MetricMeta, KeysAndValues) {
    EXPECT_EQ(MetricMeta::toString(MetricMeta::Keys::RequestName), "RequestName");
    EXPECT_EQ(MetricMeta::toString(MetricMeta::Keys::commissioningType), "commissioningType");
    // 21 matches none of the keys: it has no name, and setKeyVal below drops it.
    EXPECT_EQ(MetricMeta::toString(static_cast<MetricMeta::KeyValues>(21)), "");
    MetricMeta meta;
    meta.setKeyVal(static_cast<MetricMeta::KeyValues>(21), "x");
    EXPECT_TRUE(meta.getMeta().empty());
    meta.setKeyVal(MetricMeta::Keys::RequestName, "TurnOn");
    // An empty value is ignored instead of erasing TurnOn.
    meta.setKeyVal(MetricMeta::Keys::RequestName, "");
    EXPECT_EQ(meta.getValue(MetricMeta::Keys::RequestName), "TurnOn");
    // A key that was not set reads as the text Null, and asking for it does not insert it.
    EXPECT_EQ(meta.getValue(MetricMeta::Keys::Latency), "Null");
    EXPECT_EQ(meta.getMeta().count("Latency"), 0u);
    meta.setCustomKeyVal("ModelName", "M1");
    // A custom key spelled like a known one lands in the same entry.
    EXPECT_EQ(meta.getValue(MetricMeta::Keys::ModelName), "M1");
    meta.setCustomKeyVal("", "v");
    meta.setCustomKeyVal("free", "");
    EXPECT_EQ(meta.getMeta().size(), 2u);
}

}  // namespace
}  // namespace smarthome
