// The player's metric events as qmet records, read back from the metrics
// file.
#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <algorithm>

#include "peers.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "resetterd/metric_sink.h"

namespace {

namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
using metrics::DataPoint;
using metrics::DataType;

// Feeds hand-built metric events to a MetricSink and checks both the qmet records they leave and
// the lines logged on the way. The helper here wraps an activity name and data points into an
// event with NORMAL priority unless told otherwise, stamped with the current steady time. A test
// starts its log capture first, hands the event to sink_.consumeMetric, then reads the file back
// through the fixture's records(). There is no wait between the two, so the tests rely on the
// record being in the file when consumeMetric returns.
std::shared_ptr<metrics::MetricEvent> event(const std::string &activity, std::vector<DataPoint> points,
                                            metrics::MetricEvent::Priority priority =
                                                metrics::MetricEvent::Priority::NORMAL) {
    return std::make_shared<metrics::MetricEvent>(activity, priority, std::move(points),
                                                  std::chrono::steady_clock::now());
}

class MetricSinkTest : public port::testing::PortRootTest {
protected:
    // The caller owns the parsed documents. References such as record and points in the tests stay
    // valid only while the returned vector lives, so it is kept in a local.
    std::vector<std::unique_ptr<rapidjson::Document>> records() {
        return port::metrics::readRecords(port::metrics::qmetFile());
    }
    resetterd::MetricSink sink_;
};

TEST_F(MetricSinkTest, EachDataPointByItsType) {
    port::testing::LogCapture log;
    // The activity splits at its dash: "FrPlayer" becomes the source and "playbackStarted" begins
    // the metric name.
    sink_.consumeMetric(event("FrPlayer-playbackStarted\nsecond line",
                              {DataPoint("codec", "mp3", DataType::STRING), DataPoint("plays", "3", DataType::COUNTER),
                               DataPoint("latency", "18446744073709", DataType::DURATION),
                               DataPoint("ignored", "x", static_cast<DataType>(7)),
                               DataPoint("bad", "not a number", DataType::COUNTER)}));
    const auto all = records();
    ASSERT_EQ(1u, all.size());
    const rapidjson::Document &record = *all[0];
    EXPECT_STREQ("FactoryReset", record["program"].GetString());
    EXPECT_STREQ("FrPlayer", record["source"].GetString());
    EXPECT_EQ(16u, record["size_kib"].GetUint());
    EXPECT_EQ(1u, record["event_type"].GetUint());
    // NORMAL priority gives flags 0 and priority 0; the HIGH event in the next test gives 64 and
    // 1.
    EXPECT_EQ(0u, record["flags"].GetUint());
    EXPECT_EQ(0, record["priority"].GetInt());
    const auto &points = record["datapoints"];
    // Five points go in and four come out: the one with type 7 is dropped, while the counter with
    // unreadable text keeps its place.
    ASSERT_EQ(4u, points.Size());
    EXPECT_STREQ("codec", points[0]["name"].GetString());
    EXPECT_STREQ("mp3", points[0]["value"].GetString());
    EXPECT_EQ(3, points[1]["value"].GetInt());
    // Well above the 32-bit maximum of 2147483647, so it has to be read with the 64-bit getter.
    EXPECT_EQ(18446744073709LL, points[2]["value"].GetInt64());
    // A counter that is no number counts 0.
    EXPECT_STREQ("bad", points[3]["name"].GetString());
    EXPECT_EQ(0, points[3]["value"].GetInt());
    EXPECT_TRUE(resetterd_test::loggedAll(log, {"MetricSink::consumeMetric - metric name = playbackStarted",
                                 "MetricSink::consumeMetric - startMetric. metricSource = FrPlayer",
                                 "addStringDataPoint. name = codec, value = mp3",
                                 "addCounterDataPoint. name = plays, count = 3",
                                 "addTimerDataPoint. name = latency, duration = 18446744073709",
                                 "addCounterDataPoint. name = bad, count = 0"}))
        << log.dump();
    EXPECT_FALSE(log.contains("ignored"));
}

TEST_F(MetricSinkTest, ActivityWithoutDashIsAllSourceAndHighPriorityFlags64) {
    port::testing::LogCapture log;
    sink_.consumeMetric(event("Player", {DataPoint("n", "1", DataType::COUNTER)}, metrics::MetricEvent::Priority::HIGH));
    const auto all = records();
    ASSERT_EQ(1u, all.size());
    EXPECT_STREQ("Player", (*all[0])["source"].GetString());
    EXPECT_EQ(64u, (*all[0])["flags"].GetUint());
    EXPECT_EQ(1, (*all[0])["priority"].GetInt());
    const auto texts = log.texts();
    // Compares the whole line, because a substring search would also accept a line with a name
    // after the equals sign.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "MetricSink::consumeMetric - metric name = "))
        << log.dump();
}

TEST_F(MetricSinkTest, FailedDataPointsDoNotStopTheOthers) {
    port::testing::LogCapture log;
    // A string over the event's 16 KiB fails; the counter after it is kept.
    sink_.consumeMetric(event("Src-name", {DataPoint("big", std::string(17 * 1024, 'x'), DataType::STRING),
                                           DataPoint("after", "2", DataType::COUNTER)}));
    const auto all = records();
    ASSERT_EQ(1u, all.size());
    // The string is 17 * 1024 = 17408 bytes against a limit of 16384. It leaves no partial point
    // behind, so "after" sits at index 0.
    ASSERT_EQ(1u, (*all[0])["datapoints"].Size());
    EXPECT_STREQ("after", (*all[0])["datapoints"][0]["name"].GetString());
    EXPECT_TRUE(log.contains("addStringDataPointFailed. name = big")) << log.dump();
}

TEST_F(MetricSinkTest, AnEventThatCannotStartIsDropped) {
    port::testing::LogCapture log;
    // A source name too long for the record.
    sink_.consumeMetric(event(std::string(4096, 's') + "-x", {DataPoint("n", "1", DataType::COUNTER)}));
    // When the start fails the valid counter is lost too: no record is written at all.
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(log.contains("startMetric failed")) << log.dump();
}

}  // namespace
