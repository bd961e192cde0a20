/*
 * The cache asks a treatment callback for its values while it is being created, and later lookups
 * are answered without calling it again. The tests build caches from a definitions file naming one
 * experiment, E, and vary the callback: a valid answer, an empty one, or none. Lookups and
 * captured log lines then show which value was served and whether a fallback was reported.
 */
#include "ravix/util/splitbench_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The callbacks are plain functions without captures, so they leave what they saw in these
// globals. SetUp zeroes the count before each test.
std::atomic<int> calls{0};
std::string lastDecoder;

std::string treatmentT2(const std::string& decoder, int, const std::string&) {
  ++calls;
  lastDecoder = decoder;
  return "T2";
}

std::string emptyTreatment(const std::string&, int, const std::string&) { return ""; }

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  mutable std::vector<std::string> lines;
};

class SplitbenchCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::registerLogger(sink_, "");
    calls = 0;
    path_ = root_.writeFile("defs.json", R"({"splitbench_definitions":[{"name":"E","seed_type":"customerId"}]})");
  }
  // The registration outlives the fixture unless undone here.
  void TearDown() override { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<CapturingLogger> sink_ = boost::make_shared<CapturingLogger>();
  port::testing::TempRoot root_;
  std::string path_;
};

TEST_F(SplitbenchCacheTest, AsksTheClientOnceWhileBuilding) {
  boost::shared_ptr<SplitbenchCallbackCache> cache;
  createSplitbenchCallbackCache(cache, DEFINITIONS_BASED, "dec-1", treatmentT2, path_);
  // One defined experiment means one call, made before any getValue.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(lastDecoder, "dec-1");
  EXPECT_EQ(cache->getValue("E"), "T2");
  EXPECT_EQ(cache->getValue("E"), "T2");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(sink_->lines.empty());
  // OTHER is not in the definitions file. It gets the control value C without a callback call, and
  // asking twice logs only one notice.
  EXPECT_EQ(cache->getValue("OTHER"), "C");
  EXPECT_EQ(cache->getValue("OTHER"), "C");
  ASSERT_EQ(sink_->lines.size(), 1u);
  EXPECT_EQ(sink_->lines[0], "Splitbench value for experiment OTHER was not cached during cache creation. To avoid "
                             "impacting latency, the default value is being used.");
}

TEST_F(SplitbenchCacheTest, ControlTreatmentFallbacks) {
  boost::shared_ptr<SplitbenchCallbackCache> cache;
  createSplitbenchCallbackCache(cache, DEFINITIONS_BASED, "dec-2", emptyTreatment, path_);
  // An empty treatment name counts as invalid and is replaced by C.
  EXPECT_EQ(cache->getValue("E"), "C");
  ASSERT_EQ(sink_->lines.size(), 1u);
  EXPECT_NE(sink_->lines[0].find("by decoder with ID dec-2 returned an invalid value."), std::string::npos);
  // Cleared so that the next comparison sees only the lines of the following cache.
  sink_->lines.clear();
  createSplitbenchCallbackCache(cache, DEFINITIONS_BASED, "dec-3", nullptr, path_);
  EXPECT_EQ(cache->getValue("E"), "C");
  EXPECT_EQ(sink_->lines, (std::vector<std::string>{"Splitbench value requested for experiment E but no splitbench "
                                                    "callback was registered. Using control behavior for this decode."}));
  // This type needs neither a callback nor a definitions file, and answers T1 even for an empty
  // name.
  createSplitbenchCallbackCache(cache, DEFAULT_VALUE, "", nullptr, "");
  EXPECT_EQ(cache->getValue(""), "T1");
  try {
    createSplitbenchCallbackCache(cache, 2, "", nullptr, "");
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported splitbench callback cache type.");
  }
}

}  // namespace
}  // namespace ravix
