/*
 * Checks how log entries are turned into a tag and a message, how they reach the current logging
 * delegate, how a traced lock reports a blocked waiter, and how a thread checker binds to a
 * thread. The delegate is shared by the whole process, so tests that set one directly end by
 * setting null. The lock tests run real threads against a manual clock: promises fix who gets the
 * lock first, and the clock is moved only after a waiter is seen on it. These tests release and
 * join their threads before any assertion that can return early.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lyrant/Log.h"
#include "lyrant/ThreadChecker.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"
#include "port/testing/eventually.h"

using lyrant::LogEntry;
using lyrant::LogLevel;
using lyrant::testing::LogRecorder;
using lyrant::testing::ScopedManualClock;

namespace {

// The engine logs only through LogEntry::log; what reaches the delegate is
// the tag and message exactly as built.
std::pair<std::string, std::string> logged(const LogEntry &entry) {
    // Lives for this one call, so the result holds nothing from earlier entries.
    LogRecorder recorder;
    LogEntry::log(LogLevel::INFO, entry);
    const auto lines = recorder.lines();
    // Turns a wrong number of lines into a tag such as "<0 lines>", so the caller's comparison
    // fails with a readable text and lines[0] is not read from an empty list.
    if (lines.size() != 1) return {"<" + std::to_string(lines.size()) + " lines>", ""};
    return {lines[0].tag, lines[0].message};
}

TEST(LogEntryTest, TagIsThePrefixComponentAndEventWithoutATrailingColon) {
    // An empty event also drops its separator: the result is "Lyrant:Log" and not "Lyrant:Log:".
    EXPECT_EQ("Lyrant:Log", logged(LogEntry("Log", "")).first);
    EXPECT_EQ("Lyrant:Log:getLogger", logged(LogEntry("Log", "getLogger")).first);
    EXPECT_EQ("Lyrant:AVWrapper:operator()", logged(LogEntry("AVWrapper", "operator()")).first);
}

TEST(LogEntryTest, MessageHoldsPairsAndTextsInCallOrderJoinedBySingleCommas) {
    struct Case {
        std::string expected;
        std::function<void(LogEntry &)> build;
    };
    enum Unscoped { FIVE = 5 };
    // The rows also fix the number formats: 1.0 / 3 is cut to six digits while 0.5 gets no
    // padding, enum values appear as integers, and a uint8_t of 2 is written as the digit and not
    // as a character.
    const std::vector<Case> cases = {
        {"", [](LogEntry &) {}},
        {"a=1,b=2,then a text", [](LogEntry &e) { e.kv("a", 1).kv("b", 2).m("then a text"); }},
        {"first,a=1", [](LogEntry &e) { e.m("first").kv("a", 1); }},
        {"yes=1,no=0", [](LogEntry &e) { e.kv("yes", true).kv("no", false); }},
        {"big=-9000000000,u=4294967295", [](LogEntry &e) { e.kv("big", -9000000000LL).kv("u", 4294967295u); }},
        {"half=0.5,third=0.333333", [](LogEntry &e) { e.kv("half", 0.5).kv("third", 1.0 / 3); }},
        {"text=plain,chars=c string", [](LogEntry &e) { e.kv("text", std::string("plain")).kv("chars", "c string"); }},
        {"level=16,state=5,channels=2",
         [](LogEntry &e) { e.kv("level", LogLevel::WARNING).kv("state", FIVE).kv("channels", uint8_t{2}); }},
    };
    for (const auto &c : cases) {
        // Each case needs a fresh entry, because kv and m add to the entry they are called on.
        LogEntry entry("Log", "event");
        c.build(entry);
        EXPECT_EQ(c.expected, logged(entry).second);
    }
}

TEST(LogEntryTest, NothingIsWrittenWithoutADelegateAndAnEmptyOneStopsOutput) {
    auto recorder = std::make_shared<lyrant::testing::RecordingLogger>();
    LogEntry::log(LogLevel::ERROR, LogEntry("Log", "before"));  // no delegate yet: dropped
    LogEntry::setLogger(recorder);
    LogEntry::log(LogLevel::ERROR, LogEntry("Log", "during"));
    LogEntry::setLogger(nullptr);
    LogEntry::log(LogLevel::ERROR, LogEntry("Log", "after"));
    // The test's own shared_ptr keeps the recorder readable after it was removed as the delegate.
    const auto lines = recorder->lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Lyrant:Log:during", lines[0].tag);
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
    EXPECT_EQ(nullptr, LogEntry::getLogger());
}

TEST(TracedLockTest, AWaiterReportsTheHolderOncePerSecondOfTheClockAndThenTakesTheLock) {
    ScopedManualClock clock;
    LogRecorder recorder;
    lyrant::TracedTimedMutex mutex;
    std::promise<void> release;
    std::promise<int32_t> holderTid;
    std::thread holder([&] {
        auto lock = lyrant::lockTraced(mutex, "mQueueMutex", "Holder", "hold");
        // Set only once the lock is held. The test waits for this value before it starts the
        // waiter, so the waiter cannot get the lock first.
        holderTid.set_value(lyrant::currentThreadId());
        release.get_future().wait();
    });
    const std::string heldBy = "blockedBy=mQueueMutex,heldBy=Holder,fn=hold,tid=" +
                               std::to_string(holderTid.get_future().get());
    std::promise<int32_t> waiterTid;
    std::thread waiter([&] {
        auto lock = lyrant::lockTraced(mutex, "mQueueMutex", "Waiter", "wait");
        // Also set under the lock, so the value becomes available only after the holder has let
        // go.
        waiterTid.set_value(lyrant::currentThreadId());
    });

    // Failures are collected here and asserted after the joins: returning early would destroy
    // joinable threads, which ends the process.
    bool reported = true;
    for (size_t report = 1; reported && report <= 2; ++report) {
        // The waiter has to be waiting on the clock before time moves; otherwise the second could
        // pass before its try began and no report would come.
        reported = clock->waitForWaiters(1);
        clock->advance(std::chrono::seconds(1));
        // The number of reports expected so far grows with each round, so the second round cannot
        // pass on the first report.
        reported = reported && recorder.waitFor("Lyrant:Waiter:wait", heldBy, report);
    }
    // Makes sure the third try has begun, so the half second below falls inside it and the total
    // stays at two reports.
    reported = reported && clock->waitForWaiters(1);
    clock->advance(std::chrono::milliseconds(500));  // half a try: no report
    release.set_value();
    holder.join();
    waiter.join();
    ASSERT_TRUE(reported) << recorder.dump();

    const auto reports = recorder.find("Lyrant:Waiter:wait");
    ASSERT_EQ(2u, reports.size()) << recorder.dump();
    for (auto &line : reports) {
        EXPECT_EQ(LogLevel::WARNING, line.level);
        EXPECT_EQ(heldBy, line.message);
    }
    // The record names the last acquirer and stays after the release.
    EXPECT_EQ(waiterTid.get_future().get(), mutex.holderThreadId());
    EXPECT_STREQ("Waiter", mutex.holderComponent());
    EXPECT_STREQ("wait", mutex.holderFunction());
}

// A delegate whose destruction blocks until the test lets it go: replacing
// it holds the logger lock that long.
class BlockingLogger : public lyrant::LoggingDelegate {
public:
    // Keeps a reference to the promise, which must therefore outlive the delegate.
    BlockingLogger(std::promise<void> &entered, std::shared_future<void> release)
        : mEntered(entered), mRelease(std::move(release)) {}
    ~BlockingLogger() override {
        // Tells the test that the destructor has been entered, and so that the replacing thread
        // now holds the lock, before blocking.
        mEntered.set_value();
        mRelease.wait();
    }
    void log(LogLevel, const char *, const char *) override {}

private:
    std::promise<void> &mEntered;
    std::shared_future<void> mRelease;
};

// One thread is stuck in setLogger with the lock held while a second one tries to log. The report
// of that wait has to get out although the logger lock is still taken.
TEST(TracedLockTest, TheBlockedLoggerLockIsReportedWithoutWaitingForItself) {
    ScopedManualClock clock;
    std::promise<void> entered;
    std::promise<void> release;
    // The test keeps no pointer of its own, so replacing the delegate drops the last reference and
    // runs the blocking destructor.
    LogEntry::setLogger(std::make_shared<BlockingLogger>(entered, release.get_future().share()));
    auto next = std::make_shared<lyrant::testing::RecordingLogger>();
    std::promise<int32_t> replacerTid;
    std::thread replacer([&] {
        // Has to come before setLogger, which does not return until the test releases it.
        replacerTid.set_value(lyrant::currentThreadId());
        LogEntry::setLogger(next);  // destroys the blocking delegate under the lock
    });
    // Only now is the lock known to be held, so the logging thread started next is certain to be
    // blocked.
    entered.get_future().wait();
    std::thread logger([] { LogEntry::log(LogLevel::INFO, LogEntry("Pipeline", "play")); });

    const bool waiting = clock->waitForWaiters(1);
    clock->advance(std::chrono::seconds(1));
    const std::string expected =
        "blockedBy=sLoggerMutex,heldBy=Log,fn=setLogger,tid=" + std::to_string(replacerTid.get_future().get());
    // The report is looked for in the new delegate while the old one is still being destroyed. Its
    // tag names getLogger, the step in which the logging call waits for the lock.
    const bool reported = waiting && port::testing::eventually([&] {
        for (auto &line : next->lines()) {
            if (line.tag == "Lyrant:Log:getLogger" && line.message == expected) return true;
        }
        return false;
    });
    // Must precede the joins: the replacer waits for it in the destructor, and the logger waits
    // for the replacer.
    release.set_value();
    replacer.join();
    logger.join();
    // Done before the assertions, so a failing one cannot leave this recorder installed for later
    // tests.
    LogEntry::setLogger(nullptr);
    ASSERT_TRUE(reported);
    const auto lines = next->lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(LogLevel::WARNING, lines[0].level);
    EXPECT_EQ("Lyrant:Pipeline:play", lines[1].tag);  // the waiting entry, once the lock is free
}

TEST(ThreadCheckerTest, TheFirstCallerBecomesTheValidThreadForGood) {
    lyrant::ThreadChecker checker;
    EXPECT_TRUE(checker.calledOnValidThread());
    // Starts as true, so the expectation below can hold only if the other thread really wrote
    // false.
    bool other = true;
    std::thread([&] { other = checker.calledOnValidThread(); }).join();
    EXPECT_FALSE(other);
    // The refused call from the other thread must not have moved the binding.
    EXPECT_TRUE(checker.calledOnValidThread());
}

}  // namespace
