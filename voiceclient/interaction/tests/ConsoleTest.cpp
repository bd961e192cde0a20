// The console box and the client's log sink as the platform log records them.
#include <gtest/gtest.h>

#include "clientsdk/Logger.h"
#include "port/testing/log_capture.h"
#include "vantor/interaction/ConsolePrinter.h"
#include "vantor/interaction/VantorLogSink.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::Level;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;

std::vector<port::testing::LogLine> consoleLines(const port::testing::LogCapture& log) {
    std::vector<port::testing::LogLine> out;
    for (const auto& line : log.lines()) {
        if (line.tag == "VantorApp") out.push_back(line);
    }
    return out;
}

TEST(ConsoleTest, PrettyPrintFramesTheTextInOneInfoRecord) {
    port::testing::LogCapture log;
    ConsolePrinter::prettyPrint("Connected");
    const std::string row(25, '#');
    const auto lines = consoleLines(log);
    ASSERT_EQ(lines.size(), 1u) << log.dump();
    EXPECT_EQ(lines[0].level, 2);
    const std::string framed = row + "\n#       Connected       #\n" + row + "\n";
    EXPECT_EQ(ConsolePrinter::frame("Connected"), framed);
    // The log keeps the record's lines but not its final line break.
    EXPECT_EQ(lines[0].text + "\n", framed);
    // An empty text still makes a closed box.
    EXPECT_EQ(ConsolePrinter::frame(""), std::string(16, '#') + "\n#              #\n" + std::string(16, '#') + "\n");
}

TEST(ConsoleTest, TheSinkWritesEachLevelAtItsPlatformLevel) {
    port::testing::LogCapture log;
    VantorLogSink sink;
    const std::vector<std::pair<Level, int>> rows{
        {Level::DEBUG9, 1}, {Level::DEBUG0, 1},   {Level::INFO, 2}, {Level::WARN, 3},
        {Level::ERROR, 4},  {Level::CRITICAL, 5}, {Level::NONE, 0}, {Level::UNKNOWN, 0},
    };
    for (const auto& [level, platform] : rows) {
        log.clear();
        sink.emit(level, std::chrono::system_clock::now(), "0007", "text");
        const auto lines = consoleLines(log);
        ASSERT_EQ(lines.size(), 1u) << static_cast<int>(level);
        EXPECT_EQ(lines[0].level, platform) << static_cast<int>(level);
        EXPECT_EQ(lines[0].text, "[0007] text");
    }
}

// The entry point sets the sink to INFO: debug entries never reach the log.
TEST(ConsoleTest, TheSinkDropsEntriesBelowItsLevel) {
    port::testing::LogCapture log;
    VantorLogSink sink;
    sink.setLevel(Level::INFO);
    sink.write(Level::DEBUG0, LogEntry("Tag", "debugEvent"));
    sink.write(Level::WARN, LogEntry("Tag", "warnEvent"));
    const auto lines = consoleLines(log);
    ASSERT_EQ(lines.size(), 1u) << log.dump();
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_NE(lines[0].text.find("warnEvent"), std::string::npos);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
