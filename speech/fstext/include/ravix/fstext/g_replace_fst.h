// The replace FST of G: a root FST whose nonterminal arcs call sub-FSTs,
// expanded lazily over the rectangular replace state table and the
// state-compression cache. It follows the FST library's replace semantics
// (call arcs keep their input label and have output 0; a final state of a
// called sub-FST returns with 0:0 and its final weight; calls into FSTs
// without a start state are dropped) and adds state descriptions (one
// child per call level), optional per-sub-FST visit counts and safe copies
// that share the state table's static data.
//
// The FST library has class templates named ReplaceFst, ReplaceFstImpl and
// ReplaceFstOptions of its own, so these live in fst::sccache.
#pragma once

#include <fst/fst.h>
#include <fst/replace.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fst/adapt/state_description.h"
#include "ravix/fstext/rect_replace_state_table.h"
#include "ravix/fstext/state_compression_cache.h"
#include "ravix_export.h"

namespace fst {

// A call into a sub-FST ("=>"): a sub-FST call, hidden from structure
// comparison.
class RAVIX_API ReplaceFstReplacementSDAT : public SDArcType {
 public:
  static const ReplaceFstReplacementSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
  bool isSubFstCall() const override { return true; }
  bool isHidden() const override { return true; }
};

using ReplaceCacheImpl = StateCompressionCacheImpl<sccache::ReplaceCacheState>;

// One (label, FST) pair per entry, in label order; with `copy` each FST is
// a safe copy the receiver owns.
template <class Arc>
void CollectReplaceTuples(const std::map<typename Arc::Label, const Fst<Arc>*>& fsts,
                          std::vector<std::pair<typename Arc::Label, const Fst<Arc>*>>& tuples, bool copy) {
  for (const auto& entry : fsts) tuples.emplace_back(entry.first, copy ? entry.second->Copy(true) : entry.second);
}

namespace sccache {

template <class StateTable>
struct ReplaceFstOptions : CacheOptions {
  int64 root = kNoLabel;
  bool epsilon_on_replace = false;
  bool take_ownership = false;
  bool count_visits = false;
  // Owned by the FST when given.
  StateTable* state_table = nullptr;

  ReplaceFstOptions(const CacheOptions& cache, int64 rootLabel) : CacheOptions(cache), root(rootLabel) {}
};

template <class StateTable>
class ReplaceFstImpl : public ReplaceCacheImpl {
 public:
  using Arc = StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using StateTuple = typename StateTable::StateTuple;
  using StackPrefix = typename StateTable::StackPrefix;
  using FstList = std::vector<std::pair<Label, const Fst<Arc>*>>;

  ReplaceFstImpl(const FstList& fstList, const ReplaceFstOptions<StateTable>& options)
      : ReplaceCacheImpl(options),
        epsilon_on_replace_(options.epsilon_on_replace),
        count_visits_(options.count_visits),
        state_table_(options.state_table ? options.state_table : new StateTable(fstList, options.root)) {
    SetType("replace");
    if (!fstList.empty()) {
      SetInputSymbols(fstList[0].second->InputSymbols());
      SetOutputSymbols(fstList[0].second->OutputSymbols());
    }
    fst_array_.emplace_back(nullptr);
    for (size_t i = 0; i < fstList.size(); ++i) {
      const Label label = fstList[i].first;
      const Fst<Arc>* fst = fstList[i].second;
      nonterminal_hash_[label] = static_cast<Label>(fst_array_.size());
      nonterminal_set_.insert(label);
      fst_array_.emplace_back(options.take_ownership ? fst : fst->Copy());
      if (i > 0 && !CompatSymbols(InputSymbols(), fst->InputSymbols())) {
        FSTERROR() << "ReplaceFstImpl: Input symbols of FST " << i
                   << " do not match input symbols of base FST (0th FST)";
        SetProperties(kError, kError);
      }
      if (i > 0 && !CompatSymbols(OutputSymbols(), fst->OutputSymbols())) {
        FSTERROR() << "ReplaceFstImpl: Output symbols of FST " << i
                   << " do not match output symbols of base FST (0th FST)";
        SetProperties(kError, kError);
      }
    }
    const auto found = nonterminal_hash_.find(static_cast<Label>(options.root));
    const Label root = found == nonterminal_hash_.end() ? 0 : found->second;
    if (root == 0 && fst_array_.size() > 1) {
      FSTERROR() << "ReplaceFstImpl: No FST corresponding to root label " << options.root
                 << " in the input tuple vector";
      SetProperties(kError, kError);
    }
    root_ = root > 0 ? root : 1;
    bool sortedAndNonEmpty = false;
    SetProperties(ReplaceFstProperties(static_cast<Label>(options.root), fstList, callLabelType(),
                                       REPLACE_LABEL_NEITHER, kNoLabel, &sortedAndNonEmpty));
    always_cache_ = !sortedAndNonEmpty;
    VLOG(2) << "ReplaceFstImpl::ReplaceFstImpl: always_cache = " << (always_cache_ ? "true" : "false");
    if (count_visits_) visit_counts_.assign(fst_array_.size(), 0);
  }

  // A safe copy: own cache, state-table growth and description cache; the
  // table's static data stays shared.
  ReplaceFstImpl(const ReplaceFstImpl& impl)
      : ReplaceCacheImpl(impl),
        epsilon_on_replace_(impl.epsilon_on_replace_),
        always_cache_(impl.always_cache_),
        count_visits_(impl.count_visits_),
        state_table_(new StateTable(*impl.state_table_)),
        nonterminal_set_(impl.nonterminal_set_),
        nonterminal_hash_(impl.nonterminal_hash_),
        root_(impl.root_) {
    SetType("replace");
    SetProperties(impl.Properties(), kCopyProperties);
    SetInputSymbols(impl.InputSymbols());
    SetOutputSymbols(impl.OutputSymbols());
    fst_array_.reserve(impl.fst_array_.size());
    fst_array_.emplace_back(nullptr);
    for (size_t i = 1; i < impl.fst_array_.size(); ++i) fst_array_.emplace_back(impl.fst_array_[i]->Copy(true));
    if (count_visits_) visit_counts_.assign(fst_array_.size(), 0);
  }

  ~ReplaceFstImpl() override {
    VLOG(2) << "~ReplaceFstImpl: gc = " << (CacheGc() ? "true" : "false") << ", gc_size = " << CacheSize()
            << ", gc_limit = " << CacheLimit();
  }

  StateId Start() {
    if (!HasStart()) {
      if (fst_array_.size() == 1) {
        SetStart(kNoStateId);
        return kNoStateId;
      }
      const StateId fstStart = fst_array_[static_cast<size_t>(root_)]->Start();
      if (fstStart == kNoStateId) return kNoStateId;
      const auto prefix = state_table_->FindPrefixId(StackPrefix());
      SetStart(state_table_->FindState(StateTuple(prefix, root_, fstStart)));
    }
    return StartId();
  }

  Weight Final(StateId s) {
    const StateId i = CacheIndex(s);
    if (!HasFinal(i)) {
      const StateTuple tuple = state_table_->Tuple(s);
      ExtendState(i)->SetExtra(tuple.fst_id);
      const bool inRoot = tuple.prefix_id == 0 && isLive(tuple);
      SetFinal(i, inRoot ? fst_array_[static_cast<size_t>(tuple.fst_id)]->Final(tuple.fst_state) : Weight::Zero());
    }
    countVisit(i);
    return ReplaceCacheImpl::Final(i);
  }

  size_t NumArcs(StateId s) { return ReplaceCacheImpl::NumArcs(expanded(s)); }
  size_t NumInputEpsilons(StateId s) { return ReplaceCacheImpl::NumInputEpsilons(expanded(s)); }
  size_t NumOutputEpsilons(StateId s) { return ReplaceCacheImpl::NumOutputEpsilons(expanded(s)); }

  uint64 Properties() const override { return Properties(kFstProperties); }
  uint64 Properties(uint64 mask) const override {
    if (mask & kError) {
      for (size_t i = 1; i < fst_array_.size(); ++i) {
        if (fst_array_[i]->Properties(kError, false)) SetProperties(kError, kError);
      }
    }
    return internal::FstImpl<Arc>::Properties(mask);
  }

  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) {
    const StateId i = expanded(s);
    ReplaceCacheImpl::InitArcIterator(i, data);
    countVisit(i);
  }

  // The sub-FST calls leading to `s`, each a child named by its
  // nonterminal's text, holding the state's description at that level.
  void DescribeState(StateId s, const SymbolTable* symbols, StateDescription* out) {
    if (s == kNoStateId) return;
    if (s != described_state_) {
      described_state_ = s;
      state_description_.Clear();
      if (fst_labels_.empty()) {
        for (const auto& entry : nonterminal_hash_) fst_labels_[entry.second] = entry.first;
      }
      const StateTuple tuple = state_table_->Tuple(s);
      const StackPrefix prefix = state_table_->GetStackPrefix(tuple.prefix_id);
      StateDescription* node = &state_description_;
      for (size_t level = 1; level < prefix.prefix_.size(); ++level) {
        const auto& call = prefix.prefix_[level];
        node = &node->AddChild(ReplaceFstReplacementSDAT::instance(), labelText(call.fst_id, symbols));
        describeIn(call.fst_id, call.nextstate, symbols, node);
      }
      if (tuple.fst_id != root_) {
        node = &node->AddChild(ReplaceFstReplacementSDAT::instance(), labelText(tuple.fst_id, symbols));
      }
      describeIn(tuple.fst_id, tuple.fst_state, symbols, node);
    }
    out->CopyStructure(state_description_);
  }

  const std::vector<int32_t>& visitCounts() const { return visit_counts_; }
  const StateTable& stateTable() const { return *state_table_; }
  // The (prefix, sub-FST, sub-FST state) of state s, by value: the table's
  // reference may be to a buffer its next lookup overwrites.
  StateTuple stateTuple(StateId s) const { return state_table_->Tuple(s); }
  bool alwaysCache() const { return always_cache_; }

 private:
  ReplaceLabelType callLabelType() const { return epsilon_on_replace_ ? REPLACE_LABEL_NEITHER : REPLACE_LABEL_INPUT; }
  bool isFst(Label id) const { return id > 0 && static_cast<size_t>(id) < fst_array_.size(); }
  // Ids the search never reached (the state table's numbering has gaps,
  // which a state iterator walks) may name no prefix: such states are dead.
  bool isLive(const StateTuple& tuple) const {
    return tuple.fst_state != kNoStateId && isFst(tuple.fst_id) && tuple.prefix_id >= 0 &&
           tuple.prefix_id < state_table_->NumPrefixes();
  }

  StateId expanded(StateId s) {
    const StateId i = CacheIndex(s);
    if (!HasArcs(i)) Expand(s);
    return i;
  }

  void countVisit(StateId i) {
    if (!count_visits_) return;
    const int32_t id = GetState(i)->extra_;
    if (id >= 0 && static_cast<size_t>(id) < visit_counts_.size()) ++visit_counts_[static_cast<size_t>(id)];
  }

  void Expand(StateId s) {
    const StateId i = CacheIndex(s);
    const StateTuple tuple = state_table_->Tuple(s);
    ExtendState(i)->SetExtra(tuple.fst_id);
    if (!isLive(tuple)) {
      SetArcs(i);
      return;
    }
    const Fst<Arc>& fst = *fst_array_[static_cast<size_t>(tuple.fst_id)];
    Arc arc;
    if (finalArc(tuple, fst, &arc)) PushArc(i, arc);
    for (ArcIterator<Fst<Arc>> arcs(fst, tuple.fst_state); !arcs.Done(); arcs.Next()) {
      if (computeArc(tuple, arcs.Value(), &arc)) PushArc(i, arc);
    }
    SetArcs(i);
  }

  // The return of a called sub-FST's final state to its caller.
  bool finalArc(const StateTuple& tuple, const Fst<Arc>& fst, Arc* arc) {
    const Weight final = fst.Final(tuple.fst_state);
    if (final == Weight::Zero() || tuple.prefix_id == 0) return false;
    StackPrefix stack = state_table_->GetStackPrefix(tuple.prefix_id);
    const auto top = stack.Top();
    stack.Pop();
    const auto prefix = state_table_->FindPrefixId(stack);
    *arc = Arc(0, 0, final, state_table_->FindState(StateTuple(prefix, top.fst_id, top.nextstate)));
    return true;
  }

  bool computeArc(const StateTuple& tuple, const Arc& arc, Arc* out) {
    const auto call = isCall(arc.olabel);
    if (call == nonterminal_hash_.end()) {
      *out = Arc(arc.ilabel, arc.olabel, arc.weight,
                 state_table_->FindState(StateTuple(tuple.prefix_id, tuple.fst_id, arc.nextstate)));
      return true;
    }
    const Label callee = call->second;
    const StateId calleeStart = fst_array_[static_cast<size_t>(callee)]->Start();
    if (calleeStart == kNoStateId) return false;
    StackPrefix stack = state_table_->GetStackPrefix(tuple.prefix_id);
    stack.Push(tuple.fst_id, arc.nextstate);
    const auto prefix = state_table_->FindPrefixId(stack);
    const StateId next = state_table_->FindState(StateTuple(prefix, callee, calleeStart));
    *out = Arc(epsilon_on_replace_ ? 0 : arc.ilabel, 0, arc.weight, next);
    return true;
  }

  typename std::unordered_map<Label, Label>::const_iterator isCall(Label olabel) const {
    if (olabel == 0 || nonterminal_set_.empty() || olabel < *nonterminal_set_.begin() ||
        olabel > *nonterminal_set_.rbegin()) {
      return nonterminal_hash_.end();
    }
    return nonterminal_hash_.find(olabel);
  }

  std::string labelText(Label fstId, const SymbolTable* symbols) const {
    const auto found = fst_labels_.find(fstId);
    const Label label = found == fst_labels_.end() ? kNoLabel : found->second;
    return symbols ? symbols->Find(label) : std::to_string(label);
  }

  void describeIn(Label fstId, StateId state, const SymbolTable* symbols, StateDescription* node) const {
    if (isFst(fstId)) fst::DescribeState(*fst_array_[static_cast<size_t>(fstId)], state, symbols, node);
  }

  bool epsilon_on_replace_;
  bool always_cache_ = true;
  bool count_visits_;
  std::unique_ptr<StateTable> state_table_;
  std::set<Label> nonterminal_set_;
  std::unordered_map<Label, Label> nonterminal_hash_;
  std::vector<std::unique_ptr<const Fst<Arc>>> fst_array_;
  Label root_ = 1;
  std::vector<int32_t> visit_counts_;
  std::unordered_map<Label, Label> fst_labels_;
  StateId described_state_ = kNoStateId;
  StateDescription state_description_;
};

template <class StateTable>
class ReplaceFst : public ImplToFst<ReplaceFstImpl<StateTable>, Fst<StdArc>>, public StateDescriber<int> {
 public:
  using Arc = StdArc;
  using Impl = ReplaceFstImpl<StateTable>;
  using Base = ImplToFst<Impl, Fst<Arc>>;

  ReplaceFst(const typename Impl::FstList& fstList, const ReplaceFstOptions<StateTable>& options)
      : Base(std::make_shared<Impl>(fstList, options)) {}
  // Safe: a new implementation (see ReplaceFstImpl's copy); else shared.
  ReplaceFst(const ReplaceFst& fst, bool safe = false) : Base(fst, safe) {}

  ReplaceFst* Copy(bool safe = false) const override { return new ReplaceFst(*this, safe); }

  // State ids have gaps (the table's rectangular numbering): a state
  // iterator walks every id up to the largest known and expands the gaps
  // too, which in a grammar whose sub-FSTs call others need not end. Walk
  // G by its arcs from the start instead.
  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    data->base = new StateCompressionCacheStateIterator<ReplaceFst, Impl>(*this, GetMutableImpl());
  }
  void InitArcIterator(Arc::StateId s, ArcIteratorData<Arc>* data) const override {
    GetMutableImpl()->InitArcIterator(s, data);
  }
  // Compositions over G use their own matchers.
  MatcherBase<Arc>* InitMatcher(MatchType) const override {
    VLOG(2) << "Not using replace matcher";
    return nullptr;
  }
  void DescribeState(int s, const SymbolTable* symbols, StateDescription* description) const override {
    GetMutableImpl()->DescribeState(s, symbols, description);
  }

  const Impl& impl() const { return *Base::GetImpl(); }

 private:
  using Base::GetMutableImpl;
};

}  // namespace sccache

// The grammar side of the decoding graph.
using GReplaceFst = sccache::ReplaceFst<GReplaceStateTable>;
using GReplaceFstOptions = sccache::ReplaceFstOptions<GReplaceStateTable>;

}  // namespace fst
