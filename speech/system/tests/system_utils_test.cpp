/*
 * Tests small helpers for strings, booleans, durations, float comparison, errno messages, thread
 * names and line parsing. The cases sit mostly at the edges, such as empty strings, infinities,
 * NaN and over-long names. The parser test is the one with state: each next() replaces the current
 * words, and done() turns true only after a call that finds no further line.
 */
#include "ravix/system/system_utils.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

namespace ravix {
namespace {

TEST(SystemUtilsTest, FormattingAndStrings) {
  EXPECT_EQ(format("%s", "x"), "x");
  EXPECT_EQ(format("%d", 7), "7");
  EXPECT_TRUE(startswith("abc", ""));
  EXPECT_TRUE(endswith("model.BIN", ".BIN"));
  EXPECT_TRUE(iendswith("model.BIN", ".bin"));
  // The text is shorter than the suffix, so the length has to be checked before the ends are
  // compared.
  EXPECT_FALSE(iendswith("n", ".bin"));
  EXPECT_EQ(stripBeginning("/data/x", "/data/"), "x");
  EXPECT_EQ(stripEnding("a.json", ".gz"), "a.json");
  EXPECT_EQ(istripEnding("a.JSON", ".json"), "a");
  EXPECT_EQ(getStringInColor("ok", Color::GREEN), "\x1b[1;32mok\x1b[0m");
}

TEST(SystemUtilsTest, Booleans) {
  EXPECT_TRUE(atob("1"));
  EXPECT_FALSE(atob(std::string("no")));
  try {
    // Accepted spellings are case-sensitive, and an unknown one throws instead of counting as
    // false.
    atob("TRUE");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not a boolean value \"TRUE\"");
  }
}

TEST(SystemUtilsTest, ListsAndDurations) {
  EXPECT_EQ(commaDelimitedListToSet("b,a,b"), (std::set<std::string>{"a", "b"}));
  // Empty pieces are kept, but the set merges them: ",a,," splits into "", "a", "" and "".
  EXPECT_EQ(commaDelimitedListToSet(",a,,"), (std::set<std::string>{"", "a"}));
  EXPECT_EQ(commaDelimitedListToSet(""), (std::set<std::string>{""}));
  EXPECT_EQ(samplesToMSecString(16000, 16000), "1.000");
  EXPECT_EQ(samplesToMSecString(7, 16000), "0.000");
  // 24008 samples at 16000 per second are 1500.5 ms, and the half millisecond is dropped.
  // Likewise, 7 samples are about 0.44 ms and give zero.
  EXPECT_EQ(samplesToMSecString(24008, 16000), "1.500");
  EXPECT_THROW(samplesToMSecString(1, 0), std::invalid_argument);
}

TEST(SystemUtilsTest, FloatComparison) {
  const float next = std::nextafter(1.0f, 2.0f);
  // The third argument is a distance in representable values: the neighbour of 1.0 is one step
  // away, so it passes with 1 and fails with 0.
  EXPECT_TRUE(isAlmostEqual(1.0f, next, 1, false));
  EXPECT_FALSE(isAlmostEqual(1.0f, next, 0, false));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(isAlmostEqual(inf, inf, 0, false));
  EXPECT_FALSE(isAlmostEqual(std::nanf(""), std::nanf(""), 100, false));
  EXPECT_TRUE(isAlmostEqual(1.0, std::nextafter(1.0, 2.0), int64_t{1}, false));
  EXPECT_TRUE(isAlmostEqualNdim(std::vector<float>{0, 3, inf}, std::vector<float>{0, 3.0001f, inf}, 0.001f, false));
  EXPECT_FALSE(isAlmostEqualNdim(std::vector<float>{0, inf}, std::vector<float>{0, -inf}, 1.0f, false));
  // The single differences, 3 and 4, are both under 4.9, but their Euclidean distance is 5. The
  // tolerance therefore applies to the vectors as a whole, not to each element.
  EXPECT_FALSE(isAlmostEqualNdim(std::vector<double>{3, 4}, std::vector<double>{0, 0}, 4.9, false));
  try {
    isAlmostEqualNdim(std::vector<float>{1}, std::vector<float>{}, 1.0f, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"vf1.size() == vf2.size()\" failed", 0), 0u);
  }
}

TEST(SystemUtilsTest, ErrnoTextAndThreadNames) {
  try {
    throw_runtime_from_errno("open", ENOENT);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "open : (2) 'No such file or directory'");
  }
  // Runs in its own thread so that the test's main thread keeps its name. Linux allows 15
  // characters plus the NUL, so the longer name must be cut to be set at all.
  std::thread([] {
    util::setCurrentThreadName("a-very-long-worker-thread-name");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "a-very-long-wor");
  }).join();
  EXPECT_GT(util::getPeakResidentSetKb(), 0);
}

TEST(SimpleLineParserTest, WordsOfNonEmptyLines) {
  std::string big(5000, 'w');
  // Five lines: three words, an empty one, one of blanks only, the 5000-character word with "z",
  // and "last" without a newline. next() skips the second and third.
  std::istringstream in("  a bb\tccc \n\n \t\n" + big + " z\nlast");
  SimpleLineParser parser(in);
  parser.next();
  ASSERT_EQ(parser.size(), 3u);
  EXPECT_STREQ(parser[0], "a");
  EXPECT_STREQ(parser[2], "ccc");
  parser.next();
  ASSERT_EQ(parser.size(), 2u);
  EXPECT_EQ(std::string(parser[0]), big);
  EXPECT_STREQ(parser[1], "z");
  parser.next();
  ASSERT_EQ(parser.size(), 1u);
  EXPECT_STREQ(parser[0], "last");
  EXPECT_FALSE(parser.done());
  parser.next();
  EXPECT_TRUE(parser.done());
  // The count includes skipped lines and also the final attempt that met the end, hence 6 for five
  // lines.
  EXPECT_EQ(parser.lineCount(), 6u);
}

}  // namespace
}  // namespace ravix
