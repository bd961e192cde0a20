/*
 * Checks a language model that makes a nondeterministic FST with epsilons look deterministic by
 * giving an id to each weighted set of FST states. A transition returns the cost of the best path
 * and leaves the rest as differences within the set, so sentence costs must equal those of a
 * reference search. Random graphs check that for plain and phi matchers, and one small
 * hand-written graph checks set ids, rounding, pruning and final costs. The remaining tests cover
 * state descriptions, error texts, the batched language model interface and the arc types used in
 * descriptions.
 */
#include "ravix/decoder/generic_fst_lm.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "fst_lm_fixture.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/decoder/rescoring_replace_matcher.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstTools;
using test_support::TestRandom;
using test_support::ThrownText;

// Stands for no path: the cost of a missing transition and, by default, of a state that isn't
// final.
const float kInf = std::numeric_limits<float>::infinity();

// Adds up the transition costs and the final cost of the last state. getTransition answers from
// the state set last and does not move it, hence the setState before each word. A word with no
// transition ends the walk with kInf, so a rejected sentence compares equal to a reference with no
// path.
template <class M>
float sentenceCost(GenericFstLm<M>& lm, const std::vector<int32_t>& words) {
  int32_t state = lm.getStart();
  float total = 0.0f;
  for (int32_t w : words) {
    lm.setState(state);
    const rescore::Transition t = lm.getTransition(w);
    if (t.nextState == rescore::NO_STATE_ID) return kInf;
    EXPECT_EQ(t.label, w);
    total += t.cost;
    state = t.nextState;
  }
  return total + lm.getFinal(state);
}

// Infinite costs are handled apart because the difference of two infinities is not a number, which
// no tolerance can judge.
void expectSameCost(float expected, float got, const std::string& what) {
  if (std::isinf(expected)) {
    EXPECT_TRUE(std::isinf(got)) << what << ": " << got;
  } else {
    EXPECT_NEAR(expected, got, 1e-3) << what;
  }
}

// Even states take words (and may have epsilons to odd states); odd states
// take words only, so no epsilon target is ever expanded before its best
// cost is known.
std::string randomEpsilonText(TestRandom& random, int32_t vocab, int32_t states) {
  // Writes the OpenFst text format: five fields make an arc, two a final state. A state may have
  // several arcs for one word, which is the nondeterminism the model has to merge.
  std::ostringstream text;
  for (int32_t s = 0; s < states; ++s) {
    for (int32_t w = 1; w <= vocab; ++w) {
      const int arcs = random.below(3);
      for (int k = 0; k < arcs; ++k) {
        text << s << " " << random.below(states) << " " << w << " " << w << " " << random.cost() << "\n";
      }
    }
    if (s % 2 == 0) {
      for (int k = random.below(3); k > 0; --k) {
        // 1 + 2k is odd for any k; with 12 states k is drawn below 6. As odd states get no
        // epsilons, a chain of them ends after one step.
        text << s << " " << (1 + 2 * random.below(states / 2)) << " 0 0 " << random.cost() << "\n";
      }
    }
    if (random.below(3) == 0) text << s << " " << random.cost() << "\n";
  }
  return text.str();
}

class GenericFstLmTest : public ::testing::Test {
 protected:
  FstTools tools_;
};

TEST_F(GenericFstLmTest, EqualsComposeAndShortestPath) {
  TestRandom random(7);
  // Both rounds draw from the same generator, so their graphs differ, and the round number keeps
  // the compiled files apart. Within a round one model serves all the sentences, so sets
  // registered by one are met again by the next.
  for (int round = 0; round < 2; ++round) {
    const std::string path = tools_.compile("g" + std::to_string(round), randomEpsilonText(random, 5, 12));
    GenericFstLm<SortedRescoringMatcher> lm(
        boost::make_shared<SortedRescoringMatcher>(FstTools::read(path), fst::MATCH_INPUT));
    for (const auto& sentence : test_support::randomSentences(random, 5, 5, 5)) {
      expectSameCost(tools_.referenceCost(path, sentence), sentenceCost(lm, sentence), "round " + std::to_string(round));
    }
  }
}

TEST_F(GenericFstLmTest, PhiInstanceEqualsTheBackoffWalk) {
  TestRandom random(11);
  // Lies well above the eight words, so no word is taken for the backoff label. The graph, the
  // reference walk and the matcher must all be given the same value.
  constexpr int32_t kPhi = 50;
  const std::string path = tools_.compile("b", test_support::randomBackoffText(random, 8, 15, kPhi));
  const auto sentences = test_support::randomSentences(random, 8, 20, 6);
  const std::vector<float> expected = tools_.backoffWalk(path, "phi", kPhi, sentences);
  // Fatal, since the loop below indexes both vectors together.
  ASSERT_EQ(expected.size(), sentences.size());
  GenericFstLm<PhiRescoringMatcher> lm(
      boost::make_shared<PhiRescoringMatcher>(FstTools::read(path), fst::MATCH_INPUT, kPhi));
  for (size_t i = 0; i < sentences.size(); ++i) expectSameCost(expected[i], sentenceCost(lm, sentences[i]), "phi");
}

// State 0: word 1 to states 3 (0) and 4 (1); word 2 the same within the
// rounding; word 3 to 4 beyond it; word 5 back to 0; word 6 to 10, 11, 12
// (0.3, 0.1, 0.2), 11 with an epsilon to 13. State 3 is final.
const char kSets[] =
    "0 3 1 1 0\n0 4 1 1 1\n0 3 2 2 0\n0 4 2 2 1.0002\n0 3 3 3 0\n0 4 3 3 1.01\n0 0 5 5 0.5\n"
    "0 10 6 6 0.3\n0 11 6 6 0.1\n0 12 6 6 0.2\n11 13 0 0 0.5\n3 0.25\n";

TEST_F(GenericFstLmTest, StateSetIds) {
  auto matcher = boost::make_shared<SortedRescoringMatcher>(FstTools::read(tools_.compile("s", kSets)),
                                                            fst::MATCH_INPUT);
  GenericFstLm<SortedRescoringMatcher> lm(matcher);
  // Set once for all the queries below, as getTransition leaves the current state alone.
  lm.setState(lm.getStart());
  const rescore::Transition one = lm.getTransition(1);
  const rescore::Transition two = lm.getTransition(2);
  const rescore::Transition three = lm.getTransition(3);
  // In steps of 1/1024 state 4 is at 1024 for word 1 and at 1024.2 for word 2, which rounds to the
  // same. For word 3 it is at 1034.24, so that set gets its own id.
  EXPECT_EQ(one.nextState, two.nextState) << "equal after rounding to 1/1024";
  EXPECT_NE(one.nextState, three.nextState);
  const rescore::Transition back = lm.getTransition(5);
  // Word 5 leads back to FST state 0 alone, the same content as the start, yet gets a new id. From
  // then on that set is registered, and asking again returns it.
  EXPECT_NE(back.nextState, 0) << "the start set is not registered";
  EXPECT_FLOAT_EQ(back.cost, 0.5f);
  EXPECT_EQ(lm.getTransition(5).nextState, back.nextState);
  const rescore::Transition none = lm.getTransition(4);
  EXPECT_EQ(none.nextState, rescore::NO_STATE_ID);
  EXPECT_EQ(none.cost, kInf);
  EXPECT_EQ(none.label, 4);
  // Default pruning keeps everything.
  const rescore::Transition six = lm.getTransition(6);
  // The cheapest of 0.3, 0.1 and 0.2 becomes the transition's cost, leaving states 10, 11 and 12
  // at 0.2, 0 and 0.1. The epsilon from 11 adds state 13 as the fourth member.
  EXPECT_FLOAT_EQ(six.cost, 0.1f);
  EXPECT_EQ(lm.stateSet(six.nextState).size(), 4u);
  // State 3 is in the set at 0 and final at 0.25; state 4 is not final and adds nothing. Word 6
  // reaches no final state at all, so its final cost is infinite.
  EXPECT_FLOAT_EQ(lm.getFinal(one.nextState), 0.25f);
  EXPECT_EQ(lm.getFinal(six.nextState), kInf);

  // At most one state is kept, and 7.5 replaces infinity as the cost of ending in a set with no
  // final state. The limit applies before the epsilons are followed, so state 13 comes on top of
  // it.
  GenericFstLm<SortedRescoringMatcher> capped(matcher, 1, 7.5f);
  capped.setState(capped.getStart());
  const StateSet& kept = capped.stateSet(capped.getTransition(6).nextState);
  ASSERT_EQ(kept.size(), 2u) << "the best one, then its closure";
  EXPECT_EQ(kept[0].state, 11);
  EXPECT_EQ(kept[1].state, 13);
  EXPECT_FLOAT_EQ(capped.getFinal(capped.getTransition(6).nextState), 7.5f) << "the configured non-final cost";

  // The -1 lifts the limit on the count and leaves only the beam. State 10 at 0.3 is beyond 0.25,
  // while 11 and 12 stay. State 13 costs 0.6 in all but is added after pruning, so it still
  // counts.
  GenericFstLm<SortedRescoringMatcher> beamed(matcher, -1, kInf, 0.15f);
  beamed.setState(beamed.getStart());
  EXPECT_EQ(beamed.stateSet(beamed.getTransition(6).nextState).size(), 3u) << "0.3 is beyond 0.1 + 0.15";
}

TEST(GenericFstLmSets, EqualityIsPositionalAndRounded) {
  using generic_fst_lm::sameSet;
  using generic_fst_lm::setHash;
  const StateSet a{{1, 0.0f}, {2, 1.0f}};
  // 1 + 1/4096 is 1024.25 steps and rounds to 1024, but 1 + 1/512 is 1026 steps and differs.
  EXPECT_TRUE(sameSet(a, StateSet{{1, 0.0f}, {2, 1.0f + 1.0f / 4096}}));
  EXPECT_FALSE(sameSet(a, StateSet{{1, 0.0f}, {2, 1.0f + 1.0f / 512}}));
  EXPECT_FALSE(sameSet(a, StateSet{{2, 1.0f}, {1, 0.0f}}));
  EXPECT_NE(setHash(a), setHash(StateSet{{2, 1.0f}, {1, 0.0f}}));
  // Only the states enter the hash, in order: 1 * 23531 + 2 = 23533, and 47063 when reversed. With
  // the costs left out, two sets that are equal after rounding can't hash differently.
  EXPECT_EQ(setHash(a), 1u * 23531u + 2u);
  // Keeps two of three: state 4 at 0.2 is best, and 3 beats 5 at the same 0.5. The sort before the
  // checks means they don't depend on the order prune leaves.
  StateSet ties{{5, 0.5f}, {3, 0.5f}, {4, 0.2f}};
  EXPECT_TRUE(generic_fst_lm::prune(ties, 2, kInf));
  std::sort(ties.begin(), ties.end(), generic_fst_lm::better);
  EXPECT_EQ(ties[0].state, 4);
  EXPECT_EQ(ties[1].state, 3) << "ties go to the lower state";
}

TEST_F(GenericFstLmTest, DescriptionsAndFailures) {
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [] { GenericFstLm<SortedRescoringMatcher>(boost::shared_ptr<SortedRescoringMatcher>()); }),
            "assertion \"!!mMatcher\" failed at decoder/generic_fst_lm:170");
  GenericFstLm<SortedRescoringMatcher> lm(
      boost::make_shared<SortedRescoringMatcher>(FstTools::read(tools_.compile("d", kSets)), fst::MATCH_INPUT));
  fst::StateDescription bad;
  // An unknown id gives a description with a message in it rather than an exception, so describing
  // never stops the caller.
  lm.describeState(99, nullptr, &bad, false);
  ASSERT_EQ(bad.NumChildren(), 1u);
  EXPECT_EQ(bad.GetChild(0).message, std::optional<std::string>("<GenericFstLm: bad state ID!>"));

  lm.setState(lm.getStart());
  const rescore::Transition one = lm.getTransition(1);
  fst::StateDescription d;
  lm.describeState(one.nextState, nullptr, &d, false);
  ASSERT_EQ(d.NumChildren(), 2u);
  // State 3 is final (0 + 0.25), state 4 is not: 3 is the best.
  EXPECT_EQ(d.GetChild(0).arcType, &GenericFstLmStateSetElementBestSDAT::instance());
  // The children follow the members of the set, and only the best one has the type that is not
  // excluded from the sub-FSTs.
  EXPECT_EQ(d.GetChild(1).arcType, &GenericFstLmStateSetElementSDAT::instance());
  EXPECT_EQ(d.FinalWeight(), fst::OptionalWeight::Value(0.25f));
  EXPECT_EQ(GenericFstLmStateSetElementBestSDAT::instance().separator(), "||*");
  EXPECT_FALSE(GenericFstLmStateSetElementBestSDAT::instance().isExcludedFromSubFsts());
  EXPECT_TRUE(GenericFstLmStateSetElementSDAT::instance().isExcludedFromSubFsts());

  // The description of the target state goes in first, and the transition's own description is
  // appended after it. Its weight is 0 because the cheapest arc for word 1 costs nothing.
  std::vector<fst::StateDescription> targets{d};
  lm.describeTransition(lm.getStart(), nullptr, 1, one.nextState, &targets, nullptr);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].Weight(), fst::OptionalWeight::Value(0.0f));
  ASSERT_EQ(targets[1].NumChildren(), 1u);
  EXPECT_EQ(targets[1].GetChild(0).arcType, &GenericFstLmStateSetElementBestSDAT::instance());
  std::vector<fst::StateDescription> none;
  // With no target description to match the set against, an entry with a message is appended
  // instead.
  lm.describeTransition(lm.getStart(), nullptr, 1, one.nextState, &none, nullptr);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].GetChild(0).message,
            std::optional<std::string>("<GenericFstLm: size of target state subset bigger than that of description!>"));
}

TEST_F(GenericFstLmTest, LanguageModelTableAndBatches) {
  auto lm = makeLanguageModel(std::make_unique<GenericFstLm<SortedRescoringMatcher>>(
      boost::make_shared<SortedRescoringMatcher>(FstTools::read(tools_.compile("t", kSets)), fst::MATCH_INPUT)));
  EXPECT_EQ(lm->name(), "Generic-fst-lm");
  EXPECT_FALSE(lm->singleState());
  BatchQuery batch;
  // Results come in the order of the words, one for each. Word 4 has no arc and keeps its place as
  // NO_STATE_ID, so word 6 stays at index 2.
  batch.transitionQueries = {{0, {1, 4, 6}}};
  batch.finalCostQueries = {0};
  const BatchQueryResult result = lm->query(batch);
  ASSERT_EQ(result.transitionResults.size(), 3u);
  EXPECT_EQ(result.transitionResults[1].nextState, rescore::NO_STATE_ID);
  EXPECT_FLOAT_EQ(result.transitionResults[2].cost, 0.1f);
  EXPECT_EQ(result.finalCosts, std::vector<float>{kInf});
  // Retaining forgets nothing: the sets keep their ids.
  lm->retain({0});
  // The set for word 6 was not in the list passed to retain, and still has its old id.
  EXPECT_EQ(lm->query(batch).transitionResults[2].nextState, result.transitionResults[2].nextState);
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

// The six answers of every arc type the finite-state LMs write, in order:
// sub-FST call, kept out of the sub-FST collection, text moves up, equal
// siblings merge, hidden, children listed without weights.
TEST(FstLmArcTypes, AnswerTheTravelogueQuestions) {
  // Holds the type by reference, so each entry must name an object that outlives the table, as the
  // instances do.
  struct Case {
    const fst::SDArcType& type;
    const char* name;
    const char* separator;
    std::vector<bool> answers;
  };
  // The four set element types differ only in their separators and the second answer, where the
  // best one alone stays in the sub-FST collection. The replacement type is the only sub-FST call,
  // and DeterministicFstLm answers no throughout.
  const std::vector<Case> cases = {
      {GenericFstLmStateSetElementBestSDAT::instance(), "GenericFstLmStateSetElementBest", "||*",
       {false, false, true, true, true, false}},
      {GenericFstLmStateSetElementPrecursorSDAT::instance(), "GenericFstLmStateSetElementPrecursor", "||+",
       {false, true, true, true, true, false}},
      {GenericFstLmStateSetElementFinalistSDAT::instance(), "GenericFstLmStateSetElementFinalist", "||f",
       {false, true, true, true, true, false}},
      {GenericFstLmStateSetElementSDAT::instance(), "GenericFstLmStateSetElement", "||",
       {false, true, true, true, true, false}},
      {RescoringReplaceMatcherReplacementSDAT::instance(), "RescoringReplaceMatcherReplacement", "->",
       {true, false, false, false, true, false}},
      {DeterministicFstLmSDAT::instance(), "DeterministicFstLm", "-DFST-", {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.name(), c.name);
    EXPECT_EQ(c.type.separator(), c.separator) << c.name;
    // The calls must stay in the order of the answers in the table, since the two vectors are
    // compared by position.
    const std::vector<bool> answers = {c.type.isSubFstCall(),       c.type.isExcludedFromSubFsts(),
                                       c.type.movesTextUp(),        c.type.mergesEqualSiblings(),
                                       c.type.isHidden(),           c.type.listsChildrenWithoutWeights()};
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

}  // namespace
}  // namespace ravix
