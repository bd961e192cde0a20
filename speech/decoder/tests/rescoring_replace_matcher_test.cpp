/*
 * Checks a matcher that expands calls from a root FST into sub-FSTs while a sentence is being
 * scored, instead of building the replaced FST beforehand. Small FSTs are compiled from text,
 * their call labels are made negative, and the parts are joined by a state table that numbers each
 * combination of call stack and inner state. A generic language model over the matcher then scores
 * sentences. The costs are compared with those of the OpenFst replace tool, with a reference walk
 * over a back-off model, or with sums worked out by hand.
 */
#include "ravix/decoder/rescoring_replace_matcher.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "fst_lm_fixture.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/decoder/generic_fst_lm.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstTools;

// Stands for a sentence that has no path, both as a result and as an expected cost.
const float kInf = std::numeric_limits<float>::infinity();

// Nonterminals 100 ($A) and 101 ($B) in the text; -2 and -3 in the
// matchers (the tools take no negative labels). The root also calls 102,
// which has no sub-FST. (A second way through $A to its final state would
// be found after that state was expanded, and the generic LM passes no
// late improvement on: the test FSTs keep to one.)
const char kRoot[] =
    "0 1 1 1 0\n0 2 100 100 0.5\n0 3 102 102 0\n1 2 101 101 0.25\n1 3 3 3 1.5\n2 3 2 2 0.125\n3 0\n";
const char kA[] = "0 1 3 3 0.5\n0 1 101 101 0.1\n1 0.25\n";
const char kB[] = "0 1 4 4 0.75\n1 0\n";

// Changes the given FST in place and returns the same object. Sorting has to follow relabelling,
// because the new labels break the order: root state 0 goes from 1, 100, 102 to 1, -2, -4 and is
// then sorted to -4, -2, 1. The matchers refuse arcs that are not marked as sorted.
boost::shared_ptr<fst::StdVectorFst> withCalls(const boost::shared_ptr<fst::StdVectorFst>& fst) {
  std::vector<std::pair<int32_t, int32_t>> pairs{{100, -2}, {101, -3}, {102, -4}};
  fst::Relabel(fst.get(), pairs, pairs);
  fst::ArcSort(fst.get(), fst::ILabelCompare<fst::StdArc>());
  return fst;
}

template <class Table>
using SortedReplaceMatcher = RescoringReplaceMatcher<SortedRescoringMatcher, SortedRescoringMatcher, Table>;

class RescoringReplaceMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rootPath_ = tools_.compile("root", kRoot);
    aPath_ = tools_.compile("a", kA);
    bPath_ = tools_.compile("b", kB);
    root_ = part(rootPath_);
    // -4 is left out on purpose, so the root keeps one call that leads nowhere.
    subFsts_ = {{-2, part(aPath_)}, {-3, part(bPath_)}};
  }

  // Reads a fresh copy each time. The file keeps its positive labels, which the command-line tools
  // still need.
  static boost::shared_ptr<SortedRescoringMatcher> part(const std::string& path) {
    return boost::make_shared<SortedRescoringMatcher>(withCalls(FstTools::read(path)), fst::MATCH_INPUT);
  }

  boost::shared_ptr<SortedReplaceMatcher<DefaultReplaceStateTableWrapper>> makeDefault() {
    return boost::make_shared<SortedReplaceMatcher<DefaultReplaceStateTableWrapper>>(
        root_, subFsts_, DefaultReplaceStateTableWrapper());
  }
  // This state table is built from the sub-FSTs, so it has to be given the same list as the
  // matcher.
  boost::shared_ptr<SortedReplaceMatcher<HashQuantReplaceStateTable>> makeRect() {
    return boost::make_shared<SortedReplaceMatcher<HashQuantReplaceStateTable>>(
        root_, subFsts_, makeHashQuantReplaceStateTable(subFsts_));
  }

  // The state must be set before collecting. Label 0 gathers the moves that use no word, which are
  // calls into and returns from sub-FSTs.
  template <class M>
  static std::vector<RescoringArc> arcs(M& m, int32_t state, int32_t label) {
    std::vector<RescoringArc> out;
    m.setState(state);
    m.collect(label, out);
    return out;
  }

  FstTools tools_;
  std::string rootPath_, aPath_, bPath_;
  boost::shared_ptr<SortedRescoringMatcher> root_;
  std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>> subFsts_;
};

// Follows one sentence word by word and adds the final cost. A word without a transition gives
// infinity at once. Ending in a state that is not final gives infinity through the sum.
template <class M>
float sentenceCost(GenericFstLm<M>& lm, const std::vector<int32_t>& words) {
  int32_t state = lm.getStart();
  float total = 0.0f;
  for (int32_t w : words) {
    // Transitions are looked up from the state set last, so this has to come before each lookup.
    lm.setState(state);
    const rescore::Transition t = lm.getTransition(w);
    if (t.nextState == rescore::NO_STATE_ID) return kInf;
    total += t.cost;
    state = t.nextState;
  }
  return total + lm.getFinal(state);
}

TEST_F(RescoringReplaceMatcherTest, GenericLmOverBothTablesEqualsFstReplace) {
  const std::string replaced = tools_.dir() + "/replaced.fst";
  // The tool takes pairs of file and label. The root's 1000 is not called by any part, and
  // "neither" turns call and return arcs into epsilons, so that they do not show up as words.
  FstTools::run("/usr/bin/fstreplace", {"--call_arc_labeling=neither", "--return_arc_labeling=neither", rootPath_,
                                        "1000", aPath_, "100", bPath_, "101", replaced});
  GenericFstLm<SortedReplaceMatcher<DefaultReplaceStateTableWrapper>> plain(makeDefault());
  GenericFstLm<SortedReplaceMatcher<HashQuantReplaceStateTable>> rect(makeRect());
  // {3, 2} goes through $A: 0.5 + 0.75 + 0.125 = 1.375. {4, 2} adds $B inside it: 0.5 + 1.1 +
  // 0.125 = 1.725. {1, 4, 2} calls $B from the root: 0.25 + 0.75 + 0.125 = 1.125. {1, 2}, {2} and
  // {4, 4, 2} have no path.
  const std::vector<std::vector<int32_t>> sentences = {{3, 2}, {4, 2}, {1, 4, 2}, {1, 3}, {1, 2}, {2}, {4, 4, 2}};
  for (const auto& sentence : sentences) {
    const float expected = tools_.referenceCost(replaced, sentence);
    const float a = sentenceCost(plain, sentence);
    const float b = sentenceCost(rect, sentence);
    // Infinite costs need their own check, since infinity minus infinity is not a number and
    // EXPECT_NEAR would fail on it.
    if (std::isinf(expected)) {
      EXPECT_TRUE(std::isinf(a) && std::isinf(b)) << sentence.size();
    } else {
      EXPECT_NEAR(a, expected, 1e-4) << sentence.size();
      EXPECT_NEAR(b, expected, 1e-4) << sentence.size();
    }
  }
}

TEST_F(RescoringReplaceMatcherTest, CallsReturnsAndPrefixes) {
  auto m = makeDefault();
  const int32_t start = m->start();
  // Root start: the call into $A (the call to -4 has no sub-FST).
  const auto calls = arcs(*m, start, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FLOAT_EQ(calls[0].cost, 0.5f);
  EXPECT_EQ(calls[0].label, 0);
  // No state inside a sub-FST is final for the whole sentence. Its own final cost comes out as the
  // cost of the return arc instead.
  EXPECT_EQ(m->finalCost(calls[0].nextState), kInf) << "inside a sub-FST";
  const int32_t aStart = calls[0].nextState;
  // $A's word 3 leads to its final state 1, which returns to root state 2.
  const auto w3 = arcs(*m, aStart, 3);
  ASSERT_EQ(w3.size(), 1u);
  const auto back = arcs(*m, w3[0].nextState, 0);
  ASSERT_EQ(back.size(), 1u);
  // This is the final cost of $A. The call arc's 0.5 was already paid on entry.
  EXPECT_FLOAT_EQ(back[0].cost, 0.25f);
  // Root state 2 has no epsilons and no return.
  EXPECT_TRUE(arcs(*m, back[0].nextState, 0).empty());
  EXPECT_TRUE(arcs(*m, back[0].nextState, 2).size() == 1u);

  // $B from the root (after word 1) and from $A: different replace states.
  const int32_t afterOne = arcs(*m, start, 1).at(0).nextState;
  // Both calls reach the start of $B, but one must return to root state 2 and the other to state 1
  // of $A. If they shared a state number, the way back would be lost.
  const auto fromRoot = arcs(*m, afterOne, 0);
  ASSERT_EQ(fromRoot.size(), 1u);
  const auto fromA = arcs(*m, aStart, 0);
  ASSERT_EQ(fromA.size(), 1u);
  EXPECT_NE(fromRoot[0].nextState, fromA[0].nextState);
  EXPECT_FALSE(m->singleState());
}

TEST_F(RescoringReplaceMatcherTest, DescribesCallLevels) {
  auto m = makeDefault();
  fst::SymbolTable names;
  names.AddSymbol("<eps>", 0);
  names.AddSymbol("$A", -2);
  names.AddSymbol("$B", -3);
  const int32_t aStart = arcs(*m, m->start(), 0).at(0).nextState;
  // Two calls deep: the root called $A, and $A called $B.
  const int32_t bInA = arcs(*m, aStart, 0).at(0).nextState;

  fst::StateDescription one;
  m->DescribeState(aStart, &names, &one);
  EXPECT_EQ(one.NumChildren(), 0u) << "one call: no child for the current part";

  fst::StateDescription two;
  m->DescribeState(bInA, &names, &two);
  // The child names the outer call, $A. The part being walked, $B, gets no child of its own.
  ASSERT_EQ(two.NumChildren(), 1u);
  EXPECT_EQ(two.GetChild(0).arcType, &RescoringReplaceMatcherReplacementSDAT::instance());
  EXPECT_EQ(two.GetChild(0).message, std::optional<std::string>("$A"));
  const auto& type = RescoringReplaceMatcherReplacementSDAT::instance();
  EXPECT_TRUE(type.isSubFstCall() && type.isHidden() && !type.movesTextUp());
  EXPECT_EQ(type.separator(), "->");

  fst::StateDescription none;
  // A state number that does not exist adds nothing and does not throw.
  m->DescribeState(-1, &names, &none);
  EXPECT_EQ(none.NumChildren(), 0u);
}

// The hash-quantised form's root walks a back-off model with its own
// lookups (here a phi-backed deterministic FST model).
TEST_F(RescoringReplaceMatcherTest, HashQuantRootEqualsTheBackoffWalk) {
  // The seed is fixed, so each run tests the same model and sentences.
  test_support::TestRandom random(3);
  constexpr int32_t kPhi = 50;
  const std::string path = tools_.compile("bo", test_support::randomBackoffText(random, 6, 10, kPhi));
  DeterministicFstLmOptions options;
  options.phiLabel = kPhi;
  auto model = boost::make_shared<DeterministicFstLm>(FstTools::read(path), options);
  auto root = boost::make_shared<HashQuantMatcher>("<HashQuantMatcher>", model, model->getStart(), 10);
  // With no sub-FSTs the replacement adds nothing, and any difference in cost has to come from the
  // root's own lookups.
  const std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>> none;
  auto matcher = boost::make_shared<HashQuantReplaceMatcher>(root, none, makeHashQuantReplaceStateTable(none));
  EXPECT_FALSE(matcher->singleState());
  GenericFstLm<HashQuantReplaceMatcher> lm(matcher);
  const auto sentences = test_support::randomSentences(random, 6, 12, 5);
  const std::vector<float> expected = tools_.backoffWalk(path, "phi", kPhi, sentences);
  // Stops here on a mismatch, because the loop indexes both lists together.
  ASSERT_EQ(expected.size(), sentences.size());
  for (size_t i = 0; i < sentences.size(); ++i) {
    const float got = sentenceCost(lm, sentences[i]);
    if (std::isinf(expected[i])) {
      EXPECT_TRUE(std::isinf(got)) << i;
    } else {
      EXPECT_NEAR(got, expected[i], 1e-4) << i;
    }
  }
  fst::StateDescription d;
  // The description works without a symbol table, and the name is the one given to the root
  // matcher above.
  matcher->DescribeState(matcher->start(), nullptr, &d);
  EXPECT_EQ(d.Name(), std::optional<std::string>("<HashQuantMatcher>"));
}

// The subword form: words spelled in subwords, also inside a sub-FST that
// the root calls by the nonterminal's text.
TEST_F(RescoringReplaceMatcherTest, SubwordFormSpellsThroughCalls) {
  auto words = std::make_shared<fst::SymbolTable>();
  // $X has key -2, the label that withCalls gives to 100. That number ties the call in the root to
  // the sub-FST passed further down.
  for (const auto& [text, key] : std::vector<std::pair<std::string, int64_t>>{
           {"<eps>", 0}, {"ab", 1}, {"c", 2}, {"$X", -2}}) {
    words->AddSymbol(text, key);
  }
  const auto load = [&](const std::string& path) {
    auto fst = withCalls(FstTools::read(path));
    // The tables are attached because the root refers to its sub-FST by text and not just by
    // number.
    fst->SetInputSymbols(words.get());
    fst->SetOutputSymbols(words.get());
    return boost::shared_ptr<const fst::StdFst>(fst);
  };
  // The root accepts "ab" at cost 1, or calls $X at 0.5. $X accepts "c" at 0.25.
  const auto root = load(tools_.compile("sr", "0 1 1 1 1\n0 1 100 100 0.5\n1 0\n"));
  const auto sub = load(tools_.compile("sx", "0 1 2 2 0.25\n1 0\n"));
  auto subwords = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"<eps>", "a", "b", "c"});
  // One past the last subword, so the end mark cannot be taken for a piece of text.
  constexpr int32_t kWordEnd = 4;
  const auto policy = SubwordBackoffPolicy::BACKOFF_TO_START_STATE;
  auto rootMatcher = boost::make_shared<SubwordMatcher>(
      "<SubwordMatcher>", std::make_unique<SubwordRescorerMatcher>(root, fst::MATCH_INPUT, -1, kWordEnd, 0, subwords,
                                                                   words, "tropical_plus", policy));
  auto subMatcher = boost::make_shared<SubwordFstRescoringMatcher>(sub, fst::MATCH_INPUT, -1, kWordEnd, 0, subwords,
                                                                   words, "tropical_plus", policy);
  auto matcher = boost::make_shared<SubwordReplaceMatcher>(
      rootMatcher, SubwordReplaceMatcher::SubFsts{{-2, subMatcher}}, DefaultReplaceStateTableWrapper());
  EXPECT_FALSE(matcher->singleState());
  GenericFstLm<SubwordReplaceMatcher> lm(matcher);
  // Pieces "a" and "b" and the end mark spell "ab", which costs 1. For "c" the call and the word
  // add up to 0.5 + 0.25 = 0.75.
  EXPECT_NEAR(sentenceCost(lm, {1, 2, kWordEnd}), 1.0f, 1e-5);
  EXPECT_NEAR(sentenceCost(lm, {3, kWordEnd}), 0.75f, 1e-5) << "through $X";
  // Without the end mark the word is not complete, so the sentence cannot end there.
  EXPECT_EQ(sentenceCost(lm, {3}), kInf) << "inside a word";
}

TEST_F(RescoringReplaceMatcherTest, UnsortedPartsAreRefused) {
  auto fst = FstTools::read(rootPath_);
  // Clears the recorded sorted flag. The constructor reads recorded properties without computing
  // them, so a missing flag is enough for a refusal.
  fst->SetProperties(0, fst::kILabelSorted);
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [&] { SortedRescoringMatcher(fst, fst::MATCH_INPUT); }),
            "assertion \"fst.Properties(true_prop, false)\" failed at decoder/rescoring_replace_matcher_util:24");
}

}  // namespace
}  // namespace ravix
