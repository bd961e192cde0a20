#include "port/testing/quiet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "port/testing/process.h"

namespace {

using port::testing::Process;
using port::testing::waitQuiet;
using namespace std::chrono_literals;

TEST(QuietTest, AProgramIsQuietOnceItHasAnsweredWhatItWasSent) {
    Process echo({"/bin/cat"});
    ASSERT_TRUE(echo.running());
    EXPECT_TRUE(waitQuiet({echo.pid()}));
    ASSERT_TRUE(echo.writeLine("ping"));
    std::string line;
    ASSERT_TRUE(echo.readLine(line));
    EXPECT_EQ(line, "ping");
    EXPECT_TRUE(waitQuiet({echo.pid()}));
}

// A thread that never sleeps is never quiet, however long the look, and a
// busy process below an idle one counts as its parent's.
TEST(QuietTest, ABusyProgramOrABusyDescendantIsNeverQuiet) {
    Process busy({"/bin/sh", "-c", "while :; do :; done"});
    ASSERT_TRUE(busy.running());
    EXPECT_FALSE(waitQuiet({busy.pid()}, 200ms));
    // The inner loop ends with its parent (which the object kills).
    Process parent({"/bin/sh", "-c", "/bin/sh -c 'while kill -0 $PPID 2>/dev/null; do :; done'; exit 0"});
    ASSERT_TRUE(parent.running());
    EXPECT_FALSE(waitQuiet({parent.pid()}, 200ms));
    Process idle({"/bin/sleep", "60"});
    EXPECT_FALSE(waitQuiet({idle.pid(), busy.pid()}, 200ms));
    EXPECT_TRUE(waitQuiet({idle.pid()}));
}

TEST(QuietTest, TheTestsOwnThreadsCountButNotTheOneLooking) {
    std::atomic<bool> spin{true};
    std::thread worker([&] {
        while (spin.load()) {
        }
    });
    EXPECT_FALSE(waitQuiet({getpid()}, 200ms));
    spin = false;
    worker.join();
    EXPECT_TRUE(waitQuiet({getpid()}));
}

TEST(QuietTest, NothingLeftIsQuiet) {
    Process done({"/bin/true"});
    const pid_t pid = done.pid();
    ASSERT_NE(done.wait(5000ms), Process::kNotEnded);
    EXPECT_TRUE(waitQuiet({pid}));
    EXPECT_TRUE(waitQuiet({}));
}

}  // namespace
