// Extracting sub-trees by path rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ravixconf/ConfigDataExtractor.h"
#include "ravixconf/JsonConverter.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ravixtest::Bare;
using ::testing::StartsWith;

namespace {
// Parses text into a tree with no source behind it (-1). One reader goes into the converter and
// another does the parsing.
std::unique_ptr<ConfigData> Json(const std::string& text) {
  JsonConverter converter(std::make_unique<JsonReader>());
  return converter.ConvertData(JsonReader().ReadBuffer(text), -1);
}
}  // namespace

TEST(RavixConfExtractor, SelectsAndMerges) {
  auto data = Json(R"({"a": {"config_type": "A", "x": 1, "y": {"z": 2}, "w": 3}, "a-b": {"q": 1},
                       "a/b": 5, "a~b": 6, "list": [1], "s": "t"})");
  // Having no rules and having rules that match nothing both give a null pointer, not an empty
  // object, so callers must test the result before using it.
  EXPECT_EQ(ConfigDataExtractor::Extract(*data, {}), nullptr);
  EXPECT_EQ(ConfigDataExtractor::Extract(*data, {"/nothing"}), nullptr);

  // The two rules share the parent "a", which appears once with both members. It keeps its type
  // name A although "w" was left behind.
  auto both = ConfigDataExtractor::Extract(*data, {"/a/y", "/a/x"});
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->Size(), 1);
  EXPECT_EQ((*both)["a"].AsA<ConfigObject>().GetTypeName(), "A");
  EXPECT_EQ((*both)["a"].Size(), 2);
  EXPECT_EQ((*both)["a"]["y"]["z"].AsA<long long>(), 2);

  // A rule for the whole of "a" makes the narrower one redundant, and the order in which they are
  // given does not matter.
  EXPECT_EQ(*ConfigDataExtractor::Extract(*data, {"/a/y", "/a"}), *ConfigDataExtractor::Extract(*data, {"/a"}));
  // In a rule ~1 stands for a slash and ~0 for a tilde, as in JSON Pointer. The extracted member
  // goes back to its real key.
  EXPECT_EQ((*ConfigDataExtractor::Extract(*data, {"/a~1b"}))["a/b"].AsA<long long>(), 5);
  EXPECT_EQ((*ConfigDataExtractor::Extract(*data, {"/a~0b"}))["a~b"].AsA<long long>(), 6);
}

TEST(RavixConfExtractor, RuleErrors) {
  auto data = Json(R"({"a": {"c": {"d": 1}}, "a-b": {"q": 1}, "list": [1], "s": "t"})");
  // '-' sorts before '/', so "/a-b" comes between "/a" and "/a/c". The rule under "/a" is then not
  // pruned and is reported as an overlap.
  EXPECT_EQ(Bare(MessageOf<RuleOverlapException>([&] { ConfigDataExtractor::Extract(*data, {"/a", "/a-b", "/a/c"}); })),
            "Rule overlapped with previous one. /a/c");
  EXPECT_EQ(Bare(MessageOf<RuleFormatException>([&] { ConfigDataExtractor::Extract(*data, {"a"}); })),
            "Extractor rule format invalid. a");
  EXPECT_EQ(Bare(MessageOf<RuleFormatException>([&] { ConfigDataExtractor::Extract(*data, {"/a/"}); })),
            "Extractor rule format invalid. /a/");
  EXPECT_EQ(Bare(MessageOf<RuleFormatException>([&] { ConfigDataExtractor::Extract(*data, {"//a"}); })),
            "Extractor rule token can't be empty. ");
  // A tilde must be followed by 0 or 1.
  EXPECT_EQ(Bare(MessageOf<RuleFormatException>([&] { ConfigDataExtractor::Extract(*data, {"/a~2"}); })),
            "Rule token contain unescaped character '~'. a~2");
  // A path may end at an array but not go into it, so single elements cannot be picked.
  EXPECT_EQ(Bare(MessageOf<RuleIncompatibleException>([&] { ConfigDataExtractor::Extract(*data, {"/list/0"}); })),
            "Rule token applying on ConfigArray value is not supported. /list/0");
  EXPECT_EQ(Bare(MessageOf<RuleIncompatibleException>([&] { ConfigDataExtractor::Extract(*data, {"/s/x"}); })),
            "Rule token applied on a non-container value. /s/x");
}

TEST(RavixConfExtractor, PruneAndBuild) {
  EXPECT_EQ(ConfigDataExtractor::PruneRules({"/a/b", "/a", "/a"}), (std::vector<std::string>{"/a"}));
  // The result is sorted, and "/a/c" survives here because "/a-b" separates it from "/a"; in the
  // case above, "/a/b" stood right after "/a" and was dropped.
  EXPECT_EQ(ConfigDataExtractor::PruneRules({"/a/c", "/a-b", "/a"}), (std::vector<std::string>{"/a", "/a-b", "/a/c"}));
  EXPECT_EQ(ConfigDataExtractor::PruneRules({"/a~1b", "/a/b"}), (std::vector<std::string>{"/a/b", "/a~1b"}));
  // Does the escaping for callers that hold raw keys: the slash inside "a/b" becomes ~1, so it is
  // not taken for a separator.
  EXPECT_EQ(ConfigDataExtractor::BuildRuleStr({"a/b", "c~"}), "/a~1b/c~0");
  EXPECT_EQ(ConfigDataExtractor::BuildRuleStr({}), "");
}
