#include "ujo_log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

namespace {
struct Captured {
    std::vector<std::string> lines;
};
void capture(int level, const char *tag, const char *text, void *ctx) {
    static_cast<Captured *>(ctx)->lines.push_back(std::to_string(level) + " " + tag + " " + text);
}
}  // namespace

TEST(UjoLog, ThresholdFormattingAndSink) {
    Captured c;
    ujoLog_setSink(capture, &c);
    ujoLog_setLevel(UJO_LOG_INFO);
    ujoLog_log(0, UJO_LOG_DEBUG, "T", "dropped %d", 1);
    ujoLog_log(0, UJO_LOG_ERROR, "T", "kept %s %d\n", "x", 7);
    ujo_log(0, UJO_LOG_INFO, "U", " info");
    ujoLog_log(0, UJO_LOG_ERROR, nullptr, "no tag");
    // The threshold as callers that build their text at a cost ask for it.
    EXPECT_FALSE(ujoLog_isLoggable(UJO_LOG_DEBUG));
    EXPECT_TRUE(ujoLog_isLoggable(UJO_LOG_INFO));
    EXPECT_TRUE(ujoLog_isLoggable(UJO_LOG_ERROR));
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0], "4 T kept x 7");
    EXPECT_EQ(c.lines[1], "2 U  info");
    EXPECT_EQ(c.lines[2], "4  no tag");
}

namespace {
// A sink that keeps the first caller inside it until released.
struct Blocking {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
};
void blockingSink(int, const char *, const char *, void *ctx) {
    auto *b = static_cast<Blocking *>(ctx);
    std::unique_lock<std::mutex> lock(b->m);
    b->inside = true;
    b->cv.notify_all();
    b->cv.wait(lock, [&] { return b->release; });
}
}  // namespace

// A child forked while another thread is inside the log can still log.
TEST(UjoLog, ForkedChildLogsWhileAParentThreadWasLogging) {
    Blocking b;
    ujoLog_setSink(blockingSink, &b);
    std::thread logger([] { ujoLog_log(0, UJO_LOG_ERROR, "T", "held"); });
    {
        std::unique_lock<std::mutex> lock(b.m);
        ASSERT_TRUE(b.cv.wait_for(lock, std::chrono::seconds(10), [&] { return b.inside; }));
    }
    port::testing::Child child([] {
        ujoLog_setSink(nullptr, nullptr);
        ujoLog_log(0, UJO_LOG_ERROR, "T", "from the child");
        return 0;
    });
    child.wait(std::chrono::milliseconds(10000));
    const bool done = child.ended();
    if (!done) child.kill();
    {
        std::lock_guard<std::mutex> lock(b.m);
        b.release = true;
        b.cv.notify_all();
    }
    logger.join();
    ujoLog_setSink(nullptr, nullptr);
    EXPECT_TRUE(done) << "the child hung in the log";
    EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0);
}

#include <android/log.h>

TEST(AndroidLog, PrioritiesMapOntoPlatformLevelsThroughTheSameSink) {
    Captured c;
    ujoLog_setSink(capture, &c);
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    __android_log_print(ANDROID_LOG_INFO, "VIZIVORA", "value %d", 5);
    __android_log_write(ANDROID_LOG_ERROR, "W", "plain % text");
    __android_log_print(ANDROID_LOG_SILENT, "S", "never");
    __android_log_print(ANDROID_LOG_FATAL, nullptr, "fatal is an error");
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
    std::vector<std::string> expected{"2 VIZIVORA value 5", "4 W plain % text", "4  fatal is an error"};
    EXPECT_EQ(c.lines, expected);
    struct {
        int priority, level;
    } table[] = {{0, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 4}};
    for (auto row : table) EXPECT_EQ(ujoLog_levelOfAndroidPriority(row.priority), row.level) << row.priority;
}
