/*
 * Tests a matcher that reads a word FST either by word label or letter by letter between a start
 * and an end label, and the deterministic LM that takes the same spelling options. The fixture
 * builds one small word FST and its two symbol tables. The tests walk from state to state, feeding
 * the nextstate of one arc into the next lookup. A matcher state stands for a pair, read back with
 * pairOf(): the state in the word FST and the progress within a spelling.
 */
#include "ravix/decoder/reconcile_surface_matcher.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "fst_lm_fixture.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/fstext/reconcile_fst.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstTools;
using Matcher = fst::RavixReconcileSurfaceMatcher<fst::StdArc>;

constexpr int32_t kStart = 3;
constexpr int32_t kEnd = 4;
constexpr int32_t kPhi = 9;

// Words "ab" (1) and "c" (2); state 1 backs off to 0 over the phi label.
const char kWords[] = "0 1 1 1 0.5\n0 2 2 2 1\n1 2 2 2 0.25\n1 0 9 9 0.125\n1 0\n2 0\n";

class ReconcileSurfaceMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string words = tools_.symbols("w", {{"<eps>", 0}, {"ab", 1}, {"c", 2}, {"#phi", 9}});
    words_ = FstTools::readSymbols(words);
    surface_ = FstTools::readSymbols(
        tools_.symbols("s", {{"<eps>", 0}, {"a", 1}, {"b", 2}, {"<spell>", 3}, {"</spell>", 4}, {"#phi", 9}}));
    fst_ = FstTools::read(tools_.compile("g", kWords, words, words));
    options_.surfaceSymbols = surface_;
    options_.wordSymbols = words_;
    options_.phiLabel = kPhi;
    options_.startLabel = kStart;
    options_.endLabel = kEnd;
  }

  // Find looks in the state set last, so SetState has to come first. A label without a match gives
  // an empty vector, which the tests use to check for misses.
  static std::vector<fst::StdArc> arcs(Matcher& m, int32_t state, int32_t label) {
    std::vector<fst::StdArc> out;
    m.SetState(state);
    if (!m.Find(label)) return out;
    for (; !m.Done(); m.Next()) out.push_back(m.Value());
    return out;
  }

  FstTools tools_;
  std::shared_ptr<fst::SymbolTable> words_;
  std::shared_ptr<fst::SymbolTable> surface_;
  boost::shared_ptr<fst::StdVectorFst> fst_;
  fst::RavixReconcileSurfaceOptions options_;
};

TEST_F(ReconcileSurfaceMatcherTest, SpelledWordsMatchTheirWordArcs) {
  Matcher m(*fst_, options_);
  const int32_t s0 = fst_->Start();
  const auto open = arcs(m, s0, kStart);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].weight, fst::TropicalWeight::One());
  // at(0) throws when no arc matched, so a broken step fails here instead of reading past an empty
  // vector.
  const int32_t a = arcs(m, open[0].nextstate, 1).at(0).nextstate;
  const int32_t ab = arcs(m, a, 2).at(0).nextstate;
  EXPECT_EQ(m.pairOf(ab).first, s0) << "a spelling stays on its FST state";
  EXPECT_EQ(m.Final(ab), fst::TropicalWeight::Zero());
  const auto word = arcs(m, ab, kEnd);
  ASSERT_EQ(word.size(), 1u);
  EXPECT_EQ(word[0].ilabel, kEnd);
  // The cost of the word arc, 0.5, is paid on the end label; the start label was free.
  EXPECT_FLOAT_EQ(word[0].weight.Value(), 0.5f);
  // The pair (1, 0) is FST state 1 with no spelling open, the same state that word label 1 reaches
  // below.
  EXPECT_EQ(m.pairOf(word[0].nextstate), std::make_pair(1, 0));
  EXPECT_EQ(m.Final(word[0].nextstate), fst::TropicalWeight::One());
  // The word label itself matches as well.
  const auto direct = arcs(m, s0, 1);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].nextstate, word[0].nextstate);
}

TEST_F(ReconcileSurfaceMatcherTest, EmptyAndUnknownSpellingsFindNothing) {
  Matcher m(*fst_, options_);
  const int32_t open = arcs(m, fst_->Start(), kStart).at(0).nextstate;
  EXPECT_TRUE(arcs(m, open, kEnd).empty()) << "the empty text is no word";
  const int32_t b = arcs(m, open, 2).at(0).nextstate;
  EXPECT_TRUE(arcs(m, b, kEnd).empty()) << "\"b\" is no word";
  // Label 7 is in neither symbol table.
  EXPECT_TRUE(arcs(m, fst_->Start(), 7).empty());
}

TEST_F(ReconcileSurfaceMatcherTest, FailureLabelsInsideASpellingKeepTheNode) {
  Matcher m(*fst_, options_);
  const int32_t afterAb = arcs(m, fst_->Start(), 1).at(0).nextstate;
  const int32_t open = arcs(m, afterAb, kStart).at(0).nextstate;
  const int32_t spelled = arcs(m, open, 1).at(0).nextstate;
  // Following phi in the middle of a word backs off from FST state 1 to state 0 at cost 0.125,
  // while the letters read so far must survive.
  const auto phi = arcs(m, spelled, kPhi);
  ASSERT_EQ(phi.size(), 1u);
  EXPECT_FLOAT_EQ(phi[0].weight.Value(), 0.125f);
  EXPECT_EQ(m.pairOf(phi[0].nextstate).first, 0);
  EXPECT_EQ(m.pairOf(phi[0].nextstate).second, m.pairOf(spelled).second);
  std::unique_ptr<Matcher> copy(m.Copy());
  // The copy has to know the pairs its source has already numbered, or a state id obtained before
  // copying would lose its meaning.
  EXPECT_EQ(copy->pairOf(spelled), m.pairOf(spelled));
}

TEST_F(ReconcileSurfaceMatcherTest, DeterministicLmSpellsOverAReconciledFst) {
  auto engine = std::shared_ptr<const fst::SymbolTable>(words_->Copy());
  auto reconciled = boost::make_shared<fst::RavixReconcileFst>(*fst_, engine, engine, nullptr, nullptr);
  DeterministicFstLmOptions options;
  options.phiLabel = kPhi;
  options.spellingStartLabel = kStart;
  options.spellingEndLabel = kEnd;
  options.surfaceSymbols = surface_;
  options.givenSymbols = words_;
  DeterministicFstLm lm(reconciled, options);
  float total = 0.0f;
  int32_t state = lm.getStart();
  // "ab" spelled, then "c" spelled from state 1: 0.5 + 0.25.
  for (int32_t label : {kStart, 1, 2, kEnd, kStart}) {
    lm.setState(state);
    const rescore::Transition t = lm.getTransition(label);
    ASSERT_NE(t.nextState, rescore::NO_STATE_ID);
    total += t.cost;
    state = t.nextState;
  }
  EXPECT_TRUE(std::isinf(lm.getFinal(state))) << "inside a spelling";
  lm.setState(state);
  EXPECT_TRUE(std::isinf(lm.getTransition(kEnd).cost)) << "the empty spelling is no word: the fallback";
  lm.setState(lm.getStart());
  const rescore::Transition word = lm.getTransition(1);
  // The loop closes only the "ab" spelling and merely opens the second one, so the sum is the
  // single word cost of 0.5.
  EXPECT_FLOAT_EQ(total, 0.5f);
  EXPECT_FLOAT_EQ(lm.getFinal(word.nextState), 0.0f);
}

}  // namespace
}  // namespace ravix
