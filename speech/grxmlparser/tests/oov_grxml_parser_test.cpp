/*
 * Feeds collectOovTokens three in-memory grammars and a table of known words, then compares the
 * unknown words it returns with a fixed list. The words are sorted first so that the test does not
 * depend on their order, while a repeated word would still fail the comparison.
 */
#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ravix/fstext/label_providers.h"
#include "ravix/testing/recording_logger.h"
#include "srgs/oov_grxml_parser.h"

namespace {

SMC_Grxml grammarOf(const std::string& text) {
  SMC_Grxml grammar{};
  // The buffer borrows the bytes of `text`, so the string must outlive the grammar; the size
  // leaves out the closing NUL.
  grammar.grxml = {text.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  return grammar;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

TEST(OovGrxmlParserTest, UnknownItemAndTokenWordsOfAllGrammarsOnce) {
  fst::SymbolTable known;
  for (const char* word : {"<eps>", "play", "music", "stop"}) known.AddSymbol(word);
  srgs::SymbolTableTokenChecker checker(&known);
  const std::string first =
      "<?xml version=\"1.0\"?><grammar root=\"r\"><rule id=\"r\"><one-of>"
      "<item>play jazz</item><item><token>bebop</token> music</item>"
      "<item>stop  now </item><item><![CDATA[play swing]]></item>"
      "<item><ruleref uri=\"#x\"/><tag>ignored words</tag></item>"
      "</one-of>text outside</rule></grammar>";
  const std::string second = "<grammar><rule id=\"r\"><item>jazz rock</item></rule></grammar>";
  const std::string broken = "<grammar><item>never read";
  // The broken grammar stands in the middle, so "rock" in the result shows that reading goes on
  // after a failure; "jazz" is in both good ones yet expected once.
  std::vector<SMC_Grxml> grammars = {grammarOf(first), grammarOf(broken), grammarOf(second)};
  ravix::test_support::ScopedLogSink log;
  const auto oovs = srgs::collectOovTokens(grammars.data(), 3, checker);
  EXPECT_EQ(sorted(oovs), (std::vector<std::string>{"", "bebop", "jazz", "now", "rock", "swing"}))
      << "single spaces split (an empty piece between two, none merged); text under other elements is skipped";
  EXPECT_TRUE(log.sink->has("OOVGrxmlParser: GRXML parse failed")) << "the broken grammar is skipped";
}

}  // namespace
