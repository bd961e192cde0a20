#include "neural_rows.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TensilRt/dnn.h"
#include "bench/timing.h"
#include "ravix/decoder/neural_lm_impl.h"

namespace rescore_bench {

namespace {

using Matrix = TensilRt::kaldi::Matrix<float>;

// The word network of the neural-model tests: V tokens, H hidden units.
constexpr int kVocab = 6;
constexpr int kHidden = 8;
// A lattice: waves of states, each asked every word of the vocabulary.
constexpr int kWaves = 12;
constexpr int kStatesPerWave = 64;
constexpr int kRounds = 5;
constexpr double kTarget = 1.2;
constexpr double kCostTolerance = 1e-4;

std::shared_ptr<fst::SymbolTable> table(const std::vector<std::string>& words) {
  auto symbols = std::make_shared<fst::SymbolTable>();
  for (size_t i = 0; i < words.size(); ++i) symbols->AddSymbol(words[i], static_cast<int64_t>(i));
  return symbols;
}

// The words asked from every state: a, b and c (model tokens 3 to 5).
const std::vector<int32_t> kLabels{1, 2, 3};

struct Wave {
  std::vector<float> costs;
};

// Ours: the ONNX word model answering one batch per wave; the next wave asks
// from the first states of the previous one's answers.
std::vector<Wave> rescoreOurs(ravix::NeuralLmImpl& model) {
  std::vector<Wave> waves;
  std::vector<int32_t> states{model.mStartState};
  for (int w = 0; w < kWaves; ++w) {
    ravix::BatchQuery batch;
    for (int32_t s : states) batch.transitionQueries.push_back({s, kLabels});
    const ravix::BatchQueryResult result = model.batchQuery(batch);
    Wave wave;
    std::vector<int32_t> next;
    for (const auto& t : result.transitionResults) {
      wave.costs.push_back(t.cost);
      if (static_cast<int>(next.size()) < kStatesPerWave) next.push_back(t.nextState);
    }
    waves.push_back(std::move(wave));
    states = std::move(next);
  }
  return waves;
}

// The peer: the same batches by bare runtime calls, keeping each state's
// recurrent row and token itself.
std::vector<Wave> rescorePeer(const TensilRt::kaldi::DnnRt& network) {
  struct State {
    std::vector<float> before;  // the recurrent row the token is fed from
    int token;
  };
  const auto context = network.BuildNewContext();
  std::vector<Wave> waves;
  std::vector<State> states{{std::vector<float>(kHidden, 0.0f), 1}};
  for (int w = 0; w < kWaves; ++w) {
    const int rows = static_cast<int>(states.size());
    Matrix tokens(rows, 1);
    Matrix hidden(rows, kHidden);
    for (int r = 0; r < rows; ++r) {
      tokens(r, 0) = static_cast<float>(states[static_cast<size_t>(r)].token);
      for (int c = 0; c < kHidden; ++c) hidden(r, c) = states[static_cast<size_t>(r)].before[static_cast<size_t>(c)];
    }
    context->SetInput("token", tokens);
    context->SetInput("h_in", hidden);
    context->Propagate();
    const Matrix probs = context->TakeOutput("probs");
    const Matrix after = context->TakeOutput("h_out");
    Wave wave;
    std::vector<State> next;
    for (int r = 0; r < rows; ++r) {
      for (int32_t label : kLabels) {
        // Search label l is model token l + 2 (a, b, c).
        const int token = label + 2;
        if (token >= kVocab) continue;
        wave.costs.push_back(-std::log(probs(r, token)));
        if (static_cast<int>(next.size()) < kStatesPerWave) {
          next.push_back({std::vector<float>(after.RowData(r), after.RowData(r) + kHidden), token});
        }
      }
    }
    waves.push_back(std::move(wave));
    states = std::move(next);
  }
  return waves;
}

// The largest difference between the two sides' costs; infinite when they
// answered different numbers of queries.
double largestCostDifference(const std::vector<Wave>& a, const std::vector<Wave>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (size_t w = 0; w < a.size(); ++w) {
    if (a[w].costs.size() != b[w].costs.size()) return std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < a[w].costs.size(); ++i)
      largest = std::max(largest, static_cast<double>(std::fabs(a[w].costs[i] - b[w].costs[i])));
  }
  return largest;
}

std::string makeNetworks() {
  char folder[] = "/tmp/neural_rows.XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  const std::string command = std::string(NEURAL_ROWS_PYTHON) + " '" + NEURAL_ROWS_SCRIPT + "' '" + folder +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return folder;
}

}  // namespace

void neuralWordLmRows(bench::Report& report) {
  const std::string folder = makeNetworks();
  if (folder.empty()) {
    report.fail("the torch word network could not be made");
    return;
  }
  const std::string path = folder + "/word_lm.onnx";
  const auto network = ravix::inference::loadNetwork(path);
  TensilRt::kaldi::DnnRt bare;
  bare.Read(path);

  const auto modelWords = table({"<unk>", "<s>", "</s>", "a", "b", "c"});
  const auto runtimeWords = boost::make_shared<const fst::SymbolTable>(*table({"<eps>", "a", "b", "c"}));
  auto makeModel = [&] {
    ravix::VocabConverter converter(modelWords, boost::make_shared<const ravix::ConstScaleUnkModel>(1.0f), "<unk>");
    auto model = std::make_unique<ravix::ONNXNeuralWordLmImpl>(
        network, "token", "probs", "<s>", "</s>", runtimeWords, boost::make_shared<ravix::WordSelector>(), converter,
        converter, ravix::RecurrentComponentNames{{"h_in"}, {"h_out"}}, std::vector<ravix::AuxiliaryInput>(),
        boost::none, nullptr);
    model->initialize();
    model->addInitialStates();
    return model;
  };

  bench::OneCore core;
  std::vector<Wave> ours;
  std::vector<Wave> peer;
  size_t runs = 0;
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        auto model = makeModel();
        const double seconds = bench::timed(bench::threadCpuSeconds, [&] { ours = rescoreOurs(*model); });
        runs = model->propagations();
        return seconds;
      },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { peer = rescorePeer(bare); }); });
  std::filesystem::remove_all(folder);
  const double difference = largestCostDifference(ours, peer);
  std::printf("ONNX word LM and the bare runtime: difference: largest cost difference %s\n",
              bench::number(difference).c_str());
  if (!report.expect(difference <= kCostTolerance, "ONNX word LM costs differ from the bare runtime's")) return;
  report.compare("ONNX word LM batched rescoring per lattice (" + std::to_string(kWaves) + " waves)",
                 blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(),
                 bench::atMost(kTarget));
  report.figure("ONNX word LM network runs per lattice", static_cast<double>(runs), "runs", bench::atMost(kWaves));
  std::printf("ONNX word LM: %zu network runs for %d waves\n", runs, kWaves);
}

}  // namespace rescore_bench
