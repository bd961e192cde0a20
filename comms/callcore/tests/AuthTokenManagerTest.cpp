// The token alarm on the test's timer and wall clock: when it fires, what
// the listener hears, the wake lock, replacing and cancelling, and the
// validity margin.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "AuthTokenManager.h"
#include "ManualTimer.h"
#include "SipFakes.h"
#include "callcore/CallTokenUtils.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace callcore_test {
namespace {

using Lines = std::vector<std::string>;

// Exercises the token alarm without real waiting: alarms sit in a timer the test fires by hand,
// and this variable is the wall clock the manager reads. A test arms an alarm, moves the clock,
// fires the timer and compares what the listener and the power observer noted. The two are
// independent: firing does not advance the clock, so a test that leaves it alone sees the whole
// lifetime as time left. Timer and clock are installed through static hooks, so each test must set
// them before creating its manager and put them back afterwards.
std::atomic<time_t> g_now{1700000000};
// A plain function, since the hook takes a function pointer; that is why the time lives in a
// global.
time_t testClock() { return g_now; }

class ExpiryListener : public AuthTokenManagerListenerInterface {
public:
    void onAuthTokenExpiry(long timeLeftInSecs) override { journal.add(std::to_string(timeLeftInSecs)); }
    Journal journal;
};

// Notes acquisitions with their time-out in milliseconds; releases leave no trace in the journal.
class Power : public CommsPowerResourceManagerObserverInterface {
public:
    void acquireWakeLock(const std::string &component, unsigned timeoutMs) override {
        journal.add(component + " " + std::to_string(timeoutMs));
    }
    void releaseWakeLock(const std::string &) override {}
    Journal journal;
};

// A timer whose cancel comes too late: the alarm is already firing, so
// the task stays with the test, which runs it when it likes.
class LateCancelTimer : public TimerInterface {
public:
    // Deletes the tasks whether or not they ran, so a test that calls execute() on one must not
    // delete it.
    ~LateCancelTimer() override {
        for (auto *task : tasks) delete task;
    }
    void *setTimer(unsigned long, PackagedTaskBase *task) override {
        tasks.push_back(task);
        // The handle is the number of tasks so far, 1 for the first, and so is never null, which
        // the manager would take for "no alarm".
        return reinterpret_cast<void *>(tasks.size());
    }
    bool cancelTimer(void *) override {
        ++cancels;
        return false;
    }
    void printTimerEntries() override {}
    std::vector<PackagedTaskBase *> tasks;
    int cancels = 0;
};

// Whether the log holds lines containing `needles`, in that order.
bool inOrder(const port::testing::LogCapture &log, const std::vector<std::string> &needles) {
    // One log line satisfies at most one needle. With "cancelAuthTokenAlarm" followed by
    // "cancelAuthTokenAlarm:CancelingNullTimerHandle", two separate lines are needed although the
    // second contains both texts.
    size_t next = 0;
    for (const std::string &text : log.texts()) {
        if (next < needles.size() && text.find(needles[next]) != std::string::npos) ++next;
    }
    return next == needles.size();
}

class AuthTokenManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLogger(LoggerProvider::getLogger());
        Timer::setTimerForTesting(&timer);
        g_now = 1700000000;
        AuthTokenManager::setWallClockForTesting(&testClock);
        manager = SharedPtr<AuthTokenManager>(new AuthTokenManager(&listener, &power));
    }
    void TearDown() override {
        // The manager goes first, while timer and logger are still installed, because its
        // destructor cancels the alarm and logs.
        manager = SharedPtr<AuthTokenManager>();
        Timer::setTimerForTesting(nullptr);
        AuthTokenManager::setWallClockForTesting(nullptr);
        Logger::setLogger(nullptr);
    }
    port::testing::LogCapture log;
    sipshim_test::ManualTimer timer;
    ExpiryListener listener;
    Power power;
    SharedPtr<AuthTokenManager> manager;
};

TEST_F(AuthTokenManagerTest, TheDelayForALifetime) {
    struct Case {
        uint32_t lifetime;
        int draw;
        uint32_t delay;
    };
    // Up to 300 seconds the delay is the whole lifetime. Above that it is the lifetime less 300
    // seconds, plus up to 10 seconds scaled from the draw: for 3600 and INT_MAX / 2, 3300000 +
    // 4999 = 3304999 ms, rounded down. 4294967 is the largest lifetime whose milliseconds fit 32
    // bits.
    const Case cases[] = {
        {0, 123, 0},
        {300, RAND_MAX, 300000},
        {301, 0, 1000},
        {301, INT_MAX, 11000},
        {3600, 0, 3300000},
        {3600, INT_MAX / 2, 3304999},
        {3600, INT_MAX, 3310000},
        {4294967, 0, 4294667000u},
        {4294967295u, INT_MAX, 4294967295u},  // saturates
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AuthTokenManager::alarmDelayMs(c.lifetime, c.draw), c.delay) << c.lifetime << " " << c.draw;
    }
}

TEST_F(AuthTokenManagerTest, TheAlarmTellsTheSecondsLeftAfterTheWakeLock) {
    manager->setAuthTokenAlarm(3600);
    ASSERT_EQ(timer.pending(), 1u);
    unsigned long delay = timer.lastDelay();
    EXPECT_GE(delay, 3300000u);
    EXPECT_LE(delay, 3310000u);
    // The draw is random here, so the clock follows the delay actually chosen. A delay of 3304999
    // ms moves it by 3304 seconds and leaves 296 to report.
    g_now += delay / 1000;
    timer.fireAll();
    EXPECT_EQ(listener.journal.lines(), Lines{std::to_string(3600 - delay / 1000)});
    EXPECT_EQ(power.journal.lines(), Lines{"CCL-AuthTokenManager 10000"});
    // Spent: nothing to cancel.
    manager->cancelAuthTokenAlarm();
    EXPECT_TRUE(log.contains("cancelAuthTokenAlarm:CancelingNullTimerHandle"));
}

TEST_F(AuthTokenManagerTest, AShortLifetimeFiresAtTheExpiryWithNothingLeft) {
    manager->setAuthTokenAlarm(300);
    EXPECT_EQ(timer.lastDelay(), 300000u);
    g_now += 301;  // late: never a negative figure
    timer.fireAll();
    manager->setAuthTokenAlarm(0);
    EXPECT_EQ(timer.lastDelay(), 0u);
    timer.fireAll();
    EXPECT_EQ(listener.journal.lines(), Lines({"0", "0"}));
}

TEST_F(AuthTokenManagerTest, ANewAlarmReplacesTheArmedOne) {
    manager->setAuthTokenAlarm(3600);
    manager->setAuthTokenAlarm(100);
    EXPECT_TRUE(log.contains("setAuthTokenAlarm:settingNewAlarmWhileAlarmIsActive"));
    EXPECT_EQ(timer.pending(), 1u);
    // The clock has not moved, so the new alarm reports its full 100 seconds.
    timer.fireAll();
    EXPECT_EQ(listener.journal.lines(), Lines{"100"});
}

TEST_F(AuthTokenManagerTest, AnAlarmFiringWhileReplacedLeavesTheNewOneArmed) {
    LateCancelTimer late;
    Timer::setTimerForTesting(&late);
    manager->setAuthTokenAlarm(100);
    manager->setAuthTokenAlarm(200);
    ASSERT_EQ(late.tasks.size(), 2u);
    EXPECT_EQ(late.cancels, 1);
    // Hearing 100 and not 200 shows that the notice goes by the expiry of the alarm that fired,
    // not by the newer one.
    late.tasks[0]->execute();  // the first alarm's expiry, too late to stop
    EXPECT_EQ(listener.journal.lines(), Lines{"100"});
    // Emptied so that the check below sees the messages of this one cancel.
    log.clear();
    manager->cancelAuthTokenAlarm();
    EXPECT_FALSE(log.contains("cancelAuthTokenAlarm:CancelingNullTimerHandle")) << "the second alarm kept its handle";
    EXPECT_EQ(late.cancels, 2);
    manager = SharedPtr<AuthTokenManager>();  // before its timer's tasks
    // Put back before `late` leaves scope, so that TearDown finds a live timer installed.
    Timer::setTimerForTesting(&timer);
}

TEST_F(AuthTokenManagerTest, APendingAlarmKeepsTheManagerUntilItIsCancelled) {
    manager->setAuthTokenAlarm(3600);
    // Drops the test's own reference; the armed alarm holds the other one, and the destructor runs
    // once the fired alarm lets go of it.
    manager = SharedPtr<AuthTokenManager>();
    EXPECT_FALSE(log.contains("Destructor"));
    timer.fireAll();
    EXPECT_TRUE(inOrder(log, {"handleTimerExpiry expiryTime:1700003600", "Destructor"})) << log.dump();
}

TEST_F(AuthTokenManagerTest, WithoutAListenerTheExpiryOnlyWarns) {
    // Neither a listener nor a power observer is given, so the expiry has to cope with both being
    // null.
    SharedPtr<AuthTokenManager> lonely(new AuthTokenManager(nullptr, nullptr));
    lonely->setAuthTokenAlarm(5);
    lonely = SharedPtr<AuthTokenManager>();
    timer.fireAll();
    EXPECT_TRUE(log.contains("handleTimerExpiry:NullListener"));
}

TEST_F(AuthTokenManagerTest, ValidityNeedsMoreThanTenSecondsLeft) {
    EXPECT_FALSE(manager->isAuthTokenValid()) << "no token yet";
    manager->setAuthTokenAlarm(60);
    struct Case {
        int elapsed;
        bool valid;
    };
    // With a lifetime of 60, 49 seconds later 11 are left and the token counts as valid; at 50
    // exactly 10 are left and it no longer does.
    for (const Case &c : {Case{0, true}, Case{49, true}, Case{50, false}, Case{70, false}}) {
        g_now = 1700000000 + c.elapsed;
        EXPECT_EQ(manager->isAuthTokenValid(), c.valid) << c.elapsed;
    }
    // Cancelling keeps the recorded expiry.
    g_now = 1700000000;
    manager->cancelAuthTokenAlarm();
    EXPECT_TRUE(manager->isAuthTokenValid());
}

TEST_F(AuthTokenManagerTest, DestroyingWithoutAnAlarmLogsTheCancel) {
    manager = SharedPtr<AuthTokenManager>();
    EXPECT_TRUE(inOrder(log, {"Destructor", "cancelAuthTokenAlarm", "cancelAuthTokenAlarm:CancelingNullTimerHandle"}));
}

// hasCallTokenHeaders() may stay true after a removal: a version header without its token is left
// in place. With the token present both go, and unrelated headers stay.
TEST(CallTokenUtilsTest, EitherHeaderCountsButOnlyTheTokenRemoves) {
    std::map<std::string, std::string> versionOnly = {{"X-Orlin-CallTokenVersion", "2"}};
    EXPECT_TRUE(CallTokenUtils::hasCallTokenHeaders(versionOnly));
    CallTokenUtils::removeCallTokenHeaders(versionOnly);
    EXPECT_EQ(versionOnly.size(), 1u);
    std::map<std::string, std::string> both = {{"X-Orlin-CallToken", "t"}, {"X-Orlin-CallTokenVersion", "2"}, {"K", "k"}};
    CallTokenUtils::removeCallTokenHeaders(both);
    EXPECT_EQ(both, (std::map<std::string, std::string>{{"K", "k"}}));
    EXPECT_FALSE(CallTokenUtils::hasCallTokenHeaders(both));
}

}  // namespace
}  // namespace callcore_test
