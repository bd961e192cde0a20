// The daemon's SDK metrics as platform metric records (read back from the
// metrics service's file) and its SDK log entries as platform log lines.
#include "MetricSink.h"
#include "UxEventLogSink.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <ujo_log.h>
#include <ujo_metric_reader.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace sdkMetrics = orlinClientSDK::qvxCommon::utils::metrics;
namespace sdkLogger = orlinClientSDK::qvxCommon::utils::logger;
using port::metrics::readRecords;
using Points = std::map<std::string, std::string>;

class MetricSinkTest : public ::testing::Test {
protected:
    void SetUp() override { root_.makeDir("/data/metrics"); }
    std::shared_ptr<sdkMetrics::MetricEvent> event(
        const std::string& activity, std::vector<sdkMetrics::DataPoint> points,
        sdkMetrics::MetricEvent::Priority priority = sdkMetrics::MetricEvent::Priority::NORMAL) {
        return std::make_shared<sdkMetrics::MetricEvent>(activity, priority, std::move(points),
                                                         std::chrono::steady_clock::now());
    }
    // Flattens a record's datapoints to name and text, so one map comparison checks names and
    // values whatever their order in the record. Strings stay as they are and numbers are printed
    // as integers, so a counter of 12 becomes "12". A repeated name keeps only its last value.
    static Points points(const rapidjson::Value& record) {
        Points out;
        for (const auto& point : record["datapoints"].GetArray()) {
            const auto& value = point["value"];
            out[point["name"].GetString()] = value.IsString() ? value.GetString() : std::to_string(value.GetInt64());
        }
        return out;
    }
    // Waits for at least count records, then reads the file again and returns all it finds. The
    // result of the wait is ignored, so callers must assert the exact size before indexing; that
    // assertion catches both a timeout and surplus records.
    std::vector<std::unique_ptr<rapidjson::Document>> waitForRecords(size_t count) {
        port::testing::eventually([&] { return readRecords(port::metrics::qmetFile()).size() >= count; });
        return readRecords(port::metrics::qmetFile());
    }

    // Declared first, so the temporary root exists before the log capture and the sink are built
    // and is destroyed after both.
    port::testing::TempRoot root_{"cuedsink"};
    port::testing::LogCapture log_;
    cued::MetricSink sink_;
};

// The activity text is split at the dash: "MediaPlayer-playbackError" gives the source MediaPlayer
// and the metric name playbackError. Without a dash, as in "NoDash", the whole text is the source.
TEST_F(MetricSinkTest, EachEventBecomesOneRecordOfItsSource) {
    using sdkMetrics::DataPoint;
    using sdkMetrics::DataType;
    sink_.consumeMetric(
        event("MediaPlayer-playbackError\nmore",
              {DataPoint("reason", "decoder", DataType::STRING), DataPoint("errors", "12abc", DataType::COUNTER),
               DataPoint("latency", "340", DataType::DURATION), DataPoint("unknown", "1", static_cast<DataType>(9))},
              sdkMetrics::MetricEvent::Priority::HIGH));
    sink_.consumeMetric(event("NoDash", {DataPoint("count", "2", DataType::COUNTER)}));
    const auto records = waitForRecords(2);
    // Stops the test here if a record is missing, since the lines below index both.
    ASSERT_EQ(2u, records.size());
    EXPECT_STREQ("UXEvent", (*records[0])["program"].GetString());
    EXPECT_STREQ("MediaPlayer", (*records[0])["source"].GetString());
    EXPECT_EQ((Points{{"reason", "decoder"}, {"errors", "12"}, {"latency", "340"}}), points(*records[0]));
    EXPECT_STREQ("NoDash", (*records[1])["source"].GetString());
    EXPECT_EQ((Points{{"count", "2"}}), points(*records[1]));

    EXPECT_TRUE(log_.contains("MetricSink::consumeMetric - metric name = playbackError", UJO_LOG_DEBUG)) << log_.dump();
    EXPECT_TRUE(log_.contains("MetricSink::consumeMetric - metric name = ", UJO_LOG_DEBUG));
    EXPECT_TRUE(log_.contains("MetricSink::startMetric - startMetric. metricSource = MediaPlayer", UJO_LOG_INFO));
    EXPECT_TRUE(log_.contains("addCounterDataPoint. name = errors, count = 12", UJO_LOG_INFO));
    EXPECT_TRUE(log_.contains("addTimerDataPoint. name = latency, duration = 340", UJO_LOG_INFO));
    EXPECT_TRUE(log_.contains("addStringDataPoint. name = reason, value = decoder", UJO_LOG_INFO));
    EXPECT_FALSE(log_.contains("unknown"));
}

// A source of 300 characters makes the start of the record fail. The sink then logs an error and
// adds no datapoints, and it must still be usable for the next event.
TEST_F(MetricSinkTest, ARecordThatCannotBeOpenedRecordsNothing) {
    const std::string longSource(300, 's');
    sink_.consumeMetric(event(longSource + "-name", {sdkMetrics::DataPoint("n", "1", sdkMetrics::DataType::COUNTER)}));
    EXPECT_TRUE(log_.contains("startMetricFailed. metricSource = " + longSource, UJO_LOG_ERROR));
    EXPECT_FALSE(log_.contains("addCounterDataPoint"));
    // A later good event is the only record.
    sink_.consumeMetric(event("Good-name", {}));
    const auto records = waitForRecords(1);
    // Exactly one record, with the source Good, shows that the failed event left nothing in the
    // file and that an event without datapoints is still recorded.
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("Good", (*records[0])["source"].GetString());
    // A null event has no expectation of its own: the test passes if the call returns.
    sink_.consumeMetric(nullptr);
}

TEST(UxEventLogSinkTest, EntriesAreLinesUnderTheTagAtTheMappedPriority) {
    port::testing::LogCapture log;
    auto sink = std::make_shared<cued::UxEventLogSink>();
    EXPECT_EQ(sdkLogger::Level::UNKNOWN, sink->getLevel());
    struct Case {
        sdkLogger::Level level;
        int priority;
    };
    // DEBUG4 and DEBUG0 share priority 1, while the more detailed DEBUG5 falls to 0 together with
    // NONE. From INFO to CRITICAL the priority rises by one per level, from 2 to 5.
    const Case cases[] = {
        {sdkLogger::Level::DEBUG4, 1}, {sdkLogger::Level::DEBUG0, 1}, {sdkLogger::Level::INFO, 2},
        {sdkLogger::Level::WARN, 3},   {sdkLogger::Level::ERROR, 4},  {sdkLogger::Level::CRITICAL, 5},
        {sdkLogger::Level::DEBUG5, 0}, {sdkLogger::Level::NONE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.priority, cued::UxEventLogSink::platformPriority(c.level));

    sink->setLevel(sdkLogger::Level::DEBUG9);
    sink->write(sdkLogger::Level::WARN, sdkLogger::LogEntry("Queue", "pushed").d("name", "wake"));
    // Taken on the thread that called write, because the expected line begins with that thread's
    // moniker in brackets.
    const std::string moniker = sdkLogger::threadMoniker();
    ASSERT_TRUE(log.waitFor("[" + moniker + "] Queue:pushed:name=wake")) << log.dump();
    // Without this flag the loop would pass without checking anything if no captured line matched.
    bool found = false;
    for (const auto& line : log.lines()) {
        if (line.text.find("Queue:pushed") == std::string::npos) continue;
        found = true;
        EXPECT_EQ("UXEvent", line.tag);
        EXPECT_EQ(UJO_LOG_WARNING, line.level);
    }
    EXPECT_TRUE(found);
}

}  // namespace
