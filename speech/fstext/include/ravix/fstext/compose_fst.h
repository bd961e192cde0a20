// The lazy composition HCL o G over the state-compression cache. The
// composition algorithm (expansion by the matcher of the chosen side, the
// filter's say over each matched pair, start and final states, match-type
// selection) is the FST library's; the states live in the compression
// cache, which can start from a loaded, read-only set of expanded states.
// Each composition counts the static states whose arcs were asked for and
// the states it expanded itself, and describes a state by its two operand
// states.
//
// The FST library has class templates named ComposeFst, ComposeFstImplBase
// and ComposeFstImpl of its own, so these live in fst::sccache.
#pragma once

#include <fst/compose.h>
#include <fst/fst.h>
#include <fst/log.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "fst/adapt/state_description.h"
#include "ravix/fstext/compose_state_tables.h"
#include "ravix/fstext/lookahead_filter.h"
#include "ravix/fstext/state_compression_cache.h"

namespace fst {

// Describes state `s` of `fst` when there is an FST and it can describe its
// states; returns whether it did.
inline bool DescribeState(const Fst<StdArc>* fst, StdArc::StateId s, const SymbolTable* symbols,
                          StateDescription* description) {
  // A null `fst` gives false and leaves `description` untouched; the check must come first because
  // the overload called here takes a reference.
  return fst != nullptr && DescribeState(*fst, s, symbols, description);
}

using ComposeCacheImpl = StateCompressionCacheImpl<sccache::CacheState>;

namespace sccache {

// The library's composition options and the static cache (shared
// read-only, must outlive the composition and its copies).
template <class M1, class M2, class Filter, class StateTable>
struct ComposeFstOptions : ComposeFstImplOptions<M1, M2, Filter, StateTable> {
  // Static states hold the ids from 0 up to the cache's size, so the state table must hand out the
  // same ids for them and number new states after them. RuntimeComposeStateTable does so: with
  // 1000 cached tuples its first new state is 1000. A plain dense table would start again at 0.
  // Null means no static states.
  const StaticComposeCache* static_cache = nullptr;
  int static_cache_size = INT_MAX;
};

// The name of a match type in the composition's log.
inline const char* matchTypeName(MatchType type) {
  switch (type) {
    case MATCH_INPUT:
      return "input";
    case MATCH_OUTPUT:
      return "output";
    case MATCH_BOTH:
      return "both";
    case MATCH_NONE:
      return "none";
    default:
      return "unknown";
  }
}

// Caching half of the composition, free of matcher and filter types. Each query first looks in the
// cache and calls a virtual (Expand, ComputeStart, ComputeFinal) only for what is missing. Two
// numberings meet here: `s` is the composition's state id, known to the state table, while `i` =
// CacheIndex(s) is the state's place in the cache. The virtuals take `s`; the inherited cache
// methods take `i`.
class ComposeFstImplBase : public ComposeCacheImpl, public StateDescriber<int> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  ComposeFstImplBase(const Fst<Arc>& fst1, const Fst<Arc>& fst2, const CacheOptions& options,
                     const StaticComposeCache* staticCache, int staticCacheSize)
      : ComposeCacheImpl(options, staticCache) {
    SetCompressionThreshold(staticCacheSize);
    // One flag per static state. Without a static cache the vector is empty, so the range test in
    // InitArcIterator fails for every state and nothing is counted.
    static_requested_.assign(staticCache ? staticCache->size() : 0, false);
    VLOG(2) << "ComposeFst(" << this << "): Begin";
    SetType("compose");
    // The labels matched between the operands must mean the same on both sides. A mismatch only
    // sets kError; construction goes on, so callers have to check that property.
    if (!CompatSymbols(fst2.InputSymbols(), fst1.OutputSymbols())) {
      FSTERROR() << "ComposeFst: output symbol table of 1st argument "
                 << "does not match input symbol table of 2nd argument";
      SetProperties(kError, kError);
    }
    SetInputSymbols(fst1.InputSymbols());
    SetOutputSymbols(fst2.OutputSymbols());
  }
  ComposeFstImplBase(const ComposeFstImplBase&) = default;
  ComposeFstImplBase& operator=(const ComposeFstImplBase&) = delete;

  virtual ComposeFstImplBase* Copy() const = 0;

  StateId Start() {
    if (!HasStart()) {
      const StateId start = ComputeStart();
      if (start != kNoStateId) SetStart(start);
    }
    return StartId();
  }
  // The weight is computed from the state id but stored under the cache index, so ComputeFinal
  // runs only while the cache has no final weight for the state.
  Weight Final(StateId s) {
    const StateId i = CacheIndex(s);
    if (!HasFinal(i)) SetFinal(i, ComputeFinal(s));
    return ComposeCacheImpl::Final(i);
  }
  size_t NumArcs(StateId s) { return ComposeCacheImpl::NumArcs(expanded(s)); }
  size_t NumInputEpsilons(StateId s) { return ComposeCacheImpl::NumInputEpsilons(expanded(s)); }
  size_t NumOutputEpsilons(StateId s) { return ComposeCacheImpl::NumOutputEpsilons(expanded(s)); }

  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) {
    // Counts a static state the first time its arcs are asked for. With three static states,
    // requests for 1, 1, 2 and 5 leave the counter at 2: the second 1 is already flagged and 5 is
    // out of range.
    if (s >= 0 && static_cast<size_t>(s) < static_requested_.size() && !static_requested_[static_cast<size_t>(s)]) {
      static_requested_[static_cast<size_t>(s)] = true;
      ++static_states_requested_;
    }
    const StateId i = CacheIndex(s);
    // `i` is used again after Expand, so expansion must leave `s` at the same cache index.
    if (!HasArcs(i)) {
      Expand(s);
      ++expansions_;
    }
    ComposeCacheImpl::InitArcIterator(i, data);
  }

  // Distinct static states whose arcs were asked for.
  uint64_t staticStatesRequested() const { return static_states_requested_; }
  // States this composition expanded itself.
  uint64_t expansions() const { return expansions_; }

 protected:
  // Must push all arcs of `s` into the cache and then mark them complete with SetArcs, since
  // callers read the cache straight afterwards.
  virtual void Expand(StateId s) = 0;
  virtual StateId ComputeStart() = 0;
  virtual Weight ComputeFinal(StateId s) = 0;

 private:
  // Arc and epsilon counts are known only once the arcs exist, so this expands `s` when needed and
  // returns the cache index to read them from.
  StateId expanded(StateId s) {
    const StateId i = CacheIndex(s);
    if (!HasArcs(i)) Expand(s);
    return i;
  }

  std::vector<bool> static_requested_;
  uint64_t static_states_requested_ = 0;
  uint64_t expansions_ = 0;
};

template <class M1, class M2, class Filter, class StateTable>
class ComposeFstImpl : public ComposeFstImplBase {
 public:
  using Options = ComposeFstOptions<M1, M2, Filter, StateTable>;
  using FilterState = typename Filter::FilterState;
  using StateTuple = typename StateTable::StateTuple;

  // Takes over the filter (with the matchers it holds) and the state table.
  ComposeFstImpl(const Fst<Arc>& fst1, const Fst<Arc>& fst2, const Options& options)
      : ComposeFstImplBase(fst1, fst2, CacheOptions(options.gc, options.gc_limit), options.static_cache,
                           options.static_cache_size),
        filter_(options.filter ? options.filter : newFilter(fst1, fst2, options)),
        matcher1_(filter_->GetMatcher1()),
        matcher2_(filter_->GetMatcher2()),
        fst1_(matcher1_->GetFst()),
        fst2_(matcher2_->GetFst()),
        state_table_(options.state_table ? options.state_table : new StateTable(fst1_, fst2_)) {
    // Settles which side looks up labels before any state is expanded. MATCH_NONE becomes kError,
    // as a constructor has no result to report it with.
    SetMatchType();
    VLOG(2) << "ComposeFst(" << this << "): Match type: " << matchTypeName(match_type_);
    if (match_type_ == MATCH_NONE) SetProperties(kError, kError);
    // Passing false takes only properties already known, so neither operand is traversed here. The
    // matchers adjust them, ComposeProperties combines them and the filter has the last word.
    const uint64 props1 = matcher1_->Properties(fst1.Properties(kFstProperties, false));
    const uint64 props2 = matcher2_->Properties(fst2.Properties(kFstProperties, false));
    SetProperties(filter_->Properties(ComposeProperties(props1, props2)), kCopyProperties);
    if (state_table_->Error()) SetProperties(kError, kError);
    VLOG(2) << "ComposeFst(" << this << "): Initialized";
  }

  // The cache with its states, the counters and properties are copied; the
  // filter (and its matchers) and the state table are the copy's own.
  ComposeFstImpl(const ComposeFstImpl& impl)
      : ComposeFstImplBase(impl),
        filter_(new Filter(*impl.filter_, true)),
        matcher1_(filter_->GetMatcher1()),
        matcher2_(filter_->GetMatcher2()),
        fst1_(matcher1_->GetFst()),
        fst2_(matcher2_->GetFst()),
        state_table_(new StateTable(*impl.state_table_)),
        match_type_(impl.match_type_) {}

  ~ComposeFstImpl() override {
    // The size has to be read before the table is released below.
    VLOG(2) << "ComposeFst(" << this << "): End: # of visited states: " << state_table_->Size();
    filter_.reset();
    state_table_.reset();
  }

  ComposeFstImpl* Copy() const override { return new ComposeFstImpl(*this); }

  uint64 Properties() const override { return Properties(kFstProperties); }
  uint64 Properties(uint64 mask) const override {
    // Operands, matchers, filter and table can run into an error after construction, as states are
    // expanded on demand. A query for kError therefore polls them again and stores the result;
    // other queries skip that cost.
    if ((mask & kError) && hasError()) SetProperties(kError, kError);
    return internal::FstImpl<Arc>::Properties(mask);
  }

  void DescribeState(int s, const SymbolTable* symbols, StateDescription* description) const override {
    DescribeComposeState(*state_table_, fst1_, fst2_, s, symbols, description);
  }

  const StateTable& stateTable() const { return *state_table_; }
  MatchType matchType() const { return match_type_; }

 protected:
  void Expand(StateId s) override {
    const StateTuple& tuple = state_table_->Tuple(s);
    const StateId s1 = tuple.StateId1();
    const StateId s2 = tuple.StateId2();
    // The filter has to know the state pair before orderedExpand asks it about arcs, because its
    // answers depend on its current state.
    filter_->SetState(s1, s2, tuple.GetFilterState());
    if (matchInput(s1, s2)) {
      orderedExpand(s, fst1_, s1, s2, matcher2_, true);
    } else {
      orderedExpand(s, fst2_, s2, s1, matcher1_, false);
    }
  }

  // If either operand has no start state the composition has none, and no tuple is entered in the
  // table. Otherwise the start's id comes from the table, which may be the id of a cached state.
  StateId ComputeStart() override {
    const StateId s1 = fst1_.Start();
    if (s1 == kNoStateId) return kNoStateId;
    const StateId s2 = fst2_.Start();
    if (s2 == kNoStateId) return kNoStateId;
    return state_table_->FindState(StateTuple(s1, s2, filter_->Start()));
  }

  Weight ComputeFinal(StateId s) override {
    const StateTuple& tuple = state_table_->Tuple(s);
    const StateId s1 = tuple.StateId1();
    Weight final1 = matcher1_->Final(s1);
    // A Zero on either side settles the result, so the other matcher or the filter need not be
    // consulted.
    if (final1 == Weight::Zero()) return final1;
    const StateId s2 = tuple.StateId2();
    Weight final2 = matcher2_->Final(s2);
    if (final2 == Weight::Zero()) return final2;
    // FilterFinal may change both weights according to the filter state, so SetState must come
    // first and the product last. Tropical weights 1.5 and 2.0 left unchanged give 3.5.
    filter_->SetState(s1, s2, tuple.GetFilterState());
    filter_->FilterFinal(&final1, &final2);
    return Times(final1, final2);
  }

 private:
  // A filter over the given matchers, or over the library's default
  // matchers of two plain FSTs.
  static Filter* newFilter(const Fst<Arc>& fst1, const Fst<Arc>& fst2, const Options& options) {
    // Only matchers over plain FSTs can be built by the filter itself. For other matcher types
    // this branch is dropped at compile time and the options must supply both matchers, as the
    // return below dereferences them.
    if constexpr (std::is_same_v<typename M1::FST, Fst<Arc>> && std::is_same_v<typename M2::FST, Fst<Arc>>) {
      if (!options.matcher1 || !options.matcher2) return new Filter(fst1, fst2, options.matcher1, options.matcher2);
    }
    return new Filter(options.matcher1->GetFst(), options.matcher2->GetFst(), options.matcher1, options.matcher2);
  }

  bool hasError() const {
    return fst1_.Properties(kError, false) || fst2_.Properties(kError, false) ||
           (matcher1_->Properties(0) & kError) || (matcher2_->Properties(0) & kError) ||
           (filter_->Properties(0) & kError) || state_table_->Error();
  }

  void SetMatchType() {
    // A side that requires matching decides the type alone, and its ability is tested with
    // Type(true), which may examine the FST.
    const bool require1 = (matcher1_->Flags() & kRequireMatch) != 0;
    const bool require2 = (matcher2_->Flags() & kRequireMatch) != 0;
    if (require1 && require2) return noMatch("ComposeFst: only one argument can require matching.");
    if (require1) {
      if (matcher1_->Type(true) != MATCH_OUTPUT) {
        return noMatch("ComposeFst: 1st argument requires matching but cannot.");
      }
      match_type_ = MATCH_OUTPUT;
      return;
    }
    if (require2) {
      if (matcher2_->Type(true) != MATCH_INPUT) {
        return noMatch("ComposeFst: 2nd argument requires matching but cannot.");
      }
      match_type_ = MATCH_INPUT;
      return;
    }
    // Type(false) reports only what is already known. The costlier Type(true) is tried further
    // down, and only when neither side is known to match.
    const bool output1 = matcher1_->Type(false) == MATCH_OUTPUT;
    const bool input2 = matcher2_->Type(false) == MATCH_INPUT;
    if (output1 && input2) {
      match_type_ = MATCH_BOTH;
    } else if (output1) {
      match_type_ = MATCH_OUTPUT;
    } else if (input2) {
      match_type_ = MATCH_INPUT;
    } else if (matcher1_->Type(true) == MATCH_OUTPUT) {
      match_type_ = MATCH_OUTPUT;
    } else if (matcher2_->Type(true) == MATCH_INPUT) {
      match_type_ = MATCH_INPUT;
    } else {
      noMatch(
          "ComposeFst: 1st argument cannot match on output labels "
          "and 2nd argument cannot match on input labels (sort?).");
    }
  }
  void noMatch(const char* message) {
    FSTERROR() << message;
    match_type_ = MATCH_NONE;
  }

  // With both sides able to match, the side of lower priority matches.
  bool matchInput(StateId s1, StateId s2) {
    if (match_type_ == MATCH_INPUT) return true;
    if (match_type_ == MATCH_OUTPUT) return false;
    // True means that fst1's arcs are walked and looked up in fst2 by matcher2; false is the
    // reverse. A side with kRequirePriority must do the lookup. Otherwise the side with the
    // smaller value is walked: priorities 3 and 50 return true, so fst1 is walked. A tie also
    // walks fst1.
    const ssize_t priority1 = matcher1_->Priority(s1);
    const ssize_t priority2 = matcher2_->Priority(s2);
    if (priority1 == kRequirePriority && priority2 == kRequirePriority) {
      FSTERROR() << "ComposeFst: Both sides can't require match";
      SetProperties(kError, kError);
      return true;
    }
    if (priority1 == kRequirePriority) return false;
    if (priority2 == kRequirePriority) return true;
    return priority1 <= priority2;
  }

  // Arcs of the walked side's state `sb`, each matched at `sa` by
  // `matcher`; first the implicit non-consuming loop of the walked side.
  template <class Matcher>
  void orderedExpand(StateId s, const Fst<Arc>& walked, StateId sb, StateId sa, Matcher* matcher, bool matchInput) {
    matcher->SetState(sa);
    // The loop stands for the walked side staying in `sb` while the other side takes an epsilon
    // arc. Its matching label is kNoLabel, which makes a library matcher return real epsilon arcs
    // without its own implicit loop. The outer label 0 and weight One add nothing to the result.
    const Arc loop(matchInput ? 0 : kNoLabel, matchInput ? kNoLabel : 0, Weight::One(), sb);
    matchArc(s, matcher, loop, matchInput);
    for (ArcIterator<Fst<Arc>> arcs(walked, sb); !arcs.Done(); arcs.Next()) {
      matchArc(s, matcher, arcs.Value(), matchInput);
    }
    // Marks the state complete after the last push, also when no arc survived; HasArcs is what
    // keeps the state from being expanded again.
    SetArcs(CacheIndex(s));
  }

  template <class Matcher>
  void matchArc(StateId s, Matcher* matcher, const Arc& arc, bool matchInput) {
    if (!matcher->Find(matchInput ? arc.olabel : arc.ilabel)) return;
    for (; !matcher->Done(); matcher->Next()) {
      // Both arcs are copied because the filter receives pointers and may rewrite labels and
      // weights, while `arc` is needed unchanged for the next match. `first` is the fst1 arc
      // whichever side is walked.
      Arc matched = matcher->Value();
      Arc walked = arc;
      Arc* first = matchInput ? &walked : &matched;
      Arc* second = matchInput ? &matched : &walked;
      const FilterState state = filter_->FilterArc(first, second);
      if (state != FilterState::NoState()) addArc(s, *first, *second, state);
    }
  }

  // Joins the outer labels and multiplies the weights: a:b/1.0 to state 3 and b:c/0.5 to state 7
  // give a:c/1.5 to the state for (3, 7, `state`). FindState numbers a new target but does not
  // expand it, which keeps the composition lazy.
  void addArc(StateId s, const Arc& arc1, const Arc& arc2, const FilterState& state) {
    const StateId next = state_table_->FindState(StateTuple(arc1.nextstate, arc2.nextstate, state));
    PushArc(CacheIndex(s), Arc(arc1.ilabel, arc2.olabel, Times(arc1.weight, arc2.weight), next));
  }

  // Declared first because the matcher pointers, the FST references and the state table are all
  // initialised from it, in declaration order. The pointers are borrowed and end with the filter.
  std::unique_ptr<Filter> filter_;
  typename Filter::Matcher1* matcher1_;
  typename Filter::Matcher2* matcher2_;
  const Fst<Arc>& fst1_;
  const Fst<Arc>& fst2_;
  std::unique_ptr<StateTable> state_table_;
  MatchType match_type_ = MATCH_NONE;
};

// Handle through which the library sees the composition. The constructor's template arguments
// disappear behind ComposeFstImplBase, so compositions with different matchers or tables share
// this one type. An unsafe copy shares cache and counters with its source, so expansions made
// through one show up in the other.
class ComposeFst : public ImplToFst<ComposeFstImplBase, Fst<StdArc>>, public StateDescriber<int> {
 public:
  using Arc = StdArc;
  using Impl = ComposeFstImplBase;
  using Base = ImplToFst<Impl, Fst<Arc>>;

  template <class M1, class M2, class Filter, class StateTable>
  ComposeFst(const Fst<Arc>& fst1, const Fst<Arc>& fst2, const ComposeFstOptions<M1, M2, Filter, StateTable>& options)
      : Base(std::make_shared<ComposeFstImpl<M1, M2, Filter, StateTable>>(fst1, fst2, options)) {}
  // Safe: an independent implementation; else the implementation is shared.
  ComposeFst(const ComposeFst& fst, bool safe = false)
      : Base(safe ? std::shared_ptr<Impl>(fst.GetImpl()->Copy()) : fst.GetSharedImpl()) {}

  ComposeFst* Copy(bool safe = false) const override { return new ComposeFst(*this, safe); }

  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    // The library's state iterator takes ownership of this object. It needs the mutable
    // implementation because finding further states can mean expanding some.
    data->base = new StateCompressionCacheStateIterator<ComposeFst, Impl>(*this, GetMutableImpl());
  }
  void InitArcIterator(Arc::StateId s, ArcIteratorData<Arc>* data) const override {
    GetMutableImpl()->InitArcIterator(s, data);
  }
  void DescribeState(int s, const SymbolTable* symbols, StateDescription* description) const override {
    GetImpl()->DescribeState(s, symbols, description);
  }

  const Impl& impl() const { return *GetImpl(); }

 private:
  using Base::GetMutableImpl;
};

}  // namespace sccache

// The decoding graph's composition.
using HclgComposeFst = sccache::ComposeFst;
// `M1` is the matcher type for the HCL side; G uses the library's generic matcher. The default
// table knows no cached tuples, so a composition with a static cache should name
// RuntimeComposeStateTable here.
template <class M1, class StateTable = DenseComposeStateTable<StdArc, HclgFilterState>>
using HclgComposeFstOptions =
    sccache::ComposeFstOptions<M1, Matcher<Fst<StdArc>>, RavixLookAheadComposeFilter<M1>, StateTable>;

}  // namespace fst
