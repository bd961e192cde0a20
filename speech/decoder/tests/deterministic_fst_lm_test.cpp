#include "ravix/decoder/deterministic_fst_lm.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "fst_lm_fixture.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstTools;
using test_support::TestRandom;
using test_support::ThrownText;

const float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kFailure = 50;

float sentenceCost(DeterministicFstLm& lm, const std::vector<int32_t>& words) {
  int32_t state = lm.getStart();
  float total = 0.0f;
  for (int32_t w : words) {
    lm.setState(state);
    const rescore::Transition t = lm.getTransition(w);
    total += t.cost;
    state = t.nextState;
  }
  return total + lm.getFinal(state);
}

class DeterministicFstLmTest : public ::testing::Test {
 protected:
  FstTools tools_;
};

TEST_F(DeterministicFstLmTest, PhiAndRhoMatchersEqualTheBackoffWalk) {
  TestRandom random(5);
  const std::string path = tools_.compile("b", test_support::randomBackoffText(random, 8, 15, kFailure));
  const auto sentences = test_support::randomSentences(random, 8, 20, 6);
  for (const std::string mode : {"phi", "rho"}) {
    const std::vector<float> expected = tools_.backoffWalk(path, mode, kFailure, sentences);
    ASSERT_EQ(expected.size(), sentences.size());
    DeterministicFstLmOptions options;
    (mode == "phi" ? options.phiLabel : options.rhoLabel) = kFailure;
    DeterministicFstLm lm(FstTools::read(path), options);
    int finite = 0;
    for (size_t i = 0; i < sentences.size(); ++i) {
      const float got = sentenceCost(lm, sentences[i]);
      if (std::isinf(expected[i])) {
        EXPECT_TRUE(std::isinf(got)) << mode << " " << i;
      } else {
        ++finite;
        EXPECT_NEAR(got, expected[i], 1e-4) << mode << " " << i;
      }
    }
    EXPECT_GT(finite, 0) << mode;
  }
}

// Word 1 to state 1 (output 7); state 1 final 2; word 2 at state 1 to 2,
// which is not final.
const char kSmall[] = "0 1 1 7 0.5\n1 2 2 2 0.25\n1 2\n";

TEST_F(DeterministicFstLmTest, FallbacksAndFinals) {
  const auto fst = FstTools::read(tools_.compile("s", kSmall));
  DeterministicFstLm plain(fst, {});
  plain.setState(plain.getStart());
  const rescore::Transition one = plain.getTransition(1);
  EXPECT_EQ(one.label, 7) << "the arc's output label";
  EXPECT_FLOAT_EQ(one.cost, 0.5f);
  const rescore::Transition missing = plain.getTransition(3);
  EXPECT_EQ(missing.cost, kInf);
  EXPECT_EQ(missing.nextState, 0);
  EXPECT_EQ(missing.label, 3);
  EXPECT_FLOAT_EQ(plain.getFinal(1), 2.0f);
  EXPECT_EQ(plain.getFinal(2), kInf);

  DeterministicFstLmOptions options;
  options.backoffCost = 4.0f;
  options.nonFinalCost = 9.0f;
  DeterministicFstLm configured(fst, options);
  configured.setState(1);
  EXPECT_FLOAT_EQ(configured.getTransition(3).cost, 4.0f);
  EXPECT_FLOAT_EQ(configured.getFinal(2), 9.0f);

  options.allowFailure = true;
  DeterministicFstLm failing(fst, options);
  failing.setState(1);
  const rescore::Transition failed = failing.getTransition(3);
  EXPECT_EQ(failed.cost, kInf);
  EXPECT_EQ(failed.nextState, rescore::NO_STATE_ID);

  options.phiLabel = 8;
  options.rhoLabel = 9;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { DeterministicFstLm(fst, options); }),
            "Cannot specify both PHI and RHO labels in the same rescorer.");
}

TEST_F(DeterministicFstLmTest, LanguageModelTableAndDescriptions) {
  DeterministicFstLmOptions options;
  options.name = "my-dfst";
  auto lm = makeLanguageModel(std::make_unique<DeterministicFstLm>(FstTools::read(tools_.compile("t", kSmall)), options));
  EXPECT_EQ(lm->name(), "Deterministic-fst-lm");
  EXPECT_FALSE(lm->singleState());
  BatchQuery batch;
  batch.transitionQueries = {{0, {1, 2}}, {1, {2}}};
  batch.finalCostQueries = {1, 2};
  const BatchQueryResult result = lm->query(batch);
  ASSERT_EQ(result.transitionResults.size(), 3u);
  EXPECT_EQ(result.transitionResults[0].nextState, 1);
  EXPECT_EQ(result.transitionResults[1].cost, kInf) << "word 2 from the start has no arc";
  EXPECT_EQ(result.transitionResults[2].nextState, 2);
  EXPECT_EQ(result.finalCosts, (std::vector<float>{2.0f, kInf}));
  lm->retain({});
  EXPECT_EQ(lm->query(batch).transitionResults[2].nextState, 2) << "states are FST states: nothing to forget";

  fst::StateDescription d;
  lm->describeState(1, nullptr, &d, false);
  EXPECT_EQ(d.Name(), std::optional<std::string>("Deterministic-fst-lm"));
  EXPECT_EQ(d.FinalWeight(), fst::OptionalWeight::Value(2.0f));
  ASSERT_EQ(d.NumChildren(), 1u);
  EXPECT_EQ(d.GetChild(0).arcType, &DeterministicFstLmSDAT::instance());
  EXPECT_EQ(d.GetChild(0).node->Name(), std::optional<std::string>("my-dfst"));
  EXPECT_EQ(DeterministicFstLmSDAT::instance().separator(), "-DFST-");
}

TEST_F(DeterministicFstLmTest, SubwordVariant) {
  const std::string words = tools_.symbols("words", {{"<eps>", 0}, {"ab", 1}, {"b", 2}});
  const auto fst = FstTools::read(tools_.compile("w", "0 1 1 1 2\n0 1 2 2 1\n1 0.5\n", words, words));
  DeterministicFstLmOptions options;
  options.subword = true;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { DeterministicFstLm(fst, options); }),
            "assertion \"!!subwordConfig\" failed at decoder/deterministic_fst_lm_inl:38");
  options.subwords = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"<eps>", "a", "b"});
  options.wordEndLabel1 = 3;
  test_support::ScopedLogSink log;
  DeterministicFstLm lm(fst, options);
  EXPECT_TRUE(log.sink->has("Build subword deterministic FST"));
  EXPECT_NEAR(sentenceCost(lm, {1, 2, 3}), 2.0f + 0.5f, 1e-5);
  EXPECT_EQ(sentenceCost(lm, {1, 2}), kInf) << "inside a word";
}

}  // namespace
}  // namespace ravix
