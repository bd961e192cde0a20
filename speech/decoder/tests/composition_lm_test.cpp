// The composition model over torch-made encoder, interpolation and
// activation networks and small table models: mixture costs beside numpy,
// network runs and component batches per score, activation, the end of
// sentence, descriptions and the construction texts.
#include "ravix/decoder/composition_lm.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Search labels: a 1, b 2, </s> 3, zzz 4 (not in the context vocabulary).
constexpr int32_t kA = 1, kB = 2, kEnd = 3;
// Doubles as the cost of a word missing from a table and as the final cost of second_, so tests
// can check how infinite costs are handled.
const float kInf = std::numeric_limits<float>::infinity();

// The function-local static is initialised on first use, so the script helper is called once per
// test process and later calls return the same directory. Model paths and reference matrices both
// hang off it.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      NEURAL_LM_TEST_PYTHON, std::string(NEURAL_LM_TEST_DIR) + "/neural_lm_ref.py",
      {std::string(NEURAL_LM_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NEURAL_LM_REF_CACHE);
  return dir;
}

// Reads row 0 of a Kaldi matrix from the reference directory. A file that cannot be opened, or has
// a bad header, records a test failure and yields 0, so the caller carries on with its remaining
// checks. The stream initialiser must come before Read because it consumes the binary marker and
// sets the flag that Read needs.
double Ref(const std::string& name, int32_t column) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return 0;
  }
  m.Read(in, binary);
  return m(0, column);
}

std::shared_ptr<fst::SymbolTable> Table(const std::vector<std::string>& words) {
  auto table = std::make_shared<fst::SymbolTable>();
  // A word's label is its position in the list, so the order of the words is the numbering: in
  // {"<eps>", "a", "b", "</s>", "zzz"} the word b gets 2, which has to agree with kB. Reordering a
  // list changes the labels.
  for (size_t i = 0; i < words.size(); ++i) table->AddSymbol(words[i], static_cast<int64_t>(i));
  return table;
}

// Word costs by label from every state; with `counting` the state counts
// the words and adds itself to their costs. Records the batches it gets.
struct TableLm {
  struct Log {
    std::vector<BatchQuery> batches;
  };
  std::map<int32_t, float> costs;
  float final = 0.0f;
  bool counting = false;
  int32_t relabel = -1;  // answers every word with this label when set
  // Held by shared pointer so that copies of a table write to one log. A test keeps this pointer,
  // hands a copy of the table to the model, and still sees the batches that the copy receives.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  int32_t current = 0;

  static const char* kindName() { return "table"; }
  int32_t getStart() const { return 0; }
  float getFinal(int32_t) const { return final; }
  void setState(int32_t s) { current = s; }
  int32_t getState() const { return current; }
  // A word without an entry costs infinity. When counting, the cost grows with the state: a at
  // cost 1 from state 1 costs 1 + 1 = 2 and leads to state 2. Otherwise the next state is 0
  // whatever the current state is.
  rescore::Transition getTransition(int32_t w) const {
    const float cost = costs.count(w) ? costs.at(w) : kInf;
    return {cost + (counting ? static_cast<float>(current) : 0.0f), counting ? current + 1 : 0,
            relabel == -1 ? w : relabel};
  }
  bool hasSingleState() const { return !counting; }
  // The describe methods add nothing, so whatever the description tests find under a component was
  // put there by the composition model.
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  void retainStates(const std::set<int32_t>&) {}
  // Transition results form one flat list, in query order and then word order, with no marks
  // between queries; the caller has to split it by counting words. The call also moves the current
  // state, leaving it at the last queried state that had words.
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    log->batches.push_back(batch);
    BatchQueryResult result;
    for (const auto& query : batch.transitionQueries) {
      for (int32_t w : query.words) {
        current = query.state;
        result.transitionResults.push_back(getTransition(w));
      }
    }
    for (size_t i = 0; i < batch.finalCostQueries.size(); ++i) result.finalCosts.push_back(final);
    return result;
  }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}
};

class CompositionLmTest : public ::testing::Test {
 protected:
  CompositionLmTest() {
    config_.vocabulary.filePath = "ctx-vocab";
    config_.startToken = "<s>";
    config_.endToken = "</s>";
    config_.unkToken = "<unk>";
    config_.contextEncoder.modelFormat = "ONNX";
    config_.contextEncoder.modelPath = References() + "/comp_encoder.onnx";
    config_.contextEncoder.recurrentInputs = {"enc_h_in"};
    config_.contextEncoder.recurrentOutputs = {"enc_h_out"};
    config_.contextEncoder.wordInput = "word";
    config_.contextEncoder.output = "ctx_encod_out";
    config_.interpolation = mixer("comp_interp.onnx", "comp_int_emb", "interpolation");
    // The two vocabularies number the same word differently: a is 1 here but 3 in the context
    // vocabulary below. Labels are therefore not interchangeable between them, and the text is
    // what they have in common.
    resources_.words = Table({"<eps>", "a", "b", "</s>", "zzz"});
    // Answers for the path set in config_.vocabulary and returns null for other paths.
    resources_.symbolTables = [](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
      return path == "ctx-vocab" ? Table({"<s>", "</s>", "<unk>", "a", "b"}) : nullptr;
    };
    resources_.networks = [](const std::string& path) { return inference::loadNetwork(path); };
    resources_.vectors = boost::make_shared<KaldiVectorDataCache>();
    first_.costs = {{kA, 1.0f}, {kB, 2.0f}};
    first_.final = 0.5f;
    // The cost of 25 and the infinite final cost lie above the cap of 20 on purpose, so that the
    // single-component test can see both being clamped.
    second_.costs = {{kA, 0.3f}, {kB, 25.0f}};
    second_.final = kInf;
  }

  // Shared by the interpolation and activation networks, which use the same input names and differ
  // in file, embedding input and output. A new network file used through this helper must have
  // inputs with these names.
  static CompositionLmConfig::NetworkConfig mixer(const std::string& file, const std::string& embedding,
                                                  const std::string& output) {
    CompositionLmConfig::NetworkConfig network;
    network.modelFormat = "ONNX";
    network.modelPath = References() + "/" + file;
    network.contextEncoding = "ctx_encod";
    network.componentEmbedding = embedding;
    network.previousActivation = "prev_act";
    network.previousEos = "prev_eos";
    network.output = output;
    return network;
  }

  // Appends to config_, and the position matters: the component at index i is paired with the i-th
  // table given to Model, so calls must follow the order of the tables. alwaysOn is stored as
  // isFullSentence. An empty activationEmbedding leaves actEmbeddingPath unset, which the
  // construction test relies on.
  void addComponent(const std::string& name, const std::string& embedding, bool alwaysOn = true,
                    bool isDefault = false, const std::string& activationEmbedding = "") {
    auto entry = boost::make_shared<CompositionLmConfig::ComponentEntryConfig>();
    entry->name = name;
    entry->isFullSentence = alwaysOn;
    entry->isDefault = isDefault;
    entry->intEmbeddingPath = References() + "/" + embedding + ".vec";
    if (!activationEmbedding.empty()) entry->actEmbeddingPath = References() + "/" + activationEmbedding + ".vec";
    entry->lm = boost::make_shared<DeterministicFstLmConfig>();
    config_.components.push_back(entry);
  }

  // The model over the table models, one per component in order.
  std::unique_ptr<CompositionLm> Model(std::vector<TableLm> tables) {
    std::vector<boost::shared_ptr<LanguageModel>> models;
    // Each table is copied into its model, so later changes to the test's own table have no effect
    // on it, while the log stays shared.
    for (auto& table : tables) models.push_back(makeLanguageModel(std::make_unique<TableLm>(table)));
    return std::make_unique<CompositionLm>(config_, models, resources_);
  }

  CompositionLmConfig config_;
  LmRescorerResources resources_;
  TableLm first_;
  TableLm second_;
};

TEST_F(CompositionLmTest, MixtureCostsBesideNumpyWithOneRunPerNetworkAndOneBatchPerComponent) {
  addComponent("news", "int0");
  addComponent("music", "int1");
  std::vector<boost::shared_ptr<LanguageModel>> tables{makeLanguageModel(std::make_unique<TableLm>(first_)),
                                                       makeLanguageModel(std::make_unique<TableLm>(second_))};
  size_t built = 0;
  // The factory callback ignores the component's configuration and hands out the prepared tables
  // by call count, so the test depends on it being called in component order: news gets first_,
  // music gets second_.
  const auto lm = createCompositionLm(config_, resources_, [&](const RescorerLmConfig&) { return tables[built++]; });
  EXPECT_EQ(lm->name(), "neural-composition-model");
  EXPECT_EQ(lm->start(), 0);
  auto* model = static_cast<CompositionLm*>(lm->userData);

  BatchQuery batch;
  batch.transitionQueries.push_back({0, {kA, kB}});
  batch.finalCostQueries = {0};
  const BatchQueryResult r1 = lm->query(batch);
  EXPECT_EQ(model->runs(), 2u) << "the encoder and the interpolation network, once each";
  ASSERT_EQ(r1.transitionResults.size(), 2u);
  EXPECT_NEAR(r1.transitionResults[0].cost, Ref("comp_costs", 0), 1e-4);
  EXPECT_NEAR(r1.transitionResults[1].cost, Ref("comp_costs", 1), 1e-4);
  EXPECT_NEAR(r1.finalCosts.at(0), Ref("comp_costs", 2), 1e-4);
  // New states are numbered from 1 in the order of the words, so a leads to state 1 and b to state
  // 2. The next batch uses state 1 to mean "after a".
  EXPECT_EQ(r1.transitionResults[0].nextState, 1);
  EXPECT_EQ(r1.transitionResults[1].label, kB);

  BatchQuery next;
  next.transitionQueries.push_back({1, {kB}});
  next.finalCostQueries = {1};
  const BatchQueryResult r2 = lm->query(next);
  EXPECT_NEAR(r2.transitionResults.at(0).cost, Ref("comp_costs", 3), 1e-4);
  EXPECT_NEAR(r2.finalCosts.at(0), Ref("comp_costs", 4), 1e-4);
  // The run count adds up over batches: two for the first and two more here, although each batch
  // asks for both transitions and a final cost.
  EXPECT_EQ(model->runs(), 4u);
}

TEST_F(CompositionLmTest, OneComponentCostsItsClampedCostWithoutInterpolation) {
  addComponent("music", "int1");
  auto model = Model({second_});
  BatchQuery batch;
  batch.transitionQueries.push_back({0, {kA, kB}});
  batch.finalCostQueries = {0};
  const BatchQueryResult result = model->score(batch);
  // With one component there is nothing to weigh, so its cost comes through unchanged at 0.3 as
  // long as it is below the cap.
  EXPECT_NEAR(result.transitionResults.at(0).cost, 0.3f, 1e-6);
  EXPECT_FLOAT_EQ(result.transitionResults.at(1).cost, 20.0f) << "a cost above 20 counts as 20";
  EXPECT_FLOAT_EQ(result.finalCosts.at(0), 20.0f) << "an infinite final cost too";
  EXPECT_EQ(model->runs(), 1u) << "only the encoder runs";
}

TEST_F(CompositionLmTest, MixingRule) {
  // The first argument holds log probabilities, not costs, and the second the logits. Equal logits
  // weigh each component by 1/2, so probabilities 1/2 and 1/4 mix to 1/4 + 1/8 = 3/8, and the
  // result is the negative log of that.
  EXPECT_NEAR(compositionCost({-std::log(2.0f), -std::log(4.0f)}, {0.0f, 0.0f}), -std::log(3.0f / 8.0f), 1e-6);
  // A lone component gets weight 1 whatever its logit, so log probability -1 comes back as cost 1.
  EXPECT_NEAR(compositionCost({-1.0f}, {3.0f}), 1.0f, 1e-6);
}

TEST_F(CompositionLmTest, RepeatedWordsAskTheComponentsOnceButMakeNewStates) {
  addComponent("news", "int0");
  addComponent("music", "int1");
  // Taken before Model copies the table; both point to the same log.
  auto log = first_.log;
  auto model = Model({first_, second_});
  BatchQuery batch;
  batch.transitionQueries.push_back({0, {kA, kA}});
  batch.transitionQueries.push_back({0, {kA, kEnd}});
  const BatchQueryResult result = model->score(batch);
  ASSERT_EQ(result.transitionResults.size(), 4u);
  EXPECT_EQ(result.transitionResults[0].nextState, 1);
  // States are not shared between equal words: the four requested words yield states 1 to 4 in
  // order, so the third result leads to state 3 even though it repeats the first.
  EXPECT_EQ(result.transitionResults[2].nextState, 3);
  EXPECT_FLOAT_EQ(result.transitionResults[0].cost, result.transitionResults[2].cost);
  ASSERT_EQ(log->batches.size(), 1u);
  // Both queries start at state 0, so they are merged into one query for the component and the
  // three requests for a shrink to one word.
  ASSERT_EQ(log->batches[0].transitionQueries.size(), 1u);
  EXPECT_EQ(log->batches[0].transitionQueries[0].words, (std::vector<int32_t>{kA})) << "the end of sentence is not asked";
  // The end-of-sentence word costs what the final costs do.
  BatchQuery finals;
  finals.finalCostQueries = {0};
  EXPECT_FLOAT_EQ(result.transitionResults[3].cost, model->score(finals).finalCosts.at(0));
  // The start state plus one new state for each of the four words, the end of sentence included.
  // The query for final costs added none.
  EXPECT_EQ(model->stateCount(), 5u);

  const BatchQueryResult none = model->score(BatchQuery());
  EXPECT_TRUE(none.transitionResults.empty());
  // The three batches are the words, the final costs and the empty one.
  EXPECT_EQ(log->batches.size(), 3u) << "an empty batch still reaches every component";
}

TEST_F(CompositionLmTest, AnActivationOfExactlyAHalfRestartsTheComponent) {
  config_.activation = mixer("comp_act_half.onnx", "comp_act_emb", "activation_out");
  addComponent("counting", "int0", false, false, "act0");
  TableLm counting = first_;
  // Counting makes a restart visible. If the component carried on from its state 1, the second a
  // would cost 1 + 1 = 2 and lead to state 2; restarted from 0 it costs 1 again and leads to state
  // 1.
  counting.counting = true;
  auto model = Model({counting});
  model->setState(0);
  const rescore::Transition once = model->getTransition(kA);
  model->setState(once.nextState);
  const rescore::Transition twice = model->getTransition(kA);
  EXPECT_FLOAT_EQ(once.cost, 1.0f);
  EXPECT_FLOAT_EQ(twice.cost, 1.0f) << "scored from the start state again, not from state 1";
  // A value of one half falls on the activated side of the threshold.
  EXPECT_TRUE(model->state(twice.nextState).activated[0]);
  EXPECT_EQ(model->state(twice.nextState).componentStates[0], 1);
}

TEST_F(CompositionLmTest, DescriptionsOfStatesAndTheirErrors) {
  addComponent("news", "int0");
  addComponent("music", "int1");
  auto model = Model({first_, second_});
  fst::StateDescription start;
  model->describeState(0, nullptr, &start, false);
  ASSERT_EQ(start.NumChildren(), 2u);
  for (const auto& child : start.Children()) {
    EXPECT_EQ(child.arcType->name(), "CompositionLmAlwaysOnRescorer");
    EXPECT_EQ(child.message.value_or(""), "50") << "equal weights before any logit";
    ASSERT_EQ(child.node->NumChildren(), 1u);
    EXPECT_EQ(child.node->GetChild(0).arcType->separator(), "%");
  }
  EXPECT_EQ(start.GetChild(0).node->GetChild(0).message.value_or(""), "news");
  EXPECT_FLOAT_EQ(start.GetChild(0).node->GetChild(0).node->FinalWeight().value, 0.0f);

  fst::StateDescription none;
  model->describeState(-1, nullptr, &none, false);
  EXPECT_EQ(none.NumChildren(), 0u);
  // A negative id adds nothing to the description, while an id beyond the table adds a message
  // instead of throwing. This must run before the getTransition below, because that call creates
  // state 1.
  model->describeState(1, nullptr, &none, false);
  ASSERT_EQ(none.NumChildren(), 1u);
  EXPECT_EQ(none.GetChild(0).message.value_or(""), "<CompositionLM: state ID not found!>");

  std::vector<fst::StateDescription> targets;
  model->setState(0);
  const int32_t next = model->getTransition(kA).nextState;
  model->describeTransition(0, nullptr, kA, next, &targets, nullptr);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets[0].Weight().HasValue());
  // The nested weight is the first table's cost for a, which is 1, and not the mixed cost, which
  // sits on the outer description.
  EXPECT_FLOAT_EQ(targets[0].GetChild(0).node->GetChild(0).node->Weight().value, 1.0f) << "its own cost";
}

TEST_F(CompositionLmTest, ConstructionTextsAndStates) {
  addComponent("news", "int0", true, true);
  addComponent("music", "int1", true, true);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Model({first_, second_}); }),
                       "More than one default component!"));
  // Leaves one default component. The cases below keep this baseline by removing whatever entry
  // they added, so an added case must do the same or the number of models no longer matches.
  config_.components.pop_back();
  auto model = Model({first_});
  EXPECT_NO_THROW(model->setState(0));
  // Only the start state exists before any word is scored, so 1 is the first id out of range.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { model->setState(1); }),
                       "assertion \"s >= 0 && s < mStateTable.size()\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         CompositionLm(config_, {}, resources_);
                       }),
                       "Mismatch between number of component configurations and language models!"));

  {
    test_support::ScopedLogSink log;
    addComponent("missing", "int1");
    std::vector<boost::shared_ptr<LanguageModel>> models{makeLanguageModel(std::make_unique<TableLm>(first_)),
                                                         nullptr};
    CompositionLm skipping(config_, models, resources_);
    // A null model drops its component and still counts towards the size check, so two entries
    // with two models pass and one component remains. The index in the log text is zero-based.
    EXPECT_EQ(skipping.components().size(), 1u);
    EXPECT_TRUE(log.sink->has("Skipping composition LM component 1 ('missing') due to missing LM."));
    config_.components.pop_back();
  }

  addComponent("switched", "int1", false, false, "act0");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Model({first_, second_}); }),
                       "Activatable components require an activation network!"));
  config_.components.pop_back();
  // No activation network is configured here either, yet the missing embedding is what gets
  // reported, so the embedding is checked first.
  addComponent("switched", "int1", false);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Model({first_, second_}); }),
                       "No activation Embedding provided"));
  config_.components.pop_back();

  config_.contextEncoder.wordInput = "nope";
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Model({first_}); }),
                       "Couldn't find input 'nope' in context encoder network!"));
  // The wrong input name from the case above is still set. The format error wins because the
  // format is checked before any network is loaded and its inputs are looked up.
  config_.contextEncoder.modelFormat = "TENSIL";
  size_t loads = 0;
  resources_.networks = [&loads](const std::string& path) {
    ++loads;
    return inference::loadNetwork(path);
  };
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Model({first_}); }), "Only ONNX models supported!"));
  EXPECT_EQ(loads, 0u) << "refused before any network is loaded";
}

TEST_F(CompositionLmTest, AComponentThatTransducesAWordStopsTheBatch) {
  addComponent("news", "int0");
  TableLm relabelling = first_;
  relabelling.relabel = kB;
  auto model = Model({relabelling});
  BatchQuery batch;
  batch.transitionQueries.push_back({0, {kA}});
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { model->score(batch); }),
                       "Neural Composition component LM transduced a word!"));
  // The error leaves the state table as it was, holding just the start state, so a failed batch
  // adds no half-made states.
  EXPECT_EQ(model->stateCount(), 1u);
}

}  // namespace
}  // namespace ravix
