/*
 * Rescores each lattice with a fresh composition model and reports how many network runs a single
 * batch of queries costs. A counting wrapper sits between the push-forward rescorer and the model:
 * batch queries pass through it, and it notes how far the model's run counter rises during each
 * call. The wrapper is handed over to the rescorer, so the totals are read through a raw pointer
 * while that rescorer is alive. The network files live in a temporary folder that the
 * configuration points into, which is why the folder is removed only after the last lattice.
 */
#include "composition_rows.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "neural_rows.h"
#include "ravix/decoder/composition_lm.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/rescoring_model_selector.h"

namespace rescore_bench {

namespace {

using kaldi::CompactLattice;
using Lattices = std::vector<boost::shared_ptr<const CompactLattice>>;

// Lattice words 1 and 2 are the context vocabulary's a and b; the others
// are unknown to the context encoder.
constexpr int32_t kLatticeWords = 10000;
// Composition states never merge, so a state keeps its best tokens only.
constexpr uint32_t kHistogramLimit = 8;
// The context encoder, the activation and the interpolation network.
constexpr double kRunsPerWave = 3.0;

// The composition model as the rescorer sees it, counting the network runs
// of each wave's batch.
class CountingLm {
 public:
  explicit CountingLm(std::unique_ptr<ravix::CompositionLm> lm) : mLm(std::move(lm)) {}
  static const char* kindName() { return ravix::CompositionLm::kindName(); }
  int32_t getStart() const { return mLm->getStart(); }
  float getFinal(int32_t state) { return mLm->getFinal(state); }
  void setState(int32_t state) { mLm->setState(state); }
  int32_t getState() const { return mLm->getState(); }
  ravix::rescore::Transition getTransition(int32_t label) { return mLm->getTransition(label); }
  bool hasSingleState() const { return false; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  // Not forwarded, so the wrapped model is never told to drop states; it serves one lattice and
  // goes away with its rescorer.
  void retainStates(const std::set<int32_t>&) {}
  // The run counter is cumulative over the model's life, so the difference around the call is this
  // batch's share: a counter going from 10 to 13 gives 3. Runs caused by getFinal() or
  // getTransition() outside a batch show up in runs() but not in mostInABatch().
  ravix::BatchQueryResult batchQuery(const ravix::BatchQuery& query) {
    const size_t before = mLm->runs();
    ravix::BatchQueryResult result = mLm->batchQuery(query);
    mMostInABatch = std::max(mMostInABatch, mLm->runs() - before);
    return result;
  }
  void setRescoredResult(const boost::shared_ptr<ravix::LargeVocabResultPayload>&) {}
  size_t runs() const { return mLm->runs(); }
  size_t mostInABatch() const { return mMostInABatch; }

 private:
  std::unique_ptr<ravix::CompositionLm> mLm;
  size_t mMostInABatch = 0;
};

// The activation and interpolation networks take the same context, previous activation and
// previous end-of-sentence inputs; just the file, the embedding input and the output name differ.
ravix::CompositionLmConfig::NetworkConfig mixer(const std::string& path, const std::string& embedding,
                                                const std::string& output) {
  ravix::CompositionLmConfig::NetworkConfig network;
  network.modelFormat = "ONNX";
  network.modelPath = path;
  network.contextEncoding = "ctx_encod";
  network.componentEmbedding = embedding;
  network.previousActivation = "prev_act";
  network.previousEos = "prev_eos";
  network.output = output;
  return network;
}

// The networks of the neural-model tests' reference script in `folder`.
ravix::CompositionLmConfig configuration(const std::string& folder) {
  ravix::CompositionLmConfig config;
  // No such file has to exist: the symbol table lookup in resources() ignores the name it is given
  // and returns a table built in memory.
  config.vocabulary.filePath = "context-vocabulary";
  config.startToken = "<s>";
  config.endToken = "</s>";
  config.unkToken = "<unk>";
  config.contextEncoder.modelFormat = "ONNX";
  config.contextEncoder.modelPath = folder + "/comp_encoder.onnx";
  config.contextEncoder.recurrentInputs = {"enc_h_in"};
  config.contextEncoder.recurrentOutputs = {"enc_h_out"};
  config.contextEncoder.wordInput = "word";
  config.contextEncoder.output = "ctx_encod_out";
  config.activation = mixer(folder + "/comp_act_half.onnx", "comp_act_emb", "activation_out");
  config.interpolation = mixer(folder + "/comp_interp.onnx", "comp_int_emb", "interpolation");
  auto alwaysOn = boost::make_shared<ravix::CompositionLmConfig::ComponentEntryConfig>();
  alwaysOn->name = "always";
  alwaysOn->isFullSentence = true;
  alwaysOn->intEmbeddingPath = folder + "/int0.vec";
  // Unlike the first entry, this one has an activation embedding and is not marked as a
  // full-sentence component.
  auto activatable = boost::make_shared<ravix::CompositionLmConfig::ComponentEntryConfig>();
  activatable->name = "switched";
  activatable->intEmbeddingPath = folder + "/int1.vec";
  activatable->actEmbeddingPath = folder + "/act0.vec";
  // Two entries, as many as the language models that compositionLmRows() passes to the model
  // beside this configuration.
  config.components = {alwaysOn, activatable};
  return config;
}

// What the model needs from outside: the lattice's word table, the context vocabulary, a network
// loader and a vector cache. One set is made and passed to the model of each lattice.
ravix::LmRescorerResources resources() {
  ravix::LmRescorerResources resources;
  // wordTable() numbers words by position, so a is 1, b is 2 and the filler word "w3" gets 3, up
  // to "w10000" with 10000. A word put in the middle would shift every later number.
  std::vector<std::string> words{"<eps>", "a", "b"};
  for (int32_t w = 3; w <= kLatticeWords; ++w) words.push_back("w" + std::to_string(w));
  resources.words = wordTable(words);
  // The same words have other numbers here than in the lattice table: a is 3 and b is 4, after the
  // three special tokens.
  const std::shared_ptr<const fst::SymbolTable> context = wordTable({"<s>", "</s>", "<unk>", "a", "b"});
  resources.symbolTables = [context](const std::string&) { return context; };
  // Loads from the path at each call and caches nothing itself, so the files must still be there
  // whenever a model asks for a network.
  resources.networks = [](const std::string& path) { return ravix::inference::loadNetwork(path); };
  resources.vectors = boost::make_shared<ravix::KaldiVectorDataCache>();
  return resources;
}

}  // namespace

// Makes the networks once, then runs one model and one rescorer per lattice, so no model state or
// run count carries over from one lattice to the next. Without networks the row is reported as
// failed and nothing is rescored.
void compositionLmRows(bench::Report& report, const Lattices& lattices,
                       const boost::shared_ptr<ravix::LanguageModel>& component) {
  const std::string folder = makeNetworks();
  if (folder.empty()) {
    report.fail("the torch composition networks could not be made");
    return;
  }
  const ravix::CompositionLmConfig config = configuration(folder);
  const ravix::LmRescorerResources shared = resources();
  size_t runs = 0;
  size_t waves = 0;
  size_t mostInAWave = 0;
  size_t unfinished = 0;
  for (const auto& lattice : lattices) {
    auto counting = std::make_unique<CountingLm>(
        std::make_unique<ravix::CompositionLm>(config, std::vector<boost::shared_ptr<ravix::LanguageModel>>{component,
                                                                                                         component},
                                               shared));
    // Taken before the move below. Moving the unique_ptr hands over ownership but leaves the
    // object where it is, so the pointer holds until the rescorer is destroyed at the end of this
    // iteration.
    const CountingLm* counter = counting.get();
    ravix::PushForwardCompactLatticeLmRescorer rescorer(
        std::make_unique<ravix::DefaultRescoringModelSelector>(ravix::makeLanguageModel(std::move(counting))),
        kHistogramLimit);
    boost::shared_ptr<const CompactLattice> input;
    CompactLattice output;
    ravix::RescoringStatistics statistics;
    rescorer.rescore(lattice, input, &output, statistics, nullptr, nullptr);
    runs += counter->runs();
    waves += statistics.numBatchQueries;
    mostInAWave = std::max(mostInAWave, counter->mostInABatch());
    // Looks for one state with a non-zero final weight and stops at the first. An output lattice
    // without states has none either and counts as unfinished.
    bool final = false;
    for (int32_t s = 0; s < output.NumStates() && !final; ++s) final = output.Final(s) != kaldi::CompactLatticeWeight::Zero();
    if (!final) ++unfinished;
  }
  std::filesystem::remove_all(folder);
  report.expect(unfinished == 0, "composition LM rescoring left " + std::to_string(unfinished) +
                                     " lattices without a final state");
  // The averages divide by this, so at least one lattice is needed.
  const double count = static_cast<double>(lattices.size());
  std::printf("composition LM (context encoder, activation and interpolation networks; two n-gram components, one "
              "activatable) push-forward rescoring (histogram limit %u): network runs per lattice %s, waves per "
              "lattice %s\n",
              kHistogramLimit, bench::number(static_cast<double>(runs) / count).c_str(),
              bench::number(static_cast<double>(waves) / count).c_str());
  // The target applies to the worst wave, not to the average: waves of 1, 1 and 4 runs average 2
  // but miss a limit of 3.
  report.figure("composition LM network runs per wave, the most any wave of the lattices took",
                static_cast<double>(mostInAWave), "runs", bench::atMost(kRunsPerWave));
}

}  // namespace rescore_bench
