// Neural word and sub-word language models over torch-made recurrent
// networks: costs beside torch's log-softmax over the same histories, one
// network run per batch, output layers beside numpy, auxiliary initial
// states and attention embeddings from the tensor provider, and the texts.
#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>

#include "kaldi/base/io-funcs.h"
#include "port/testing/script_output.h"
#include "ravix/decoder/neural_lm_impl.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ScopedLogSink;
using test_support::ThrownText;

// Width of the recurrent state; initial states are handed over as 1 x kH tensors.
constexpr int32_t kH = 8;
// Width of the attention embedding, stored as a 1 x kA tensor.
constexpr int32_t kA = 3;
// The price of the unknown-word scale of 0.5: -ln(0.5) = ln(2), about 0.693. A logistic output of
// 0.5 costs the same.
const float kLn2 = std::log(2.0f);
// Labels of the search: a 1, b 2, c 3, d 4 (not in the model), <s> 5, </s> 6.
constexpr int32_t kA_ = 1, kB = 2, kC = 3, kD = 4;
// Model tokens: <unk> 0, <s> 1, </s> 2, a 3, b 4, c 5.
constexpr int32_t kUnkToken = 0, kEndToken = 2, kTokA = 3, kTokB = 4, kTokC = 5;
// Rows of the reference histories.
enum History { kS = 0, kSA = 1, kSAB = 2, kSC = 3, kSD = 4, kSAA = 5 };

// The static local makes the script's folder be asked for once per process, on first use, and
// shared by the tests after that.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      NEURAL_LM_TEST_PYTHON, std::string(NEURAL_LM_TEST_DIR) + "/neural_lm_ref.py",
      {std::string(NEURAL_LM_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NEURAL_LM_REF_CACHE);
  return dir;
}

std::string RefPath(const std::string& name) { return References() + "/" + name + ".mat"; }

// A reference that can't be opened fails the test without stopping it, since a function returning
// a value can't use ASSERT; the caller then gets an empty matrix.
kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(RefPath(name), std::ios::binary);
  bool binary = false;
  // This reads the stream's binary marker and sets the flag, so it has to run before Read, which
  // needs both.
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

// Narrows one row of a double reference to the floats that tensors and output layers take.
std::vector<float> RowValues(const kaldi::Matrix<double>& m, int32_t r) {
  std::vector<float> values;
  for (int32_t c = 0; c < m.NumCols(); ++c) values.push_back(static_cast<float>(m(r, c)));
  return values;
}

// The position in the list is the id, so reordering a list renumbers its words: "a" is 3 in the
// model's list and 1 in the runtime list, as the constants above expect.
std::shared_ptr<fst::SymbolTable> Table(const std::vector<std::string>& words) {
  auto table = std::make_shared<fst::SymbolTable>();
  for (size_t i = 0; i < words.size(); ++i) table->AddSymbol(words[i], static_cast<int64_t>(i));
  return table;
}

// The batched word model; with `stepwise_` the one-step-per-state one.
class NeuralLmFixture : public ::testing::Test {
 protected:
  bool stepwise() const { return stepwise_; }
  // Chooses the class Impl builds, so it must be set before Impl is called. Tests that use this
  // fixture directly leave it false and run the batched model.
  bool stepwise_ = false;

  // Leads from search labels to model tokens, with <unk> for words the model lacks. Label 4 ("d")
  // thus becomes token 0 and costs -logp(<unk>) + 0.693.
  VocabConverter Converter() const {
    return VocabConverter(modelWords_, boost::make_shared<const ConstScaleUnkModel>(0.5f), "<unk>");
  }

  // The output name and the layer must fit each other: WordSelector reads word probabilities from
  // "probs", while the affine layer computes its scores from "hidden".
  std::unique_ptr<NeuralLmImpl> Impl(const std::string& network, boost::shared_ptr<NlmEmbeddingDecoder> layer,
                                     const std::string& output = "probs",
                                     std::vector<AuxiliaryInput> auxiliary = {},
                                     boost::optional<std::string> attention = boost::none,
                                     const std::string& start = "<s>") {
    const auto net = inference::loadNetwork(References() + "/" + network);
    const RecurrentComponentNames recurrent{{"h_in"}, {"h_out"}};
    // Both classes get the same arguments, so one set of expected costs serves both.
    if (stepwise()) {
      return std::make_unique<TensilNeuralWordLmImpl>(net, "token", output, start, "</s>", runtimeWords_, layer,
                                                      Converter(), Converter(), recurrent, std::move(auxiliary),
                                                      std::move(attention), resources_);
    }
    return std::make_unique<ONNXNeuralWordLmImpl>(net, "token", output, start, "</s>", runtimeWords_, layer,
                                                  Converter(), Converter(), recurrent, std::move(auxiliary),
                                                  std::move(attention), resources_);
  }

  // Keeps a plain pointer to the implementation so that tests can read its run counter after
  // ownership has passed to the language model. It must be taken before the move, which empties
  // the unique_ptr, and used only while the returned model lives.
  boost::shared_ptr<LanguageModel> Lm(std::unique_ptr<NeuralLmImpl> impl) {
    impl_ = impl.get();
    return makeNeuralWordLm(std::move(impl), "<NeuralWordLm>");
  }

  // Costs a token as the negative log of its entry in the network's output, so it needs
  // probabilities, not logarithms.
  boost::shared_ptr<NlmEmbeddingDecoder> selector_ = boost::make_shared<WordSelector>();
  std::shared_ptr<fst::SymbolTable> modelWords_ = Table({"<unk>", "<s>", "</s>", "a", "b", "c"});
  // The ids are the search labels and differ from the model's tokens. "d" is here but not in
  // modelWords_, which makes it the unknown word of these tests.
  boost::shared_ptr<const fst::SymbolTable> runtimeWords_ =
      boost::make_shared<const fst::SymbolTable>(*Table({"<eps>", "a", "b", "c", "d", "<s>", "</s>"}));
  // Starts with no tensors and isn't connected to the model until a test puts it into resources_.
  std::shared_ptr<TensorProvider> provider_ = std::make_shared<TensorProvider>(
      std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "static"),
      std::vector<TensorArtifactSpec>(), nullptr);
  // Impl passes this same object on, so tests set its switches and provider before building a
  // model.
  boost::shared_ptr<NeuralLmResources> resources_ = boost::make_shared<NeuralLmResources>();
  // Not owned; set by Lm and valid as long as the model it returned.
  NeuralLmImpl* impl_ = nullptr;
};

class NeuralWordLmTest : public NeuralLmFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The base part is already built here, so the parameter replaces its default before the test
  // body calls Impl.
  NeuralWordLmTest() { stepwise_ = GetParam(); }
};

// Goes two words deep in batches, then a third step through the single-query calls. States
// returned by one query are the sources of the next, so a wrong recurrent state would show up as a
// wrong cost later.
TEST_P(NeuralWordLmTest, CostsBesideTorchOverTheSameHistories) {
  const kaldi::Matrix<double> logp = Ref("word_logp");
  const auto lm = Lm(Impl("word_lm.onnx", selector_));
  // A state number, unrelated to label 1, which is "a".
  EXPECT_EQ(lm->start(), 1);
  EXPECT_EQ(lm->name(), "Neural-word-lm");
  EXPECT_FALSE(lm->singleState());
  // The reference holds log-probabilities, one row per history and one column per model token;
  // costs are their negatives.
  auto cost = [&logp](History h, int32_t token) { return static_cast<float>(-logp(h, token)); };

  BatchQuery first;
  // One source state with three labels gives three results in the order asked: a, d, c.
  first.transitionQueries.push_back({1, {kA_, kD, kC}});
  first.finalCostQueries = {1};
  // Counts are compared as differences, so runs made while building the model don't matter.
  const size_t before = impl_->propagations();
  const BatchQueryResult r1 = lm->query(first);
  // Only the batched model is held to one run; the stepwise one may take more.
  if (!stepwise()) EXPECT_EQ(impl_->propagations() - before, 1u) << "the start state runs once for both queries";
  ASSERT_EQ(r1.transitionResults.size(), 3u);
  ASSERT_EQ(r1.finalCosts.size(), 1u);
  EXPECT_NEAR(r1.transitionResults[0].cost, cost(kS, kTokA), 1e-4);
  EXPECT_NEAR(r1.transitionResults[1].cost, cost(kS, kUnkToken) + kLn2, 1e-4) << "the unknown word's correction";
  EXPECT_NEAR(r1.transitionResults[2].cost, cost(kS, kTokC), 1e-4);
  EXPECT_NEAR(r1.finalCosts[0], cost(kS, kEndToken), 1e-4);
  EXPECT_EQ(r1.transitionResults[1].label, kD) << "labels come back as asked";
  const int32_t sa = r1.transitionResults[0].nextState;
  const int32_t sd = r1.transitionResults[1].nextState;

  BatchQuery second;
  // Results are flattened over the sources: 0 and 1 belong to sa, 2 belongs to sd.
  second.transitionQueries.push_back({sa, {kB, kA_}});
  second.transitionQueries.push_back({sd, {kA_}});
  second.finalCostQueries = {sa};
  const size_t mid = impl_->propagations();
  const BatchQueryResult r2 = lm->query(second);
  // Two different histories still share one run, and the final cost of sa comes out of it too.
  if (!stepwise()) EXPECT_EQ(impl_->propagations() - mid, 1u);
  ASSERT_EQ(r2.transitionResults.size(), 3u);
  EXPECT_NEAR(r2.transitionResults[0].cost, cost(kSA, kTokB), 1e-4);
  EXPECT_NEAR(r2.transitionResults[1].cost, cost(kSA, kTokA), 1e-4);
  // The history holds the unknown word, but "a" itself is known, so no ln(2) is added: the
  // correction is paid only on the step into "d".
  EXPECT_NEAR(r2.transitionResults[2].cost, cost(kSD, kTokA), 1e-4);
  EXPECT_NEAR(r2.finalCosts.at(0), cost(kSA, kEndToken), 1e-4);

  // The single-query face answers as the batches do.
  EXPECT_NEAR(lm->finalCost(r2.transitionResults[0].nextState), cost(kSAB, kEndToken), 1e-4);
  // transition works from the current state, so it is set first, here to the state after "a a".
  lm->setCurrentState(r2.transitionResults[1].nextState);
  const rescore::Transition aac = lm->transition(kC);
  EXPECT_NEAR(aac.cost, cost(kSAA, kTokC), 1e-4);
  EXPECT_EQ(aac.label, kC);
}

// Equal histories aren't merged: taking "a" twice from the start gives two state numbers with the
// same cost.
TEST_P(NeuralWordLmTest, EveryTransitionIsANewStateAndEmptyBatchesRunNothing) {
  const auto lm = Lm(Impl("word_lm.onnx", selector_));
  lm->setCurrentState(lm->start());
  const rescore::Transition once = lm->transition(kA_);
  lm->setCurrentState(lm->start());
  const rescore::Transition twice = lm->transition(kA_);
  EXPECT_NE(once.nextState, twice.nextState);
  EXPECT_FLOAT_EQ(once.cost, twice.cost);
  // Read after the two transitions, so that only the empty batch can change the count.
  const size_t before = impl_->propagations();
  const BatchQueryResult empty = lm->query(BatchQuery());
  EXPECT_TRUE(empty.transitionResults.empty());
  EXPECT_TRUE(empty.finalCosts.empty());
  EXPECT_EQ(impl_->propagations(), before);
}

TEST_P(NeuralWordLmTest, SelfNormalisedOutputOverTheHiddenLayerBesideNumpy) {
  KaldiMatrixCache matrices;
  auto config = boost::make_shared<SelfNormAffineDecoderConfig>();
  config->linearityPath = RefPath("linearity");
  config->biasPath = RefPath("bias");
  // The 6 is the vocabulary size, which must equal the number of bias columns and here also the
  // length of modelWords_.
  const auto layer = createNlmEmbeddingDecoder(config, matrices, 6);
  const kaldi::Matrix<double> want = Ref("selfnorm_none");
  const auto lm = Lm(Impl("word_lm.onnx", layer, "hidden"));
  BatchQuery batch;
  batch.transitionQueries.push_back({1, {kA_, kB}});
  batch.finalCostQueries = {1};
  const BatchQueryResult result = lm->query(batch);
  ASSERT_EQ(result.transitionResults.size(), 2u);
  // This reference already holds costs, so unlike the log-probabilities it is not negated.
  EXPECT_NEAR(result.transitionResults[0].cost, want(kS, kTokA), 1e-4);
  EXPECT_NEAR(result.transitionResults[1].cost, want(kS, kTokB), 1e-4);
  EXPECT_NEAR(result.finalCosts.at(0), want(kS, kEndToken), 1e-4);
}

TEST_F(NeuralLmFixture, RecurrentAuxiliaryInitialStateFromTheTensorProvider) {
  resources_->enableRecurrentAuxiliaryInitialization = true;
  resources_->tensorProvider = provider_;
  AuxiliaryInput initial;
  initial.inputName = "h_in";
  initial.artifactName = "initial_state";
  initial.shape = std::vector<int32_t>{1, kH};
  initial.frequency = "initialization_only";
  // Stored before the model is built, because the initial state is looked up during construction,
  // as the next test shows.
  provider_->setRuntimeTensor(0, "initial_state", *makeTensorData(RowValues(Ref("aux_h0"), 0), {1, kH}));
  const auto lm = Lm(Impl("word_lm.onnx", selector_, "probs", {initial}));
  EXPECT_TRUE(impl_->usesAuxiliaryInitialization());
  const kaldi::Matrix<double> want = Ref("aux_logp");
  lm->setCurrentState(lm->start());
  // The reference has the start history in row 0, computed from the supplied initial state.
  EXPECT_NEAR(lm->transition(kB).cost, -want(0, kTokB), 1e-4);
}

TEST_F(NeuralLmFixture, AMissingAuxiliaryStateStartsFromAStoredZeroTensor) {
  resources_->enableRecurrentAuxiliaryInitialization = true;
  resources_->tensorProvider = provider_;
  AuxiliaryInput initial;
  initial.inputName = "h_in";
  initial.artifactName = "absent_state";
  initial.shape = std::vector<int32_t>{1, kH};
  initial.frequency = "initialization_only";
  const auto lm = Lm(Impl("word_lm.onnx", selector_, "probs", {initial}));
  // Nothing has been queried yet, so the tensor found here was put there by building the model.
  const auto stored = provider_->getTensorFromAnyUtterance("absent_state", boost::none);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->NumCols(), kH);
  lm->setCurrentState(lm->start());
  // A zero initial state gives the same cost as the plain model without auxiliary input.
  EXPECT_NEAR(lm->transition(kB).cost, -Ref("word_logp")(kS, kTokB), 1e-4);
}

// Covers both ways in which the switch and the model's declared inputs disagree: switch on with no
// inputs, then inputs given with the switch off. Each is logged and construction still succeeds.
TEST_P(NeuralWordLmTest, AuxiliaryInitializationWarnings) {
  AuxiliaryInput initial;
  initial.inputName = "h_in";
  initial.artifactName = "initial_state";
  initial.shape = std::vector<int32_t>{1, kH};
  initial.frequency = "initialization_only";
  {
    // The inner block closes this sink before the second one opens, so each check sees the
    // messages of its own construction.
    ScopedLogSink log;
    resources_->enableRecurrentAuxiliaryInitialization = true;
    Impl("word_lm.onnx", selector_);
    EXPECT_TRUE(log.sink->has("recognizer.enable_nlm_recurrent_auxiliary_initialization is set to true but no "
                              "auxiliary input is specified in the model."));
  }
  ScopedLogSink log;
  resources_->enableRecurrentAuxiliaryInitialization = false;
  const auto impl = Impl("word_lm.onnx", selector_, "probs", {initial});
  EXPECT_FALSE(impl->usesAuxiliaryInitialization());
  EXPECT_TRUE(log.sink->has("Auxiliary inputs are specified in the model but "
                            "recognizer.enable_nlm_recurrent_auxiliary_initialization is set to false. The auxiliary "
                            "inputs will be ignored. "));
}

TEST_P(NeuralWordLmTest, AttentionEmbeddingOfTheResultsUtterance) {
  resources_->tensorProvider = provider_;
  provider_->setRuntimeTensor(4, "attention_embedding_tensor_legacy",
                              *makeTensorData(RowValues(Ref("attn_emb"), 0), {1, kA}));
  const auto lm = Lm(Impl("attn_lm.onnx", selector_, "probs", {}, std::string("attn")));
  // The payload's utterance index picks the embedding: 4 matches the index the tensor was stored
  // under. The result is announced before the first query so that the network runs already use
  // that embedding.
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->utteranceIndex = 4;
  lm->rescoredResult(payload);
  BatchQuery batch;
  batch.transitionQueries.push_back({1, {kA_}});
  // This step only leads to the state after "a"; row 0 of the reference belongs to that history,
  // so costs are compared from there on.
  const int32_t sa = lm->query(batch).transitionResults.at(0).nextState;
  const kaldi::Matrix<double> want = Ref("attn_logp");
  BatchQuery next;
  next.transitionQueries.push_back({sa, {kB, kC}});
  next.finalCostQueries = {sa};
  const BatchQueryResult result = lm->query(next);
  EXPECT_NEAR(result.transitionResults.at(0).cost, -want(0, kTokB), 1e-4);
  EXPECT_NEAR(result.transitionResults.at(1).cost, -want(0, kTokC), 1e-4);
  EXPECT_NEAR(result.finalCosts.at(0), -want(0, kEndToken), 1e-4);

  ScopedLogSink log;
  // No tensor is stored for utterance 9; the lookup logs this rather than throwing.
  payload->utteranceIndex = 9;
  lm->rescoredResult(payload);
  EXPECT_TRUE(log.sink->has("ATTENTION_EMBEDDING scores could not be found in the tensor store for utterance id: 9"));
}

TEST_P(NeuralWordLmTest, AttentionWithoutATensorProviderIsLogged) {
  const auto lm = Lm(Impl("attn_lm.onnx", selector_, "probs", {}, std::string("attn")));
  // Opened after the model is built, so the message must come from the rescoredResult call.
  ScopedLogSink log;
  lm->rescoredResult(boost::make_shared<LargeVocabResultPayload>());
  EXPECT_TRUE(log.sink->has("No tensor provider found in NeuralLmImpl"));
}

TEST_P(NeuralWordLmTest, ConstructionTexts) {
  // "<missing>" is in neither table, and a symbol table answers -1 for an unknown word, which is
  // the number in the text.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { Impl("word_lm.onnx", selector_, "probs", {}, boost::none, "<missing>"); }),
                       "Invalid start token \"-1\"."));
  // Empties the fixture's member for the rest of this test, so this check comes last.
  runtimeWords_.reset();
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Impl("word_lm.onnx", selector_); }),
                       "runtimeSymbolTable can't be null."));
}

// The parameter is the stepwise flag; the names built here end each test's name in Batched or
// Stepwise.
INSTANTIATE_TEST_SUITE_P(BothRuntimes, NeuralWordLmTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Stepwise") : std::string("Batched");
                         });

// Here labels are the model's own tokens, so there is no converter and no unknown-word correction.
// The run counter is followed through four steps: 0 after the pass-through label, 1 after the
// start state, 2 after sa, and still 2 when both are asked again.
TEST(NeuralSubWordLmTest, CachedRowsPassThroughAndCostsBesideTorch) {
  const kaldi::Matrix<double> logp = Ref("word_logp");
  const auto net = inference::loadNetwork(References() + "/word_lm.onnx");
  // Lies outside the six model tokens, so it can't be mistaken for a real one.
  const int32_t passThrough = 99;
  auto owned = std::make_unique<ONNXNeuralSubWordLmImpl>(net, "token", "probs", 1, kEndToken, passThrough,
                                                         boost::make_shared<WordSelector>(),
                                                         RecurrentComponentNames{{"h_in"}, {"h_out"}}, nullptr);
  ONNXNeuralSubWordLmImpl* impl = owned.get();
  const auto lm = makeNeuralWordLm(std::move(owned), "<SubWordLm>");
  lm->setCurrentState(lm->start());
  const rescore::Transition stay = lm->transition(passThrough);
  // The pass-through label keeps the state, costs nothing and needs no network run, not even for
  // the start state.
  EXPECT_EQ(stay.nextState, lm->start());
  EXPECT_EQ(stay.cost, 0.0f);
  EXPECT_EQ(impl->propagations(), 0u);

  BatchQuery first;
  first.transitionQueries.push_back({1, {kTokA, kTokC}});
  first.finalCostQueries = {1};
  const BatchQueryResult r1 = lm->query(first);
  EXPECT_EQ(impl->propagations(), 1u);
  EXPECT_NEAR(r1.transitionResults.at(0).cost, -logp(kS, kTokA), 1e-4);
  EXPECT_NEAR(r1.transitionResults.at(1).cost, -logp(kS, kTokC), 1e-4);
  EXPECT_NEAR(r1.finalCosts.at(0), -logp(kS, kEndToken), 1e-4);

  BatchQuery second;
  const int32_t sa = r1.transitionResults.at(0).nextState;
  second.transitionQueries.push_back({1, {kTokB}});
  // sa has not been run before, so it accounts for the step from 1 to 2.
  second.transitionQueries.push_back({sa, {kTokB}});
  const BatchQueryResult r2 = lm->query(second);
  EXPECT_EQ(impl->propagations(), 2u) << "the start state's row is kept";
  EXPECT_NEAR(r2.transitionResults.at(0).cost, -logp(kS, kTokB), 1e-4);
  EXPECT_NEAR(r2.transitionResults.at(1).cost, -logp(kSA, kTokB), 1e-4);
  BatchQuery cached;
  // Both states have been run by now, so an unchanged count means their stored rows answered the
  // query.
  cached.finalCostQueries = {1, sa};
  const BatchQueryResult r3 = lm->query(cached);
  EXPECT_EQ(impl->propagations(), 2u) << "only kept rows";
  EXPECT_NEAR(r3.finalCosts.at(1), -logp(kSA, kEndToken), 1e-4);
}

// ---- output layers

boost::shared_ptr<kaldi::Matrix<float>> Filled(int rows, int cols, float value) {
  auto m = boost::make_shared<kaldi::Matrix<float>>(rows, cols);
  m->Set(value);
  return m;
}

TEST(NlmOutputLayerTest, SelfNormalisedCostsBesideNumpy) {
  KaldiMatrixCache matrices;
  const kaldi::Matrix<double> hidden = Ref("word_hidden");
  const kaldi::Matrix<double> none = Ref("selfnorm_none");
  const kaldi::Matrix<double> logistic = Ref("selfnorm_logistic");
  auto config = boost::make_shared<SelfNormAffineDecoderConfig>();
  config->linearityPath = RefPath("linearity");
  config->biasPath = RefPath("bias");
  const auto plain = createNlmEmbeddingDecoder(config, matrices, 6);
  // The same config object is changed after the first layer was made from it. The loop below still
  // expects unsquashed costs from that layer, so a layer must keep the activation it was built
  // with.
  config->activationType = SelfNormAffineDecoderConfig::ActivationType::LOGISTIC;
  const auto squashed = createNlmEmbeddingDecoder(config, matrices, 6);
  // Rows are histories and columns are tokens; each cost is computed from the hidden row alone,
  // without running a network.
  for (int32_t h = 0; h < hidden.NumRows(); ++h) {
    const std::vector<float> row = RowValues(hidden, h);
    for (int32_t w = 0; w < 6; ++w) {
      EXPECT_NEAR(plain->cost(row.data(), row.size(), w), none(h, w), 1e-4) << h << " " << w;
      EXPECT_NEAR(squashed->cost(row.data(), row.size(), w), logistic(h, w), 1e-4) << h << " " << w;
    }
  }
  const auto& a = dynamic_cast<const SelfNormAffine&>(*plain);
  const auto& b = dynamic_cast<const SelfNormAffine&>(*squashed);
  // Both layers name the same bias file, and the cache hands out the one loaded matrix instead of
  // reading a second copy.
  EXPECT_EQ(a.biasMatrix().get(), b.biasMatrix().get()) << "one matrix while both layers live";
}

TEST(NlmOutputLayerTest, ActivationsAtTheirEdges) {
  using Activation = SelfNormAffineDecoderConfig::ActivationType;
  const std::vector<float> h{1.0f, 0.5f};
  // The score is 1.0 * 1 + 0.5 * 1 + 0.5 = 2, and without an activation the cost is its negative,
  // so costs can be below zero.
  SelfNormAffine none(Filled(1, 2, 1.0f), Filled(1, 1, 0.5f), Activation::NONE, 1);  // 1.5 + 0.5
  EXPECT_FLOAT_EQ(none.cost(h.data(), 2, 0), -2.0f);
  SelfNormAffine zero(Filled(1, 2, 0.0f), Filled(1, 1, 0.0f), Activation::LOGISTIC, 1);
  // A score of 0 gives a logistic value of 0.5, hence ln(2).
  EXPECT_FLOAT_EQ(zero.cost(h.data(), 2, 0), kLn2);
  SelfNormAffine low(Filled(1, 2, 0.0f), Filled(1, 1, -30.0f), Activation::LOGISTIC, 1);
  // For a score x far below zero the logistic value is close to e^x, so the cost is about -x: 30
  // here, finite although the probability is tiny.
  EXPECT_FLOAT_EQ(low.cost(h.data(), 2, 0), 30.0f);
  const std::vector<float> probabilities{0.25f, 0.75f};
  // -ln(0.25) = ln(4), about 1.386.
  EXPECT_FLOAT_EQ(WordSelector().cost(probabilities.data(), 2, 0), std::log(4.0f));
  // With two entries the valid tokens are 0 and 1; 2 is the first one out of range.
  EXPECT_THROW(WordSelector().cost(probabilities.data(), 2, 2), std::out_of_range);
}

TEST(NlmOutputLayerTest, MatrixChecksAndUnknownTypes) {
  KaldiMatrixCache matrices;
  auto config = boost::make_shared<SelfNormAffineDecoderConfig>();
  config->linearityPath = RefPath("linearity");
  config->biasPath = RefPath("bias_two_rows");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createNlmEmbeddingDecoder(config, matrices, 6); }),
                       "assertion \"mBias->NumRows() == 1\" failed"));
  config->biasPath = RefPath("linearity");  // 6 rows
  // With the two files swapped, the row check on the bias is the one that reports.
  config->linearityPath = RefPath("bias");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createNlmEmbeddingDecoder(config, matrices, 6); }),
                       "assertion \"mBias->NumRows() == 1\" failed"));
  using Activation = SelfNormAffineDecoderConfig::ActivationType;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] {
                         // The bias has 2 columns, as the vocabulary size of 2 demands, so only
                         // the 3 rows of the linearity disagree.
                         SelfNormAffine(Filled(3, 2, 0), Filled(1, 2, 0), Activation::NONE, 2);
                       }),
                       "assertion \"mBias->NumCols() == linearity->NumRows()\" failed"));
  config->linearityPath = RefPath("linearity");
  config->biasPath = RefPath("bias");
  // The two matrices fit each other with 6 words; only the requested size of 5 is wrong.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createNlmEmbeddingDecoder(config, matrices, 5); }),
                       "assertion \"mBias->NumCols() == vocabSize\" failed"));
  // An unknown activation passes construction and is caught when a cost is asked for.
  SelfNormAffine odd(Filled(1, 1, 1), Filled(1, 1, 0), static_cast<Activation>(7), 1);
  const float one = 1.0f;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { odd.cost(&one, 1, 0); }),
                       "assertion \"mActivationType == SelfNormAffineDecoderConfig::ActivationType::NONE\" failed"));

  struct OtherConfig : NlmDecoderConfig {
    // A type number the factory has no layer for; the error text repeats it.
    Type getType() const override { return static_cast<Type>(5); }
  };
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { createNlmEmbeddingDecoder(boost::make_shared<OtherConfig>(), matrices, 6); }),
            "Unsupported Embeding Decoder type enum [5].");
  // The cast gives null for any other layer, so this checks which class the factory chose.
  EXPECT_TRUE(boost::dynamic_pointer_cast<WordSelector>(
      createNlmEmbeddingDecoder(boost::make_shared<WordSelectorNlmDecoderConfig>(), matrices, 6)));
}

}  // namespace
}  // namespace ravix
