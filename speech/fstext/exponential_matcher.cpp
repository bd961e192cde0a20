/*
 * Finds the arcs of a state that carry a given label, relying on the arcs being sorted by the
 * matched side. Find looks at the first arc, then probes at doubling positions, then bisects the
 * last gap, which keeps labels near the front cheap. SetState must come before Find, and Find
 * before Done, Value and Next. All of them share one arc iterator, whose position is the current
 * match, and an implicit self-loop for label 0 is delivered ahead of the real arcs.
 */
#include "ravix/fstext/exponential_matcher.h"

#include <algorithm>
#include <stdexcept>

namespace fst {

namespace {

constexpr uint32 kNoArcCache = kArcNoCache;

[[noreturn]] void badMatchType() { throw std::runtime_error("ExponentialMatcher: bad match type"); }

}  // namespace

ExponentialMatcher::ExponentialMatcher(const Fst<Arc>& fst, MatchType type)
    : fst_(fst.Copy()), type_(type), loop_(kNoLabel, 0, Arc::Weight::One(), kNoStateId) {
  // The loop has kNoLabel on the matched side and 0 on the other; matching on output therefore
  // swaps the two.
  if (type == MATCH_OUTPUT) {
    std::swap(loop_.ilabel, loop_.olabel);
  } else if (type != MATCH_INPUT && type != MATCH_NONE) {
    badMatchType();
  }
}

// The state and its arc iterator are not carried over, so a copy needs SetState before Find.
ExponentialMatcher::ExponentialMatcher(const ExponentialMatcher& matcher, bool safe)
    : fst_(matcher.fst_->Copy(safe)),
      type_(matcher.type_),
      loop_(matcher.loop_),
      currentLoop_(matcher.currentLoop_),
      exactMatch_(matcher.exactMatch_) {}

// Without `test` only properties already known are consulted, so the answer may be MATCH_UNKNOWN;
// arcs known to be unsorted give MATCH_NONE.
MatchType ExponentialMatcher::Type(bool test) const {
  if (type_ == MATCH_NONE) return type_;
  const uint64 sorted = type_ == MATCH_INPUT ? kILabelSorted : kOLabelSorted;
  const uint64 unsorted = type_ == MATCH_INPUT ? kNotILabelSorted : kNotOLabelSorted;
  const uint64 props = fst_->Properties(sorted | unsorted, test);
  if (props & sorted) return type_;
  if (props & unsorted) return MATCH_NONE;
  return MATCH_UNKNOWN;
}

void ExponentialMatcher::SetState(StateId s) {
  if (state_ == s) return;
  state_ = s;
  if (type_ == MATCH_NONE) badMatchType();
  arcs_ = std::make_unique<ArcIterator<Fst<Arc>>>(*fst_, s);
  arcs_->SetFlags(kNoArcCache, kNoArcCache);
  numArcs_ = fst_->NumArcs(s);
  loop_.nextstate = s;
}

// Moves the shared iterator as a side effect, so callers must seek again before they leave it as a
// result.
ExponentialMatcher::Label ExponentialMatcher::labelAt(size_t position) const {
  arcs_->Seek(position);
  return type_ == MATCH_INPUT ? arcs_->Value().ilabel : arcs_->Value().olabel;
}

// Leaves the iterator on the first arc of the run of the match label that
// holds `position`.
bool ExponentialMatcher::backUpFrom(size_t position) {
  while (position > 0 && labelAt(position - 1) == matchLabel_) --position;
  // The last comparison may have left the iterator on the arc just before the run.
  arcs_->Seek(position);
  return true;
}

// Label 0 matches the implicit loop and then the real 0 arcs; kNoLabel matches the real 0 arcs
// without the loop. On a miss the result is still true for label 0, because of the loop.
bool ExponentialMatcher::Find(Label label) {
  exactMatch_ = true;
  currentLoop_ = label == 0;
  matchLabel_ = label == kNoLabel ? 0 : label;
  arcs_->SetFlags(type_ == MATCH_INPUT ? kArcILabelValue : kArcOLabelValue, kArcValueFlags);
  if (numArcs_ == 0) return currentLoop_;
  const Label first = labelAt(0);
  if (matchLabel_ < first) return currentLoop_;
  if (matchLabel_ == first) return true;
  size_t low = 1;
  size_t probe = static_cast<size_t>(firstProbe_);
  // With labels 1 3 5 7 9 11, a first probe of 1 and label 7, positions 1 and 2 are too small and
  // 4 is too large, so the bisection covers 2 to 3 and hits 3. The first probe must be at least 1,
  // or doubling would not advance.
  while (probe < numArcs_) {
    const Label at = labelAt(probe);
    if (at == matchLabel_) return backUpFrom(probe);
    if (at > matchLabel_) break;
    low = probe;
    probe *= 2;
  }
  size_t high = std::min(probe, numArcs_);
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const Label at = labelAt(middle);
    if (at > matchLabel_) {
      high = middle;
    } else if (at == matchLabel_) {
      return backUpFrom(middle);
    } else {
      low = middle + 1;
    }
  }
  // Here `low` is the first arc with a larger label, or the end, so Done holds once the loop has
  // been passed.
  arcs_->Seek(low);
  return currentLoop_;
}

bool ExponentialMatcher::Done() const {
  if (currentLoop_) return false;
  if (arcs_->Done()) return true;
  if (!exactMatch_) return false;
  arcs_->SetFlags(type_ == MATCH_INPUT ? kArcILabelValue : kArcOLabelValue, kArcValueFlags);
  const Label label = type_ == MATCH_INPUT ? arcs_->Value().ilabel : arcs_->Value().olabel;
  return label != matchLabel_;
}

const ExponentialMatcher::Arc& ExponentialMatcher::Value() const {
  if (currentLoop_) return loop_;
  // Find and Done narrow the flags to the label alone; the whole arc has to be requested again
  // before it is returned.
  arcs_->SetFlags(kArcValueFlags, kArcValueFlags);
  return arcs_->Value();
}

void ExponentialMatcher::Next() {
  if (currentLoop_) {
    // The iterator stays put: Find already placed it where the real matches would begin.
    currentLoop_ = false;
  } else {
    arcs_->Next();
  }
}

}  // namespace fst
