/*
 * Runs the push-forward rescorer over small random and hand-built lattices and holds the result
 * against the composition of lattice and model that the test tools compute from printed text. Most
 * tests go through rescore(), which builds a fresh rescorer around one model and returns the
 * output lattice with its statistics; tests of reuse, accumulated counts or state left by an
 * exception drive a rescorer directly. Models are either word automata or generated n-gram files,
 * the latter paired with an expanded text form that serves as the reference. Wrapping a model in a
 * counting one shows how many queries the rescorer sends.
 */
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "lattice_rescoring_test_support.h"
#include "ravix/decoder/ngram_lms.h"
#include "ravix/decoder/travelogue.h"
#include "ravix/decoder/walked_lm.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using namespace rescoring_test;
using ravix::DefaultRescoringModelSelector;
using ravix::LanguageModel;
using ravix::PushForwardCompactLatticeLmRescorer;
using ravix::RescoringStatistics;

const std::string kTestDir = DECODER_TEST_DIR;
// Word labels run from 1 to kWords. Label 0 is epsilon, so loops over words start at 1 and
// relabelling code leaves 0 alone.
constexpr int kWords = 6;
constexpr uint32_t kNoLimit = PushForwardCompactLatticeLmRescorer::kNoHistogramLimit;

// A model that counts what the rescorer asks of another one.
class CountingLm {
 public:
  explicit CountingLm(boost::shared_ptr<LanguageModel> inner) : mInner(std::move(inner)) {}
  static const char* kindName() { return "counting"; }
  int32_t getStart() { return mInner->start(); }
  float getFinal(int32_t s) { return mInner->finalCost(s); }
  void setState(int32_t s) { mInner->setCurrentState(s); }
  int32_t getState() const { return mInner->currentState(); }
  ravix::rescore::Transition getTransition(int32_t w) { return mInner->transition(w); }
  // Reports several states whatever the wrapped model would say, so a single-state model put
  // inside is not recognised as one.
  bool hasSingleState() const { return false; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t,
                          std::vector<fst::StateDescription>*, const fst::SymbolTable*) {}
  // The request stops here: the wrapped model is not told to drop any states.
  void retainStates(const std::set<int32_t>&) {}
  // Counts what is asked before passing the batch on. A batch counts once even if it holds no
  // queries at all.
  ravix::BatchQueryResult batchQuery(const ravix::BatchQuery& batch) {
    ++(*batches);
    // One transition query pairs a state with a list of words, so the words are what is counted: a
    // query for words {1, 2} adds 2, not 1.
    for (const auto& query : batch.transitionQueries) *transitions += query.words.size();
    *finals += batch.finalCostQueries.size();
    return mInner->query(batch);
  }
  void setRescoredResult(const boost::shared_ptr<ravix::LargeVocabResultPayload>& payload) {
    ++(*payloadsSet);
    mInner->rescoredResult(payload);
  }

  // The counters are shared pointers because the tests give the model away to makeLanguageModel. A
  // test copies the pointers first and can still read the counts after the rescoring.
  std::shared_ptr<int> batches = std::make_shared<int>(0);
  std::shared_ptr<size_t> transitions = std::make_shared<size_t>(0);
  std::shared_ptr<size_t> finals = std::make_shared<size_t>(0);
  std::shared_ptr<int> payloadsSet = std::make_shared<int>(0);

 private:
  boost::shared_ptr<LanguageModel> mInner;
};

// The engine's n-gram model with its start state, as the walked-model
// table asks for it.
class StartedNgramLm : public ravix::RavixNgramLm {
 public:
  // fst must not be null, since its start state is read while the object is built. The base class
  // gets a copy of the pointer, which leaves fst usable for mStart.
  StartedNgramLm(std::shared_ptr<const fst::RavixNgramFst> fst)
      : RavixNgramLm("ngram", fst), mStart(fst->Start()) {}
  int32_t getStart() const { return mStart; }

 private:
  int32_t mStart;
};

// Traits passed to makeWalkedLanguageModel as a template argument. A false kRetainsStates marks a
// model that keeps the states it has handed out.
struct NgramKind {
  static const char* kindName() { return "test-ngram"; }
  static constexpr bool kRetainsStates = false;
};

// What one rescoring leaves behind. The statistics start from their defaults, so the counts belong
// to that rescoring alone, and rescoredInput is the pointer that the rescorer sets to the lattice
// it worked from.
struct Rescored {
  CompactLattice lattice;
  RescoringStatistics statistics;
  boost::shared_ptr<const CompactLattice> rescoredInput;
};

// Uses a new rescorer per call, so no working memory carries over from one call to the next. The
// threshold limits the tokens kept per lattice state, lm may be null for the case without a model,
// and exceptions of the rescorer reach the caller.
Rescored rescore(const CompactLattice& input, const boost::shared_ptr<LanguageModel>& lm, uint32_t threshold) {
  PushForwardCompactLatticeLmRescorer rescorer(std::make_unique<DefaultRescoringModelSelector>(lm), threshold);
  Rescored out;
  auto shared = boost::make_shared<const CompactLattice>(input);
  rescorer.rescore(shared, out.rescoredInput, &out.lattice, out.statistics, nullptr, nullptr);
  // Compares pointers, not contents: handing back an equal copy of the input would fail.
  EXPECT_EQ(out.rescoredInput, shared);
  return out;
}

// The words that every state of a printed acceptor takes.
std::vector<int32_t> wordsEverywhere(const std::string& printed) {
  std::map<int, std::set<int32_t>> labels;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // Indexing the map creates an entry even for a line that is no arc. A final state without arcs
    // therefore counts as a state that takes no word, and makes the result empty. For example, \"0
    // 1 5 5 0.5\" gives state 0 the word 5, while \"1 0.7\" gives state 1 an empty set.
    labels[std::stoi(f[0])];
    if (f.size() >= 4) labels[std::stoi(f[0])].insert(std::stoi(f[2]));
  }
  std::vector<int32_t> everywhere;
  // Words come out in ascending order. Text without any line gives all of them, because all_of
  // holds over an empty map.
  for (int32_t w = 1; w <= kWords; ++w) {
    if (std::all_of(labels.begin(), labels.end(), [w](const auto& state) { return state.second.count(w) > 0; })) {
      everywhere.push_back(w);
    }
  }
  return everywhere;
}

// The lattice with each word replaced by one of `words`.
CompactLattice withWordsOf(CompactLattice lattice, const std::vector<int32_t>& words) {
  // EXPECT_FALSE records the failure but does not stop, so the return after it is what keeps the
  // modulo below from dividing by zero.
  EXPECT_FALSE(words.empty());
  if (words.empty()) return lattice;
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (fst::MutableArcIterator<CompactLattice> arcs(&lattice, s); !arcs.Done(); arcs.Next()) {
      auto arc = arcs.Value();
      // The old label picks the new one: with words {2, 4, 5}, label 6 becomes words[0] = 2 and
      // label 4 becomes words[1] = 4. Two old words may become the same new one. Both sides get
      // the same label, so the lattice remains an acceptor, and epsilons are left as they are.
      if (arc.olabel != 0) arc.ilabel = arc.olabel = words[arc.olabel % words.size()];
      arcs.SetValue(arc);
    }
  }
  return lattice;
}

class PushForwardRescorerTest : public ::testing::Test {
 protected:
  // A random back-off n-gram model over the test's words: the engine's
  // model and its expansion into an acceptor without back-off arcs.
  std::pair<boost::shared_ptr<LanguageModel>, std::string> ngramModel(int seed) {
    // The seed is part of both names, so a test that loops over seeds does not overwrite the model
    // of an earlier one.
    const std::string file = tools_.path("lm" + std::to_string(seed) + ".fst");
    // The text form of the model links the two scripts: the first writes it beside the binary
    // file, the second expands it. Both results thus describe the same random model, and their
    // order cannot be swapped.
    const std::string model = tools_.path("lm" + std::to_string(seed) + ".txt");
    const auto written = port::testing::runProgram(
        "/usr/bin/python3", {kTestDir + "/ngram_lm_tool.py", "ngram", std::to_string(seed), file, "--root", "self",
                             "--labels", std::to_string(kWords), "--quiet", "--model", model},
        "", true);
    // The checks here are EXPECT and not ASSERT because GoogleTest allows ASSERT only in functions
    // that return void. A failure is recorded and the function goes on.
    EXPECT_EQ(written.code, 0) << written.output;
    const auto expanded = port::testing::runProgram(
        "/usr/bin/python3", {kTestDir + "/expand_ngram_lm.py", model, std::to_string(kWords)}, "", true);
    EXPECT_EQ(expanded.code, 0) << expanded.output;
    // The shared pointer takes ownership of the raw pointer that Read returns.
    std::shared_ptr<const fst::RavixNgramFst> fst(fst::RavixNgramFst::Read(file));
    EXPECT_TRUE(fst);
    return {ravix::makeWalkedLanguageModel<NgramKind>(std::make_unique<StartedNgramLm>(fst)), expanded.output};
  }

  FstTools tools_;
};

// Without pruning the rescored lattice holds every word sequence of the
// lattice with its best cost plus the model's: the composition's.
TEST_F(PushForwardRescorerTest, UnprunedEqualsCompositionWithTheModel) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const CompactLattice lattice = randomLattice(seed, kWords);
    const fst::StdVectorFst model = randomWordModel(seed + 100, kWords, 3);
    // Without a histogram limit no token is dropped, so equivalence can be demanded of all word
    // sequences and not just of the best one.
    const Rescored out = rescore(lattice, deterministicLm(model), kNoLimit);
    EXPECT_TRUE(tools_.equivalentToComposition(acceptorText(lattice), transducerText(model), acceptorText(out.lattice)))
        << "deterministic model, seed " << seed;
  }
  for (int seed = 1; seed <= 5; ++seed) {
    const auto [lm, text] = ngramModel(seed);
    // The lattice is cut down to words that every state of the expanded model takes. No path can
    // then run into a word the model lacks, whatever state it has reached, which would make the
    // rescoring fail instead of giving a lattice to compare.
    const CompactLattice lattice = withWordsOf(randomLattice(seed + 50, kWords), wordsEverywhere(text));
    const Rescored out = rescore(lattice, lm, kNoLimit);
    EXPECT_TRUE(tools_.equivalentToComposition(acceptorText(lattice), text, acceptorText(out.lattice)))
        << "n-gram model, seed " << seed;
  }
}

// The checker tells a wrong rescoring apart: one model cost changed.
TEST_F(PushForwardRescorerTest, AChangedModelCostIsNotEquivalent) {
  const CompactLattice lattice = randomLattice(3, kWords);
  // Seeds 3 and 103 are the pair that the unpruned test finds equivalent in its third round, so a
  // mismatch here can only come from the costs changed below.
  fst::StdVectorFst model = randomWordModel(103, kWords, 3);
  // The rescoring has to come before the change, so that the output holds the old costs while the
  // reference is composed with the new ones.
  const Rescored out = rescore(lattice, deterministicLm(model), kNoLimit);
  fst::MutableArcIterator<fst::StdVectorFst> arcs(&model, model.Start());
  // Raises every arc that leaves the model's start state. Each non-empty word sequence has to take
  // one of them, so its cost goes up by at least 5 although the other states are untouched.
  for (; !arcs.Done(); arcs.Next()) {
    auto arc = arcs.Value();
    arc.weight = arc.weight.Value() + 5.0f;
    arcs.SetValue(arc);
  }
  EXPECT_FALSE(tools_.equivalentToComposition(acceptorText(lattice), transducerText(model), acceptorText(out.lattice)));
}

// Graph costs hold the model's costs, acoustic costs and alignments are the
// input arcs' own.
TEST_F(PushForwardRescorerTest, ArcsCarryTheirAcousticCostsAndAlignments) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const CompactLattice lattice = randomLattice(seed, kWords);
    const Rescored out = rescore(lattice, deterministicLm(randomWordModel(seed, kWords, 3)), kNoLimit);
    using Key = std::tuple<int, int, float, std::vector<int32_t>>;
    // Sets are compared because one input arc may appear several times in the output, once for
    // each model state in which its source was reached. Copies with the same labels, acoustic cost
    // and alignment fall together.
    std::set<Key> inputArcs, outputArcs;
    std::set<std::pair<float, std::vector<int32_t>>> inputFinals, outputFinals;
    auto collect = [](const CompactLattice& l, std::set<Key>& arcsSeen, std::set<std::pair<float, std::vector<int32_t>>>& finals) {
      for (int s = 0; s < l.NumStates(); ++s) {
        for (fst::ArcIterator<CompactLattice> arcs(l, s); !arcs.Done(); arcs.Next()) {
          const auto& a = arcs.Value();
          // The graph cost, Value1, is left out of the key because rescoring changes it. The
          // acoustic cost is passed through without arithmetic, so exact float comparison works.
          arcsSeen.emplace(a.ilabel, a.olabel, a.weight.Weight().Value2(), a.weight.String());
        }
        // A final weight of Zero() means that the state is not final, so there is nothing to
        // collect.
        if (l.Final(s) != CompactLatticeWeight::Zero()) finals.emplace(l.Final(s).Weight().Value2(), l.Final(s).String());
      }
    };
    collect(lattice, inputArcs, inputFinals);
    collect(out.lattice, outputArcs, outputFinals);
    // Equality works in both directions: the output may neither invent an arc nor lose one of the
    // input.
    EXPECT_EQ(outputArcs, inputArcs) << "seed " << seed;
    EXPECT_EQ(outputFinals, inputFinals) << "seed " << seed;
  }
}

// With one hypothesis per state and a model whose state is the last word,
// over lattices whose states are entered by one word each, the best path
// is the composition's; over any lattice each state keeps one token, and
// no rescored path is cheaper than the composition's best.
TEST_F(PushForwardRescorerTest, ThresholdOneKeepsTheCheapestTokenPerState) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    CompactLattice lattice = randomLattice(seed, kWords);
    // Every arc into state t carries word (t % kWords) + 1.
    for (int s = 0; s < lattice.NumStates(); ++s) {
      for (fst::MutableArcIterator<CompactLattice> arcs(&lattice, s); !arcs.Done(); arcs.Next()) {
        auto arc = arcs.Value();
        // With six words, an arc into state 8 gets word 8 % 6 + 1 = 3. Tokens that meet in a state
        // have therefore read the same last word and share one model state. What follows costs
        // them the same, so keeping only the cheapest loses no best path.
        arc.ilabel = arc.olabel = arc.nextstate % kWords + 1;
        arcs.SetValue(arc);
      }
    }
    const fst::StdVectorFst model = randomWordModel(seed + 7, kWords, 0, true);
    const Rescored out = rescore(lattice, deterministicLm(model), 1);
    const auto expected = tools_.compositionBestPath(acceptorText(lattice), transducerText(model));
    const BestPath best = bestPathOf(out.lattice);
    EXPECT_NEAR(best.cost, expected.first, 1e-3) << "seed " << seed;
    EXPECT_EQ(best.words, expected.second) << "seed " << seed;
  }
  for (unsigned seed = 1; seed <= 6; ++seed) {
    // Here a state may be entered by different words, so its tokens can be in different model
    // states and the dropped one might have won later on. Only bounds can be checked for the
    // pruned result.
    const CompactLattice lattice = randomLattice(seed + 20, kWords, 8, 14);
    const fst::StdVectorFst model = randomWordModel(seed, kWords, 4);
    const Rescored pruned = rescore(lattice, deterministicLm(model), 1);
    const Rescored full = rescore(lattice, deterministicLm(model), kNoLimit);
    // One token per lattice state leaves at most one output state for each input state.
    EXPECT_LE(pruned.lattice.NumStates(), lattice.NumStates()) << "seed " << seed;
    // Pruning only removes paths, so the best one left cannot be cheaper than the unpruned best;
    // the small margin allows for float rounding.
    EXPECT_GE(bestPathOf(pruned.lattice).cost, bestPathOf(full.lattice).cost - 1e-4) << "seed " << seed;
    const auto expected = tools_.compositionBestPath(acceptorText(lattice), transducerText(model));
    EXPECT_NEAR(bestPathOf(full.lattice).cost, expected.first, 1e-3) << "seed " << seed;
  }
}

// Kahn's waves of a lattice: how many.
int waveCount(const CompactLattice& lattice) {
  // The level of a state is the length of the longest path to it, since it must wait for its last
  // predecessor. Arcs 0->1, 0->2 and 1->2 give levels 0, 1 and 2, hence three waves, even though
  // state 2 is also one step from the start. A lone state makes one wave.
  std::vector<int> level(lattice.NumStates(), 0);
  int deepest = 0;
  for (int s = 0; s < lattice.NumStates(); ++s) {  // random lattices are in topological order
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      level[arcs.Value().nextstate] = std::max(level[arcs.Value().nextstate], level[s] + 1);
      deepest = std::max(deepest, level[arcs.Value().nextstate]);
    }
  }
  return deepest + 1;
}

// States whose entering arcs are all done are released together, and their queries go to the model
// as one batch. The number of batches thus depends on the depth of the lattice and not on its
// number of states.
TEST_F(PushForwardRescorerTest, EachWaveIsOneBatchQuery) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const CompactLattice lattice = randomLattice(seed, kWords, 8, 14);
    auto counting = std::make_unique<CountingLm>(deterministicLm(randomWordModel(seed, kWords, 3)));
    // The counter pointers are copied now because the model is moved away in the rescore call.
    const auto batches = counting->batches;
    const auto transitions = counting->transitions;
    const auto finals = counting->finals;
    const auto payloadsSet = counting->payloadsSet;
    const Rescored out = rescore(lattice, ravix::makeLanguageModel(std::move(counting)), kNoLimit);
    EXPECT_EQ(*batches, waveCount(lattice)) << "seed " << seed;
    EXPECT_EQ(out.statistics.numBatchQueries, static_cast<uint32_t>(*batches));
    // numQueries counts single answers, not batches: each word asked from a state and each final
    // cost adds one.
    EXPECT_EQ(out.statistics.numQueries, *transitions + *finals);
    // The payload is set once for the whole rescoring, not once per wave.
    EXPECT_EQ(*payloadsSet, 1);
  }
}

TEST_F(PushForwardRescorerTest, StatisticsAreAddedTo) {
  const CompactLattice lattice = randomLattice(2, kWords);
  PushForwardCompactLatticeLmRescorer rescorer(
      std::make_unique<DefaultRescoringModelSelector>(deterministicLm(randomWordModel(2, kWords, 3))), kNoLimit);
  RescoringStatistics statistics;
  // Starting from values other than zero tells adding from overwriting: a rescorer that assigned
  // its counts would end up below 100 and 1000.
  statistics.numBatchQueries = 100;
  statistics.numQueries = 1000;
  boost::shared_ptr<const CompactLattice> rescored;
  CompactLattice output;
  rescorer.rescore(boost::make_shared<const CompactLattice>(lattice), rescored, &output, statistics, nullptr, nullptr);
  EXPECT_EQ(statistics.numBatchQueries, 100u + waveCount(lattice));
  EXPECT_GT(statistics.numQueries, 1000u);
}

// A model that cannot take a word names it and the lattice state.
TEST_F(PushForwardRescorerTest, AnInvalidTransitionThrowsNamingWordAndState) {
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(5, 5, weight(1, 1, {1}), 1));
  lattice.AddArc(1, CompactLatticeArc(7, 7, weight(1, 1, {2}), 2));
  lattice.SetFinal(2, weight(0, 0, {}));
  fst::StdVectorFst model;
  model.AddState();
  model.AddState();
  model.SetStart(0);
  // This is the model's only arc, and it leads to a state without any. Word 5 passes, and word 7,
  // read from lattice state 1, is the first that cannot be taken.
  model.AddArc(0, fst::StdArc(5, 5, 0.5f, 1));
  model.SetFinal(1, 0);
  PushForwardCompactLatticeLmRescorer rescorer(
      std::make_unique<DefaultRescoringModelSelector>(deterministicLm(model, true)), kNoLimit);
  const auto shared = boost::make_shared<const CompactLattice>(lattice);
  boost::shared_ptr<const CompactLattice> rescored;
  CompactLattice output;
  RescoringStatistics statistics;
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] {
              rescorer.rescore(shared, rescored, &output, statistics, nullptr, nullptr);
            }),
            "Rescoring encountered an invalid transition for word 7 from lattice state 1");
  // The pointer to the input is set before the model is queried, so the caller has it even when
  // the rescoring throws.
  EXPECT_EQ(rescored, shared);
}

// The models of a list, one per rescoring.
class EachInTurn : public ravix::RescoringModelSelector {
 public:
  explicit EachInTurn(std::vector<boost::shared_ptr<LanguageModel>> models) : mModels(std::move(models)) {}
  boost::shared_ptr<LanguageModel> selectModel(const CompactLattice&, const std::string&,
                                               const boost::shared_ptr<ravix::LargeVocabResultPayload>&) override {
    // Counts on being asked once per rescoring, failed ones included; a second call would shift
    // all later lattices to the wrong model. Asking beyond the end of the list throws, as at()
    // checks the index.
    return mModels.at(mNext++);
  }

 private:
  std::vector<boost::shared_ptr<LanguageModel>> mModels;
  size_t mNext = 0;
};

// A rescorer keeps its working memory from lattice to lattice: rescoring
// larger and smaller lattices in turn, and one whose model fails midway,
// gives each the very lattice (numbering and arc order too) that a fresh
// rescorer gives it.
TEST_F(PushForwardRescorerTest, AReusedRescorerGivesWhatAFreshOneGives) {
  // Its first word leaves a path step into state 1 before the second one
  // fails.
  CompactLattice failing;
  for (int s = 0; s < 2; ++s) failing.AddState();
  failing.SetStart(0);
  failing.AddArc(0, CompactLatticeArc(5, 5, weight(1, 1, {1}), 1));
  failing.AddArc(0, CompactLatticeArc(7, 7, weight(1, 1, {2}), 1));
  failing.SetFinal(1, weight(0, 0, {}));
  fst::StdVectorFst onlyFive;
  onlyFive.AddState();
  onlyFive.AddState();
  onlyFive.SetStart(0);
  onlyFive.AddArc(0, fst::StdArc(5, 5, 0.5f, 1));
  onlyFive.SetFinal(1, 0);
  struct Case {
    CompactLattice lattice;
    fst::StdVectorFst model;
    // Set for the model that lacks a word. It is also passed on to deterministicLm and decides
    // whether an exception is expected.
    bool fails;
  };
  // The failing case stands in the middle, so the two after it run on memory that an exception
  // left behind. Around it, larger and smaller lattices take turns, which would show entries left
  // over from a larger one.
  const std::vector<Case> cases{{randomLattice(21, kWords, 8, 14), randomWordModel(1, kWords, 3), false},
                                {randomLattice(2, kWords), randomWordModel(2, kWords, 3), false},
                                {failing, onlyFive, true},
                                {randomLattice(23, kWords, 8, 14), randomWordModel(3, kWords, 4), false},
                                {randomLattice(4, kWords, 4, 6), randomWordModel(4, kWords, 3), false}};
  for (const uint32_t threshold : {2u, kNoLimit}) {
    std::vector<boost::shared_ptr<LanguageModel>> models;
    // The order must be that of the cases, because EachInTurn hands the models out by position.
    for (const Case& c : cases) models.push_back(deterministicLm(c.model, c.fails));
    PushForwardCompactLatticeLmRescorer reused(std::make_unique<EachInTurn>(models), threshold);
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto shared = boost::make_shared<const CompactLattice>(cases[i].lattice);
      boost::shared_ptr<const CompactLattice> rescored;
      CompactLattice output;
      RescoringStatistics statistics;
      if (cases[i].fails) {
        EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] {
                    reused.rescore(shared, rescored, &output, statistics, nullptr, nullptr);
                  }),
                  "Rescoring encountered an invalid transition for word 7 from lattice state 0");
        // After an exception there is no finished lattice to compare; what matters is how the next
        // case fares.
        continue;
      }
      reused.rescore(shared, rescored, &output, statistics, nullptr, nullptr);
      const Rescored fresh = rescore(cases[i].lattice, deterministicLm(cases[i].model), threshold);
      // fst::Equal compares state by state and arc by arc, so it is stricter than the equivalence
      // used in the other tests and also notices a changed numbering.
      EXPECT_TRUE(fst::Equal(output, fresh.lattice)) << "lattice " << i << ", threshold " << threshold;
      // A lattice without a path gives a single bare state, and two of those would be equal
      // without proving anything.
      EXPECT_GT(output.NumStates(), 1) << "lattice " << i;
    }
  }
}

TEST_F(PushForwardRescorerTest, ACyclicLatticeWarnsAndKeepsWhatWasReached) {
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(1, 1, {1}), 1));
  lattice.AddArc(0, CompactLatticeArc(2, 2, weight(1, 1, {2}), 3));
  lattice.AddArc(1, CompactLatticeArc(3, 3, weight(1, 1, {3}), 2));
  // Closes the cycle 1 -> 2 -> 1. State 1 now has two entering arcs, of which only the one from
  // state 0 is ever done, so neither state 1 nor state 2 is released. That leaves states 0 and 3
  // as the two visited out of four.
  lattice.AddArc(2, CompactLatticeArc(4, 4, weight(1, 1, {4}), 1));
  lattice.SetFinal(2, weight(0, 0, {}));
  lattice.SetFinal(3, weight(0.5, 0.5, {9}));
  ravix::test_support::ScopedLogSink log;
  const Rescored out = rescore(lattice, deterministicLm(randomWordModel(1, kWords, 2)), kNoLimit);
  EXPECT_TRUE(log.sink->has(
      "The provided input lattice is either disconnected or has cycles. Total number of states: 4, num states "
      "visited: 2"));
  // Only the path to state 3 is left.
  ASSERT_EQ(out.lattice.NumStates(), 2);
  const BestPath best = bestPathOf(out.lattice);
  EXPECT_EQ(best.words, std::vector<int32_t>{2});
  // The 2 comes from the arc and the 9 from the final weight of state 3, whose alignment is
  // appended at the end of the path.
  EXPECT_EQ(best.alignment, (std::vector<int32_t>{2, 9}));
}

TEST_F(PushForwardRescorerTest, ALatticeWithoutAPathGivesOneBareStartState) {
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  // Neither state is final, so this arc leads to no complete path and is missing from the output.
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(1, 1, {1}), 1));
  const Rescored out = rescore(lattice, deterministicLm(randomWordModel(1, kWords, 2)), kNoLimit);
  ASSERT_EQ(out.lattice.NumStates(), 1);
  EXPECT_EQ(out.lattice.Start(), 0);
  EXPECT_EQ(out.lattice.NumArcs(0), 0u);
  EXPECT_EQ(out.lattice.Final(0), CompactLatticeWeight::Zero());
}

TEST_F(PushForwardRescorerTest, AFinalStartStateAloneGetsTheModelsFinalCost) {
  CompactLattice lattice;
  lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(0, weight(1.0f, 2.0f, {4, 5}));
  fst::StdVectorFst model;
  model.AddState();
  model.SetStart(0);
  model.SetFinal(0, 0.75f);
  const Rescored out = rescore(lattice, deterministicLm(model), kNoLimit);
  ASSERT_EQ(out.lattice.NumStates(), 1);
  // The model's final cost goes to the graph part alone: 1.0 + 0.75 = 1.75. The acoustic cost and
  // the alignment stay as they were. These values are exact in float, so no tolerance is needed.
  EXPECT_EQ(out.lattice.Final(0), weight(1.75f, 2.0f, {4, 5}));
  // There is no word to ask about, so the one query is the final cost.
  EXPECT_EQ(out.statistics.numQueries, 1u);
}

// Epsilon arcs keep the model state and add nothing; the paths through
// them to one state in one model state share one output state, and the
// dearer arc is kept.
TEST_F(PushForwardRescorerTest, EpsilonArcsAndMergedPaths) {
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(0, 0, weight(1, 0, {1}), 1));
  lattice.AddArc(0, CompactLatticeArc(0, 0, weight(2, 0, {2}), 1));
  lattice.AddArc(1, CompactLatticeArc(0, 0, weight(0, 1, {3}), 2));
  lattice.SetFinal(2, weight(0, 0, {}));
  auto counting = std::make_unique<CountingLm>(deterministicLm(randomWordModel(1, kWords, 2)));
  const auto transitions = counting->transitions;
  const Rescored out = rescore(lattice, ravix::makeLanguageModel(std::move(counting)), kNoLimit);
  EXPECT_EQ(*transitions, 0u);
  // States 0, 1 and 2 each form a wave, and each wave sends its batch even when it has no words to
  // ask about.
  EXPECT_EQ(out.statistics.numBatchQueries, 3u);
  ASSERT_EQ(out.lattice.NumStates(), 3);
  EXPECT_EQ(out.lattice.NumArcs(out.lattice.Start()), 2u);
  const BestPath best = bestPathOf(out.lattice);
  // The two paths cost 1 + 1 = 2 and 2 + 1 = 3 before the model's final cost, which is the same
  // for both as they end in one model state. The cheaper one goes through the arc with alignment
  // {1}.
  EXPECT_EQ(best.alignment, (std::vector<int32_t>{1, 3}));
}

TEST_F(PushForwardRescorerTest, NoModelLeavesTheLatticeAsItWas) {
  const CompactLattice lattice = randomLattice(4, kWords);
  ravix::test_support::ScopedLogSink log;
  const Rescored out = rescore(lattice, nullptr, kNoLimit);
  // The output is filled with a copy of the input, so a caller can use it without asking whether a
  // model was found.
  EXPECT_TRUE(fst::Equal(out.lattice, lattice));
  EXPECT_TRUE(log.sink->has(
      " No valid rescoring model was found for second pass rescoring. Using the first pass lattice."));
  EXPECT_EQ(out.statistics.numBatchQueries, 0u);
  EXPECT_EQ(out.statistics.numQueries, 0u);
  EXPECT_EQ(out.statistics.cpuTimeMicrosec, 0u);
}

// The best path's travelogue is finished once per rescoring and kept by the
// factory, described by the model that rescored it.
TEST_F(PushForwardRescorerTest, TheBestPathGetsItsTravelogue) {
  auto words = boost::make_shared<fst::SymbolTable>();
  words->AddSymbol("<eps>", 0);
  for (int w = 1; w <= kWords; ++w) words->AddSymbol("w" + std::to_string(w), w);
  auto travelogues = boost::make_shared<ravix::SecondPassTravelogueFactory>(
      0, nullptr, boost::shared_ptr<const fst::SymbolTable>(words));
  // Drives the rescorer directly because rescore() passes no travelogue factory.
  PushForwardCompactLatticeLmRescorer rescorer(
      std::make_unique<DefaultRescoringModelSelector>(deterministicLm(randomWordModel(5, kWords, 3))), kNoLimit);
  boost::shared_ptr<const CompactLattice> rescored;
  CompactLattice output;
  RescoringStatistics statistics;
  rescorer.rescore(boost::make_shared<const CompactLattice>(randomLattice(5, kWords)), rescored, &output, statistics,
                   nullptr, travelogues);
  ASSERT_EQ(travelogues->finishedTravelogues().size(), 1u);
  EXPECT_FALSE(travelogues->finishedTravelogues()[0].empty());
}

TEST_F(PushForwardRescorerTest, RefusesAZeroThresholdAndAStartWithEnteringArcs) {
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([] {
              // The threshold is checked in the constructor, so the null selector is not needed
              // for any rescoring.
              PushForwardCompactLatticeLmRescorer(nullptr, 0);
            }),
            "assertion \"histogramThreshold != 0\" failed at decoder/push_forward_compact_lattice_lm_rescorer:42");
  CompactLattice loop;
  loop.AddState();
  loop.SetStart(0);
  // A loop on the start state gives it an entering arc. The waves begin at the start state, which
  // therefore must not have to wait for another arc.
  loop.AddArc(0, CompactLatticeArc(1, 1, weight(1, 1, {}), 0));
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] {
              rescore(loop, deterministicLm(randomWordModel(1, kWords, 2)), kNoLimit);
            }),
            "assertion \"inDegree[lattice.Start()] == 0\" failed at "
            "decoder/push_forward_compact_lattice_lm_rescorer_inl:364");
  // A default-built lattice has no states and its start is kNoStateId. That is refused before the
  // start is used as an index into inDegree. The expected text includes the source position of the
  // assertion, so moving the assertion changes it.
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] {
              rescore(CompactLattice(), deterministicLm(randomWordModel(1, kWords, 2)), kNoLimit);
            }),
            "assertion \"lattice.Start() != fst::kNoStateId\" failed at "
            "decoder/push_forward_compact_lattice_lm_rescorer_inl:362");
}

}  // namespace
