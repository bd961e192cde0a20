/*
 * Checks how pronunciations of out-of-vocabulary words become cached FST entries with nonterminal
 * labels. The fixture owns the symbol tables, the cache, the map from words to entry lists and the
 * label counter, and create() passes them all to createPronsFsts with a stub provider. One test
 * asks for a single entry per word, the other for one entry per pronunciation, and both look at
 * cache keys, labels and paths under different naming flags. The cache and the counter live
 * through a whole test, so later calls see what earlier ones left. A last test covers the
 * namespace separator.
 */
#include "ravix/fstext/prons_fst_creator.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/prons.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ravix::test_support::ThrownText;
using Texts = std::vector<std::string>;

// The token alone decides the case: "one" and "o e" have one pronunciation, "two" has two, "three
// w" has three, and every other token has none. "o e" and "three w" contain a space, so their
// file-safe form differs from the word.
class CountingProvider : public srgs::PronProvider {
 public:
  std::vector<srgs::Pronunciation> getPronunciations(const std::string&) override { return {}; }
  Texts provide(const std::string& token) override {
    ++asked;
    if (token == "one" || token == "o e") return {"k"};
    if (token == "two") return {"k", "t"};
    if (token == "three w") return {"k", "t", "k t"};
    return {};
  }
  // Counts calls of provide(), which lets a test tell a cached answer from a fresh one.
  int asked = 0;
};

class PronsFstCreatorTest : public ::testing::Test {
 protected:
  PronsFstCreatorTest() {
    output_.AddSymbol("<eps>", 0);
    output_.AddSymbol("<oov>", 1);
    output_.AddSymbol("</oov>", 2);
    // Keys follow on from </oov>: o gets 3 and x, the ninth, gets 11. A word used in these tests
    // may contain only these characters if its graphemes are to be found.
    for (const char* grapheme : {"o", "n", "e", "t", "w", "h", "r", " ", "x"}) output_.AddSymbol(grapheme);
    input_.AddSymbol("<eps>", 0);
    input_.AddSymbol("k[monophone]", 5);
    input_.AddSymbol("t[monophone]", 6);
    context_ = std::make_unique<ravix::TokenToFst>(
        srgs::OovOptions(), boost::make_shared<srgs::SymbolTableLabelProvider>(&input_),
        boost::make_shared<srgs::SymbolTableLabelProvider>(&output_),
        boost::make_shared<srgs::SymbolTableTokenChecker>(&input_),
        boost::make_shared<srgs::SymbolTableTokenChecker>(&output_), &builtInput_, &builtOutput_);
    assigner_.symbols = &nonterminals_;
    // The assigner gets the address of next_, not its value, so labels handed out in one call are
    // seen by the next.
    assigner_.nextNonterminal = &next_;
  }

  std::vector<fst::PronsFstInfo*> create(const std::string& word, bool perPronunciation,
                                         const ravix::PronsFstNaming& naming, int64_t key = 0) {
    // The result vector goes in with one null slot. The size checks in the tests therefore also
    // show that this slot is filled, or removed when there is nothing to return.
    std::vector<fst::PronsFstInfo*> out{nullptr};
    ravix::createPronsFsts(out, provider_, false, true, key, word, word, *context_, cache_, map_, assigner_, naming,
                           perPronunciation);
    return out;
  }

  fst::SymbolTable output_, input_, builtInput_, builtOutput_, nonterminals_;
  // The first label handed out is -4, just below -3, the largest key that counts as a nonterminal.
  int64_t next_ = -4;
  fst::NonterminalKeyAssigner assigner_;
  // Declared after the symbol tables whose addresses it receives, so it is destroyed before them.
  std::unique_ptr<ravix::TokenToFst> context_;
  boost::shared_ptr<CountingProvider> provider_ = boost::make_shared<CountingProvider>();
  ravix::PronsFstCache cache_;
  std::shared_ptr<ravix::WordPronOlabelsMap> map_ = std::make_shared<ravix::WordPronOlabelsMap>();
};

TEST_F(PronsFstCreatorTest, OneCachedEntryPerWord) {
  const ravix::PronsFstNaming paths{true, false, false};
  const auto first = create("one", false, paths);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->path, "oov/one.fst");
  EXPECT_EQ(first[0]->nonterminalLabel, -4);
  EXPECT_EQ(nonterminals_.Find("oov/one.fst"), -4) << "the label belongs to the path";
  EXPECT_GT(first[0]->fst->NumStates(), 0);
  // Compares pointers, not contents: the second call must return the very same entry, and the
  // provider must not be asked again.
  EXPECT_EQ(create("one", false, paths), first) << "cached";
  EXPECT_EQ(provider_->asked, 1);
  EXPECT_EQ(ThrownText<fst::ReconcileSymbolsException>([&] { create("o e", false, paths, -1); }),
            "Key -1 is greater than -3, which is the largest key considered nonterminal");
  EXPECT_EQ(cache_.count("o e"), 0u) << "nothing half-made is cached";

  // No pronunciation: one entry with an empty FST; without paths the
  // label belongs to the word.
  const auto unknown = create("xx", false, {});
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]->fst->NumStates(), 0);
  EXPECT_EQ(unknown[0]->fst->Start(), fst::kNoStateId);
  EXPECT_TRUE(unknown[0]->path.empty());
  EXPECT_EQ(nonterminals_.Find("xx"), unknown[0]->nonterminalLabel);

  // A file-safe key alone: cached under the safe form, labelled by the word.
  const auto spaced = create("o e", false, {false, false, true});
  ASSERT_EQ(spaced.size(), 1u);
  ASSERT_EQ(cache_.count("o%20e"), 1u);
  EXPECT_EQ(&cache_.at("o%20e"), spaced[0]);
  EXPECT_EQ(nonterminals_.Find("o e"), spaced[0]->nonterminalLabel);

  // "two" has two pronunciations, which a single entry per word can't hold. Searching with rfind
  // from position 0 tests for a prefix, so the rest of the assertion text may vary.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create("two", false, {}); }).rfind(
                "assertion \"wordFstVector.size() == 1\" failed", 0),
            0u);
}

TEST_F(PronsFstCreatorTest, PerPronunciationEntries) {
  const ravix::PronsFstNaming context{false, true, true};
  const auto three = create("three w", true, context);
  ASSERT_EQ(three.size(), 3u);
  const std::string safe = ravix::toFileSafeName("three w");
  for (int i = 0; i < 3; ++i) {
    // Each entry is named after the word with its index in braces, "three w{0}" to "three w{2}";
    // the braces are added before the name is made file-safe.
    const std::string name = ravix::oovFstPath(ravix::toFileSafeName("three w{" + std::to_string(i) + "}"));
    ASSERT_EQ(cache_.count(name), 1u) << name;
    EXPECT_EQ(&cache_.at(name), three[i]);
    EXPECT_EQ(three[i]->nonterminalLabel, nonterminals_.Find(name));
    EXPECT_TRUE(three[i]->path.empty());
  }
  EXPECT_NE(three[0]->nonterminalLabel, three[1]->nonterminalLabel);
  ASSERT_EQ(map_->count(safe), 1u);
  // The map lists the same entries the cache owns, in pronunciation order, under the file-safe
  // word.
  EXPECT_EQ(map_->at(safe), three);
  // A repeated call returns an empty vector instead of the cached entries, so a caller that needs
  // them again has to go through the map.
  EXPECT_TRUE(create("three w", true, context).empty()) << "handled before";

  const auto one = create("one", true, context);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(map_->count("one"), 0u) << "one pronunciation is a single entry";

  std::vector<fst::PronsFstInfo*> out;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              // Passes a null map together with a word of two pronunciations, the case in which
              // the list of entries has to be recorded.
              ravix::createPronsFsts(out, provider_, false, true, -1, "two", "two", *context_, cache_, nullptr,
                                     assigner_, context, true);
            }).rfind("assertion \"!!wordPronOlabelsMap\" failed", 0),
            0u);
}

// A colon counts only if no slash comes before it: "abc:def/x" gives 3, while the colon in "a/b:c"
// is part of a path.
TEST(NamespaceSeparatorTest, FirstColonBeforeAnySlash) {
  EXPECT_EQ(ravix::findNamespaceSeparator("abc:def/x"), 3u);
  EXPECT_EQ(ravix::findNamespaceSeparator("a/b:c"), std::string::npos);
  EXPECT_EQ(ravix::findNamespaceSeparator("a:b"), 1u);
  EXPECT_EQ(ravix::findNamespaceSeparator("ab"), std::string::npos);
}

}  // namespace
