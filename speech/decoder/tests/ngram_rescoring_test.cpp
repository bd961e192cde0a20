/*
 * Checks the language models that the rescorer factories build from configuration: a big n-gram
 * model minus a small one, a lone n-gram model, a hash-quantised one, and a whole push-forward
 * rescorer over an n-gram. The fixture encodes two tiny JSON models to FST files with a Python
 * tool and supplies a model store that takes the file path as its key, so a path in a config ends
 * in a model read from disk. The model tests set a current state, take a label and go on from the
 * next state returned, against costs added up by hand or printed by the tool. State ids of the
 * subtraction model stand for (big, small) pairs and are compared with each other, not with fixed
 * numbers.
 */
#include "ravix/decoder/ngram_lm_adapters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "lattice_rescoring_test_support.h"
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"
#include "srgs/smc_registry.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// Comes from a build macro; both Python tools are found relative to it.
const std::string kTestDir = DECODER_TEST_DIR;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Big: state 0 takes 1 (7.5) and 2 (1.0) to state 1; state 1 takes 2 (0.5)
// to state 0 and backs off to 0 for 2.0. Small: state 0 takes 1 (5.0) and 2
// (0.25) to state 1; state 1 backs off to 0 for 1.5 and takes only the
// back-off label 9, to state 0 for 1.5. State 1 is final in both, state 0
// in neither.
const char kBig[] =
    R"({"backoff_label": 0, "start": 0, "F": 1, "H": 3, "G": 3, "hashed": [],
        "sorted": [[-1, 0, [[1, 1, 7.5], [2, 1, 1.0]]], [0, 2.0, [[2, 0, 0.5]]], [-1, 0, []]]})";
// Each sorted entry is back-off state, back-off cost and arcs, an arc being label, next state and
// cost; -1 means no back-off. State 1 holds its back-off twice, as the entry's own 0 and 1.5 and
// as an arc on label 9 with the same target and cost, so asking for label 9 gives the back-off as
// a plain transition.
const char kSmall[] =
    R"({"backoff_label": 0, "start": 0, "F": 1, "H": 3, "G": 3, "hashed": [],
        "sorted": [[-1, 0, [[1, 1, 5.0], [2, 1, 0.25]]], [0, 1.5, [[9, 0, 1.5]]], [-1, 0, []]]})";

// gtest builds the fixture anew for each test, so the models are encoded again each time and a
// test may replace resources_.models without touching the others.
class NgramRescoringTest : public ::testing::Test {
 protected:
  // The fatal assertion sits in encode because ASSERT macros need a function returning void and
  // cannot stand in a constructor. When it fails, gtest does not run the test body.
  NgramRescoringTest() {
    encode("big.fst", kBig);
    encode("small.fst", kSmall);
    // The key is the file path itself, and each call reads the file again. The factory has to
    // translate the configured type "ravix-ngram-g" into the store's type name checked here.
    resources_.models = [](const std::string& type, const std::string& key) -> std::shared_ptr<const fst::StdFst> {
      EXPECT_EQ(type, "ravix-const-ngram-fst");
      return std::shared_ptr<const fst::StdFst>(fst::RavixNgramFst::Read(key));
    };
  }

  void encode(const std::string& name, const std::string& json) const {
    tools_.write(name + ".json", json);
    const auto result = port::testing::runProgram(
        "/usr/bin/python3",
        {kTestDir + "/../../fstext/tests/ngram_tool.py", "encode", tools_.path(name + ".json"), tools_.path(name)}, "",
        true);
    ASSERT_EQ(result.code, 0) << result.output;
  }

  // The factory is made on each call, from resources_ as it is at that moment, so a test changes
  // the store first and then calls this. Exceptions pass through to the caller, which the refusal
  // checks need.
  boost::shared_ptr<LanguageModel> create(const RescorerLmConfigPtr& config) {
    LmRescorerFactory factory(config, SupplementalModelCompilerConfig(), resources_);
    return factory.createRescorer(nullptr);
  }

  // A fresh config on each call, so a test can spoil one field of its own copy. The back-off id
  // has to match the label of the explicit back-off arc in kSmall; kBig has no arc with that
  // label.
  boost::shared_ptr<CostSubtractionLmConfig> costSubtraction() const {
    auto config = boost::make_shared<CostSubtractionLmConfig>();
    config->bigLmType = config->smallLmType = "ravix-ngram-g";
    config->bigLmFilePath = tools_.path("big.fst");
    config->smallLmFilePath = tools_.path("small.fst");
    config->bigLmFilePathAsWritten = "big";
    config->smallLmFilePathAsWritten = "small";
    config->backoffId = 9;
    return config;
  }

  rescoring_test::FstTools tools_;
  LmRescorerResources resources_;
};

// The big model's cost minus the small one's, also where the small model
// backs off; the back-off label moves only the small model.
TEST_F(NgramRescoringTest, CostSubtractionIsBigMinusSmall) {
  const auto lm = create(costSubtraction());
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->name(), "Ravix-cost-subtraction-lm");
  EXPECT_FALSE(lm->singleState());
  const int32_t start = lm->start();
  lm->setCurrentState(start);
  // Both models have an arc for word 1: 7.5 - 5.0 = 2.5, leading to the pair (1, 1).
  const auto word1 = lm->transition(1);
  EXPECT_FLOAT_EQ(word1.cost, 2.5f);
  EXPECT_EQ(word1.label, 1);
  lm->setCurrentState(start);
  // 1.0 - 0.25 = 0.75, again to (1, 1).
  const auto word2 = lm->transition(2);
  EXPECT_FLOAT_EQ(word2.cost, 0.75f);
  EXPECT_EQ(word2.nextState, word1.nextState) << "the same (big, small) pair is the same state";
  // From (1, 1): the small model backs off for word 2: 0.5 - (1.5 + 0.25).
  lm->setCurrentState(word1.nextState);
  const auto backedOff = lm->transition(2);
  EXPECT_FLOAT_EQ(backedOff.cost, -1.25f);
  // From (0, 1): word 1 costs 7.5 - (1.5 + 5.0) and leads back to (1, 1).
  lm->setCurrentState(backedOff.nextState);
  const auto back = lm->transition(1);
  EXPECT_FLOAT_EQ(back.cost, 1.0f);
  EXPECT_EQ(back.nextState, word1.nextState);
  // The back-off label from (1, 1): only the small model moves, to 0.
  lm->setCurrentState(word1.nextState);
  const auto backoff = lm->transition(9);
  // The big model stays where it is and adds nothing: 0 - 1.5.
  EXPECT_FLOAT_EQ(backoff.cost, -1.5f);
  EXPECT_EQ(backoff.label, 0);
  EXPECT_NE(backoff.nextState, backedOff.nextState) << "(1, 0) is not (0, 1)";
  lm->setCurrentState(backoff.nextState);
  // From (1, 0) the big model backs off for word 1: (2.0 + 7.5) - 5.0.
  EXPECT_FLOAT_EQ(lm->transition(1).cost, 4.5f);
  // Final costs: finite in both (state 1), infinite in either.
  EXPECT_FLOAT_EQ(lm->finalCost(word1.nextState), 0.0f);
  // Neither side is final here. Subtracting would give infinity minus infinity, which is NaN, so
  // the infinite case needs its own handling.
  EXPECT_EQ(lm->finalCost(start), kInf);
  EXPECT_EQ(lm->finalCost(backedOff.nextState), kInf);
  // In (1, 0) only the small side is infinite; a plain difference would be minus infinity, a free
  // ending instead of none.
  EXPECT_EQ(lm->finalCost(backoff.nextState), kInf);
  // A batch is the same walk.
  BatchQuery batch;
  batch.transitionQueries.push_back({start, {1, 2}});
  batch.transitionQueries.push_back({word1.nextState, {2}});
  batch.finalCostQueries = {word1.nextState, start};
  const auto answers = lm->query(batch);
  // Results are flat and in query order: two labels asked from the start state, then one from (1,
  // 1).
  ASSERT_EQ(answers.transitionResults.size(), 3u);
  EXPECT_FLOAT_EQ(answers.transitionResults[0].cost, 2.5f);
  EXPECT_FLOAT_EQ(answers.transitionResults[1].cost, 0.75f);
  EXPECT_FLOAT_EQ(answers.transitionResults[2].cost, -1.25f);
  EXPECT_EQ(answers.finalCosts, (std::vector<float>{0.0f, kInf}));
}

TEST_F(NgramRescoringTest, CostSubtractionDescribesItsTwoParts) {
  const auto lm = create(costSubtraction());
  fst::StateDescription description;
  lm->describeState(lm->start(), nullptr, &description, false);
  ASSERT_EQ(description.NumChildren(), 2u);
  EXPECT_EQ(description.GetChild(0).arcType, &CostSubtractionLmBigLmSDAT::instance());
  EXPECT_EQ(description.GetChild(1).arcType, &CostSubtractionLmSmallLmSDAT::instance());
  EXPECT_EQ(CostSubtractionLmBigLmSDAT::instance().separator(), "@+");
  EXPECT_EQ(CostSubtractionLmSmallLmSDAT::instance().separator(), "@-");
  fst::StateDescription unknown;
  // No transition has been taken, so 99 is an id the model has not handed out. The description
  // then has one child with a message instead of one child per model.
  lm->describeState(99, nullptr, &unknown, false);
  ASSERT_EQ(unknown.NumChildren(), 1u);
  EXPECT_EQ(unknown.GetChild(0).message, std::optional<std::string>("<RavixCostSubtractionLm: state ID not found!>"));
  std::vector<fst::StateDescription> targets(1);
  // Here the source state is known and only the target is not, which gives a different message,
  // written into the element the caller provided.
  lm->describeTransition(lm->start(), nullptr, 1, 99, &targets, nullptr);
  EXPECT_EQ(targets[0].GetChild(0).message,
            std::optional<std::string>("<RavixCostSubtractionLm: target state ID not found!>"));
}

TEST_F(NgramRescoringTest, BigNgramKindsFromConfiguration) {
  auto ngram = boost::make_shared<CostConditionedLmConfig>();
  ngram->bigLmType = "ravix-ngram-g";
  ngram->bigLmFilePath = tools_.path("big.fst");
  ngram->bigLmFilePathAsWritten = "big";
  const auto lm = create(ngram);
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->name(), "Ravix-ngram-lm");
  EXPECT_FALSE(lm->singleState());
  lm->setCurrentState(lm->start());
  EXPECT_FLOAT_EQ(lm->transition(1).cost, 7.5f);
  // A lone n-gram model keeps the state numbers of its file, so state 1 can be set directly. It
  // has no arc for word 1: it backs off to 0 for 2.0 and takes 7.5 from there, back to state 1.
  lm->setCurrentState(1);
  const auto backedOff = lm->transition(1);
  EXPECT_FLOAT_EQ(backedOff.cost, 2.0f + 7.5f);
  EXPECT_EQ(backedOff.nextState, 1);
  EXPECT_FLOAT_EQ(lm->finalCost(1), 0.0f);

  // A hash-quantised model: the tool's own walk answers.
  const std::string file = tools_.path("model.hq");
  // The tool writes the model file and prints its own walk: "t", state, label, cost and next state
  // for a transition, another kind with state and cost for a final cost.
  const auto walked = port::testing::runProgram("/usr/bin/python3",
                                                {kTestDir + "/ngram_lm_tool.py", "hash", "3", file}, "", true);
  ASSERT_EQ(walked.code, 0) << walked.output;
  auto hashQuant = boost::make_shared<CostConditionedLmConfig>();
  hashQuant->bigLmType = "hash-quant-ngram";
  hashQuant->bigLmFilePath = file;
  const auto quantised = create(hashQuant);
  ASSERT_TRUE(quantised);
  EXPECT_EQ(quantised->name(), "Ravix-hash-quant-lm");
  EXPECT_FALSE(quantised->singleState());
  EXPECT_EQ(quantised->start(), 0);
  std::istringstream answers(walked.output);
  int checked = 0;
  for (std::string kind; answers >> kind;) {
    int32_t state, label, next;
    std::string cost;
    if (kind != "t") {
      // Final costs are not compared, but their fields must be read to keep the stream in step.
      answers >> state >> cost;
      continue;
    }
    answers >> state >> label >> cost >> next;
    if (next < 0) continue;
    quantised->setCurrentState(state);
    const auto t = quantised->transition(label);
    EXPECT_EQ(t.nextState, next) << state << " " << label;
    EXPECT_FLOAT_EQ(t.cost, std::stof(cost)) << state << " " << label;
    ++checked;
  }
  // Guards against output that parses to little or nothing, with which the loop would pass
  // unnoticed.
  EXPECT_GT(checked, 10);

  auto other = boost::make_shared<CostConditionedLmConfig>();
  other->bigLmType = "arpa";
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { create(other); }), "Unsupported 0 with filetype [arpa].");
}

TEST_F(NgramRescoringTest, CostSubtractionRefusals) {
  // The hash-quantised type is accepted as a lone model but not as either half of a subtraction.
  // The messages are compared whole, place suffix included.
  auto smallType = costSubtraction();
  smallType->smallLmType = "hash-quant-ngram";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(smallType); }),
            "We currently only support [ravix-ngram-g] as small lm type. at decoder/lm_rescorer_factory:989");
  auto bigType = costSubtraction();
  bigType->bigLmType = "hash-quant-ngram";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(bigType); }),
            "We currently only support [ravix-ngram-g] as big lm type. at decoder/lm_rescorer_factory:976");
  // A store without the small model.
  const auto models = resources_.models;
  const std::string small = tools_.path("small.fst");
  // The old function is captured by value, since the member that held it is being overwritten.
  // Only the small model's key gives null.
  resources_.models = [models, small](const std::string& type, const std::string& key) {
    return key == small ? std::shared_ptr<const fst::StdFst>() : models(type, key);
  };
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(costSubtraction()); }),
            "assertion \"!!smallLm\" failed at decoder/lm_rescorer_factory:993");
  // With both models absent the message names the big one, so that is checked first.
  resources_.models = [](const std::string&, const std::string&) { return std::shared_ptr<const fst::StdFst>(); };
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(costSubtraction()); }),
            "assertion \"!!bigLm\" failed at decoder/lm_rescorer_factory:980");
  EXPECT_EQ(ThrownText<std::runtime_error>([] {
              RavixNgramCostSubtractionLm(nullptr, nullptr, 0, 0, 0, false);
            }),
            "assertion \"!!bigLm\" failed at decoder/ravix_const_ngram_big_lm:148");
}

// The rescorer factory builds a push-forward rescorer over a configured
// n-gram model read from the model store; it rescores as the model does.
TEST_F(NgramRescoringTest, ARescorerOverAConfiguredNgramModel) {
  auto ngram = boost::make_shared<CostConditionedLmConfig>();
  ngram->bigLmType = "ravix-ngram-g";
  ngram->bigLmFilePath = tools_.path("big.fst");
  auto selector = std::make_unique<DefaultModelSelectorConfig>();
  selector->defaultModel = ngram;
  auto config = boost::make_shared<PushForwardRescorerConfig>();
  config->modelSelectorConfig = std::move(selector);
  CompactLatticeLmRescorerFactory factory({config}, SupplementalModelCompilerConfig(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr,
                                          boost::make_shared<FstElementsFileSource>(), 0, "");
  std::vector<boost::shared_ptr<CompactLatticeLmRescorer>> rescorers;
  const std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  // Bridges std to boost ownership: the deleter frees nothing itself but holds the std pointer, so
  // the context lives as long as the boost copies.
  factory.createRescorers(rescorers, boost::shared_ptr<RecognitionContext>(context.get(), [context](const void*) {}),
                          "r");
  ASSERT_EQ(rescorers.size(), 1u);
  ASSERT_TRUE(rescorers[0]);
  // Words 1 then 2: 7.5 + 0.5 to state 0, which is not final; 1 then 1
  // backs off: 7.5 + 2.0 + 7.5 to the final state 1.
  rescoring_test::CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, rescoring_test::CompactLatticeArc(1, 1, rescoring_test::weight(0, 1, {1}), 1));
  lattice.AddArc(1, rescoring_test::CompactLatticeArc(2, 2, rescoring_test::weight(0, 1, {2}), 2));
  // The second word 1 carries a graph cost of 3 and is the dearer arc before rescoring; it wins
  // because the path 1 2 ends in a model state that is not final.
  lattice.AddArc(1, rescoring_test::CompactLatticeArc(1, 1, rescoring_test::weight(3, 1, {3}), 2));
  lattice.SetFinal(2, rescoring_test::weight(0, 0, {}));
  boost::shared_ptr<const kaldi::CompactLattice> rescored;
  kaldi::CompactLattice output;
  RescoringStatistics statistics;
  rescorers[0]->rescore(boost::make_shared<const kaldi::CompactLattice>(lattice), rescored, &output, statistics,
                        nullptr, nullptr);
  const auto best = rescoring_test::bestPathOf(output);
  EXPECT_EQ(best.words, (std::vector<int32_t>{1, 1}));
  // The lattice's own graph cost of 3 is kept and the model's 17 added: 20 in all. Acoustic costs
  // stay apart, 1 + 1.
  EXPECT_FLOAT_EQ(best.graph, 3.0f + 7.5f + 2.0f + 7.5f);
  EXPECT_FLOAT_EQ(best.acoustic, 2.0f);
  EXPECT_EQ(best.alignment, (std::vector<int32_t>{1, 3}));
}

}  // namespace
}  // namespace ravix
