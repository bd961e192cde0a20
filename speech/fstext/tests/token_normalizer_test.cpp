/*
 * Checks lower-casing and the removal of diacritics from tokens. Hand-written cases fix single
 * features and the handling of malformed bytes, and random Latin words are compared with the
 * output of ICU's uconv program, which must be installed at the path used below. That comparison
 * pairs words and output lines purely by position.
 */
#include "ravix/fstext/token_normalizer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"

namespace {

using ravix::TokenNormalizer;

struct Case {
  const char* what;
  bool removeCasing;
  int form;
  std::string token, expected;
};

TEST(TokenNormalizerTest, CasingAndDiacritics) {
  const std::vector<Case> cases = {
      {"accent and case", true, TokenNormalizer::kNfd, "Caf\u00E9", "cafe"},
      {"capital accent", true, TokenNormalizer::kNfd, "\u00C9COLE", "ecole"},
      {"dotted capital I by the simple mapping", true, TokenNormalizer::kNone, "\u0130", "i"},
      {"sharp s has no simple lowercase", true, TokenNormalizer::kNone, "Stra\u00DFe", "stra\u00DFe"},
      {"title-case digraph", true, TokenNormalizer::kNone, "\u01C5", "\u01C6"},
      {"accent kept by casing only", true, TokenNormalizer::kNone, "\u00C9t\u00E9", "\u00E9t\u00E9"},
      {"ligature keeps its first letter", false, TokenNormalizer::kNfkd, "\uFB01n", "fn"},
      {"ligature untouched canonically", false, TokenNormalizer::kNfd, "\uFB01n", "\uFB01n"},
      {"separate combining accent survives", false, TokenNormalizer::kNfd, "e\u0301", "e\u0301"},
      {"Hangul syllable to its leading consonant", false, TokenNormalizer::kNfd, "\uAC01\uD55C", "\u1100\u1112"},
      {"nothing asked: malformed text unchanged", false, TokenNormalizer::kNone, "a\xC3(\xFF", "a\xC3(\xFF"},
      {"lenient decoding replaces malformed bytes", true, TokenNormalizer::kNfd, "A\xC3(\xFF\x80\xE2\x82", "a?(???"},
      {"casing stops at an embedded NUL", true, TokenNormalizer::kNone, std::string("Ab\0Cd", 5), "ab"},
      {"empty", true, TokenNormalizer::kNfkd, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenNormalizer(c.removeCasing, c.form).normalize(c.token), c.expected) << c.what;
  }
}

TEST(TokenNormalizerTest, MalformedTextWithoutCasingThrowsFromTheSplit) {
  for (const int form : {TokenNormalizer::kNfd, TokenNormalizer::kNfkd}) {
    // 0xC3 announces a second byte that never comes. With casing on, the lower-casing pass has
    // already turned it into "?" before the strict split sees it.
    EXPECT_ANY_THROW(TokenNormalizer(false, form).normalize("caf\xC3")) << form;
    EXPECT_NO_THROW(TokenNormalizer(true, form).normalize("caf\xC3")) << form;
  }
  EXPECT_THROW(TokenNormalizer(false, 3), std::invalid_argument);
}

TEST(TokenNormalizerTest, BuiltFromTheSettings) {
  const TokenNormalizer normalizer(ravix::TokenNormalizationConfig(1, "NFKD"));
  EXPECT_TRUE(normalizer.removesCasing());
  EXPECT_EQ(normalizer.form(), TokenNormalizer::kNfkd);
  EXPECT_EQ(normalizer.normalize("\uFB01\u00C9"), "fe");
  EXPECT_EQ(TokenNormalizer(ravix::TokenNormalizationConfig()).normalize("\u00C9"), "\u00C9");
}

// Two bytes are enough here, as the largest code point drawn below is 0x17F, under the two-byte
// limit of 0x800.
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Latin words lower-cased and stripped beside ICU's own transliterator.
TEST(TokenNormalizerTest, LatinWordsBesideUconv) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(11);
  std::vector<std::string> words;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    std::string word;
    const size_t length = 1 + random() % 6;
    for (size_t k = 0; k < length; ++k) {
      const char32_t c = random() % 3 == 0 ? U'A' + random() % 26 : 0xC0 + random() % (0x180 - 0xC0);
      // Skipping may leave a word shorter or even empty. An empty word still sends its own line,
      // so input and output stay aligned.
      if (c == 0xD7 || c == 0xF7) continue;  // not letters
      appendUtf8(c, word);
    }
    words.push_back(word);
    input += word + "\n";
  }
  // The reference removes marks after decomposing, while the normaliser keeps only the first code
  // point. For the precomposed letters drawn here both must end at the same base letter.
  const auto run =
      port::testing::runProgram("/usr/bin/uconv", {"-f", "utf-8", "-t", "utf-8", "-x", "::Lower; ::NFD; ::[:Nonspacing Mark:] Remove; ::NFC;"},
                                input, false);
  ASSERT_EQ(run.code, 0) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  const TokenNormalizer normalizer(true, TokenNormalizer::kNfd);
  for (const std::string& word : words) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(normalizer.normalize(word), line) << word;
  }
}

}  // namespace
