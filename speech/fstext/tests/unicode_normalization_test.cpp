/*
 * Checks decomposition and composition of code point strings, first on chosen cases and then on
 * random strings against Python's unicodedata. Both functions under test change their argument in
 * place, so small helpers work on a copy and return it. Decomposing in mode 0 or 1 corresponds to
 * NFD or NFKD, and composing afterwards gives NFC or NFKC.
 */
#include "ravix/fstext/unicode_normalization.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"

namespace {

using ravix::ComposeCodePoints;
using ravix::DecomposeCodePoints;

std::u32string decomposed(std::u32string s, int mode) {
  DecomposeCodePoints(s, mode);
  return s;
}
std::u32string composed(std::u32string s, int mode) {
  DecomposeCodePoints(s, mode);
  ComposeCodePoints(s);
  return s;
}

struct Case {
  const char* what;
  std::u32string input, canonical, compatibility, composedBack;
};

TEST(UnicodeNormalizationTest, DecompositionOrderingAndComposition) {
  // Syllable U+AC01 is one past U+AC00, so it has the same leading consonant and vowel plus the
  // first trailing consonant, U+11A8. U+0316 has combining class 220 and sorts before U+0301 with
  // 230, yet U+0301 can still join the "a" across it, because the mark between them has a lower
  // class. 0x110000 lies outside Unicode and acts as a barrier that marks do not cross.
  const std::vector<Case> cases = {
      {"e acute", U"\u00E9", U"e\u0301", U"e\u0301", U"\u00E9"},
      {"fi ligature", U"\uFB01", U"\uFB01", U"fi", U"\uFB01"},
      {"syllable with a trailing consonant", U"\uAC01", U"\u1100\u1161\u11A8", U"\u1100\u1161\u11A8", U"\uAC01"},
      {"syllable without one", U"\uAC00", U"\u1100\u1161", U"\u1100\u1161", U"\uAC00"},
      {"marks 230 then 220 reordered", U"a\u0301\u0316", U"a\u0316\u0301", U"a\u0316\u0301", U"\u00E1\u0316"},
      {"two marks of class 230 keep their order", U"a\u0301\u0308", U"a\u0301\u0308", U"a\u0301\u0308", U"\u00E1\u0308"},
      {"a value above the range stops reordering", std::u32string{U'a', U'\u0301', 0x110000, U'\u0316'},
       std::u32string{U'a', U'\u0301', 0x110000, U'\u0316'}, std::u32string{U'a', U'\u0301', 0x110000, U'\u0316'},
       std::u32string{U'\u00E1', 0x110000, U'\u0316'}},
      {"empty", U"", U"", U"", U""},
      {"excluded composite stays decomposed", U"\u0958", U"\u0915\u093C", U"\u0915\u093C", U"\u0915\u093C"},
      {"blocked mark", U"a\u0316\u0301", U"a\u0316\u0301", U"a\u0316\u0301", U"\u00E1\u0316"},
      {"starter pair composes", U"\u0B47\u0B3E", U"\u0B47\u0B3E", U"\u0B47\u0B3E", U"\u0B4B"},
      {"leading and vowel jamo compose", U"\u1100\u1161\u11A8x", U"\u1100\u1161\u11A8x", U"\u1100\u1161\u11A8x",
       U"\uAC01x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decomposed(c.input, 0), c.canonical) << c.what;
    EXPECT_EQ(decomposed(c.input, 1), c.compatibility) << c.what;
    // Composition is checked after canonical decomposition only; the compatibility variant is
    // covered by the comparison with Python.
    EXPECT_EQ(composed(c.input, 0), c.composedBack) << c.what;
  }
  std::u32string s = U"a";
  EXPECT_THROW(DecomposeCodePoints(s, 2), std::invalid_argument);
}

// Writes the code points as upper-case hex with single blanks, so "a" followed by U+0301 becomes
// "61 301". The script below prints in the same format, which lets results be compared as plain
// text.
std::string hex(const std::u32string& s) {
  std::string out;
  char buffer[16];
  for (const char32_t c : s) {
    std::snprintf(buffer, sizeof buffer, "%s%X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

// Strings drawn from base letters, marks of several classes, singletons,
// exclusions, compatibility characters and jamo, normalized by python's
// unicodedata in the four forms.
TEST(UnicodeNormalizationTest, GeneratedStringsBesidePython) {
  const std::u32string pool = U"aeA\u00E9\u00C5\u212B\u0301\u0316\u0327\u0323\u0307\u0344\u1E0B\u1E0D\uFB01\u2460"
                              U"\u00BD\u1100\u1161\u11A8\uAC00\uAC01\u0915\u093C\u0958\u0B47\u0B3E\u05B8\u05B7"
                              U"\u3099\u304B\u1F80\u03B1\u0345\u0313\U0001D15E\uFF21";
  std::mt19937 random(7);
  std::vector<std::u32string> inputs;
  std::string request;
  for (int i = 0; i < 400; ++i) {
    std::u32string s;
    const size_t length = 1 + random() % 6;
    // Up to six picks from a small pool make runs of several marks likely, which exercises
    // reordering and blocking.
    for (size_t k = 0; k < length; ++k) s.push_back(pool[random() % pool.size()]);
    inputs.push_back(s);
    request += hex(s) + "\n";
  }
  // Prints four lines for each input line, so 400 inputs give 1600 lines. The order of the forms
  // must match the array of our results below.
  const char* script =
      "import sys, unicodedata\n"
      "for line in sys.stdin:\n"
      "    s = ''.join(chr(int(h, 16)) for h in line.split())\n"
      "    for form in ('NFD', 'NFKD', 'NFC', 'NFKC'):\n"
      "        print(' '.join('%X' % ord(c) for c in unicodedata.normalize(form, s)))\n";
  const auto run = port::testing::runProgram("/usr/bin/python3", {"-c", script}, request, true);
  ASSERT_EQ(run.code, 0) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  for (const auto& input : inputs) {
    // NFD, NFKD, NFC, NFKC, in the order the script prints them.
    const std::string ours[] = {hex(decomposed(input, 0)), hex(decomposed(input, 1)), hex(composed(input, 0)),
                                hex(composed(input, 1))};
    for (const std::string& mine : ours) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(mine, line) << "input " << hex(input);
    }
  }
}

}  // namespace
