/*
 * Checks the helpers for paths, folders, whitespace, timestamps, stack traces, assertions and
 * frame models, both by their results and by what they log. A shared fixture registers a logger
 * that records the messages, so a test can compare levels and texts after calling a helper. Cases
 * that touch the disk work under a temporary root of their own.
 */
#include "ravix/util/small_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "port/testing/temp_root.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/ravix_frame_model.h"

namespace ravix {
namespace {

// Keeps level and text of each message in arrival order, so lines.back() is the latest one. The
// list is mutable because logMessage is const.
class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  mutable std::vector<std::pair<int, std::string>> lines;
};

// gtest makes a new fixture object for each test, so every test starts with an empty sink and can
// count messages from zero.
class SmallUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { util::registerLogger(sink_, ""); }
  void TearDown() override { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<CapturingLogger> sink_ = boost::make_shared<CapturingLogger>();
};

TEST_F(SmallUtilsTest, PathResolution) {
  EXPECT_EQ(resolvePathRelativeTo("/models", "a/b.bin"), "/models/a/b.bin");
  // An absolute path wins over the base, and an empty path stays empty instead of becoming the
  // base itself.
  EXPECT_EQ(resolvePathRelativeTo("/models", "/etc/x"), "/etc/x");
  EXPECT_EQ(resolvePathRelativeTo("/models", ""), "");
  EXPECT_EQ(util::parentDirectory("file.bin"), ".");
  EXPECT_EQ(util::parentDirectory("/data/x/file.bin"), "/data/x");

  port::testing::TempRoot root;
  root.writeFile("second/model.bin", "m");
  // The folder "first" is never created, so the search has to move on to the second candidate.
  EXPECT_EQ(util::resolveExistingPath({root.at("first"), root.at("second")}, "model.bin"),
            root.at("second") + "/model.bin");
  EXPECT_EQ(util::resolveExistingPath({}, "/abs/path"), "/abs/path");
  try {
    util::resolveExistingPath({root.at("first")}, "a\"b");
    FAIL();
  } catch (const std::runtime_error& e) {
    // Boost.Filesystem streams a path in quotes and puts & before an inner quote, so a"b appears
    // as a&"b.
    EXPECT_STREQ(e.what(), "could not resolve \"a&\"b\"");
  }
}

TEST_F(SmallUtilsTest, CreateDirectoriesMakesParentsAndReportsFailure) {
  port::testing::TempRoot root;
  const std::string deep = root.at("a") + "/b/c";
  util::createDirectories(deep);
  struct stat st {};
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_NO_THROW(util::createDirectories(deep));
  EXPECT_NO_THROW(util::createDirectories(""));
  const std::string file = root.writeFile("plain", "x");
  // A folder cannot be made below a regular file, which forces the failure and its log entry.
  EXPECT_THROW(util::createDirectories(file + "/sub"), std::runtime_error);
  ASSERT_FALSE(sink_->lines.empty());
  EXPECT_EQ(sink_->lines.back().first, util::LOG_ERROR);
  EXPECT_EQ(sink_->lines.back().second, "Could not create folder \"" + file + "/sub\"");
}

TEST_F(SmallUtilsTest, TrimWhitespace) {
  EXPECT_EQ(util::trimWhitespace(" \t\n\v\f\r"), "");
  EXPECT_EQ(util::trimWhitespace("\t a  b \r\n"), "a  b");
  EXPECT_EQ(util::trimWhitespace(""), "");
}

TEST_F(SmallUtilsTest, BackwardsTimestampLevels) {
  util::warnBackwardsTimestamps(1999999, 1000000);
  // The first gap, 999999 ns, is still a warning; one nanosecond more, 1000000 ns, is already an
  // error.
  util::warnBackwardsTimestamps(2000000, 1000000);
  ASSERT_EQ(sink_->lines.size(), 2u);
  EXPECT_EQ(sink_->lines[0].first, util::LOG_WARN);
  EXPECT_EQ(sink_->lines[0].second,
            "Backwards timestamps of duration 999999 ns detected. Timestamps are: 1999999 ns and 1000000 ns");
  EXPECT_EQ(sink_->lines[1].first, util::LOG_ERROR);
}

TEST_F(SmallUtilsTest, StackTraceFrame) {
  const std::string trace = util::getStackTrace();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(trace.rfind("stack trace: [", 0), 0u);
  EXPECT_NE(trace.find("] end stack trace"), std::string::npos);
  EXPECT_NE(trace.find("0: "), std::string::npos);
}

TEST_F(SmallUtilsTest, LocatedErrorLogsTraceAndNamesSource) {
  try {
    RAVIX_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("assertion \"1 + 1 == 3\" failed at ", 0), 0u) << what;
    EXPECT_NE(what.find("small_utils_test:"), std::string::npos) << what;
  }
  ASSERT_EQ(sink_->lines.size(), 1u);
  EXPECT_EQ(sink_->lines[0].first, util::LOG_FATAL);
  EXPECT_EQ(sink_->lines[0].second.rfind("stack trace: [", 0), 0u);
}

struct FrameCase {
  uint64_t timeMs;
  uint64_t index;
  bool inside;
};

TEST_F(SmallUtilsTest, FrameIndexForTime) {
  const auto model = makeDefaultFrameModel();
  for (const FrameCase& c : {FrameCase{24, 0, true}, {25, 0, false}, {35, 1, false}, {36, 1, true}}) {
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails the check.
    bool inside = !c.inside;
    EXPECT_EQ(model->frameIndexForTimeMsec(c.timeMs, inside), c.index) << c.timeMs;
    EXPECT_EQ(inside, c.inside) << c.timeMs;
  }
}

FrameExtractorConfig configAt(uint32_t rate, float shift = 10.0f) {
  return FrameExtractorConfig(rate, shift, 25.0f, 0.97f, true, "povey", true, 1, false, false);
}

TEST_F(SmallUtilsTest, FrameModelRateChecks) {
  EXPECT_NO_THROW(RavixRecognitionFrameModel(configAt(16000), 8000, 1, 0));
  EXPECT_NO_THROW(RavixRecognitionFrameModel(configAt(16000), 0, 1, 0));
  // 48000 and 16500 both lie above the model rate of 16000; being a whole multiple of it does not
  // help 48000.
  EXPECT_THROW(RavixRecognitionFrameModel(configAt(16000), 48000, 1, 0), std::runtime_error);
  EXPECT_THROW(RavixRecognitionFrameModel(configAt(16000), 16500, 1, 0), std::runtime_error);
  try {
    RavixRecognitionFrameModel(configAt(22050), 0, 1, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ravix only supports sample rates (in Hz) evenly divisible by 1000. "
                                          "22050 is an invalid model sample rate. at ravixutil/ravix_frame_model:",
                                          0),
              0u)
        << e.what();
  }
  EXPECT_THROW(RavixFrameModel(configAt(16000), 0, 0), std::runtime_error);
  // A shift of 10.5 ms must survive as 10500 us, with no rounding to whole milliseconds.
  EXPECT_EQ(RavixFrameModel(configAt(16000, 10.5f), 1, 0).frameShiftUsec(), 10500u);
  EXPECT_THROW(configAt(16000, 0.0f), std::runtime_error);
}

}  // namespace
}  // namespace ravix
