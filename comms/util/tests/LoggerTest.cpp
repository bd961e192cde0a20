/*
 * Follows log messages from the static Logger to the installed back end: how long ones are cut,
 * which levels pass, and how long a back end lives while threads write through it. Level and back
 * end are process-wide state shared by the tests, so a test sets what it relies on and removes its
 * back end before it ends. Logger takes ownership of the back end it is given, which is why the
 * back ends here are created with new and not deleted by the tests. The lock wrappers and the
 * exception text are checked at the end.
 */
#include "talkutil/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RecordingLogger.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "talkutil/CommsException.h"
#include "talkutil/CommsMutex.h"

namespace {

using commsPackage::Logger;
using talkutil_test::RecordedLog;

// Logs one message through a fresh recorder and returns the pieces the back end received, in
// order. Do not call it while another RecordedLog is alive: it would replace that one's back end
// and leave none installed.
std::vector<std::string> piecesOf(const std::string &message) {
    RecordedLog log;
    Logger::logInfo(message, "T");
    std::vector<std::string> pieces;
    for (const auto &entry : log.entries()) {
        pieces.push_back(entry.message);
    }
    return pieces;
}

TEST(TalkLogger, LongMessagesAreCutAtLineEndsWithinReach) {
    struct Case {
        std::string name;
        std::string message;
        std::vector<size_t> lengths;
    };
    // 1500 characters with the newline at index 500. The cut falls before the newline, giving 500
    // and then 1 + 999 = 1000.
    std::string newlineAt500 = std::string(500, 'a') + "\n" + std::string(999, 'b');
    // 1001 characters with the newline at index 0. Cutting there would yield an empty piece and no
    // progress, so a full 1000 is taken and 1 is left.
    std::string newlineAt0 = "\n" + std::string(1000, 'c');
    std::vector<Case> cases = {
        {"exactly 1000", std::string(1000, 'x'), {1000}},
        {"1001 without newline", std::string(1001, 'x'), {1000, 1}},
        {"newline at 500", newlineAt500, {500, 1000}},
        {"newline at 0", newlineAt0, {1000, 1}},
        {"empty", "", {0}},
        {"2500 without newline", std::string(2500, 'y'), {1000, 1000, 500}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> pieces = piecesOf(c.message);
        // This must stop the test on a mismatch, since the loop below indexes the expected lengths
        // by piece.
        ASSERT_EQ(pieces.size(), c.lengths.size()) << c.name;
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].size(), c.lengths[i]) << c.name << " piece " << i;
            joined += pieces[i];
        }
        // Cutting must neither drop nor add characters, newlines included.
        EXPECT_EQ(joined, c.message) << c.name;
    }
    EXPECT_EQ(piecesOf(newlineAt500)[1].front(), '\n');
}

TEST(TalkLogger, LevelThresholdAndNames) {
    RecordedLog log;
    // Must come after the recorder is created, because its constructor sets the level to debug.
    Logger::setLogLevel(commsPackage::LOG_LEVEL_WARN);
    Logger::logDebug("d", "T");
    Logger::logInfo("i", "T");
    Logger::logWarn("w", "T");
    Logger::logError("e", "T");
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].level, commsPackage::LOG_LEVEL_WARN);
    EXPECT_EQ(log.entries()[1].tag, "T");

    Logger::setLogLevel("LOG_LEVEL_NONE");
    Logger::logError("silent", "T");
    // The count is still two: at this level even an error is withheld.
    EXPECT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(Logger::getLogLevelStr(), "LOG_LEVEL_NONE");

    Logger::setLogLevel("log_level_info");  // case matters: ignored
    EXPECT_EQ(Logger::getLogLevelStr(), "LOG_LEVEL_NONE");
    // A value outside the named levels is accepted, but has no name to report.
    Logger::setLogLevel(static_cast<commsPackage::LogLevel>(7));
    EXPECT_EQ(Logger::getLogLevelStr(), "LOG_LEVEL_UNKNOWN");
    // The level is static and would otherwise stay at 7 after this test.
    Logger::setLogLevel(commsPackage::LOG_LEVEL_DEBUG);
}

TEST(TalkLogger, NothingIsPassedOnWithoutBackEnd) {
    Logger::setLogger(nullptr);
    Logger::logError("dropped", "T");  // must not crash
    Logger::shutdownLogger();          // nothing installed: no-op
}

TEST(TalkLogger, AndroidBackEndWritesCommsTagAndPriorities) {
    port::testing::LogCapture capture;
    Logger::setLogLevel(commsPackage::LOG_LEVEL_DEBUG);
    Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    Logger::logWarn("disk low", "Executor");
    // Shutdown first writes a line of its own through the back end, then removes it, so the error
    // logged next goes nowhere.
    Logger::shutdownLogger();
    Logger::logError("after shutdown", "Executor");

    auto lines = capture.lines();
    bool found = false;
    for (const auto &line : lines) {
        // The caller's tag becomes a prefix of the text, as the platform tag is the same for the
        // whole back end.
        if (line.text == "Executor: disk low") {
            found = true;
            EXPECT_EQ(line.tag, "COMMS");
            EXPECT_EQ(line.level, 3);  // platform warning
        }
    }
    // Needed because the checks inside the loop do not run at all when no line matches.
    EXPECT_TRUE(found) << capture.dump();
    EXPECT_TRUE(capture.contains("Logger: Logger is being shutdown")) << capture.dump();
    EXPECT_FALSE(capture.contains("after shutdown"));

    using commsPackage::LoggerAndroid;
    // These are Android priorities, where debug is 3 and error is 6. The captured line's level
    // above is on another scale, where 3 is a warning.
    EXPECT_EQ(LoggerAndroid::logLevelToAndroidPriority(commsPackage::LOG_LEVEL_DEBUG), 3);
    EXPECT_EQ(LoggerAndroid::logLevelToAndroidPriority(commsPackage::LOG_LEVEL_ERROR), 6);
    EXPECT_EQ(LoggerAndroid::logLevelToAndroidPriority(commsPackage::LOG_LEVEL_NONE), 1);
}

TEST(TalkLogger, SetLoggerKeepsTheSameBackEnd) {
    // Entries and mutex live outside the recorder, so they can still be read once the logger has
    // let go of it.
    std::vector<talkutil_test::Entry> entries;
    std::mutex mutex;
    auto *recorder = new talkutil_test::Recorder(entries, mutex);
    Logger::setLogger(recorder);
    Logger::setLogger(recorder);  // must not destroy it
    Logger::logInfo("still here", "T");
    Logger::shutdownLogger();
    // One entry is the message, the other is the line written by the shutdown itself.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message, "Logger is being shutdown");
}

// A back end replaced while another thread writes through it is deleted
// only once that write has returned.
TEST(TalkLogger, ABackEndInUseIsDeletedOnlyAfterItsWriteReturns) {
    // A back end whose log call blocks until the test sets release, which holds a write open at a
    // known point. The deleted flag lives outside the object, so it can be read after the object
    // is gone.
    struct Held : commsPackage::LoggerInterface {
        std::mutex mutex;
        std::condition_variable cv;
        bool inside = false;
        bool release = false;
        std::string last;
        std::atomic<bool> *deleted;
        explicit Held(std::atomic<bool> *d) : deleted(d) {}
        ~Held() override { *deleted = true; }
        void log(commsPackage::LogLevel, const std::string &message, const std::string &) override {
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [this] { return release; });
            last = message;  // touches the back end after the wait
        }
    };
    std::atomic<bool> deleted{false};
    auto *held = new Held(&deleted);
    Logger::setLogLevel(commsPackage::LOG_LEVEL_DEBUG);
    Logger::setLogger(held);
    std::thread writer([] { Logger::logInfo("held", "T"); });
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        // The write must be inside log before the replacement starts; otherwise the back end could
        // be removed before the message reached it.
        ASSERT_TRUE(held->cv.wait_for(lock, std::chrono::seconds(30), [&] { return held->inside; }));
    }
    // Runs on its own thread because the replacement may have to wait for the write, and it is
    // this thread that lets the write finish.
    std::thread replacer([] { Logger::setLogger(nullptr); });
    // Even an error is no longer loggable once the back end is out. From here on the replacement
    // has taken effect while the write is still blocked, so the check that follows means
    // something.
    ASSERT_TRUE(port::testing::eventually([] { return !Logger::isLoggable(commsPackage::LOG_LEVEL_ERROR); }));
    EXPECT_FALSE(deleted.load()) << "deleted while a write was inside it";
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->release = true;
    }
    held->cv.notify_all();
    writer.join();
    replacer.join();
    EXPECT_TRUE(deleted.load());
}

TEST(CommsLocks, SystemErrorsAreWrittenAsCategoryNumberAndDescription) {
    // A lock failure cannot be provoked on Linux's default mutex (relocking
    // deadlocks), so the text the locks throw is checked on its own.
    std::system_error error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    std::string text = commsPackage::describeSystemError(error);
    // The number and description come from the platform, so the expected text is built from them;
    // on Linux it begins with "generic:35".
    EXPECT_EQ(text, "generic:" + std::to_string(EDEADLK) + " " + error.code().message());

    commsPackage::CommsRecursiveMutex recursive("OwnerInstanceMutex");
    recursive.lock();
    // A second lock by the same thread must succeed, and each lock needs its own unlock.
    recursive.lock();
    recursive.unlock();
    recursive.unlock();
    commsPackage::CommsMutex mutex("OwnerObserverMutex");
    { std::lock_guard<commsPackage::CommsMutex> guard(mutex); }
    EXPECT_STREQ(commsPackage::CommsException("boom").what(), "boom");
}

}  // namespace
