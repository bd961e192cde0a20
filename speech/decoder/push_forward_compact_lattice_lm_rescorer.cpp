// The push-forward lattice rescorer. Tokens are (model state, best cost,
// back pointer); token i is output state i before the output is trimmed to
// the states on a path to a final one. Each wave of the topological
// walk is one batch query: every kept token of every state of the wave asks
// for the words on its state's arcs (and the final cost of a final state),
// and the answers extend the tokens to the destinations, merging tokens
// that reach one lattice state in one model state. The run's working data
// are flat arrays indexed by lattice state or token, so that a lattice state
// allocates nothing of its own.
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"

#include <boost/make_shared.hpp>

#include <algorithm>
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
constexpr int32_t kNotFinal = -1;
constexpr int32_t kNoToken = -1;
constexpr uint32_t kTokensPerArcReserved = 4;

// `next` links the tokens of one lattice state in the order they were made.
struct RescoringToken {
  int32_t lmState;
  float cost;
  int32_t backPointer;
  int32_t next;
};

// An output arc until the output is written: the input arc it came from
// (its labels, costs and alignment) and the model's cost on it.
struct PendingArc {
  const CompactLatticeArc* input;
  int32_t from;
  int32_t to;
  float lmCost;

  LatticeWeight weight() const {
    return LatticeWeight(input->weight.Weight().Value1() + lmCost, input->weight.Weight().Value2());
  }
};

// The final weight of an output state: the costs and the final alignment of
// its input state.
struct PendingFinal {
  LatticeWeight weight;
  StateId inputState;
};

// A kept token of a wave's state and whether it asked the model.
struct TokenEntry {
  int32_t token;
  bool queried;
};

// The tokens by (lattice state, model state), for merging the paths that
// reach one lattice state in one model state: one open-addressed table for
// the whole run, as a lattice state takes no tokens once it is extended.
class TokenIndex {
 public:
  // Room for `expected` tokens before the table grows.
  void reserve(size_t expected) {
    size_t slots = kMinSlots;
    while (slots < 2 * expected) slots *= 2;
    mSlots.assign(slots, Slot{0, kNoToken});
  }

  // The token of `lmState` at lattice state `s`; without one, `made`
  // becomes it and kNoToken is returned.
  int32_t findOrAdd(StateId s, int32_t lmState, int32_t made) {
    const uint64_t key = (uint64_t{static_cast<uint32_t>(s)} << 32) | static_cast<uint32_t>(lmState);
    const size_t mask = mSlots.size() - 1;
    for (size_t i = slotOf(key);; i = (i + 1) & mask) {
      Slot& slot = mSlots[i];
      if (slot.token == kNoToken) {
        slot = Slot{key, made};
        if (2 * ++mSize > mSlots.size()) grow();
        return kNoToken;
      }
      if (slot.key == key) return slot.token;
    }
  }

 private:
  struct Slot {
    uint64_t key;
    int32_t token;
  };
  static constexpr size_t kMinSlots = 64;
  // Fibonacci hashing: the multiplier spreads consecutive states and model
  // states over the table's high bits.
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

  size_t slotOf(uint64_t key) const {
    return static_cast<size_t>((key * kMultiplier) >> (64 - mBits())) & (mSlots.size() - 1);
  }
  int mBits() const { return __builtin_ctzll(mSlots.size()); }

  void grow() {
    std::vector<Slot> old(2 * mSlots.size(), Slot{0, kNoToken});
    old.swap(mSlots);
    const size_t mask = mSlots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.token == kNoToken) continue;
      size_t i = slotOf(slot.key);
      while (mSlots[i].token != kNoToken) i = (i + 1) & mask;
      mSlots[i] = slot;
    }
  }

  std::vector<Slot> mSlots;
  size_t mSize = 0;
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
        mFirstToken(mNumStates, kNoToken),
        mLastToken(mNumStates, kNoToken),
        mFinal(mNumStates, 0),
        mFinalWeights(mNumStates, LatticeWeight::Zero()) {}

  void run(RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload) {
    readStates();
    // Each arc makes a token for each token of its source that it extends,
    // and the histogram limit bounds those, up to a few per arc.
    mTokenIndex.reserve((mInputArcs + 1) * std::min(mThreshold, kTokensPerArcReserved));
    mArcs.reserve(mInputArcs);
    mTokens.reserve(mNumStates + 1);
    mTokens.push_back({M.start(), 0.0f, -1, kNoToken});
    mFinals.push_back(kNotFinal);
    if (L.Start() == fst::kNoStateId) {
      throwRuntimeErrorAt("assertion \"lattice.Start() != fst::kNoStateId\" failed", kInlSource, kStartLine);
    }
    mFirstToken[L.Start()] = mLastToken[L.Start()] = 0;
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
      CompactLatticeWeight weight = L.Final(final.inputState);
      weight.SetWeight(final.weight);
      O.SetFinal(kept[t], std::move(weight));
    }
    for (const PendingArc& arc : mArcs) {
      if (kept[arc.from] < 0 || kept[arc.to] < 0) continue;
      const CompactLatticeArc& input = *arc.input;
      O.AddArc(kept[arc.from], CompactLatticeArc(input.ilabel, input.olabel,
                                                 CompactLatticeWeight(arc.weight(), input.weight.String()),
                                                 kept[arc.to]));
    }
  }

 private:
  // In-degrees, arc count and final weights, read once: the lattice hands
  // out final weights as copies, alignments and all.
  void readStates() {
    for (StateId s = 0; s < mNumStates; ++s) {
      mInputArcs += L.NumArcs(s);
      for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) ++mInDegree[arcs.Value().nextstate];
      const CompactLatticeWeight final = L.Final(s);
      if (final == CompactLatticeWeight::Zero()) continue;
      mFinal[s] = 1;
      mFinalWeights[s] = final.Weight();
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
  // more than the waves before. The kept tokens of the wave's states go to
  // one list, state after state.
  const BatchQuery& buildQueries(const std::vector<StateId>& wave, std::vector<StateId>& next) {
    BatchQuery& batch = mBatch;
    batch.finalCostQueries.clear();
    mEntries.clear();
    mEntriesEnd.clear();
    size_t used = 0;
    std::vector<int32_t>& words = mStateWords;
    for (const StateId s : wave) {
      const bool final = mFinal[s] != 0;
      words.clear();
      for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) {
        const CompactLatticeArc& arc = arcs.Value();
        if (--mInDegree[arc.nextstate] == 0) next.push_back(arc.nextstate);
        if (arc.olabel != 0) words.push_back(arc.olabel);
      }
      const size_t begin = mEntries.size();
      for (int32_t t = mFirstToken[s]; t != kNoToken; t = mTokens[t].next) mEntries.emplace_back().token = t;
      prune(begin);
      mEntriesEnd.push_back(mEntries.size());
      for (size_t e = begin; e < mEntries.size(); ++e) {
        TokenEntry& entry = mEntries[e];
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

  // Keeps the threshold's cheapest of the entries from `begin` on.
  void prune(size_t begin) {
    if (mEntries.size() - begin <= mThreshold) return;
    const auto first = mEntries.begin() + static_cast<std::ptrdiff_t>(begin);
    std::nth_element(first, first + mThreshold, mEntries.end(), [this](const TokenEntry& a, const TokenEntry& b) {
      return mTokens[a.token].cost < mTokens[b.token].cost;
    });
    mEntries.resize(begin + mThreshold);
  }

  void extend(const std::vector<StateId>& wave, const BatchQueryResult& results) {
    auto transition = results.transitionResults.begin();
    auto finalCost = results.finalCosts.begin();
    size_t begin = 0;
    for (size_t w = 0; w < wave.size(); ++w) {
      const StateId s = wave[w];
      const size_t end = mEntriesEnd[w];
      for (size_t e = begin; e < end; ++e) {
        const TokenEntry entry = mEntries[e];
        mArcsFrom[entry.token].first = mArcs.size();
        for (fst::ArcIterator<CompactLattice> arcs(L, s); !arcs.Done(); arcs.Next()) {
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
          addArc(arc, entry.token, destination, lmCost);
        }
        mArcsFrom[entry.token].second = mArcs.size();
      }
      if (mFinal[s] != 0) {
        const LatticeWeight& final = mFinalWeights[s];
        for (size_t e = begin; e < end; ++e) {
          const TokenEntry entry = mEntries[e];
          float lmFinal = rescore::INFINITE_COST;
          if (entry.queried) {
            if (finalCost == results.finalCosts.end()) {
              throwRuntimeErrorAt("assertion \"finalCostItr != batchResults.finalCosts.end()\" failed", kInlSource,
                                  kFinalsConsumedLine);
            }
            lmFinal = *finalCost++;
          }
          const LatticeWeight weight(final.Value1() + lmFinal, final.Value2());
          mFinals[entry.token] = static_cast<int32_t>(mPendingFinals.size());
          mPendingFinals.push_back({weight, s});
        }
      }
      begin = end;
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
    const int32_t made = static_cast<int32_t>(mTokens.size());
    const int32_t found = mTokenIndex.findOrAdd(destination, lmState, made);
    if (found == kNoToken) {
      addToken(lmState, cost, from);
      int32_t& last = mLastToken[destination];
      if (last == kNoToken) {
        mFirstToken[destination] = made;
      } else {
        mTokens[last].next = made;
      }
      last = made;
      mFinals.push_back(kNotFinal);
      mArcsFrom.emplace_back();
      return made;
    }
    RescoringToken& token = mTokens[found];
    if (cost < token.cost) {
      token.cost = cost;
      token.backPointer = from;
    }
    return found;
  }

  // The hot appends write their fields in place: a brace-made record is
  // assembled on the stack field by field and read back whole, which
  // stalls the store forwarding.
  void addToken(int32_t lmState, float cost, int32_t from) {
    RescoringToken& token = mTokens.emplace_back();
    token.lmState = lmState;
    token.cost = cost;
    token.backPointer = from;
    token.next = kNoToken;
  }

  void addArc(const CompactLatticeArc& input, int32_t from, int32_t to, float lmCost) {
    PendingArc& arc = mArcs.emplace_back();
    arc.input = &input;
    arc.from = from;
    arc.to = to;
    arc.lmCost = lmCost;
  }

  // The label of the best arc from token p to q.
  int32_t bestArcLabel(int32_t p, int32_t q) const {
    int32_t label = 0;
    bool found = false;
    LatticeWeight best = LatticeWeight::Zero();
    for (size_t k = mArcsFrom[p].first; k < mArcsFrom[p].second; ++k) {
      const PendingArc& arc = mArcs[k];
      if (arc.to != q) continue;
      const LatticeWeight weight = arc.weight();
      if (!found || fst::Compare(weight, best) > 0) {
        best = weight;
        label = arc.input->ilabel;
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
  // Per lattice state: its first and last token, whether it is final and
  // its final costs.
  std::vector<int32_t> mFirstToken;
  std::vector<int32_t> mLastToken;
  std::vector<char> mFinal;
  std::vector<LatticeWeight> mFinalWeights;
  TokenIndex mTokenIndex;
  // The wave's kept tokens, state after state, and where each state's end.
  std::vector<TokenEntry> mEntries;
  std::vector<size_t> mEntriesEnd;
  // The words on the arcs of the state being asked for.
  std::vector<int32_t> mStateWords;
  BatchQuery mBatch;
  std::vector<std::vector<int32_t>> mSpareWords;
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
