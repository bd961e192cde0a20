#include "ravix/util/utf8_symbols.h"

#include <gtest/gtest.h>
#include <utf8.h>

#include <string>
#include <vector>

namespace ravix {
namespace {

using Symbols = std::vector<std::string>;

struct SplitCase {
  std::string text;
  std::string separator;
  Symbols expected;
};

TEST(Utf8SymbolsTest, SplitsIntoCodePointsOrSeparatedGroups) {
  const std::string nul("a\0b", 3);
  const SplitCase cases[] = {
      {"abc", "", {"a", "b", "c"}},
      {"\xC3\xA9t\xC3\xA9", "", {"\xC3\xA9", "t", "\xC3\xA9"}},               // two-byte letters
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "", {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},  // three and four bytes
      {"", "", {}},
      {"", " ", {""}},
      {"ab c", " ", {"ab", "c"}},
      {" ab", " ", {"", "ab"}},
      {"ab ", " ", {"ab", ""}},
      {"a  b", " ", {"a", "", "b"}},
      {nul, "", {"a", "b"}},                    // code point 0 skipped
      {nul, " ", {"ab"}},
      {"x\xC3\xA9y\xC3\xA9z", "\xC3\xA9", {"x", "y", "z"}},  // a multi-byte separator
      {"ab", "ab", {"ab"}},                     // the separator is compared per symbol
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitUtf8Symbols(c.text, c.separator), c.expected) << '"' << c.text << "\" / \"" << c.separator << '"';
  }
}

TEST(Utf8SymbolsTest, BadUtf8ThrowsUtfcppErrors) {
  // Each error kind with and without a separator: nothing partial comes back.
  for (const std::string separator : {"", " "}) {
    SCOPED_TRACE(separator);
    EXPECT_THROW(splitUtf8Symbols("a\x80", separator), utf8::invalid_utf8);              // lone continuation
    EXPECT_THROW(splitUtf8Symbols("\xFF", separator), utf8::invalid_utf8);               // no lead byte
    EXPECT_THROW(splitUtf8Symbols("\xC3" "a", separator), utf8::invalid_utf8);           // bad continuation
    EXPECT_THROW(splitUtf8Symbols("\xC0\xAF", separator), utf8::invalid_utf8);           // overlong '/'
    EXPECT_THROW(splitUtf8Symbols("\xE0\x80\xAF", separator), utf8::invalid_utf8);       // overlong, 3 bytes
    EXPECT_THROW(splitUtf8Symbols("ab\xC3", separator), utf8::not_enough_room);          // cut short
    EXPECT_THROW(splitUtf8Symbols("\xF0\x9F\x98", separator), utf8::not_enough_room);
    EXPECT_THROW(splitUtf8Symbols("\xED\xA0\x80", separator), utf8::invalid_code_point);  // surrogate D800
    EXPECT_THROW(splitUtf8Symbols("\xF4\x90\x80\x80", separator), utf8::invalid_code_point);  // 0x110000
  }
}

TEST(Utf8SymbolsTest, SymbolsJoinBackToTheText) {
  // Every valid text is covered exactly: the symbols concatenate to the
  // input minus its NULs, and each one is a single code point.
  const std::string text = "Zu\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xB5!";
  const Symbols symbols = splitUtf8Symbols(text, "");
  std::string joined;
  for (const auto& s : symbols) {
    EXPECT_EQ(utf8::distance(s.begin(), s.end()), 1) << s;
    joined += s;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(symbols.size(), static_cast<size_t>(utf8::distance(text.begin(), text.end())));
}

}  // namespace
}  // namespace ravix
