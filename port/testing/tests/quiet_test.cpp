#include "port/testing/quiet.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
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

// A thread found by its name: each time it is woken and blocks again it has
// slept once more; once it has ended it has neither name nor count.
TEST(ThreadSleepsTest, ANamedThreadsSleepsAreCountedOneByOne) {
    std::mutex mutex;
    std::condition_variable changed;
    int round = 0;
    bool done = false;
    std::promise<pid_t> started;
    std::thread sleeper([&] {
        pthread_setname_np(pthread_self(), "sleeps-probe");
        started.set_value(pid_t(syscall(SYS_gettid)));
        std::unique_lock<std::mutex> lock(mutex);
        for (int seen = 0; !done;) {
            changed.wait(lock, [&] { return done || round != seen; });
            seen = round;
        }
    });
    const pid_t tid = started.get_future().get();
    EXPECT_EQ(port::testing::threadsNamed(getpid(), "sleeps-probe"), std::vector<pid_t>{tid});
    EXPECT_TRUE(port::testing::threadsNamed(getpid(), "no-such-thread").empty());
    for (int i = 1; i <= 3; ++i) {
        // Asleep on its wait (the only place it sleeps) before it is woken.
        ASSERT_TRUE(waitQuiet({getpid()}));
        const unsigned long long before = port::testing::sleepsOf(getpid(), tid);
        {
            std::lock_guard<std::mutex> lock(mutex);
            round = i;
        }
        changed.notify_all();
        EXPECT_TRUE(port::testing::eventually([&] { return port::testing::sleepsOf(getpid(), tid) == before + 1; }))
            << i;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    sleeper.join();
    EXPECT_TRUE(port::testing::threadsNamed(getpid(), "sleeps-probe").empty());
    EXPECT_EQ(0u, port::testing::sleepsOf(getpid(), tid));
}

}  // namespace
