/*
 * Checks a matcher that reads a word-level FST one subword at a time, over a toy grammar compiled
 * from text in the fixture. A test sets a state, calls Find with a piece or the word-end label,
 * and follows the nextstate of the resulting arc, which is the id of a record the matcher keeps.
 * Part of a word's cost is charged ahead while the word is being spelled and the rest is settled
 * at its end, so path totals are compared with the word arcs. What happens when no word continues
 * depends on the backoff policy given at construction.
 */
#include "ravix/decoder/subword_rescorer_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <boost/make_shared.hpp>
#include <map>

#include "fst_lm_fixture.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstTools;
using test_support::ThrownText;

// One past the last index of the subword list, so it clashes with no piece.
constexpr int32_t kWordEnd = 5;
constexpr int32_t kPhi = 9;
const float kInf = std::numeric_limits<float>::infinity();

// Words keyed in text order, so that label order is text order; "~phi"
// sorts last. State 0 spells every word to state 1; state 1 knows only
// "b" and backs off to 0 over the failure arc.
const char kWords[] =
    "0 1 1 1 1.0\n"   // a
    "0 1 2 2 2.0\n"   // ab
    "0 1 3 3 3.0\n"   // abc
    "0 2 4 4 0.5\n"   // b
    "1 2 4 4 0.25\n"  // b
    "1 0 9 9 0.75\n"  // ~phi
    "1 0.5\n2 0\n";

class SubwordRescorerMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    words_ = tools_.symbols("words", {{"<eps>", 0}, {"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"~phi", 9}});
    fst_ = FstTools::read(tools_.compile("g", kWords, words_, words_));
    ASSERT_TRUE(fst_);
  }

  // Reads fst_ at the moment of the call, so a test can swap in another grammar first.
  std::unique_ptr<SubwordRescorerMatcher> make(SubwordBackoffPolicy policy = SubwordBackoffPolicy::BACKOFF_TO_START_STATE,
                                               const std::string& accumulator = "tropical_plus") {
    return std::make_unique<SubwordRescorerMatcher>(fst_, fst::MATCH_INPUT, kPhi, kWordEnd, 0, subwords_, nullptr,
                                                    accumulator, policy);
  }

  // The single arc a label gives from `state`.
  static fst::StdArc only(SubwordRescorerMatcher& m, int32_t state, int32_t label) {
    m.SetState(state);
    EXPECT_TRUE(m.Find(label));
    EXPECT_EQ(m.arcs().size(), 1u);
    // EXPECT lets the run go on after a failure, so an empty result must not reach front().
    return m.arcs().empty() ? fst::StdArc() : m.arcs().front();
  }

  FstTools tools_;
  std::string words_;
  boost::shared_ptr<fst::StdVectorFst> fst_;
  // A piece's label is its index here. "x" occurs in no word of the grammar and serves as the
  // piece that cannot continue one.
  std::shared_ptr<const std::vector<std::string>> subwords_ =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"<eps>", "a", "b", "c", "x"});
};

TEST_F(SubwordRescorerMatcherTest, SpellingAWordCostsExactlyItsArc) {
  const std::map<std::vector<int32_t>, float> spellings = {
      {{1}, 1.0f}, {{1, 2}, 2.0f}, {{1, 2, 3}, 3.0f}, {{2}, 0.5f}};
  for (const auto& [pieces, weight] : spellings) {
    // A fresh matcher each: a record keeps the costs of its first path.
    auto m = make();
    int32_t state = m->startState();
    float total = 0.0f;
    for (int32_t piece : pieces) {
      const fst::StdArc arc = only(*m, state, piece);
      EXPECT_EQ(arc.ilabel, piece);
      EXPECT_EQ(m->finalCost(arc.nextstate), kInf) << "inside a word";
      total += arc.weight.Value();
      state = arc.nextstate;
    }
    // The pieces have charged an estimate and the word-end arc carries the difference, so that
    // "abc" comes to 3 in total, the cost of its arc in the grammar.
    const fst::StdArc end = only(*m, state, kWordEnd);
    total += end.weight.Value();
    EXPECT_NEAR(total, weight, 1e-5) << pieces.size();
    // A prefix length of 0 marks a word boundary: the next piece begins a new word.
    EXPECT_EQ(m->record(end.nextstate).prefixLength, 0);
    EXPECT_FLOAT_EQ(m->record(end.nextstate).baseCost, weight);
  }
}

TEST_F(SubwordRescorerMatcherTest, LookAheadChargesTheShareOfTheBestWordOfTheRange) {
  auto m = make();
  // "a" reads 1 of at most 3 characters of a range whose best word costs 1.
  const fst::StdArc a = only(*m, m->startState(), 1);
  EXPECT_FLOAT_EQ(a.weight.Value(), 1.0f / 3.0f);
  const fst::StdArc ab = only(*m, a.nextstate, 2);
  // For "ab" the range holds ab and abc: the best cost is 2 and 2 of at most 3 characters are
  // read, so 4/3 is due. The arc itself holds just what is missing from the 1/3 already paid,
  // which is 1.
  EXPECT_FLOAT_EQ(a.weight.Value() + ab.weight.Value(), 2.0f * 2.0f / 3.0f);
  // Two paths to the same record share it (and its costs).
  EXPECT_EQ(only(*m, m->startState(), 1).nextstate, a.nextstate);
}

TEST_F(SubwordRescorerMatcherTest, LogPlusLookAheadOfTwoEqualWords) {
  // Both members are replaced before make() reads fst_.
  words_ = tools_.symbols("w2", {{"<eps>", 0}, {"abcd", 1}, {"abce", 2}});
  fst_ = FstTools::read(tools_.compile("g2", "0 1 1 1 1\n0 1 2 2 1\n1\n", words_, words_));
  auto m = make(SubwordBackoffPolicy::BACKOFF_TO_START_STATE, "log_plus");
  // Two words of cost 1 combine to 1 - ln 2, about 0.307. One of four characters has been read, so
  // a quarter of that, about 0.077, is charged.
  EXPECT_NEAR(only(*m, m->startState(), 1).weight.Value(), (1.0f - std::log(2.0f)) / 4.0f, 1e-6);
  EXPECT_NEAR(logPlusCosts(1.0f, 1.0f), 1.0f - std::log(2.0f), 1e-6);
  // An infinite cost stands for no word at all and leaves the other cost unchanged.
  EXPECT_FLOAT_EQ(logPlusCosts(kInf, 2.0f), 2.0f);
}

TEST_F(SubwordRescorerMatcherTest, BackoffPolicies) {
  {
    auto m = make(SubwordBackoffPolicy::BACKOFF_TO_START_STATE);
    const fst::StdArc a = only(*m, m->startState(), 1);
    const fst::StdArc dead = only(*m, a.nextstate, 4);  // "ax" continues nothing
    EXPECT_EQ(dead.nextstate, m->startState());
    // Going back to the start refunds what the unfinished word was charged, so the abandoned
    // prefix adds nothing to the path.
    EXPECT_FLOAT_EQ(dead.weight.Value(), -(0.0f + a.weight.Value()));
    // Epsilon inside a word: only the policy's arc.
    EXPECT_EQ(only(*m, a.nextstate, 0).nextstate, m->startState());
  }
  {
    auto m = make(SubwordBackoffPolicy::STAY_IN_CURRENT_STATE);
    const fst::StdArc a = only(*m, m->startState(), 1);
    EXPECT_EQ(only(*m, a.nextstate, 4).nextstate, a.nextstate);
  }
  {
    auto m = make(SubwordBackoffPolicy::FOLLOW_PHI_LABELS);
    // After "b" at the start, state 2; then "b" again: state 2 has no arcs.
    const fst::StdArc b = only(*m, m->startState(), 2);
    const fst::StdArc end = only(*m, b.nextstate, kWordEnd);
    EXPECT_EQ(m->record(end.nextstate).fstState, 2);
    EXPECT_EQ(only(*m, end.nextstate, 1).nextstate, m->startState()) << "no failure arc: back to the start";
    // From FST state 1 (after "a"), "c" continues nothing: the failure arc.
    const fst::StdArc a = only(*m, m->startState(), 1);
    // The word "a" ends in FST state 1, where "b" is the one word that can start and the failure
    // arc leads back to state 0 for 0.75.
    const fst::StdArc aEnd = only(*m, a.nextstate, kWordEnd);
    const fst::StdArc phi = only(*m, aEnd.nextstate, 3);
    EXPECT_FLOAT_EQ(phi.weight.Value(), 0.75f);
    // The failure arc's target is the start record, which keeps its costs.
    EXPECT_EQ(phi.nextstate, m->startState());
    // The 0.75 sits on the arc and is not added to the record, which other paths share.
    EXPECT_FLOAT_EQ(m->record(phi.nextstate).baseCost, 0.0f);
  }
}

TEST_F(SubwordRescorerMatcherTest, WordEndAndEpsilonAtAWordBoundary) {
  auto m = make();
  m->SetState(m->startState());
  m->Find(kWordEnd);
  // No empty word: the backoff arc.
  ASSERT_EQ(m->arcs().size(), 1u);
  EXPECT_EQ(m->arcs()[0].nextstate, m->startState());
  EXPECT_FLOAT_EQ(m->arcs()[0].weight.Value(), -0.0f);
  // State 0 of the grammar has no final weight, while state 1, where the word "a" ends, has 0.5.
  EXPECT_FLOAT_EQ(m->finalCost(m->startState()), kInf);
  const fst::StdArc a = only(*m, m->startState(), 1);
  const fst::StdArc end = only(*m, a.nextstate, kWordEnd);
  EXPECT_FLOAT_EQ(m->finalCost(end.nextstate), 0.5f);
}

TEST_F(SubwordRescorerMatcherTest, Failures) {
  auto m = make();
  // A fresh matcher holds one record, the start with id 0, so 7 is out of range.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { m->SetState(7); }),
            "Got state 7 but the table only has states up to id 0. at decoder/subword_rescorer_matcher:187");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { m->Find(-3); }), "negative arc support is not implemented yet");
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { m->Find(42); }).rfind("other", 0), std::string::npos);
  EXPECT_EQ(ThrownText<std::domain_error>([&] { SubwordRange(3, 2); }),
            "Cannot construct a Range with invalid range start: 3 end: 2");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { make(SubwordBackoffPolicy::BACKOFF_TO_START_STATE, "max"); }),
            "assertion \"accumulatorType == \"tropical_plus\" || accumulatorType == \"log_plus\"\" failed at "
            "decoder/subword_rescorer_matcher:125");
  // A copy, so that the fixture's FST keeps its property. The arcs stay in order; clearing the bit
  // makes the property unknown, and a query that does not compute it then reports false.
  auto unsorted = boost::shared_ptr<fst::StdVectorFst>(new fst::StdVectorFst(*fst_));
  unsorted->SetProperties(0, fst::kILabelSorted);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              SubwordRescorerMatcher(unsorted, fst::MATCH_INPUT, -1, kWordEnd, 0, subwords_, nullptr, "tropical_plus",
                                     SubwordBackoffPolicy::BACKOFF_TO_START_STATE);
            }),
            "assertion \"mFst->Properties(true_prop, false)\" failed at decoder/subword_rescorer_matcher:108");
  EXPECT_EQ(subwordBackoffPolicyOf("follow_phi_labels"), SubwordBackoffPolicy::FOLLOW_PHI_LABELS);
  EXPECT_THROW(subwordBackoffPolicyOf("sideways"), std::invalid_argument);
}

TEST_F(SubwordRescorerMatcherTest, CopiesStartWithOnlyTheStartRecord) {
  auto m = make();
  // Gives the original a second record, which the copy must not take over.
  only(*m, m->startState(), 1);
  std::unique_ptr<SubwordRescorerMatcher> copy(m->Copy());
  EXPECT_EQ(copy->numStates(), 1u);
  fst::StateDescription d;
  copy->DescribeState(0, nullptr, &d);
  EXPECT_EQ(d.Name(), std::optional<std::string>("<SubwordRescorerMatcher>"));
}

}  // namespace
}  // namespace ravix
