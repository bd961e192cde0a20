// Dense state tables of the lazy composition of HCL with G. A composition
// state is (HCL state, G state, filter state of the lookahead stack); ids are
// handed out 0, 1, 2 ... in order of first sight. A static table read from
// an HCLG cache can stand in front of a composition's own table, so the
// cached states keep their ids and new states are numbered after them.
#pragma once

#include <fst/filter-state.h>
#include <fst/state-table.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/dense_hash_map>

#include "fst/adapt/state_description.h"
#include "ravix/fstext/state_description_arc_types.h"

#include "ravix_export.h"

namespace fst {

// The filter state of the lookahead stack: (sequence state, pushed weight,
// pushed label).
using HclgFilterState =
    PairFilterState<PairFilterState<IntegerFilterState<signed char>, WeightFilterState<TropicalWeight>>,
                    IntegerFilterState<int>>;
using HclgStateTuple = DefaultComposeStateTuple<int, HclgFilterState>;

// The index's reserved key: no state on either side, no filter state.
template <class Tuple>
Tuple emptyComposeTuple() {
  using FS = typename Tuple::FilterState;
  using Inner = typename FS::FilterState1;
  using Weight = std::decay_t<decltype(std::declval<typename Inner::FilterState2>().GetWeight())>;
  return Tuple(kNoStateId, kNoStateId,
               FS(Inner(typename Inner::FilterState1(-1), typename Inner::FilterState2(Weight::Zero())),
                  typename FS::FilterState2(kNoLabel)));
}

}  // namespace fst

namespace ravix {

// Tuple fields as the cached tables compare them.
struct HclgTupleFields {
  explicit HclgTupleFields(const fst::HclgStateTuple& t)
      : state1(t.StateId1()),
        state2(t.StateId2()),
        sequence(t.GetFilterState().GetState1().GetState1().GetState()),
        weight(t.GetFilterState().GetState1().GetState2().GetWeight().Value()),
        label(t.GetFilterState().GetState2().GetState()) {}
  int32_t state1;
  int32_t state2;
  signed char sequence;
  float weight;
  int32_t label;
};

// The composition hash without the pushed weight.
struct StaticComposeHCLGHash {
  size_t operator()(const fst::HclgStateTuple& tuple) const {
    const HclgTupleFields f(tuple);
    const uint32_t sequence = static_cast<uint32_t>(static_cast<int32_t>(f.sequence));
    const uint32_t rotated = (sequence << 5) | (sequence >> 27);
    return static_cast<uint32_t>(static_cast<uint32_t>(f.state1) + static_cast<uint32_t>(f.state2) * 7853u +
                                 (static_cast<uint32_t>(f.label) ^ rotated) * 7867u);
  }
};

// Equal but for a pushed weight: two weights other than One are one state.
struct StaticComposeHCLGEqual {
  bool operator()(const fst::HclgStateTuple& a, const fst::HclgStateTuple& b) const {
    const HclgTupleFields x(a);
    const HclgTupleFields y(b);
    if (x.state1 != y.state1 || x.state2 != y.state2 || x.label != y.label || x.sequence != y.sequence) return false;
    return x.weight == y.weight || (x.weight != 0.0f && y.weight != 0.0f);
  }
};

}  // namespace ravix

namespace fst {

template <class Arc, class FilterState,
          class Hash = ComposeHash<DefaultComposeStateTuple<typename Arc::StateId, FilterState>>,
          class Equal = std::equal_to<DefaultComposeStateTuple<typename Arc::StateId, FilterState>>>
class DenseComposeStateTable {
 public:
  using StateId = typename Arc::StateId;
  using StateTuple = DefaultComposeStateTuple<StateId, FilterState>;

  DenseComposeStateTable() { index_.set_empty_key(emptyComposeTuple<StateTuple>()); }
  // The form the library's composition makes when it is handed no table.
  template <class Fst1, class Fst2>
  DenseComposeStateTable(const Fst1&, const Fst2&) : DenseComposeStateTable() {}

  StateId FindState(const StateTuple& tuple) {
    const auto candidate = static_cast<StateId>(tuples_.size());
    const auto inserted = index_.insert(std::make_pair(tuple, candidate));
    if (!inserted.second) return inserted.first->second;
    tuples_.push_back(tuple);
    return candidate;
  }
  const StateTuple& Tuple(StateId s) const { return tuples_[static_cast<size_t>(s)]; }
  StateId Size() const { return static_cast<StateId>(tuples_.size()); }
  constexpr bool Error() const { return false; }

 private:
  google::dense_hash_map<StateTuple, StateId, Hash, Equal> index_;
  // Appending never moves stored tuples, so references stay valid.
  std::deque<StateTuple> tuples_;
};

// The compose state list of an HCLG cache, read once and shared read-only.
class RAVIX_API StaticComposeStateTable {
 public:
  using StateId = int;
  using StateTuple = HclgStateTuple;
  static constexpr int32_t kVersion = 1;

  StaticComposeStateTable();
  // Version 1, a 64-bit count, then 17-byte tuples, little-endian; a tuple
  // equal to an earlier one takes over its lookup.
  explicit StaticComposeStateTable(std::istream& in);

  // The id of a cached tuple, or kNoStateId.
  StateId Find(const StateTuple& tuple) const;
  const StateTuple& Tuple(StateId s) const { return tuples_[static_cast<size_t>(s)]; }
  StateId Size() const { return static_cast<StateId>(tuples_.size()); }
  bool IndexEmpty() const { return index_.empty(); }

 private:
  google::dense_hash_map<StateTuple, StateId, ravix::StaticComposeHCLGHash, ravix::StaticComposeHCLGEqual> index_;
  std::vector<StateTuple> tuples_;
};

// A shared static table (not owned, may be null) in front of the
// composition's own dense table.
template <class Arc, class FilterState = HclgFilterState>
class RuntimeComposeStateTable : public DenseComposeStateTable<Arc, FilterState> {
 public:
  using Base = DenseComposeStateTable<Arc, FilterState>;
  using StateId = typename Base::StateId;
  using StateTuple = typename Base::StateTuple;

  explicit RuntimeComposeStateTable(const StaticComposeStateTable* cached)
      : cached_(cached), cachedSize_(cached ? cached->Size() : 0) {}
  template <class Fst1, class Fst2>
  RuntimeComposeStateTable(const Fst1&, const Fst2&) : RuntimeComposeStateTable(nullptr) {}

  StateId FindState(const StateTuple& tuple) {
    if (cached_ && !cached_->IndexEmpty()) {
      const StateId found = cached_->Find(tuple);
      if (found != kNoStateId) return found;
    }
    return Base::FindState(tuple) + cachedSize_;
  }
  const StateTuple& Tuple(StateId s) const {
    if (static_cast<uint32_t>(s) < static_cast<uint32_t>(cachedSize_)) return cached_->Tuple(s);
    return Base::Tuple(s - cachedSize_);
  }
  StateId Size() const { return Base::Size() + cachedSize_; }

 private:
  const StaticComposeStateTable* cached_;
  StateId cachedSize_;
};

// The description of composition state s: one operand child for the HCL
// state of its tuple, then one for the G state, each filled by that
// operand's own description (an operand that cannot describe its states
// leaves its child empty). Returns whether G described its state.
template <class StateTable>
bool DescribeComposeState(const StateTable& table, const Fst<StdArc>& hcl, const Fst<StdArc>& g, StdArc::StateId s,
                          const SymbolTable* symbols, StateDescription* description) {
  const auto& tuple = table.Tuple(s);
  auto& hclChild = description->AddChild(ComposeFstOperandSDAT::instance());
  DescribeState(hcl, tuple.StateId1(), symbols, &hclChild);
  auto& gChild = description->AddChild(ComposeFstOperandSDAT::instance());
  return DescribeState(g, tuple.StateId2(), symbols, &gChild);
}

}  // namespace fst
