/*
 * Checks the hashed, quantised n-gram model against the small trigram automaton it is built from.
 * The fixture compiles that automaton and builds the model from it, and each test wraps the model
 * in its own walker with its own set of known states. One test compares random word sequences with
 * a back-off walk done by an outside script; the others pin hand-worked costs, state descriptions
 * and the batch interface. States become known as queries reach them and can be forgotten again,
 * so the expected state counts depend on the calls made before them.
 */
#include "ravix/decoder/ravix_dash_hash_lm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "dash_test_model.h"
#include "ravix/decoder/lm_arc_types.h"
#include "ravix/decoder/walked_lm.h"

namespace ravix {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

class RavixDashHashLmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fst_ = fsts_.compile("trigram", test_support::dashTrigramText());
    // ASSERT leaves SetUp here, before the null pointer would be dereferenced.
    ASSERT_TRUE(fst_);
    model_ = test_support::buildDashModel(*fst_);
  }

  // The model's cost of each word of `words` from the start, ending after
  // an impossible word.
  std::vector<float> walk(RavixDashHashLm& lm, const std::vector<int32_t>& words) {
    std::vector<float> costs;
    lm.setState(lm.getStart());
    for (const int32_t w : words) {
      const LmTransition t = lm.transition(w);
      costs.push_back(t.cost);
      // The infinite cost is recorded before the walk stops, so the result can be shorter than the
      // words. The words 2 1 3 give {4.0, infinity}, and 3 is not asked.
      if (t.nextState == -1) break;
      // transition() only answers and does not move the model, so the walk has to set the next
      // state itself.
      lm.setState(t.nextState);
    }
    return costs;
  }

  test_support::CompiledFsts fsts_;
  std::shared_ptr<const fst::StdVectorFst> fst_;
  boost::shared_ptr<compact::fstext::DashHashNgramQuantLm> model_;
};

TEST_F(RavixDashHashLmTest, RandomSequencesCostWhatABackoffWalkOverTheFstGives) {
  std::mt19937 random(11);
  std::vector<std::vector<int32_t>> sequences;
  std::ostringstream text;
  for (int n = 0; n < 200; ++n) {
    std::vector<int32_t> words(1 + random() % 8);
    // Draws from the words 1 to 3. The fixed generator seed repeats the same sequences in each run
    // with the same library.
    for (int32_t& w : words) w = 1 + static_cast<int32_t>(random() % 3);
    for (const int32_t w : words) text << w << ' ';
    text << '\n';
    sequences.push_back(words);
  }
  const std::string printed = fsts_.folder() + "/trigram.txt.printed";
  const std::string queries = fsts_.folder() + "/sequences.txt";
  std::ofstream(printed) << fsts_.print("trigram");
  std::ofstream(queries) << text.str();
  const auto reference = port::testing::runProgram(
      "/usr/bin/python3", {LM_MODELS_TEST_DIR "/backoff_walk.py", printed, std::to_string(test_support::kDashBackoffLabel),
                           "0", queries}, "", true);
  ASSERT_EQ(reference.code, 0) << reference.output;

  RavixDashHashLm lm(model_, "trigram");
  std::istringstream lines(reference.output);
  std::string line;
  size_t checked = 0, impossible = 0;
  for (const auto& words : sequences) {
    // The script prints one line per sequence in the order of the query file, which is what pairs
    // the two.
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    std::vector<float> expected;
    std::string field;
    while (fields >> field) expected.push_back(field == "inf" ? kInf : std::stof(field));
    const std::vector<float> costs = walk(lm, words);
    ASSERT_EQ(costs.size(), expected.size()) << line;
    for (size_t i = 0; i < costs.size(); ++i) {
      // Infinity needs an exact comparison: the difference of two infinities is NaN, which
      // EXPECT_NEAR does not accept.
      if (expected[i] == kInf) {
        EXPECT_EQ(costs[i], kInf);
        ++impossible;
      } else {
        EXPECT_NEAR(costs[i], expected[i], 1e-4) << line;
      }
      ++checked;
    }
  }
  // Every sequence gives at least one cost, so 200 would be reached even if each walk broke off at
  // once. More than 400 means over two costs per sequence on average.
  EXPECT_GT(checked, 400u);
}

TEST_F(RavixDashHashLmTest, BackoffAddsItsWeightAndKeepsTheStatesItReaches) {
  RavixDashHashLm lm(model_, "trigram");
  EXPECT_EQ(lm.numKnownStates(), 1u);
  // Start -2-> (back-off 0.5) unigram -2-> {2}.
  const LmTransition two = lm.transition(2);
  EXPECT_NEAR(two.cost, 0.5f + 3.5f, 1e-4);
  EXPECT_EQ(lm.getState(), lm.getStart());
  EXPECT_EQ(lm.numKnownStates(), 3u);  // start, unigram, {2}
  EXPECT_NEAR(lm.finalCost(two.nextState), 7.0f, 1e-4);
  // No order continues {2} with 1, and the unigram state has no back-off.
  lm.setState(two.nextState);
  const LmTransition none = lm.transition(1);
  EXPECT_EQ(none.cost, kInf);
  EXPECT_EQ(none.nextState, -1);
  // {1} -3-> (back-off 0) unigram -3-> {3}.
  lm.setState(lm.getStart());
  lm.setState(lm.transition(1).nextState);
  const LmTransition three = lm.transition(3);
  EXPECT_NEAR(three.cost, 4.0f, 1e-4);
  // The two states added are {1} and {3}; the start, the unigram state and {2} were known already,
  // and passing through the unigram state again adds nothing.
  EXPECT_EQ(lm.numKnownStates(), 5u);
}

TEST_F(RavixDashHashLmTest, DescriptionsNameTheContextLength) {
  RavixDashHashLm lm(model_, "trigram");
  const LmTransition one = lm.transition(1);
  lm.setState(one.nextState);
  const LmTransition two = lm.transition(2);
  struct Case {
    int32_t state;
    std::string text;
  };
  // The name counts the word to come as well: the state after 1 holds one word of context and is a
  // bigram state, the one after 1 2 holds two and is a trigram state.
  for (const Case& c : {Case{one.nextState, "bigram"}, Case{two.nextState, "trigram"},
                        Case{424242, "<RavixDashHashLm: state ID not found!>"}}) {
    fst::StateDescription description;
    lm.describeState(c.state, nullptr, &description, false);
    EXPECT_EQ(description.Name(), std::optional<std::string>("trigram"));
    ASSERT_EQ(description.NumChildren(), 1u) << c.text;
    EXPECT_EQ(*description.GetChild(0).message, c.text);
  }
  fst::StateDescription none;
  // The id -1 of an impossible transition adds no child at all, unlike an unknown id, which gets
  // the not-found text.
  lm.describeStateDetails(-1, &none);
  EXPECT_EQ(none.NumChildren(), 0u);
  // Describing an unknown id did not make it known.
  EXPECT_EQ(lm.numKnownStates(), 3u);
  EXPECT_EQ(RavixDashHashLmContextLengthSDAT::instance().separator(), "--#");
}

TEST_F(RavixDashHashLmTest, RetainStatesForgetsTheOthers) {
  RavixDashHashLm lm(model_, "trigram");
  const LmTransition one = lm.transition(1);
  // The start state gets no special treatment: it is not in the set, so it is forgotten too.
  lm.retainStates({one.nextState});
  EXPECT_EQ(lm.numKnownStates(), 1u);
  fst::StateDescription description;
  lm.describeStateDetails(lm.getStart(), &description);
  EXPECT_EQ(*description.GetChild(0).message, "<RavixDashHashLm: state ID not found!>");
  lm.retainStates({});
  EXPECT_EQ(lm.numKnownStates(), 0u);
  // A query about a forgotten state makes it known again, so the count returns to 1.
  lm.finalCost(lm.getStart());
  EXPECT_EQ(lm.numKnownStates(), 1u);
}

TEST_F(RavixDashHashLmTest, AnIdAskedBeforeTheWalkReachesItLeavesTheWalkTheModelsAnswers) {
  RavixDashHashLm reference(model_, "trigram");
  const LmTransition two = reference.transition(2);
  // The same queries, once a model was asked about the states the back-off
  // walk from the start reaches (the unigram state among them) before it
  // handed them out; and again, from the states it keeps.
  for (int32_t asked = 0; asked < 64; ++asked) {
    RavixDashHashLm lm(model_, "trigram");
    // The answer is of no interest; the call only puts an id into the model before the walk gets
    // there.
    lm.finalCost(asked);
    for (int round = 0; round < 2; ++round) {
      lm.setState(lm.getStart());
      const LmTransition again = lm.transition(2);
      EXPECT_EQ(again.cost, two.cost) << asked;
      // The ids must match as well as the costs, so an early question may not change how states
      // are numbered.
      EXPECT_EQ(again.nextState, two.nextState) << asked;
    }
  }
}

struct NeverForgettingKind {
  static const char* kindName() { return RavixDashHashLm::kindName(); }
  static constexpr bool kRetainsStates = false;
};

struct DashKind {
  static const char* kindName() { return RavixDashHashLm::kindName(); }
  static constexpr bool kRetainsStates = true;
};

TEST_F(RavixDashHashLmTest, LanguageModelTableAnswersBatchesAsSingleQueries) {
  auto lm = makeWalkedLanguageModel<DashKind>(std::make_unique<RavixDashHashLm>(model_, "trigram"));
  EXPECT_EQ(lm->name(), "dash-hash-ngram");
  EXPECT_FALSE(lm->singleState());
  const int32_t start = lm->start();
  lm->setCurrentState(start);
  const rescore::Transition one = lm->transition(1);
  // The transition results form one flat list in query order: start with 1, start with 2, then the
  // state after 1 with 2. Index 2 is therefore the cost of word 2 after word 1. Final costs come
  // in a list of their own.
  const BatchQueryResult batch = lm->query({{{start, {1, 2}}, {one.nextState, {2}}}, {one.nextState}});
  ASSERT_EQ(batch.transitionResults.size(), 3u);
  EXPECT_EQ(batch.transitionResults[0].nextState, one.nextState);
  EXPECT_NEAR(batch.transitionResults[2].cost, 0.7f, 1e-4);
  EXPECT_NEAR(batch.finalCosts[0], 6.0f, 1e-4);
}

TEST_F(RavixDashHashLmTest, OnlyAKindThatNeverForgetsKeepsEveryStateItHandedOut) {
  // Forgetting on request, the model may have to bring a state back.
  EXPECT_FALSE(makeWalkedLanguageModel<DashKind>(std::make_unique<RavixDashHashLm>(model_, "trigram"))->keepsEveryState());
  EXPECT_TRUE(
      makeWalkedLanguageModel<NeverForgettingKind>(std::make_unique<RavixDashHashLm>(model_, "trigram"))->keepsEveryState());
}

}  // namespace
}  // namespace ravix
