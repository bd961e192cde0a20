/*
 * Follows a log entry along its path: LogEntry builds the text, Logger::log gives it to the sink
 * installed in LoggerSinkManager, and the sink's level decides whether emit() is reached. The
 * manager is shared by the whole process, so the fixture installs a fresh RecordingSink before
 * each test and puts a PlatformLogSink back afterwards. Tests that end in the platform log read it
 * through LogCapture.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ujo_log.h>

#include "clientsdk/Logger.h"
#include "port/testing/log_capture.h"

using namespace orlinClientSDK::qvxCommon::utils::logger;
using port::testing::LogCapture;

namespace {

class RecordingSink : public Logger {
public:
    // At UNKNOWN the sink writes nothing, not even CRITICAL, until a test calls setLevel().
    RecordingSink() : Logger(Level::UNKNOWN) {}
    void emit(Level level, std::chrono::system_clock::time_point, const char* moniker, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Line copies both C strings, so the record does not depend on the pointers after the
        // call.
        lines.push_back({level, moniker, text});
    }
    struct Line {
        Level level;
        std::string moniker;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Line> lines;
};

class SdkLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<RecordingSink>();
        LoggerSinkManager::instance().initialize(sink_);
    }
    void TearDown() override { LoggerSinkManager::instance().initialize(std::make_shared<PlatformLogSink>("ClientSdk")); }
    std::shared_ptr<RecordingSink> sink_;
};

TEST_F(SdkLoggerTest, EntryTextHasSourceEventPairsAndMessage) {
    EXPECT_EQ(LogEntry("Source", "event").c_str(), "Source:event");
    // Pairs are joined by commas, and a bool is written as a word, not as 0 or 1.
    EXPECT_EQ(LogEntry("JsonUtils", "retrieveValueFailed").d("reason", "parsingError").d("ok", false).d("n", 42).c_str(),
              "JsonUtils:retrieveValueFailed:reason=parsingError,ok=false,n=42");
    // The free message follows a further colon, after the pairs if there are any, else straight
    // after the event.
    EXPECT_EQ(LogEntry("S", "e").d("k", "v").m("free text").c_str(), "S:e:k=v:free text");
    EXPECT_EQ(LogEntry("S", "e").m("only").c_str(), "S:e:only");
    // Line breaks in values and messages become the two characters \n or \r, so an entry stays on
    // one line.
    EXPECT_EQ(LogEntry("S", "e").d("k", "a\nforged line\r").m("two\nlines").c_str(),
              "S:e:k=a\\nforged line\\r:two\\nlines");
    // The key is kept while the value is replaced by a fixed marker.
    EXPECT_EQ(LogEntry("S", "e").obfuscated("account", "amzn1.account.ABC").d("n", 1).c_str(),
              "S:e:account=[obfuscated],n=1");
}

TEST_F(SdkLoggerTest, SinkStartsUnknownAndWritesOnlyAtOrAboveItsLevel) {
    Logger::log(Level::CRITICAL, LogEntry("S", "beforeLevel"));
    EXPECT_TRUE(sink_->lines.empty());

    sink_->setLevel(Level::WARN);
    // With the sink at WARN, three of these eight get through: WARN, ERROR and CRITICAL. Entries
    // logged at NONE or UNKNOWN are dropped as well.
    const std::vector<Level> levels = {Level::DEBUG9, Level::DEBUG0, Level::INFO, Level::WARN,
                                       Level::ERROR,  Level::CRITICAL, Level::NONE, Level::UNKNOWN};
    for (Level level : levels) Logger::log(level, LogEntry("S", levelName(level)));
    ASSERT_EQ(sink_->lines.size(), 3u);
    EXPECT_EQ(sink_->lines[0].text, "S:WARN");
    EXPECT_EQ(sink_->lines[1].text, "S:ERROR");
    EXPECT_EQ(sink_->lines[2].level, Level::CRITICAL);

    sink_->setLevel(Level::DEBUG9);
    ocsdkError(LogEntry("S", "shorthand"));
    EXPECT_EQ(sink_->lines.back().text, "S:shorthand");
    EXPECT_EQ(sink_->lines.back().level, Level::ERROR);
    // The moniker names the thread that logged.
    EXPECT_EQ(sink_->lines.back().moniker, threadMoniker());
}

TEST_F(SdkLoggerTest, ReplacingTheSinkReleasesTheOldOne) {
    std::weak_ptr<RecordingSink> old = sink_;
    // Drops the fixture's reference, which leaves the manager as the sole owner of the sink.
    sink_.reset();
    EXPECT_FALSE(old.expired());  // still installed
    auto module = std::make_shared<ModuleLogger>("");
    LoggerSinkManager::instance().initialize(module);
    // initialize() must let go of the previous sink at once, not at the next log call.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(LoggerSinkManager::instance().getSink(), module);

    // An empty sink is refused and keeps the installed one.
    LoggerSinkManager::instance().initialize(nullptr);
    EXPECT_EQ(LoggerSinkManager::instance().getSink(), module);
}

TEST_F(SdkLoggerTest, ModuleLoggerFiltersThenPassesToTheSinkOrThePlatformLog) {
    sink_->setLevel(Level::INFO);
    ModuleLogger module("Module");
    // There are two filters in a row. The sink at INFO would accept the first entry, but the
    // module at WARN stops it.
    module.setLevel(Level::WARN);
    module.write(Level::INFO, LogEntry("M", "dropped"));
    module.write(Level::ERROR, LogEntry("M", "passed"));
    ASSERT_EQ(sink_->lines.size(), 1u);
    EXPECT_EQ(sink_->lines[0].text, "M:passed");

    LogCapture capture;
    auto asSink = std::make_shared<ModuleLogger>("Daemon");
    // Here the module logger is itself the installed sink. Passing entries on to the sink would
    // lead back to itself, so they go to the platform log.
    LoggerSinkManager::instance().initialize(asSink);
    asSink->setLevel(Level::INFO);
    Logger::log(Level::WARN, LogEntry("M", "toPlatform").d("k", "v"));
    Logger::log(Level::DEBUG0, LogEntry("M", "filtered"));
    EXPECT_TRUE(capture.contains("] M:toPlatform:k=v", UJO_LOG_WARNING)) << capture.dump();
    EXPECT_FALSE(capture.contains("filtered"));
}

TEST_F(SdkLoggerTest, DefaultSinkWritesPlatformLogLinesFromManyThreadsWhole) {
    LogCapture capture;
    LoggerSinkManager::instance().initialize(std::make_shared<PlatformLogSink>("ClientSdk"));
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Logger::log(Level::INFO, LogEntry("T" + std::to_string(t), "line").d("i", i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The number expected next from each source. Threads may interleave, but the lines of one
    // thread must stay in order.
    std::map<std::string, int> next;
    int count = 0;
    for (const auto& line : capture.lines()) {
        // Lines of other tags may be captured too and are left out of the count.
        if (line.tag != "ClientSdk") continue;
        ++count;
        ASSERT_EQ(line.level, UJO_LOG_INFO);
        const auto colon = line.text.find("] T");
        ASSERT_NE(colon, std::string::npos) << line.text;
        // Skips the "] " that ends the prefix, leaving text such as "T3:line:i=0".
        const std::string rest = line.text.substr(colon + 2);
        const std::string source = rest.substr(0, rest.find(':'));
        // Compares the whole remainder, so a torn, mixed, lost or repeated line fails here. The
        // counter then moves on: after i=0 from T3, i=1 is expected.
        EXPECT_EQ(rest, source + ":line:i=" + std::to_string(next[source]++));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
