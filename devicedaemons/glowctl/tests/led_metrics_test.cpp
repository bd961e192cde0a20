// The LED metrics: the 2-minute "LED" record and the 30-minute room-light
// record, read back from what the metrics service recorded. The periods are
// checked on the task and timer they set up, not waited out.
#include <gtest/gtest.h>

#include <port/testing/eventually.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>
#include <ujo_metric_reader.h>

#include <map>
#include <string>

#include "LedMetrics.h"

namespace {

using corvane::AnimationFrame;
using corvane::BrightnessInLuxMetrics;
using corvane::LedDevice;
using corvane::LedMetricsReporter;
using port::testing::eventually;

// The "counter" and "string" datapoints of the newest qmet record of
// (program, source); empty when there is none.
std::map<std::string, std::string> lastRecord(const std::string& program, const std::string& source) {
    std::map<std::string, std::string> values;
    for (const auto& doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        const auto& d = *doc;
        if (!d.HasMember("program") || d["program"] != program.c_str() || d["source"] != source.c_str()) continue;
        values.clear();
        for (const auto& point : d["datapoints"].GetArray()) {
            const auto& value = point["value"];
            values[point["name"].GetString()] = value.IsString() ? value.GetString() : std::to_string(value.GetInt64());
        }
    }
    return values;
}

class LedMetrics : public ::testing::Test {
protected:
    port::testing::TempRoot root_{"glowm"};
};

TEST_F(LedMetrics, ReporterRecordsTheLastFrameEveryTwoMinutes) {
    LedDevice* device = LedDevice::getInstance("ring");
    device->setBrightness(60);
    AnimationFrame frame(12);
    for (uint32_t i = 0; i < 12; ++i) frame[i].set(i < 6 ? 200 : 0, 30, 12);
    device->show(frame);

    auto executor = corvane::util::ScheduledExecutor::create();
    LedMetricsReporter reporter(device, executor);
    EXPECT_EQ(reporter.task(), nullptr);
    reporter.start();
    ASSERT_NE(reporter.task(), nullptr);
    EXPECT_EQ(reporter.task()->delay(), std::chrono::milliseconds(120000));
    LedMetricsReporter::report(*device);
    std::map<std::string, std::string> record;
    ASSERT_TRUE(eventually([&] { return !(record = lastRecord("glowctl", "LED")).empty(); }));
    EXPECT_EQ(record, (std::map<std::string, std::string>{
                          {"AverageBrightness", "60"}, {"AverageRed", "100"}, {"AverageGreen", "30"},
                          {"AverageBlue", "12"}}));
    reporter.stop();
    EXPECT_EQ(reporter.task(), nullptr);
}

TEST_F(LedMetrics, NoTaskOnAnExecutorShuttingDown) {
    auto executor = corvane::util::ScheduledExecutor::create();
    executor->terminate();
    port::testing::LogCapture log;
    LedMetricsReporter reporter(LedDevice::getInstance("ring"), executor);
    reporter.start();
    EXPECT_EQ(reporter.task(), nullptr);
    EXPECT_TRUE(log.contains("This executor is shutting down"));
    // Without an executor nothing is scheduled either.
    LedMetricsReporter none(LedDevice::getInstance("ring"), nullptr);
    none.start();
    EXPECT_EQ(none.task(), nullptr);
}

TEST(BrightnessInLux, CounterNameRoundsTheMinuteDownToTheInterval) {
    struct Case {
        int hour, minute;
        unsigned interval;
        const char* name;
    };
    for (const Case& c : {Case{14, 47, 30, "BrightnessInLux_14_30"}, Case{9, 5, 30, "BrightnessInLux_09_00"},
                          Case{0, 29, 30, "BrightnessInLux_00_00"}, Case{23, 59, 15, "BrightnessInLux_23_45"}}) {
        std::tm local{};
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        EXPECT_EQ(BrightnessInLuxMetrics::counterName(local, c.interval), c.name);
    }
}

TEST_F(LedMetrics, LuxRecordCarriesTheDate) {
    BrightnessInLuxMetrics metrics([] { return 123.9; });
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 14;
    local.tm_min = 47;
    local.tm_zone = "CET";
    metrics.record(local);
    std::map<std::string, std::string> record;
    ASSERT_TRUE(eventually([&] { return !(record = lastRecord("glowctl", "AutoBrightnessManager")).empty(); }));
    EXPECT_EQ(record, (std::map<std::string, std::string>{{"BrightnessInLux_14_30", "123"},
                                                          {"TimeZone", "CET"},
                                                          {"Day", "07"},
                                                          {"Month", "03"},
                                                          {"Year", "2026"}}));
}

TEST_F(LedMetrics, LuxTimerRunsEveryThirtyMinutesWhileStarted) {
    BrightnessInLuxMetrics metrics([] { return 1.0; });
    EXPECT_EQ(metrics.periodMs(), 30u * 60u * 1000u);
    EXPECT_FALSE(metrics.started());
    metrics.start();
    metrics.start();
    EXPECT_TRUE(metrics.started());
    metrics.stop();
    metrics.stop();
    EXPECT_FALSE(metrics.started());
}

}  // namespace
