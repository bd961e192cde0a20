/*
 * Checks the pronunciation providers, the building of word FSTs and the reading back of
 * pronunciations. The provider test works with canned answers and a log sink. The FST tests share
 * a fixture with small symbol tables, in which input labels and letters have separate number
 * ranges; they build an FST from texts, then compare its arcs or read it back into a map. The
 * reader's edge cases use graphs put together by hand.
 */
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include "ravix/fstext/label_providers.h"
#include "ravix/oov_handling/pron_providers.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ravix::test_support::ThrownText;
using Texts = std::vector<std::string>;

// Answers from a fixed map, with an empty list for a token the map lacks. With failing set it
// throws instead: std::logic_error for the token "logic", std::runtime_error for others, one kind
// that the shadow wrapper lets through and one that it catches.
class FixedProvider : public srgs::PronProvider {
 public:
  explicit FixedProvider(std::map<std::string, Texts> answers, bool failing = false)
      : answers_(std::move(answers)), failing_(failing) {}
  std::vector<srgs::Pronunciation> getPronunciations(const std::string&) override { return {}; }
  Texts provide(const std::string& token) override {
    // Recorded before the throws, so a call that fails still counts as asked.
    asked.push_back(token);
    if (failing_ && token == "logic") throw std::logic_error("y");
    if (failing_) throw std::runtime_error("x");
    const auto found = answers_.find(token);
    return found == answers_.end() ? Texts() : found->second;
  }
  Texts asked;

 private:
  std::map<std::string, Texts> answers_;
  bool failing_;
};

TEST(PronProvidersTest, ModesAndShadowing) {
  auto external = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{{"abc", {"a b c"}}});
  auto internal = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{{"abc", {"x"}}});

  // Mode 2 is shadow. The missing internal provider is replaced by one that finds nothing, so
  // "abc" comes back empty although the external provider knows it; the asked list shows that the
  // external one was still called.
  const srgs::PronProviderSettings shadowOnly(2, nullptr, external);
  ASSERT_TRUE(shadowOnly.internalProvider);
  const auto shadow = srgs::createPronProvider(shadowOnly);
  EXPECT_TRUE(shadow->provide("abc").empty());
  EXPECT_TRUE(shadow->provide("other").empty());
  EXPECT_EQ(external->asked, (Texts{"abc", "other"}));

  EXPECT_EQ(srgs::createPronProvider({0, internal, nullptr}).get(), internal.get());
  EXPECT_EQ(srgs::createPronProvider({0, nullptr, nullptr}).get(), nullptr);
  EXPECT_EQ(srgs::createPronProvider({1, internal, external}).get(), external.get());
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { srgs::PronProviderSettings(1, nullptr, nullptr); }),
            "External provider cannot be null");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { srgs::PronProviderSettings(2, internal, nullptr); }),
            "External provider cannot be null");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { srgs::PronProviderSettings(7, nullptr, nullptr); }),
            "Unexpected enum value: 7");
  // The constructor accepts mode 0 and does not see the later change, so the throw must come from
  // createPronProvider.
  srgs::PronProviderSettings changed(0, internal, nullptr);
  changed.mode = 7;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { srgs::createPronProvider(changed); }), "Unexpected enum value: 7");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { srgs::ShadowPronProvider(nullptr, external); }),
            "Primary provider cannot be null");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { srgs::ShadowPronProvider(internal, nullptr); }),
            "Shadow provider cannot be null");

  // A shadow's runtime error is logged; any other exception reaches the
  // caller before the primary is asked.
  auto failing = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{}, true);
  auto primary = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{{"throw", {"p"}}});
  srgs::ShadowPronProvider both(primary, failing);
  ravix::test_support::ScopedLogSink log;
  EXPECT_EQ(both.provide("throw"), (Texts{"p"}));
  // The sink joins the full text and the text without the token with "|"; level 4 is LOG_INFO.
  EXPECT_EQ(log.sink->lines(), (std::vector<ravix::test_support::RecordingLogger::Line>{
                                   {4, "Exception from shadow pron provider for token 'throw': x|Exception from shadow "
                                       "pron provider: x"}}));
  EXPECT_THROW(both.provide("logic"), std::logic_error);
  EXPECT_EQ(primary->asked, (Texts{"throw"}));
}

// Output symbols: <eps> 0, <oov> 1, </oov> 2, letters a.. from 10; input
// phones with the "[m]" suffix from 100.
class OovFstTest : public ::testing::Test {
 protected:
  // Phones get the ids 1 to 5 in the order of the list, and their input labels are 100 higher:
  // "ae" is phone 2 and "ae[m]" is input label 102. Letters count up from 10, so c is 12 and t is
  // 29. The built tables start empty and keep what each conversion in a test adds.
  OovFstTest() {
    output_.AddSymbol("<eps>", 0);
    output_.AddSymbol("<oov>", 1);
    output_.AddSymbol("</oov>", 2);
    for (char c = 'a'; c <= 'z'; ++c) output_.AddSymbol(std::string(1, c), 10 + (c - 'a'));
    phones_.AddSymbol("<eps>", 0);
    for (const char* phone : {"k", "ae", "aa", "t", "s"}) {
      phones_.AddSymbol(phone);
      input_.AddSymbol(std::string(phone) + "[m]", 100 + phones_.Find(phone));
    }
    // Must be set before the context is made, because TokenToFst keeps its own copy of the
    // options.
    options_.oovPhoneSuffix = "[m]";
    context_ = std::make_unique<ravix::TokenToFst>(
        options_, boost::make_shared<srgs::SymbolTableLabelProvider>(&input_),
        boost::make_shared<srgs::SymbolTableLabelProvider>(&output_),
        boost::make_shared<srgs::SymbolTableTokenChecker>(&input_),
        boost::make_shared<srgs::SymbolTableTokenChecker>(&output_), &builtInput_, &builtOutput_);
  }

  std::vector<std::shared_ptr<ravix::MutableStdFst>> build(const std::string& word, const std::string& spelling,
                                                           Texts prons, bool perPron, bool throwIfUnknown = false,
                                                           bool optimize = false) {
    // Only the word has an answer; the spelling supplies the output side and is not asked for.
    auto provider = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{{word, std::move(prons)}});
    std::vector<std::shared_ptr<ravix::MutableStdFst>> fsts;
    ravix::buildOovFsts(*context_, word, spelling, fsts, provider, throwIfUnknown, perPron, optimize);
    return fsts;
  }
  // With the tables the conversion filled, or (hand-built FSTs) the
  // static ones.
  ravix::PronunciationMap readBack(const fst::StdFst& graph, bool builtTables = true) {
    ravix::PronunciationMap map;
    ravix::readOovPronunciations(graph, "m1", phones_, builtTables ? builtInput_ : input_,
                                 builtTables ? builtOutput_ : output_, options_, map);
    return map;
  }

  // Declared before context_, which points into these tables, so they are destroyed after it.
  fst::SymbolTable output_, input_, phones_, builtInput_, builtOutput_;
  srgs::OovOptions options_;
  std::unique_ptr<ravix::TokenToFst> context_;
};

// Arcs of state s as (input, output, next).
std::vector<std::tuple<int, int, int>> arcsOf(const fst::StdFst& graph, int state) {
  std::vector<std::tuple<int, int, int>> arcs;
  for (fst::ArcIterator<fst::StdFst> it(graph, state); !it.Done(); it.Next()) {
    EXPECT_EQ(it.Value().weight, fst::TropicalWeight::One());
    arcs.emplace_back(it.Value().ilabel, it.Value().olabel, it.Value().nextstate);
  }
  return arcs;
}

TEST_F(OovFstTest, ShapeOfOnePathPerPronunciation) {
  // States 0, 1 and 2 are the start, the state after the begin marker and the one before the end
  // marker. The first pronunciation adds 3 and 4, the second 5, 6 and 7, and the final state 8 is
  // made last.
  const auto together = build("cat", "cat", {"k ae t", "k aa t s"}, false);
  ASSERT_EQ(together.size(), 1u);
  const auto& g = *together[0];
  using Arcs = std::vector<std::tuple<int, int, int>>;
  const int k = 101, ae = 102, aa = 103, t = 104, s = 105, c = 12, a = 10, tt = 29;
  EXPECT_EQ(g.Start(), 0);
  EXPECT_EQ(arcsOf(g, 0), (Arcs{{0, 1, 1}}));
  // Without optimization each path keeps its own first arc, although both carry k against c.
  EXPECT_EQ(arcsOf(g, 1), (Arcs{{k, c, 3}, {k, c, 5}}));
  EXPECT_EQ(arcsOf(g, 3), (Arcs{{ae, a, 4}}));
  EXPECT_EQ(arcsOf(g, 4), (Arcs{{t, tt, 2}}));
  EXPECT_EQ(arcsOf(g, 5), (Arcs{{aa, a, 6}}));
  EXPECT_EQ(arcsOf(g, 6), (Arcs{{t, tt, 7}}));
  // The second pronunciation has four phones for three letters, so s stands against output 0.
  EXPECT_EQ(arcsOf(g, 7), (Arcs{{s, 0, 2}}));
  EXPECT_EQ(arcsOf(g, 2), (Arcs{{0, 2, 8}}));
  EXPECT_EQ(g.Final(8), fst::TropicalWeight::One());
  EXPECT_EQ(builtInput_.Find("ae[m]"), ae);
  EXPECT_EQ(builtOutput_.Find("</oov>"), 2);
  EXPECT_EQ(builtOutput_.Find("c"), c);

  // Optimized this time, which also checks that the word stays readable after determinizing and
  // pushing.
  const auto separate = build("cat", "cat", {"k ae t", "k aa t s"}, true, false, true);
  ASSERT_EQ(separate.size(), 2u);
  for (const auto& one : separate) {
    const auto map = readBack(*one);
    ASSERT_EQ(map.count("cat"), 1u);
    EXPECT_EQ(map.at("cat").size(), 1u);
  }

  const auto map = readBack(*together[0]);
  // These ids come from the phone table, not from the FST: label 102 becomes "ae[m]", loses its
  // suffix and is found as phone 2.
  const std::vector<srgs::Pronunciation> expected = {
      {{"k", 1}, {"ae", 2}, {"t", 4}}, {{"k", 1}, {"aa", 3}, {"t", 4}, {"s", 5}}};
  EXPECT_EQ(map.at("cat"), expected) << "in the order of the arcs";
}

TEST_F(OovFstTest, DroppedPronunciationsAndUnknownWords) {
  ravix::test_support::ScopedLogSink log;
  // The unknown "zz" drops the whole first pronunciation, not just one phone, so a single path is
  // left.
  const auto kept = build("cat", "cat", {"k zz t", "k aa t"}, false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readBack(*kept[0]).at("cat").size(), 1u);
  EXPECT_TRUE(log.sink->has("A phoneme: zz[m] is missing in the input symbols.|A phoneme is missing"));

  EXPECT_EQ(ThrownText<std::runtime_error>([&] { build("cat", "cat", {"zz"}, false, true); }),
            "Unknown word found in grxml file cat");
  EXPECT_TRUE(build("cat", "cat", {"zz"}, false).empty());
  EXPECT_TRUE(build("c4t", "c4t", {"k aa t"}, false).empty()) << "a grapheme the output side lacks";
  EXPECT_TRUE(log.sink->has("Could not find all normalized characters for normalized word: c4t which original word  "
                            "is: c4t|A grapheme in OOV word"));
  EXPECT_TRUE(build("cat", "cat", {}, false).empty());
  std::vector<std::shared_ptr<ravix::MutableStdFst>> none;
  ravix::buildOovFsts(*context_, "cat", "cat", none, nullptr, false, false, false);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { ravix::buildOovFsts(*context_, "cat", "cat", none, nullptr, true, false, false); }),
            "Unknown word found in grxml file cat");
}

TEST_F(OovFstTest, LongestWordIsFiveHundredGraphemes) {
  ravix::test_support::ScopedLogSink log;
  // The one phone stands against the first letter, and the other 499 arcs have input 0. Only a
  // count above 500 is refused.
  EXPECT_EQ(build("w", std::string(500, 'a'), {"k"}, false).size(), 1u);
  try {
    build("w", std::string(501, 'a'), {"k"}, false);
    ADD_FAILURE() << "no exception";
  } catch (const srgs::GrxmlParserLongOovTokenException& e) {
    EXPECT_EQ(std::string(e.what()),
              "GrxmlParserLongOovTokenException: Got an oov token with number of graphemes = 501 which is greater than the maximum allowed oov word "
              "length - 500 so not generating oov fst for it.");
  }
  int warnings = 0;
  // Level 3 is LOG_WARN; the word of 501 letters accounts for the only one.
  for (const auto& line : log.sink->lines()) warnings += line.first == 3;
  EXPECT_EQ(warnings, 1);
}

TEST_F(OovFstTest, MissingMarkerAndCustomPronunciations) {
  srgs::OovOptions options = options_;
  // The marker is looked up before the provider is asked, so its absence throws even with
  // throwIfUnknown false and no pronunciation to build.
  options.oovBoundaryBeginToken = "<none>";
  const ravix::TokenToFst context(options, context_->mInputSymbolLabelProvider, context_->mOutputSymbolLabelProvider,
                                  context_->mInputSymbolTokenChecker, context_->mOuptutSymbolTokenChecker,
                                  &builtInput_, &builtOutput_);
  std::vector<std::shared_ptr<ravix::MutableStdFst>> fsts;
  auto provider = boost::make_shared<FixedProvider>(std::map<std::string, Texts>{});
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { ravix::buildOovFsts(context, "cat", "cat", fsts, provider, false, false, false); }),
            "Token '<none>' does not exist on the static model output symbol table.");

  auto custom = std::make_shared<fst::StdVectorFst>();
  // The labels 7 and 8 are the caller's own and differ from the static 102 and 104. Reading back
  // goes by symbol text, so "ae[m]" under label 7 still ends as phone 2.
  ravix::buildCustomPronFst(*context_, custom, "at", {{{"ae[m]", 7}, {"t[m]", 8}}});
  EXPECT_EQ(builtInput_.Find("ae[m]"), 7);
  const auto map = readBack(*custom);
  ASSERT_EQ(map.count("at"), 1u);
  EXPECT_EQ(map.at("at"), (std::vector<srgs::Pronunciation>{{{"ae", 2}, {"t", 4}}}));
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] {
              ravix::buildCustomPronFst(*context_, std::make_shared<fst::StdVectorFst>(), "a4", {});
            }),
            "Not all graphmes are supported for custom pron: a4");
  // Only the start of the text is compared; it names the first of the constructor's checks.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix::TokenToFst(options_, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr, nullptr); })
                .rfind("assertion \"mInputSymbolLabelProvider\" failed", 0),
            0u);
}

TEST(AlignedPathTest, ShorterSideIsPaddedWithEpsilon) {
  fst::StdVectorFst graph;
  graph.AddState();
  graph.AddState();
  // States 0 and 1 are the given ends, so new states start at 2. Three phones against five
  // graphemes make five arcs, the last two with input 0, and the fifth leads to state 1 instead of
  // a new state.
  ravix::addAlignedPronunciationPath({{"p", 1}, {"q", 2}, {"r", 3}}, {11, 12, 13, 14, 15}, graph, 0, 1);
  std::vector<std::tuple<int, int, int>> arcs;
  for (int s = 0; s < graph.NumStates(); ++s) {
    for (fst::ArcIterator<fst::StdFst> it(graph, s); !it.Done(); it.Next()) {
      arcs.emplace_back(it.Value().ilabel, it.Value().olabel, it.Value().nextstate);
    }
  }
  EXPECT_EQ(arcs, (std::vector<std::tuple<int, int, int>>{{1, 11, 2}, {2, 12, 3}, {3, 13, 4}, {0, 14, 5}, {0, 15, 1}}));
}

// Built by hand: begin, branching, over-long and dead-end paths.
TEST_F(OovFstTest, ReadingBackBranchesAndOverLongPaths) {
  fst::StdVectorFst graph;
  // Adds one arc to a new state and returns that state, so calls chain into a path. The weight 0
  // is One in the tropical semiring.
  const auto add = [&graph](int from, int in, int out) {
    const int to = graph.AddState();
    graph.AddArc(from, fst::StdArc(in, out, 0, to));
    return to;
  };
  graph.SetStart(graph.AddState());
  // A word of only the begin label: no entry.
  const int quiet = add(0, 0, 1);
  // The walk collects label 101 here, but without letters there is no word to file it under, so it
  // is dropped without a log line.
  add(add(quiet, 101, 0), 0, 2);
  // A path of kMaxOovPathArcs arcs without an end label.
  int state = add(0, 0, 1);
  // The begin arc has depth 0, so the last of these arcs stands at depth 30000, where an arc other
  // than the end marker is refused. The length is therefore reported, not the dead end behind it.
  for (int i = 0; i < ravix::kMaxOovPathArcs; ++i) state = add(state, 101, 10);
  // A dead end.
  add(add(0, 0, 1), 101, 11);
  ravix::test_support::ScopedLogSink log;
  const auto map = readBack(graph, false);
  EXPECT_TRUE(map.empty());
  int errors = 0;
  for (const auto& line : log.sink->lines()) errors += line.first == 2;
  // Level 2 is LOG_ERROR: one for the over-long path, one for the dead end and none for the empty
  // word.
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(log.sink->has("Can't read pronunciation of OOV word at model 'm1', state "));
  EXPECT_TRUE(log.sink->has("; reached maximum path length of 30000"));
  EXPECT_TRUE(log.sink->has("; path dead-ends before OOV end label. The supplemental model format may not be supported."));
}

// A file's arc may lead to a state the file does not have: that path ends
// there as a dead end, and the others are read.
TEST_F(OovFstTest, AnArcToAMissingStateIsADeadEnd) {
  fst::StdVectorFst graph;
  graph.SetStart(graph.AddState());
  const int begin = graph.AddState(), end = graph.AddState(), final = graph.AddState();
  graph.AddArc(0, fst::StdArc(0, 1, 0, begin));
  // The graph has only the states 0 to 3. This arc comes before the valid one, so the test also
  // shows that the walk goes on after a bad branch.
  graph.AddArc(begin, fst::StdArc(101, 12, 0, 1000));
  graph.AddArc(begin, fst::StdArc(101, 12, 0, end));
  graph.AddArc(end, fst::StdArc(0, 2, 0, final));
  graph.SetFinal(final, fst::TropicalWeight::One());
  ravix::test_support::ScopedLogSink log;
  const auto map = readBack(graph, false);
  EXPECT_EQ(map.at("c"), (std::vector<srgs::Pronunciation>{{{"k", 1}}}));
  EXPECT_TRUE(log.sink->has("Can't read pronunciation of OOV word at model 'm1', state 1000; path dead-ends before OOV "
                            "end label. The supplemental model format may not be supported."));
}

}  // namespace
