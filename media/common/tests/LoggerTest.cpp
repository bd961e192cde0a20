/*
 * Checks how log entries are formatted, how a logger hands entries and metrics to its subscribers,
 * and how named timers become metrics. The subscription test uses a logger of its own; the metric
 * and timer tests go through the process-wide one, where a LogRecorder captures the results.
 */
#include "media/common/Logger.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using Media::Common::LogEntry;
using Media::Common::Logger;
using Media::Testing::LogRecorder;

TEST(LogEntryTest, FormatsPairsWithoutLeadingSeparator) {
    LogEntry entry("Logger", "recordEndTimer");
    entry.add("a", 1).add("b", true).add("s", std::string()).add("", 5);
    EXPECT_EQ("Logger:recordEndTimer", entry.eventText());
    // Booleans print as 1, and an empty value or key still keeps its equals sign.
    EXPECT_EQ("a=1,b=1,s=,=5", entry.pairsText());
}

TEST(LogEntryTest, EventlessEntryAndTextItems) {
    LogEntry entry("Tag", "");
    entry.addText("first");
    entry.add("x", 0.1).add("y", 1234567.0).add("d", std::chrono::milliseconds(42));
    EXPECT_EQ("Tag", entry.eventText());
    // Doubles appear with six significant digits, and a duration as its bare count.
    EXPECT_EQ("first,x=0.1,y=1.23457e+06,d=42", entry.pairsText());
}

TEST(LoggerTest, SubscribersReceiveEntriesInOrderWithoutDuplicates) {
    Logger logger;
    LogRecorder a, b;
    // The recorders subscribed to the process logger; this one is separate.
    logger.subscribe(&a);
    // Null and repeated subscriptions must be ignored; the count of one below would otherwise be
    // two.
    logger.subscribe(nullptr);
    logger.subscribe(&a);
    logger.subscribe(&b);
    logger.log(Media::Common::LOG_INFO, LogEntry("T", "e").add("k", "v"));
    ASSERT_EQ(1u, a.count("T:e", "k=v"));
    ASSERT_EQ(1u, b.count("T:e"));
    logger.unsubscribe(&a);
    // Unsubscribing twice is harmless.
    logger.unsubscribe(&a);
    logger.log(Media::Common::LOG_INFO, LogEntry("T", "e"));
    EXPECT_EQ(1u, a.count("T:e"));
    EXPECT_EQ(2u, b.count("T:e"));
}

TEST(LoggerTest, MetricsReachSubscribersAndAreEchoed) {
    LogRecorder recorder;
    auto *logger = Logger::getLogger();
    EXPECT_EQ(logger, Logger::getLogger());
    logger->logCounterMetric("Download.failed", 1, {{"CurlError", "7"}});
    ASSERT_EQ(1u, recorder.metricCount("Download.failed"));
    EXPECT_EQ("7", recorder.metrics()[0].dimensions.at("CurlError"));
    // Each metric is also written as an ordinary log entry.
    EXPECT_TRUE(recorder.has("Logger:logCounterMetric", "requestedMetricName=Download.failed,value=1"));
    logger->logTimerMetric("Fetcher.seekTime", 12, {});
    EXPECT_TRUE(recorder.has("Logger:logTimerMetric", "requestedMetricName=Fetcher.seekTime,duration=12"));
}

TEST(LoggerTest, TimersMeasureFromTheLastStartAndEndOnce) {
    LogRecorder recorder;
    auto *logger = Logger::getLogger();
    // The timers read a clock the test moves; the steady clock again after.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    logger->setTimerClock([&now] { return now; });
    // The clock lambda refers to the local now, so it must be removed even when an ASSERT leaves
    // the test early.
    struct Restore {
        ~Restore() { Logger::getLogger()->setTimerClock(nullptr); }
    } restore;
    logger->startTimer("t");
    now += std::chrono::milliseconds(30);
    // A second start replaces the first, so the result is 12 ms and not 42.
    logger->startTimer("t");
    now += std::chrono::milliseconds(12);
    logger->recordEndTimer("t", {});
    auto metrics = recorder.metrics();
    ASSERT_EQ(1u, metrics.size());
    EXPECT_TRUE(metrics[0].timer);
    EXPECT_EQ(12, metrics[0].value) << "from the second start";
    // Recording removed the timer; ending it again logs a message but adds no metric.
    logger->recordEndTimer("t", {});
    EXPECT_TRUE(recorder.has("Logger:recordEndTimer", "requestedMetricName=t,Metric does not exist in timers."));
    logger->terminateTimer("never");
    EXPECT_EQ(1u, recorder.metrics().size());
}
