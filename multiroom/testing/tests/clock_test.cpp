#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <time.h>

#include "oxad/BootTimeClock.h"
#include "oxad/Timer.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

int64_t bootNs() { return BootTimeClock::now().time_since_epoch().count(); }

int64_t machineBootNs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(HeldClocksTest, StandStillUntilMovedAndRunOnFromThereWhenLetGo) {
    test::EngineRuntime runtime(false);
    test::TestOSInterface &os = runtime.os();
    os.holdClocks();
    const int64_t common = os.currentCommonTimeNs();
    const int64_t boot = bootNs();
    // Real time moves on (awaited on the machine's own boot-time clock);
    // the held clocks do not follow it.
    const int64_t realBoot = machineBootNs();
    ASSERT_TRUE(eventually([&] { return machineBootNs() - realBoot >= 5000000; }, 5000ms));
    EXPECT_EQ(os.currentCommonTimeNs(), common);
    EXPECT_EQ(bootNs(), boot);
    os.moveClocks(250ms);
    EXPECT_EQ(os.currentCommonTimeNs(), common + 250000000);
    EXPECT_EQ(bootNs(), boot + 250000000);
    os.releaseClocks();
    EXPECT_GE(os.currentCommonTimeNs(), common + 250000000);
    EXPECT_GE(bootNs(), boot + 250000000);
}

// Timers on the boot-time clock (long waits sleep on an alarm, short ones
// plainly) come due only when the held clock is moved to their time.
TEST(HeldClocksTest, BootTimeTimersFireWhenTheClockIsMovedToThem) {
    test::EngineRuntime runtime(true);
    test::TestOSInterface &os = runtime.os();
    os.holdClocks();
    for (int64_t waitMs : {40, 700}) {
        auto timer = Vp::get(Vp::mtm)->newSteadyTimer(TimerType::HighPrio);
        std::atomic<int64_t> firedAt{0};
        const int64_t start = bootNs();
        timer->expiresAt(BootTimeClock::now() + std::chrono::milliseconds(waitMs));
        timer->asyncWait([&](TimerCallbackCode code) {
            if (code == TimerCallbackCode::Expired) firedAt = bootNs();
        });
        os.moveClocks(std::chrono::milliseconds(waitMs - 1));
        os.moveClocks(1ms);
        ASSERT_TRUE(eventually([&] { return firedAt != 0; }, 5000ms)) << waitMs;
        EXPECT_EQ(firedAt.load(), start + waitMs * 1000000) << "due only at the second move";
        timer->invalidate();
    }
}

}  // namespace
}  // namespace Oxad
