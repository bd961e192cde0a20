/*
 * Checks a caching language model against a small nested model whose calls are counted and can be
 * made to fail. Each test puts questions to the cache, singly or in batches, then reads the shared
 * counters to see which of them reached the nested model. The fixture keeps its own handles on the
 * counters, the failure script and the nested model, because the model itself disappears behind
 * the general interface. Expected costs and next states come from the arcs and finals of the model
 * text.
 */
#include "ravix/decoder/cache_lm.h"

#include <gtest/gtest.h>

#include "fst_acceptor_lm.h"
#include "lm_test_fsts.h"
#include "ravix/decoder/lm_arc_types.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstAcceptorLm;
using test_support::ThrownText;

// 0 -1/2-> 1, 0 -2/3-> 2, 1 -1/0.5-> 1, 1 -2/1-> 0; finals 0: 1, 1: 4.
const char* kModel = "0 1 1 2\n0 2 2 3\n1 1 1 0.5\n1 0 2 1\n0 1\n1 4\n";

// The acceptor model with a count of its batches, that can be told to fail
// its next call or to drop a batch result.
class ScriptedLm : public FstAcceptorLm {
 public:
  // Held through a shared pointer, so a test can still change the flags after the model has been
  // moved into its wrapper.
  struct Script {
    int batches = 0;
    bool failNext = false;
    bool dropResult = false;
  };
  ScriptedLm(std::shared_ptr<const fst::StdVectorFst> fst, std::shared_ptr<Counts> counts,
             std::shared_ptr<Script> script)
      : FstAcceptorLm(std::move(fst), std::move(counts)), script_(std::move(script)) {}
  rescore::Transition getTransition(int32_t w) {
    failIfTold();
    return FstAcceptorLm::getTransition(w);
  }
  float getFinal(int32_t s) {
    failIfTold();
    return FstAcceptorLm::getFinal(s);
  }
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    // Counted before the possible failure, so a batch that throws is counted as well.
    ++script_->batches;
    failIfTold();
    BatchQueryResult result = FstAcceptorLm::batchQuery(batch);
    // Removes the last transition result and leaves the final costs alone. A batch that asked for
    // two transitions gets one back, which is the mismatch the cache has to notice.
    if (script_->dropResult && !result.transitionResults.empty()) result.transitionResults.pop_back();
    return result;
  }

 private:
  // The flag is cleared before the throw, so one setting fails one call and a retry of the same
  // question gets through.
  void failIfTold() {
    if (!script_->failNext) return;
    script_->failNext = false;
    throw std::runtime_error("nested model failed");
  }
  std::shared_ptr<Script> script_;
};

class CacheLmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fst = fsts_.compile("model", kModel);
    nested_ = makeLanguageModel(std::make_unique<ScriptedLm>(fst, counts_, script_));
    cache_ = std::make_unique<CacheLm>(nested_);
  }

  test_support::CompiledFsts fsts_;
  std::shared_ptr<FstAcceptorLm::Counts> counts_ = std::make_shared<FstAcceptorLm::Counts>();
  std::shared_ptr<ScriptedLm::Script> script_ = std::make_shared<ScriptedLm::Script>();
  boost::shared_ptr<LanguageModel> nested_;
  std::unique_ptr<CacheLm> cache_;
};

TEST_F(CacheLmTest, AnswersAreAskedOnceAndServedAgain) {
  cache_->setState(0);
  // Setting the cache's state does not reach the nested model, which is moved later, when a
  // question has to be passed on.
  EXPECT_EQ(counts_->setStates, 0);
  const rescore::Transition first = cache_->getTransition(1);
  const rescore::Transition again = cache_->getTransition(1);
  EXPECT_EQ(counts_->transitions, 1);
  EXPECT_FLOAT_EQ(again.cost, 2.0f);
  EXPECT_EQ(again.nextState, first.nextState);
  EXPECT_EQ(again.label, 1);
  // Asking for the final cost of state 1 also makes 1 the cache's current state. The transition on
  // word 2 below therefore starts there and leads to state 0, whereas from state 0 the same word
  // would lead to state 2.
  EXPECT_FLOAT_EQ(cache_->getFinal(1), 4.0f);
  EXPECT_EQ(cache_->getState(), 1);
  EXPECT_FLOAT_EQ(cache_->getFinal(1), 4.0f);
  EXPECT_EQ(counts_->finals, 1);
  // The nested model is moved to the cache's state before it is asked.
  const rescore::Transition fromOne = cache_->getTransition(2);
  EXPECT_EQ(fromOne.nextState, 0);
  EXPECT_EQ(nested_->currentState(), 1);
}

TEST_F(CacheLmTest, AFailedNestedCallLeavesNoPlaceholder) {
  cache_->setState(0);
  script_->failNext = true;
  EXPECT_THROW(cache_->getTransition(1), std::runtime_error);
  // An entry left over from the failed call would be served here in place of the real cost of 2,
  // so this shows that the question is asked anew.
  EXPECT_FLOAT_EQ(cache_->getTransition(1).cost, 2.0f);
  script_->failNext = true;
  EXPECT_THROW(cache_->getFinal(0), std::runtime_error);
  EXPECT_FLOAT_EQ(cache_->getFinal(0), 1.0f);
  script_->failNext = true;
  // The batch asks for word 2 from state 1 and for the final cost of state 1. Its failure must
  // leave neither answer behind, and the retry finds next state 0 and cost 4.
  EXPECT_THROW(cache_->batchQuery({{{1, {2}}}, {1}}), std::runtime_error);
  const BatchQueryResult retried = cache_->batchQuery({{{1, {2}}}, {1}});
  EXPECT_EQ(retried.transitionResults[0].nextState, 0);
  EXPECT_FLOAT_EQ(retried.finalCosts[0], 4.0f);
}

TEST_F(CacheLmTest, BatchesAskAgainWhatTheyAskedBefore) {
  cache_->setState(1);
  cache_->getTransition(1);  // cached for state 1
  const int before = counts_->transitions;
  // Word 1 for state 0 puts it in the batch's asked set, so state 1's
  // cached answer is asked again too; the identical query is asked twice.
  const BatchQueryResult result = cache_->batchQuery({{{0, {1}}, {1, {1}}, {0, {1}}}, {0, 0}});
  EXPECT_EQ(counts_->transitions - before, 3);
  ASSERT_EQ(result.transitionResults.size(), 3u);
  EXPECT_FLOAT_EQ(result.transitionResults[0].cost, 2.0f);
  EXPECT_FLOAT_EQ(result.transitionResults[1].cost, 0.5f);
  EXPECT_EQ(result.transitionResults[1].label, 1);
  EXPECT_FLOAT_EQ(result.transitionResults[2].cost, 2.0f);
  // State 0 is listed twice among the finals and is asked twice, like the repeated transition
  // query.
  EXPECT_EQ(counts_->finals, 2);
  EXPECT_EQ(result.finalCosts, (std::vector<float>{1.0f, 1.0f}));
  // The cache stood in state 1 before the batch, so a batch moves the current state too.
  EXPECT_EQ(cache_->getState(), 0);

  // Everything cached: still one (empty) nested batch, cached answers.
  cache_->getFinal(1);
  const int batches = script_->batches;
  const int asked = counts_->transitions;
  const BatchQueryResult cached = cache_->batchQuery({{{1, {1}}}, {1}});
  EXPECT_EQ(script_->batches, batches + 1);
  EXPECT_EQ(counts_->transitions, asked);
  EXPECT_FLOAT_EQ(cached.transitionResults[0].cost, 0.5f);
  EXPECT_FLOAT_EQ(cached.finalCosts[0], 4.0f);
}

TEST_F(CacheLmTest, NestedBatchOfTheWrongSizeFails) {
  // Two transitions are asked and one result comes back. The count is checked before anything is
  // stored, since results are matched to their entries by position.
  script_->dropResult = true;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { cache_->batchQuery({{{0, {1, 2}}}, {}}); }),
            "assertion \"resultFromNestedLm.transitionResults.size() == batchIdxAndCacheEntriesForTransitions.size()\" "
            "failed at decoder/cache_lm:179");
  script_->dropResult = false;
  // The failed batch cached nothing.
  const BatchQueryResult result = cache_->batchQuery({{{0, {1, 2}}}, {}});
  EXPECT_FLOAT_EQ(result.transitionResults[1].cost, 3.0f);
}

TEST_F(CacheLmTest, LabelsTheCacheCannotKeyAreAlwaysAsked) {
  cache_->setState(0);
  // The model has no arc for label 0, so the next state is -1, and the count of 2 shows that this
  // answer was not kept. In the batch below the label comes before an ordinary word, and both
  // results must stay in the places of their labels.
  EXPECT_EQ(cache_->getTransition(0).nextState, -1);
  EXPECT_EQ(cache_->getTransition(0).nextState, -1);
  EXPECT_EQ(counts_->transitions, 2);
  const BatchQueryResult result = cache_->batchQuery({{{0, {0, 1}}}, {}});
  EXPECT_EQ(result.transitionResults[0].nextState, -1);
  EXPECT_EQ(result.transitionResults[1].nextState, 1);
}

TEST_F(CacheLmTest, DescriptionsGoThroughACacheChild) {
  // The nested model is shared with the fixture's cache, and this second cache is wrapped so that
  // it can be described through the general interface. The child's arc type is compared by
  // address, so it must be the one shared instance.
  auto lm = makeLanguageModel(std::make_unique<CacheLm>(nested_));
  EXPECT_EQ(lm->name(), "Cache-lm");
  fst::StateDescription description;
  lm->describeState(0, nullptr, &description, false);
  ASSERT_EQ(description.NumChildren(), 1u);
  EXPECT_EQ(description.GetChild(0).arcType, &CacheLmSDAT::instance());
  EXPECT_EQ(CacheLmSDAT::instance().separator(), "-C-");
}

}  // namespace
}  // namespace ravix
