/*
 * Times ONNX word model rescoring against bare runtime calls on the same batches, and checks that
 * both give the same costs. An untimed pass first records each lattice's batches and the model's
 * answers. The recordings then serve twice: replay() rebuilds the network inputs from the queries
 * and runs them on the bare runtime, and a replaying model hands the answers back so that the
 * lattice walk can be timed without the network. Both uses need the batches in recorded order, and
 * replay() also relies on reproducing the model's state numbers by counting. The helpers that
 * build word tables and export the test networks serve the composition model's row too.
 */
#include "neural_rows.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TensilRt/dnn.h"
#include "fst/equal.h"
#include "bench/timing.h"
#include "ravix/decoder/neural_lm_impl.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/rescoring_model_selector.h"

namespace rescore_bench {

namespace {

using kaldi::CompactLattice;
using Lattices = std::vector<boost::shared_ptr<const CompactLattice>>;
using Matrix = TensilRt::kaldi::Matrix<float>;

// The word network of the neural-model tests: V tokens (0 "<unk>", 1 "<s>",
// 2 "</s>", 3 "a", 4 "b", 5 "c"), H hidden units.
constexpr int kHidden = 8;
// These token numbers must match the order of the words given to modelWords in neuralWordLmRows(),
// since wordTable() numbers by position.
constexpr int kUnkToken = 0;
constexpr int kStartToken = 1;
constexpr int kEndToken = 2;
constexpr int kFirstWordToken = 3;
// Lattice words 1, 2 and 3 are the network's a, b and c; the others are
// unknown to it.
constexpr int32_t kKnownWords = 3;
constexpr int32_t kLatticeWords = 10000;
// Word-model states never merge, so a state keeps its best tokens only.
constexpr uint32_t kHistogramLimit = 8;
constexpr int kRounds = 5;
constexpr double kTarget = 1.2;
// An absolute limit on the difference of any single cost, not on a sum over a path.
constexpr double kCostTolerance = 1e-4;

// One batch the rescorer asked and the model's answers.
struct Batch {
  ravix::BatchQuery query;
  ravix::BatchQueryResult result;
};
using Batches = std::vector<Batch>;

// The word model as the rescorer sees it, keeping every batch and answer.
class RecordingLm {
 public:
  // The batch list is borrowed, not owned: it has to outlive this model and stay at the same
  // address while the rescorer runs.
  RecordingLm(std::unique_ptr<ravix::NeuralLmImpl> impl, Batches* batches)
      : mLm(std::move(impl), "recording"), mBatches(batches) {}
  static const char* kindName() { return ravix::NeuralWordLm::kindName(); }
  int32_t getStart() const { return mLm.getStart(); }
  float getFinal(int32_t state) { return mLm.getFinal(state); }
  void setState(int32_t state) { mLm.setState(state); }
  int32_t getState() const { return mLm.getState(); }
  ravix::rescore::Transition getTransition(int32_t label) { return mLm.getTransition(label); }
  bool hasSingleState() const { return false; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  void retainStates(const std::set<int32_t>&) {}
  ravix::BatchQueryResult batchQuery(const ravix::BatchQuery& query) {
    // The rescorer gets a copy of the stored answer, so the recording holds exactly the values the
    // walk went on with.
    mBatches->push_back({query, mLm.batchQuery(query)});
    return mBatches->back().result;
  }
  void setRescoredResult(const boost::shared_ptr<ravix::LargeVocabResultPayload>& payload) {
    mLm.setRescoredResult(payload);
  }
  size_t propagations() { return mLm.impl().propagations(); }

 private:
  ravix::NeuralWordLm mLm;
  Batches* mBatches;
};

// The recorded answers again, batch by batch, without the network: the
// push-forward walk's own share of the rescoring.
class ReplayLm {
 public:
  // Keeps a reference to the recordings, which must outlive it.
  explicit ReplayLm(const Batches& batches) : mBatches(batches) {}
  static const char* kindName() { return "replay"; }
  int32_t getStart() const { return 1; }
  // The single-state calls answer with constants; recorded costs come from batchQuery() alone. A
  // walk that took its costs from these calls would show up when its output lattices are compared
  // with the word model's.
  float getFinal(int32_t) { return 0.0f; }
  void setState(int32_t state) { mState = state; }
  int32_t getState() const { return mState; }
  ravix::rescore::Transition getTransition(int32_t label) { return {0.0f, mState, label}; }
  bool hasSingleState() const { return false; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  void retainStates(const std::set<int32_t>&) {}
  // Ignores the query and answers by position, so the walk must ask the same batches in the same
  // order as the recorded one. Asking for more than were recorded throws from at(). The position
  // is never reset, so an instance is good for one walk only.
  ravix::BatchQueryResult batchQuery(const ravix::BatchQuery&) { return mBatches.at(mNext++).result; }
  void setRescoredResult(const boost::shared_ptr<ravix::LargeVocabResultPayload>&) {}

 private:
  const Batches& mBatches;
  size_t mNext = 0;
  int32_t mState = 1;
};

// The network's input token of a lattice word.
int inputToken(int32_t word) { return word >= 1 && word <= kKnownWords ? kFirstWordToken + word - 1 : kUnkToken; }

// The peer: the recorded batches by bare runtime calls, keeping each model
// state's token and the recurrent row it is fed from; the costs in the
// order the model answered them.
std::vector<float> replay(TensilRt::kaldi::DnnContextRt& runtime, const Batches& batches) {
  // The peer's copy of a model state. The two indices point into `rows`, so states reached from
  // the same predecessor share one recurrent row instead of each holding a copy.
  struct State {
    int32_t before;  // the recurrent row the token is fed from
    int token;
    int32_t after;   // the row after it, -1 until run
  };
  // Row 0 is the all-zero recurrent input that the start token is fed with.
  std::vector<std::vector<float>> rows{std::vector<float>(kHidden, 0.0f)};
  // State 0 counts as already run, with row 0 as its result; it has no row to be fed from and so
  // must not be queried. State 1 is the start state, still to be run. New states are numbered from
  // 2 in the order the queries list their words, which has to be the model's own numbering because
  // later batches name states by it.
  std::vector<State> states{{-1, kStartToken, 0}, {0, kStartToken, -1}};
  std::vector<float> costs;
  std::vector<int32_t> ids;
  for (const Batch& batch : batches) {
    // A state asked for both transitions and a final cost needs only one row of the batch:
    // transitions from 5 and 3 and a final cost for 5 give the rows 3 and 5. The sorting also lets
    // rowOf() find a row by binary search.
    ids.clear();
    for (const auto& t : batch.query.transitionQueries) ids.push_back(t.state);
    ids.insert(ids.end(), batch.query.finalCostQueries.begin(), batch.query.finalCostQueries.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // No states means no transition queries and no final cost queries, so skipping the batch loses
    // no costs.
    if (ids.empty()) continue;
    const int n = static_cast<int>(ids.size());
    Matrix tokens(n, 1);
    Matrix hidden(n, kHidden);
    for (int r = 0; r < n; ++r) {
      const State& s = states[static_cast<size_t>(ids[static_cast<size_t>(r)])];
      tokens(r, 0) = static_cast<float>(s.token);
      // The recurrent state is fed by hand for each row, so the rows of a batch can come from
      // unrelated paths of the lattice.
      std::copy(rows[static_cast<size_t>(s.before)].begin(), rows[static_cast<size_t>(s.before)].end(),
                hidden.RowData(r));
    }
    runtime.SetInput("token", tokens);
    runtime.SetInput("h_in", hidden);
    runtime.Propagate();
    const Matrix probs = runtime.TakeOutput("probs");
    const Matrix after = runtime.TakeOutput("h_out");
    // Finds the state's row in this batch and, on its first run, stores the recurrent output for
    // its successors. A state queried again in a later batch is run again but keeps the row it
    // stored first.
    const auto rowOf = [&](int32_t state) {
      const int r = static_cast<int>(std::lower_bound(ids.begin(), ids.end(), state) - ids.begin());
      State& s = states[static_cast<size_t>(state)];
      if (s.after < 0) {
        s.after = static_cast<int32_t>(rows.size());
        rows.emplace_back(after.RowData(r), after.RowData(r) + kHidden);
      }
      return r;
    };
    for (const auto& t : batch.query.transitionQueries) {
      const int r = rowOf(t.state);
      // Copied by value because the push_back below can reallocate `states`, which would leave a
      // reference dangling.
      const int32_t from = states[static_cast<size_t>(t.state)].after;
      for (int32_t word : t.words) {
        // Each queried word makes a new state, even when the same word was seen before. If the
        // start state is asked first, for words 1 and 7, its output becomes row 1; state 2 is then
        // fed token 3 and state 3 token 0, both from row 1, and the costs are the negative logs of
        // the probabilities of tokens 3 and 0.
        states.push_back({from, inputToken(word), -1});
        costs.push_back(-std::log(probs(r, inputToken(word))));
      }
    }
    // After the batch's transitions, as in answeredCosts(); the two lists are compared index by
    // index.
    for (int32_t s : batch.query.finalCostQueries) costs.push_back(-std::log(probs(rowOf(s), kEndToken)));
  }
  return costs;
}

// Flattens the model's answers in the order replay() computes its own: batch by batch, transitions
// before final costs. A change of order in one needs the same change in the other.
std::vector<float> answeredCosts(const Batches& batches) {
  std::vector<float> costs;
  for (const Batch& batch : batches) {
    for (const auto& t : batch.result.transitionResults) costs.push_back(t.cost);
    costs.insert(costs.end(), batch.result.finalCosts.begin(), batch.result.finalCosts.end());
  }
  return costs;
}

// The largest difference between the two sides' costs; infinite when they
// answered different numbers of queries.
double largestCostDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // An infinite difference is above any tolerance, so a missing or extra answer fails the cost
  // check instead of being cut off at the shorter list.
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, static_cast<double>(std::fabs(a[i] - b[i])));
  return largest;
}



// The recogniser's words: a, b and c, then words the network does not know.
boost::shared_ptr<const fst::SymbolTable> latticeWords() {
  std::vector<std::string> words{"<eps>", "a", "b", "c"};
  for (int32_t w = kKnownWords + 1; w <= kLatticeWords; ++w) words.push_back("w" + std::to_string(w));
  // wordTable() returns a std::shared_ptr while the word model is given a boost one, so a second
  // table object is made from the first.
  return boost::make_shared<const fst::SymbolTable>(*wordTable(words));
}

// The models of a round's lattices, one after the other: one rescorer
// rescores the round's lattices, as the result chain's rescorer does its
// results, and each lattice has a fresh model.
class EachInTurn : public ravix::RescoringModelSelector {
 public:
  explicit EachInTurn(std::vector<boost::shared_ptr<ravix::LanguageModel>> models) : mModels(std::move(models)) {}
  boost::shared_ptr<ravix::LanguageModel> selectModel(const CompactLattice&, const std::string&,
                                                      const boost::shared_ptr<ravix::LargeVocabResultPayload>&) override {
    // The arguments are ignored: the nth call gets the nth model. Lattices must therefore be
    // rescored in the order their models were listed, and a call beyond the last model throws from
    // at().
    return mModels.at(mNext++);
  }

 private:
  std::vector<boost::shared_ptr<ravix::LanguageModel>> mModels;
  size_t mNext = 0;
};

// Into an empty output lattice.
void rescore(ravix::PushForwardCompactLatticeLmRescorer& rescorer,
             const boost::shared_ptr<const CompactLattice>& lattice, CompactLattice* output,
             ravix::RescoringStatistics& statistics) {
  boost::shared_ptr<const CompactLattice> input;
  rescorer.rescore(lattice, input, output, statistics, nullptr, nullptr);
}

}  // namespace

// A word's number is its position in the list, starting at 0. The words must be distinct for
// positions and numbers to agree.
std::shared_ptr<fst::SymbolTable> wordTable(const std::vector<std::string>& words) {
  auto symbols = std::make_shared<fst::SymbolTable>();
  for (size_t i = 0; i < words.size(); ++i) symbols->AddSymbol(words[i], static_cast<int64_t>(i));
  return symbols;
}

// Runs the Python export script into a new temporary folder and returns the folder's path, which
// the caller has to remove. An empty string means that the folder could not be made or the script
// did not exit with 0.
std::string makeNetworks() {
  // A writable array rather than a string literal, since mkdtemp() replaces the X's in place.
  char folder[] = "/tmp/neural_rows.XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  const std::string command = std::string(NEURAL_ROWS_PYTHON) + " '" + NEURAL_ROWS_SCRIPT + "' '" + folder +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return folder;
}

// Records first, then times the rescoring against the bare runtime, then times the walk alone. The
// checks on lattices and costs come before the timings are reported, so a ratio is not given for
// two sides that computed different things.
void neuralWordLmRows(bench::Report& report, const Lattices& lattices) {
  const std::string folder = makeNetworks();
  if (folder.empty()) {
    report.fail("the torch word network could not be made");
    return;
  }
  const std::string path = folder + "/word_lm.onnx";
  // Both sides load the same file, and both do so before the folder is removed; after that only
  // the loaded network and `bare` are used.
  const auto network = ravix::inference::loadNetwork(path);
  TensilRt::kaldi::DnnRt bare;
  bare.Read(path);
  std::filesystem::remove_all(folder);

  const auto modelWords = wordTable({"<unk>", "<s>", "</s>", "a", "b", "c"});
  const auto runtimeWords = latticeWords();
  const auto makeImpl = [&] {
    // The peer charges an unknown word the plain probability of "<unk>", so the costs agree only
    // if the unknown-word model leaves that cost as it is.
    ravix::VocabConverter converter(modelWords, boost::make_shared<const ravix::ConstScaleUnkModel>(1.0f), "<unk>");
    return std::make_unique<ravix::ONNXNeuralWordLmImpl>(
        network, "token", "probs", "<s>", "</s>", runtimeWords, boost::make_shared<ravix::WordSelector>(), converter,
        converter, ravix::RecurrentComponentNames{{"h_in"}, {"h_out"}}, std::vector<ravix::AuxiliaryInput>(),
        boost::none, nullptr);
  };
  const auto makeRescorer = [&](boost::shared_ptr<ravix::LanguageModel> lm) {
    return std::make_unique<ravix::PushForwardCompactLatticeLmRescorer>(
        std::make_unique<ravix::DefaultRescoringModelSelector>(std::move(lm)), kHistogramLimit);
  };
  // For the timed rounds: one rescorer takes all lattices of a round and moves on to the next
  // model with each of them.
  const auto makeRoundRescorer = [&](std::vector<boost::shared_ptr<ravix::LanguageModel>> lms) {
    return std::make_unique<ravix::PushForwardCompactLatticeLmRescorer>(std::make_unique<EachInTurn>(std::move(lms)),
                                                                        kHistogramLimit);
  };

  // The batches each lattice asks, and the model's answers, outside the
  // clocks.
  std::vector<Batches> batches(lattices.size());
  size_t recordedRuns = 0;
  size_t waves = 0;
  for (size_t i = 0; i < lattices.size(); ++i) {
    auto impl = makeImpl();
    // The timed rounds prepare their models with the same two calls in the same order, so recorded
    // and timed models start from the same states.
    impl->initialize();
    impl->addInitialStates();
    auto recording = std::make_unique<RecordingLm>(std::move(impl), &batches[i]);
    RecordingLm* recorder = recording.get();
    auto rescorer = makeRescorer(ravix::makeLanguageModel(std::move(recording)));
    CompactLattice output;
    ravix::RescoringStatistics statistics;
    rescore(*rescorer, lattices[i], &output, statistics);
    recordedRuns += recorder->propagations();
    waves += statistics.numBatchQueries;
  }

  // A named object, so that it lives to the end of the function and covers both timed comparisons
  // below.
  bench::OneCore core;
  std::vector<CompactLattice> ours(lattices.size());
  std::vector<std::vector<float>> peer(lattices.size());
  size_t runs = 0;
  // Built once, outside the clock, and reused for every lattice; replay() passes the recurrent
  // rows in itself, so each lattice starts from its own zero row.
  const auto context = bare.BuildNewContext();
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        // A fresh model per lattice and the round's rescorer, made before
        // the clock.
        std::vector<ravix::NeuralWordLm*> models;
        // The rescorer ends up owning these models. The raw pointers in `models` are kept to read
        // the run counts after the clock stops, so the rescorer has to stay alive until then.
        std::vector<boost::shared_ptr<ravix::LanguageModel>> lms;
        for (size_t i = 0; i < lattices.size(); ++i) {
          auto model = std::make_unique<ravix::NeuralWordLm>(makeImpl(), "word");
          model->impl().initialize();
          model->impl().addInitialStates();
          models.push_back(model.get());
          lms.push_back(ravix::makeLanguageModel(std::move(model)));
        }
        const auto rescorer = makeRoundRescorer(std::move(lms));
        ravix::RescoringStatistics statistics;
        // The last round's lattices are freed outside the clock, as the
        // peer keeps only costs.
        for (CompactLattice& output : ours) output.DeleteStates();
        const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < lattices.size(); ++i) rescore(*rescorer, lattices[i], &ours[i], statistics);
        });
        // Reset in each round, so the final value is the last round's count: 100 runs in each of
        // five rounds leave 100, not 500, to compare with the single recording pass.
        runs = 0;
        for (auto* model : models) runs += model->impl().propagations();
        return seconds;
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < lattices.size(); ++i) peer[i] = replay(*context, batches[i]);
        });
      });

  // The walk alone, answering from the recordings, in the same blocks' way.
  std::vector<CompactLattice> walked(lattices.size());
  // Only the first side's time is read from this comparison; the second side is a stub that
  // returns 0. The time includes copying the recorded answers out.
  const bench::Blocks walk = bench::alternate(
      kRounds,
      [&] {
        std::vector<boost::shared_ptr<ravix::LanguageModel>> lms;
        // Fresh replay models each round, because each one has used up its recordings after a
        // single walk.
        for (size_t i = 0; i < lattices.size(); ++i) {
          lms.push_back(ravix::makeLanguageModel(std::make_unique<ReplayLm>(batches[i])));
        }
        const auto rescorer = makeRoundRescorer(std::move(lms));
        ravix::RescoringStatistics statistics;
        for (CompactLattice& output : walked) output.DeleteStates();
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < lattices.size(); ++i) rescore(*rescorer, lattices[i], &walked[i], statistics);
        });
      },
      [] { return 0.0; });
  size_t walkedDiffering = 0;
  for (size_t i = 0; i < lattices.size(); ++i) {
    // Equal() wants the same state numbers and arc order, with weights equal within kDelta, so
    // this is stricter than having the same paths. Both sides hold the lattices of their last
    // round.
    if (!fst::Equal(walked[i], ours[i], fst::kDelta)) ++walkedDiffering;
  }
  std::printf("push-forward walk on the recorded answers and the ONNX word LM's rescoring: difference: output "
              "lattices differing %zu of %zu\n",
              walkedDiffering, lattices.size());
  report.expect(walkedDiffering == 0, "the walk on the recorded answers gave other lattices than the word model");

  double difference = 0.0;
  for (size_t i = 0; i < lattices.size(); ++i) {
    difference = std::max(difference, largestCostDifference(answeredCosts(batches[i]), peer[i]));
  }
  std::printf("ONNX word LM and the bare runtime: difference: largest cost difference %s (network runs: %zu "
              "rescoring, %zu recorded)\n",
              bench::number(difference).c_str(), runs, recordedRuns);
  // With differing costs the timings would compare different work, so the function stops here and
  // reports none of them.
  if (!report.expect(difference <= kCostTolerance, "ONNX word LM costs differ from the bare runtime's")) return;
  report.expect(runs == recordedRuns, "the timed rescoring ran the network a different number of times");
  // Turns seconds for the whole set into milliseconds per lattice: 0.5 s over 100 lattices is 5
  // ms. Needs at least one lattice.
  const double perLattice = 1e3 / static_cast<double>(lattices.size());
  const double oursMs = blocks.bestOurs() * perLattice;
  const double peerMs = blocks.bestPeer() * perLattice;
  const double walkMs = walk.bestOurs() * perLattice;
  // A difference of two best times measured in separate comparisons, so it is an estimate and is
  // only printed, not checked.
  const double modelMs = oursMs - walkMs;
  report.compare("ONNX word LM push-forward rescoring (histogram limit " + std::to_string(kHistogramLimit) +
                     "), CPU time per lattice (bare runtime propagations of the same batches as peer; ratio ours / "
                     "peer)",
                 oursMs, peerMs, "ms", oursMs / peerMs, bench::atMost(kTarget));
  // Even a model as fast as the bare runtime leaves the walk on top of it.
  const double floorRatio = 1.0 + walkMs / peerMs;
  // For a walk of 0.5 ms and a peer of 2 ms the floor is 1.25, above the target of 1.2: the walk
  // takes 0.25 of the peer's time where the target leaves 0.2. This only adds an explanation; the
  // target in the comparison above stays the same.
  if (floorRatio > kTarget) {
    report.reason("the ratio's floor is " + bench::number(floorRatio) + ": the push-forward walk alone (ordering the " +
                  "lattice's states, pruning and merging the tokens, building each wave's queries and the output " +
                  "lattice, which the bare runtime does not do) takes " + bench::number(walkMs / peerMs) +
                  " of the bare runtime's time, more than the " + bench::number(kTarget - 1.0) + " the target leaves");
  }
  std::printf("ONNX word LM rescoring: the push-forward walk alone on the recorded answers takes %s ms per lattice; "
              "without it the model's share is %s ms, %s of the bare runtime's (the bare runtime walks no "
              "lattice)\n",
              bench::number(walkMs).c_str(), bench::number(modelMs).c_str(), bench::number(modelMs / peerMs).c_str());
  const double count = static_cast<double>(lattices.size());
  // The limit is the lattices' own wave count from the recording pass, so the row demands no more
  // than one network run per wave on average: 40 waves allow 40 runs, and 41 miss the target.
  report.figure("ONNX word LM network runs per lattice (its waves: " + bench::number(waves / count) + ")",
                static_cast<double>(runs) / count, "runs", bench::atMost(static_cast<double>(waves) / count));
}

}  // namespace rescore_bench
