/*
 * Runs a token-passing beam search over a decoding graph, with optional language model costs, and
 * turns the survivors into a best path, a pruned lattice or endpointing figures. initDecoding
 * seeds a start token; processOne then advances one frame, first over emitting arcs and then over
 * epsilon arcs. Tokens hold just the current frontier: their history lives in mTrace, a list of
 * records linked by index, and in mAlignments. buildLattice with final unset can run between
 * frames to turn new records into lattice arcs and drop the rest, which renumbers mTrace; a last
 * call with final set writes the lattice.
 */
#include "ravix/decoder/search_space_impl.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/util/engine_utils.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace Tarvek {

SearchSpaceBase::~SearchSpaceBase() = default;

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr double kEndpointWindow = 2.0;
constexpr float kCacheMaxLoad = 0.5f;
constexpr float kCacheMinLoad = 0.2f;
constexpr int kStateBits = 32;

// Orders by graph state, then model state, then cost, so tokens with the same key stand side by
// side, cheapest first. The merging passes keep the first of a run and rely on this.
bool byKey(const SearchToken& a, const SearchToken& b) {
  if (a.state != b.state) return a.state < b.state;
  if (a.lmState != b.lmState) return a.lmState < b.lmState;
  return a.cost < b.cost;
}

bool sameKey(const SearchToken& a, const SearchToken& b) { return a.state == b.state && a.lmState == b.lmState; }

// Both ids go through uint32_t, since a negative low half would otherwise be sign-extended over
// the high one: pairKey(1, -1) has 1 in its upper 32 bits and ones throughout the lower.
int64_t pairKey(int32_t high, int32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << kStateBits) |
                              static_cast<uint32_t>(low));
}

}  // namespace

template <class R>
SearchSpace<R>::SearchSpace(boost::shared_ptr<const void> kept,
                            boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                            boost::shared_ptr<const Id2phone> id2phone, boost::shared_ptr<const Fst> graph, R rescorer)
    : mKept(std::move(kept)),
      mTransitionModel(std::move(transitionModel)),
      mId2phone(std::move(id2phone)),
      mGraph(std::move(graph)),
      mRescorer(std::move(rescorer)) {
  if (!mGraph) throw std::invalid_argument("The tarvek search needs a decoding graph");
  if constexpr (kHasLanguageModel) {
    if (!mRescorer) throw std::invalid_argument("The tarvek search needs its language model");
    mRescorerStart = mRescorer->start();
  }
  // The map reserves this key for empty slots, so it must not be inserted. languageModelStep
  // returns before the lookup for labels below 1 and for negative model states, which rules it
  // out.
  mTransitionCache.set_empty_key(pairKey(-1, -1));
  mTransitionCache.max_load_factor(kCacheMaxLoad);
  mTransitionCache.min_load_factor(kCacheMinLoad);
  if (!mTransitionModel) return;
  for (int32_t tid = 1; tid <= mTransitionModel->NumTransitionIds(); ++tid) {
    const bool nonSpeech = isNonSpeech(tid);
    if (nonSpeech && mNonSpeechTransitionId < 0) mNonSpeechTransitionId = tid;
    if (!nonSpeech && mSpeechTransitionId < 0) mSpeechTransitionId = tid;
  }
}

template <class R>
SearchSpace<R>::~SearchSpace() = default;

template <class R>
bool SearchSpace<R>::isNonSpeech(int32_t transitionId) const {
  if (!mId2phone || !mTransitionModel) return false;
  return mId2phone->contains(mTransitionModel->TransitionIdToPhone(transitionId));
}

template <class R>
bool SearchSpace<R>::isWordArc(const fst::StdArc& arc, int32_t fromState) const {
  // Decides whether crossing the arc adds a trace record. Arcs with an output label do; with
  // traceAllArcs set the others do too, apart from emitting self-loops, which would add a record
  // for each frame spent there.
  if (arc.olabel >= 1) return true;
  if (!mOptions.traceAllArcs) return false;
  return arc.ilabel == 0 || arc.nextstate != fromState;
}

template <class R>
int32_t SearchSpace<R>::languageModelStep(int32_t label, int32_t lmState, float* cost) {
  if (label < 0) {
    if constexpr (kHasLanguageModel) {
      util::logMessage(util::LOG_ERROR, "Attempted to rescore a negative output label: " + std::to_string(label));
    }
    return -1;
  }
  if constexpr (kHasLanguageModel) {
    // A state the model cannot be put in (after a negative label) is not scored.
    if (label == 0 || lmState < 0) return lmState;
    // The model is asked once per pair of label and state. initDecoding does not clear this cache,
    // so the model must keep giving the same answer for a pair while this object lives.
    const int64_t key = pairKey(label, lmState);
    auto found = mTransitionCache.find(key);
    if (found == mTransitionCache.end()) {
      mRescorer->setCurrentState(lmState);
      const rescore::Transition transition = mRescorer->transition(label);
      found = mTransitionCache.insert({key, {transition.nextState, transition.cost}}).first;
    }
    *cost += found->second.second;
    return found->second.first;
  } else {
    (void)cost;
    return lmState;
  }
}

template <class R>
void SearchSpace<R>::initDecoding() {
  mTokens.clear();
  mCandidates.clear();
  mPending.clear();
  mTrace.clear();
  if (mOptions.stateAlign) mAlignments.clear();
  mBestCost = 0;
  // The start token points at record 0, where walks back through a history stop. mBestCost has to
  // be 0 before processNonEmitting runs, as the first cutoff is that cost plus the beam.
  const SearchToken start{static_cast<int32_t>(mGraph->Start()), mRescorerStart, 0.0f, 0, 0, -1};
  mTrace.push_back({start.lmState, start.state, 0.0f, 0, 0, -1});
  mPending.push_back(start);
  processNonEmitting(0);
  mFirstUnprocessed = 1;
  mLatticeStateMaps.clear();
  mLatticeStateFrames.clear();
  mLatticeArcs.clear();
  mLatticeFinals.clear();
  mUsed.clear();
  mFrames = 0;
}

template <class R>
void SearchSpace<R>::processOne(int32_t frame, kaldi::DecodableInterface& decodable) {
  ++mFrames;
  // Records made here carry frame + 1: after processOne(0) they have frame 1, and frame 0 belongs
  // to the start and its epsilon closure. Emitting arcs go first because they leave the epsilon
  // successors in mPending and the base of the cutoff in mBestCost.
  processEmitting(decodable, frame + 1);
  processNonEmitting(frame + 1);
}

template <class R>
void SearchSpace<R>::applyMaxActive(std::vector<SearchToken>& tokens) const {
  // A negative maxActive becomes a huge unsigned limit, -1 turning into 4294967295, and so means
  // no limit in practice.
  const size_t limit = static_cast<uint32_t>(mOptions.maxActive);
  if (tokens.size() <= limit) return;
  std::nth_element(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(limit), tokens.end(),
                   [](const SearchToken& a, const SearchToken& b) { return a.cost < b.cost; });
  tokens.resize(limit);
}

template <class R>
void SearchSpace<R>::processEmitting(kaldi::DecodableInterface& decodable, int32_t frame) {
  // The first finite cost beats infinity and replaces the initial cutoff of 0; an infinite cost
  // fails the c > cutoff test. The cutoff then tightens as better arcs turn up, so early
  // candidates are judged loosely and tested again below.
  mBestCost = kInfinity;
  float cutoff = 0;
  for (const SearchToken& token : mTokens) {
    for (fst::ArcIterator<Fst> arcs(*mGraph, token.state); !arcs.Done(); arcs.Next()) {
      const fst::StdArc& arc = arcs.Value();
      if (arc.ilabel < 1) continue;
      float c = token.cost + arc.weight.Value() - decodable.LogLikelihood(frame, arc.ilabel);
      if (mBestCost > c) {
        mBestCost = c;
        cutoff = c + mOptions.beam;
      }
      if (c > cutoff) continue;
      const int32_t count = isNonSpeech(arc.ilabel) ? token.nonSpeechCount + 1 : 0;
      const int32_t alignment = static_cast<int32_t>(mAlignments.size());
      if (isWordArc(arc, token.state)) {
        // The model's cost is added after mBestCost was updated, hence the second test. With a
        // best cost of 42 and a beam of 10 the cutoff is 52: an arc reaching 45 passes at first,
        // but a word cost of 8 lifts it to 53 and it is dropped.
        const int32_t lmState = languageModelStep(arc.olabel, token.lmState, &c);
        if (!(c < cutoff)) continue;
        // The candidate stores the indices that the pushes just below will fill, so no other push
        // may come in between.
        mCandidates.push_back({arc.nextstate, lmState, c, static_cast<int32_t>(mTrace.size()), count, alignment});
        if (mOptions.stateAlign) mAlignments.push_back({arc.ilabel, token.alignmentIndex});
        mTrace.push_back({lmState, arc.nextstate, c, frame, arc.olabel, token.traceIndex});
      } else if (c < cutoff) {
        mCandidates.push_back({arc.nextstate, token.lmState, c, token.traceIndex, count, alignment});
        if (mOptions.stateAlign) mAlignments.push_back({arc.ilabel, token.alignmentIndex});
      }
    }
  }
  cutoff = mBestCost + mOptions.beam;
  // The limit is applied before duplicates are merged, so candidates with the same key each take
  // up a place.
  applyMaxActive(mCandidates);
  std::sort(mCandidates.begin(), mCandidates.end(), byKey);
  mTokens.clear();
  mPending.clear();
  for (const SearchToken& candidate : mCandidates) {
    // Keeps the cheapest candidate of a key. The others leave their trace records behind, from
    // which linkBatch can still build alternative paths.
    if ((!mTokens.empty() && sameKey(mTokens.back(), candidate)) || !(candidate.cost < cutoff)) continue;
    mTokens.push_back(candidate);
    expandEpsilons(candidate, cutoff, frame);
  }
  mCandidates.clear();
}

template <class R>
void SearchSpace<R>::expandEpsilons(const SearchToken& token, float cutoff, int32_t frame) {
  for (fst::ArcIterator<Fst> arcs(*mGraph, token.state); !arcs.Done(); arcs.Next()) {
    const fst::StdArc& arc = arcs.Value();
    // With sortedGraph set, epsilon arcs are taken to come first, so the first other arc ends the
    // scan. On an unsorted graph the flag would leave later epsilon arcs unseen.
    if (arc.ilabel != 0) {
      if (mOptions.sortedGraph) break;
      continue;
    }
    float f = token.cost + arc.weight.Value();
    if (f > cutoff) continue;
    if (isWordArc(arc, token.state)) {
      const int32_t lmState = languageModelStep(arc.olabel, token.lmState, &f);
      if (!(f < cutoff)) continue;
      mPending.push_back(
          {arc.nextstate, lmState, f, static_cast<int32_t>(mTrace.size()), token.nonSpeechCount, token.alignmentIndex});
      mTrace.push_back({lmState, arc.nextstate, f, frame, arc.olabel, token.traceIndex});
    } else if (f < cutoff) {
      mPending.push_back(
          {arc.nextstate, token.lmState, f, token.traceIndex, token.nonSpeechCount, token.alignmentIndex});
    }
  }
}

template <class R>
void SearchSpace<R>::processNonEmitting(int32_t frame) {
  const float cutoff = mBestCost + mOptions.beam;
  mBestCost = kInfinity;
  // Works in rounds: [begin, end) holds the tokens of the previous round and expandEpsilons
  // appends the next ones behind them. The loop ends when a round adds nothing, so an epsilon
  // cycle in the graph must add cost until it passes the cutoff. Duplicates from different rounds
  // are merged after the loop.
  for (size_t begin = 0; begin < mPending.size();) {
    const size_t end = mPending.size();
    std::sort(mPending.begin() + static_cast<std::ptrdiff_t>(begin),
              mPending.begin() + static_cast<std::ptrdiff_t>(end), byKey);
    bool any = false;
    SearchToken last{};
    for (size_t i = begin; i < end; ++i) {
      // Copied, because expandEpsilons pushes to mPending and may move its storage.
      const SearchToken token = mPending[i];
      if (any && sameKey(last, token)) continue;
      any = true;
      last = token;
      mTokens.push_back(token);
      expandEpsilons(token, cutoff, frame);
    }
    begin = end;
  }
  mPending.clear();
  applyMaxActive(mTokens);
  std::sort(mTokens.begin(), mTokens.end(), byKey);
  mAnyFinal = false;
  if (mTokens.empty()) {
    // The closure always leaves a token; this one starts from the start
    // record, with no alignment.
    mTokens.push_back({0, mRescorerStart, 0.0f, 0, 0, -1});
    mBestCost = 0;
    mBestIndex = 0;
    return;
  }
  // Compacts in place, with kept as the next free slot. Token 0 stays without a cutoff test, so at
  // least one token is left. From the sorted entries A 5, A 7 and B 6 the second A is skipped, B
  // moves to slot 1, and mBestIndex stays 0.
  size_t kept = 0;
  mBestCost = mTokens[0].cost;
  mBestIndex = 0;
  for (size_t i = 0; i < mTokens.size(); ++i) {
    if (i > 0) {
      if (sameKey(mTokens[kept - 1], mTokens[i]) || !(mTokens[i].cost < cutoff)) continue;
      mTokens[kept] = mTokens[i];
      if (mTokens[kept].cost < mBestCost) {
        mBestCost = mTokens[kept].cost;
        mBestIndex = kept;
      }
    }
    if (finalWeight(mTokens[kept].state) != kInfinity) mAnyFinal = true;
    ++kept;
  }
  mTokens.resize(kept);
}

template <class R>
bool SearchSpace<R>::reachedFinal(boost::optional<int32_t> frame) {
  // Callers count frames from 0, so after ten frames the valid value is 9. mAnyFinal describes the
  // latest frame alone, which is why another one is refused.
  if (frame && *frame != mFrames - 1) throw std::logic_error("assertion \"*frame == (mFrames - 1)\" failed");
  return mAnyFinal;
}

template <class R>
int32_t SearchSpace<R>::bestTokenNonSpeechCount() const {
  return mBestIndex < mTokens.size() ? mTokens[mBestIndex].nonSpeechCount : 0;
}

template <class R>
bool SearchSpace<R>::getBestPath(kaldi::Lattice* path, std::vector<std::pair<int32_t, int32_t>>* words) {
  path->DeleteStates();
  if (mTokens.empty()) return false;
  markFinalRecords();
  const SearchToken* chosen = nullptr;
  float chosenTotal = kInfinity;
  for (const SearchToken& token : mTokens) {
    // A token outside a final state has an infinite total and cannot win. If no token is final,
    // the choice falls to the lowest plain cost.
    const float total = token.cost + finalWeight(token.state);
    if (total < chosenTotal) {
      chosenTotal = total;
      chosen = &token;
    }
  }
  if (chosen == nullptr) {
    for (const SearchToken& token : mTokens) {
      if (chosen == nullptr || token.cost < chosen->cost) chosen = &token;
    }
    chosenTotal = chosen->cost;
  }
  std::vector<const TraceRecord*> records;
  for (int32_t i = chosen->traceIndex; i > 0; i = mTrace.at(static_cast<size_t>(i)).prevTrace) {
    records.push_back(&mTrace[static_cast<size_t>(i)]);
  }
  std::reverse(records.begin(), records.end());
  auto state = path->AddState();
  path->SetStart(state);
  // Record costs are running totals, so an arc weighs the difference to the record before. For
  // records at 3 and 7 and a chosen total of 9.5 the arcs get 3 and 4 and the final weight 2.5.
  // Words are appended to the caller's list, which is not cleared.
  float previous = mTrace.front().cost;
  for (const TraceRecord* record : records) {
    const auto next = path->AddState();
    path->AddArc(state, kaldi::LatticeArc(0, record->word, kaldi::LatticeWeight(record->cost - previous, 0), next));
    if (record->word != 0) words->emplace_back(record->word, record->frame);
    previous = record->cost;
    state = next;
  }
  if (mOptions.stateAlign) {
    std::vector<int32_t> transitionIds;
    // The alignment chain runs backwards and ends at -1. Its transition ids follow the word arcs
    // as a tail of arcs with weight One, which leaves the path's cost unchanged.
    for (int32_t i = chosen->alignmentIndex; i >= 0; i = mAlignments.at(static_cast<size_t>(i)).prevAlignment) {
      transitionIds.push_back(mAlignments[static_cast<size_t>(i)].transitionId);
    }
    for (auto t = transitionIds.rbegin(); t != transitionIds.rend(); ++t) {
      const auto next = path->AddState();
      path->AddArc(state, kaldi::LatticeArc(*t, 0, kaldi::LatticeWeight::One(), next));
      state = next;
    }
  }
  // The arcs carry the costs up to the last record; the final weight the rest.
  path->SetFinal(state, kaldi::LatticeWeight(chosenTotal - previous, 0));
  return true;
}

// A final token whose history ends in an earlier frame gets a record of the
// last frame, so that paths and lattices end where it stands.
template <class R>
void SearchSpace<R>::markFinalRecords() {
  for (SearchToken& token : mTokens) {
    if (finalWeight(token.state) == kInfinity) continue;
    // A record already at mFrames suffices, so a repeated call in the same frame adds nothing.
    if (mTrace.at(static_cast<size_t>(token.traceIndex)).frame >= mFrames) continue;
    const int32_t index = static_cast<int32_t>(mTrace.size());
    mTrace.push_back({token.lmState, token.state, token.cost, mFrames, 0, token.traceIndex});
    token.traceIndex = index;
  }
}

template <class R>
SubunitEndPointFeatures SearchSpace<R>::getEndpointingData() {
  double sum = 0;
  double pause = 0;
  double finalPause = 0;
  for (const SearchToken& token : mTokens) {
    // Tokens 2 or more above the best are left out. The best token weighs 1, so sum is at least 1
    // and can be divided by, provided initDecoding has run.
    if (!(static_cast<double>(token.cost) < static_cast<double>(mBestCost) + kEndpointWindow)) continue;
    const double w = std::exp(static_cast<double>(mBestCost) - static_cast<double>(token.cost));
    sum += w;
    pause += w * token.nonSpeechCount;
    if (finalWeight(token.state) != kInfinity) finalPause += w * token.nonSpeechCount;
  }
  SubunitEndPointFeatures features;
  features.valid = true;
  features.bestTokNonSpeechCount = bestTokenNonSpeechCount();
  features.reachedFinal = reachedFinal();
  features.logTotalCostOffset = 0;
  features.oneBestCost = mBestCost;
  // The negative log of the summed exp(-cost) within the window, worked out relative to mBestCost.
  // Costs of 10 and 11 weigh 1 and 0.368 and give 10 - 0.313 = 9.687; pause counts of 20 and 0
  // would then average 14.6.
  features.totalCost = static_cast<float>(mBestCost - std::log(sum));
  features.expectedPauseDuration = static_cast<float>(pause / sum);
  features.expectedFinalPauseDuration = static_cast<float>(finalPause / sum);
  features.expectedFinalPauseWithBestNSfinal = static_cast<float>(pause / sum);
  features.expectedFinalPauseWithContext = 0;
  return features;
}

template <class R>
int32_t SearchSpace<R>::getSpeechLabels(std::vector<int32_t>* labels, int32_t* nonSpeechId, int32_t* speechId,
                                        int32_t* speechFrames) {
  // Frames before the best token's closing pause are labelled speech, earlier pauses included.
  // With 100 frames and a count of 30, 70 speech labels are followed by 30 non-speech ones.
  const int32_t trailing = std::min(bestTokenNonSpeechCount(), mFrames);
  const int32_t speech = mFrames - trailing;
  labels->assign(static_cast<size_t>(speech), mSpeechTransitionId);
  labels->insert(labels->end(), static_cast<size_t>(trailing), mNonSpeechTransitionId);
  *nonSpeechId = mNonSpeechTransitionId;
  *speechId = mSpeechTransitionId;
  *speechFrames = speech;
  return speech;
}

template <class R>
int32_t SearchSpace<R>::latticeState(const TraceRecord& record, bool create, bool* created) {
  // A lattice state stands for one frame, graph state and model state, so records agreeing in
  // these share it whatever their history. That is how merged paths meet again in the lattice.
  // created is set to true but not to false, so the caller must initialise it.
  const size_t frame = static_cast<size_t>(record.frame);
  if (mLatticeStateMaps.size() <= frame) mLatticeStateMaps.resize(frame + 1);
  auto& states = mLatticeStateMaps[frame];
  const int64_t key = pairKey(record.lmState, record.state);
  const auto found = states.find(key);
  if (found != states.end()) return found->second;
  if (!create) return -1;
  const int32_t state = static_cast<int32_t>(mLatticeStateFrames.size());
  states.emplace(key, state);
  mLatticeStateFrames.push_back(record.frame);
  if (created != nullptr) *created = true;
  return state;
}

// Back from the batch's last frame: every record with a lattice state links
// its predecessor's state to its own; predecessors in the same frame (an
// epsilon chain) are linked in further rounds.
template <class R>
void SearchSpace<R>::linkBatch(const std::vector<std::vector<int32_t>>& byFrame, int32_t firstFrame) {
  std::vector<char> linked(mTrace.size(), 0);
  for (size_t f = byFrame.size(); f-- > 0;) {
    for (bool again = true; again;) {
      again = false;
      for (const int32_t index : byFrame[f]) {
        if (linked[static_cast<size_t>(index)]) continue;
        const TraceRecord& record = mTrace[static_cast<size_t>(index)];
        const int32_t to = latticeState(record, false, nullptr);
        if (to < 0 || record.prevTrace < 0) continue;
        linked[static_cast<size_t>(index)] = 1;
        mUsed[static_cast<size_t>(index)] = 1;
        const TraceRecord& predecessor = mTrace[static_cast<size_t>(record.prevTrace)];
        bool created = false;
        const int32_t from = latticeState(predecessor, true, &created);
        // Marks the predecessor along with the record, so compactTrace keeps both and the link
        // stays valid.
        mUsed[static_cast<size_t>(record.prevTrace)] = 1;
        mLatticeArcs.push_back({from, to, record.word, record.cost - predecessor.cost});
        // A new state in this same frame calls for another scan, since records leading to it may
        // already have been passed over.
        if (created && predecessor.frame == static_cast<int32_t>(f) + firstFrame) again = true;
      }
    }
  }
}

template <class R>
void SearchSpace<R>::compactTrace() {
  // moved maps old to new indices. If records 0, 2 and 5 survive they become 0, 1 and 2, and a
  // link to 5 is rewritten to 2. Record 0 stays even when unused, because histories start there.
  std::vector<int32_t> moved(mTrace.size(), -1);
  size_t kept = 0;
  for (size_t i = 0; i < mTrace.size(); ++i) {
    if (i != 0 && !mUsed[i]) continue;
    moved[i] = static_cast<int32_t>(kept);
    mTrace[kept] = mTrace[i];
    mUsed[kept] = mUsed[i];
    ++kept;
  }
  mTrace.resize(kept);
  mUsed.resize(kept);
  for (TraceRecord& record : mTrace) {
    if (record.prevTrace >= 0) record.prevTrace = moved[static_cast<size_t>(record.prevTrace)];
  }
  // Tokens hold indices into mTrace too and have to move with it.
  for (SearchToken& token : mTokens) token.traceIndex = std::max(0, moved[static_cast<size_t>(token.traceIndex)]);
  mFirstUnprocessed = kept;
}

template <class R>
void SearchSpace<R>::buildLattice(kaldi::Lattice* lattice, std::vector<int32_t>* frames, bool final) {
  // The start must become lattice state 0, the number writePrunedLattice sets out from, so this
  // comes before other calls to latticeState.
  if (mLatticeStateFrames.empty()) latticeState(mTrace.front(), true, nullptr);
  float bestTotal = kInfinity;
  if (final) {
    if (mAnyFinal) {
      markFinalRecords();
      for (size_t i = mFirstUnprocessed; i < mTrace.size(); ++i) {
        const TraceRecord& record = mTrace[i];
        const float weight = finalWeight(record.state);
        if (record.frame != mFrames || weight == kInfinity) continue;
        mLatticeFinals.emplace_back(latticeState(record, true, nullptr), weight);
        bestTotal = std::min(bestTotal, record.cost + weight);
      }
    } else {
      const TraceRecord* cheapest = nullptr;
      for (size_t i = mFirstUnprocessed; i < mTrace.size(); ++i) {
        if (mTrace[i].frame == mFrames && (cheapest == nullptr || mTrace[i].cost < cheapest->cost)) {
          cheapest = &mTrace[i];
        }
      }
      if (cheapest == nullptr) {
        util::logMessage(util::LOG_WARN, "Tarvek: no trace at the final frame " + std::to_string(mFrames));
        // With no traced arc ending in the last frame, the best token is given a record there.
        // cheapest is set after push_back, which may move the storage.
        const SearchToken* best = mBestIndex < mTokens.size() ? &mTokens[mBestIndex] : nullptr;
        mTrace.push_back(best != nullptr
                             ? TraceRecord{best->lmState, best->state, best->cost, mFrames, 0, best->traceIndex}
                             : TraceRecord{mRescorerStart, 0, 0.0f, mFrames, 0, -1});
        cheapest = &mTrace.back();
      }
      mLatticeFinals.emplace_back(latticeState(*cheapest, true, nullptr), 0.0f);
      bestTotal = cheapest->cost;
    }
  } else {
    // Gives the latest record of each live token a state, so that linkBatch follows its history
    // and compactTrace keeps it for later batches.
    for (const SearchToken& token : mTokens)
      latticeState(mTrace.at(static_cast<size_t>(token.traceIndex)), true, nullptr);
  }
  mUsed.resize(mTrace.size(), 0);
  const int32_t firstFrame = mFirstUnprocessed < mTrace.size() ? mTrace[mFirstUnprocessed].frame : mFrames;
  std::vector<std::vector<int32_t>> byFrame(static_cast<size_t>(std::max(0, mFrames - firstFrame + 1)));
  for (size_t i = mFirstUnprocessed; i < mTrace.size(); ++i) {
    const int32_t frame = mTrace[i].frame - firstFrame;
    if (frame >= 0 && static_cast<size_t>(frame) < byFrame.size())
      byFrame[static_cast<size_t>(frame)].push_back(static_cast<int32_t>(i));
  }
  linkBatch(byFrame, firstFrame);
  if (!final) {
    compactTrace();
    return;
  }
  writePrunedLattice(lattice, frames, bestTotal);
}

// Topological order, best costs from the start and to an end, then the
// arcs within the lattice beam of the best path.
template <class R>
void SearchSpace<R>::writePrunedLattice(kaldi::Lattice* lattice, std::vector<int32_t>* frames, float bestTotal) {
  const size_t n = mLatticeStateFrames.size();
  std::vector<std::vector<size_t>> out(n), in(n);
  for (size_t a = 0; a < mLatticeArcs.size(); ++a) {
    out[static_cast<size_t>(mLatticeArcs[a].from)].push_back(a);
    in[static_cast<size_t>(mLatticeArcs[a].to)].push_back(a);
  }
  // Takes a state once its incoming arcs are counted off, so an arc's source precedes its target
  // in order. The forward and backward passes need this to finish a state's cost before using it.
  std::vector<size_t> degree(n);
  std::deque<int32_t> ready;
  for (size_t s = 0; s < n; ++s) {
    degree[s] = in[s].size();
    if (degree[s] == 0) ready.push_back(static_cast<int32_t>(s));
  }
  std::vector<int32_t> order;
  while (!ready.empty()) {
    const int32_t s = ready.front();
    ready.pop_front();
    order.push_back(s);
    for (size_t a : out[static_cast<size_t>(s)]) {
      if (--degree[static_cast<size_t>(mLatticeArcs[a].to)] == 0) ready.push_back(mLatticeArcs[a].to);
    }
  }
  std::vector<float> forward(n, kInfinity), backward(n, kInfinity);
  forward[0] = 0;
  for (const int32_t s : order) {
    for (size_t a : out[static_cast<size_t>(s)]) {
      const auto& arc = mLatticeArcs[a];
      forward[static_cast<size_t>(arc.to)] =
          std::min(forward[static_cast<size_t>(arc.to)], forward[static_cast<size_t>(s)] + arc.weight);
    }
  }
  for (const auto& final : mLatticeFinals) {
    backward[static_cast<size_t>(final.first)] = std::min(backward[static_cast<size_t>(final.first)], final.second);
  }
  for (auto s = order.rbegin(); s != order.rend(); ++s) {
    for (size_t a : out[static_cast<size_t>(*s)]) {
      const auto& arc = mLatticeArcs[a];
      backward[static_cast<size_t>(*s)] =
          std::min(backward[static_cast<size_t>(*s)], arc.weight + backward[static_cast<size_t>(arc.to)]);
    }
  }
  std::vector<int32_t> renumbered(n, -1);
  lattice->DeleteStates();
  frames->clear();
  // Keeps states on some path from start to end; frames gets one entry for each, in the same
  // order. The beam is applied to arcs alone, so a kept state may end up without any.
  for (const int32_t s : order) {
    const size_t i = static_cast<size_t>(s);
    if (forward[i] == kInfinity || backward[i] == kInfinity) continue;
    renumbered[i] = lattice->AddState();
    frames->push_back(mLatticeStateFrames[i]);
  }
  if (renumbered[0] < 0) return;
  lattice->SetStart(renumbered[0]);
  for (const auto& arc : mLatticeArcs) {
    const int32_t from = renumbered[static_cast<size_t>(arc.from)];
    const int32_t to = renumbered[static_cast<size_t>(arc.to)];
    if (from < 0 || to < 0) continue;
    // Compares the best path through this arc with the best overall. With bestTotal 50 and a beam
    // of 8, an arc at 20 + 5 + 30 = 55 stays and one at 60 goes.
    if (!(forward[static_cast<size_t>(arc.from)] + arc.weight + backward[static_cast<size_t>(arc.to)] - bestTotal <
          mOptions.latticeBeam)) {
      continue;
    }
    lattice->AddArc(from, kaldi::LatticeArc(0, arc.word, kaldi::LatticeWeight(arc.weight, 0), to));
  }
  for (const auto& final : mLatticeFinals) {
    const int32_t s = renumbered[static_cast<size_t>(final.first)];
    if (s >= 0) lattice->SetFinal(s, kaldi::LatticeWeight(final.second, 0));
  }
}

// The member definitions live in this source file, so a further rescorer type needs its own
// instantiation here to link.
template class SearchSpace<boost::shared_ptr<NullRescorer>>;
template class SearchSpace<boost::shared_ptr<LanguageModel>>;

}  // namespace Tarvek
}  // namespace ravix
