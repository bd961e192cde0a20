#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "oxad/Log.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"
#include "oxad/Vp.h"
#include "oxad/WakeLock.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

class ThreadTest : public ::testing::Test {
protected:
    test::EngineRuntime runtime_;
    test::TestOSInterface &os() { return runtime_.os(); }
};

TEST_F(ThreadTest, ABlockedTrackedLockNamesItsHolderOnceASecond) {
    TrackedMutex mutex;
    std::promise<int> held;
    std::promise<void> release;
    std::thread holder([&] {
        auto lock = TrackedLock(mutex, "WakeLock", "interrupt");
        held.set_value(currentTid());
        release.get_future().wait();
    });
    const int holderTid = held.get_future().get();
    std::thread waiter([&] { auto lock = TrackedLock(mutex, "WakeLock", "sleepForMs"); });
    const std::string expected = "WakeLock:sleepForMs:blocked,mutex=mMutex,func=WakeLock:interrupt,tid=" +
                                 std::to_string(holderTid);
    EXPECT_TRUE(os().waitForLog(expected, 3s)) << os().dumpLogs();
    release.set_value();
    holder.join();
    waiter.join();
    EXPECT_TRUE(os().logged(expected, 2));
    EXPECT_STREQ("sleepForMs", mutex.holderFunction.load());
}

TEST_F(ThreadTest, SuspendableSleepsOnEachClockAreInterruptible) {
    using Sleep = std::function<bool()>;
    const Sleep sleeps[] = {
        [] { return ThisThread::suspendableSleepUntil(BootTimeClock::now() + 30s); },
        [] { return ThisThread::suspendableSleepUntil(std::chrono::system_clock::now() + 30s); },
        [] { return ThisThread::suspendableSleepUntil(std::chrono::steady_clock::now() + 30s); },
        [] { return ThisThread::suspendableSleepForNs(30'000'000'000LL, AlarmClockType::Boot); },
        [] {
            ThisThread::suspendableWait();
            return false;
        },
    };
    for (bool alarms : {true, false}) {
        os().setAlarmTimersAvailable(alarms);
        for (const Sleep &sleep : sleeps) {
            std::atomic<int> result{-1};
            std::atomic<bool> entered{false};
            SuspendSafeThread thread(
                [&] {
                    entered = true;
                    result = sleep() ? 1 : 0;
                },
                "Sleeper");
            ASSERT_TRUE(eventually([&] { return entered.load(); }));
            // Asleep: each sleep lets the thread's tag go just before it waits.
            ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
            thread.interrupt();
            ASSERT_TRUE(eventually([&] { return result.load() >= 0; })) << "alarms=" << alarms;
            EXPECT_EQ(0, result.load());
            thread.join();
        }
    }
}

TEST_F(ThreadTest, ShortSleepsRunToTheirEnd) {
    for (bool alarms : {true, false}) {
        os().setAlarmTimersAvailable(alarms);
        std::promise<bool> boot, system, plain;
        SuspendSafeThread thread(
            [&] {
                boot.set_value(ThisThread::suspendableSleepUntil(BootTimeClock::now() + 30ms));
                system.set_value(ThisThread::suspendableSleepUntil(std::chrono::system_clock::now() + 30ms));
                plain.set_value(ThisThread::sleepForNs(10'000'000));
            },
            "Sleeper");
        EXPECT_TRUE(boot.get_future().get());
        EXPECT_TRUE(system.get_future().get());
        EXPECT_TRUE(plain.get_future().get());
        thread.join();
    }
}

TEST_F(ThreadTest, MovingTheBootClockEndsABootSleepAsASuspendWould) {
    std::promise<bool> result;
    SuspendSafeThread thread([&] { result.set_value(ThisThread::suspendableSleepForNs(3600'000'000'000LL, AlarmClockType::Boot)); },
                             "LongSleeper");
    auto future = result.get_future();
    ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    os().bootClock().advance(3601s);
    ASSERT_EQ(std::future_status::ready, future.wait_for(port::testing::scaled(3000ms)));
    EXPECT_TRUE(future.get());
    thread.join();
}

TEST_F(ThreadTest, AnEarlyInterruptIsKeptForTheNextSuspendableSleep) {
    std::promise<void> go;
    std::promise<bool> result;
    SuspendSafeThread thread(
        [&] {
            go.get_future().wait();
            result.set_value(ThisThread::suspendableSleepForNs(30'000'000'000LL, AlarmClockType::Boot));
        },
        "Sleeper");
    thread.interrupt();
    go.set_value();
    EXPECT_FALSE(result.get_future().get());
    thread.join();
}

TEST_F(ThreadTest, SubMillisecondSleepKeepsThePendingInterrupt) {
    std::promise<void> go;
    std::promise<std::pair<bool, bool>> result;
    SuspendSafeThread thread(
        [&] {
            go.get_future().wait();
            const bool slept = ThisThread::suspendableSleepForNs(999'999, AlarmClockType::Boot);
            result.set_value({slept, ThisThread::interruptionPoint()});
        },
        "Sleeper");
    thread.interrupt();
    go.set_value();
    const auto r = result.get_future().get();
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.second);
    thread.join();
}

TEST_F(ThreadTest, InterruptionPointReportsEachInterruptOnceAndNotWhileDisabled) {
    std::promise<void> disabled;
    std::promise<void> interrupted;
    std::promise<std::string> result;
    SuspendSafeThread thread;
    thread.initialize(
        [&] {
            std::string seen;
            {
                ThisThread::DisableInterruption off;
                disabled.set_value();
                interrupted.get_future().wait();
                seen += ThisThread::interruptionPoint() ? "1" : "0";
            }
            seen += ThisThread::interruptionPoint() ? "1" : "0";
            seen += ThisThread::interruptionPoint() ? "1" : "0";
            result.set_value(seen);
        },
        "Points");
    disabled.get_future().wait();
    thread.interrupt();
    interrupted.set_value();
    EXPECT_EQ("010", result.get_future().get());
    thread.join();
}

TEST_F(ThreadTest, InterruptAfterTheFunctionReturnedOrAfterDetachDoesNothing) {
    std::atomic<bool> done{false};
    SuspendSafeThread thread([&] { done = true; }, "Quick");
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    // The thread lets go of its wake lock once its function has returned.
    ASSERT_TRUE(os().waitForLog("WakeLock:Destructor:Quick"));
    thread.interrupt();
    thread.join();
    EXPECT_FALSE(thread.joinable());
    thread.interrupt();

    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    SuspendSafeThread detached([finished] { finished.wait(); }, "Detached");
    detached.detach();
    EXPECT_FALSE(detached.joinable());
    detached.interrupt();
    finish.set_value();
}

TEST_F(ThreadTest, LongNamesAreCutForTheSystemButNotForTheWakeLock) {
    std::promise<std::string> name;
    SuspendSafeThread thread(
        [&] {
            char buffer[32] = {0};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name.set_value(buffer);
        },
        "AVeryLongThreadNameIndeed");
    EXPECT_EQ("AVeryLongThread", name.get_future().get());
    thread.join();
    std::ostringstream dump;
    Vp::get(Vp::mwlkm)->dump(dump);
    EXPECT_NE(std::string::npos, dump.str().find("  AVeryLongThreadNameIndeed: 0")) << dump.str();
}

TEST_F(ThreadTest, AFinishedThreadNoLongerKeepsTheSpeakerAwake) {
    std::promise<void> finish;
    std::promise<void> running;
    SuspendSafeThread thread(
        [&] {
            running.set_value();
            finish.get_future().wait();
        },
        "Worker");
    running.get_future().wait();
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    finish.set_value();
    thread.join();
    EXPECT_EQ(0, os().osWakeLockHeld("general"));
}

// A thread that outlives its owner (a fetcher whose own thread held it last
// detaches it from there) still logs as it ends: the runtime keeps its OS
// interface until every engine thread has ended.
TEST(EngineRuntimeTest, StaysUntilEveryEngineThreadHasEnded) {
    auto runtime = std::make_unique<test::EngineRuntime>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto logsTo = std::make_shared<std::atomic<OSInterface *>>(nullptr);
    {
        SuspendSafeThread thread(
            [released, logsTo] {
                released.wait();
                *logsTo = Vp::mosi;
                OXAD_LOG(kLogInfo, "Leftover:ending");
            },
            "Leftover");
        thread.detach();
    }
    OSInterface *const os = Vp::mosi;
    // Let go once the runtime is being taken down: its services are gone.
    std::thread releaser([&] {
        eventually([] { return !Vp::get(Vp::mwlkm); }, 30s);
        release.set_value();
    });
    runtime.reset();
    EXPECT_EQ(logsTo->load(), os);
    releaser.join();
}

TEST(ThisThreadTest, EveryCallOnAForeignThreadThrowsItsMessage) {
    struct Case {
        std::function<void()> call;
        const char *message;
    };
    const Case cases[] = {
        {[] { ThisThread::suspendableSleepUntil(BootTimeClock::time_point()); },
         "suspendableSleepUntil: null context for this thread"},
        {[] { ThisThread::suspendableSleepUntil(std::chrono::system_clock::now()); },
         "suspendableSleepUntil: null context for this thread"},
        {[] { ThisThread::suspendableSleepUntil(std::chrono::steady_clock::now()); },
         "suspendableSleepUntil: null context for this thread"},
        {[] { ThisThread::suspendableSleepForNs(1, AlarmClockType::Boot); },
         "suspendableSleepForNs: null context for this thread"},
        {[] { ThisThread::suspendableWait(); }, "suspendableWait: null context for this thread"},
        {[] { ThisThread::sleepForNs(1); }, "sleepForNs: null context for this thread"},
        {[] { ThisThread::interruptionPoint(); }, "interruptionPoint: null context for this thread"},
        {[] { ThisThread::DisableInterruption off; }, "DisableInterruption: null context for this thread"},
    };
    for (bool onMain : {true, false}) {
        for (const Case &c : cases) {
            std::string message;
            auto attempt = [&] {
                try {
                    c.call();
                } catch (const std::runtime_error &e) {
                    message = e.what();
                }
            };
            if (onMain) {
                attempt();
            } else {
                std::thread(attempt).join();
            }
            EXPECT_EQ(c.message, message);
        }
    }
}

}  // namespace
}  // namespace Oxad
