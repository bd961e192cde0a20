// One state space made of a root rescoring matcher and sub-FSTs that it
// (or a sub-FST) calls through nonterminal arcs, as a replace FST would
// build it, but reached only through rescoring matchers: the root need not
// be an FST at all. A replace state stands for (stack prefix, part, part
// state); part 0 is the root, the stack holds (caller part, return state)
// pairs. On epsilon a state offers the calls of its part's state and, in a
// sub-FST at a final state, the return to the caller.
#pragma once

#include <fst/replace.h>

#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/state_description.h"
#include "ravix/decoder/rescoring_matchers.h"
#include "ravix/fstext/rect_replace_state_table.h"
#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

// A child standing for one call level in a description.
class RAVIX_API RescoringReplaceMatcherReplacementSDAT : public fst::SDArcType {
 public:
  static const RescoringReplaceMatcherReplacementSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
  bool isSubFstCall() const override { return true; }
  bool isHidden() const override { return true; }
};

namespace replace_matcher {
constexpr const char* kSource = "decoder/rescoring_replace_matcher_inl";
constexpr int kRootStartLine = 55;
constexpr int kRootPrefixLine = 56;
constexpr int32_t kRootPrefixId = 0;
}  // namespace replace_matcher

// Replace states in a vector with an index hashed as the FST library's
// replace tables hash them, and stack prefixes in a bi-table of their own.
class RAVIX_API DefaultReplaceStateTableWrapper {
 public:
  using Table = fst::DefaultReplaceStateTable<fst::StdArc, int32_t>;
  using StateTuple = Table::StateTuple;
  using StackPrefix = Table::StackPrefix;

  DefaultReplaceStateTableWrapper();

  int32_t FindState(const StateTuple& tuple) { return mTable.FindState(tuple); }
  const StateTuple& Tuple(int32_t id) const { return mTable.Tuple(id); }
  int32_t FindPrefixId(const StackPrefix& prefix) { return mTable.FindPrefixId(prefix); }
  const StackPrefix& GetStackPrefix(int32_t id) const { return mTable.GetStackPrefix(id); }

 private:
  Table mTable;
};

using HashQuantReplaceStateTable =
    fst::RectReplaceStateTable<fst::StdArc, int32_t, 4096, fst::NullReplaceStateTableMetricsCollector,
                               fst::ReplaceHash<int32_t, int32_t>>;

template <class RootMatcher, class SubMatcher, class StateTable>
class RescoringReplaceMatcher : public fst::StateDescriber<int> {
 public:
  using StateTuple = fst::ReplaceStateTuple<int32_t, int32_t>;
  using StackPrefix = fst::ReplaceStackPrefix<int32_t, int32_t>;
  using SubFsts = std::vector<std::pair<int32_t, boost::shared_ptr<SubMatcher>>>;

  // Sub-FST k of the list becomes part k + 1, called by its nonterminal.
  RescoringReplaceMatcher(boost::shared_ptr<RootMatcher> root, const SubFsts& subFsts, StateTable table)
      : mRoot(std::move(root)), mStateTable(std::move(table)) {
    mSubMatchers.emplace_back();
    mNonterminals.push_back(0);
    mNonterminalMap.max_load_factor(1.0f);
    for (const auto& entry : subFsts) {
      const int32_t part = static_cast<int32_t>(mSubMatchers.size());
      mNonterminalMap[entry.first] = part;
      mNonterminals.push_back(entry.first);
      mSubMatchers.push_back(entry.second);
    }
    const int32_t rootStart = mRoot->start();
    if (rootStart == rescoreNoState()) {
      throwRuntimeErrorAt("assertion \"rootStart != rescore::NO_STATE_ID\" failed", replace_matcher::kSource,
                          replace_matcher::kRootStartLine);
    }
    if (replace_matcher::kRootPrefixId != mStateTable.FindPrefixId(StackPrefix())) {
      throwRuntimeErrorAt("assertion \"ROOT_PREFIX_ID == mStateTable.FindPrefixId(StackPrefix())\" failed",
                          replace_matcher::kSource, replace_matcher::kRootPrefixLine);
    }
    mStart = mStateTable.FindState(StateTuple(replace_matcher::kRootPrefixId, 0, rootStart));
  }

  int32_t start() const { return mStart; }

  void setState(int32_t s) {
    if (s == mCurrent) return;
    mCurrent = s;
    mTuple = mStateTable.Tuple(s);
    if (mTuple.fst_id == 0) {
      mRoot->setState(mTuple.fst_state);
    } else {
      mSubMatchers[static_cast<size_t>(mTuple.fst_id)]->setState(mTuple.fst_state);
    }
  }

  void collect(int32_t label, std::vector<RescoringArc>& out) {
    const StateTuple here = mTuple;
    const size_t first = out.size();
    if (here.fst_id == 0) {
      mRoot->collect(label, out);
    } else {
      mSubMatchers[static_cast<size_t>(here.fst_id)]->collect(label, out);
    }
    for (size_t i = first; i < out.size(); ++i) {
      out[i].nextState = mStateTable.FindState(StateTuple(here.prefix_id, here.fst_id, out[i].nextState));
    }
    if (label != 0) return;
    addCalls(here, out);
    if (here.fst_id > 0) addReturn(here, out);
  }

  float finalCost(int32_t s) {
    const StateTuple tuple = mStateTable.Tuple(s);
    if (tuple.fst_id != 0) return std::numeric_limits<float>::infinity();
    return mRoot->finalCost(tuple.fst_state);
  }

  bool singleState() const { return mNonterminalMap.empty() && rootSingleState(); }
  size_t numSubFsts() const { return mSubMatchers.size() - 1; }

  void DescribeState(int s, const fst::SymbolTable* symbols, fst::StateDescription* description) const override {
    if (s == -1 || description == nullptr) return;
    const StateTuple tuple = mStateTable.Tuple(s);
    const StackPrefix prefix = mStateTable.GetStackPrefix(tuple.prefix_id);
    const int32_t rootState = prefix.Depth() == 0 ? tuple.fst_state : prefix.prefix_[0].nextstate;
    mRoot->DescribeState(rootState, symbols, description);
    if (prefix.Depth() == 0) return;
    fst::StateDescription* into = description;
    // Each further entry (caller part, return state) is a call level of
    // its own, named by the caller's nonterminal.
    for (size_t k = 1; k < prefix.Depth(); ++k) {
      const int32_t caller = prefix.prefix_[k].fst_id;
      if (caller <= 0 || static_cast<size_t>(caller) >= mSubMatchers.size()) {
        into->AddChild(fst::ErrorMessageSDAT::instance(), std::string("<RescoringReplaceMatcher: unknown subFST!>"));
        return;
      }
      const int32_t nonterminal = mNonterminals[static_cast<size_t>(caller)];
      std::string text = symbols != nullptr ? symbols->Find(nonterminal) : std::string();
      into = &into->AddChild(RescoringReplaceMatcherReplacementSDAT::instance(), text);
      mSubMatchers[static_cast<size_t>(caller)]->DescribeState(prefix.prefix_[k].nextstate, symbols, into);
    }
    mSubMatchers[static_cast<size_t>(tuple.fst_id)]->DescribeState(tuple.fst_state, symbols, into);
  }

 private:
  static int32_t rescoreNoState() { return -1; }

  bool rootSingleState() const;

  void addCalls(const StateTuple& here, std::vector<RescoringArc>& out) {
    mCalls.clear();
    if (here.fst_id == 0) {
      mRoot->calls(mCalls);
    } else {
      mSubMatchers[static_cast<size_t>(here.fst_id)]->calls(mCalls);
    }
    if (mCalls.empty()) return;
    const StackPrefix prefix = mStateTable.GetStackPrefix(here.prefix_id);
    for (const RescoringCall& call : mCalls) {
      const auto part = mNonterminalMap.find(call.nonterminal);
      if (part == mNonterminalMap.end()) continue;
      StackPrefix pushed = prefix;
      pushed.Push(here.fst_id, call.returnState);
      const int32_t prefixId = mStateTable.FindPrefixId(pushed);
      const int32_t partStart = mSubMatchers[static_cast<size_t>(part->second)]->start();
      out.push_back({call.cost, mStateTable.FindState(StateTuple(prefixId, part->second, partStart)), 0});
    }
  }

  void addReturn(const StateTuple& here, std::vector<RescoringArc>& out) {
    const float cost = mSubMatchers[static_cast<size_t>(here.fst_id)]->finalCost(here.fst_state);
    if (std::isinf(cost)) return;
    StackPrefix popped = mStateTable.GetStackPrefix(here.prefix_id);
    if (popped.Depth() == 0) return;
    const auto top = popped.Top();
    popped.Pop();
    const int32_t prefixId = mStateTable.FindPrefixId(popped);
    out.push_back({cost, mStateTable.FindState(StateTuple(prefixId, top.fst_id, top.nextstate)), 0});
  }

  boost::shared_ptr<RootMatcher> mRoot;
  std::vector<boost::shared_ptr<SubMatcher>> mSubMatchers;
  int32_t mCurrent = -1;
  StateTuple mTuple;
  int32_t mStart = -1;
  // Looking a tuple up may fill the table's buffers, also when describing.
  mutable StateTable mStateTable;
  std::unordered_map<int32_t, int32_t> mNonterminalMap;
  std::vector<int32_t> mNonterminals;
  std::vector<RescoringCall> mCalls;
};

template <class R, class S, class T>
bool RescoringReplaceMatcher<R, S, T>::rootSingleState() const {
  return true;
}

// The hash-quantised form also needs a root of fewer than two states.
template <>
inline bool RescoringReplaceMatcher<HashQuantMatcher, SortedRescoringMatcher, HashQuantReplaceStateTable>::rootSingleState()
    const {
  return mRoot->singleState();
}

using SubwordReplaceMatcher =
    RescoringReplaceMatcher<SubwordMatcher, SubwordFstRescoringMatcher, DefaultReplaceStateTableWrapper>;
using HashQuantReplaceMatcher =
    RescoringReplaceMatcher<HashQuantMatcher, SortedRescoringMatcher, HashQuantReplaceStateTable>;

// The rectangular state table of the hash-quantised replace matcher, laid
// out with the state counts of its sub-FSTs (parts 1..n).
RAVIX_API HashQuantReplaceStateTable makeHashQuantReplaceStateTable(
    const std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>>& subFsts);

}  // namespace ravix
