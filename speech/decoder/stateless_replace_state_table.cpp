/*
 * Numbers the (graph, state) pairs of a replace FST by arithmetic, so that no table from ids to
 * tuples is needed. FindState encodes a tuple and notes its graph's first prefix and highest state
 * so far. Tuple decodes an id with the help of those notes, so ids should come from FindState
 * before they are queried.
 */
#include "ravix/decoder/stateless_replace_state_table.h"

#include <algorithm>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace fst {

StatelessReplaceStateTable::StatelessReplaceStateTable(const std::vector<std::pair<Label, const Fst<Arc>*>>& graphs,
                                                       Label rootLabel, StateId rootReturnState)
    : n_(static_cast<StateId>(graphs.size())),
      largest_(graphs.size(), kNoneSeen),
      prefixOf_(graphs.size(), kNoPrefix),
      rootReturnState_(rootReturnState) {
  const auto root = std::find_if(graphs.begin(), graphs.end(), [rootLabel](const std::pair<Label, const Fst<Arc>*>& g) {
    return g.first == rootLabel;
  });
  if (root == graphs.end()) {
    throw std::runtime_error("Provided fst_tuples has no root label [" + std::to_string(rootLabel) + "].");
  }
  rootIndex_ = static_cast<size_t>(root - graphs.begin());
}

StatelessReplaceStateTable::StateId StatelessReplaceStateTable::FindState(const StateTuple& tuple) {
  const size_t index = static_cast<size_t>(tuple.fst_id - 1);
  if (prefixOf_[index] == kNoPrefix) prefixOf_[index] = tuple.prefix_id;
  largest_[index] = std::max(largest_[index], tuple.fst_state);
  // Interleaves the graphs: of 3 graphs, fst_id 2 with state 5 gives 1 + 3 * 5 = 16, which Tuple
  // splits into 16 % 3 = 1 and 16 / 3 = 5.
  return (tuple.fst_id - 1) + n_ * tuple.fst_state;
}

// The reference is to last_, which the next call overwrites, so copy the tuple to keep it.
const StatelessReplaceStateTable::StateTuple& StatelessReplaceStateTable::Tuple(StateId id) const {
  const size_t index = static_cast<size_t>(id % n_);
  const StateId state = id / n_;
  if (state > largest_[index]) {
    ravix::util::logMessage(ravix::util::LOG_ERROR,
                            "Querying an unseen state id [" + std::to_string(id) +
                                "], probably due to a state iteration operation. This is terribly inefficient and "
                                "error prone!");
    last_ = StateTuple(prefixOf_[rootIndex_], static_cast<StateId>(rootIndex_) + 1, rootReturnState_);
    return last_;
  }
  last_ = StateTuple(prefixOf_[index], static_cast<StateId>(index) + 1, state);
  return last_;
}

}  // namespace fst
