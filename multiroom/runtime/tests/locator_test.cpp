/*
 * Tests the shared Vp slots through which the runtime finds its OS interface, timers and boot
 * clock, and the format rules of metric ids. The locator tests check behaviour with empty slots,
 * then fill some by hand or through an EngineRuntime. Slots are global to the process, so each of
 * these tests leaves them empty for the next one.
 */
#include <gtest/gtest.h>

#include "oxad/BootTimeClock.h"
#include "oxad/Log.h"
#include "oxad/Timer.h"
#include "oxad/Vp.h"
#include "oxad/WakeLock.h"
#include "oxad/metrics/TaviraIDs.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

TEST(LocatorTest, SlotsAreEmptyBeforeTheEngineAndLoggingIsSkipped) {
    EXPECT_EQ(nullptr, Vp::mosi);
    EXPECT_FALSE(Vp::get(Vp::mtm));
    EXPECT_FALSE(Vp::get(Vp::mwlkm));
    EXPECT_FALSE(Vp::get(Vp::madm));
    EXPECT_FALSE(Vp::get(Vp::mkvs));
    OXAD_LOG(kLogError, "nobody hears this %d", 1);
    // With no clock in the slot, now() yields the epoch instead of failing.
    EXPECT_EQ(0, BootTimeClock::now().time_since_epoch().count());
    EXPECT_FALSE(TimeSyncDebugConfig::isRoundTripLoggingEnabled());
}

TEST(LocatorTest, ACopiedManagerOutlivesTheClearedSlot) {
    std::shared_ptr<TimerManager> copy;
    {
        test::EngineRuntime runtime;
        copy = Vp::get(Vp::mtm);
        // Stops the test here on null, since the copy is dereferenced further down.
        ASSERT_TRUE(copy);
    }
    EXPECT_FALSE(Vp::get(Vp::mtm));
    EXPECT_EQ(nullptr, Vp::mosi);
    // Still usable: a timer made now gets a queue of its own manager.
    auto timer = copy->newSteadyTimer(TimerType::LowPrio);
    EXPECT_FALSE(timer->isActive());
    copy->stop();
}

TEST(LocatorTest, NoClockImplementationReadsZeroAndLogs) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    EXPECT_EQ(0, BootTimeClock::now().time_since_epoch().count());
    BootTimeClock::checkSupport();
    // Cleared ahead of the expectations because the slot is a raw pointer to a local that dies
    // with this test.
    Vp::mosi = nullptr;
    EXPECT_TRUE(os.logged("BootTimeClock:now:no implementation provided", 1));
    EXPECT_TRUE(os.logged("BootTimeClock:checkSupport:no implementation provided", 1));
}

TEST(LocatorTest, TheSystemBootClockAdvancesAndReportsItsSource) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, std::make_shared<BootTimeClockImpl>());
    const auto a = BootTimeClock::now();
    const auto b = BootTimeClock::now();
    BootTimeClock::checkSupport();
    Vp::set(Vp::mbootTimeClock, std::shared_ptr<BootTimeClock>());
    Vp::mosi = nullptr;
    EXPECT_GT(a.time_since_epoch().count(), 0);
    // Two readings in a row may be equal, hence no strict comparison.
    EXPECT_LE(a, b);
    EXPECT_TRUE(os.logged("BootTimeClock:checkSupport:CLOCK_BOOTTIME supported", 3));
}

TEST(TaviraIdsTest, ValidityRule) {
    struct Case {
        const char *group;
        const char *schema;
        bool valid;
    };
    // A valid schema is four lower-case letters or digits, a number and eight lower-case hex
    // digits, split by slashes. The bad rows break this: e54w//600598211, for instance, has the
    // same 15 characters in all as e54w/4/60059821 but no middle number.
    const Case cases[] = {
        {"4ytnujy4", "e54w/4/60059821", true},
        {"4ytnujy4", "e54w/123/60059821", true},
        {"", "e54w/4/60059821", true},
        {"4ytnujy4", "E54W/4/60059821", false},
        {"4ytnujy4", "e54w/4/6005982", false},
        {"4ytnujy4", "e54w//600598211", false},
        {"4ytnujy4", "e54w/4/6005982g", false},
        {"4ytn-jy4", "e54w/4/60059821", false},
        {"4ytnujy4", "e54w/4/6005982A", false},
        {"4ytnujy4", "e54w/4/600598211", false},
        {"4ytnujy4", "e54w-4/60059821", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, as the expectations in the loop share their line
        // numbers.
        SCOPED_TRACE(std::string(c.group) + " " + c.schema);
        metrics::TaviraIDs id(c.group, c.schema);
        EXPECT_EQ(c.valid, id.isValid());
        EXPECT_TRUE(id.includeName);
    }
    EXPECT_FALSE(metrics::kEmptyTaviraMetricId.isValid());
    EXPECT_TRUE(metrics::kEmptyTaviraMetricId.groupId.empty());
    EXPECT_TRUE(metrics::kEmptyTaviraMetricId.includeName);
}

TEST(TaviraIdsTest, LowerCaseCharacterClasses) {
    EXPECT_TRUE(metrics::islxdigit('f'));
    EXPECT_FALSE(metrics::islxdigit('F'));
    EXPECT_FALSE(metrics::islxdigit('g'));
    EXPECT_TRUE(metrics::islalnum('z'));
    EXPECT_FALSE(metrics::islalnum('Z'));
    EXPECT_FALSE(metrics::islalnum('-'));
}

}  // namespace
}  // namespace Oxad
