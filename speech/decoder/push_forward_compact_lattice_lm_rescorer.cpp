// The push-forward lattice rescorer. Tokens are (model state, best cost,
// back pointer); token i is output state i before the output is trimmed to
// the states on a path to a final one. Each wave of the topological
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
constexpr int32_t kNotFinal = -1;

struct RescoringToken {
  int32_t lmState;
  float cost;
  int32_t backPointer;
};

// An output arc until the output is written: it names the input arc it came
// from (state, arc index), whose alignment it takes at the end.
struct PendingArc {
  int32_t from;
  int32_t to;
  int32_t ilabel;
  int32_t olabel;
  LatticeWeight weight;
  StateId inputState;
  int32_t inputArc;
};

// The final weight of an output state: the costs and the final alignment of
// its input state.
struct PendingFinal {
  LatticeWeight weight;
  StateId inputState;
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
        mMergeMaps(mNumStates) {}

  void run(RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload) {
    computeInDegrees();
    mArcs.reserve(mInputArcs);
    mTokens.reserve(mNumStates + 1);
    mTokens.push_back({M.start(), 0.0f, -1});
    mFinals.push_back(kNotFinal);
    if (L.Start() == fst::kNoStateId) {
      throwRuntimeErrorAt("assertion \"lattice.Start() != fst::kNoStateId\" failed", kInlSource, kStartLine);
    }
    mTokenLists[L.Start()].push_back({false, 0});
    if (mInDegree[L.Start()] != 0) {
      throwRuntimeErrorAt("assertion \"inDegree[lattice.Start()] == 0\" failed", kInlSource, kStartInDegreeLine);
    }
    M.rescoredResult(payload);
    std::vector<StateId> next{L.Start()};
    std::vector<StateId> wave;
    size_t visited = 0;
    while (!next.empty()) {
      wave.swap(next);
      next.clear();
      visited += wave.size();
      const BatchQuery& batch = buildQueries(wave, next);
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
    for (size_t o = 0; o < mTokens.size(); ++o) {
      const int32_t final = mFinals[o];
      if (final == kNotFinal) continue;
      const float cost = mTokens[o].cost + totalCost(mPendingFinals[final].weight);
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

  // Writes the output: the states on a path to a final state, in token
  // order, their arcs with the alignments of the input arcs they came from.
  // Without such a path the output is a bare start state.
  void finish() {
    const std::vector<int32_t> kept = coaccessibleNumbering();
    if (kept[0] < 0) {
      O.SetStart(O.AddState());
      return;
    }
    const int32_t states = *std::max_element(kept.begin(), kept.end()) + 1;
    O.ReserveStates(states);
    for (int32_t k = 0; k < states; ++k) O.AddState();
    O.SetStart(0);
    for (size_t t = 0; t < mTokens.size(); ++t) {
      if (kept[t] >= 0) O.ReserveArcs(kept[t], mArcsFrom[t].second - mArcsFrom[t].first);
    }
    for (size_t t = 0; t < mTokens.size(); ++t) {
      if (kept[t] < 0 || mFinals[t] == kNotFinal) continue;
      const PendingFinal& final = mPendingFinals[mFinals[t]];
      O.SetFinal(kept[t], CompactLatticeWeight(final.weight, L.Final(final.inputState).String()));
    }
    for (const PendingArc& arc : mArcs) {
      if (kept[arc.from] < 0 || kept[arc.to] < 0) continue;
      fst::ArcIterator<CompactLattice> source(L, arc.inputState);
      source.Seek(arc.inputArc);
      O.AddArc(kept[arc.from], CompactLatticeArc(arc.ilabel, arc.olabel,
                                                 CompactLatticeWeight(arc.weight, source.Value().weight.String()),
                                                 kept[arc.to]));
    }
  }

 private:
  void computeInDegrees() {
    for (StateId s = 0; s < mNumStates; ++s) {
      mInputArcs += L.NumArcs(s);
      for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) ++mInDegree[arcs.Value().nextstate];
    }
  }

  // Every token was made by an arc from an earlier one, so all are reached
  // from the start; those that reach a final token keep their order and get
  // new numbers, the others -1.
  std::vector<int32_t> coaccessibleNumbering() const {
    // The arcs into each token, as one array in token order.
    std::vector<size_t> intoBegin(mTokens.size() + 1, 0);
    for (const PendingArc& arc : mArcs) ++intoBegin[arc.to + 1];
    for (size_t t = 0; t < mTokens.size(); ++t) intoBegin[t + 1] += intoBegin[t];
    std::vector<int32_t> into(mArcs.size());
    std::vector<size_t> filled(intoBegin.begin(), intoBegin.end() - 1);
    for (const PendingArc& arc : mArcs) into[filled[arc.to]++] = arc.from;
    std::vector<char> reaches(mTokens.size(), 0);
    std::vector<int32_t> todo;
    for (size_t t = 0; t < mTokens.size(); ++t) {
      if (mFinals[t] == kNotFinal) continue;
      reaches[t] = 1;
      todo.push_back(static_cast<int32_t>(t));
    }
    while (!todo.empty()) {
      const int32_t t = todo.back();
      todo.pop_back();
      for (size_t k = intoBegin[t]; k < intoBegin[t + 1]; ++k) {
        const int32_t from = into[k];
        if (reaches[from]) continue;
        reaches[from] = 1;
        todo.push_back(from);
      }
    }
    std::vector<int32_t> numbering(mTokens.size(), -1);
    int32_t next = 0;
    for (size_t t = 0; t < mTokens.size(); ++t) {
      if (reaches[t]) numbering[t] = next++;
    }
    return numbering;
  }

  // The wave's batch, in the run's one batch: its queries' word lists are
  // kept from wave to wave, so that a wave allocates only where it asks
  // more than the waves before.
  const BatchQuery& buildQueries(const std::vector<StateId>& wave, std::vector<StateId>& next) {
    BatchQuery& batch = mBatch;
    batch.finalCostQueries.clear();
    size_t used = 0;
    std::vector<int32_t>& words = mStateWords;
    for (const StateId s : wave) {
      const bool final = isFinal(L, s);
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
        TransitionQuery& query = nextQuery(used++);
        query.state = lmState;
        query.words.assign(words.begin(), words.end());
        if (final) batch.finalCostQueries.push_back(lmState);
      }
    }
    // Queries beyond this wave's give their word lists to later waves.
    for (size_t k = used; k < batch.transitionQueries.size(); ++k) {
      mSpareWords.push_back(std::move(batch.transitionQueries[k].words));
    }
    batch.transitionQueries.resize(used);
    return batch;
  }

  TransitionQuery& nextQuery(size_t k) {
    std::vector<TransitionQuery>& queries = mBatch.transitionQueries;
    if (k < queries.size()) return queries[k];
    queries.emplace_back();
    if (!mSpareWords.empty()) {
      queries.back().words = std::move(mSpareWords.back());
      mSpareWords.pop_back();
    }
    return queries.back();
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
        mArcsFrom[entry.token].first = mArcs.size();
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
          mArcs.push_back({entry.token, destination, arc.ilabel, arc.olabel, weight, s, j});
        }
        mArcsFrom[entry.token].second = mArcs.size();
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
          mFinals[entry.token] = static_cast<int32_t>(mPendingFinals.size());
          mPendingFinals.push_back({weight, s});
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
      const int32_t index = static_cast<int32_t>(mTokens.size());
      merged[lmState] = index;
      mTokenLists[destination].push_back({false, index});
      mTokens.push_back({lmState, cost, from});
      mFinals.push_back(kNotFinal);
      mArcsFrom.emplace_back();
      return index;
    }
    RescoringToken& token = mTokens[found->second];
    if (cost < token.cost) {
      token.cost = cost;
      token.backPointer = from;
    }
    return found->second;
  }

  // The label of the best arc from token p to q.
  int32_t bestArcLabel(int32_t p, int32_t q) const {
    int32_t label = 0;
    bool found = false;
    LatticeWeight best = LatticeWeight::Zero();
    for (size_t k = mArcsFrom[p].first; k < mArcsFrom[p].second; ++k) {
      const PendingArc& arc = mArcs[k];
      if (arc.to != q) continue;
      if (!found || fst::Compare(arc.weight, best) > 0) {
        best = arc.weight;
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
  size_t mInputArcs = 0;
  std::vector<RescoringToken> mTokens;
  std::vector<std::vector<TokenEntry>> mTokenLists;
  // The words on the arcs of the state being asked for.
  std::vector<int32_t> mStateWords;
  BatchQuery mBatch;
  std::vector<std::vector<int32_t>> mSpareWords;
  MergeMaps mMergeMaps;
  // Per token: its final weight's index in mPendingFinals (kNotFinal for
  // none) and the range of its arcs in mArcs (a token's arcs are made
  // together, when its lattice state is extended).
  std::vector<int32_t> mFinals;
  std::vector<PendingFinal> mPendingFinals;
  std::vector<PendingArc> mArcs;
  std::vector<std::pair<size_t, size_t>> mArcsFrom{{0, 0}};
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
