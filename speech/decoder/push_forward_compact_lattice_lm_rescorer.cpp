// The push-forward lattice rescorer. Tokens are (model state, best cost,
// back pointer); token i is output state i. Each wave of the topological
// walk is one batch query: every kept token of every state of the wave asks
// for the words on its state's arcs (and the final cost of a final state),
// and the answers extend the tokens to the destinations, merging tokens
// that reach one lattice state in one model state.
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"

#include <boost/make_shared.hpp>
#include <sparsehash/dense_hash_map>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fst/connect.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/travelogue.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using StateId = CompactLatticeArc::StateId;

constexpr const char kSource[] = "decoder/push_forward_compact_lattice_lm_rescorer";
constexpr const char kInlSource[] = "decoder/push_forward_compact_lattice_lm_rescorer_inl";
constexpr int kThresholdLine = 42;
constexpr int kStartLine = 362;
constexpr int kStartInDegreeLine = 364;
constexpr int kTransitionsConsumedLine = 471;
constexpr int kFinalsConsumedLine = 472;
constexpr size_t kMergeMapInitialSize = 64;
// Model states are any int32 including -1 (a token without a model state),
// so the empty key is one no model hands out.
constexpr int32_t kMergeMapEmptyKey = std::numeric_limits<int32_t>::min();

struct RescoringToken {
  int32_t lmState;
  float cost;
  int32_t backPointer;
};

struct TokenEntry {
  bool queried;
  int32_t token;
};

using MergeMap = google::dense_hash_map<int32_t, int32_t>;

// Merge maps by lattice state, made on first use; a finished state's map
// goes back to the pool for a later state.
class MergeMaps {
 public:
  explicit MergeMaps(size_t states) : mIndexOf(states, -1) {}

  MergeMap& of(StateId s) {
    int32_t& index = mIndexOf[s];
    if (index >= 0) return mMaps[index];
    if (!mFree.empty()) {
      index = mFree.back();
      mFree.pop_back();
    } else {
      index = static_cast<int32_t>(mMaps.size());
      mMaps.emplace_back(kMergeMapInitialSize);
      mMaps.back().set_empty_key(kMergeMapEmptyKey);
    }
    return mMaps[index];
  }

  void release(StateId s) {
    int32_t& index = mIndexOf[s];
    if (index < 0) return;
    mMaps[index].clear_no_resize();
    mFree.push_back(index);
    index = -1;
  }

 private:
  std::vector<int32_t> mIndexOf;
  std::vector<MergeMap> mMaps;
  std::vector<int32_t> mFree;
};

// The travelogue's view of the model that rescored a path.
class LanguageModelDescriber : public TrivialTransitionDescriber {
 public:
  explicit LanguageModelDescriber(boost::shared_ptr<LanguageModel> lm)
      : TrivialTransitionDescriber(lm->name()), mLm(std::move(lm)) {}

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override {
    mLm->describeState(state, symbols, description, knownFinal);
  }
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override {
    mLm->describeTransition(sourceState, sourceDescription, label, targetState, targetDescriptions, symbols);
  }
  using TrivialTransitionDescriber::describeTransition;
  void setState(int32_t state) override { mLm->setCurrentState(state); }
  int32_t getState() const override { return mLm->currentState(); }
  LmTransition transition(int32_t label) override {
    const rescore::Transition t = mLm->transition(label);
    return {t.cost, t.nextState, t.label};
  }
  float finalCost(int32_t state) override { return mLm->finalCost(state); }

 private:
  boost::shared_ptr<LanguageModel> mLm;
};

bool isFinal(const CompactLattice& lattice, StateId s) { return lattice.Final(s) != CompactLatticeWeight::Zero(); }

float totalCost(const LatticeWeight& w) { return w.Value1() + w.Value2(); }

// One call's working data and steps.
class PushForwardRun {
 public:
  PushForwardRun(const CompactLattice& lattice, CompactLattice& output, LanguageModel& lm, uint32_t threshold)
      : L(lattice),
        O(output),
        M(lm),
        mThreshold(threshold),
        mNumStates(lattice.NumStates()),
        mInDegree(mNumStates, 0),
        mTokenLists(mNumStates),
        mWords(mNumStates),
        mMergeMaps(mNumStates) {}

  void run(RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload) {
    computeInDegrees();
    O.ReserveStates(mNumStates + 1);
    O.SetStart(O.AddState());
    mTokens.push_back({M.start(), 0.0f, -1});
    if (L.Start() == fst::kNoStateId) {
      throwRuntimeErrorAt("assertion \"lattice.Start() != fst::kNoStateId\" failed", kInlSource, kStartLine);
    }
    mTokenLists[L.Start()].push_back({false, 0});
    if (mInDegree[L.Start()] != 0) {
      throwRuntimeErrorAt("assertion \"inDegree[lattice.Start()] == 0\" failed", kInlSource, kStartInDegreeLine);
    }
    checkArcReferencesFit();
    M.rescoredResult(payload);
    std::vector<StateId> next{L.Start()};
    size_t visited = 0;
    while (!next.empty()) {
      std::vector<StateId> wave;
      wave.swap(next);
      visited += wave.size();
      BatchQuery batch = buildQueries(wave, next);
      const BatchQueryResult results = M.query(batch);
      statistics.numBatchQueries += 1;
      statistics.numQueries += static_cast<uint32_t>(results.transitionResults.size() + results.finalCosts.size());
      extend(wave, results);
    }
    if (visited != static_cast<size_t>(mNumStates)) {
      util::logMessage(util::LOG_WARN,
                       "The provided input lattice is either disconnected or has cycles. Total number of states: " +
                           std::to_string(mNumStates) + ", num states visited: " + std::to_string(visited));
    }
  }

  // Hands the travelogue the best path's model states and words, final
  // state first.
  void traceBestPath(SecondPassTravelogue& travelogue) const {
    int32_t best = -1;
    float bestCost = rescore::INFINITE_COST;
    for (StateId o = 0; o < O.NumStates(); ++o) {
      const CompactLatticeWeight final = O.Final(o);
      if (final == CompactLatticeWeight::Zero()) continue;
      const float cost = mTokens[o].cost + totalCost(final.Weight());
      if (best < 0 || cost < bestCost) {
        best = static_cast<int32_t>(o);
        bestCost = cost;
      }
    }
    if (best < 0) return;
    travelogue.reportFinalState(mTokens[best].lmState);
    for (int32_t q = best, p = mTokens[best].backPointer; p >= 0; q = p, p = mTokens[p].backPointer) {
      travelogue.reportStep(mTokens[p].lmState, bestArcLabel(p, q));
    }
    travelogue.reportStartState();
  }

  // Trims the output and gives its arcs the alignments of the input arcs
  // they came from.
  void finish() {
    fst::Connect(&O);
    if (O.Start() == fst::kNoStateId) {
      O.DeleteStates();
      O.SetStart(O.AddState());
      return;
    }
    for (StateId o = 0; o < O.NumStates(); ++o) {
      for (fst::MutableArcIterator<CompactLattice> arcs(&O, o); !arcs.Done(); arcs.Next()) {
        CompactLatticeArc arc = arcs.Value();
        const int64_t reference = arc.weight.String().front();
        const StateId s = static_cast<StateId>(reference % mNumStates);
        const size_t j = static_cast<size_t>(reference / mNumStates);
        fst::ArcIterator<CompactLattice> source(L, s);
        source.Seek(j);
        arc.weight = CompactLatticeWeight(arc.weight.Weight(), source.Value().weight.String());
        arcs.SetValue(arc);
      }
    }
  }

 private:
  void computeInDegrees() {
    for (StateId s = 0; s < mNumStates; ++s) {
      for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) ++mInDegree[arcs.Value().nextstate];
    }
  }

  // An output arc refers to its input arc by s + N * j until the end; the
  // reference must fit the alignment's integers.
  void checkArcReferencesFit() const {
    size_t widest = 0;
    for (StateId s = 0; s < mNumStates; ++s) widest = std::max(widest, L.NumArcs(s));
    const int64_t largest = static_cast<int64_t>(mNumStates) * static_cast<int64_t>(widest);
    if (largest > std::numeric_limits<int32_t>::max()) {
      throw std::runtime_error("Lattice too large to rescore: " + std::to_string(mNumStates) + " states, " +
                               std::to_string(widest) + " arcs at one state");
    }
  }

  BatchQuery buildQueries(const std::vector<StateId>& wave, std::vector<StateId>& next) {
    BatchQuery batch;
    for (const StateId s : wave) {
      const bool final = isFinal(L, s);
      std::vector<int32_t>& words = mWords[s];
      words.clear();
      for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) {
        const CompactLatticeArc& arc = arcs.Value();
        if (--mInDegree[arc.nextstate] == 0) next.push_back(arc.nextstate);
        if (arc.olabel != 0) words.push_back(arc.olabel);
      }
      prune(mTokenLists[s]);
      for (TokenEntry& entry : mTokenLists[s]) {
        const int32_t lmState = mTokens[entry.token].lmState;
        entry.queried = lmState != rescore::NO_STATE_ID;
        if (!entry.queried) continue;
        batch.transitionQueries.push_back({lmState, words});
        if (final) batch.finalCostQueries.push_back(lmState);
      }
    }
    return batch;
  }

  void prune(std::vector<TokenEntry>& entries) const {
    if (entries.size() <= mThreshold) return;
    std::nth_element(entries.begin(), entries.begin() + mThreshold, entries.end(),
                     [this](const TokenEntry& a, const TokenEntry& b) {
                       return mTokens[a.token].cost < mTokens[b.token].cost;
                     });
    entries.resize(mThreshold);
  }

  void extend(const std::vector<StateId>& wave, const BatchQueryResult& results) {
    auto transition = results.transitionResults.begin();
    auto finalCost = results.finalCosts.begin();
    for (const StateId s : wave) {
      mMergeMaps.release(s);
      for (const TokenEntry& entry : mTokenLists[s]) {
        int32_t j = 0;
        for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next(), ++j) {
          const CompactLatticeArc& arc = arcs.Value();
          int32_t nextLmState = rescore::NO_STATE_ID;
          float lmCost = rescore::INFINITE_COST;
          if (entry.queried) {
            if (arc.olabel == 0) {
              nextLmState = mTokens[entry.token].lmState;
              lmCost = 0.0f;
            } else {
              if (transition == results.transitionResults.end()) {
                throwRuntimeErrorAt("assertion \"transitionItr != batchResults.transitionResults.end()\" failed",
                                    kInlSource, kTransitionsConsumedLine);
              }
              const rescore::Transition& r = *transition++;
              if (r.nextState == rescore::NO_STATE_ID) {
                throw std::runtime_error("Rescoring encountered an invalid transition for word " +
                                         std::to_string(r.label) + " from lattice state " + std::to_string(s));
              }
              nextLmState = r.nextState;
              lmCost = r.cost;
            }
          }
          const int32_t destination = tokenAt(arc.nextstate, nextLmState, entry.token, arc.weight.Weight(), lmCost);
          const LatticeWeight weight(arc.weight.Weight().Value1() + lmCost, arc.weight.Weight().Value2());
          const int32_t reference = static_cast<int32_t>(s + static_cast<int64_t>(mNumStates) * j);
          O.AddArc(entry.token, CompactLatticeArc(arc.ilabel, arc.olabel, CompactLatticeWeight(weight, {reference}),
                                                  destination));
        }
      }
      if (isFinal(L, s)) {
        const CompactLatticeWeight final = L.Final(s);
        for (const TokenEntry& entry : mTokenLists[s]) {
          float lmFinal = rescore::INFINITE_COST;
          if (entry.queried) {
            if (finalCost == results.finalCosts.end()) {
              throwRuntimeErrorAt("assertion \"finalCostItr != batchResults.finalCosts.end()\" failed", kInlSource,
                                  kFinalsConsumedLine);
            }
            lmFinal = *finalCost++;
          }
          const LatticeWeight weight(final.Weight().Value1() + lmFinal, final.Weight().Value2());
          O.SetFinal(entry.token, CompactLatticeWeight(weight, final.String()));
        }
      }
      std::vector<TokenEntry>().swap(mTokenLists[s]);
    }
    if (transition != results.transitionResults.end()) {
      throwRuntimeErrorAt("assertion \"transitionItr == batchResults.transitionResults.end()\" failed", kInlSource,
                          kTransitionsConsumedLine);
    }
    if (finalCost != results.finalCosts.end()) {
      throwRuntimeErrorAt("assertion \"finalCostItr == batchResults.finalCosts.end()\" failed", kInlSource,
                          kFinalsConsumedLine);
    }
  }

  // The token of `destination` in `lmState`, made or improved by the path
  // through `from`.
  int32_t tokenAt(StateId destination, int32_t lmState, int32_t from, const LatticeWeight& arcWeight, float lmCost) {
    const float cost = mTokens[from].cost + arcWeight.Value1() + arcWeight.Value2() + lmCost;
    MergeMap& merged = mMergeMaps.of(destination);
    const auto found = merged.find(lmState);
    if (found == merged.end()) {
      const int32_t index = static_cast<int32_t>(O.AddState());
      merged[lmState] = index;
      mTokenLists[destination].push_back({false, index});
      mTokens.push_back({lmState, cost, from});
      return index;
    }
    RescoringToken& token = mTokens[found->second];
    if (cost < token.cost) {
      token.cost = cost;
      token.backPointer = from;
    }
    return found->second;
  }

  // The label of the best arc from output state p to q.
  int32_t bestArcLabel(int32_t p, int32_t q) const {
    int32_t label = 0;
    bool found = false;
    LatticeWeight best = LatticeWeight::Zero();
    for (fst::ArcIterator<CompactLattice> arcs(O, p); !arcs.Done(); arcs.Next()) {
      const CompactLatticeArc& arc = arcs.Value();
      if (arc.nextstate != q) continue;
      if (!found || fst::Compare(arc.weight.Weight(), best) > 0) {
        best = arc.weight.Weight();
        label = arc.ilabel;
        found = true;
      }
    }
    return label;
  }

  const CompactLattice& L;
  CompactLattice& O;
  LanguageModel& M;
  const uint32_t mThreshold;
  const StateId mNumStates;
  std::vector<int32_t> mInDegree;
  std::vector<RescoringToken> mTokens;
  std::vector<std::vector<TokenEntry>> mTokenLists;
  std::vector<std::vector<int32_t>> mWords;
  MergeMaps mMergeMaps;
};

}  // namespace

PushForwardCompactLatticeLmRescorer::PushForwardCompactLatticeLmRescorer(
    std::unique_ptr<RescoringModelSelector> modelSelector, uint32_t histogramThreshold)
    : mModelSelector(std::move(modelSelector)), histogramThreshold(histogramThreshold) {
  if (histogramThreshold == 0) {
    throwRuntimeErrorAt("assertion \"histogramThreshold != 0\" failed", kSource, kThresholdLine);
  }
}

PushForwardCompactLatticeLmRescorer::~PushForwardCompactLatticeLmRescorer() = default;

void PushForwardCompactLatticeLmRescorer::rescore(const boost::shared_ptr<const CompactLattice>& lattice,
                                                  boost::shared_ptr<const CompactLattice>& rescoredInput,
                                                  CompactLattice* output, RescoringStatistics& statistics,
                                                  const boost::shared_ptr<LargeVocabResultPayload>& payload,
                                                  const boost::shared_ptr<SecondPassTravelogueFactory>& travelogues) {
  util::Stopwatch total(true, true);
  rescoredInput = lattice;
  const std::string suffix = payload ? speculativeSuffix(*payload) : std::string();
  util::Stopwatch selection(true, true);
  const boost::shared_ptr<LanguageModel> lm = mModelSelector->selectModel(*lattice, suffix, payload);
  selection.stop();
  statistics.modelSelectionCpuTimeMicrosec += static_cast<uint32_t>(selection.elapsedCpuUsec());
  if (!lm) {
    util::logMessage(util::LOG_INFO,
                     " No valid rescoring model was found for second pass rescoring. Using the first pass lattice.");
    *output = *lattice;
    return;
  }
  std::unique_ptr<SecondPassTravelogue> travelogue;
  if (travelogues) travelogue = std::make_unique<SecondPassTravelogue>(
      travelogues, boost::make_shared<LanguageModelDescriber>(lm));
  PushForwardRun run(*lattice, *output, *lm, histogramThreshold);
  run.run(statistics, payload);
  if (travelogue) run.traceBestPath(*travelogue);
  run.finish();
  total.stop();
  statistics.cpuTimeMicrosec += static_cast<uint32_t>(total.elapsedCpuUsec());
  statistics.wallTimeMsec += static_cast<uint32_t>(total.elapsedMsec());
}

}  // namespace ravix
