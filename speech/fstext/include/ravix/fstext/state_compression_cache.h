// The state cache of the decoding graph's lazy FSTs (the HCL o G
// composition and the replace FST of G). Two layers:
//
//  - CacheBaseImpl: a state cache in the manner of the FST library's, with
//    a read-only static prefix of states (a loaded HCLG cache) that is
//    always complete and never collected;
//  - StateCompressionCacheImpl: maps the owning FST's state ids to cache
//    indices; ids below a threshold map to themselves, larger ones get
//    consecutive indices in first-use order.
//
// The FST library has class templates named CacheState and CacheBaseImpl
// of its own, so this cache's layers live in fst::sccache.
#pragma once

#include <fst/cache.h>
#include <fst/fst.h>
#include <fst/log.h>
#include <fst/properties.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ravix_export.h"

namespace fst {
namespace sccache {

constexpr uint32_t kCacheFinal = 0x01;
constexpr uint32_t kCacheArcs = 0x02;
constexpr uint32_t kCacheRecent = 0x04;
constexpr uint32_t kCacheProtect = 0x08;
constexpr uint32_t kCacheModified = 0x10;

// Bytes a state counts for, and per arc of its arcs' capacity.
constexpr size_t kStateBytes = 40;
constexpr size_t kArcBytes = 16;
// The smallest collection limit, and the fraction collection keeps.
constexpr size_t kMinCacheLimit = 8096;
constexpr float kCacheFraction = 0.666f;

struct RAVIX_API CacheState {
  using Arc = StdArc;
  using Weight = Arc::Weight;

  Weight final_ = Weight::Zero();
  std::vector<Arc> arcs_;
  uint64_t niepsilons_ = 0;
  uint64_t noepsilons_ = 0;
  uint32_t flags_ = 0;
  int32_t ref_count_ = 0;

  void Reset() {
    final_ = Weight::Zero();
    arcs_.clear();
    niepsilons_ = 0;
    noepsilons_ = 0;
    flags_ = 0;
    ref_count_ = 0;
  }
  size_t Bytes() const { return kStateBytes + kArcBytes * arcs_.capacity(); }
};

// The replace FST's cache state: one more value of the replace FST's own.
struct RAVIX_API ReplaceCacheState : CacheState {
  int32_t extra_ = 0;

  void Reset() {
    CacheState::Reset();
    extra_ = 0;
  }
  void SetExtra(int32_t value) {
    extra_ = value;
    flags_ |= kCacheModified;
  }
};

// Fully expanded states of a loaded HCLG cache, by composition state id.
using StaticComposeCache = std::vector<const CacheState*>;

// Keeps at most one spare state for the next allocation.
template <class State>
class DefaultCacheStateAllocator {
 public:
  State* Allocate() {
    if (!spare_) return new State();
    State* state = spare_.release();
    state->Reset();
    return state;
  }
  void Free(State* state) { spare_.reset(state); }
  bool HasSpare() const { return spare_ != nullptr; }

 private:
  std::unique_ptr<State> spare_;
};

template <class State>
class CacheBaseImpl : public internal::FstImpl<StdArc> {
 public:
  using Arc = StdArc;
  using Weight = Arc::Weight;
  using StateId = Arc::StateId;
  using StaticStates = std::vector<const State*>;

  // `staticStates` (may be null) stays its provider's and must outlive the
  // cache and its copies.
  explicit CacheBaseImpl(const CacheOptions& options, const StaticStates* staticStates = nullptr)
      : cache_gc_(options.gc),
        cache_limit_(options.gc_limit > 0 && options.gc_limit < kMinCacheLimit ? kMinCacheLimit : options.gc_limit),
        static_(staticStates),
        nstatic_(staticStates ? static_cast<StateId>(staticStates->size()) : 0),
        nknown_states_(nstatic_),
        min_unexpanded_state_id_(nstatic_) {}

  // A copy with the cache preserved: the dynamic states and the first-state
  // slot are copied, the static prefix is shared.
  CacheBaseImpl(const CacheBaseImpl& other)
      : internal::FstImpl<Arc>(other),
        cache_start_(other.cache_start_),
        expanded_states_(other.expanded_states_),
        cache_states_(other.cache_states_),
        cache_gc_(other.cache_gc_),
        // The copied states are listed for collection, so their bytes count.
        cache_size_(other.cache_size_),
        cache_limit_(other.cache_limit_),
        protect_(other.protect_),
        static_(other.static_),
        nstatic_(other.nstatic_),
        nknown_states_(other.nknown_states_),
        min_unexpanded_state_id_(other.min_unexpanded_state_id_),
        cache_first_state_id_(other.cache_first_state_id_),
        start_index_(other.start_index_) {
    // The original's open iterators do not hold the copies.
    const auto copyOf = [](const State& state) {
      State* copy = new State(state);
      copy->ref_count_ = 0;
      return copy;
    };
    if (other.cache_first_state_) cache_first_state_.reset(copyOf(*other.cache_first_state_));
    states_.reserve(other.states_.size());
    for (const State* state : other.states_) states_.push_back(state ? copyOf(*state) : nullptr);
  }
  CacheBaseImpl& operator=(const CacheBaseImpl&) = delete;

  ~CacheBaseImpl() override {
    for (State* state : states_) delete state;
  }

  StateId StaticCount() const { return nstatic_; }
  StateId NumKnownStates() const { return nknown_states_; }
  StateId StartIndex() const { return start_index_; }
  size_t CacheSize() const { return cache_size_; }
  size_t CacheLimit() const { return cache_limit_; }
  bool CacheGc() const { return cache_gc_; }

  const State* GetState(StateId i) const {
    if (i < nstatic_) return (*static_)[static_cast<size_t>(i)];
    if (i == cache_first_state_id_) return cache_first_state_.get();
    const size_t slot = static_cast<size_t>(i - nstatic_);
    return slot < states_.size() ? states_[slot] : nullptr;
  }

  // The error property counts as a known (unset) start.
  bool HasStart() {
    if (!cache_start_ && Properties(kError)) cache_start_ = true;
    return cache_start_;
  }

  bool HasFinal(StateId i) { return IsCached(i, kCacheFinal); }
  bool HasArcs(StateId i) { return IsCached(i, kCacheArcs); }

  void SetFinal(StateId i, Weight weight) {
    State* state = ExtendState(i);
    state->final_ = weight;
    state->flags_ |= kCacheFinal | kCacheRecent | kCacheModified;
  }

  void PushArc(StateId i, const Arc& arc) {
    State* state = ExtendState(i);
    const Arc* previous = state->arcs_.empty() ? nullptr : &state->arcs_.back();
    const uint64 known = internal::FstImpl<Arc>::Properties();
    SetProperties(AddArcProperties(known, i, arc, previous));
    state->arcs_.push_back(arc);
  }

  // Completes the arcs pushed for `i`.
  void SetArcs(StateId i) {
    State* state = ExtendState(i);
    const bool wasProtected = (state->flags_ & kCacheProtect) != 0;
    for (const Arc& arc : state->arcs_) {
      if (arc.ilabel == 0) ++state->niepsilons_;
      if (arc.olabel == 0) ++state->noepsilons_;
      if (arc.nextstate >= nknown_states_) nknown_states_ = arc.nextstate + 1;
    }
    SetExpandedState(i);
    state->flags_ |= kCacheArcs | kCacheRecent | kCacheModified;
    if (cache_gc_ && !wasProtected && i != cache_first_state_id_) {
      cache_size_ += kArcBytes * state->arcs_.capacity();
      if (cache_size_ > cache_limit_) GC(i, false);
    }
  }

  size_t NumArcs(StateId i) const { return GetState(i)->arcs_.size(); }
  size_t NumInputEpsilons(StateId i) const { return GetState(i)->niepsilons_; }
  size_t NumOutputEpsilons(StateId i) const { return GetState(i)->noepsilons_; }
  Weight Final(StateId i) const { return GetState(i)->final_; }

  // The iterator holds the state against collection while it lives.
  void InitArcIterator(StateId i, ArcIteratorData<Arc>* data) const {
    const State* state = GetState(i);
    data->base = nullptr;
    data->narcs = state->arcs_.size();
    data->arcs = state->arcs_.empty() ? nullptr : state->arcs_.data();
    // Static states are shared read-only by every composition made from
    // them (and by their threads) and never collected: no count on them.
    if (i < nstatic_) {
      data->ref_count = nullptr;
      return;
    }
    data->ref_count = const_cast<int*>(&state->ref_count_);
    ++*data->ref_count;
  }

  void SetExpandedState(StateId i) {
    if (i < nstatic_ || i < min_unexpanded_state_id_) return;
    const size_t bit = static_cast<size_t>(i - nstatic_);
    if (bit >= expanded_states_.size()) expanded_states_.resize(bit + 1, false);
    expanded_states_[bit] = true;
  }

  bool ExpandedState(StateId i) const {
    if (i < nstatic_) return true;
    const size_t bit = static_cast<size_t>(i - nstatic_);
    return bit < expanded_states_.size() && expanded_states_[bit];
  }

  void UpdateNumKnownStates(StateId next) {
    if (next >= nknown_states_) nknown_states_ = next + 1;
  }

  StateId MinUnexpandedState() {
    while (min_unexpanded_state_id_ < nstatic_ + static_cast<StateId>(expanded_states_.size()) &&
           expanded_states_[static_cast<size_t>(min_unexpanded_state_id_ - nstatic_)]) {
      ++min_unexpanded_state_id_;
    }
    return min_unexpanded_state_id_;
  }

  // The state for dynamic index `i`, made when it is not there yet.
  State* ExtendState(StateId i);

  // Frees states until the cache is within the limit's fraction: not the
  // current one, none under an open iterator, and (unless `freeRecent`)
  // none visited since the last collection.
  void GC(StateId current, bool freeRecent);

 protected:
  // For the owner's start computation.
  void SetStartIndex(StateId i) {
    start_index_ = i;
    cache_start_ = true;
    if (i >= nknown_states_) nknown_states_ = i + 1;
  }

 private:
  bool IsCached(StateId i, uint32_t flag) {
    if (i < nstatic_) return true;
    State* state = const_cast<State*>(GetState(i));
    if (state == nullptr || (state->flags_ & flag) == 0) return false;
    state->flags_ |= kCacheRecent;
    return true;
  }
  State* NewState() {
    State* state = allocator_.Allocate();
    if (protect_) state->flags_ |= kCacheProtect;
    return state;
  }
  void LogGc(const char* stage, bool freeRecent) const {
    VLOG(2) << "CacheImpl: " << stage << " GC: object = " << Type() << "(" << this
            << "), free recently cached = " << freeRecent << ", cache size = " << cache_size_
            << ", cache frac = " << kCacheFraction << ", cache limit = " << cache_limit_ << "\n";
  }

  bool cache_start_ = false;
  std::vector<bool> expanded_states_;
  std::vector<StateId> cache_states_;
  bool cache_gc_;
  size_t cache_size_ = 0;
  size_t cache_limit_;
  bool protect_ = false;
  const StaticStates* static_;
  StateId nstatic_;
  StateId nknown_states_;
  StateId min_unexpanded_state_id_;
  StateId cache_first_state_id_ = kNoStateId;
  std::unique_ptr<State> cache_first_state_;
  DefaultCacheStateAllocator<State> allocator_;
  std::vector<State*> states_;
  StateId start_index_ = kNoStateId;
};

template <class State>
State* CacheBaseImpl<State>::ExtendState(StateId i) {
  if (i == cache_first_state_id_) return cache_first_state_.get();
  const bool slotFree = cache_first_state_ ? cache_first_state_->ref_count_ == 0 &&
                                                 (cache_first_state_->flags_ & kCacheProtect) == 0
                                           : cache_limit_ == 0;
  if (slotFree) {
    if (cache_first_state_) allocator_.Free(cache_first_state_.release());
    cache_first_state_id_ = i;
    cache_first_state_.reset(NewState());
    return cache_first_state_.get();
  }
  const StateId last = std::max(i, cache_first_state_id_);
  const size_t needed = static_cast<size_t>(last - nstatic_) + 1;
  if (states_.size() < needed) states_.resize(needed, nullptr);
  State*& slot = states_[static_cast<size_t>(i - nstatic_)];
  if (slot != nullptr) return slot;
  slot = NewState();
  State* state = slot;
  if (cache_first_state_) {
    State* first = cache_first_state_.release();
    states_[static_cast<size_t>(cache_first_state_id_ - nstatic_)] = first;
    if (cache_gc_ && (first->flags_ & kCacheProtect) == 0) {
      cache_states_.push_back(cache_first_state_id_);
      cache_size_ += first->Bytes();
    }
    cache_first_state_id_ = kNoStateId;
    cache_limit_ = kMinCacheLimit;
  }
  if (cache_gc_ && !protect_) {
    cache_states_.push_back(i);
    cache_size_ += kStateBytes;
    if (cache_size_ > cache_limit_) GC(i, false);
  }
  return state;
}

template <class State>
void CacheBaseImpl<State>::GC(StateId current, bool freeRecent) {
  if (!cache_gc_) return;
  LogGc("Enter", freeRecent);
  size_t target = static_cast<size_t>(static_cast<float>(cache_limit_) * kCacheFraction);
  std::vector<StateId> kept;
  kept.reserve(cache_states_.size());
  for (const StateId i : cache_states_) {
    State*& slot = states_[static_cast<size_t>(i - nstatic_)];
    State* state = slot;
    const bool keep = cache_size_ <= target || state->ref_count_ != 0 ||
                      (!freeRecent && (state->flags_ & kCacheRecent) != 0) || i == current;
    if (keep) {
      state->flags_ &= ~kCacheRecent;
      kept.push_back(i);
      continue;
    }
    cache_size_ -= state->Bytes();
    allocator_.Free(state);
    slot = nullptr;
  }
  cache_states_.swap(kept);
  if (!freeRecent && cache_size_ > target) {
    GC(current, true);
  } else if (target > 0) {
    while (cache_size_ > target) {
      cache_limit_ *= 2;
      target *= 2;
    }
  } else if (cache_size_ > 0) {
    FSTERROR() << "CacheImpl:GC: Unable to free all cached states";
  }
  LogGc("Exit", freeRecent);
}

}  // namespace sccache

// The upper layer: the owning FST's state ids become cache indices.
template <class State>
class StateCompressionCacheImpl : public sccache::CacheBaseImpl<State> {
 public:
  using Base = sccache::CacheBaseImpl<State>;
  using StateId = typename Base::StateId;

  // No static cache: every id is its own index.
  static constexpr StateId kNoCompression = 2147483647;
  static constexpr size_t kInitialBuckets = 4093;
  static constexpr float kMaxLoadFactor = 0.3f;

  explicit StateCompressionCacheImpl(const CacheOptions& options,
                                     const typename Base::StaticStates* staticStates = nullptr)
      : Base(options, staticStates), index_of_(kInitialBuckets) {
    index_of_.max_load_factor(kMaxLoadFactor);
  }
  StateCompressionCacheImpl(const StateCompressionCacheImpl&) = default;
  StateCompressionCacheImpl& operator=(const StateCompressionCacheImpl&) = delete;

  void SetCompressionThreshold(StateId threshold) { threshold_ = threshold; }
  StateId CompressionThreshold() const { return threshold_; }

  StateId CacheIndex(StateId s) {
    if (s < threshold_) return s;
    if (s == memo_id_) return memo_index_;
    const StateId candidate = threshold_ + static_cast<StateId>(ids_.size());
    const auto inserted = index_of_.emplace(s, candidate);
    if (inserted.second) ids_.push_back(s);
    memo_id_ = s;
    memo_index_ = inserted.first->second;
    return memo_index_;
  }

  // The FST id of a cache index.
  StateId StateIdOf(StateId index) const {
    if (index < threshold_) return index;
    return ids_.at(static_cast<size_t>(index - threshold_));
  }
  size_t NumCompressedIds() const { return ids_.size(); }

  void SetStart(StateId id) {
    start_id_ = id;
    Base::SetStartIndex(CacheIndex(id));
  }
  StateId StartId() const { return start_id_; }

 private:
  StateId threshold_ = kNoCompression;
  std::unordered_map<StateId, StateId> index_of_;
  std::vector<StateId> ids_;
  StateId start_id_ = kNoStateId;
  StateId memo_id_ = kNoStateId;
  StateId memo_index_ = kNoStateId;
};

// The owners' state iterator: states up to the known count, expanding
// unexpanded ones (by reading their arcs) until no new state appears.
template <class FST, class Impl>
class StateCompressionCacheStateIterator : public StateIteratorBase<typename FST::Arc> {
 public:
  using StateId = typename FST::Arc::StateId;

  StateCompressionCacheStateIterator(const FST& fst, Impl* impl) : fst_(fst), impl_(impl) { fst_.Start(); }

  bool Done() const final {
    if (s_ < impl_->NumKnownStates()) return false;
    for (StateId u = impl_->MinUnexpandedState(); u < impl_->NumKnownStates(); u = impl_->MinUnexpandedState()) {
      ArcIterator<FST> arcs(fst_, impl_->StateIdOf(u));
      for (; !arcs.Done(); arcs.Next()) impl_->UpdateNumKnownStates(arcs.Value().nextstate);
      impl_->SetExpandedState(u);
      if (s_ < impl_->NumKnownStates()) return false;
    }
    return true;
  }
  StateId Value() const final { return s_; }
  void Next() final { ++s_; }
  void Reset() final { s_ = 0; }

 private:
  const FST& fst_;
  Impl* impl_;
  StateId s_ = 0;
};

extern template class RAVIX_API sccache::CacheBaseImpl<sccache::CacheState>;
extern template class RAVIX_API sccache::CacheBaseImpl<sccache::ReplaceCacheState>;
extern template class RAVIX_API StateCompressionCacheImpl<sccache::CacheState>;
extern template class RAVIX_API StateCompressionCacheImpl<sccache::ReplaceCacheState>;

}  // namespace fst
