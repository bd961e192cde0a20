// A run of BAD rounds five minutes apart against the bounce limits.
#include "diag_bounce.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace netcore;

// The steps are written in minutes and multiplied by this, because diagShouldBounce and
// diagCountBounce take their times in milliseconds.
constexpr uint64_t kMinute = 60000;

TEST(DiagBounce, ThreeBouncesThenAThirtyMinutePause) {
    BounceState s;
    struct Step {
        uint64_t atMs;
        bool bounce;
        long counter;  // after the step
        const char *log;
    } steps[] = {
        {1 * kMinute, true, 1, "action=newNetBounceSequence"},
        {3 * kMinute, false, 1, "event=recentlyPerformedNetworkBounce"},  // two minutes after
        {4 * kMinute, true, 2, "continueNetBounceSequence,networkbounceCounter=2"},
        {9 * kMinute, true, 3, "networkbounceCounter=3"},
        {14 * kMinute, false, 3, "event=maxNetworkBounceAttemptsExceeded, action=disableNetworkBounce"},
        {43 * kMinute, false, 3, "event=disableNetworkBounceTimeoutActive"},  // 29 minutes later
        {44 * kMinute, true, 1, "event=disableNetworkBounceTimeoutExpired"},   // a new sequence: 35 minutes
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.atMs / kMinute);
        // A new capture for each step, so the expected text has to come from this step's decision
        // and cannot be left over from an earlier one.
        port::testing::LogCapture log;
        const bool bounce = diagShouldBounce(s, step.atMs);
        EXPECT_EQ(bounce, step.bounce);
        // Deciding and counting are separate calls. A granted bounce is counted here, while a
        // refused one leaves the counter as it was: 1 at minute 3, and 3 through the whole pause.
        if (bounce) diagCountBounce(s, step.atMs);
        EXPECT_EQ(s.counter, step.counter);
        EXPECT_TRUE(log.contains(step.log)) << log.dump();
    }
}

TEST(DiagBounce, BounceMoreThanTenMinutesAfterTheLastStartsANewSequence) {
    BounceState s;
    diagCountBounce(s, 0);
    diagCountBounce(s, 5 * kMinute);
    EXPECT_EQ(s.counter, 2);
    // The gap runs from the last counted bounce at minute 5, so it is 11 minutes here, and the
    // counter goes back to 1 instead of reaching 3.
    ASSERT_TRUE(diagShouldBounce(s, 16 * kMinute));
    diagCountBounce(s, 16 * kMinute);
    EXPECT_EQ(s.counter, 1);
}

}  // namespace
