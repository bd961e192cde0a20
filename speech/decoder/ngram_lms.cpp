#include "ravix/decoder/ngram_lms.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

// The hash-quantised model's small lookup steps, inlined into the walk
// whatever the compiler's size limits say: each is a few instructions, a
// call around it about as many again.
#define RAVIX_LM_STEP inline __attribute__((always_inline))

namespace ravix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Sorted ranges this short are scanned rather than bisected.
constexpr uint64_t kScanLength = 8;

const fst::NgramArcRecord kAbsentArc{-1, -1, 0};

bool byLabel(const fst::NgramArcRecord& arc, int32_t label) { return arc.label < label; }

// Arrays of the hash-quantised model, in file order.
enum ArrayIndex { kLabels = 0, kArcs = 1, kHashes = 2, kStates = 3 };
// Every field must fit an int32 value.
constexpr uint32_t kMaxFieldBits = 31;
// Hash tables have at most 2^31 slots, so that masks fit an int32.
constexpr float kMaxBuckets = 2147483648.0f;

// The transition built in registers: GCC returns a brace-built one through
// two narrow stores and a wide load of the stack, and the load cannot take
// its bytes from two stores, so it waits for them to retire.
LmTransition registerTransition(float cost, int32_t nextState, int32_t label) {
  uint32_t costBits = 0;
  std::memcpy(&costBits, &cost, sizeof costBits);
  const uint64_t head = costBits | uint64_t{static_cast<uint32_t>(nextState)} << 32;
  static_assert(offsetof(LmTransition, nextState) == sizeof(float), "cost and next state share the first eight bytes");
  LmTransition transition;
  std::memcpy(&transition, &head, sizeof head);
  transition.label = label;
  return transition;
}

uint32_t significantBits(uint64_t value) { return value == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(value)); }

std::runtime_error refused(const std::string& what) { return std::runtime_error("HashNgramQuantLm refused: " + what); }

}  // namespace

NgramArcRange arcRangeOfState(const fst::NgramTables& tables, int32_t state) {
  const NgramArcRange empty{nullptr, nullptr, 0, false};
  if (state < 0 || state >= tables.numStates - 1 || state == tables.sortedStates - 1) return empty;
  const uint32_t first = tables.states[state].first, end = tables.states[state + 1].first;
  if (state < tables.sortedStates) return {tables.sortedArcs + first, tables.sortedArcs + end, 0, false};
  if (end <= first) return empty;
  return {tables.hashedArcs + first, nullptr, end - first - 1, true};
}

const fst::NgramArcRecord& findArcInRange(const NgramArcRange& range, int32_t label) {
  if (!range.hashed) {
    const fst::NgramArcRecord* found = std::lower_bound(range.begin, range.end, label, byLabel);
    return found != range.end && found->label == label ? *found : kAbsentArc;
  }
  uint32_t slot = static_cast<uint32_t>(label) & range.mask;
  // A table without an empty slot ends after one probe per slot.
  for (uint64_t k = 1; k <= uint64_t{range.mask} + 1; ++k) {
    const fst::NgramArcRecord& arc = range.begin[slot];
    if (arc.label == label || arc.label == -1) return arc;
    slot = static_cast<uint32_t>((slot + k) & range.mask);
  }
  return kAbsentArc;
}

RavixNgramLm::RavixNgramLm(std::string name, std::shared_ptr<const fst::RavixNgramFst> fst)
    : TrivialTransitionDescriber(std::move(name)),
      mFst(std::move(fst)),
      mImpl(mFst->GetImpl()),
      mTables(mImpl->tables()),
      mState(mFst->Start()),
      mStateArcs(arcRangeOfState(mTables, mState)) {}

RavixNgramLm::~RavixNgramLm() = default;

void RavixNgramLm::setState(int32_t state) {
  mState = state;
  mStateArcs = arcRangeOfState(mTables, state);
}

LmTransition RavixNgramLm::transition(int32_t label) {
  const fst::NgramArcRecord* arc = &findArcInRange(mStateArcs, label);
  int32_t state = mState;
  float sum = 0;
  // A back-off chain longer than the state count runs in a circle.
  for (int32_t steps = 0; arc->label == -1; ++steps) {
    const int32_t backoff = mImpl->BackoffState(state);
    sum += mImpl->BackoffWeight(state);
    if (backoff == state) return {sum, state, label};
    if (backoff == -1 || steps >= mTables.numStates) return {kInfinity, -1, label};
    arc = &findArcInRange(arcRangeOfState(mTables, backoff), label);
    state = backoff;
  }
  return {sum + arc->weight, arc->nextState, label};
}

float RavixNgramLm::finalCost(int32_t state) { return mImpl->Final(state).Value(); }

// Header fields the model's writer gives meaning: the two version-2
// integers are the first label value and the end-of-sentence label, the
// first spare byte the state record width, the two counts the start state
// and the no-back-off state value, the spare float the hash load factor.
RavixHashQuantLm::RavixHashQuantLm(std::string name, boost::shared_ptr<const HashNgramQuantLm> model)
    : TrivialTransitionDescriber(std::move(name)),
      mModel(std::move(model)),
      mRecordBits(mModel->extraBytes[0]),
      mFirstLabel(mModel->versionFields[0]),
      mEndOfSentence(mModel->versionFields[1]),
      mNoBackoff(mModel->counts[1]),
      mLoadFactor(mModel->extraFloat),
      mWeightBits(mModel->mWeightBits),
      mLabelBits(mModel->mLabelBits),
      mStateBits(mModel->mStateBits),
      mArcIdBits(mModel->arcIdBits),
      mHashIdBits(mModel->hashIdBits),
      mMinWeight(mModel->quant.minWeight),
      mStepSize(mModel->quant.stepSize) {
  for (int k = 0; k < 4; ++k) {
    if (!mModel->arrays[k]) throw refused("missing array " + std::to_string(k));
    mWords[k] = mModel->arrays[k]->data();
    mBitCounts[k] = mModel->arrays[k]->bitCount();
  }
  for (const uint8_t bits : {mModel->mWeightBits, mModel->mLabelBits, mModel->mStateBits, mModel->arcIdBits,
                             mModel->hashIdBits}) {
    if (bits > kMaxFieldBits) throw refused("field width " + std::to_string(bits) + " above 31");
  }
  const uint32_t fixedBits = uint32_t{mModel->mWeightBits} + mModel->mStateBits + 1;
  if (mRecordBits < fixedBits + std::max(mModel->arcIdBits, mModel->hashIdBits)) {
    throw refused("state record width " + std::to_string(mRecordBits) + " too small for its fields");
  }
  if (!(mLoadFactor > 0) || mLoadFactor == kInfinity) throw refused("hash load factor not positive");
  if (mModel->counts[0] > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) throw refused("start state");
  mStateLimit = mBitCounts[kStates] / mRecordBits;
  for (Located& slot : mLocated) slot.state = -1;
  setState(static_cast<int32_t>(mModel->counts[0]));
}

RavixHashQuantLm::~RavixHashQuantLm() = default;

uint64_t RavixHashQuantLm::field(int array, uint64_t offset, uint32_t width) const {
  if (offset > mBitCounts[array] || width > mBitCounts[array] - offset) fieldOutside(array, offset);
  return readPackedBits(mWords[array], offset, width);
}

void RavixHashQuantLm::fieldOutside(int array, uint64_t offset) const {
  throw refused("field at bit " + std::to_string(offset) + " beyond array " + std::to_string(array));
}

// A record of at most 64 bits is read at once and split.
RavixHashQuantLm::StateRecord RavixHashQuantLm::record(int32_t state) const {
  if (state < 0) throw refused("negative state " + std::to_string(state));
  const uint64_t at = static_cast<uint64_t>(state) * mRecordBits;
  const uint32_t weightBits = mWeightBits, stateBits = mStateBits;
  StateRecord r{};
  if (mRecordBits <= 64) {
    const uint64_t bits = field(kStates, at, mRecordBits);
    r.weightCode = bits & lowBits(weightBits);
    r.backoffState = (bits >> weightBits) & lowBits(stateBits);
    r.hashed = ((bits >> (weightBits + stateBits)) & 1) != 0;
    r.startOrHash = (bits >> (weightBits + stateBits + 1)) & lowBits(r.hashed ? mHashIdBits : mArcIdBits);
    return r;
  }
  r.weightCode = field(kStates, at, weightBits);
  r.backoffState = field(kStates, at + weightBits, stateBits);
  r.hashed = field(kStates, at + weightBits + stateBits, 1) != 0;
  r.startOrHash = field(kStates, at + weightBits + stateBits + 1, r.hashed ? mHashIdBits : mArcIdBits);
  return r;
}

uint64_t RavixHashQuantLm::arcStartOfHash(uint64_t hashId) const {
  const uint64_t end = 8 * hashId;
  if (end < mArcIdBits) throw refused("hash id " + std::to_string(hashId) + " before its arc start");
  return field(kHashes, end - mArcIdBits, mArcIdBits);
}

uint64_t RavixHashQuantLm::arcStart(const StateRecord& r) const {
  return r.hashed ? arcStartOfHash(r.startOrHash) : r.startOrHash;
}

RAVIX_LM_STEP float RavixHashQuantLm::dequantise(uint64_t code) const {
  // Codes have at most 31 bits: converted as signed, without the unsigned
  // conversion's check of the top bit.
  return mMinWeight + mStepSize * static_cast<float>(static_cast<int64_t>(code));
}

RavixHashQuantLm::Located RavixHashQuantLm::locate(int32_t state) const {
  if (state == std::numeric_limits<int32_t>::max()) throw refused("state " + std::to_string(state));
  const uint64_t end = arcStart(record(state + 1));
  const StateRecord r = record(state);
  const uint64_t start = arcStart(r);
  if (end < start) throw refused("arcs of state " + std::to_string(state) + " end before they start");
  Located at{};
  at.state = state;
  at.start = static_cast<uint32_t>(start);
  at.end = static_cast<uint32_t>(end);
  at.backoffState = static_cast<uint32_t>(r.backoffState);
  at.weightCode = static_cast<uint32_t>(r.weightCode);
  // Lookups read this state's labels and arcs unchecked when all of them
  // lie within their arrays; otherwise every read is checked.
  at.arcsWithin = end <= mBitCounts[kLabels] / std::max<uint32_t>(mLabelBits, 1) &&
                  end <= mBitCounts[kArcs] / std::max<uint32_t>(mWeightBits + mStateBits, 1);
  if (!r.hashed) return at;
  const uint64_t n = end - start;
  const float quotient = static_cast<float>(n) / mLoadFactor;
  if (!(quotient < kMaxBuckets)) throw refused("hash table of state " + std::to_string(state) + " too large");
  const auto buckets = std::max<uint64_t>(1, static_cast<uint64_t>(quotient));
  // The smallest power of two holding the buckets.
  const uint64_t size = uint64_t{1} << significantBits(buckets - 1);
  const uint32_t width = significantBits(n + 1);
  // Every slot must lie in the hash array, which also bounds the probes.
  const uint64_t hashBits = mBitCounts[kHashes];
  if (size * width > hashBits - std::min(hashBits, 8 * r.startOrHash)) {
    throw refused("hash table of state " + std::to_string(state) + " beyond the hash array");
  }
  at.hashId = static_cast<uint32_t>(r.startOrHash);
  at.mask = static_cast<uint32_t>(size - 1);
  at.slotWidth = static_cast<uint8_t>(width);
  return at;
}

HashQuantStateInfo RavixHashQuantLm::stateInfo(int32_t state) const {
  const Located at = locate(state);
  if (at.slotWidth == 0) return {state, static_cast<int32_t>(at.start), static_cast<int32_t>(at.end), 0};
  return {state, static_cast<int32_t>(at.hashId), static_cast<int32_t>(at.mask), at.slotWidth};
}

RAVIX_LM_STEP const RavixHashQuantLm::Located& RavixHashQuantLm::located(int32_t state) {
  // Empty slots hold -1, a state that is never kept: locate refuses it.
  Located& slot = mLocated[static_cast<uint32_t>(state) % kLocatedSlots];
  if (state < 0 || slot.state != state) slot = locate(state);
  return slot;
}

void RavixHashQuantLm::setState(int32_t state) {
  mCurrent = located(state);
  mState = state;
}

RAVIX_LM_STEP uint64_t RavixHashQuantLm::arcBits(uint64_t arc, bool within) const {
  const uint32_t width = mWeightBits + mStateBits;
  return within ? readPackedBits(mWords[kArcs], arc * width, width) : field(kArcs, arc * width, width);
}

uint64_t RavixHashQuantLm::labelAt(const Located& at, uint64_t arc) const {
  const uint64_t offset = arc * mLabelBits;
  return at.arcsWithin ? readPackedBits(mWords[kLabels], offset, mLabelBits) : field(kLabels, offset, mLabelBits);
}

RAVIX_LM_STEP uint64_t RavixHashQuantLm::probeHashed(const Located& at, uint64_t stored) const {
  // locate() keeps every slot within the hash array.
  const uint64_t slots = 8 * uint64_t{at.hashId};
  const uint32_t mask = at.mask;
  const uint32_t width = at.slotWidth;
  const uint64_t empty = lowBits(width);
  const uint64_t arcs = at.end - at.start;
  uint64_t slot = stored & mask;
  for (uint64_t k = 1; k <= uint64_t{mask} + 1; ++k) {
    const uint64_t value = readPackedBitsUnbranched(mWords[kHashes], slots + slot * width, width);
    if (value == empty) break;
    // A slot naming an arc past the state's own is read checked.
    const bool within = at.arcsWithin && value < arcs;
    const uint64_t arc = at.start + value;
    const uint64_t label = within ? readPackedBitsUnbranched(mWords[kLabels], arc * mLabelBits, mLabelBits)
                                  : field(kLabels, arc * mLabelBits, mLabelBits);
    if (label == stored) return arc;
    slot = (slot + k) & mask;
  }
  return kNoArc;
}

RAVIX_LM_STEP uint64_t RavixHashQuantLm::searchSorted(const Located& at, uint64_t stored) const {
  // The arc searchSortedChecked answers with, the first match on its path,
  // but every step chosen by masks instead of branches: a looked-up label
  // lies above or below a middle about as often, and matches at a step no
  // branch predicts.
  uint64_t low = at.start, high = at.end, match = kNoArc;
  const auto choose = [](bool condition, uint64_t ifTrue, uint64_t ifFalse) {
    const uint64_t mask = 0 - static_cast<uint64_t>(condition);
    return (ifTrue & mask) | (ifFalse & ~mask);
  };
  while (high - low > kScanLength) {
    const uint64_t middle = low + (high - low) / 2;
    const uint64_t value = readPackedBitsUnbranched(mWords[kLabels], middle * mLabelBits, mLabelBits);
    match = choose(match == kNoArc && value == stored, middle, match);
    const bool above = stored > value;
    low = choose(above, middle + 1, low);
    high = choose(above, high, middle);
  }
  // Scanned from the end, so that the last match kept is the first.
  uint64_t scanned = kNoArc;
  for (uint64_t arc = high; arc > low; --arc) {
    const uint64_t value = readPackedBitsUnbranched(mWords[kLabels], (arc - 1) * mLabelBits, mLabelBits);
    scanned = choose(value == stored, arc - 1, scanned);
  }
  return match != kNoArc ? match : scanned;
}

uint64_t RavixHashQuantLm::searchSortedChecked(const Located& at, uint64_t stored) const {
  uint64_t low = at.start, high = at.end;
  while (high - low > kScanLength) {
    const uint64_t middle = low + (high - low) / 2;
    const uint64_t value = labelAt(at, middle);
    if (value == stored) return middle;
    if (stored > value) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (uint64_t arc = low; arc < high; ++arc) {
    if (labelAt(at, arc) == stored) return arc;
  }
  return kNoArc;
}

RAVIX_LM_STEP uint64_t RavixHashQuantLm::findArc(const Located& at, uint64_t stored) const {
  if (at.slotWidth != 0) return probeHashed(at, stored);
  return at.arcsWithin ? searchSorted(at, stored) : searchSortedChecked(at, stored);
}

// Lookups answer arc indexes and the walk reads the answer itself: an
// answer of mixed fields returned from a call is put together in memory
// and read back whole, which waits for the stores.
LmTransition RavixHashQuantLm::transition(int32_t label) {
  if (label == mEndOfSentence) return registerTransition(kInfinity, -1, label);
  const int64_t d = int64_t{label} - mFirstLabel;
  // A label the model cannot store is at no state: the walk backs off to its end.
  const bool storable = d >= 0 && static_cast<uint64_t>(d) <= lowBits(mLabelBits);
  const auto stored = static_cast<uint64_t>(d);
  const Located* at = &mCurrent;
  int32_t state = mState;
  float sum = 0;
  for (uint64_t steps = 0;; ++steps) {
    const uint64_t arc = storable ? findArc(*at, stored) : kNoArc;
    if (arc != kNoArc) {
      const uint64_t bits = arcBits(arc, at->arcsWithin && arc < at->end);
      const auto next = static_cast<int32_t>((bits >> mWeightBits) & lowBits(mStateBits));
      return registerTransition(sum + dequantise(bits & lowBits(mWeightBits)), next, label);
    }
    if (at->backoffState == mNoBackoff) return registerTransition(kInfinity, -1, label);
    sum += dequantise(at->weightCode);
    const auto backoff = static_cast<int32_t>(at->backoffState);
    if (backoff == state) return registerTransition(sum, state, label);
    if (steps > mStateLimit) return registerTransition(kInfinity, -1, label);
    state = backoff;
    at = &located(state);
  }
}

float RavixHashQuantLm::finalCost(int32_t state) {
  const Located at = locate(state);
  if (at.start >= at.end) return kInfinity;
  const int64_t label = static_cast<int64_t>(field(kLabels, uint64_t{at.start} * mLabelBits, mLabelBits)) + mFirstLabel;
  if (label != mEndOfSentence) return kInfinity;
  return dequantise(arcBits(at.start, false) & lowBits(mWeightBits));
}

}  // namespace ravix
