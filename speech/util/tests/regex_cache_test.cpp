/*
 * Two tests drive RegexCache through files in a temporary directory. The first follows one list
 * through compiling, sharing and rebuilding; the second gives it a malformed expression and an
 * absent file while a capturing logger records what is reported.
 */
#include "ravix/util/regex_cache.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  // Mutable because logMessage is const yet has to append.
  mutable std::vector<std::string> lines;
};

TEST(RegexCacheTest, CompilesOncePerLiveList) {
  port::testing::TempRoot root;
  // The blank middle line yields no expression, so three lines give two entries.
  const std::string path = root.writeFile("redact.txt", "a+\n\nb\n");
  auto first = RegexCache::getRegexArray(path);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_TRUE(boost::regex_match("aaa", (*first)[0]));
  int count = 0;
  RegexCache::forEach(*first, [&](const boost::regex&) { ++count; });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(RegexCache::getRegexArray(path).get(), first.get());
  const RegexArray* old = first.get();
  // While this reference lived, the same path returned the same list. Releasing it lets the
  // rewritten file be read.
  first.reset();
  root.writeFile("redact.txt", "c\n");
  auto again = RegexCache::getRegexArray(path);
  EXPECT_EQ(again->size(), 1u);
  (void)old;
  EXPECT_TRUE(RegexCache::getRegexArray("")->empty());
}

TEST(RegexCacheTest, BadExpressionIsLoggedAndThrown) {
  port::testing::TempRoot root;
  const std::string path = root.writeFile("bad.txt", "(\n");
  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  EXPECT_ANY_THROW(RegexCache::getRegexArray(path));
  EXPECT_THROW(RegexCache::getRegexArray(root.at("missing.txt")), std::runtime_error);
  // Unregistered ahead of the ASSERT, which would leave the test early on failure.
  util::registerLogger(nullptr, "");
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_EQ(sink->lines[0].rfind("Error while compiling regular expression '(' from file '\"" + path + "\"': ", 0), 0u)
      << sink->lines[0];
}

}  // namespace
}  // namespace ravix
