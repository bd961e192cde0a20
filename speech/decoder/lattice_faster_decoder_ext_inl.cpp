/*
 * Runs the beam search over pairs of graph state and language-model state. ProcessNonemitting
 * creates the start token at frame 0, follows epsilon arcs within a frame and queues tokens with
 * their labelled arcs. ProcessEmitting then scores those arcs against the acoustics, creates the
 * tokens of the next frame and queues them for the following ProcessNonemitting. The two steps
 * alternate and share the token map, the arc cache and the two queues. Language-model answers are
 * kept in mRecords and replayed when the same source state is expanded again.
 */
#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
PerFrameProcessEmittingData::~PerFrameProcessEmittingData() = default;
PerFrameProcessNonemittingData::~PerFrameProcessNonemittingData() = default;
}  // namespace ravix

namespace kaldi {
namespace {

constexpr float kDecoderInfinity = std::numeric_limits<float>::infinity();
const char* const kLatticeFasterDecoderExtInlSource = "decoder/lattice_faster_decoder_ext_inl";
constexpr size_t kReservedRecords = 4096;
constexpr size_t kCacheBuckets = 16384;
constexpr float kCacheMaxLoad = 0.5f;
constexpr float kCacheMinLoad = 0.2f;
// Path lengths of the phone look-ahead: free epsilons, 1 per transition id
// of the phone, 100 for another phone's.
constexpr int32_t kOwnPhoneStep = 1;
constexpr int32_t kOtherPhoneStep = 100;

// Throws with the text of the condition and its line. The do-while form makes it a single
// statement, so it can follow an if without braces.
#define SEARCH_ASSERT(condition)                                                                                      \
  do {                                                                                                                \
    if (!(condition))                                                                                                 \
      ravix::throwRuntimeErrorAt("assertion \"" #condition "\" failed", kLatticeFasterDecoderExtInlSource, __LINE__); \
  } while (0)

// A table of one frame emptied for the next: its buckets stay (clear()
// would shrink it to the minimum, and the next frame would grow it back a
// rehash at a time); one left far larger than its last frame needed is
// shrunk to that frame's size.
constexpr size_t kReusedTableSlack = 8;
// Tables of up to 8 * 256 = 2048 buckets keep them whatever the last frame used. With 16384
// buckets, 3000 entries keep them (limit 24000), while 1000 entries (limit 8000) cause a shrink.
constexpr size_t kReusedTableFloor = 256;

template <class Table>
void clearForNextFrame(Table& table) {
  // The size has to be read before the table is emptied, since it decides the branch and the new
  // size.
  const size_t used = table.size();
  if (table.bucket_count() <= kReusedTableSlack * std::max(used, kReusedTableFloor)) {
    table.clear_no_resize();
    return;
  }
  table.clear();
  table.resize(used);
}

// The cast turns a negative limit into a huge one: -1 becomes 4294967295, which in practice lifts
// the limit.
template <class T>
bool exceedsUnsigned(size_t count, T limit) {
  return count > static_cast<size_t>(static_cast<uint32_t>(limit));
}

}  // namespace

template <class R>
LatticeFasterDecoderExt<R>::LatticeFasterDecoderExt(const Fst* graph, const LatticeFasterDecoderConfig& options,
                                                    R rescorer, boost::shared_ptr<ravix::Id2phone> id2phone,
                                                    boost::shared_ptr<const TransitionModel> transitionModel,
                                                    int32_t emittingLabel)
    : LatticeFasterDecoderBase(graph, options, std::move(id2phone), std::move(transitionModel), emittingLabel),
      mRescorer(std::move(rescorer)),
      mCacheMap(kCacheBuckets) {
  // These hash tables need an empty key before their first insertion, and that key must never be
  // inserted. A token state of -1 and a null token pointer are therefore ruled out as entries.
  mTokenMap.set_empty_key(-1);
  mExpanded.set_empty_key(nullptr);
  mCacheMap.set_empty_key(-1);
  mCacheMap.set_resizing_parameters(kCacheMinLoad, kCacheMaxLoad);
  mRetained.set_empty_key(std::numeric_limits<int32_t>::min());
  mRecords.reserve(kReservedRecords);
}

template <class R>
LatticeFasterDecoderExt<R>::~LatticeFasterDecoderExt() = default;

// Puts the language-model state in the high 32 bits and the graph state in the low ones: states 3
// and 7 give 3 * 2^32 + 7 = 12884901895. Going through uint32_t stops a negative half from
// spreading its sign bits over the other. A missing graph state gives -1.
template <class R>
int64_t LatticeFasterDecoderExt<R>::composeState(int32_t lmState, int32_t graphState) {
  if (graphState < 0) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(lmState)) << 32) |
                              static_cast<uint32_t>(graphState));
}

// Keeps one token per state in the frame being built, found through mTokenMap, which
// ProcessEmitting empties before it adds tokens. The two flags returned say whether the cost was
// lowered or set, and whether the token is new.
template <class R>
typename LatticeFasterDecoderExt<R>::TokenResult LatticeFasterDecoderExt<R>::GetOrCreateToken(int32_t frame,
                                                                                              int64_t state,
                                                                                              float cost) {
  const auto found = mTokenMap.find(state);
  if (found != mTokenMap.end()) {
    Token* token = found->second;
    // An equal cost counts as no change, so the path found first keeps the token.
    if (cost < token->tot_cost) {
      token->tot_cost = cost;
      return {token, true, false};
    }
    return {token, false, false};
  }
  // The prune on the task gofer's thread walks older frames' lists only;
  // the fence orders the token's fields before its publication.
  std::atomic_thread_fence(std::memory_order_release);
  Token* token = mTrellis->AddToken(static_cast<size_t>(frame), state, cost);
  mTokenMap[state] = token;
  return {token, true, true};
}

template <class R>
void LatticeFasterDecoderExt<R>::prepareCache(const Token& source, bool emitting) {
  // Has to run before the arcs of each source token are rescored. Index -1 says that the records
  // of this source have not been located yet.
  mCacheState = source.state;
  mCacheIndex = -1;
  mEmittingArcs = emitting;
}

template <class R>
ravix::rescore::Transition LatticeFasterDecoderExt<R>::lookUp(int32_t label, int64_t* lookups) {
  if constexpr (kHasLanguageModel) {
    // The high half of the composed state is the language-model state. It is set before the query
    // because the rescorer is shared by all source tokens.
    mRescorer->setCurrentState(static_cast<int32_t>(mCacheState >> 32));
    ++*lookups;
    return mRescorer->transition(label);
  } else {
    // Without a model a word costs nothing and leaves the state 0.
    return {0.0f, 0, label};
  }
}

// Adds the record for a new label at the end of mRecords. If the graph cost alone has reached the
// bound, the model is not asked and a placeholder with -1, -1 takes the place, so that later
// labels keep their positions.
template <class R>
std::pair<int32_t, int32_t> LatticeFasterDecoderExt<R>::appendRecord(int32_t label, float* graphCost, int64_t* lookups,
                                                                     float bound) {
  if (*graphCost >= bound) {
    mRecords.push_back({kDecoderInfinity, -1, -1});
  } else {
    mRecords.push_back(lookUp(label, lookups));
    *graphCost += mRecords.back().cost;
  }
  // Index -2 says that the run of this source is still being built at the end of mRecords.
  mCacheIndex = -2;
  return {mRecords.back().nextState, mRecords.back().label};
}

// Replays a stored answer. A placeholder is filled in once the path is cheap enough to ask the
// model; until then it returns -1, -1, which the callers take as pruned.
template <class R>
std::pair<int32_t, int32_t> LatticeFasterDecoderExt<R>::useRecord(size_t index, int32_t label, float* graphCost,
                                                                  int64_t* lookups, float bound) {
  ravix::rescore::Transition& record = mRecords.at(index);
  const bool computed = !(record.nextState == -1 && record.label == -1);
  if (computed) {
    *graphCost += record.cost;
  } else if (*graphCost < bound) {
    record = lookUp(label, lookups);
    *graphCost += record.cost;
  }
  return {record.nextState, record.label};
}

// Finds the next language-model state and word for an arc and adds the word's cost to graphCost. A
// run holds one record per change of label, so arcs with words 5, 5, 8 use its first record twice
// and then its second. This works only if the arcs of a source come in the same order on each
// visit.
template <class R>
std::pair<int32_t, int32_t> LatticeFasterDecoderExt<R>::makeRescoringTransition(const Arc& arc, float* graphCost,
                                                                                int64_t* lookups, float bound) {
  const int32_t lmState = static_cast<int32_t>(mCacheState >> 32);
  // An arc without a word costs nothing extra and keeps the language-model state.
  if (arc.olabel <= 0) {
    if (arc.olabel < 0) {
      ravix::util::logMessage(ravix::util::LOG_ERROR,
                              "Attempted to rescore a negative output label: " + std::to_string(arc.olabel));
    }
    return {lmState, arc.olabel};
  }
  if constexpr (!kHasLanguageModel) {
    return {lmState, arc.olabel};
  } else {
    const int32_t label = arc.olabel;
    if (mCacheIndex == -1) {
      mPreviousLabel = label;
      auto found = mCacheMap.find(mCacheState);
      if (found == mCacheMap.end()) {
        CacheLists lists;
        (mEmittingArcs ? lists.emitting : lists.nonemitting) = static_cast<int32_t>(mRecords.size());
        // The index is stored before the append, so it points at the record about to be added.
        mCacheMap[mCacheState] = lists;
        return appendRecord(label, graphCost, lookups, bound);
      }
      // Labelled and epsilon arcs are walked separately, so each kind has its own run. A state
      // seen with one kind can still lack the other.
      int32_t& index = mEmittingArcs ? found->second.emitting : found->second.nonemitting;
      if (index == -1) {
        index = static_cast<int32_t>(mRecords.size());
        return appendRecord(label, graphCost, lookups, bound);
      }
      // A model may have dropped the data of states it was not told to
      // keep: it is asked once to bring the source state back. One that
      // keeps every state it handed out retains them all.
      if (!mRescorer->keepsEveryState() && mRetained.count(mRecords.at(static_cast<size_t>(index)).nextState) == 0) {
        mRescorer->setCurrentState(lmState);
        mRescorer->transition(label);
      }
      mCacheIndex = index;
      return useRecord(static_cast<size_t>(mCacheIndex), label, graphCost, lookups, bound);
    }
    if (mCacheIndex == -2) {
      if (label != mPreviousLabel) {
        mPreviousLabel = label;
        return appendRecord(label, graphCost, lookups, bound);
      }
      // The last record belongs to this label, because prepareCache resets the index whenever the
      // source changes.
      return useRecord(mRecords.size() - 1, label, graphCost, lookups, bound);
    }
    // A change of label moves on to the next record of the run; a repeated label stays on the same
    // one.
    if (label != mPreviousLabel) {
      ++mCacheIndex;
      mPreviousLabel = label;
    }
    return useRecord(static_cast<size_t>(mCacheIndex), label, graphCost, lookups, bound);
  }
}

// Counts the frames of the current pause. A phone in the table adds one and another phone resets
// the count to 0. A folded blank continues a pause but can't begin one: 3 becomes 4, while 0 stays
// 0.
template <class R>
uint32_t LatticeFasterDecoderExt<R>::backporchOf(const Token& source, int32_t transitionId) const {
  if (!mId2phone) return 0;
  const int32_t phone = phoneOf(transitionId);
  if (phone == mId2phone->blankId() && mId2phone->foldsBlank()) {
    return source.backporch_frame != 0 ? source.backporch_frame + 1 : 0;
  }
  return mId2phone->contains(phone) ? source.backporch_frame + 1 : 0;
}

template <class R>
void LatticeFasterDecoderExt<R>::relax(Token* source, Link* link, const TokenResult& result, bool emitting) {
  Token* u = result.token;
  // The link is kept even if it does not improve its destination, because it is an alternative
  // path through the trellis. Only an improved destination gets a new backpointer.
  link->next_tok = u;
  link->next = source->links;
  source->links = link;
  ++u->in_link_count;
  if (!result.changed) return;
  u->backpointer = source;
  u->best_in_link = link;
  u->best_in_label = link->ilabel;
  // Only a labelled link of the emitting step stands for a frame of audio. Epsilon and session-end
  // links, whose ilabel is 0, hand the count on unchanged.
  u->backporch_frame = emitting && link->ilabel != 0 ? backporchOf(*source, link->ilabel) : source->backporch_frame;
  // A link without a word can't change the phrase match, so the source's flags still hold. A link
  // with a word hands on nothing.
  if (link->olabel == 0) {
    u->carried_flags[0] = source->carried_flags[0];
    u->carried_flags[1] = source->carried_flags[1];
  }
}

// Tightens the cutoff to the cost at rank max_active. With max_active = 2 and costs 1, 4, 6, 9 it
// becomes at most 6, and a token at exactly the cutoff still passes. The queue is reordered on the
// way.
template <class R>
float LatticeFasterDecoderExt<R>::cutoffOfQueue(float cutoff) {
  if (!exceedsUnsigned(mNonEmittingToksQueue.size(), mConfig.max_active)) return cutoff;
  const auto nth = mNonEmittingToksQueue.begin() + mConfig.max_active;
  SEARCH_ASSERT(nth < mNonEmittingToksQueue.end());
  std::nth_element(mNonEmittingToksQueue.begin(), nth, mNonEmittingToksQueue.end(),
                   [](const Token* a, const Token* b) { return a->tot_cost < b->tot_cost; });
  return std::min(cutoff, (*nth)->tot_cost);
}

template <class R>
boost::shared_ptr<ravix::PerFrameProcessNonemittingData> LatticeFasterDecoderExt<R>::ProcessNonemitting(
    int32_t frame, int64_t frameIndex, float cutoff, bool sessionEnd) {
  auto stats = boost::make_shared<ravix::PerFrameProcessNonemittingData>(frameIndex);
  // A session end may have produced no tokens, and then there is nothing to follow. In a normal
  // frame after the first, an empty queue means that the search has died out, which is an error.
  if (sessionEnd && mNonEmittingToksQueue.empty()) return stats;
  SEARCH_ASSERT(!std::isnan(cutoff));
  if (frame > 0 && mNonEmittingToksQueue.empty()) {
    throw std::runtime_error("Error in ProcessNonemitting: no surviving tokens: frame is " + std::to_string(frame));
  }
  if (frame == 0) {
    int32_t lmStart = 0;
    if constexpr (kHasLanguageModel) lmStart = mRescorer->start();
    const int32_t graphStart = mFst->Start();
    // The state is -1 only if both the graph and the model lack a start, and the check below
    // refuses that.
    const int64_t start_state =
        (graphStart == -1 && lmStart == -1)
            ? -1
            : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(lmStart)) << 32) |
                                   static_cast<uint32_t>(graphStart));
    SEARCH_ASSERT(start_state != fst::kNoStateId);
    // Frame 0 has to exist before the start token can be added to it.
    mTrellis->ActiveTokens().resize(1);
    Token* start_tok = GetOrCreateToken(0, start_state, 0.0f).token;
    SEARCH_ASSERT(start_tok);
    mTrellis->SetStartToken(start_tok);
    if (!mPhrase.empty()) {
      // The start token counts as checked but not matched, so the backward walk of
      // matchContextualPhrase ends here.
      start_tok->carried_flags[0] = 1;
      start_tok->carried_flags[1] = 0;
    }
    mNonEmittingToksQueue.push_back(start_tok);
  }
  stats->nodesQueued = static_cast<int64_t>(mNonEmittingToksQueue.size());
  clearForNextFrame(mExpanded);
  mEmittingToksQueue.clear();
  cutoff = cutoffOfQueue(cutoff);
  int64_t lookups = 0;
  while (!mNonEmittingToksQueue.empty()) {
    // A token can be in the queue more than once, because it is queued again whenever its cost
    // falls.
    Token* t = mNonEmittingToksQueue.back();
    mNonEmittingToksQueue.pop_back();
    if (t->tot_cost > cutoff) continue;
    ++stats->nodesConsidered;
    if (t->links == nullptr && t->aux_ptr == nullptr) {
      // A token without epsilon links looks unexpanded even after its labelled arcs were queued.
      // mExpanded keeps those arcs from being queued a second time.
      if (mExpanded.count(t) != 0) continue;
      const int32_t graphState = graphStateOf(*t);
      prepareCache(*t, false);
      const size_t firstArc = mArcCache.size();
      // The highest graph cost for which the model is still asked: cutoff 20, delta 2 and token
      // cost 15 give 7.
      const float bound = (cutoff + mConfig.rescoring_beam_delta) - t->tot_cost;
      // A graph without a start state leaves the start token without arcs.
      if (graphState >= 0)
        for (fst::ArcIterator<Fst> it(*mFst, graphState); !it.Done(); it.Next()) {
          const Arc& arc = it.Value();
          if (arc.ilabel != 0) {
            // Labelled arcs are copied now, so that the next ProcessEmitting can go through them
            // without opening the graph state again.
            mArcCache.push_back(arc);
            continue;
          }
          ++stats->arcsConsidered;
          float graphCost = arc.weight.Value();
          const std::pair<int32_t, int32_t> next = makeRescoringTransition(arc, &graphCost, &lookups, bound);
          if (next.first == -1 && next.second == -1) continue;
          // A word without a next state, though it was not pruned, is logged and its arc dropped.
          if (next.first == -1) {
            ravix::util::logMessage(ravix::util::LOG_ERROR,
                                    "makeRescoringTransition() returned transition to NO_STATE_ID but is "
                                    "was not a pruned transition "
                                    "(label = " +
                                        std::to_string(next.second) + ", graph_cost = " + std::to_string(graphCost) +
                                        ", arc.weight = " + std::to_string(arc.weight.Value()) +
                                        "), fstState = " + std::to_string(graphState));
            continue;
          }
          const int64_t s = composeState(next.first, arc.nextstate);
          Link* link = mTrellis->NewLink();
          *link = Link();
          link->next_state = s;
          link->olabel = next.second;
          link->graph_cost = graphCost;
          // A link over the cutoff is parked on aux_ptr without a destination token. It can still
          // be attached if a cheaper path to this token turns up later in the frame.
          if (t->tot_cost + graphCost <= cutoff) {
            const TokenResult u = GetOrCreateToken(frame, s, t->tot_cost + graphCost);
            relax(t, link, u, false);
            ++stats->linksAdded;
            if (u.created) ++stats->nodesAdded;
            if (u.changed) mNonEmittingToksQueue.push_back(u.token);
          } else {
            link->next = static_cast<Link*>(t->aux_ptr);
            t->aux_ptr = link;
          }
        }
      if (mArcCache.size() > firstArc) {
        mExpanded.insert(t);
        // The entry holds indices, not pointers, because mArcCache may move its storage as it
        // grows.
        mEmittingToksQueue.push_back({t, static_cast<int32_t>(firstArc), static_cast<int32_t>(mArcCache.size())});
      }
      continue;
    }
    // Reached again with a lower cost: relax the links it has, attach the
    // pending ones that now fit.
    for (Link* link = t->links; link != nullptr; link = link->next) {
      Token* dest = link->next_tok;
      const float cost = t->tot_cost + link->graph_cost;
      // Only a strict improvement is passed on, so a cycle of epsilon arcs with zero cost comes to
      // rest.
      if (!(cost < dest->tot_cost)) continue;
      dest->tot_cost = cost;
      dest->backpointer = t;
      dest->best_in_link = link;
      dest->best_in_label = link->ilabel;
      dest->backporch_frame = t->backporch_frame;
      if (link->olabel == 0) {
        dest->carried_flags[0] = t->carried_flags[0];
        dest->carried_flags[1] = t->carried_flags[1];
      }
      mNonEmittingToksQueue.push_back(dest);
    }
    // slot is the place that points at the current link, so a link can be taken out of the list
    // without knowing its predecessor.
    Link** slot = reinterpret_cast<Link**>(&t->aux_ptr);
    while (Link* link = *slot) {
      const float cost = t->tot_cost + link->graph_cost;
      if (cost > cutoff) {
        slot = &link->next;
        continue;
      }
      *slot = link->next;
      // The link has left the pending list by now, which is necessary because relax overwrites its
      // next pointer.
      const TokenResult u = GetOrCreateToken(frame, link->next_state, cost);
      relax(t, link, u, false);
      ++stats->linksAdded;
      if (u.created) ++stats->nodesAdded;
      if (u.changed) mNonEmittingToksQueue.push_back(u.token);
    }
  }
  stats->lmLookups = lookups;
  mNonemittingCount += static_cast<uint64_t>(lookups);
  // Matching follows best links backwards, so it waits until the epsilon arcs have settled the
  // costs of the frame.
  if (frame > 0 && !mPhrase.empty()) matchContextualPhrase(frame);
  return stats;
}

// Works in two passes. The first collects candidate links on each token's aux_ptr while the cutoff
// is still falling; the second creates tokens only for links that meet the final cutoff.
template <class R>
typename LatticeFasterDecoderExt<R>::EmittingResult LatticeFasterDecoderExt<R>::ProcessEmitting(
    DecodableInterface* decodable, int32_t frame, int64_t frameIndex, bool sessionEnd, int32_t sessionEndFrame) {
  auto stats = boost::make_shared<ravix::PerFrameProcessEmittingData>(frameIndex);
  // A normal step leads from frame - 1 to frame. A session end starts from the last frame and adds
  // to it, so the count check at the end expects the old tokens plus the new ones.
  const int32_t source = sessionEnd ? static_cast<int32_t>(mTrellis->NumFrames()) - 1 : frame - 1;
  clearForNextFrame(mTokenMap);
  const int32_t sourceCount = mTrellis->ActiveTokens().at(static_cast<size_t>(source)).count;
  int32_t totalInitialNodeCount = sourceCount;
  if (sessionEnd) {
    // The frame may still hold tokens counted by an earlier session-end pass: with 100 counted
    // before and 130 now, 30 are new.
    stats->sourceTokens = sourceCount - mSessionEndTokenCount;
    mSessionEndTokenCount = sourceCount;
  } else {
    stats->sourceTokens = sourceCount;
  }
  bool failsafe = false;
  if (mEmittingToksQueue.empty()) {
    if (sessionEnd) {
      ravix::util::logMessage(ravix::util::LOG_INFO,
                              "ProcessEmitting skipped generating failsafe arc for session end frame " +
                                  std::to_string(sessionEndFrame - 1) + ". Finishing current frame processing.");
      return {boost::make_shared<ravix::PerFrameProcessEmittingData>(frameIndex), -kDecoderInfinity};
    }
    if (!mFailsafeWarningLogged) {
      ravix::util::logMessage(ravix::util::LOG_DEBUG,
                              "ProcessEmitting has no emitting tokens to expand from frame " + std::to_string(source));
    }
    // The queue is empty, so this is its end and the next check throws if the label is -1. That
    // value thus switches the failsafe arc off.
    const auto bestItr = mEmittingToksQueue.end();
    if (mFailsafeEmittingLabel == -1) SEARCH_ASSERT(bestItr != mEmittingToksQueue.end());
    SEARCH_ASSERT(mFailsafeEmittingLabel != 0);
    if (!mFailsafeWarningLogged) {
      ravix::util::logMessage(ravix::util::LOG_WARN,
                              "ProcessEmitting has to generate a failsafe emitting arc from frame " +
                                  std::to_string(source) + " to frame " + std::to_string(frame));
      mFailsafeWarningLogged = true;
    }
    // The best token is queued with an empty arc range, so the arc loop below has nothing to do
    // and its single link is built by hand.
    mEmittingToksQueue.push_back({mTrellis->GetBestToken(source), 0, 0});
    failsafe = true;
  }
  // The cutoff and adaptive beam.
  auto byCost = [](const EmittingEntry& a, const EmittingEntry& b) { return a.token->tot_cost < b.token->tot_cost; };
  float best;
  float cutoff;
  float adaptiveBeam = mCurrentBeam;
  auto bestItr = mEmittingToksQueue.end();
  if (exceedsUnsigned(mEmittingToksQueue.size(), mConfig.max_active)) {
    ++mMaxActiveExceededFrames;
    const auto nth = mEmittingToksQueue.begin() + mConfig.max_active;
    std::nth_element(mEmittingToksQueue.begin(), nth, mEmittingToksQueue.end(), byCost);
    // After nth_element the cheaper tokens stand before nth, so the minimum is searched only
    // there.
    bestItr = std::min_element(mEmittingToksQueue.begin(), nth, byCost);
    SEARCH_ASSERT(bestItr != mEmittingToksQueue.end());
    best = bestItr->token->tot_cost;
    cutoff = best + mCurrentBeam;
    if (nth->token->tot_cost < cutoff) {
      ++mMaxActiveCutoffFrames;
      cutoff = nth->token->tot_cost;
    }
    // With best 10, beam 8 and a cost of 14 at rank max_active, the cutoff drops from 18 to 14.
    // With a beam_delta of 0.5 the adaptive beam is then 4.5.
    adaptiveBeam = std::min(mCurrentBeam, cutoff - best + mConfig.beam_delta);
  } else {
    bestItr = std::min_element(mEmittingToksQueue.begin(), mEmittingToksQueue.end(), byCost);
    SEARCH_ASSERT(bestItr != mEmittingToksQueue.end());
    best = bestItr->token->tot_cost;
    cutoff = best + mCurrentBeam;
  }
  // The offset cancels the best cost so far, which keeps the numbers small over long input. With
  // best 120 and a log-likelihood of -3 the acoustic cost is -117, and the path stands at 3 plus
  // its graph cost. It is stored per source frame so that it can be taken out again later.
  const float offset = -best;
  mTrellis->SetCostOffset(static_cast<size_t>(source), offset);
  const int32_t acousticFrame = sessionEnd ? source + sessionEndFrame : source;
  int64_t lookups = 0;
  // The next cutoff from the best token's arcs.
  float nextCutoff = kDecoderInfinity;
  const EmittingEntry bestEntry = *bestItr;
  prepareCache(*bestEntry.token, true);
  for (int32_t i = bestEntry.firstArc; i < bestEntry.endArc; ++i) {
    const Arc& arc = mArcCache[static_cast<size_t>(i)];
    if (arc.ilabel == 0) continue;
    const float acoustic = offset - decodable->LogLikelihood(acousticFrame, arc.ilabel);
    float graphCost = arc.weight.Value();
    // Only the cost matters here, and the records it creates are reused when this token is
    // expanded below. Skipping the model query leaves a word's cost out of graphCost, but with a
    // nonnegative delta such an arc can't lower nextCutoff.
    makeRescoringTransition(arc, &graphCost, &lookups, (nextCutoff + mConfig.rescoring_beam_delta) - acoustic - best);
    nextCutoff = std::min(nextCutoff, acoustic + best + graphCost);
  }
  nextCutoff += adaptiveBeam;
  float returnedCutoff = nextCutoff;
  if (failsafe) {
    SEARCH_ASSERT(!sessionEnd);
    SEARCH_ASSERT(mEmittingToksQueue.size() == 1);
    Token* t = bestEntry.token;
    Link* link = mTrellis->NewLink();
    *link = Link();
    link->next_state = t->state;
    link->ilabel = mFailsafeEmittingLabel;
    // The link stays in the same graph and language-model state. Its acoustic cost of -best
    // cancels the token's cost, so the new token costs just mFailsafeArcCost.
    link->graph_cost = mFailsafeArcCost;
    link->acoustic_cost = -best;
    link->next = nullptr;
    t->aux_ptr = link;
    // An open cutoff lets this one link through the second pass, while the caller receives
    // -infinity.
    nextCutoff = kDecoderInfinity;
    returnedCutoff = -kDecoderInfinity;
  } else {
    for (const EmittingEntry& entry : mEmittingToksQueue) {
      Token* t = entry.token;
      // aux_ptr may still lead to epsilon links left over the cutoff by ProcessNonemitting. It has
      // to be empty before it heads the list of candidates, or those would be relaxed as emitting
      // links.
      t->aux_ptr = nullptr;
      if (t->tot_cost > cutoff) continue;
      ++stats->nodesConsidered;
      prepareCache(*t, true);
      for (int32_t i = entry.firstArc; i < entry.endArc; ++i) {
        const Arc& arc = mArcCache[static_cast<size_t>(i)];
        SEARCH_ASSERT(arc.ilabel != 0);
        ++stats->arcsConsidered;
        const float acoustic = offset - decodable->LogLikelihood(acousticFrame, arc.ilabel);
        float graphCost = arc.weight.Value();
        const std::pair<int32_t, int32_t> next = makeRescoringTransition(
            arc, &graphCost, &lookups, (nextCutoff + mConfig.rescoring_beam_delta) - t->tot_cost - acoustic);
        if (next.first == -1) continue;  // pruned, or a word the model cannot take
        const float total = acoustic + t->tot_cost + graphCost;
        if (!(total <= nextCutoff)) continue;
        Link* link = mTrellis->NewLink();
        *link = Link();
        link->next_state = composeState(next.first, arc.nextstate);
        // Session-end arcs stay within their frame, so they carry no input label and don't
        // lengthen the alignment.
        link->ilabel = sessionEnd ? 0 : arc.ilabel;
        link->olabel = next.second;
        link->graph_cost = graphCost;
        link->acoustic_cost = acoustic;
        link->next = static_cast<Link*>(t->aux_ptr);
        t->aux_ptr = link;
        // Each good candidate can lower the cutoff for the arcs after it: a total of 30 with an
        // adaptive beam of 8 caps it at 38.
        nextCutoff = std::min(nextCutoff, total + adaptiveBeam);
      }
    }
  }
  SEARCH_ASSERT(mNonEmittingToksQueue.empty());
  for (const EmittingEntry& entry : mEmittingToksQueue) {
    Token* t = entry.token;
    Link* link = static_cast<Link*>(t->aux_ptr);
    while (link != nullptr) {
      // The successor is read first, because relax puts the link into another list.
      Link* following = link->next;
      SEARCH_ASSERT(sessionEnd != (link->ilabel != 0));
      const float cost = t->tot_cost + link->graph_cost + link->acoustic_cost;
      if (cost <= nextCutoff) {
        const TokenResult u = GetOrCreateToken(frame, link->next_state, cost);
        relax(t, link, u, true);
        ++stats->linksAdded;
        // A token that existed already is in the queue from its creation, so a lower cost needs no
        // second entry.
        if (u.created) {
          mNonEmittingToksQueue.push_back(u.token);
          ++stats->nodesAdded;
        }
      }
      link = following;
    }
    t->aux_ptr = nullptr;
    // A token from which no link leads on is a dead end, and its extra cost becomes infinite.
    if (t->links == nullptr) t->extra_cost = kDecoderInfinity;
  }
  stats->lmLookups = lookups;
  mEmittingLmLookups += static_cast<uint64_t>(lookups);
  SEARCH_ASSERT(mEmittingToksQueue.empty() || !mNonEmittingToksQueue.empty());
  SEARCH_ASSERT(mNonEmittingToksQueue.size() == static_cast<size_t>(stats->nodesAdded));
  const int32_t frameCount = mTrellis->ActiveTokens().at(static_cast<size_t>(frame)).count;
  if (sessionEnd) {
    SEARCH_ASSERT(static_cast<size_t>(frameCount) == totalInitialNodeCount + mNonEmittingToksQueue.size());
  } else {
    SEARCH_ASSERT(static_cast<size_t>(frameCount) == mNonEmittingToksQueue.size());
  }
  // The failsafe token was expanded without being counted as considered, so it is taken off
  // separately.
  stats->nodesPruned = stats->sourceTokens - stats->nodesConsidered - (failsafe ? 1 : 0);
  // The arc ranges in the emitting queue mean nothing after this. ProcessNonemitting empties that
  // queue before it fills the cache again.
  mArcCache.clear();
  return {stats, returnedCutoff};
}

// Moves the search one frame on without acoustics: each queued token gets a copy of equal cost in
// the given frame. The queue entries switch to the copies but keep their arc ranges, so the next
// ProcessEmitting expands the copies. The queue must not be empty.
template <class R>
void LatticeFasterDecoderExt<R>::CarryTokensOverSessionEnd(int32_t frame) {
  SEARCH_ASSERT(mEmittingToksQueue.size() > 0);
  for (EmittingEntry& entry : mEmittingToksQueue) {
    Token* t = entry.token;
    std::atomic_thread_fence(std::memory_order_release);
    Token* copy = mTrellis->AddToken(static_cast<size_t>(frame), t->state, t->tot_cost);
    copy->backporch_frame = t->backporch_frame;
    entry.token = copy;
    Link* link = mTrellis->NewLink();
    *link = Link();
    link->next_tok = copy;
    link->next_state = copy->state;
    // The label gives the added frame its entry in the alignment.
    link->ilabel = mSessionEndLabel;
    link->next = t->links;
    t->links = link;
    copy->backpointer = t;
    copy->best_in_link = link;
    copy->in_link_count = 1;
    copy->carried_flags[0] = t->carried_flags[0];
    copy->carried_flags[1] = t->carried_flags[1];
  }
  // The costs were carried over unchanged, so this frame has no offset to take out.
  mTrellis->SetCostOffset(static_cast<size_t>(frame - 1), 0.0f);
}

// An infinite graph cost keeps the sum infinite, which is how the callers recognise a state that
// is not final.
template <class R>
float LatticeFasterDecoderExt<R>::FinalCost(int32_t graphState, int32_t lmState) {
  const float graphFinal = mFst->Final(graphState).Value();
  if constexpr (kHasLanguageModel) return graphFinal + mRescorer->finalCost(lmState);
  return graphFinal;
}

// Searches depth first and returns the final cost of the first final state it meets, which need
// not be the cheapest and leaves out the arc costs on the way. Infinity means that none lies
// within countLimit. It needs a transition model.
template <class R>
float LatticeFasterDecoderExt<R>::PhoneLookaheadFinalCost(int32_t graphState, int32_t countLimit, int32_t phone) {
  const bool transModel = static_cast<bool>(mTransitionModel);
  SEARCH_ASSERT(transModel);
  std::vector<std::pair<int32_t, int32_t>> stack{{graphState, 0}};
  std::vector<int32_t> visited{graphState};
  while (!stack.empty()) {
    const std::pair<int32_t, int32_t> top = stack.back();
    stack.pop_back();
    const float final = mFst->Final(top.first).Value();
    if (final != kDecoderInfinity) return final;
    for (fst::ArcIterator<Fst> it(*mFst, top.first); !it.Done(); it.Next()) {
      const Arc& arc = it.Value();
      // With a limit of 99, a walk can take 99 arcs of the given phone but not one of another
      // phone.
      const int32_t step = arc.ilabel == 0 ? 0 : (phoneOf(arc.ilabel) == phone ? kOwnPhoneStep : kOtherPhoneStep);
      const int32_t length = top.second + step;
      if (length > countLimit || arc.nextstate == top.first) continue;
      // A state is marked when it is pushed, so it is entered once, by the path that reaches it
      // first, and cycles end.
      if (std::find(visited.begin(), visited.end(), arc.nextstate) != visited.end()) continue;
      visited.push_back(arc.nextstate);
      stack.push_back({arc.nextstate, length});
    }
  }
  return kDecoderInfinity;
}

template <class R>
void LatticeFasterDecoderExt<R>::ResetSearch() {
  // The map points at tokens of the trellis that the base class is about to replace.
  mTokenMap.clear();
  LatticeFasterDecoderBase::ResetSearch();
  // The map holds indices into mRecords, so the two have to be emptied together.
  mCacheMap.clear();
  mCacheState = -1;
  mCacheIndex = -1;
  mRecords.clear();
  mRecords.reserve(kReservedRecords);
  mArcCache.clear();
  mSessionEndTokenCount = 0;
}

// Compares the words on the best path with mPhrase from the back: for the phrase 4, 9 the walk
// must meet 9 first and then 4, with wordless links skipped. Reaching the start token before the
// last comparison means no match. The phrase must not be empty.
template <class R>
bool LatticeFasterDecoderExt<R>::matchesPhraseFrom(Token* last) {
  size_t remaining = mPhrase.size();
  std::vector<Token*> seen;
  for (Token* t = last; t != nullptr && t != mTrellis->StartToken(); t = t->backpointer) {
    // Backpointers that form a cycle would keep the walk going forever, so a token met twice ends
    // it without a match.
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
      ravix::util::logMessage(
          ravix::util::LOG_ERROR,
          "Contextual final matching: found cycle in shortest path through trellis to start state ( " +
              std::to_string(mTrellis->StartToken()->state) + ") at state " + std::to_string(t->state) + ".");
      return false;
    }
    seen.push_back(t);
    const int32_t word = t->best_in_link ? t->best_in_link->olabel : 0;
    if (word <= 0) continue;
    if (word != mPhrase[remaining - 1]) return false;
    if (--remaining == 0) return true;
  }
  return false;
}

// Settles the phrase flags of all tokens in the frame: the first says that the token was checked,
// the second that its path ends in the phrase. Each walk goes back to a checked token or to a link
// with a word, whose result holds for the wordless tokens passed on the way.
template <class R>
void LatticeFasterDecoderExt<R>::matchContextualPhrase(int32_t frame) {
  for (Token* v = mTrellis->ActiveTokens().at(static_cast<size_t>(frame)).toks; v != nullptr; v = v->next) {
    std::vector<Token*> walked;
    Token* w = v;
    while (w != nullptr && w->carried_flags[0] == 0 && !(w->best_in_link && w->best_in_link->olabel > 0)) {
      walked.push_back(w);
      w = w->backpointer;
    }
    uint8_t matched = 0;
    if (w != nullptr) {
      if (w->carried_flags[0] == 0) {
        // The last word is compared first, so the full walk back is made only for paths that end
        // in it.
        matched = w->best_in_link->olabel == mPhrase.back() && matchesPhraseFrom(w) ? 1 : 0;
        w->carried_flags[0] = 1;
        w->carried_flags[1] = matched;
      }
      matched = w->carried_flags[1];
    }
    // Storing the result in the tokens passed lets later walks stop at them. If the walk ran out
    // of tokens, they are marked as checked and unmatched.
    for (Token* t : walked) {
      t->carried_flags[0] = 1;
      t->carried_flags[1] = matched;
    }
  }
}

// Both instances are exported: the instantiations carry the mark, which GCC
// also reads from the class template and reports as repeated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template class RAVIX_API LatticeFasterDecoderExt<boost::shared_ptr<ravix::LanguageModel>>;
template class RAVIX_API LatticeFasterDecoderExt<boost::shared_ptr<ravix::NullRescorer>>;
#pragma GCC diagnostic pop

}  // namespace kaldi
