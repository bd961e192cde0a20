/*
 * Checks the language model interface with a small acceptor that is compiled from text for each
 * test. The fixture passes the compiled FST and a counter object to a test model, so tests see
 * both the costs that come back and what reached the model. Single transitions start from the
 * state set beforehand, while batch queries name their own states.
 */
#include "ravix/decoder/language_model.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "fst_acceptor_lm.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstAcceptorLm;

// Words 1 and 2 from the start; 2 then 3 ends the sentence.
const char kAcceptor[] = "0 1 1 1 0.5\n0 2 2 2 1.5\n2 3 3 3 0.25\n1 2.0\n3 0.75\n";

class LanguageModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string text = root_.path() + "/g.txt";
    const std::string binary = root_.path() + "/g.fst";
    // The temporary stream closes at the end of this statement, so the text is fully on disk
    // before the compiler reads it.
    std::ofstream(text) << kAcceptor;
    const auto compiled = port::testing::runProgram("/usr/bin/fstcompile", {text, binary}, "", true);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    fst_.reset(fst::StdVectorFst::Read(binary));
    ASSERT_TRUE(fst_);
    lm_ = test_support::makeFstAcceptorLm(fst_, counts_);
  }

  port::testing::TempRoot root_;
  std::shared_ptr<const fst::StdVectorFst> fst_;
  std::shared_ptr<FstAcceptorLm::Counts> counts_ = std::make_shared<FstAcceptorLm::Counts>();
  boost::shared_ptr<LanguageModel> lm_;
};

TEST_F(LanguageModelTest, NegativeStateFailsBeforeTheModelSeesIt) {
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { lm_->setCurrentState(-1); }),
            "assertion \"s >= 0\" failed: rescoring language model state IDs must be nonnegative. at "
            "decoder/language_model:271");
  // The check comes before the call to the model, so its counter stays at 0.
  EXPECT_EQ(counts_->setStates, 0);
}

TEST_F(LanguageModelTest, TransitionsFromTheCurrentStateAreRepeatable) {
  EXPECT_EQ(lm_->name(), "Test-fst-acceptor-lm");
  lm_->setCurrentState(lm_->start());
  // Asking twice gives the same answer because a transition does not move the current state.
  for (int i = 0; i < 2; ++i) {
    const rescore::Transition t = lm_->transition(2);
    EXPECT_FLOAT_EQ(t.cost, 1.5f);
    EXPECT_EQ(t.nextState, 2);
    EXPECT_EQ(t.label, 2);
  }
  // State 0 has no arc for word 3. The cost is infinite and there is no next state, but the label
  // still echoes the word.
  const rescore::Transition impossible = lm_->transition(3);
  EXPECT_EQ(impossible.cost, rescore::INFINITE_COST);
  EXPECT_EQ(impossible.nextState, rescore::NO_STATE_ID);
  EXPECT_EQ(impossible.label, 3);
  EXPECT_EQ(lm_->currentState(), 0);
  EXPECT_FLOAT_EQ(lm_->finalCost(3), 0.75f);
  EXPECT_EQ(lm_->finalCost(0), rescore::INFINITE_COST);
}

TEST_F(LanguageModelTest, BatchResultsFollowQueryAndWordOrder) {
  EXPECT_TRUE(lm_->query(BatchQuery()).transitionResults.empty());
  EXPECT_TRUE(lm_->query(BatchQuery()).finalCosts.empty());

  BatchQuery batch;
  // Results form one flat list in query and word order. The query with no words adds nothing, so
  // the three queries give 2 + 0 + 1 = 3 results.
  batch.transitionQueries = {{0, {2, 1}}, {1, {}}, {2, {3}}};
  batch.finalCostQueries = {1, 3};
  const BatchQueryResult result = lm_->query(batch);
  ASSERT_EQ(result.transitionResults.size(), 3u);
  EXPECT_EQ(result.transitionResults[0].nextState, 2);
  EXPECT_EQ(result.transitionResults[1].nextState, 1);
  EXPECT_EQ(result.transitionResults[2].nextState, 3);
  EXPECT_FLOAT_EQ(result.transitionResults[2].cost, 0.25f);
  EXPECT_EQ(result.finalCosts, (std::vector<float>{2.0f, 0.75f}));
}

TEST_F(LanguageModelTest, TheLastHandleDestroysTheModelOnce) {
  boost::shared_ptr<LanguageModel> wrapperHold = lm_;
  lm_.reset();
  // The second handle still owns the model here.
  EXPECT_EQ(counts_->destroyed, 0);
  wrapperHold.reset();
  EXPECT_EQ(counts_->destroyed, 1);
}

TEST(NullRescorer, IsAnEmptyTypeMadeShared) {
  EXPECT_TRUE(std::is_empty<NullRescorer>::value);
  EXPECT_TRUE(boost::make_shared<NullRescorer>());
}

}  // namespace
}  // namespace ravix
