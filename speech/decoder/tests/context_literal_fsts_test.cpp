/*
 * Checks how context attributes turn into small FSTs, one per group name, that accept any one of
 * the group's words. The test fills the parsed selectors by hand, wraps them with a word table in
 * an interpreter, and lets the builder add to a map that already holds one name. It then checks
 * the map and the copy dumped to disk.
 */
#include "ravix/decoder/context_literal_fsts.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>

#include "port/testing/temp_root.h"

namespace ravix {
namespace {

// Collects the output labels leaving state 0 and checks that each arc has an epsilon input and
// ends in state 1. The set hides duplicates, so the caller also compares the arc count.
std::set<int> outputsOf(const fst::StdFst& fst) {
  std::set<int> labels;
  for (fst::ArcIterator<fst::StdFst> it(fst, 0); !it.Done(); it.Next()) {
    EXPECT_EQ(it.Value().ilabel, 0);
    EXPECT_EQ(it.Value().nextstate, 1);
    labels.insert(it.Value().olabel);
  }
  return labels;
}

TEST(ContextLiteralFstsTest, SelectedAndDefaultGroupsBecomeFsts) {
  port::testing::TempRoot root("ctxfst");
  ContextAttributesJsonParser parsed;
  parsed.mSelectorsByType["device"]["tv"] = {{"contacts", {"hello", "world"}}, {"apps", {"hello"}}};
  parsed.mSelectorsByType["room"]["kitchen"] = {{"contacts", {"big", "hello", "nowhere"}}};
  // A default group is used when no entry selects its name: contacts is selected, so "ignored"
  // stays out, while music falls back to its default.
  parsed.mDefaultSelectors = {{"contacts", {"ignored"}}, {"music", {"world", "world"}}};
  auto words = boost::make_shared<fst::SymbolTable>("words");
  for (const char* word : {"<eps>", "hello", "world", "big", "ignored"}) words->AddSymbol(word);
  const ContextAttributesInterpreter configuration(parsed, words, root.path() + "/dump/sub");

  ContextFstMap generated;
  const auto taken = boost::make_shared<ContextFst>();
  generated["apps"] = taken;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"device", "tv"}, {"room", "kitchen"}, {"room", "garage"}, {"other", "x"}};
  buildContextLiteralFsts(generated, &entries, &configuration);

  ASSERT_EQ(generated.size(), 3u);
  EXPECT_EQ(generated.at("apps"), taken) << "a taken name keeps its FST";
  const ContextFst& contacts = *generated.at("contacts");
  EXPECT_EQ(contacts.Start(), 0);
  EXPECT_EQ(contacts.Final(1), fst::TropicalWeight::One());
  // "nowhere" is not in the word table and is dropped, leaving hello 1, world 2 and big 3.
  EXPECT_EQ(outputsOf(contacts), (std::set<int>{1, 2, 3})) << "selected values merged, each label once";
  EXPECT_EQ(contacts.NumArcs(0), 3u);
  EXPECT_EQ(outputsOf(*generated.at("music")), (std::set<int>{2}));

  std::unique_ptr<fst::StdVectorFst> dumped(fst::StdVectorFst::Read(root.path() + "/dump/sub/contacts"));
  ASSERT_TRUE(dumped);
  EXPECT_TRUE(fst::Equal(*dumped, contacts));

  ContextFstMap untouched;
  buildContextLiteralFsts(untouched, nullptr, &configuration);
  buildContextLiteralFsts(untouched, &entries, nullptr);
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace ravix
