/*
 * Checks the logging functions by registering recording sinks and reading their lines back, or by
 * capturing stderr where the default sink writes. Sinks live both in thread-local state and in
 * process-wide state, so a test that needs a thread without its own sink logs from a new
 * std::thread. The fixture unregisters the labels after each test, because the registry outlives
 * them.
 */
#include "ravix/util/logging.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace util {
namespace {

using test_support::RecordingLogger;

// Overrides only the two-argument form; redacted messages reach it as well, through the
// three-argument form of the base class.
class ThrowingLogger : public Logger {
 public:
  void logMessage(int, const std::string&) const override { throw std::runtime_error("sink broke"); }
};

// Every test starts from an empty global sink on a fresh thread state.
class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A null logger removes the label's entry and also resets the process-wide sink and this
    // thread's own sink.
    for (const char* label : {"", "SID", "SMC", "X"}) registerLogger(nullptr, label);
  }
};

TEST_F(LoggingTest, DefaultSinkWritesOnlySevereLevels) {
  testing::internal::CaptureStderr();
  // A new thread has no sink or label of its own, so the lines go to the process-wide default
  // sink.
  std::thread([] {
    logMessage(LOG_INFO, "quiet line");
    logMessage(LOG_ERROR, "loud line");
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: loud line\n");
}

// Whether a line's text is worth building: the default sink drops the quiet
// levels; any other sink may write every level.
TEST_F(LoggingTest, LevelWrittenByTheDefaultSinkAndByOthers) {
  std::thread([] {
    for (int level = LOG_FATAL; level <= LOG_TRACE; ++level)
      EXPECT_EQ(logLevelWritten(level), level <= LOG_WARN) << level;
  }).join();
  // This also becomes the main thread's own sink, so the next loop tests the path that looks at
  // the thread state.
  registerLogger(boost::make_shared<RecordingLogger>(), "");
  for (int level = LOG_FATAL; level <= LOG_TRACE; ++level) EXPECT_TRUE(logLevelWritten(level)) << level;
  // A thread without a sink of its own follows the process-wide sink as it
  // is replaced.
  const auto writtenElsewhere = [] {
    bool written = false;
    // Each call starts a new thread, because one that already had its own sink would not notice
    // the replacement.
    std::thread([&written] { written = logLevelWritten(LOG_INFO); }).join();
    return written;
  };
  EXPECT_TRUE(writtenElsewhere());
  // A plain Logger counts as the default sink even when registered explicitly, since its exact
  // type decides.
  registerLogger(boost::make_shared<Logger>(), "");
  EXPECT_FALSE(writtenElsewhere());
  registerLogger(boost::make_shared<RecordingLogger>(), "");
  EXPECT_TRUE(writtenElsewhere());
  registerLogger(nullptr, "");
  EXPECT_FALSE(writtenElsewhere());
}

TEST_F(LoggingTest, LevelNames) {
  EXPECT_STREQ(LevelString(1), "FATAL");
  EXPECT_STREQ(LevelString(6), "TRACE");
  // 7 and 0 lie just outside the valid range of 1 to 6.
  EXPECT_THROW(LevelString(7), std::invalid_argument);
  EXPECT_THROW(LevelString(0), std::invalid_argument);
}

TEST_F(LoggingTest, LabelPrefixesLinesOfTheRegisteringThread) {
  auto sink = boost::make_shared<RecordingLogger>();
  registerLogger(sink, "SMC");
  logMessage(LOG_INFO, "hello");
  // Registering the same sink again with an empty label clears the thread's label, so the second
  // line has no prefix.
  registerLogger(sink, "");
  logMessage(LOG_DEBUG, "plain");
  ASSERT_EQ(sink->lines().size(), 2u);
  EXPECT_EQ(sink->lines()[0], std::make_pair(4, std::string("{SMC} hello")));
  EXPECT_EQ(sink->lines()[1], std::make_pair(5, std::string("plain")));
}

TEST_F(LoggingTest, UnknownLabelNoticeListsRegisteredLabelsOnce) {
  auto sink = boost::make_shared<RecordingLogger>();
  registerLogger(boost::make_shared<RecordingLogger>(), "SMC");
  registerLogger(boost::make_shared<RecordingLogger>(), "SID");
  // Registered last, so this sink is the process-wide one that the worker thread falls back to;
  // the labelled sinks get none of its lines.
  registerLogger(sink, "");
  std::thread([] {
    AssignThreadLoggerByLabel("X");
    // The first call has stored "X" in the registry, so this one finds it and adds no second
    // notice.
    AssignThreadLoggerByLabel("X");
    logMessage(LOG_WARN, "worker");
  }).join();
  ASSERT_EQ(sink->lines().size(), 2u);
  EXPECT_EQ(sink->lines()[0].first, 4);
  // The labels come from a std::map, so "SID" precedes "SMC" although it was registered later, and
  // the empty label is left out.
  EXPECT_EQ(sink->lines()[0].second,
            "The log label 'X' should be defined before calling AssignThreadLoggerByLabel! "
            "Available loggers are: \"SID\", \"SMC\"");
  EXPECT_EQ(sink->lines()[1].second, "{X} worker");
}

TEST_F(LoggingTest, ThrowingSinkIsContained) {
  registerLogger(boost::make_shared<ThrowingLogger>(), "");
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logMessage(LOG_WARN, "the text"));
  // Here the failure report may contain only the redacted text, which the last check of this test
  // confirms by searching for the full one.
  EXPECT_NO_THROW(logRedactedMessage(LOG_WARN, "secret", "redacted"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: Caught exception during logging: sink broke [Original message was LOGLEVEL=3 "
                     "MESSAGE=the text]\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Redacted message was LOGLEVEL=3 MESSAGE=redacted]"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos);
}

TEST_F(LoggingTest, DefaultSinkShowsOnlyTheRedactedText) {
  testing::internal::CaptureStderr();
  std::thread([] {
    logRedactedMessage(LOG_ERROR, "user said hello", "user said <redacted>");
    // An empty redacted text suppresses the line even at ERROR level, so only the first call shows
    // up in the output.
    logRedactedMessage(LOG_ERROR, "user said hello", "");
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: user said <redacted>\n");
}

TEST_F(LoggingTest, ThreadIdPrefix) {
  auto sink = boost::make_shared<RecordingLogger>();
  registerLogger(sink, "");
  logMessageWithThreadId(LOG_INFO, "x");
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].second, "[tid=" + std::to_string(static_cast<unsigned long>(pthread_self())) + "] x");
}

TEST_F(LoggingTest, ContextScopeClearsOnlyOnItsOwnThread) {
  auto sink = boost::make_shared<RecordingLogger>();
  registerLogger(sink, "");
  { SetLoggingContextForCurrentThread scope(nullptr); }
  // The scope above ended on the thread that created it, so its destructor cleared the context
  // once.
  EXPECT_EQ(sink->clears(), 1);
  auto moved = std::make_unique<SetLoggingContextForCurrentThread>(nullptr);
  std::thread([&] {
    // Gives the worker the process-wide sink as its own before it destroys the scope, so the
    // complaint lands where the test looks.
    AssignThreadLoggerByLabel("");
    moved.reset();
  }).join();
  // The count is unchanged: the destructor on the wrong thread logs an error at level 2 instead of
  // clearing.
  EXPECT_EQ(sink->clears(), 1);
  // back() must not be called on an empty vector, so the test stops here if nothing was logged.
  ASSERT_FALSE(sink->lines().empty());
  EXPECT_EQ(sink->lines().back(),
            std::make_pair(2, std::string("SetLoggingContextForCurrentThread destroyed on different thread than it "
                                          "was created")));
}

TEST(SameThreadTest, UnsetIdsCompareEqualToEachOtherOnly) {
  EXPECT_TRUE(sameThread(pthread_t{}, pthread_t{}));
  // A set and an unset id must differ, whichever thread runs the test.
  EXPECT_FALSE(sameThread(pthread_t{}, pthread_self()));
  EXPECT_TRUE(sameThread(pthread_self(), pthread_self()));
}

}  // namespace
}  // namespace util
}  // namespace ravix
