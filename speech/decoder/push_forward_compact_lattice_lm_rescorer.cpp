// The push-forward lattice rescorer. Each wave of the topological walk is
// one batch query: every kept token (model state, best cost, back pointer)
// of every state of the wave asks for the words on its state's arcs (and
// the final cost of a final state), and the answers extend the tokens over
// the arcs as path steps into the destinations. A destination merges its
// steps by model state and keeps its cheapest hypotheses when its own wave
// comes, so that only kept hypotheses become tokens and output states; the
// output numbers its states in the order their first steps were made. The
// run's working data are flat arrays indexed by lattice state, token or
// step, so that a lattice state allocates nothing of its own.
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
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

constexpr const char kPushForwardCompactLatticeLmRescorerSource[] = "decoder/push_forward_compact_lattice_lm_rescorer";
constexpr const char kInlSource[] = "decoder/push_forward_compact_lattice_lm_rescorer_inl";
constexpr int kThresholdLine = 42;
constexpr int kStartLine = 362;
constexpr int kStartInDegreeLine = 364;
constexpr int kTransitionsConsumedLine = 471;
constexpr int kFinalsConsumedLine = 472;
constexpr int32_t kNotFinal = -1;
constexpr int32_t kNoToken = -1;
constexpr int32_t kNoStep = -1;
constexpr uint32_t kTokensPerArcReserved = 8;

// A lattice state's hypothesis once its paths are merged and it is kept:
// (model state, best cost, back pointer) and its place in the output, one
// more than the number of the path step that first reached it (0 for the
// start token), as the output's states are numbered in the order their
// first paths were made.
struct RescoringToken {
  int32_t lmState;
  float cost;
  int32_t backPointer;
  int32_t order;
};

// A path step from a token over an input arc into the arc's destination,
// made when the source state is extended and merged into the destination's
// tokens when the destination's wave comes: steps of one source token are
// adjacent. `to` is the token it reaches, kNoToken when its destination
// pruned that hypothesis or never came; the steps into one lattice state
// are linked, latest first, through mNextStep.
struct PathStep {
  const CompactLatticeArc* input;
  int32_t from;
  int32_t to;
  int32_t lmState;
  float lmCost;
  float cost;

  LatticeWeight weight() const {
    return LatticeWeight(input->weight.Weight().Value1() + lmCost, input->weight.Weight().Value2());
  }
};

// The final weight of an output state: the costs and the final alignment of
// its input state, and its token.
struct PendingFinal {
  LatticeWeight weight;
  StateId inputState;
  int32_t token;
};

// A merged hypothesis' cost and its number (order of first arrival), as
// the histogram pruning selects them.
struct CostKey {
  float cost;
  int32_t merged;
};

// A hypothesis of a wave's state: while its paths are merged, its model
// state, best cost, best and first step; once kept, its token and whether
// it asked the model.
struct TokenEntry {
  int32_t lmState;
  float cost;
  int32_t best;
  int32_t first;
  int32_t token;
  bool queried;
};

// The hypotheses of one lattice state by model state while its paths are
// merged: an open-addressed table reused from state to state, a slot of an
// earlier state told apart by its stamp, so that nothing is cleared.
class StateMerger {
 public:
  // A new state with `expected` paths.
  void start(size_t expected) {
    size_t slots = kMinSlots;
    while (slots < 2 * expected) slots *= 2;
    if (mSlots.size() < slots) {
      mSlots.assign(slots, Slot{0, 0, 0});
      mStamp = 0;
    }
    mMask = slots - 1;
    mShift = 32 - __builtin_ctzll(slots);
    if (++mStamp == 0) {
      for (Slot& slot : mSlots) slot.stamp = 0;
      mStamp = 1;
    }
  }

  // The hypothesis of `lmState`; without one, `made` becomes it and -1 is
  // returned.
  int32_t findOrAdd(int32_t lmState, int32_t made) {
    const uint32_t hash = static_cast<uint32_t>(lmState) * kMultiplier;
    for (size_t i = hash >> mShift;; i = (i + 1) & mMask) {
      Slot& slot = mSlots[i];
      if (slot.stamp != mStamp) {
        slot = Slot{mStamp, lmState, made};
        return -1;
      }
      if (slot.lmState == lmState) return slot.merged;
    }
  }

 private:
  struct Slot {
    uint32_t stamp;
    int32_t lmState;
    int32_t merged;
  };
  static constexpr size_t kMinSlots = 64;
  // Fibonacci hashing: the product's high bits pick the slot.
  static constexpr uint32_t kMultiplier = 0x9E3779B9u;

  std::vector<Slot> mSlots;
  uint32_t mStamp = 0;
  size_t mMask = 0;
  int mShift = 32;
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

// Leaves the elements that a vector grows by uninitialised: the step arrays
// are made room for a wave at a time and every element is written before
// it is read, so zeroing them first is wasted work.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace

// The walk's working data and steps, kept by the rescorer from call to call:
// a call clears the arrays and keeps their memory, so that a lattice no
// larger than those before allocates nothing for its walk.
class PushForwardRun {
 public:
  explicit PushForwardRun(uint32_t threshold) : mThreshold(threshold) {}

  // Readies the arrays for a call.
  void reset(const CompactLattice& lattice, CompactLattice& output, LanguageModel& lm) {
    L = &lattice;
    O = &output;
    M = &lm;
    mNumStates = lattice.NumStates();
    mInputArcs = 0;
    mInDegree.assign(static_cast<size_t>(mNumStates), 0);
    mLastStep.assign(static_cast<size_t>(mNumStates), kNoStep);
    mFinal.assign(static_cast<size_t>(mNumStates), kNotFinal);
    mFinalWeights.clear();
    mTokens.clear();
    mFinals.clear();
    mPendingFinals.clear();
    mSteps.clear();
    mNextStep.clear();
    mStepsMade = 0;
    mLiveSteps.clear();
    mStepsFrom.clear();
  }

  void run(RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload) {
    readStates();
    // Each arc makes a step for each kept token of its source, and the
    // histogram limit bounds those, up to a few per arc; a state keeps up
    // to that many tokens.
    const size_t perArc = std::min(mThreshold, kTokensPerArcReserved);
    mSteps.reserve(mInputArcs * perArc);
    mNextStep.reserve(mInputArcs * perArc);
    mLiveSteps.reserve(mInputArcs * perArc / 64 + 1);
    const size_t tokens = static_cast<size_t>(mNumStates) * perArc + 1;
    mTokens.reserve(tokens);
    mFinals.reserve(tokens);
    mStepsFrom.reserve(tokens);
    mTokens.push_back({M->start(), 0.0f, -1, 0});
    mFinals.push_back(kNotFinal);
    mStepsFrom.emplace_back();
    if (L->Start() == fst::kNoStateId) {
      throwRuntimeErrorAt("assertion \"lattice.Start() != fst::kNoStateId\" failed", kInlSource, kStartLine);
    }
    if (mInDegree[L->Start()] != 0) {
      throwRuntimeErrorAt("assertion \"inDegree[lattice.Start()] == 0\" failed", kInlSource, kStartInDegreeLine);
    }
    M->rescoredResult(payload);
    std::vector<StateId>& next = mNextWave;
    std::vector<StateId>& wave = mWave;
    next.assign(1, L->Start());
    size_t visited = 0;
    while (!next.empty()) {
      wave.swap(next);
      next.clear();
      visited += wave.size();
      const BatchQuery& batch = buildQueries(wave, next);
      const BatchQueryResult results = M->query(batch);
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
  // state first; of equal costs the first output state's.
  void traceBestPath(SecondPassTravelogue& travelogue) const {
    int32_t best = -1;
    float bestCost = rescore::INFINITE_COST;
    for (size_t o = 0; o < mTokens.size(); ++o) {
      const int32_t final = mFinals[o];
      if (final == kNotFinal) continue;
      const float cost = mTokens[o].cost + totalCost(mPendingFinals[final].weight);
      if (best < 0 || cost < bestCost || (cost == bestCost && mTokens[o].order < mTokens[best].order)) {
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

  // Writes the output: the states on a path to a final state, in the order
  // their first paths were made, their arcs with the alignments of the
  // input arcs they came from. Without such a path the output is a bare
  // start state.
  void finish() {
    const int32_t states = coaccessibleNumbering();
    const std::vector<int32_t>& kept = mNumbering;
    if (kept[0] < 0) {
      O->SetStart(O->AddState());
      return;
    }
    O->ReserveStates(states);
    O->AddStates(static_cast<size_t>(states));
    O->SetStart(0);
    reserveArcs();
    setFinals();
    // A step into a kept token leaves one: the token reaches a final token
    // through it.
    forLiveSteps([&](size_t, const PathStep& step) {
      if (kept[step.to] < 0) return;
      const CompactLatticeArc& input = *step.input;
      O->AddArc(kept[step.from], CompactLatticeArc(input.ilabel, input.olabel,
                                                  CompactLatticeWeight(step.weight(), input.weight.String()),
                                                  kept[step.to]));
    });
  }

 private:
  // Each output state's arcs, as counted with the numbering, so that each
  // takes one allocation of its size.
  void reserveArcs() {
    for (size_t t = 0; t < mTokens.size(); ++t) {
      if (mArcCounts[t] != 0) O->ReserveArcs(mNumbering[t], mArcCounts[t]);
    }
  }

  // The final weights of the kept tokens: the input state's alignment with
  // the token's costs, the last token of an input state taking the
  // alignment itself.
  void setFinals() {
    // The pending finals are in the order of their tokens.
    mLastFinalToken.assign(mFinalWeights.size(), kNoToken);
    for (const PendingFinal& final : mPendingFinals) {
      if (mNumbering[final.token] >= 0) mLastFinalToken[mFinal[final.inputState]] = final.token;
    }
    for (const PendingFinal& final : mPendingFinals) {
      const int32_t numbered = mNumbering[final.token];
      if (numbered < 0) continue;
      const int32_t index = mFinal[final.inputState];
      CompactLatticeWeight& input = mFinalWeights[index];
      if (mLastFinalToken[index] != final.token) {
        O->SetFinal(numbered, CompactLatticeWeight(final.weight, input.String()));
        continue;
      }
      input.SetWeight(final.weight);
      O->SetFinal(numbered, std::move(input));
    }
  }

  // In-degrees, arc count and final weights, read once: the lattice hands
  // out final weights as copies, alignments and all.
  void readStates() {
    mArcsOf.resize(static_cast<size_t>(mNumStates));
    mArcCountOf.resize(static_cast<size_t>(mNumStates));
    for (StateId s = 0; s < mNumStates; ++s) {
      const size_t count = L->NumArcs(s);
      mInputArcs += count;
      fst::ArcIterator<CompactLattice> arcs(*L, s);
      const CompactLatticeArc* const first = count == 0 ? nullptr : &arcs.Value();
      mArcsOf[s] = first;
      mArcCountOf[s] = static_cast<uint32_t>(count);
      for (size_t a = 0; a < count; ++a) ++mInDegree[first[a].nextstate];
      CompactLatticeWeight final = L->Final(s);
      if (final == CompactLatticeWeight::Zero()) continue;
      mFinal[s] = static_cast<int32_t>(mFinalWeights.size());
      mFinalWeights.push_back(std::move(final));
    }
  }

  // Every token was reached from the start; those that reach a final token
  // get new numbers in the order their first steps were made, the others
  // -1. A token's steps are made when its lattice state's wave is
  // extended, after every step into it (those leave states of earlier
  // waves): one pass over the steps from the last knows, at each step,
  // whether its destination reaches a final token. Only the steps that
  // reach a kept token are read.
  int32_t coaccessibleNumbering() {
    std::vector<char>& reaches = mReaches;
    reaches.resize(mTokens.size());
    std::fill(reaches.begin(), reaches.end(), 0);
    for (const PendingFinal& final : mPendingFinals) reaches[final.token] = 1;
    for (size_t w = mLiveSteps.size(); w-- > 0;) {
      for (uint64_t bits = mLiveSteps[w]; bits != 0; bits &= ~(uint64_t{1} << (63 - __builtin_clzll(bits)))) {
        const PathStep& step = mSteps[w * 64 + static_cast<size_t>(63 - __builtin_clzll(bits))];
        reaches[step.from] |= reaches[step.to];
      }
    }
    std::vector<int32_t>& numbering = mNumbering;
    numbering.assign(mTokens.size(), -1);
    int32_t next = 0;
    if (reaches[0]) numbering[0] = next++;
    // The output arcs of each token are counted on the way.
    mArcCounts.assign(mTokens.size(), 0);
    forLiveSteps([&](size_t k, const PathStep& step) {
      if (!reaches[step.to]) return;
      ++mArcCounts[step.from];
      if (mTokens[step.to].order == static_cast<int32_t>(k) + 1) numbering[step.to] = next++;
    });
    return next;
  }

  // The wave's batch, in the run's one batch: its queries' word lists are
  // kept from wave to wave, so that a wave allocates only where it asks
  // more than the waves before. The kept tokens of the wave's states go to
  // one list, state after state.
  const BatchQuery& buildQueries(const std::vector<StateId>& wave, std::vector<StateId>& next) {
    BatchQuery& batch = mBatch;
    batch.finalCostQueries.clear();
    mEntryCount = 0;
    mEntriesEnd.clear();
    // Every step into the wave's states is made: each may be marked.
    mLiveSteps.resize((mSteps.size() + 63) / 64, 0);
    size_t used = 0;
    std::vector<int32_t>& words = mStateWords;
    for (const StateId s : wave) {
      const bool final = mFinal[s] != kNotFinal;
      words.clear();
      const CompactLatticeArc* const arcsEnd = mArcsOf[s] + mArcCountOf[s];
      for (const CompactLatticeArc* a = mArcsOf[s]; a != arcsEnd; ++a) {
        const CompactLatticeArc& arc = *a;
        if (--mInDegree[arc.nextstate] == 0) next.push_back(arc.nextstate);
        if (arc.olabel != 0) words.push_back(arc.olabel);
      }
      const size_t begin = mEntryCount;
      if (s == L->Start()) {
        entriesFor(1)[0] = {mTokens[0].lmState, 0.0f, kNoStep, kNoStep, 0, false};
        mEntryCount = 1;
      } else {
        mergePaths(s, begin);
        keepTokens(s, begin, prune(begin));
      }
      mEntriesEnd.push_back(mEntryCount);
      const size_t end = mEntryCount;
      for (size_t e = begin; e < end; ++e) {
        TokenEntry& entry = mEntries[e];
        entry.queried = entry.lmState != rescore::NO_STATE_ID;
        if (!entry.queried) continue;
        TransitionQuery& query = nextQuery(used++);
        query.state = entry.lmState;
        query.words.assign(words.begin(), words.end());
        if (final) batch.finalCostQueries.push_back(entry.lmState);
      }
    }
    // Queries beyond this wave's give their word lists to later waves.
    for (size_t k = used; k < batch.transitionQueries.size(); ++k) {
      mSpareWords.push_back(std::move(batch.transitionQueries[k].words));
    }
    batch.transitionQueries.resize(used);
    return batch;
  }

  // The steps into `s` in the order they were made, merged by model state
  // into hypotheses from `begin` on, in the order of their first steps: a
  // hypothesis keeps the cost and source of its cheapest step (the earlier
  // on equal costs). Each step's `to` is its hypothesis' merged number
  // until the tokens are kept.
  void mergePaths(StateId s, size_t begin) {
    mArrivals.clear();
    const int32_t* const nextIn = mNextStep.data();
    for (int32_t k = mLastStep[s]; k != kNoStep; k = nextIn[k]) mArrivals.push_back(k);
    const size_t arrivals = mArrivals.size();
    mMerger.start(arrivals);
    TokenEntry* const entries = entriesFor(arrivals);
    PathStep* const steps = mSteps.data();
    const int32_t* const arrived = mArrivals.data();
    int32_t made = 0;
    for (size_t i = arrivals; i-- > 0;) {
      const int32_t k = arrived[i];
      PathStep& step = steps[k];
      const int32_t found = mMerger.findOrAdd(step.lmState, made);
      if (found < 0) {
        // Written in place, as the hot appends below.
        TokenEntry& entry = entries[made];
        entry.lmState = step.lmState;
        entry.cost = step.cost;
        entry.best = k;
        entry.first = k;
        step.to = made++;
        continue;
      }
      TokenEntry& entry = entries[found];
      if (step.cost < entry.cost) {
        entry.cost = step.cost;
        entry.best = k;
      }
      step.to = found;
    }
    mEntryCount = begin + static_cast<size_t>(made);
    mMerged = static_cast<size_t>(made);
  }

  // Room for `count` entries after the wave's entries so far: the array
  // only grows, and mEntryCount says how much of it is the wave's.
  TokenEntry* entriesFor(size_t count) {
    if (mEntries.size() < mEntryCount + count) mEntries.resize(mEntryCount + count);
    return mEntries.data() + mEntryCount;
  }

  // Keeps the threshold's cheapest of the entries from `begin` on, and
  // whether it dropped any. The selection runs over (cost, merged number)
  // pairs, which move more cheaply than the entries, with the entries'
  // comparison, so that it leaves the pairs as it would leave the entries;
  // the kept entries then take their places in that order.
  bool prune(size_t begin) {
    const size_t count = mEntryCount - begin;
    if (count <= mThreshold) return false;
    std::vector<CostKey>& keys = mKeys;
    keys.resize(count);
    const TokenEntry* const entries = mEntries.data() + begin;
    for (size_t i = 0; i < count; ++i) keys[i] = {entries[i].cost, static_cast<int32_t>(i)};
    std::nth_element(keys.begin(), keys.begin() + mThreshold, keys.end(),
                     [](const CostKey& a, const CostKey& b) { return a.cost < b.cost; });
    mKeptEntries.resize(mThreshold);
    for (size_t j = 0; j < mThreshold; ++j) mKeptEntries[j] = entries[keys[j].merged];
    std::copy(mKeptEntries.begin(), mKeptEntries.end(), mEntries.begin() + static_cast<std::ptrdiff_t>(begin));
    mEntryCount = begin + mThreshold;
    return true;
  }

  // A token for each kept entry from `begin` on; the steps into `s` then
  // name their tokens, or kNoToken for a pruned hypothesis. Unpruned, the
  // entries are the merged hypotheses in their order, and every step is
  // kept.
  void keepTokens(StateId s, size_t begin, bool pruned) {
    const int32_t firstToken = static_cast<int32_t>(mTokens.size());
    const size_t kept = mEntryCount - begin;
    mTokens.resize(mTokens.size() + kept);
    mFinals.resize(mFinals.size() + kept, kNotFinal);
    mStepsFrom.resize(mStepsFrom.size() + kept);
    const PathStep* const steps = mSteps.data();
    RescoringToken* const tokens = mTokens.data() + firstToken;
    TokenEntry* const entries = mEntries.data() + begin;
    for (size_t j = 0; j < kept; ++j) {
      TokenEntry& entry = entries[j];
      entry.token = firstToken + static_cast<int32_t>(j);
      RescoringToken& token = tokens[j];
      token.lmState = entry.lmState;
      token.cost = entry.cost;
      token.backPointer = steps[entry.best].from;
      token.order = entry.first + 1;
    }
    PathStep* const into = mSteps.data();
    uint64_t* const live = mLiveSteps.data();
    if (!pruned) {
      for (const int32_t k : mArrivals) {
        into[k].to += firstToken;
        const uint32_t bit = static_cast<uint32_t>(k);
        live[bit / 64] |= uint64_t{1} << (bit % 64);
      }
      mLastStep[s] = kNoStep;
      return;
    }
    mTokenOfMerged.assign(mMerged, kNoToken);
    for (size_t j = 0; j < kept; ++j) mTokenOfMerged[static_cast<size_t>(mKeys[j].merged)] = entries[j].token;
    const int32_t* const tokenOf = mTokenOfMerged.data();
    for (const int32_t k : mArrivals) {
      const int32_t token = tokenOf[into[k].to];
      into[k].to = token;
      const uint32_t bit = static_cast<uint32_t>(k);
      if (token != kNoToken) live[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    mLastStep[s] = kNoStep;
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

  void extend(const std::vector<StateId>& wave, const BatchQueryResult& results) {
    // Every entry makes a step over each arc of its state: the wave's steps
    // are made room for at once, and written in place.
    size_t steps = mSteps.size();
    for (size_t w = 0, begin = 0; w < wave.size(); begin = mEntriesEnd[w++]) {
      steps += (mEntriesEnd[w] - begin) * mArcCountOf[wave[w]];
    }
    mSteps.resize(steps);
    mNextStep.resize(steps);
    auto transition = results.transitionResults.begin();
    const auto transitionsEnd = results.transitionResults.end();
    auto finalCost = results.finalCosts.begin();
    size_t begin = 0;
    for (size_t w = 0; w < wave.size(); ++w) {
      const StateId s = wave[w];
      const size_t end = mEntriesEnd[w];
      for (size_t e = begin; e < end; ++e) {
        const TokenEntry& entry = mEntries[e];
        const float tokenCost = mTokens[entry.token].cost;
        mStepsFrom[entry.token].first = static_cast<uint32_t>(mStepsMade);
        const CompactLatticeArc* const arcs = mArcsOf[s];
        const CompactLatticeArc* const arcsEnd = arcs + mArcCountOf[s];
        if (!entry.queried) {
          for (const CompactLatticeArc* arc = arcs; arc != arcsEnd; ++arc) {
            addStep(*arc, entry.token, rescore::NO_STATE_ID, rescore::INFINITE_COST, tokenCost);
          }
          mStepsFrom[entry.token].second = static_cast<uint32_t>(mStepsMade);
          continue;
        }
        for (const CompactLatticeArc* a = arcs; a != arcsEnd; ++a) {
          const CompactLatticeArc& arc = *a;
          if (arc.olabel == 0) {
            addStep(arc, entry.token, entry.lmState, 0.0f, tokenCost);
            continue;
          }
          if (transition == transitionsEnd) {
            throwRuntimeErrorAt("assertion \"transitionItr != batchResults.transitionResults.end()\" failed",
                                kInlSource, kTransitionsConsumedLine);
          }
          const rescore::Transition& r = *transition++;
          if (r.nextState == rescore::NO_STATE_ID) {
            throw std::runtime_error("Rescoring encountered an invalid transition for word " +
                                     std::to_string(r.label) + " from lattice state " + std::to_string(s));
          }
          addStep(arc, entry.token, r.nextState, r.cost, tokenCost);
        }
        mStepsFrom[entry.token].second = static_cast<uint32_t>(mStepsMade);
      }
      if (mFinal[s] != kNotFinal) {
        const LatticeWeight& final = mFinalWeights[static_cast<size_t>(mFinal[s])].Weight();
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
          mPendingFinals.push_back({weight, s, entry.token});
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

  // The hot appends write their fields in place: a brace-made record is
  // assembled on the stack field by field and read back whole, which
  // stalls the store forwarding.
  void addStep(const CompactLatticeArc& input, int32_t from, int32_t lmState, float lmCost, float fromCost) {
    const StateId destination = input.nextstate;
    const LatticeWeight& weight = input.weight.Weight();
    const size_t made = mStepsMade++;
    PathStep& step = mSteps[made];
    step.input = &input;
    step.from = from;
    step.to = kNoToken;
    step.lmState = lmState;
    step.lmCost = lmCost;
    step.cost = fromCost + weight.Value1() + weight.Value2() + lmCost;
    mNextStep[made] = mLastStep[destination];
    mLastStep[destination] = static_cast<int32_t>(made);
  }

  // Calls `f`(number, step) for the steps that reach a kept token, in order.
  template <typename F>
  void forLiveSteps(F f) const {
    for (size_t w = 0; w < mLiveSteps.size(); ++w) {
      for (uint64_t bits = mLiveSteps[w]; bits != 0; bits &= bits - 1) {
        const size_t k = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        f(k, mSteps[k]);
      }
    }
  }

  // The label of the best arc from token p to q.
  int32_t bestArcLabel(int32_t p, int32_t q) const {
    int32_t label = 0;
    bool found = false;
    LatticeWeight best = LatticeWeight::Zero();
    for (size_t k = mStepsFrom[p].first; k < mStepsFrom[p].second; ++k) {
      const PathStep& step = mSteps[k];
      if (step.to != q) continue;
      const LatticeWeight weight = step.weight();
      if (!found || fst::Compare(weight, best) > 0) {
        best = weight;
        label = step.input->ilabel;
        found = true;
      }
    }
    return label;
  }

  const CompactLattice* L = nullptr;
  CompactLattice* O = nullptr;
  LanguageModel* M = nullptr;
  const uint32_t mThreshold;
  StateId mNumStates = 0;
  std::vector<int32_t> mInDegree;
  // Per lattice state: its arcs, read once from the lattice.
  std::vector<const CompactLatticeArc*> mArcsOf;
  std::vector<uint32_t> mArcCountOf;
  size_t mInputArcs = 0;
  std::vector<RescoringToken> mTokens;
  // Per lattice state: its latest step in and its final weight's index in
  // mFinalWeights (kNotFinal for none); the final weights as the lattice
  // handed them out, alignments and all, and per final weight its last
  // output state, which takes the alignment instead of a copy.
  std::vector<int32_t> mLastStep;
  std::vector<int32_t> mFinal;
  std::vector<CompactLatticeWeight> mFinalWeights;
  std::vector<int32_t> mLastFinalToken;
  // The wave being extended and the next.
  std::vector<StateId> mWave;
  std::vector<StateId> mNextWave;
  // The state being merged: its steps in, latest first, its hypotheses by
  // model state and the token of each merged hypothesis.
  std::vector<int32_t> mArrivals;
  StateMerger mMerger;
  std::vector<int32_t> mTokenOfMerged;
  // The pruning's pairs (the kept ones first) and the kept entries.
  std::vector<CostKey> mKeys;
  std::vector<TokenEntry> mKeptEntries;
  // The wave's kept tokens, state after state (the first mEntryCount),
  // and where each state's end; the number of merged hypotheses of the
  // state being merged.
  std::vector<TokenEntry> mEntries;
  size_t mEntryCount = 0;
  size_t mMerged = 0;
  std::vector<size_t> mEntriesEnd;
  // The words on the arcs of the state being asked for.
  std::vector<int32_t> mStateWords;
  BatchQuery mBatch;
  std::vector<std::vector<int32_t>> mSpareWords;
  // Per token: its final weight's index in mPendingFinals (kNotFinal for
  // none) and the range of its steps in mSteps (made together, when its
  // lattice state is extended).
  std::vector<int32_t> mFinals;
  std::vector<PendingFinal> mPendingFinals;
  std::vector<PathStep, UninitialisedAllocator<PathStep>> mSteps;
  // Per step, the step made before it into the same lattice state: the
  // lists are walked apart from the steps, in a small array.
  std::vector<int32_t, UninitialisedAllocator<int32_t>> mNextStep;
  size_t mStepsMade = 0;
  // One bit per step that reaches a kept token, so that the output's passes
  // skip the pruned steps, most of them.
  std::vector<uint64_t> mLiveSteps;
  std::vector<std::pair<uint32_t, uint32_t>> mStepsFrom;
  // The output's numbering of the tokens and what it is made from.
  std::vector<char> mReaches;
  std::vector<int32_t> mNumbering;
  std::vector<uint32_t> mArcCounts;
};

PushForwardCompactLatticeLmRescorer::PushForwardCompactLatticeLmRescorer(
    std::unique_ptr<RescoringModelSelector> modelSelector, uint32_t histogramThreshold)
    : mModelSelector(std::move(modelSelector)), histogramThreshold(histogramThreshold) {
  if (histogramThreshold == 0) {
    throwRuntimeErrorAt("assertion \"histogramThreshold != 0\" failed", kPushForwardCompactLatticeLmRescorerSource,
                        kThresholdLine);
  }
  mRun = std::make_unique<PushForwardRun>(histogramThreshold);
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
  PushForwardRun& run = *mRun;
  run.reset(*lattice, *output, *lm);
  run.run(statistics, payload);
  if (travelogue) run.traceBestPath(*travelogue);
  run.finish();
  total.stop();
  statistics.cpuTimeMicrosec += static_cast<uint32_t>(total.elapsedCpuUsec());
  statistics.wallTimeMsec += static_cast<uint32_t>(total.elapsedMsec());
}

}  // namespace ravix
