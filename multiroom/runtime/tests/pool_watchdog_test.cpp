#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "oxad/ThreadPool.h"
#include "oxad/Timer.h"
#include "oxad/UpTime.h"
#include "oxad/Watchdog.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

TEST(ThreadPoolTest, OneWorkerRunsTasksInSubmissionOrder) {
    std::vector<int> order;
    std::mutex mutex;
    {
        ThreadPool pool(1);
        for (int i = 0; i < 100; ++i) {
            pool.submit([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            });
        }
    }
    ASSERT_EQ(100u, order.size());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST(ThreadPoolTest, DestroyingThePoolRunsEveryQueuedTaskFirst) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Both workers are held until the destructor has stopped the queue (its
    // log comes after that), so the twenty tasks are still queued then.
    std::atomic<bool> destroying{false};
    std::thread opener;
    {
        ThreadPool pool(2);
        pool.submit([released] { released.wait(); });
        pool.submit([released] { released.wait(); });
        for (int i = 0; i < 20; ++i) pool.submit([&] { ++ran; });
        opener = std::thread([&] {
            destroying = os.waitForLog("ThreadPool:~ThreadPool:joining threads", 30s);
            release.set_value();
        });
    }
    opener.join();
    EXPECT_TRUE(destroying.load()) << os.dumpLogs();
    EXPECT_EQ(20, ran.load());
    Vp::mosi = nullptr;
    EXPECT_EQ(2u, os.countLogged("ThreadPool:worker:thread started"));
    EXPECT_EQ(2u, os.countLogged("ThreadPool:worker:thread finished"));
    EXPECT_TRUE(os.logged("ThreadPool:~ThreadPool:joined threads", 3));
}

// The pipeline manager's destruction pool can lose its last owner inside one
// of its own tasks: that worker ends the queue alone, every task still runs.
TEST(ThreadPoolTest, APoolDestroyedByItsOwnTaskFinishesTheQueue) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    struct Uninstall {
        ~Uninstall() { Vp::mosi = nullptr; }
    } uninstall;
    auto pool = std::make_shared<ThreadPool>(2);
    std::promise<void> handedOver;
    std::shared_future<void> owned = handedOver.get_future().share();
    std::atomic<int> after{0};
    std::promise<std::thread::id> destroyedOn;
    std::future<std::thread::id> destroyer = destroyedOn.get_future();
    auto last = std::make_shared<std::shared_ptr<ThreadPool>>(pool);
    pool->submit([owned, last, &destroyedOn] {
        owned.wait();
        last->reset();
        destroyedOn.set_value(std::this_thread::get_id());
    });
    std::promise<void> allRan;
    for (int i = 0; i < 5; ++i) {
        pool->submit([&after, &allRan] {
            if (++after == 5) allRan.set_value();
        });
    }
    pool.reset();
    handedOver.set_value();
    ASSERT_EQ(std::future_status::ready, destroyer.wait_for(30s));
    EXPECT_NE(std::this_thread::get_id(), destroyer.get());
    ASSERT_EQ(std::future_status::ready, allRan.get_future().wait_for(30s));
    EXPECT_EQ(5, after.load());
    // The detached worker's last step is its log: once both have ended no
    // thread of the pool is left to log into a later test.
    EXPECT_TRUE(eventually([&] { return os.countLogged("ThreadPool:worker:thread finished") == 2; }, 30s));
}

TEST(ThreadPoolTest, WorkersRunConcurrently) {
    ThreadPool pool(4);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        pool.submit([&] {
            const int now = ++inside;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            eventually([&] { return most.load() == 4; }, 1000ms);
            --inside;
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return done.load() == 4; }));
    EXPECT_EQ(4, most.load());
}

class WatchdogTest : public ::testing::Test {
protected:
    ~WatchdogTest() override {
        releaseWatchdogQueue();
        if (blocker_) blocker_->invalidate();
        UpTime::reset();
    }
    test::EngineRuntime runtime_;
    test::TestOSInterface &os() { return runtime_.os(); }

    // Holds the thread of the watchdogs' timer queue in a callback of a
    // timer of that queue until releaseWatchdogQueue(): no watchdog's expiry
    // runs in between, however late the test's own steps come.
    void holdWatchdogQueue() {
        if (!blocker_) blocker_ = Vp::get(Vp::mtm)->newUpTimer(TimerType::Watchdog);
        auto entered = std::make_shared<std::promise<void>>();
        std::future<void> inside = entered->get_future();
        release_ = std::promise<void>();
        held_ = true;
        blocker_->expiresAt(std::chrono::steady_clock::now());
        blocker_->asyncWait([entered, released = release_.get_future().share()](TimerCallbackCode) {
            entered->set_value();
            released.wait();
        });
        inside.wait();
    }
    void releaseWatchdogQueue() {
        if (held_) release_.set_value();
        held_ = false;
    }

private:
    std::shared_ptr<Timer<std::chrono::steady_clock>> blocker_;
    std::promise<void> release_;
    bool held_ = false;
};

// The guard goes before its expiry can run (invalidating its timer drops
// the expiry), and the section took no time on the held clock.
TEST_F(WatchdogTest, ASectionThatEndsInTimeLeavesNoTrace) {
    std::atomic<bool> called{false};
    UpTime::hold();
    holdWatchdogQueue();
    { Watchdog guard("quick", 10000, [&] { called = true; }, true); }
    releaseWatchdogQueue();
    EXPECT_FALSE(called.load());
    EXPECT_FALSE(os().logged("Watchdog:"));
    EXPECT_TRUE(os().metrics().empty());
}

TEST_F(WatchdogTest, AnOverdueSectionIsReportedAndTheCallbackCalled) {
    std::atomic<bool> called{false};
    {
        Watchdog guard("slowSection", 20, [&] { called = true; }, false);
        ASSERT_TRUE(eventually([&] { return called.load(); }));
    }
    EXPECT_TRUE(os().logged("Watchdog:watchdogExpired:name=slowSection,blocked=", 1)) << os().dumpLogs();
    EXPECT_TRUE(os().logged("ms,abortOnTimeout=0,watchdogTimeout=20ms"));
    EXPECT_TRUE(os().metrics().empty());
}

// The section's time is held, so it lasts exactly what the test moves it
// by; the watchdogs' queue thread is held until the move is made, so the
// expiry measures the section after it.
TEST_F(WatchdogTest, LatenessOfSixSecondsOrMoreIsMetered) {
    struct Case {
        std::chrono::milliseconds late;  // past the limit, when it fires and when it ends
        size_t lagging;
        size_t disarm;
    };
    constexpr std::chrono::milliseconds kLimit{30};
    UpTime::hold();
    for (const Case &c : {Case{3000ms, 0, 0}, Case{5999ms, 0, 0}, Case{6000ms, 1, 1}, Case{7000ms, 1, 1}}) {
        os().clearLogs();
        const size_t before = os().metrics().size();
        holdWatchdogQueue();
        std::atomic<bool> fired{false};
        {
            Watchdog guard("hung", kLimit.count(), [&] { fired = true; }, false);
            UpTime::advance(kLimit + c.late);  // the section hangs that long
            releaseWatchdogQueue();
            ASSERT_TRUE(eventually([&] { return fired.load(); }));
        }
        const auto metrics = os().metrics();
        const long long seconds = c.late.count() / 1000;
        size_t lagging = 0, disarm = 0;
        for (size_t i = before; i < metrics.size(); ++i) {
            EXPECT_EQ("ClusterHealth", metrics[i].source);
            EXPECT_EQ(test::MetricRecord::Timer, metrics[i].kind);
            EXPECT_EQ(seconds, metrics[i].value);
            lagging += metrics[i].name == "LaggingWatchDog";
            disarm += metrics[i].name == "WatchDogTookTooLongToDisarm";
        }
        EXPECT_EQ(c.lagging, lagging) << c.late.count();
        EXPECT_EQ(c.disarm, disarm) << c.late.count();
        EXPECT_EQ(c.disarm, os().countLogged("Watchdog:destructor:took too long to disarm,latency=" +
                                             std::to_string(seconds) + " seconds"));
        EXPECT_TRUE(os().logged("Watchdog:watchdogExpired:name=hung,blocked=" +
                                std::to_string((kLimit + c.late).count()) + "ms,"))
            << os().dumpLogs();
    }
}

TEST_F(WatchdogTest, WithoutATimerManagerItOnlyMeasures) {
    Vp::set(Vp::mtm, std::shared_ptr<TimerManager>());
    UpTime::hold();
    {
        Watchdog guard("untimed", 1000, nullptr, true);
        UpTime::advance(9s);
    }
    EXPECT_TRUE(os().logged("Watchdog:destructor:took too long to disarm,latency=8 seconds", 1));
    EXPECT_FALSE(os().logged("watchdogExpired"));
}

TEST(WatchdogDeathTest, AbortOnTimeoutEndsTheProcessFromTheGuardedThread) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            test::EngineRuntime runtime;
            std::promise<void> expired;
            std::future<void> called = expired.get_future();
            Watchdog guard("stuck", 20, [&] { expired.set_value(); }, true);
            if (called.wait_for(port::testing::scaled(30s)) == std::future_status::ready) {
                for (;;) pause();
            }
        },
        "");
}

}  // namespace
}  // namespace Oxad
