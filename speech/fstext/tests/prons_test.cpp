/*
 * Tests pronunciations from dictionary text to word alignment. PronsDict reads and checks phones,
 * merges entries and asks further sources for words it lacks. From it a static lexicon is built
 * for the words of a symbol table, and a second lexicon adds run-time and custom words on top of
 * that base. The dynamic lexicon is compared with one static lexicon of both entry lists on random
 * queries, then used to align a small lattice over a toy transition model. The base lexicon is
 * reached by pointer or reference and has to outlive the dynamic one. File-safe names and artifact
 * paths are tested last.
 */
#include "ravix/fstext/prons.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/dynamic_lexicon_info.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/engine_utils.h"

namespace {

using srgs::Pronunciation;
using Prons = std::vector<Pronunciation>;
using Ids = std::vector<int32_t>;

// Phones a 1, b 2, sil 3, blank 4, each also with the suffix "_p" (+10).
fst::SymbolTable phoneTable() {
  fst::SymbolTable table;
  table.AddSymbol("<eps>", 0);
  const char* names[] = {"a", "b", "sil", "blank", "h", "eh", "l", "ow"};
  for (int i = 0; i < 8; ++i) {
    table.AddSymbol(names[i], i + 1);
    // Plain and suffixed labels don't overlap: ow is 8 and ow_p is 18, so a wrong label shows
    // whether the suffix was applied.
    table.AddSymbol(std::string(names[i]) + "_p", i + 11);
  }
  return table;
}

class PronsDictTest : public ::testing::Test {
 protected:
  srgs::PronsDict read(const std::string& text, const std::string& suffix = "") {
    std::istringstream in(text);
    return srgs::PronsDict(in, boost::make_shared<srgs::SymbolTableLabelProvider>(&phones_),
                           boost::make_shared<srgs::SymbolTableTokenChecker>(&phones_), suffix);
  }
  // Drops the returned flag, so a word without pronunciations and an unknown word look different
  // only if the list is checked.
  static Prons of(const srgs::PronsDict& dict, const std::string& word) {
    Prons prons;
    dict.getPronunciations(word, prons);
    return prons;
  }

  const fst::SymbolTable phones_ = phoneTable();
};

TEST_F(PronsDictTest, ReadsWordsAndSuffixedPhones) {
  // The same line twice gives one pronunciation, and the suffix is joined to each phone before its
  // label is looked up: h becomes h_p, 15.
  const auto dict = read("hello h eh l ow\nhello h eh l ow\n", "_p");
  EXPECT_EQ(of(dict, "hello"), (Prons{{{"h_p", 15}, {"eh_p", 16}, {"l_p", 17}, {"ow_p", 18}}}));

  // Leading, trailing and repeated blanks and tabs only separate tokens, and lines made of nothing
  // else are skipped. The two lines for ab add up to two pronunciations of one word.
  const auto spaced = read(" \t ab\ta  b \t\n   \n\t\nab b\nsolo\n");
  EXPECT_EQ(of(spaced, "ab"), (Prons{{{"a", 1}, {"b", 2}}, {{"b", 2}}}));
  EXPECT_EQ(of(spaced, "solo"), (Prons{Pronunciation()})) << "a word alone has an empty pronunciation";
  Prons none;
  EXPECT_FALSE(spaced.getPronunciations("", none));

  // The message names the phone with its suffix, since that is the form that was checked; line one
  // is fine, so the failure comes from the second.
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] { read("ok a\nbad a zz\n", "_p"); }),
            "PronsDict: Input Token 'zz_p' not found in symbol table.");
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] { read("ok a\nbad a zz\n"); }),
            "PronsDict: Input Token 'zz' not found in symbol table.");
}

TEST_F(PronsDictTest, AddedPronunciationsAreSortedAndKeptOnce) {
  srgs::PronsDict dict;
  dict.addPronunciations("w", {{{"b", 2}}});
  // Repeats b, already stored by the call before, and brings a, which sorts ahead of it; the
  // result has each once.
  dict.addPronunciations("w", {{{"a", 1}}, {{"b", 2}}});
  EXPECT_EQ(of(dict, "w"), (Prons{{{"a", 1}}, {{"b", 2}}}));
  Prons out;
  EXPECT_FALSE(dict.getPronunciations("x", out));
  EXPECT_TRUE(out.empty());
}

TEST_F(PronsDictTest, FurtherSourcesAnswerUnknownWordsOnce) {
  srgs::PronsDict dict;
  dict.addPronunciations("known", {{{"a", 1}}});
  int asked = 0;
  dict.addSource([&asked](const std::string& word, Prons& out) {
    ++asked;
    if (word == "new") out.push_back({{"b", 2}});
    // The source returns false even when it has filled the list, while the next one returns true
    // even when it adds nothing. The checks below show that what counts is the pronunciations
    // delivered, not this value.
    return false;
  });
  dict.addSource([](const std::string& word, Prons& out) {
    if (word == "new") out.push_back({{"a", 1}});
    return true;
  });
  Prons out;
  EXPECT_TRUE(dict.getPronunciations("new", out));
  // b came from the first source and a from the second: the answers of all sources are merged and
  // sorted, not taken from the first that has one.
  EXPECT_EQ(out, (Prons{{{"a", 1}}, {{"b", 2}}}));
  EXPECT_EQ(of(dict, "new"), out);
  EXPECT_EQ(of(dict, "known"), (Prons{{{"a", 1}}}));
  EXPECT_EQ(asked, 1) << "kept after the first answer; known words are not asked";
  Prons nothing;
  EXPECT_FALSE(dict.getPronunciations("other", nothing));
  EXPECT_TRUE(nothing.empty());

  dict.addSource(srgs::PronsDict::Source());
  // "other" was asked for before without success, and the lookup still reaches the new source: a
  // miss doesn't settle a word for good. An empty source is accepted by addSource and fails only
  // when called.
  EXPECT_THROW(dict.getPronunciations("other", nothing), boost::bad_function_call);
}

// Phones 1 and 2: two emitting states; 3 (silence) and 4 (blank): one.
// Transition ids: phone 1: 2 1.. 4 3..; phone 2: 6 5.. 8 7..; phone 3:
// 10 9..; phone 4: 12 11.. (4, 8, 10, 12 end their phones).
kaldi::TransitionModel toyModel() {
  using State = kaldi::HmmTopology::HmmState;
  // Each state has a self-loop and a step forward, both 0.5; the state with -1 emits nothing and
  // ends the phone.
  const kaldi::HmmTopology::TopologyEntry two = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{1, {{1, 0.5f}, {2, 0.5f}}},
                                                 State{-1, {}}};
  const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  const kaldi::HmmTopology topo({two, one}, {1, 2, 3, 4}, {0, 0, 1, 1});
  // Each triple is phone, state and pdf. Six triples with two transitions each give ids 1 to 12:
  // for {2, 0, 2}, the third, these are 5 for the self-loop and 6 for the step forward.
  return kaldi::TransitionModel(topo, {{1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {2, 1, 3}, {3, 0, 4}, {4, 0, 5}});
}

class LexiconTest : public PronsDictTest {
 protected:
  void SetUp() override {
    // zork is left out of this table on purpose of the tests below, where it is either dropped
    // from the static lexicon or added at run time.
    words_.AddSymbol("<eps>", 0);
    words_.AddSymbol("ab", 10);
    words_.AddSymbol("sil", 9);
    // Only the plain phones 1 to 4 are in this map, unlike phones_, which also has the suffixed
    // ones.
    const std::string symbols = root_.writeFile("phones.txt", "<eps> 0\na 1\nb 2\nsil 3\nblank 4\n");
    const std::string classes = root_.writeFile("classes.txt", "NONSPEECH_CLASS sil\n");
    phoneMap_ = std::make_unique<ravix::Id2phone>(symbols, classes, true);
  }

  port::testing::TempRoot root_{"prons"};
  fst::SymbolTable words_;
  std::unique_ptr<ravix::Id2phone> phoneMap_;
};

TEST_F(LexiconTest, StaticLexiconOfTheDictionaryWords) {
  const auto dict = read("ab a b\nsil sil\nzork b a\n");
  const auto lexicon = dict.buildLexiconInfo(words_, *phoneMap_, {"sil"});
  // An entry is input word, output word, then phones; ab is 10 and its phones a b are 1 2.
  EXPECT_TRUE(lexicon->IsValidEntry({10, 10, 1, 2}));
  EXPECT_TRUE(lexicon->IsValidEntry({0, 0, 3})) << "an epsilon word aligns as word 0";
  EXPECT_FALSE(lexicon->IsValidEntry({9, 9, 3}));
  int32_t low = 0, high = 0;
  EXPECT_FALSE(lexicon->NumPhonesRange(-1, &low, &high)) << "a word the table lacks is left out";
  // Every phone of the map is accepted alone as an epsilon entry, a and b included, not just the
  // phone of the word sil.
  for (const int32_t phone : {1, 2, 3, 4}) EXPECT_TRUE(lexicon->IsValidEntry({0, 0, phone})) << phone;
}

// Every query of the dynamic lexicon over a base equals libkaldi's answer
// for one lexicon holding both entry lists.
TEST_F(LexiconTest, DynamicLexiconAnswersAsOneStaticLexiconOfBoth) {
  // The lists overlap on purpose: word 10 has a pronunciation in each, {21, 21} has no phones, and
  // pairs with unequal words join up across the lists, 7-9 with 5-7 and 11-12 with 12-22. An
  // answer taken from one list alone would differ from the reference.
  const std::vector<Ids> base = {{10, 10, 1, 2}, {11, 12, 2}, {0, 0, 3}, {7, 9, 1, 1}};
  const std::vector<Ids> extra = {{10, 10, 2}, {20, 20, 2, 1, 1}, {21, 21}, {5, 7, 2, 2}, {12, 22, 1, 2, 2}};
  std::vector<Ids> both = base;
  both.insert(both.end(), extra.begin(), extra.end());
  const kaldi::WordAlignLatticeLexiconInfo baseInfo(base), reference(both);
  const kaldi::DynamicWordAlignLatticeLexiconInfo dynamic(extra, &baseInfo);

  // The fixed seed repeats the same queries on each run. Words range from -1 to 23, past both ends
  // of the lists, and up to 4 phones are drawn while the longest entry has 3.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> word(-1, 23), phone(1, 3), length(0, 4);
  for (int round = 0; round < 3000; ++round) {
    Ids query{word(random)};
    for (int n = length(random); n > 0; --n) query.push_back(phone(random));
    SCOPED_TRACE(::testing::PrintToString(query));
    EXPECT_EQ(dynamic.IsViablePartialEntry(query), reference.IsViablePartialEntry(query));
    // Both outputs start at the same odd value, so the comparison also holds the two to the same
    // behaviour when a lookup fails and leaves its output alone.
    int32_t got = -9, expected = -9;
    EXPECT_EQ(dynamic.LookupWordAndPhones(query, &got), reference.LookupWordAndPhones(query, &expected));
    EXPECT_EQ(got, expected);
    // Turns the query into a full entry by putting a random output word behind the input word:
    // {10, 1, 2} becomes {10, w, 1, 2}.
    Ids entry{query[0], word(random)};
    entry.insert(entry.end(), query.begin() + 1, query.end());
    EXPECT_EQ(dynamic.IsValidEntry(entry), reference.IsValidEntry(entry));
    int32_t lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
    EXPECT_EQ(dynamic.NumPhonesRange(query[0], &lo1, &hi1), reference.NumPhonesRange(query[0], &lo2, &hi2));
    EXPECT_EQ(std::make_pair(lo1, hi1), std::make_pair(lo2, hi2));
    EXPECT_EQ(dynamic.EquivalenceClassOf(query[0]), reference.EquivalenceClassOf(query[0]));
  }
}

TEST_F(LexiconTest, WordAlignerUsesOovAndCustomEntries) {
  auto dict = read("ab a b\nzork b a\n");
  const auto base = dict.buildLexiconInfo(words_, *phoneMap_, {});
  ravix::SharedRuntimeSymbolTable table(&words_);
  // zork has phones in the dictionary but no label in words_, so the base lexicon lacks it; this
  // run-time label is what lets updateLexiconInfo add it.
  const int32_t zork = static_cast<int32_t>(table.addOovSymbol("zork", srgs::COMPLETE_OOV_TOKEN));
  const int32_t partial = static_cast<int32_t>(table.addOovSymbol("zo", srgs::PARTIAL_OOV_TOKEN));
  const int32_t unknown = static_cast<int32_t>(table.addOovSymbol("qqq", srgs::COMPLETE_OOV_TOKEN));
  table.addOovSymbol("word", srgs::COMPLETE_WORD);
  // Not registered in the run-time table: the custom word reaches the lexicon only through the
  // label and phones passed to updateLexiconInfo.
  const int32_t custom = 40;
  ravix::test_support::ScopedLogSink log;
  const auto lexicon = dict.updateLexiconInfo(*base, table, {{custom, {{{"a", 1}}}}});

  const std::string tail =
      " with label " + std::to_string(unknown) + " found in lattice. Using empty pronunciation.";
  EXPECT_TRUE(log.sink->has("Couldn't obtain pronunciation for OOV \"qqq\"" + tail + "|Couldn't obtain pronunciation "
                            "for OOV" + tail));
  EXPECT_TRUE(log.sink->has("Unexpected symbol type 'complete_word' encountered in OOV symbols!"));

  // ab (1 2), silence, zork (2 1), the custom word (1), the partial OOV
  // word (no phones), the OOV word without pronunciation (no phones).
  struct Arc {
    int32_t word;
    Ids ids;
  };
  // Each id list spells whole phones: 2 1 4 is phone 1 with a self-loop, 6 8 is phone 2, and 10 9
  // is silence with its self-loop after the step forward.
  const std::vector<Arc> arcs = {{10, {2, 1, 4, 6, 8}}, {0, {10, 9}}, {zork, {6, 8, 2, 4}},
                                 {custom, {2, 4}},      {partial, {}}, {unknown, {}}};
  kaldi::CompactLattice lattice;
  auto state = lattice.AddState();
  lattice.SetStart(state);
  for (const auto& arc : arcs) {
    // One new state per arc makes a single path, with each word already on an arc of its own.
    const auto next = lattice.AddState();
    lattice.AddArc(state, kaldi::CompactLatticeArc(arc.word, arc.word,
                                                   kaldi::CompactLatticeWeight(kaldi::LatticeWeight(1, 0), arc.ids),
                                                   next));
    state = next;
  }
  lattice.SetFinal(state, kaldi::CompactLatticeWeight::One());

  const kaldi::TransitionModel model = toyModel();
  kaldi::WordAlignLatticeLexiconOpts options;
  options.test = true;
  kaldi::CompactLattice aligned;
  ASSERT_TRUE(kaldi::WordAlignLatticeLexicon(lattice, model, *lexicon, options, true, &aligned));
  std::vector<std::pair<int32_t, Ids>> got;
  // Follows the first arc out of each state, which is enough for a single path, and stops at the
  // state without arcs.
  for (auto s = aligned.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::CompactLattice> it(aligned, s);
    if (it.Done()) break;
    got.emplace_back(it.Value().ilabel, it.Value().weight.String());
    s = it.Value().nextstate;
  }
  std::vector<std::pair<int32_t, Ids>> expected;
  for (const auto& arc : arcs) expected.emplace_back(arc.word, arc.ids);
  // The input was aligned word by word already, so alignment must give back the same words and
  // ids, including the two arcs without ids.
  EXPECT_EQ(got, expected);

  // Without the run-time lexicon the OOV word has no entry.
  kaldi::CompactLattice staticOnly;
  EXPECT_FALSE(kaldi::WordAlignLatticeLexicon(lattice, model, *base, options, false, &staticOnly));
}

TEST(PronunciationArtifactNamesTest, FileSafeNamesAndKeys) {
  // A dot is kept inside a name but escaped at its start, and other bytes are escaped one by one,
  // so the two bytes of é give two escapes.
  const std::pair<const char*, const char*> names[] = {
      {"abc-DEF_1.2~", "abc-DEF_1.2~"}, {"a b", "a%20b"}, {"._x", "%2E_x"}, {"\xC3\xA9", "%C3%A9"}};
  for (const auto& name : names) EXPECT_EQ(ravix::toFileSafeName(name.first), name.second) << name.first;
  const std::string forty(40, 'q');
  const std::string digest = ravix::toFileSafeName(forty);
  // 34 is "0x" plus 32 hex digits. A name of 40 characters is replaced by this digest, while one
  // of 32 is still kept as it is.
  ASSERT_EQ(digest.size(), 34u);
  EXPECT_EQ(digest.substr(0, 2), "0x");
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_EQ(ravix::toFileSafeName(std::string(32, 'q')), std::string(32, 'q'));

  EXPECT_EQ(ravix::oovFstPathOfWord("a b"), "oov/a%20b.fst");
  EXPECT_EQ(ravix::customPronsFileName("g"), "g.custom_prons.txt");
  EXPECT_TRUE(ravix::isPronunciationArtifactPath("custom_prons/x"));
  // This check doesn't look behind a namespace prefix, whereas wordKeyOfArtifactPath below accepts
  // one and keeps it: "ns:oov/word.fst" gives "ns:word".
  EXPECT_FALSE(ravix::isPronunciationArtifactPath("ns:oov/x.fst"));

  // A null second value means no key is expected: an empty word, a custom path without a number, a
  // second namespace, or an unknown folder or extension.
  const std::pair<const char*, const char*> keys[] = {
      {"ns:oov/word.fst", "ns:word"}, {"oov/word.fst", "word"},          {"oov/.fst", nullptr},
      {"custom_prons/hello_3", "hello"}, {"custom_prons/hello", nullptr}, {"other/word.fst", nullptr},
      {"custom_prons/_3", nullptr},   {"a:b:oov/w.fst", nullptr}, {"oov/w.txt", nullptr}};
  for (const auto& key : keys) {
    const auto got = ravix::wordKeyOfArtifactPath(key.first);
    if (key.second == nullptr) {
      EXPECT_FALSE(got) << key.first;
    } else {
      EXPECT_EQ(got.value_or("none"), key.second) << key.first;
    }
  }
}

}  // namespace
