/*
 * Checks how a monitor shares out download speed among observers ranked foreground, background or
 * offline. An observer is first given a priority and then asks for a mode; the returned mode is
 * what it was granted, which may be lower than its wish. Changes caused by another observer arrive
 * through the callback instead, so the tests look at both return values and recorded calls. The
 * fixture supplies a monitor, two observers and a log recorder to each test afresh.
 */
#include "media/buffers/RateModeMonitor.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media::FetcherQueue;
using Mode = FetcherQueueInterface::FetcherRateMode;
using Priority = RateModeMonitor::Priority;

namespace {
// Keeps priority and mode together in arrival order, so a test can check the last notice or the
// exact number of them.
struct Observer : RateModeMonitor::RateModeObserver {
    std::vector<std::pair<Priority, Mode>> calls;
    void onPriorityChange(Priority p, Mode m) override { calls.emplace_back(p, m); }
};

class RateModeMonitorTest : public ::testing::Test {
protected:
    RateModeMonitor monitor;
    std::shared_ptr<Observer> a = std::make_shared<Observer>();
    std::shared_ptr<Observer> b = std::make_shared<Observer>();
    Media::Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(RateModeMonitorTest, ForegroundTakesFullSpeedFromBackground) {
    monitor.setObserverPriority(RateModeMonitor::Foreground, a);
    monitor.setObserverPriority(RateModeMonitor::Background, b);
    // While the foreground observer runs at Trickle, the background one may still have Full; rank
    // alone does not hold it back.
    EXPECT_EQ(FetcherQueueInterface::Trickle, monitor.requestRateModeChange(a, FetcherQueueInterface::Trickle));
    EXPECT_EQ(FetcherQueueInterface::Full, monitor.requestRateModeChange(b, FetcherQueueInterface::Full));
    // Drops earlier notices so that the single call expected below can come just from the
    // foreground's move to Full.
    b->calls.clear();
    EXPECT_EQ(FetcherQueueInterface::Full, monitor.requestRateModeChange(a, FetcherQueueInterface::Full));
    EXPECT_TRUE(recorder.has("RateModeMonitor:requestRateModeChange", "settingBGObserverToTrickle"));
    ASSERT_EQ(1u, b->calls.size());
    EXPECT_EQ(std::make_pair(RateModeMonitor::Background, FetcherQueueInterface::Trickle), b->calls[0]);
    // The refusal is a downgrade: the background observer asks for Full and is granted Trickle.
    // Halt is granted next, since a request to slow down does not compete with the foreground.
    EXPECT_EQ(FetcherQueueInterface::Trickle, monitor.requestRateModeChange(b, FetcherQueueInterface::Full));
    EXPECT_TRUE(recorder.has("RateModeMonitor:requestRateModeChange", "requestFullDenied"));
    EXPECT_EQ(FetcherQueueInterface::Halt, monitor.requestRateModeChange(b, FetcherQueueInterface::Halt));
    EXPECT_FALSE(monitor.isFullRatePossible(b));
    EXPECT_TRUE(monitor.isFullRatePossible(a));
}

// Two background observers hold Full at the same time; the limit comes from a foreground observer
// at Full, not from a cap on the number of fast ones.
TEST_F(RateModeMonitorTest, WithoutForegroundEveryRequestIsGranted) {
    monitor.setObserverPriority(RateModeMonitor::Background, a);
    monitor.setObserverPriority(RateModeMonitor::Background, b);
    EXPECT_EQ(FetcherQueueInterface::Full, monitor.requestRateModeChange(a, FetcherQueueInterface::Full));
    EXPECT_EQ(FetcherQueueInterface::Full, monitor.requestRateModeChange(b, FetcherQueueInterface::Full));
    EXPECT_TRUE(monitor.isFullRatePossible(a));
    EXPECT_TRUE(monitor.isFullRatePossible(b));
}

TEST_F(RateModeMonitorTest, NewForegroundDemotesTheOldOne) {
    monitor.setObserverPriority(RateModeMonitor::Foreground, a);
    a->calls.clear();
    monitor.setObserverPriority(RateModeMonitor::Foreground, b);
    ASSERT_EQ(1u, a->calls.size());
    // Unchanged tells the observer that its priority moved while its rate mode stays as it was.
    EXPECT_EQ(std::make_pair(RateModeMonitor::Background, FetcherQueueInterface::Unchanged), a->calls[0]);
    EXPECT_EQ(std::make_pair(RateModeMonitor::Foreground, FetcherQueueInterface::Unchanged), b->calls.back());
    EXPECT_EQ(b, monitor.getPriorityObserver());
    b->calls.clear();
    // Naming the current foreground observer again still notifies it once, but must not send the
    // former one, a, a second notice.
    monitor.setObserverPriority(RateModeMonitor::Foreground, b);
    EXPECT_EQ(1u, b->calls.size());
    EXPECT_EQ(1u, a->calls.size());
}

TEST_F(RateModeMonitorTest, OfflineRemovesAndIgnoresRequests) {
    monitor.setObserverPriority(RateModeMonitor::Foreground, a);
    monitor.setObserverPriority(RateModeMonitor::Offline, a);
    EXPECT_EQ(std::make_pair(RateModeMonitor::Offline, FetcherQueueInterface::Unchanged), a->calls.back());
    EXPECT_EQ(RateModeMonitor::Offline, monitor.getObserverPriority(a));
    // An offline observer's request is answered with Unchanged, not with Halt, and leaves a log
    // entry.
    EXPECT_EQ(FetcherQueueInterface::Unchanged, monitor.requestRateModeChange(a, FetcherQueueInterface::Full));
    EXPECT_TRUE(recorder.has("RateModeMonitor:requestRateModeChange", "RateChangeRequestForOfflineFetcher"));
    // The value 7 lies outside the named priorities; the result must be an empty text, as a null
    // pointer would fail this comparison.
    EXPECT_STREQ("", RateModeMonitor::priorityToString(static_cast<Priority>(7)));
}
