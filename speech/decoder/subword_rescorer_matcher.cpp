/*
 * Matches subword pieces against an FST over whole words, acting as a matcher whose states stand
 * for partly spelled words. A state is a record of an FST state, the number of characters matched
 * and the range of arcs still possible; each further piece narrows that range by binary search.
 * After SetState, Find fills mArcs for one label by extending the spelling, completing a word,
 * taking epsilons or backing off. Records are created on demand and also hold the costs charged so
 * far. The search needs arcs sorted by label, with the words' texts in byte order as well.
 */
#include "ravix/decoder/subword_rescorer_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kSubwordRescorerMatcherSource = "decoder/subword_rescorer_matcher";
const char* const kUtilSource = "decoder/subword_rescorer_util";
constexpr float kSubwordInfinity = std::numeric_limits<float>::infinity();

uint64_t sortedProperty(fst::MatchType type) {
  return type == fst::MATCH_INPUT ? fst::kILabelSorted : fst::kOLabelSorted;
}

// The text from character `offset` on (empty past its end).
const char* tail(const std::string& text, size_t offset) {
  return text.c_str() + std::min(offset, text.size());
}

}  // namespace

SubwordMatcherBase::~SubwordMatcherBase() = default;

// An empty range (start equal to end) is allowed, as a state without arcs produces (0, 0).
SubwordRange::SubwordRange(int32_t s, int32_t e) : start(s), end(e) {
  if (e < s) {
    throw std::domain_error("Cannot construct a Range with invalid range start: " + std::to_string(s) +
                            " end: " + std::to_string(e));
  }
}

SubwordBackoffPolicy subwordBackoffPolicyOf(const std::string& text) {
  if (text == "backoff_to_start_state") return SubwordBackoffPolicy::BACKOFF_TO_START_STATE;
  if (text == "stay_in_current_state") return SubwordBackoffPolicy::STAY_IN_CURRENT_STATE;
  if (text == "follow_phi_labels") return SubwordBackoffPolicy::FOLLOW_PHI_LABELS;
  throw std::invalid_argument("Unknown subword backoff policy: " + text);
}

float logPlusCosts(float a, float b) {
  const float x = -a;
  const float y = -b;
  const float hi = std::max(x, y);
  const float lo = std::min(x, y);
  // With both costs infinite, lo - hi below would be NaN. Leaving early also makes infinity the
  // neutral start value for a sum: adding it to a cost returns that cost.
  if (lo == -kSubwordInfinity) return -hi;
  return -(hi + std::log1p(std::exp(lo - hi)));
}

PrefixLookupUtil::PrefixLookupUtil(boost::shared_ptr<const fst::StdFst> fst, fst::MatchType matchType,
                                   std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : mFst(std::move(fst)), mMatchType(matchType), mWordSymbols(std::move(wordSymbols)) {
  if (!mWordSymbols) throwRuntimeErrorAt("assertion \"!!mWordSymbolTable\" failed", kUtilSource, 96);
}

int32_t PrefixLookupUtil::labelOf(const fst::StdArc& arc) const {
  return mMatchType == fst::MATCH_INPUT ? arc.ilabel : arc.olabel;
}

std::string PrefixLookupUtil::wordText(const fst::StdArc& arc) const {
  return mWordSymbols->Find(labelOf(arc));
}

const fst::StdArc& PrefixLookupUtil::arc(int32_t state, int32_t index) const {
  fst::ArcIterator<fst::StdFst> it(*mFst, state);
  it.Seek(static_cast<size_t>(index));
  return it.Value();
}

// Returns the first arc in [begin, end) whose word, from offset on, is not below the piece, or end
// if there is none. The words in the range must share their first offset characters, or their
// tails would not be in order.
int32_t PrefixLookupUtil::lowerBound(int32_t state, int32_t begin, int32_t end, size_t offset,
                                     const std::string& piece) const {
  fst::ArcIterator<fst::StdFst> it(*mFst, state);
  while (begin < end) {
    const int32_t middle = begin + (end - begin) / 2;
    it.Seek(static_cast<size_t>(middle));
    if (std::strcmp(tail(wordText(it.Value()), offset), piece.c_str()) < 0) {
      begin = middle + 1;
    } else {
      end = middle;
    }
  }
  return begin;
}

// Returns the end of the run of words that continue with the piece. begin must already be the
// lowerBound, so that matches come first: for car, care, cat, dog and piece ca, the middle 2 (cat)
// matches, 3 (dog) does not, and the result is 3.
int32_t PrefixLookupUtil::upperBound(int32_t state, int32_t begin, int32_t end, size_t offset,
                                     const std::string& piece) const {
  fst::ArcIterator<fst::StdFst> it(*mFst, state);
  while (begin < end) {
    const int32_t middle = begin + (end - begin) / 2;
    it.Seek(static_cast<size_t>(middle));
    if (std::strncmp(tail(wordText(it.Value()), offset), piece.c_str(), piece.size()) == 0) {
      begin = middle + 1;
    } else {
      end = middle;
    }
  }
  return begin;
}

size_t SubwordRescorerMatcher::KeyHash::operator()(const SubwordStateRecord& r) const {
  return static_cast<size_t>(static_cast<uint32_t>(r.fstState) ^ static_cast<uint32_t>(r.prefixLength) ^
                             static_cast<uint32_t>(r.rangeStart) ^ static_cast<uint32_t>(r.rangeEnd));
}

// Costs are no part of the key. The hash must use no field that is not compared here, or equal
// records could land in different buckets.
bool SubwordRescorerMatcher::KeyEqual::operator()(const SubwordStateRecord& a, const SubwordStateRecord& b) const {
  return a.fstState == b.fstState && a.prefixLength == b.prefixLength && a.rangeStart == b.rangeStart &&
         a.rangeEnd == b.rangeEnd;
}

SubwordRescorerMatcher::SubwordRescorerMatcher(boost::shared_ptr<const fst::StdFst> fst, fst::MatchType matchType,
                                               int32_t failureLabel, int32_t wordEndLabel1, int32_t wordEndLabel2,
                                               std::shared_ptr<const std::vector<std::string>> subwords,
                                               std::shared_ptr<const fst::SymbolTable> givenSymbols,
                                               const std::string& accumulatorType, SubwordBackoffPolicy backoffPolicy)
    : fst::TrivialStateDescriber<int>(describerName()),
      mFst(std::move(fst)),
      mMatchType(matchType),
      mFailureLabel(failureLabel),
      mWordEndLabel1(wordEndLabel1),
      mWordEndLabel2(wordEndLabel2 < 1 ? wordEndLabel1 : wordEndLabel2),
      mSubwords(std::move(subwords)),
      mAccumulatorType(accumulatorType),
      mBackoffPolicy(backoffPolicy),
      mGivenSymbols(std::move(givenSymbols)) {
  if (mMatchType != fst::MATCH_INPUT && mMatchType != fst::MATCH_OUTPUT) {
    throwRuntimeErrorAt("assertion \"mMatchType == fst::MATCH_INPUT || mMatchType == fst::MATCH_OUTPUT\" failed",
                        kSubwordRescorerMatcherSource, 101);
  }
  if (!mFst || mFst->Start() == fst::kNoStateId) {
    throwRuntimeErrorAt("Underlying FST must have a start state.", kSubwordRescorerMatcherSource, 104);
  }
  const uint64_t true_prop = sortedProperty(mMatchType);
  // Passing false reads only the properties already recorded on the FST and computes nothing, so
  // an FST that happens to be sorted but is not marked so is rejected too.
  if (!mFst->Properties(true_prop, false)) {
    throwRuntimeErrorAt("assertion \"mFst->Properties(true_prop, false)\" failed", kSubwordRescorerMatcherSource, 108);
  }
  const fst::SymbolTable* own = mMatchType == fst::MATCH_INPUT ? mFst->InputSymbols() : mFst->OutputSymbols();
  if (own != nullptr) {
    // The FST's own symbols win over the given ones, which serve only when it has none.
    mWordSymbols.reset(own->Copy());
  } else {
    mWordSymbols = mGivenSymbols;
  }
  if (!mWordSymbols) throwRuntimeErrorAt("assertion \"!!mWordSymbolTable\" failed", kSubwordRescorerMatcherSource, 121);
  // With an empty list, the at() in findSubword throws for any piece label.
  if (!mSubwords) mSubwords = std::make_shared<const std::vector<std::string>>();
  mLookup = std::make_shared<const PrefixLookupUtil>(mFst, mMatchType, mWordSymbols);
  mStartState = wordStartState(mFst->Start(), 0.0f);
  mCurrentState = mStartState;
  if (accumulatorType == "tropical_plus") {
    mAccumulate = [](float a, float b) { return std::min(a, b); };
  } else if (accumulatorType == "log_plus") {
    mAccumulate = logPlusCosts;
  } else {
    throwRuntimeErrorAt("assertion \"accumulatorType == \"tropical_plus\" || accumulatorType == \"log_plus\"\" failed",
                        kSubwordRescorerMatcherSource, 125);
  }
}

// The copy shares the FST, symbols and lookup helper but starts its own record table, holding just
// the start state. State ids handed out by the original must not be used on it.
SubwordRescorerMatcher::SubwordRescorerMatcher(const SubwordRescorerMatcher& other)
    : fst::MatcherBase<fst::StdArc>(),
      SubwordMatcherBase(),
      fst::TrivialStateDescriber<int>(describerName()),
      mFst(other.mFst),
      mMatchType(other.mMatchType),
      mFailureLabel(other.mFailureLabel),
      mWordEndLabel1(other.mWordEndLabel1),
      mWordEndLabel2(other.mWordEndLabel2),
      mSubwords(other.mSubwords),
      mWordSymbols(other.mWordSymbols),
      mLookup(other.mLookup),
      mAccumulatorType(other.mAccumulatorType),
      mAccumulate(other.mAccumulate),
      mBackoffPolicy(other.mBackoffPolicy),
      mGivenSymbols(other.mGivenSymbols),
      mError(other.mError) {
  mStartState = wordStartState(mFst->Start(), 0.0f);
  mCurrentState = mStartState;
}

SubwordRescorerMatcher::~SubwordRescorerMatcher() = default;

SubwordRescorerMatcher* SubwordRescorerMatcher::Copy(bool) const { return new SubwordRescorerMatcher(*this); }

fst::MatchType SubwordRescorerMatcher::Type(bool) const { return mMatchType; }

uint64_t SubwordRescorerMatcher::Properties(uint64_t props) const { return mError ? props | fst::kError : props; }

int32_t SubwordRescorerMatcher::numArcs(int32_t fstState) const {
  return static_cast<int32_t>(mFst->NumArcs(fstState));
}

// Ids are indices into mRecords, so records are never removed or reordered. When the key is
// already known, the stored costs stay and those of the new record are dropped.
int32_t SubwordRescorerMatcher::findOrAdd(const SubwordStateRecord& record) {
  const auto found = mStateIdLookup.find(record);
  if (found != mStateIdLookup.end()) return found->second;
  const int32_t id = static_cast<int32_t>(mRecords.size());
  mRecords.push_back(std::make_unique<SubwordStateRecord>(record));
  mStateIdLookup.emplace(record, id);
  return id;
}

int32_t SubwordRescorerMatcher::wordStartState(int32_t fstState, float baseCost) {
  const SubwordRange range(0, numArcs(fstState));
  return findOrAdd({fstState, 0, range.start, range.end, baseCost, 0.0f});
}

void SubwordRescorerMatcher::SetState(int32_t state) {
  if (state < 0 || static_cast<size_t>(state) >= mRecords.size()) {
    throwRuntimeErrorAt("Got state " + std::to_string(state) + " but the table only has states up to id " +
                            std::to_string(static_cast<int64_t>(mRecords.size()) - 1) + ".",
                        kSubwordRescorerMatcherSource, 187);
  }
  mCurrentState = state;
}

float SubwordRescorerMatcher::finalCost(int32_t state) const {
  const SubwordStateRecord& r = record(state);
  // Inside a word no path may end; the word has to be completed first.
  if (r.prefixLength > 0) return kSubwordInfinity;
  return mFst->Final(r.fstState).Value();
}

void SubwordRescorerMatcher::addCompletion(const SubwordStateRecord& from, const fst::StdArc& arc) {
  const float w = arc.weight.Value();
  const int32_t next = wordStartState(arc.nextstate, from.baseCost + w);
  // Takes back the look-ahead already charged for the spelled part, so that the word as a whole
  // costs exactly its arc weight w.
  mArcs.emplace_back(0, 0, fst::TropicalWeight(w - from.lookAheadCost), next);
}

void SubwordRescorerMatcher::findEpsilon(const SubwordStateRecord& r) {
  if (r.prefixLength != 0) return;
  fst::ArcIterator<fst::StdFst> it(*mFst, r.fstState);
  for (int32_t i = r.rangeStart; i < r.rangeEnd; ++i) {
    it.Seek(static_cast<size_t>(i));
    const int32_t label = mLookup->labelOf(it.Value());
    // Sorted labels put negative ones first, then the epsilons, then the words, so the first
    // positive label ends the scan.
    if (label > 0) break;
    if (label == 0) addCompletion(r, it.Value());
  }
}

void SubwordRescorerMatcher::findWordEnd(const SubwordStateRecord& r) {
  fst::ArcIterator<fst::StdFst> it(*mFst, r.fstState);
  for (int32_t i = r.rangeStart; i < r.rangeEnd; ++i) {
    it.Seek(static_cast<size_t>(i));
    // All words in the range share the spelled prefix, so one of exactly that length is the
    // finished word. It sorts ahead of its extensions, as car does before care, which is why the
    // first longer word ends the loop.
    if (mLookup->wordText(it.Value()).size() != static_cast<size_t>(r.prefixLength)) break;
    addCompletion(r, it.Value());
  }
}

void SubwordRescorerMatcher::findSubword(const SubwordStateRecord& r, int32_t label) {
  const std::string& piece = mSubwords->at(static_cast<size_t>(label));
  int32_t end = numArcs(r.fstState);
  if (r.rangeEnd >= 0) end = std::min(end, r.rangeEnd);
  int32_t begin = std::max(r.rangeStart, 0);
  if (piece.empty() || begin >= end) return;
  fst::ArcIterator<fst::StdFst> it(*mFst, r.fstState);
  if (r.prefixLength == 0) {
    // At a word start the range covers all arcs of the state, so those with negative labels are
    // skipped before the search.
    for (; begin < end; ++begin) {
      it.Seek(static_cast<size_t>(begin));
      if (mLookup->labelOf(it.Value()) >= 0) break;
    }
  }
  const size_t offset = static_cast<size_t>(r.prefixLength);
  const int32_t lower = mLookup->lowerBound(r.fstState, begin, end, offset, piece);
  if (lower >= end) return;
  it.Seek(static_cast<size_t>(lower));
  // lowerBound only promises a word not below the piece: for co among car, cat and dog it lands on
  // dog. Without this check such a word would count as a match.
  if (std::strncmp(tail(mLookup->wordText(it.Value()), offset), piece.c_str(), piece.size()) != 0) return;
  const int32_t upper = mLookup->upperBound(r.fstState, lower, end, offset, piece);
  if (upper <= lower) return;
  SubwordStateRecord next{r.fstState, r.prefixLength + static_cast<int32_t>(piece.size()), lower, upper, r.baseCost,
                          0.0f};
  // A known record already has its look-ahead cost, which saves the scan over the whole range.
  const auto known = mStateIdLookup.find(next);
  int32_t id;
  if (known != mStateIdLookup.end()) {
    id = known->second;
    next.lookAheadCost = mRecords[static_cast<size_t>(id)]->lookAheadCost;
  } else {
    float total = kSubwordInfinity;
    size_t longest = 0;
    for (int32_t i = lower; i < upper; ++i) {
      it.Seek(static_cast<size_t>(i));
      total = mAccumulate(total, it.Value().weight.Value());
      longest = std::max(longest, mLookup->wordText(it.Value()).size());
    }
    // Charges the accumulated cost in proportion to how much of the longest word is spelled. For
    // care at cost 4 and cat at 3 under tropical_plus, ca gives 3 * 2 / 4 = 1.5. Then re leaves
    // only care and gives 4 * 4 / 4 = 4.
    next.lookAheadCost = total * static_cast<float>(next.prefixLength) / static_cast<float>(longest);
    id = findOrAdd(next);
  }
  // Only the change in look-ahead goes on the arc, so the pieces of a word add up: 1.5 for ca,
  // then 2.5 for re, and 0 on completion.
  mArcs.emplace_back(label, label, fst::TropicalWeight(next.lookAheadCost - r.lookAheadCost), id);
}

void SubwordRescorerMatcher::backoff(const SubwordStateRecord& r) {
  // A failure label of -1 turns this branch off. If the state has no arc with the failure label,
  // control falls through to the return to the start state below.
  if (mBackoffPolicy == SubwordBackoffPolicy::FOLLOW_PHI_LABELS && mFailureLabel != -1) {
    for (fst::ArcIterator<fst::StdFst> it(*mFst, r.fstState); !it.Done(); it.Next()) {
      const fst::StdArc& arc = it.Value();
      if (arc.ilabel < mFailureLabel) continue;
      if (arc.ilabel > mFailureLabel) break;
      const float w = arc.weight.Value();
      const SubwordRange range(0, numArcs(arc.nextstate));
      const int32_t next = findOrAdd({arc.nextstate, 0, range.start, range.end, r.baseCost - r.lookAheadCost + w, w});
      mArcs.emplace_back(0, 0, fst::TropicalWeight(w), next);
    }
    if (!mArcs.empty()) return;
  }
  // Cancels the costs held in the record: a base of 5 and a look-ahead of 1.5 give -6.5.
  const float cost = -(r.baseCost + r.lookAheadCost);
  if (mBackoffPolicy == SubwordBackoffPolicy::STAY_IN_CURRENT_STATE) {
    const auto it = mStateIdLookup.find(r);
    if (it == mStateIdLookup.end())
      throwRuntimeErrorAt("assertion \"it != mStateIdLookup.end()\" failed", kSubwordRescorerMatcherSource, 490);
    mArcs.emplace_back(0, 0, fst::TropicalWeight(cost), it->second);
    return;
  }
  mArcs.emplace_back(0, 0, fst::TropicalWeight(cost), mStartState);
}

// Replaces the results of the previous call. The answer is true for every label that does not
// throw, because backoff leaves at least one arc; a true result therefore does not mean that the
// label itself matched, and a backoff arc shows by its label 0.
bool SubwordRescorerMatcher::Find(int32_t label) {
  mArcs.clear();
  mCursor = 0;
  // A copy: the record table may grow (and move nothing, but stay safe).
  const SubwordStateRecord r = record(mCurrentState);
  if (label == 0) {
    findEpsilon(r);
  } else if (isWordEnd(label)) {
    findWordEnd(r);
  } else if (label < 1) {
    throw std::runtime_error("negative arc support is not implemented yet");
  } else {
    findSubword(r, label);
  }
  if (mArcs.empty()) backoff(r);
  mCursor = 0;
  return true;
}

}  // namespace ravix
