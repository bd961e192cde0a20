#include "ravix/decoder/travelogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ravix/testing/recording_logger.h"

namespace {

using ravix::StateDescription;
using ravix::TravelogueNode;

TEST(TravelogueText, ColumnSafeTextsAreAsciiOrLatinOneTwoByteCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"lights on", true},
      {"caf\xC3\xA9", true},          // U+00E9
      {"\xC2\xA0", true},             // U+00A0, the last of the 0xC2 range
      {"\xC3\xBF", true},             // U+00FF
      {"12\xC2\xB0", false},          // U+00B0
      {"\xE2\x82\xAC", false},        // a three-byte character
      {"a\xC3", false},               // a lead byte at the end
      {"\xC3\x41", false},            // a lead byte before ASCII
      {"\xA9", false},                // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(ravix::isColumnSafe(c.first), c.second) << c.first;
}

TEST(TravelogueText, PaddingFillsToTheWidthAndKeepsLongerTexts) {
  EXPECT_EQ(ravix::padRight("on", 5), "on   ");
  EXPECT_EQ(ravix::padRight("", 3), "   ");
  EXPECT_EQ(ravix::padRight("lights", 6), "lights");
  EXPECT_EQ(ravix::padRight("lights", 2), "lights");
}

TravelogueNode subfst(int32_t label, std::vector<TravelogueNode> children = {}) {
  TravelogueNode node;
  node.replacedSubfst = true;
  node.replaceLabel = label;
  node.children = std::move(children);
  return node;
}

// Roots and step nodes depth first, ignored subtrees skipped with their
// children, each sub-FST once however often entered, names sorted; a
// replaced node without a label is warned about.
TEST(TravelogueVisitedSubfsts, EachReplacedSubfstOnceSortedByName) {
  const std::map<int32_t, std::string> names = {{9, "weather"}, {10, "contacts"}, {11, "hidden"}, {12, "alarms"}};
  ravix::Travelogue travelogue([](int32_t) { return std::string(); },
                               [&](int32_t label) { return names.at(label); });
  TravelogueNode ignored = subfst(11, {subfst(11)});
  ignored.ignored = true;
  TravelogueNode plain;
  plain.children = {subfst(9), subfst(0)};
  travelogue.addRootNode(plain);
  travelogue.addRootNode(ignored);
  travelogue.addStep(0, StateDescription{{}, {subfst(10, {subfst(9)})}});
  travelogue.addStep(5, StateDescription{{}, {subfst(12), subfst(10)}});
  ravix::test_support::ScopedLogSink log;
  std::vector<std::string> visited;
  travelogue.collectVisitedSubfsts(visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"alarms", "contacts", "weather"}));
  EXPECT_TRUE(log.sink->has("Missing label for replaced FST in travelogue!"));
  EXPECT_EQ(log.sink->lines().front().first, ravix::util::LOG_WARN);

  ravix::Travelogue unnamed([](int32_t) { return std::string(); });
  unnamed.addRootNode(subfst(9, {subfst(10)}));
  std::vector<std::string> labels;
  unnamed.collectVisitedSubfsts(labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"10", "9"}));
}

std::string tokenOf(int32_t label) {
  static const std::map<int32_t, std::string> tokens = {
      {1, "turn"}, {2, "caf\xC3\xA9"}, {3, "12\xC2\xB0"}, {4, "a-rather-long-token!"}, {6, "start"}};
  const auto found = tokens.find(label);
  return found == tokens.end() ? std::string() : found->second;
}

StateDescription weights(float graph) { return StateDescription{{{"graph", graph}}, {}}; }

TEST(SearchGraphTravelogue, ShortTokensGiveAnEighteenByteColumn) {
  ravix::SearchGraphTravelogue travelogue(tokenOf);
  travelogue.addStep(6, weights(0));
  travelogue.addStep(1, weights(1.5));
  travelogue.addStep(2, StateDescription{});
  travelogue.addStep(7, weights(3));
  travelogue.setFinalState(weights(4.25));
  std::vector<std::string> out, visited;
  travelogue.printSearchGraphTravelogue(out, visited);
  const std::string blank(18, ' ');
  const std::vector<std::string> expected = {
      "Token             Weights",
      "<unknown token>   graph=3",
      "caf\xC3\xA9             (no weights)",
      "turn              graph=1.5",
      blank + "graph=0",
      "Final weight(s):  graph=4.25",
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(visited.empty());
}

// A long printable token widens the column; an unprintable one is written
// on its own line before a row with an empty cell; the first step's label
// (here the long token) is never printed but still counts for the width;
// an epsilon step into a state described as the one below shares its row.
TEST(SearchGraphTravelogue, LongAndUnprintableTokens) {
  ravix::SearchGraphTravelogue travelogue(tokenOf);
  travelogue.addStep(4, weights(0));
  travelogue.addStep(3, weights(1));
  travelogue.addStep(0, weights(2));
  travelogue.addStep(1, weights(2));
  travelogue.setFinalState(StateDescription{});
  std::vector<std::string> out, visited;
  travelogue.printSearchGraphTravelogue(out, visited);
  const size_t width = 22;
  const std::vector<std::string> expected = {
      ravix::padRight("Token", width) + "Weights",
      ravix::padRight("turn", width) + "graph=2",
      "12\xC2\xB0",
      std::string(width, ' ') + "graph=1",
      std::string(width, ' ') + "graph=0",
      ravix::padRight("Final weight(s):", width) + "(no weights)",
  };
  EXPECT_EQ(out, expected);
}

}  // namespace
