// The full-utterance model over a torch-made per-position network: costs of
// whole sequences beside torch, one run per batch and none without final
// costs, the batched cap, the length limit, the factory step and the texts.
#include "ravix/decoder/full_utterance_lm.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "srgs/smc_registry.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Search labels: a 1, b 2, c 3, d 4 (not in the model). Model tokens:
// <unk> 0, <s> 1, </s> 2, a 3, b 4, c 5.
constexpr int32_t kA = 1, kB = 2, kD = 4;

// The function-local static runs the script on the first call only; later calls in the same
// process get the same directory back, so tests may call this freely.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      NEURAL_LM_TEST_PYTHON, std::string(NEURAL_LM_TEST_DIR) + "/neural_lm_ref.py",
      {std::string(NEURAL_LM_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NEURAL_LM_REF_CACHE);
  return dir;
}

// Reads row 0 of the named matrix, one column per sequence where a file holds several costs. A
// file that can't be opened is recorded as a non-fatal failure and gives 0, because the fatal
// gtest macros can't be used in a function that returns a value. The calling test therefore runs
// on and may report a second mismatch.
double Ref(const std::string& name, int32_t column = 0) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return 0;
  }
  // InitKaldiInputStream has to come first: it consumes the header and sets the binary flag that
  // Read needs to parse the rest.
  m.Read(in, binary);
  return m(0, column);
}

// Each word's label is its position in the list, so the order at the call site is the numbering.
// The word a is 3 in modelWords_ but 1 in runtimeWords_, which is why search labels have to be
// converted before they reach the network.
std::shared_ptr<fst::SymbolTable> Table(const std::vector<std::string>& words) {
  auto table = std::make_shared<fst::SymbolTable>();
  for (size_t i = 0; i < words.size(); ++i) table->AddSymbol(words[i], static_cast<int64_t>(i));
  return table;
}

class FullUtteranceLmTest : public ::testing::Test {
 protected:
  // The symbol tables have default initialisers, so they exist before this body hands them to
  // resources_. The settings describe a model that builds; tests change single fields of config_
  // afterwards.
  FullUtteranceLmTest() {
    config_.modelType = "ONNX";
    config_.modelPath = References() + "/utterance.onnx";
    config_.inputWordName = "tokens";
    config_.positionLogprobName = "position_logprob";
    config_.vocabularyInput = "model-words";
    config_.startToken = "<s>";
    config_.endToken = "</s>";
    auto unk = boost::make_shared<ConstScaleUnkModelConfig>();
    unk->unkToken = "<unk>";
    config_.unkModel = unk;
    resources_.words = runtimeWords_;
    // Captures the fixture, so resources_ must not be used after it is gone. Any path but the
    // configured vocabulary name gives null.
    resources_.symbolTables = [this](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
      return path == "model-words" ? modelWords_ : nullptr;
    };
    resources_.networks = [](const std::string& path) { return inference::loadNetwork(path); };
  }

  // Builds the model directly, without createFullUtteranceLm and its checks. It reads config_ at
  // the time of the call, so a test must change the path, the limit or an input name before
  // calling it.
  std::unique_ptr<FullUtteranceLm> Model() {
    return std::make_unique<FullUtteranceLm>(config_, inference::loadNetwork(config_.modelPath), runtimeWords_,
                                             boost::make_shared<const VocabConverter>(
                                                 modelWords_, boost::make_shared<const ConstScaleUnkModel>(1.0f), "<unk>"));
  }

  FullUtteranceLmConfig config_;
  std::shared_ptr<fst::SymbolTable> modelWords_ = Table({"<unk>", "<s>", "</s>", "a", "b", "c"});
  std::shared_ptr<const fst::SymbolTable> runtimeWords_ = Table({"<eps>", "a", "b", "c", "d"});
  LmRescorerResources resources_;
};

// Extending a sequence is free and its whole cost is charged as the final cost. The test therefore
// makes all its states first and then asks for their final costs in a single batch.
TEST_F(FullUtteranceLmTest, WholeSequenceCostsBesideTorchWithOneRunPerBatch) {
  auto lm = Model();
  EXPECT_NEAR(lm->finalCost(lm->getStart()), Ref("utt_costs", 0), 1e-4) << "start then end";

  BatchQuery grow;
  grow.transitionQueries.push_back({0, {kA, kD}});
  // Taken after the single finalCost above, so whatever that call ran is not counted against the
  // transitions.
  const size_t before = lm->propagations();
  const BatchQueryResult grown = lm->batchQuery(grow);
  EXPECT_EQ(lm->propagations(), before) << "transitions never run the network";
  ASSERT_EQ(grown.transitionResults.size(), 2u);
  for (const auto& t : grown.transitionResults) EXPECT_EQ(t.cost, 0.0f);
  const int32_t sa = grown.transitionResults[0].nextState;
  // Word d has a search label but no model token, so it becomes <unk>, token 0, and the sequence
  // reads <s> <unk> </s>.
  const int32_t sd = grown.transitionResults[1].nextState;
  EXPECT_EQ(lm->wordSequence(sd), (std::vector<int32_t>{1, 0, 2})) << "the unknown word's label, uncorrected";

  BatchQuery finals;
  finals.transitionQueries.push_back({sa, {kB}});
  const int32_t sab = lm->batchQuery(finals).transitionResults.at(0).nextState;
  // A new word goes in before the end token: <s> a </s> becomes <s> a b </s>, tokens 1, 3, 4, 2.
  EXPECT_EQ(lm->wordSequence(sab), (std::vector<int32_t>{1, 3, 4, 2}));
  finals.transitionQueries.clear();
  // The order differs from the reference columns on purpose of the check: the results must follow
  // the queries, so sab, 0, sa and sd are compared with columns 2, 0, 1 and 3. Their sequences
  // have 4, 2, 3 and 3 tokens and still share one run.
  finals.finalCostQueries = {sab, 0, sa, sd};
  const size_t mid = lm->propagations();
  const BatchQueryResult costs = lm->batchQuery(finals);
  EXPECT_EQ(lm->propagations(), mid + 1);
  // Four is the token count of the longest sequence in the batch, <s> a b </s>.
  EXPECT_EQ(lm->width(), 4);
  ASSERT_EQ(costs.finalCosts.size(), 4u);
  EXPECT_NEAR(costs.finalCosts[0], Ref("utt_costs", 2), 1e-4);
  EXPECT_NEAR(costs.finalCosts[1], Ref("utt_costs", 0), 1e-4);
  EXPECT_NEAR(costs.finalCosts[2], Ref("utt_costs", 1), 1e-4);
  EXPECT_NEAR(costs.finalCosts[3], Ref("utt_costs", 3), 1e-4);
}

// States are not merged by content: taking the same word twice from state 0 gives two ids. Callers
// can't use the id to tell whether two sequences are equal.
TEST_F(FullUtteranceLmTest, RepeatedTransitionsMakeNewStatesOfEqualSequences) {
  auto lm = Model();
  lm->setState(0);
  const int32_t first = lm->transition(kA).nextState;
  lm->setState(0);
  const int32_t second = lm->transition(kA).nextState;
  EXPECT_NE(first, second);
  EXPECT_EQ(lm->wordSequence(first), lm->wordSequence(second));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { lm->setState(-1); }),
                       "assertion \"s >= 0 && s < mStateTable.size()\" failed"));
  // The model now holds three states, 0 and the two made above, so 3 is the first id past the end
  // of the table.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { lm->setState(3); }),
                       "assertion \"s >= 0 && s < mStateTable.size()\" failed"));
}

// The same state is asked for both ways. The batch answers exactly kMaxBatchedCost while finalCost
// returns the full value, so the two paths are not interchangeable for very unlikely sequences.
TEST_F(FullUtteranceLmTest, BatchedCostsAreCappedAndSingleOnesAreNot) {
  config_.modelPath = References() + "/utterance_sharp.onnx";
  auto lm = Model();
  lm->setState(0);
  const int32_t sa = lm->transition(kA).nextState;
  BatchQuery query;
  query.finalCostQueries = {sa};
  EXPECT_EQ(lm->batchQuery(query).finalCosts.at(0), FullUtteranceLm::kMaxBatchedCost);
  const double uncapped = Ref("sharp_cost");
  // Guards the test itself: a small reference cost would say nothing about the cap. The tolerance
  // below is relative, so at a cost of 1000 it allows 0.01.
  ASSERT_GT(uncapped, 1000.0);
  EXPECT_NEAR(lm->finalCost(sa), uncapped, uncapped * 1e-5);
}

// With a limit of 2, the four tokens of <s> a b </s> are cut to two fed positions. The sequence is
// still accepted and gets a finite cost instead of an error.
TEST_F(FullUtteranceLmTest, SequencesLongerThanTheLimitAreScoredOverTheFedPositions) {
  config_.utteranceLengthLimit = 2;
  auto lm = Model();
  lm->setState(0);
  lm->transition(kA);
  // No setState stands between the two calls: transition moves the current state on, so b is added
  // after a.
  const int32_t sab = lm->transition(kB).nextState;
  EXPECT_NEAR(lm->finalCost(sab), Ref("utt_cut2"), 1e-4);
  EXPECT_EQ(lm->width(), 2);
}

// Checks the two ways to a wrapped model, the direct function and the rescorer factory, and then
// the message for each configuration that is refused.
TEST_F(FullUtteranceLmTest, FactoryStepAndConstructionTexts) {
  const auto wrapped = createFullUtteranceLm(config_, resources_);
  EXPECT_EQ(wrapped->name(), "full-utterance-model");
  EXPECT_FALSE(wrapped->singleState());
  EXPECT_NEAR(wrapped->finalCost(wrapped->start()), Ref("utt_costs", 0), 1e-4);
  LmRescorerFactory factory(boost::make_shared<FullUtteranceLmConfig>(config_), SupplementalModelCompilerConfig(),
                            resources_);
  EXPECT_EQ(factory.createRescorer(nullptr)->name(), "full-utterance-model");

  // Each call changes its own copy of config_, so the cases don't add up. resources_ is shared
  // instead, and a change to it affects every later call.
  auto refused = [this](const std::function<void(FullUtteranceLmConfig&)>& change) {
    FullUtteranceLmConfig config = config_;
    change(config);
    return ThrownText<std::exception>([&] { createFullUtteranceLm(config, resources_); });
  };
  EXPECT_EQ(refused([](FullUtteranceLmConfig& c) { c.modelType = "TENSIL"; }), "Unsupported model format");
  EXPECT_EQ(refused([](FullUtteranceLmConfig& c) { c.fullUtteranceTokenization = true; }),
            "Sentencepiece is not available to support full-utterance-lm");
  EXPECT_EQ(refused([](FullUtteranceLmConfig& c) { c.wordToSubwordModelFilePath = "spm.model"; }),
            "Sentencepiece is not available to support full-utterance-lm");
  EXPECT_TRUE(Contains(refused([](FullUtteranceLmConfig& c) { c.startToken = "<bos>"; }),
                       "Input vocabulary must contains start token \"<bos>\"."));
  // Clearing this one name is enough, since the fixture sets no sentence output and the model
  // needs at least one of the two.
  EXPECT_TRUE(Contains(refused([](FullUtteranceLmConfig& c) { c.positionLogprobName.clear(); }),
                       "assertion \"!(mOutputPositionLayer.empty() && mOutputSentenceLayer.empty())\" failed"));
  EXPECT_TRUE(Contains(refused([](FullUtteranceLmConfig& c) { c.unkModel = nullptr; }),
                       "assertion \"!!constScaleUnkModelConfig\" failed"));
  // Done last because it spoils the shared resources. The change passed below is empty, so the
  // missing table alone causes the refusal.
  resources_.words = nullptr;
  EXPECT_TRUE(Contains(refused([](FullUtteranceLmConfig&) {}), "runtimeSymbolTable can't be null."));
}

// Naming a length input lets the model be built; the failure shows only when finalCost feeds the
// network. The exception still reaches the caller after it is logged.
TEST_F(FullUtteranceLmTest, ASequenceLengthInputFailureIsLoggedInTheSettersWords) {
  config_.sequenceInputName = "lengths";
  auto lm = Model();
  // Opened after the model is built, so that nothing logged during construction can count towards
  // the single line expected.
  test_support::ScopedLogSink log;
  EXPECT_THROW(lm->finalCost(0), std::out_of_range);
  ASSERT_EQ(log.sink->texts().size(), 1u);
  EXPECT_TRUE(test_support::StartsWith(log.sink->texts()[0],
                                       "Exception when calling TensilRt SetInput from FullUtteranceLm: "));
}

}  // namespace
}  // namespace ravix
