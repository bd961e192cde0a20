/*
 * These tests call a LogPrinter directly and check what reaches the platform log. The fixture
 * installs a sink that copies each platform log line into a global list, and the tests compare
 * that list with what they emitted. Because the list is shared by the threads that log, a mutex
 * guards it while lines are added and read back.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ujo_log.h>

#include "vantorcommon/LogPrinter.h"

using corvane::vantor::common::LogPrinter;

namespace {

struct Line {
    int level;
    std::string tag;
    std::string text;
};

std::mutex g_mutex;
std::vector<Line> g_lines;

void sink(int level, const char* tag, const char* text, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, tag, text});
}

class LogPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is emptied before the sink is installed, so no callback of this fixture can be
        // adding to it and no lock is taken.
        g_lines.clear();
        ujoLog_setLevel(UJO_LOG_VERBOSE);
        ujoLog_setSink(sink, nullptr);
    }
    void TearDown() override {
        ujoLog_setSink(nullptr, nullptr);
        ujoLog_setLevel(-1);
    }
};

}  // namespace

TEST_F(LogPrinterTest, WritesMonikerAndTextUnderItsTagAtTheEntrysLevel) {
    LogPrinter printer("Kzbd");
    EXPECT_EQ(printer.getLevel(), LogPrinter::Level::UNKNOWN);
    printer.setLevel(LogPrinter::Level::INFO);
    EXPECT_EQ(printer.getLevel(), LogPrinter::Level::INFO);

    const auto now = std::chrono::system_clock::now();
    printer.emit(LogPrinter::Level::ERROR, now, "7f3a", "connection lost");
    printer.emit(LogPrinter::Level::WARN, now, "1", "slow");
    printer.emit(LogPrinter::Level::INFO, now, "1", "ready");
    printer.emit(LogPrinter::Level::DEBUG0, now, "", "");
    // Null moniker and text must still yield a line, since the count below includes it.
    printer.emit(LogPrinter::Level::CRITICAL, now, nullptr, nullptr);

    std::lock_guard<std::mutex> lock(g_mutex);
    // All five lines arrive although the level is INFO and one entry is DEBUG0: emit() itself
    // doesn't filter by level.
    ASSERT_EQ(g_lines.size(), 5u);
    EXPECT_EQ(g_lines[0].tag, "Kzbd");
    EXPECT_EQ(g_lines[0].text, "[7f3a] connection lost");
    EXPECT_EQ(g_lines[0].level, UJO_LOG_ERROR);
    EXPECT_EQ(g_lines[1].level, UJO_LOG_WARNING);
    EXPECT_EQ(g_lines[2].level, UJO_LOG_INFO);
    EXPECT_EQ(g_lines[3].text, "[] ");
    EXPECT_EQ(g_lines[3].level, UJO_LOG_DEBUG);
    EXPECT_EQ(g_lines[4].level, UJO_LOG_ERROR);
}

TEST_F(LogPrinterTest, LinesOfManyThreadsAndPrintersStayWhole) {
    LogPrinter a("A");
    LogPrinter b("B");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Odd thread numbers share printer A and even ones B, so each printer is used by four
            // threads at once.
            LogPrinter& printer = (t % 2) ? a : b;
            const std::string moniker = std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                printer.emit(LogPrinter::Level::INFO, std::chrono::system_clock::now(), moniker.c_str(),
                             std::to_string(i).c_str());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_lines.size(), 1600u);
    // Threads may interleave in any order, but each thread's own lines must keep theirs. next[t]
    // is the number expected in the next line of thread t.
    std::vector<int> next(8, 0);
    for (const auto& line : g_lines) {
        ASSERT_EQ(line.text[0], '[');
        // stoi stops at the bracket, so "[3] 17" gives thread 3, whose tag must be "A".
        const int t = std::stoi(line.text.substr(1));
        EXPECT_EQ(line.tag, (t % 2) ? "A" : "B");
        EXPECT_EQ(line.text, "[" + std::to_string(t) + "] " + std::to_string(next[t]));
        ++next[t];
    }
}
