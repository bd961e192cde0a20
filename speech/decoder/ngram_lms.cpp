#include "ravix/decoder/ngram_lms.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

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
      mStateBits(mModel->mStateBits) {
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
  mLocatedStates.fill(-1);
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
  const uint32_t weightBits = mModel->mWeightBits, stateBits = mModel->mStateBits;
  StateRecord r{};
  if (mRecordBits <= 64) {
    const uint64_t bits = field(kStates, at, mRecordBits);
    r.weightCode = bits & lowBits(weightBits);
    r.backoffState = (bits >> weightBits) & lowBits(stateBits);
    r.hashed = ((bits >> (weightBits + stateBits)) & 1) != 0;
    r.startOrHash = (bits >> (weightBits + stateBits + 1)) & lowBits(r.hashed ? mModel->hashIdBits : mModel->arcIdBits);
    return r;
  }
  r.weightCode = field(kStates, at, weightBits);
  r.backoffState = field(kStates, at + weightBits, stateBits);
  r.hashed = field(kStates, at + weightBits + stateBits, 1) != 0;
  r.startOrHash = field(kStates, at + weightBits + stateBits + 1, r.hashed ? mModel->hashIdBits : mModel->arcIdBits);
  return r;
}

uint64_t RavixHashQuantLm::arcStartOfHash(uint64_t hashId) const {
  const uint64_t end = 8 * hashId;
  if (end < mModel->arcIdBits) throw refused("hash id " + std::to_string(hashId) + " before its arc start");
  return field(kHashes, end - mModel->arcIdBits, mModel->arcIdBits);
}

uint64_t RavixHashQuantLm::arcStart(const StateRecord& r) const {
  return r.hashed ? arcStartOfHash(r.startOrHash) : r.startOrHash;
}

float RavixHashQuantLm::dequantise(uint64_t code) const {
  return mModel->quant.minWeight + mModel->quant.stepSize * static_cast<float>(code);
}

RavixHashQuantLm::Located RavixHashQuantLm::locate(int32_t state) const {
  if (state == std::numeric_limits<int32_t>::max()) throw refused("state " + std::to_string(state));
  const uint64_t end = arcStart(record(state + 1));
  Located at{};
  at.record = record(state);
  at.start = arcStart(at.record);
  if (end < at.start) throw refused("arcs of state " + std::to_string(state) + " end before they start");
  at.end = end;
  // Lookups read this state's labels and arcs unchecked when all of them
  // lie within their arrays; otherwise every read is checked.
  at.arcsWithin = end <= mBitCounts[kLabels] / std::max<uint32_t>(mLabelBits, 1) &&
                  end <= mBitCounts[kArcs] / std::max<uint32_t>(mWeightBits + mStateBits, 1);
  if (!at.record.hashed) {
    at.info = {state, static_cast<int32_t>(at.start), static_cast<int32_t>(end), 0};
    return at;
  }
  const uint64_t n = end - at.start;
  const float quotient = static_cast<float>(n) / mLoadFactor;
  if (!(quotient < kMaxBuckets)) throw refused("hash table of state " + std::to_string(state) + " too large");
  const auto buckets = std::max<uint64_t>(1, static_cast<uint64_t>(quotient));
  // The smallest power of two holding the buckets.
  const uint64_t size = uint64_t{1} << significantBits(buckets - 1);
  const uint32_t width = significantBits(n + 1);
  // Every slot must lie in the hash array, which also bounds the probes.
  const uint64_t hashBits = mBitCounts[kHashes];
  if (size * width > hashBits - std::min(hashBits, 8 * at.record.startOrHash)) {
    throw refused("hash table of state " + std::to_string(state) + " beyond the hash array");
  }
  at.info = {state, static_cast<int32_t>(at.record.startOrHash), static_cast<int32_t>(size - 1),
             static_cast<int32_t>(width)};
  return at;
}

HashQuantStateInfo RavixHashQuantLm::stateInfo(int32_t state) const { return locate(state).info; }

const RavixHashQuantLm::Located& RavixHashQuantLm::located(int32_t state) {
  // Empty slots hold -1, a state that is never kept: locate refuses it.
  const size_t slot = static_cast<uint32_t>(state) % kLocatedSlots;
  if (state < 0 || mLocatedStates[slot] != state) {
    mLocated[slot] = locate(state);
    mLocatedStates[slot] = state;
  }
  return mLocated[slot];
}

void RavixHashQuantLm::setState(int32_t state) {
  mCurrent = located(state);
  mStateInfo = mCurrent.info;
  mState = state;
}

RavixHashQuantLm::Lookup RavixHashQuantLm::backoffStep(const StateRecord& r) const {
  if (r.backoffState == mNoBackoff) return {false, -1, kInfinity};
  return {false, static_cast<int32_t>(r.backoffState), dequantise(r.weightCode)};
}

RavixHashQuantLm::Lookup RavixHashQuantLm::found(uint64_t arc, bool within) const {
  const uint32_t arcBits = mWeightBits + mStateBits;
  const uint64_t bits = within ? readPackedBits(mWords[kArcs], arc * arcBits, arcBits) : field(kArcs, arc * arcBits, arcBits);
  const uint64_t code = bits & lowBits(mWeightBits);
  const uint64_t next = (bits >> mWeightBits) & lowBits(mStateBits);
  return {true, static_cast<int32_t>(next), dequantise(code)};
}

uint64_t RavixHashQuantLm::labelAt(const Located& at, uint64_t arc) const {
  const uint64_t offset = arc * mLabelBits;
  return at.arcsWithin ? readPackedBits(mWords[kLabels], offset, mLabelBits) : field(kLabels, offset, mLabelBits);
}

RavixHashQuantLm::Lookup RavixHashQuantLm::lookup(const Located& at, int32_t label) const {
  if (label == mEndOfSentence) return {false, -1, kInfinity};
  const int64_t d = int64_t{label} - mFirstLabel;
  if (d < 0 || static_cast<uint64_t>(d) > lowBits(mLabelBits)) return backoffStep(at.record);
  const auto stored = static_cast<uint64_t>(d);
  if (at.info.slotWidth != 0) {
    // locate() keeps every slot within the hash array.
    const uint64_t slots = 8 * at.record.startOrHash;
    const auto mask = static_cast<uint32_t>(at.info.endOrMask);
    const auto width = static_cast<uint32_t>(at.info.slotWidth);
    const uint64_t empty = lowBits(width);
    const uint64_t arcs = at.end - at.start;
    uint64_t slot = stored & mask;
    for (uint64_t k = 1; k <= uint64_t{mask} + 1; ++k) {
      const uint64_t value = readPackedBits(mWords[kHashes], slots + slot * width, width);
      if (value == empty) break;
      // A slot naming an arc past the state's own is read checked.
      const bool within = at.arcsWithin && value < arcs;
      const uint64_t arc = at.start + value;
      const uint64_t found = within ? readPackedBits(mWords[kLabels], arc * mLabelBits, mLabelBits)
                                    : field(kLabels, arc * mLabelBits, mLabelBits);
      if (found == stored) return this->found(arc, within);
      slot = (slot + k) & mask;
    }
    return backoffStep(at.record);
  }
  uint64_t low = at.start, high = at.end;
  while (high - low > kScanLength) {
    const uint64_t middle = low + (high - low) / 2;
    const uint64_t value = labelAt(at, middle);
    if (value == stored) return found(middle, at.arcsWithin);
    if (stored > value) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (uint64_t arc = low; arc < high; ++arc) {
    if (labelAt(at, arc) == stored) return found(arc, at.arcsWithin);
  }
  return backoffStep(at.record);
}

LmTransition RavixHashQuantLm::transition(int32_t label) {
  Lookup result = lookup(mCurrent, label);
  int32_t state = mState;
  float sum = 0;
  const uint64_t stateLimit = mBitCounts[kStates] / mRecordBits;
  for (uint64_t steps = 0; !result.found; ++steps) {
    sum += result.weight;
    if (result.nextState == state) return {sum, state, label};
    if (result.nextState == -1 || steps > stateLimit) return {kInfinity, -1, label};
    state = result.nextState;
    result = lookup(located(state), label);
  }
  return {sum + result.weight, result.nextState, label};
}

float RavixHashQuantLm::finalCost(int32_t state) {
  const Located at = locate(state);
  if (at.start >= at.end) return kInfinity;
  const uint32_t labelBits = mModel->mLabelBits;
  const int64_t label = static_cast<int64_t>(field(kLabels, at.start * labelBits, labelBits)) + mFirstLabel;
  if (label != mEndOfSentence) return kInfinity;
  return found(at.start, false).weight;
}

}  // namespace ravix
