/*
 * Turns a growing trellis of decoder tokens into a determinised lattice while decoding still runs.
 * A subset is a set of tokens with leftover strings and weights; closing it follows the links of
 * its tokens, and determinizeSubset then merges the labelled links into an output state and makes
 * or finds the subsets behind it. During decoding processFrames numbers new frames and expands
 * pending subsets up to a frontier that lags behind. At the end setFinalFrame must come first,
 * then finalize expands what remains, cheapest first and within the lattice beam, and writeLattice
 * copies the output states out.
 */
#include "ravix/decoder/online_determinizer.h"

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Weights this close count as equal when subsets and output states are looked up, and a forward
// cost must drop by more than this before lowerForwardCost passes it on.
constexpr float kWeightDelta = 1.0f / 1024;
constexpr uint32_t kHashFactor = 23531;
constexpr size_t kExpectedOutputStates = 128;
constexpr size_t kExpectedSubsets = 512;
// The token maps reserve these two keys, so neither may be used as a token's index.
// sortFrameTokens uses the same values as passing marks in aux_index, but has replaced them by
// real indices when it returns.
constexpr int32_t kEmptyTokenKey = -2;
constexpr int32_t kDeletedTokenKey = -3;
// Label of the transition that closeSubsetFull adds for a path ending. It passes through
// determinizeSubset like any other label, until finalize hands its subset to finishFinalSubset.
constexpr int32_t kFinalLabel = -1;
constexpr int32_t kNoState = -1;
constexpr double kPruneDeltaFactor = 0.1;

using Weight = kaldi::LatticeWeight;

int32_t indexOf(const kaldi::Trellis::Token* tok) { return tok->aux_index; }

Weight addCosts(const Weight& w, float graph, float acoustic) {
  return Weight(w.Value1() + graph, w.Value2() + acoustic);
}

// The token maps never shrink and are reused by swapping.
template <typename Map>
void prepareTokenMap(Map* map) {
  // A dense map needs its empty key before the first insert and its deleted key before the first
  // erase, which popToken makes.
  map->set_empty_key(kEmptyTokenKey);
  map->set_deleted_key(kDeletedTokenKey);
  map->min_load_factor(0.0f);
}

template <typename Map>
void emptyMap(Map* map) {
  if (!map->empty()) map->clear_no_resize();
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  return text;
}

}  // namespace

OnlineDeterminizer::Subset::Subset() : normaliser(Weight::Zero()), priority(kInfinity), bestBackwardCost(kInfinity) {
  prepareTokenMap(&currentTokens);
  prepareTokenMap(&laterTokens);
}

// The weights stay out of the hash because sameElements accepts small differences in them, and
// lists it calls equal must hash alike. The unsigned arithmetic may wrap. Index 3 with string 0,
// then index 5 with string 1, give 3 and then 23531 * 3 + 6 = 70599.
template <typename Elements>
static uint32_t hashElements(const Elements& elements) {
  uint32_t h = 0;
  uint32_t f = 1;
  for (const auto& e : elements) {
    h = f * h + static_cast<uint32_t>(e.index) + static_cast<uint32_t>(e.string);
    f *= kHashFactor;
  }
  return h;
}

// Depends on the order of the groups, which determinizeSubset fixes by sorting its transitions on
// label and index first.
template <typename Groups>
static uint32_t hashGroups(const Groups& groups) {
  uint32_t h = 0;
  uint32_t f = 1;
  for (const auto& g : groups) {
    h = f * h + (static_cast<uint32_t>(g.label) ^ hashElements(g.elements));
    f *= kHashFactor;
  }
  return h;
}

template <typename Elements>
static bool sameElements(const Elements& a, const Elements& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].string != b[i].string ||
        !fst::ApproxEqual(a[i].weight, b[i].weight, kWeightDelta)) {
      return false;
    }
  }
  return true;
}

// A null pointer is the table's empty key, so it must be compared without being followed. Unequal
// hashes spare the walk through the elements.
bool OnlineDeterminizer::KeyEqual::operator()(const ElementsKey& a, const ElementsKey& b) const {
  if (a.hash != b.hash) return false;
  if (a.elements == nullptr || b.elements == nullptr) return a.elements == b.elements;
  return sameElements(*a.elements, *b.elements);
}

bool OnlineDeterminizer::KeyEqual::operator()(const GroupsKey& a, const GroupsKey& b) const {
  if (a.hash != b.hash) return false;
  if (a.groups == nullptr || b.groups == nullptr) return a.groups == b.groups;
  if (a.groups->size() != b.groups->size()) return false;
  for (size_t i = 0; i < a.groups->size(); ++i) {
    const ElementGroup& ga = (*a.groups)[i];
    const ElementGroup& gb = (*b.groups)[i];
    if (ga.label != gb.label || !sameElements(ga.elements, gb.elements)) return false;
  }
  return true;
}

OnlineDeterminizer::OnlineDeterminizer(boost::shared_ptr<kaldi::Trellis> trellis, uint32_t gcPruneInterval,
                                       uint32_t minFrontierAdvance, uint32_t frontierDelay,
                                       uint32_t maxStringRepoRebuilds)
    : mTrellis(std::move(trellis)),
      mGcPruneInterval(gcPruneInterval),
      mMinFrontierAdvance(minFrontierAdvance),
      mFrontierDelay(frontierDelay),
      mMaxStringRepoRebuilds(maxStringRepoRebuilds),
      mOutputStateTable(kExpectedOutputStates),
      mSubsetTable(kExpectedSubsets) {
  construct();
}

// A copy shares the trellis and takes over the settings and frame counters, so frames numbered
// already are not numbered again. Output states, subsets, strings and the final frame are not
// copied: construct begins again at the start token.
OnlineDeterminizer::OnlineDeterminizer(const OnlineDeterminizer& other)
    : mTrellis(other.mTrellis),
      mGcPruneInterval(other.mGcPruneInterval),
      mMinFrontierAdvance(other.mMinFrontierAdvance),
      mFrontierDelay(other.mFrontierDelay),
      mFrontier(other.mFrontier),
      mNumFramesSorted(other.mNumFramesSorted),
      mLastGcFrameCount(other.mLastGcFrameCount),
      mNumTokensSorted(other.mNumTokensSorted),
      mMaxStringRepoRebuilds(other.mMaxStringRepoRebuilds),
      mOutputStateTable(kExpectedOutputStates),
      mSubsetTable(kExpectedSubsets),
      mStringRepoLimits(other.mStringRepoLimits) {
  construct();
}

OnlineDeterminizer::~OnlineDeterminizer() = default;

void OnlineDeterminizer::construct() {
  mFinalToken = Token(-1, 0, nullptr);
  // The empty keys must be set before the tables are first used. Later keys point at vectors owned
  // by an output state or a subset; both are held through unique_ptr, so the pointers stay valid
  // when mOutputStates or mSubsets grows.
  mOutputStateTable.set_empty_key(GroupsKey{nullptr, 0});
  mSubsetTable.set_empty_key(ElementsKey{nullptr, 0});
  RAVIX_ASSERT(mGcPruneInterval <= mFrontierDelay);
  if (!mTrellis || mTrellis->ActiveTokens().empty()) {
    throw std::runtime_error("Needs to be initialized with an initialized trellis (one that has frame zero setup).");
  }
  if (mTrellis->ActiveTokens()[0].toks == nullptr) {
    throw std::runtime_error("No tokens active on frame 0, no start state!");
  }
  Token* start = mTrellis->StartToken();
  if (start == nullptr) throw std::runtime_error("No start tok found!");

  // State 0 has no groups and only carries the arc into the first real state. The start subset
  // hangs on it by an arc of weight One, and when that subset is expanded its own state gets
  // number 1.
  mOutputStates.push_back(std::make_unique<OutputState>());
  auto subset = std::make_unique<Subset>();
  subset->incomingArcs.push_back(IncomingArc{0, 0, Weight::One(), 0});
  subset->elements = std::make_unique<std::vector<Element>>(1, Element{start, 0, 0, Weight::One()});
  subset->currentTokens[0] = TokenEntry{start, 0, Weight::One()};
  subset->tokenHeap.push_back(0);
  mPendingSubsets.push_back(subset.get());
  mSubsets.push_front(std::move(subset));
}

// Depth-first over the links without input label: within the frame the
// first finished token takes the largest index, so every such link leads to
// a larger index. The list is relinked from the largest index down.
int32_t OnlineDeterminizer::sortFrameTokens(TokenList* frame, int32_t first) {
  // The list must not hold more than count tokens, or the indices handed out would run below first
  // into the range of the frame before.
  const int32_t n = frame->count;
  if (n == 0) return first;
  RAVIX_ASSERT(mDfsStack.empty());
  // Numbered already by another determiniser over the same trellis: the
  // walk below would find no unnumbered token and cut the list off.
  if (frame->toks != nullptr && frame->toks->aux_index >= 0) return first + n;
  mStartStack.clear();
  if (frame->toks != nullptr) mStartStack.push_back(frame->toks);
  Token** relink = &frame->toks;
  // Indices are handed out downwards from here. With first = 10 and the list A, B, C, where A
  // links to C, C finishes first and gets 12, then A gets 11 and B gets 10. The list becomes C, A,
  // B, and the link from A to C leads from 11 to 12.
  int32_t next = first + n;
  while (!mStartStack.empty()) {
    Token* root = mStartStack.back();
    mStartStack.pop_back();
    if (root->aux_index != -1) continue;
    mDfsStack.push_back(root);
    while (!mDfsStack.empty()) {
      Token* u = mDfsStack.back();
      // The marks are -1 for not met, -2 for waiting on the stack and -3 for being expanded. A
      // token that shows -3 at the top has everything behind it finished, so it can take its index
      // now.
      if (u->aux_index == -3) {
        // Read before relinking overwrites it. Pushing the old successor as a new start lets the
        // walk reach the whole old list, even when a token was finished early through a link.
        Token* oldNext = u->next;
        *relink = u;
        u->aux_index = --next;
        if (oldNext != nullptr) mStartStack.push_back(oldNext);
        relink = &u->next;
        mDfsStack.pop_back();
      } else if (u->aux_index >= 0) {
        // A token marked -2 can be pushed again from deeper down and finish there; this is the
        // older copy, which is just dropped.
        mDfsStack.pop_back();
      } else {
        for (const auto* link = u->links; link != nullptr; link = link->next) {
          if (link->ilabel != 0) continue;
          Token* d = link->next_tok;
          // A token marked -3 is on the current path, so the link closes a cycle and is not
          // followed. Its destination finishes later with a smaller index, which is how
          // expandToken recognises and skips such a link.
          if (d->state == -1 || d->aux_index >= 0 || d->aux_index == -3) continue;
          d->aux_index = -2;
          mDfsStack.push_back(d);
        }
        u->aux_index = -3;
      }
    }
  }
  *relink = nullptr;
  return first + n;
}

// Each frame is numbered once, going on where the last one stopped, so tokens of later frames have
// larger indices and a single index can serve as a time limit for expansion. A frame must be
// complete when it first gets here: a token added afterwards would stay unnumbered.
void OnlineDeterminizer::numberFrames() {
  for (size_t f = mNumFramesSorted; f < mFrames.size(); ++f) {
    mNumTokensSorted = static_cast<uint32_t>(sortFrameTokens(mFrames[f], static_cast<int32_t>(mNumTokensSorted)));
    ++mNumFramesSorted;
  }
}

void OnlineDeterminizer::sortNewFrames() {
  mFrames.clear();
  for (auto& list : mTrellis->ActiveTokens()) mFrames.push_back(&list);
  numberFrames();
}

// The largest token index up to a frame: its first token's, or that of the
// nearest earlier frame that still has tokens; -1 when there is none.
int32_t OnlineDeterminizer::largestIndexOfFrame(int64_t frame) const {
  const auto& frames = mTrellis->ActiveTokens();
  for (int64_t f = std::min<int64_t>(frame, static_cast<int64_t>(frames.size()) - 1); f >= 0; --f) {
    // sortFrameTokens leaves the largest index at the head of the list, so reading the head is
    // enough.
    if (frames[f].toks != nullptr && frames[f].toks->aux_index >= 0) return frames[f].toks->aux_index;
  }
  return -1;
}

// The vector has to list the frames from frame 0 on, not just the new ones: its size is taken as
// the frame count, and numberFrames goes on at mNumFramesSorted.
void OnlineDeterminizer::processFrames(std::vector<TokenList*> frames) {
  mFrames = std::move(frames);
  numberFrames();
  const auto n = static_cast<uint32_t>(mFrames.size());
  if (n - mLastGcFrameCount >= mGcPruneInterval) {
    const auto delta = static_cast<float>(static_cast<double>(mTrellis->LatticeBeam()) * kPruneDeltaFactor);
    mTrellis->PruneActiveTokens(mFrames, static_cast<int32_t>(mFrontier), delta);
    mLastGcFrameCount = n;
  }
  // The first test keeps the unsigned subtraction in the second from wrapping. With a minimum
  // advance of 5, a delay of 20 and the frontier at 0, nothing is expanded up to 25 frames; at 26
  // frames 26 - 5 = 21 exceeds 20 and the frontier moves to 6.
  if (!(n - mFrontier > mMinFrontierAdvance && (n - mFrontier - mMinFrontierAdvance) > mFrontierDelay)) return;
  mFrontier = n - mFrontierDelay;
  const int32_t limit = largestIndexOfFrame(static_cast<int64_t>(mFrontier) - 1);
  std::vector<Subset*> staying;
  size_t walked = 0;
  try {
    // determinizeSubset appends new subsets to the vector being walked, so the loop goes by index
    // and reads the size anew; the new ones are handled in the same pass. A subset with tokens
    // beyond the limit waits for a later frontier.
    for (; walked < mPendingSubsets.size(); ++walked) {
      Subset* subset = mPendingSubsets[walked];
      if (closeSubsetLimited(subset, limit)) {
        determinizeSubset(subset, limit);
      } else {
        staying.push_back(subset);
      }
    }
  } catch (...) {
    // Interrupted: the subsets not walked yet (the interrupted one included)
    // stay pending with what they have not expanded.
    staying.insert(staying.end(), mPendingSubsets.begin() + walked, mPendingSubsets.end());
    mPendingSubsets.swap(staying);
    throw;
  }
  mPendingSubsets.swap(staying);
}

// Must run before finalize, which asserts both values stored here. Without a final token the first
// cost is infinite and the best token of any kind is recorded for the frame.
void OnlineDeterminizer::setFinalFrame(uint32_t frame) {
  const auto best = mTrellis->GetBestTokens(static_cast<int32_t>(frame));
  mFinalFrame = frame;
  Token* bestFinal = best.first;
  Token* bestAny = best.second;
  mTrellis->ActiveTokens()[frame].best_tok = bestFinal != nullptr ? bestFinal : bestAny;
  mBestCostsFinal = std::make_pair(bestFinal != nullptr ? bestFinal->tot_cost + bestFinal->final_cost : kInfinity,
                                   bestAny != nullptr ? bestAny->tot_cost : kInfinity);
}

void OnlineDeterminizer::setFinalFrameToLast() {
  setFinalFrame(static_cast<uint32_t>(mTrellis->NumFrames() - 1));
}

uint32_t OnlineDeterminizer::getFinalFrame() const {
  RAVIX_ASSERT(mFinalFrame);
  return *mFinalFrame;
}

std::pair<float, float> OnlineDeterminizer::getBestCostsFinal() const {
  RAVIX_ASSERT(mBestCostsFinal);
  return *mBestCostsFinal;
}

OnlineDeterminizer::Token* OnlineDeterminizer::getFinalFrameBestToken() const {
  RAVIX_ASSERT(mFinalFrame);
  return mTrellis->ActiveTokens()[*mFinalFrame].best_tok;
}

// Every index goes onto the heap, while its entry is filed by the limit. With limit 50 and the
// elements 40 and 60, token 40 can be expanded at once and 60 waits in the later map.
OnlineDeterminizer::Subset* OnlineDeterminizer::createSubset(const IncomingArc& arc,
                                                             std::unique_ptr<std::vector<Element>> elements,
                                                             int32_t limit) {
  auto owned = std::make_unique<Subset>();
  Subset* subset = owned.get();
  subset->incomingArcs.push_back(arc);
  for (const Element& e : *elements) {
    const int32_t index = e.index;
    TokenMap& map = index > limit ? subset->laterTokens : subset->currentTokens;
    map[index] = TokenEntry{e.token, e.string, e.weight};
    subset->tokenHeap.push_back(index);
  }
  // With nothing to expand up to the limit, the waiting entries move to the current map, where the
  // next closure looks for them.
  if (subset->currentTokens.empty()) subset->currentTokens.swap(subset->laterTokens);
  std::make_heap(subset->tokenHeap.begin(), subset->tokenHeap.end(), std::greater<int32_t>());
  // Taken while elements still owns the vector. The subset takes it over next, and the table key
  // points to that same vector.
  const uint32_t hash = hashElements(*elements);
  subset->elements = std::move(elements);
  mSubsetTable[ElementsKey{subset->elements.get(), hash}] = subset;
  mPendingSubsets.push_back(subset);
  mSubsets.push_front(std::move(owned));
  return subset;
}

// Keeps one entry and one heap index per token, however many links arrive. Links lead to larger
// indices and the heap gives out the smallest first, so a token is expanded only after the
// arrivals from the tokens before it have been weighed.
void OnlineDeterminizer::addEpsilonSuccessor(const TokenEntry& source, const kaldi::TrellisForwardLink* link,
                                             TokenMap* map, std::vector<int32_t>* heap) {
  const Weight weight = addCosts(source.weight, link->graph_cost, link->acoustic_cost);
  const int32_t index = indexOf(link->next_tok);
  const auto found = map->find(index);
  if (found == map->end()) {
    const int32_t string = mStringRepo.successor(source.string, link->ilabel);
    map->insert(std::make_pair(index, TokenEntry{link->next_tok, string, weight}));
    heap->push_back(index);
    std::push_heap(heap->begin(), heap->end(), std::greater<int32_t>());
    return;
  }
  // The weights decide first: a dearer arrival loses whatever its string,
  // so its string is never made (most arrivals at a token are dearer, and
  // each string made is a trip into the repository's large table).
  TokenEntry& stored = found->second;
  // Above 0 means the new weight is cheaper. An arrival of (1.5, 3) costs 4.5 and loses to a
  // stored (1, 3), which costs 4; only a tie is left to the strings.
  const int byWeight = fst::Compare(weight, stored.weight);
  if (byWeight < 0) return;
  const int32_t string = mStringRepo.successor(source.string, link->ilabel);
  if (byWeight > 0 || compareWeightedStrings(mStringRepo, string, stored.string, weight, stored.weight) == 1) {
    stored.string = string;
    stored.weight = weight;
  }
}

// Returns true when no token is waiting any more, so that the transitions are complete and
// determinizeSubset may run. On false, the tokens above the limit stay on the heap and in the
// current map for the next call.
bool OnlineDeterminizer::closeSubsetLimited(Subset* subset, int32_t limit) {
  auto& heap = subset->tokenHeap;
  if (heap.empty()) return true;
  if (heap.front() > limit) return false;
  try {
    expandLimited(subset, limit);
  } catch (...) {
    // The tokens reached beyond the limit join the others, so that the next
    // closure finds every waiting token in the current map.
    for (const auto& entry : subset->laterTokens) subset->currentTokens.insert(entry);
    emptyMap(&subset->laterTokens);
    throw;
  }
  // Expanded entries were erased one by one and those above the limit went to the later map, so
  // the swap makes the waiting ones current and leaves an empty map for the next round.
  emptyMap(&subset->currentTokens);
  subset->currentTokens.swap(subset->laterTokens);
  return heap.empty();
}

// Takes the smallest index off the subset's heap with its entry (a null
// token when the current map does not hold it).
int32_t OnlineDeterminizer::popToken(Subset* subset, TokenEntry* entry, bool erase) {
  auto& heap = subset->tokenHeap;
  std::pop_heap(heap.begin(), heap.end(), std::greater<int32_t>());
  const int32_t index = heap.back();
  heap.pop_back();
  *entry = TokenEntry{nullptr, 0, Weight::Zero()};
  const auto found = subset->currentTokens.find(index);
  if (found == subset->currentTokens.end()) return index;
  *entry = found->second;
  // Erasing keeps expanded tokens out of the current map, so that after an interruption it holds
  // only waiting ones.
  if (erase) subset->currentTokens.erase(found);
  return index;
}

void OnlineDeterminizer::expandLimited(Subset* subset, int32_t limit) {
  auto& heap = subset->tokenHeap;
  while (!heap.empty()) {
    // Throws when the thread has been asked to stop. It stands before the pop, so no token has
    // left the heap without its links being followed, and processFrames can keep the subset
    // pending.
    boost::this_thread::interruption_point();
    if (heap.front() > limit) break;
    // A copy, because expandToken may insert into the same map and so move its entries.
    TokenEntry entry;
    const int32_t index = popToken(subset, &entry, true);
    if (entry.token != nullptr) expandToken(subset, entry, index, limit, false);
  }
}

// Follows the links of one token of a subset: labelled links become
// transitions, the others lead to tokens of the subset. A full closure
// skips destinations above the limit and keeps every token in the current
// map; a limited one files them for later.
void OnlineDeterminizer::expandToken(Subset* subset, const TokenEntry& entry, int32_t index, int32_t limit,
                                     bool full) {
  for (const auto* link = entry.token->links; link != nullptr; link = link->next) {
    // A link into a token that pruning deleted leads nowhere.
    if (link->next_tok->state == -1) continue;
    const int32_t dest = indexOf(link->next_tok);
    // A token not numbered yet lies beyond the final frame: no cycle.
    if (full && (dest < 0 || dest > limit)) continue;
    if (dest <= index) {
      util::logMessage(util::LOG_WARN, "Detected cycles, ignoring the arc.");
      continue;
    }
    // An output label ends the closure along this link and becomes the label of a transition,
    // while input labels are gathered in the strings.
    if (link->olabel != 0) {
      subset->transitions.push_back(TransitionElement{link->next_tok, dest,
                                                      mStringRepo.successor(entry.string, link->ilabel),
                                                      addCosts(entry.weight, link->graph_cost, link->acoustic_cost),
                                                      link->olabel});
      continue;
    }
    const bool later = !full && dest > limit;
    addEpsilonSuccessor(entry, link, later ? &subset->laterTokens : &subset->currentTokens, &subset->tokenHeap);
  }
}

// finalize calls this when the waiting tokens lie beyond the frame before the final one, so they
// are the places where a path can end. The best of them supplies one final transition, and links
// with output labels still add theirs.
void OnlineDeterminizer::closeSubsetFull(Subset* subset, bool useFinalCosts, int32_t limit, float costOffset) {
  auto& heap = subset->tokenHeap;
  if (heap.empty()) return;
  // Zero is the infinitely dear weight, so any finite candidate beats it. If it is still there
  // after the loop, no path can end in this subset and no final transition is added.
  Weight best = Weight::Zero();
  int32_t bestString = 0;
  const auto first = subset->currentTokens.find(heap.front());
  if (first != subset->currentTokens.end()) bestString = first->second.string;
  while (!heap.empty()) {
    TokenEntry entry;
    const int32_t index = popToken(subset, &entry, false);
    if (entry.token == nullptr) continue;
    const Token* tok = entry.token;
    // A token is final once its final cost is known and finite.
    const float finalCost = tok->final_cost_known ? tok->final_cost : kInfinity;
    // Without final costs every token counts as an ending and nothing is added. With them, an
    // entry of (2, 30), a final cost of 1 and an offset of 25 give the candidate (3, 5).
    if (!useFinalCosts || finalCost != kInfinity) {
      const Weight candidate(entry.weight.Value1() + (useFinalCosts ? finalCost : 0.0f),
                             entry.weight.Value2() - costOffset);
      if (compareWeightedStrings(mStringRepo, entry.string, bestString, candidate, best) == 1) {
        best = candidate;
        bestString = entry.string;
      }
    }
    expandToken(subset, entry, index, limit, true);
  }
  if (best != Weight::Zero()) {
    subset->transitions.push_back(TransitionElement{&mFinalToken, indexOf(&mFinalToken), bestString, best, kFinalLabel});
  }
}

void OnlineDeterminizer::clearWork(Subset* subset) {
  emptyMap(&subset->currentTokens);
  emptyMap(&subset->laterTokens);
  subset->tokenHeap.clear();
  subset->transitions.clear();
}

// The longest common prefix of the strings and the best of the weights.
template <typename Items>
OnlineDeterminizer::Weight OnlineDeterminizer::commonPart(const Items& items, std::vector<int32_t>* prefix) const {
  // The items must not be empty. Plus on lattice weights picks the cheaper one and does not add:
  // (2, 3) and (1, 5) cost 5 and 6, so (2, 3) remains. The strings 7 8 9 and 7 8 have the prefix 7
  // 8.
  mStringRepo.convertToVector(items[0].string, prefix);
  Weight common = items[0].weight;
  for (size_t i = 1; i < items.size(); ++i) {
    mStringRepo.reduceToCommonPrefix(items[i].string, prefix);
    common = fst::Plus(common, items[i].weight);
  }
  return common;
}

void OnlineDeterminizer::determinizeSubset(Subset* subset, int32_t limit) {
  auto& transitions = subset->transitions;
  // A dead end: the incoming arcs are never handed to an output state, so nothing will lead here,
  // and finalize passes over the subset because its heap is empty.
  if (transitions.empty()) {
    clearWork(subset);
    return;
  }
  // Puts transitions with the same label and destination side by side, so that one pass can keep
  // the better of each, and gives the groups the fixed order that hashing and comparing rely on.
  std::sort(transitions.begin(), transitions.end(), [](const TransitionElement& a, const TransitionElement& b) {
    if (a.label != b.label) return a.label < b.label;
    return a.index < b.index;
  });
  // Slot of the last transition kept. The label and index pairs (5, 12), (5, 12), (5, 14), (7, 12)
  // shrink to three in place.
  size_t kept = 0;
  for (size_t i = 1; i < transitions.size(); ++i) {
    TransitionElement& last = transitions[kept];
    const TransitionElement& t = transitions[i];
    if (t.label == last.label && t.index == last.index) {
      if (compareWeightedStrings(mStringRepo, t.string, last.string, t.weight, last.weight) == 1) {
        last.string = t.string;
        last.weight = t.weight;
      }
      continue;
    }
    transitions[++kept] = t;
  }
  transitions.resize(kept + 1);

  std::vector<int32_t> prefix;
  // With the common part taken out, subsets that differ only by a leading string and a constant
  // cost share one output state. If (2, 3) is common, (1, 5) becomes (-1, 2). settle puts the
  // common part back on the incoming arcs.
  const Weight common = commonPart(transitions, &prefix);
  for (auto& t : transitions) {
    t.weight = fst::Divide(t.weight, common);
    t.string = mStringRepo.removePrefix(t.string, prefix.size());
  }

  auto candidate = std::make_unique<OutputState>();
  for (const auto& t : transitions) {
    if (candidate->groups.empty() || candidate->groups.back().label != t.label) {
      candidate->groups.push_back(ElementGroup{t.label, {}});
    }
    candidate->groups.back().elements.push_back(Element{t.token, t.index, t.string, t.weight});
  }
  // The key points into candidate. For a new state the unique_ptr moves into mOutputStates and the
  // object keeps its address; otherwise candidate is dropped and the key never enters the table.
  const GroupsKey key{&candidate->groups, hashGroups(candidate->groups)};
  int32_t stateId;
  const auto found = mOutputStateTable.find(key);
  double forward = kInfinity;
  if (mFinalizing) {
    // The cheapest way in: 3.0 at the source, an arc of (0.5, 1.0) and a common weight of (0.2,
    // 0.3) give 5.0. Before finalising this is left to computeForwardCosts.
    for (const auto& arc : subset->incomingArcs) {
      const double sum = static_cast<double>(mOutputStates[arc.source]->forwardCost) +
                         (static_cast<double>(arc.weight.Value1()) + arc.weight.Value2() + common.Value1() +
                          common.Value2());
      forward = std::min(forward, sum);
    }
  }
  if (found != mOutputStateTable.end()) {
    stateId = found->second;
    if (mFinalizing) lowerForwardCost(stateId, forward);
  } else {
    stateId = static_cast<int32_t>(mOutputStates.size());
    OutputState* state = candidate.get();
    mOutputStateTable[key] = stateId;
    mOutputStates.push_back(std::move(candidate));
    if (mFinalizing) {
      state->forwardCost = static_cast<float>(forward);
      state->bestTotalCost = subset->priority;
    }
    // Each label leads to one subset, normalised by its own prefix and weight. An unknown subset
    // is created, one still waiting gets another incoming arc, and one already expanded gets a
    // finished arc from this state.
    for (const ElementGroup& group : state->groups) {
      std::vector<int32_t> groupPrefix;
      const Weight groupWeight = commonPart(group.elements, &groupPrefix);
      auto elements = std::make_unique<std::vector<Element>>();
      elements->reserve(group.elements.size());
      for (const Element& e : group.elements) {
        elements->push_back(Element{e.token, e.index, mStringRepo.removePrefix(e.string, groupPrefix.size()),
                                    fst::Divide(e.weight, groupWeight)});
      }
      const int32_t arcString = mStringRepo.convertFromVector(groupPrefix);
      const auto existing = mSubsetTable.find(ElementsKey{elements.get(), hashElements(*elements)});
      if (existing == mSubsetTable.end()) {
        createSubset(IncomingArc{stateId, group.label, groupWeight, arcString}, std::move(elements), limit);
        continue;
      }
      Subset* other = existing->second;
      // settle empties this list, so arcs in it mean that the subset has not been given an output
      // state.
      if (!other->incomingArcs.empty()) {
        other->incomingArcs.push_back(IncomingArc{stateId, group.label, groupWeight, arcString});
        if (mFinalizing) {
          const float c = other->bestBackwardCost + (state->forwardCost + (groupWeight.Value1() + groupWeight.Value2()));
          if (c < other->priority) {
            // The queue entry with the old priority remains; finalize skips it once the subset has
            // been handled through the cheaper one.
            other->priority = c;
            mQueue.emplace_back(c, other);
          }
        }
        continue;
      }
      // The other subset's common part was taken out when it was expanded, so it is added here,
      // behind the arc's own string.
      state->arcs.push_back(OutputArc{group.label, other->outputState,
                                      mStringRepo.concatenate(arcString, other->prefix),
                                      addCosts(groupWeight, other->normaliser.Value1(), other->normaliser.Value2())});
      if (mFinalizing && other->outputState != kNoState) {
        const Weight& w = state->arcs.back().weight;
        lowerForwardCost(other->outputState, static_cast<double>(state->forwardCost) + w.Value1() + w.Value2());
      }
    }
  }

  // Comes last because settle clears the incoming arcs and transitions used above.
  settle(subset, stateId, mStringRepo.convertFromVector(prefix), common);
}

// The subset's waiting arcs go to its output state (or become final
// weights, state -1) with its common string and weight; the subset keeps
// only what later arcs into it need.
void OnlineDeterminizer::settle(Subset* subset, int32_t state, int32_t string, const Weight& weight) {
  // An arc of (1, 2) with string 4 into a subset with common weight (0.5, 0) and string 6 7 leaves
  // as (1.5, 2) with 4 6 7.
  for (const auto& arc : subset->incomingArcs) {
    mOutputStates[arc.source]->arcs.push_back(OutputArc{arc.label, state, mStringRepo.concatenate(arc.string, string),
                                                        addCosts(arc.weight, weight.Value1(), weight.Value2())});
  }
  subset->normaliser = weight;
  subset->prefix = string;
  subset->outputState = state;
  // From here on the empty list marks the subset as settled. Its elements stay, since the key in
  // mSubsetTable points to them.
  subset->incomingArcs.clear();
  clearWork(subset);
}

// A cheaper way into an output state made before: its forward cost and
// those of the states after it drop, and the subsets waiting behind them
// get their priorities again (one left out above the beam may come back).
// Without this a subset on a path within the beam could stay out.
void OnlineDeterminizer::lowerForwardCost(int32_t state, double cost) {
  std::vector<char> lowered(mOutputStates.size(), 0);
  std::vector<std::pair<int32_t, double>> work{{state, cost}};
  bool any = false;
  while (!work.empty()) {
    const auto item = work.back();
    work.pop_back();
    OutputState* s = mOutputStates[item.first].get();
    // Tiny drops are not worth passing on: from 5.0, a cost of 4.9995 changes nothing, while 4.9
    // does. An infinite cost never gets past this test.
    if (!(item.second < static_cast<double>(s->forwardCost) - kWeightDelta)) continue;
    s->forwardCost = static_cast<float>(item.second);
    lowered[item.first] = 1;
    any = true;
    for (const auto& arc : s->arcs) {
      if (arc.next != kNoState) work.emplace_back(arc.next, item.second + arc.weight.Value1() + arc.weight.Value2());
    }
  }
  if (!any) return;
  for (const auto& owned : mSubsets) {
    Subset* waiting = owned.get();
    if (waiting->incomingArcs.empty() || waiting->tokenHeap.empty()) continue;
    const bool behind = std::any_of(waiting->incomingArcs.begin(), waiting->incomingArcs.end(),
                                    [&](const IncomingArc& arc) { return lowered[arc.source] != 0; });
    if (!behind) continue;
    const float before = waiting->priority;
    computePriority(waiting);
    if (waiting->priority < before) {
      mQueue.emplace_back(waiting->priority, waiting);
    } else {
      // A value that is not lower is discarded, so this method only ever lowers a priority.
      waiting->priority = before;
    }
  }
}

// Estimates how far the best path through the subset lies above the best path overall. A source
// cost of 90 with an arc of (3, 2) gives forward 95; an element of weight 1 whose token has
// tot_cost 96 and extra_cost 4 gives backward 1 - 96 + 4 = -91; the priority is 4.
void OnlineDeterminizer::computePriority(Subset* subset) {
  float backward = kInfinity;
  if (subset->elements) {
    for (const Element& e : *subset->elements) {
      backward = std::min(backward, e.weight.Value1() + e.weight.Value2() - e.token->tot_cost + e.token->extra_cost);
    }
  }
  subset->bestBackwardCost = backward;
  const float beam = mTrellis->LatticeBeam();
  float forward = kInfinity;
  for (const auto& arc : subset->incomingArcs) {
    const float e = mOutputStates[arc.source]->forwardCost + arc.weight.Value1() + arc.weight.Value2();
    // Arcs that would bring the priority to the beam or above are left out. If none remains the
    // priority is infinite, and the subset is not expanded unless a cheaper way to it turns up.
    if (e < beam - backward) forward = std::min(forward, e);
  }
  subset->priority = backward + forward;
}

// Walks depth-first without recursion, with the forward cost itself as the mark: 0 not met, -1
// being expanded, infinite finished. The costs must therefore still be 0 when it starts. In
// reversed finishing order a state comes before its successors, so one pass over the arcs is
// enough.
void OnlineDeterminizer::computeForwardCosts() {
  std::vector<int32_t> order;
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    OutputState* state = mOutputStates[stack.back()].get();
    if (state->forwardCost == 0) {
      state->forwardCost = -1.0f;
      for (const auto& arc : state->arcs) {
        if (arc.next != kNoState && mOutputStates[arc.next]->forwardCost == 0) stack.push_back(arc.next);
      }
      continue;
    }
    if (state->forwardCost == -1.0f) {
      order.push_back(stack.back());
      state->forwardCost = kInfinity;
    }
    stack.pop_back();
  }
  mOutputStates[0]->forwardCost = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const OutputState* state = mOutputStates[*it].get();
    for (const auto& arc : state->arcs) {
      if (arc.next == kNoState) continue;
      OutputState* next = mOutputStates[arc.next].get();
      const double sum =
          static_cast<double>(arc.weight.Value1()) + arc.weight.Value2() + static_cast<double>(state->forwardCost);
      next->forwardCost = static_cast<float>(std::min(static_cast<double>(next->forwardCost), sum));
    }
  }
}

// Rebuilds the string repository when it outgrew its budget; false when
// finalisation has to stop.
bool OnlineDeterminizer::checkStringRepo() {
  const uint32_t before = mStringRepo.sizeInBytes();
  if (before <= mStringRepoLimits.rebuildAbove) return true;
  ++mNumStringRepoRebuilds;
  // Collects the strings that rebuild is asked to keep; the numbers stored elsewhere are not
  // changed afterwards. finalize calls this between two subsets, when no string number is held
  // only in a local variable, so any new member that stores one must be added here.
  std::vector<int32_t> live;
  for (const auto& state : mOutputStates) {
    for (const auto& group : state->groups) {
      for (const auto& e : group.elements) live.push_back(e.string);
    }
    for (const auto& arc : state->arcs) live.push_back(arc.string);
  }
  // Waiting subsets still read the strings of their arcs, tokens and
  // transitions; those stay too.
  for (const auto& subset : mSubsets) {
    if (subset->elements) {
      for (const auto& e : *subset->elements) live.push_back(e.string);
    }
    live.push_back(subset->prefix);
    for (const auto& arc : subset->incomingArcs) live.push_back(arc.string);
    for (const auto& entry : subset->currentTokens) live.push_back(entry.second.string);
    for (const auto& entry : subset->laterTokens) live.push_back(entry.second.string);
    for (const auto& t : subset->transitions) live.push_back(t.string);
  }
  std::sort(live.begin(), live.end());
  live.erase(std::unique(live.begin(), live.end()), live.end());
  mStringRepo.rebuild(live);
  const uint32_t after = mStringRepo.sizeInBytes();
  const std::string sizes = joined({"Rebuilt string repo size", "from [", std::to_string(before),
                                    "] and ended up with [", std::to_string(after), "] bytes."});
  const std::string stop = " We decide to not continue as we are likely to be stuck re-building";
  if (after > mStringRepoLimits.giveUpAbove) {
    util::logMessage(util::LOG_WARN, joined({sizes, stop, ", as this is greater than [",
                                             std::to_string(mStringRepoLimits.giveUpAbove), "] bytes."}));
    return false;
  }
  // With a threshold of 3, the fourth rebuild is still carried out; then finalize stops and the
  // lattice holds what has been expanded so far.
  if (mNumStringRepoRebuilds > mMaxStringRepoRebuilds) {
    util::logMessage(util::LOG_WARN, joined({sizes, stop, ". We have already done this [",
                                             std::to_string(mNumStringRepoRebuilds), "] times, more than the threshold of [",
                                             std::to_string(mMaxStringRepoRebuilds), "]."}));
    return false;
  }
  util::logMessage(util::LOG_INFO, sizes);
  return true;
}

// The heap must not be empty, which finalize checks. Passing no state turns the waiting arcs into
// final entries, which writeLattice hands to SetFinal; arcs that reach this subset later get such
// an entry directly in determinizeSubset.
void OnlineDeterminizer::finishFinalSubset(Subset* subset) {
  const auto sentinel = subset->currentTokens.find(subset->tokenHeap.front());
  const int32_t string = sentinel != subset->currentTokens.end() ? sentinel->second.string : 0;
  const Weight weight = sentinel != subset->currentTokens.end() ? sentinel->second.weight : Weight::One();
  settle(subset, kNoState, string, weight);
}

namespace {

// The smallest priority on top; ties go to the lower address.
template <typename Entry>
bool queueAfter(const Entry& a, const Entry& b) {
  if (a.first != b.first) return a.first > b.first;
  return std::less<const void*>()(b.second, a.second);
}

}  // namespace

// The entries before heapSize already form a heap; those behind it were merely appended and are
// pushed one at a time, or dropped if above the beam.
void OnlineDeterminizer::insertAppendedIntoQueue(size_t heapSize) {
  const float beam = mTrellis->LatticeBeam();
  size_t i = heapSize;
  while (i < mQueue.size()) {
    // The last entry fills the gap and is tested next, as i does not move. With a beam of 8, the
    // appended priorities 9, 3, 12 become 12, 3 and then 3, and only that one joins the heap.
    if (mQueue[i].first > beam) {
      mQueue[i] = mQueue.back();
      mQueue.pop_back();
      continue;
    }
    ++i;
    std::push_heap(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(i), queueAfter<std::pair<float, Subset*>>);
  }
}

// The order of steps counts: pruning comes first because computePriority reads the tokens' extra
// costs, then the forward costs because it reads those too, and only then can the queue be built.
void OnlineDeterminizer::finalize(int32_t resultType, bool useFinalCosts) {
  RAVIX_ASSERT(mFinalFrame);
  RAVIX_ASSERT(mBestCostsFinal);
  const uint32_t f = *mFinalFrame;
  mFinalizing = true;
  const auto delta = static_cast<float>(static_cast<double>(mTrellis->LatticeBeam()) * kPruneDeltaFactor);
  if (resultType == 1) {
    // No frames are numbered in this branch, so it relies on the numbering done by processFrames.
    mFrames.clear();
    for (uint32_t i = 0; i < f; ++i) mFrames.push_back(&mTrellis->ActiveTokens()[i]);
    mTrellis->PruneActiveTokens(mFrames, static_cast<int32_t>(mFrontier), delta);
    mTrellis->PruneActiveTokensFinal(static_cast<int32_t>(mFrontier), static_cast<int32_t>(f), false, useFinalCosts,
                                     mBestCostsFinal->first, mBestCostsFinal->second);
  } else if (resultType == 0 || resultType == 2) {
    sortNewFrames();
    mTrellis->PruneActiveTokensFinal(static_cast<int32_t>(mFrontier), static_cast<int32_t>(f), true, useFinalCosts,
                                     mBestCostsFinal->first, mBestCostsFinal->second);
  } else {
    throw std::runtime_error("Unrecognized ASR result type when trying to finalize determinizer: " +
                             std::to_string(resultType));
  }

  computeForwardCosts();
  for (Subset* subset : mPendingSubsets) {
    computePriority(subset);
    mQueue.emplace_back(subset->priority, subset);
  }
  mPendingSubsets.clear();
  std::make_heap(mQueue.begin(), mQueue.end(), queueAfter<std::pair<float, Subset*>>);

  // With the final frame 0 there is no earlier frame: everything is closed
  // up to the final frame.
  const int32_t limitPrev = f == 0 ? -1 : largestIndexOfFrame(static_cast<int64_t>(f) - 1);
  const int32_t limitFinal = largestIndexOfFrame(f);
  const float costOffset = f == 0 ? 0.0f : mTrellis->GetTotalCostOffset(f - 1);
  const float beam = mTrellis->LatticeBeam();

  // The cheapest subset is on top, so the first one above the beam ends the work.
  while (!mQueue.empty() && mQueue.front().first <= beam) {
    if (!checkStringRepo()) break;
    Subset* subset = mQueue.front().second;
    // Expanding may append entries behind this size, while the heap in front stays untouched. With
    // 5 heap entries and 2 appended, the pop moves the handled entry to slot 4 and the erase
    // closes the gap, leaving 4 heap entries followed by the 2 new ones.
    const size_t heapSize = mQueue.size();
    // A subset can be queued more than once. Later entries find its arcs already handed over, or,
    // for a dead end, its heap empty.
    if (!subset->incomingArcs.empty() && !subset->tokenHeap.empty()) {
      if (subset->incomingArcs.front().label == kFinalLabel) {
        finishFinalSubset(subset);
      } else {
        // Tokens up to the frame before the final one are expanded first. If none waits beyond it,
        // the subset does not reach the final frame and needs no final weight.
        if (subset->tokenHeap.front() > limitPrev || !closeSubsetLimited(subset, limitPrev)) {
          closeSubsetFull(subset, useFinalCosts, limitFinal, costOffset);
        }
        determinizeSubset(subset, limitPrev);
      }
    }
    std::pop_heap(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(heapSize),
                  queueAfter<std::pair<float, Subset*>>);
    mQueue.erase(mQueue.begin() + static_cast<std::ptrdiff_t>(heapSize) - 1);
    const size_t remaining = heapSize - 1;
    for (Subset* pending : mPendingSubsets) {
      if (pending->incomingArcs.front().label == kFinalLabel) {
        // Its element is mFinalToken, which lies outside the trellis, so the path costs read by
        // computePriority say nothing here. The 0 keeps the subset from being dropped by the beam.
        pending->priority = 0;
      } else {
        computePriority(pending);
      }
      mQueue.emplace_back(pending->priority, pending);
    }
    mPendingSubsets.clear();
    insertAppendedIntoQueue(remaining);
  }
  mQueue.clear();
}

// Best costs from the start to every output state and from every state to
// the end, over the arcs and final entries as finalisation left them.
void OnlineDeterminizer::bestCosts(std::vector<double>* forward, std::vector<double>* backward) const {
  const size_t n = mOutputStates.size();
  std::vector<int32_t> finished;
  std::vector<char> mark(n, 0);  // 0 unvisited, 1 being expanded, 2 finished
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t s = stack.back();
    if (mark[s] == 0) {
      mark[s] = 1;
      for (const auto& arc : mOutputStates[s]->arcs) {
        if (arc.next != kNoState && mark[arc.next] == 0) stack.push_back(arc.next);
      }
      continue;
    }
    if (mark[s] == 1) {
      mark[s] = 2;
      // A state is finished after its successors, so this order serves the backward costs and its
      // reverse the forward costs.
      finished.push_back(s);
    }
    stack.pop_back();
  }
  forward->assign(n, kInfinity);
  backward->assign(n, kInfinity);
  (*forward)[0] = 0;
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    for (const auto& arc : mOutputStates[*it]->arcs) {
      if (arc.next == kNoState) continue;
      const double c = (*forward)[*it] + arc.weight.Value1() + arc.weight.Value2();
      (*forward)[arc.next] = std::min((*forward)[arc.next], c);
    }
  }
  // Suppose 0 leads to 1 at cost 2 and 1 to 2 at cost 1, and ending costs 4 in state 1 and 1 in
  // state 2. The backward costs are then 1 for state 2, min(4, 1 + 1) = 2 for state 1 and 4 for
  // state 0. States that cannot reach an end stay infinite.
  for (const int32_t s : finished) {
    for (const auto& arc : mOutputStates[s]->arcs) {
      const double rest = arc.next == kNoState ? 0.0 : (*backward)[arc.next];
      (*backward)[s] = std::min((*backward)[s], static_cast<double>(arc.weight.Value1()) + arc.weight.Value2() + rest);
    }
  }
}

// Meant to run after finalize. The result stays empty when state 0 has no arc. State 0 itself is
// not written, so state e here becomes e - 1 in the lattice.
void OnlineDeterminizer::writeLattice(kaldi::CompactLattice* out) const {
  out->DeleteStates();
  out->SetStart(fst::kNoStateId);
  const size_t n = mOutputStates.size();
  if (n <= 1 || mOutputStates[0]->arcs.empty()) return;
  out->ReserveStates(static_cast<int>(n - 1));
  for (size_t i = 1; i < n; ++i) out->AddState();
  out->SetStart(0);
  // An arc stays when the best path through it lies within the beam. (The
  // forward costs and priorities kept while finalising go stale when later
  // arcs lead into states made before, and left out arcs of such paths.)
  std::vector<double> forward;
  std::vector<double> backward;
  bestCosts(&forward, &backward);
  const double best = backward[0];
  std::vector<int32_t> labels;
  // The arc from state 0 has no place of its own in the output, so its weight and string go in
  // front of everything that leaves state 1, the first state in the loop; after that pre is One.
  // (0.5, 1) with string 3 before (1, 2) with 4 5 gives (1.5, 3) with 3 4 5.
  const OutputArc& initial = mOutputStates[0]->arcs.front();
  mStringRepo.convertToVector(initial.string, &labels);
  kaldi::CompactLatticeWeight pre(initial.weight, labels);
  const float beam = mTrellis->LatticeBeam();
  for (size_t e = 1; e < n; ++e) {
    const OutputState& state = *mOutputStates[e];
    for (const auto& arc : state.arcs) {
      mStringRepo.convertToVector(arc.string, &labels);
      const kaldi::CompactLatticeWeight weight = fst::Times(pre, kaldi::CompactLatticeWeight(arc.weight, labels));
      if (arc.next == kNoState) {
        // Final entries are written without a beam test.
        out->SetFinal(static_cast<int>(e - 1), weight);
        continue;
      }
      // With the numbers from bestCosts, the arc from 1 to 2 gives 2 + 1 + 1 - 4 = 0 and stays. As
      // long as some path reaches the end, an arc into a state with no way there costs infinitely
      // much and is dropped.
      const double c = forward[e] + arc.weight.Value1() + arc.weight.Value2() + backward[arc.next] - best;
      if (c > beam) continue;
      out->AddArc(static_cast<int>(e - 1), kaldi::CompactLatticeArc(arc.label, arc.label, weight, arc.next - 1));
    }
    pre = kaldi::CompactLatticeWeight::One();
  }
}

}  // namespace ravix
