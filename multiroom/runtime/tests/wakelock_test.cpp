#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "oxad/SuspendSafeThread.h"
#include "oxad/Timer.h"
#include "oxad/WakeLock.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

class WakeLockTest : public ::testing::Test {
protected:
    test::EngineRuntime runtime_;
    test::TestOSInterface &os() { return runtime_.os(); }
    std::shared_ptr<WakeLockManager> manager() { return Vp::get(Vp::mwlkm); }
    std::string dump() {
        std::ostringstream out;
        manager()->dump(out);
        return out.str();
    }
};

TEST_F(WakeLockTest, TagsAreCountedTogetherAndTheOsLockIsTakenOnce) {
    auto a = manager()->createWakeLock("AudioDistribution");
    auto b = manager()->createWakeLock("AudioDistribution");
    a->lock();
    a->lock();
    b->lock();
    EXPECT_EQ(1, os().osWakeLockAcquisitions("general"));
    EXPECT_NE(std::string::npos, dump().find("  AudioDistribution: 2")) << dump();
    a->unlock();
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    b.reset();  // destroying a wake lock unlocks it
    EXPECT_EQ(0, os().osWakeLockHeld("general"));
    EXPECT_NE(std::string::npos, dump().find("  AudioDistribution: 0")) << dump();
    EXPECT_TRUE(os().logged("WakeLock:lock:already locked AudioDistribution", 7));
}

TEST_F(WakeLockTest, TheTimeSyncServerTagHasItsOwnOsLock) {
    auto sync = manager()->createWakeLock("TimeSyncServer");
    auto other = manager()->createWakeLock("HeartBeat");
    sync->lock();
    EXPECT_EQ(1, os().osWakeLockHeld("TimeSyncServer"));
    EXPECT_EQ(0, os().osWakeLockHeld("general"));
    other->lock();
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    sync->unlock();
    EXPECT_EQ(0, os().osWakeLockHeld("TimeSyncServer"));
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
}

TEST_F(WakeLockTest, UnlockingAnUnlockedTagIsLoggedAndChangesNothing) {
    manager()->unlock("Nobody");
    EXPECT_TRUE(os().logged(
        "WakeLockManager:unlock:wakelock with tag Nobody should not unlock before being locked - wake count already 0",
        1));
    auto lock = manager()->createWakeLock("Once");
    lock->unlock();
    EXPECT_TRUE(os().logged("WakeLock:unlock:already unlocked Once", 7));
}

TEST_F(WakeLockTest, DebugFeatureRaisesTheTraceLevel) {
    os().setFeature(Feature::WakeLockDebug, true);
    auto lock = manager()->createWakeLock("Debugged");
    lock->lock();
    EXPECT_TRUE(os().logged("WakeLock:lock:locking Debugged", 3));
}

TEST_F(WakeLockTest, RefCountedLockReachesTheManagerOnFirstLockAndLastUnlock) {
    auto counted = manager()->createRefCountedWakeLock("DCMQueue");
    counted->lock();
    counted->lock();
    EXPECT_EQ(1, os().osWakeLockAcquisitions("general"));
    EXPECT_TRUE(os().logged("RefCountedWakeLock:lock:count:2 DCMQueue"));
    counted->unlock();
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    counted->unlock();
    EXPECT_EQ(0, os().osWakeLockHeld("general"));
    counted->unlock();
    EXPECT_TRUE(os().logged("RefCountedWakeLock:unlock:ref count already zero for DCMQueue", 1));
    counted->lock();
    counted.reset();
    EXPECT_EQ(0, os().osWakeLockHeld("general"));
    EXPECT_TRUE(os().logged("RefCountedWakeLock:Destructor:unlocking DCMQueue"));
}

TEST_F(WakeLockTest, AnInterruptWhileDisabledWaitsForEnable) {
    std::promise<void> disabled;
    std::promise<void> interrupted;
    std::promise<bool> slept;
    std::promise<bool> secondSleep;
    SuspendSafeThread thread;
    thread.initialize(
        [&] {
            {
                ThisThread::DisableInterruption off;
                disabled.set_value();
                interrupted.get_future().wait();
                slept.set_value(ThisThread::suspendableSleepForNs(30'000'000, AlarmClockType::Boot));
            }
            secondSleep.set_value(ThisThread::suspendableSleepForNs(30'000'000'000LL, AlarmClockType::Boot));
        },
        "Disabled");
    disabled.get_future().wait();
    thread.interrupt();
    interrupted.set_value();
    EXPECT_TRUE(slept.get_future().get());
    EXPECT_FALSE(secondSleep.get_future().get());
    thread.join();
}

TEST_F(WakeLockTest, APendingInterruptEndsASleepWithoutReleasingTheTag) {
    auto lock = manager()->createWakeLock("Direct");
    lock->lock();
    lock->interrupt();
    const int before = os().osWakeLockAcquisitions("general");
    EXPECT_FALSE(lock->sleepForMs(10000, AlarmClockType::Boot));
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    EXPECT_EQ(before, os().osWakeLockAcquisitions("general"));
    EXPECT_TRUE(lock->sleepForMs(0, AlarmClockType::Boot));
}

TEST_F(WakeLockTest, ASleepReleasesTheTagAndTheAlarmTakesItBack) {
    auto lock = manager()->createWakeLock("Sleeper");
    lock->lock();
    // Held, the boot clock moves only when the test moves it: the sleep's
    // alarm cannot fall due before the released tag has been seen, however
    // late either thread runs.
    os().bootClock().hold();
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        lock->sleepForMs(200, AlarmClockType::Boot);
        done = true;
    });
    EXPECT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    EXPECT_FALSE(done.load()) << "the sleep ended before its alarm";
    os().bootClock().advance(200ms);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    sleeper.join();
    EXPECT_TRUE(os().logged("WakeLock:sleepFor:sleeping Sleeper for 200 ms"));
    EXPECT_TRUE(os().logged("WakeLock:sleepFor:sleep done Sleeper interrupt=0"));
}

TEST_F(WakeLockTest, TimedWakesExtendButNeverShorten) {
    manager()->wakeUntilAsync(BootTimeClock::now() + 10s);
    EXPECT_FALSE(manager()->isTimedWakeActive()) << "no timed wake without network-event wake";

    // On the boot clock, which the test moves; each wait of the timed-wake
    // thread is logged as it begins.
    const auto waits = [&] { return os().countLogged("WakeLockManager:timedWakeThread:waiting"); };
    os().setNetworkEventWake(true);
    manager()->wakeUntilAsync(BootTimeClock::now() + 1h);
    EXPECT_TRUE(manager()->isTimedWakeActive());
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    ASSERT_TRUE(eventually([&] { return waits() == 1; }));
    manager()->wakeUntilAsync(BootTimeClock::now() + 20min);  // earlier: ignored
    manager()->wakeUntilAsync(BootTimeClock::now() + 90min);  // later: extends
    // Past the first deadline: the thread wakes, finds the later one and
    // waits again, the speaker still awake.
    os().bootClock().advance(61min);
    ASSERT_TRUE(eventually([&] { return waits() == 2; })) << os().dumpLogs();
    EXPECT_TRUE(manager()->isTimedWakeActive());
    EXPECT_EQ(1, os().osWakeLockHeld("general"));
    os().bootClock().advance(30min);
    ASSERT_TRUE(eventually([&] { return !manager()->isTimedWakeActive(); }));
    EXPECT_TRUE(os().waitForLog("WakeLockManager:timedWakeThread:finished"));
    EXPECT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    EXPECT_EQ(1, os().countLogged("WakeLockManager:timedWakeThread:finished"));

    // A new thread after the old one ended: active until the clock is moved
    // past its deadline, which happens only once it waits.
    const auto waitsBefore = waits();
    manager()->wakeUntilAsync(BootTimeClock::now() + 30min);
    EXPECT_TRUE(manager()->isTimedWakeActive());
    ASSERT_TRUE(eventually([&] { return waits() > waitsBefore; })) << os().dumpLogs();
    os().bootClock().advance(31min);
    EXPECT_TRUE(eventually([&] { return os().countLogged("WakeLockManager:timedWakeThread:finished") == 2; }));
}

TEST_F(WakeLockTest, StopEndsATimedWakeAtOnce) {
    os().setNetworkEventWake(true);
    manager()->wakeUntilAsync(BootTimeClock::now() + 3600s);
    auto stopped = std::async(std::launch::async, [&] { manager()->stop(); });
    EXPECT_EQ(std::future_status::ready, stopped.wait_for(port::testing::scaled(30s))) << "the stop waited for the hour";
    stopped.get();
    EXPECT_FALSE(manager()->isTimedWakeActive());
}

TEST_F(WakeLockTest, TheDailyReportFollowsTheBootClockAcrossSuspends) {
    auto held = manager()->createWakeLock("PlaybackSession");
    held->lock();
    auto brief = manager()->createWakeLock("HeartBeat");
    brief->lock();
    brief->unlock();
    manager()->run();
    // The report's queue asleep on its alarm (each such sleep is logged once
    // the alarm is set) before the clock moves.
    const auto sleeps = [&] { return os().countLogged("WakeLock:sleepFor:sleeping LowPrioSteadyTimerQueue for"); };
    ASSERT_TRUE(eventually([&] { return sleeps() == 1; })) << os().dumpLogs();

    os().bootClock().advance(24h + 1s);
    ASSERT_TRUE(os().waitForMetric("LPMDeviceAlwaysAwake")) << os().dumpLogs();
    auto first = os().metricsNamed("LPMDeviceAlwaysAwake").at(0);
    EXPECT_EQ(test::MetricRecord::Counter, first.kind);
    EXPECT_EQ("oxad", first.program);
    EXPECT_EQ("WakeLockManager", first.source);
    EXPECT_EQ(1, first.value);
    EXPECT_EQ("true", first.dimensions["QRNHasPlayedAudio"]);
    const std::string resources = first.dimensions["LPMWakeLocksHeld"];
    EXPECT_NE(std::string::npos, resources.find("HeartBeat:")) << resources;
    EXPECT_NE(std::string::npos, resources.find("PlaybackSession:")) << resources;
    EXPECT_EQ(',', resources.back());
    EXPECT_TRUE(os().logged("WakeLockManager:checkWakeStatus:Wakelock metric timer ends; alwaysHeldWakeLock=1", 3));

    // The next period: the tag not held at the report is forgotten, and all
    // OS wake locks released once makes the speaker not always awake.
    held->unlock();
    // Asleep again on the alarm of the next report, which the callback set.
    ASSERT_TRUE(eventually([&] { return sleeps() == 2; })) << os().dumpLogs();
    os().bootClock().advance(24h + 1s);
    ASSERT_TRUE(eventually([&] { return os().metricsNamed("LPMDeviceAlwaysAwake").size() == 2; }));
    auto second = os().metricsNamed("LPMDeviceAlwaysAwake").at(1);
    EXPECT_EQ(0, second.value);
    EXPECT_EQ(std::string::npos, second.dimensions["LPMWakeLocksHeld"].find("HeartBeat:"));
    EXPECT_NE(std::string::npos, second.dimensions["LPMWakeLocksHeld"].find("PlaybackSession:"));

    // The next report armed (its queue asleep on it), then a wait on the
    // same queue due just after it: the queue delivers in order of expiry,
    // so once the wait came, the report would have come before it, had the
    // stop not dropped it. (Made before the stop: it keeps the queue the
    // report timer lets go of.)
    ASSERT_TRUE(eventually([&] { return sleeps() == 3; })) << os().dumpLogs();
    std::promise<void> witnessed;
    auto witness = Vp::get(Vp::mtm)->newSteadyTimer(TimerType::LowPrio);
    witness->expiresAt(BootTimeClock::now() + 24h + 1s);
    witness->asyncWait([&](TimerCallbackCode) { witnessed.set_value(); });
    manager()->stop();
    os().bootClock().advance(24h + 1s);
    ASSERT_EQ(std::future_status::ready, witnessed.get_future().wait_for(port::testing::scaled(3s)));
    EXPECT_EQ(2u, os().metricsNamed("LPMDeviceAlwaysAwake").size());
    witness->invalidate();
}

}  // namespace
}  // namespace Oxad
