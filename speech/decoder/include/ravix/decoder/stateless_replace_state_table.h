// A replace FST's state table that keeps no tuple table: state id =
// (graph id - 1) + n * graph state. The encoding is exact while every graph
// is entered through one call-stack prefix, as in the combination graphs
// whose root calls each sub-graph from one place.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix_export.h"

namespace fst {

class RAVIX_API StatelessReplaceStateTable {
 public:
  using Arc = StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using PrefixId = ssize_t;
  using StateTuple = ReplaceStateTuple<StateId, PrefixId>;
  using StackPrefix = ReplaceStackPrefix<Label, StateId>;
  using StackPrefixTable = CompactHashBiTable<PrefixId, StackPrefix, ReplaceStackPrefixHash<Label, StateId>>;

  // std::runtime_error when no graph carries `rootLabel`. The replace FST
  // makes its own table without a return state: the root's start then.
  StatelessReplaceStateTable(const std::vector<std::pair<Label, const Fst<Arc>*>>& graphs, Label rootLabel,
                             StateId rootReturnState = 0);
  StatelessReplaceStateTable(const StatelessReplaceStateTable& other) = default;

  StateId FindState(const StateTuple& tuple);
  // A state id never produced is logged and answered with the root's
  // return state.
  const StateTuple& Tuple(StateId id) const;

  PrefixId FindPrefixId(const StackPrefix& prefix) { return prefixes_.FindId(prefix); }
  const StackPrefix& GetStackPrefix(PrefixId id) const { return prefixes_.FindEntry(id); }

 private:
  static constexpr StateId kNoneSeen = std::numeric_limits<int32_t>::min();
  static constexpr PrefixId kNoPrefix = -1;

  StateId n_;
  std::vector<StateId> largest_;
  std::vector<PrefixId> prefixOf_;
  StateId rootReturnState_;
  size_t rootIndex_ = 0;
  mutable StateTuple last_{kNoPrefix, -1, -1};
  StackPrefixTable prefixes_;
};

}  // namespace fst
