// Multi-models: several language models queried together, the cost of a
// word the weighted sum of the members' costs. The fixed-size form keeps
// each combined state as a tuple of member states by value (2 to 4
// members), the general form as a vector behind a pointer (any number),
// and the single-state-tracking form, when at most one member has more
// than one state, tracks only that member's state.
#pragma once

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_arc_types.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

// The weighted sum of costs: a zero weight adds nothing (even to an
// infinite cost); an infinite term or sum makes the sum +infinity for good.
struct WeightedCostSum {
  float value = 0.0f;

  void add(float weight, float cost) {
    if (weight == 0.0f) return;
    const float term = weight * cost;
    if (std::isinf(value) || std::isinf(term)) {
      value = rescore::INFINITE_COST;
    } else {
      value += term;
    }
  }
};

struct MultiLmEntry {
  boost::shared_ptr<LanguageModel> lm;
  float weight = 1.0f;
};
using MultiLmEntries = std::vector<MultiLmEntry>;

namespace multi_lm_detail {

// How one combining form reports: description texts, the member arc type,
// and the source and lines of its batch assertions.
struct Reporting {
  const char* stateNotFound;
  const char* sourceNotFound;
  const char* targetNotFound;
  const fst::SDArcType& (*arcType)();
  const char* source;
  int transitionLine;
  int finalLine;
};

RAVIX_API extern const Reporting kFixedSizeReporting;
RAVIX_API extern const Reporting kGeneralReporting;
// Logs the members' disagreement on a batch result's label.
RAVIX_API void logInconsistentLabels();
// The member's batch answered fewer results than it was asked.
[[noreturn]] RAVIX_API void failShortMemberResult(const Reporting& reporting);

// Combined states as N-tuples kept by value.
template <int N>
class FixedTupleTable {
 public:
  using Tuple = std::array<int32_t, N>;

  // Every tuple has N members, whatever `width` says.
  explicit FixedTupleTable(size_t /*width*/) : mIds(16) {
    Tuple empty;
    empty.fill(-1);
    mIds.set_empty_key(empty);
    mIds.min_load_factor(0.2f);
    mIds.max_load_factor(0.5f);
  }

  size_t size() const { return mTable.size(); }
  // The member states of `state`; null for an id never handed out.
  const int32_t* at(int32_t state) const {
    if (state < 0 || static_cast<size_t>(state) >= mTable.size()) return nullptr;
    return mTable[state].data();
  }
  int32_t intern(const int32_t* states) {
    Tuple tuple;
    std::copy(states, states + N, tuple.begin());
    const auto found = mIds.find(tuple);
    if (found != mIds.end()) return found->second;
    const auto id = static_cast<int32_t>(mTable.size());
    mTable.push_back(tuple);
    mIds.insert({tuple, id});
    return id;
  }

 private:
  struct Hash {
    size_t operator()(const Tuple& tuple) const {
      size_t seed = 0;
      for (const int32_t s : tuple) boost::hash_combine(seed, s);
      return seed;
    }
  };
  std::vector<Tuple> mTable;
  google::dense_hash_map<Tuple, int32_t, Hash> mIds;
};

// Combined states as vectors of any length behind pointers.
class RAVIX_API VectorTupleTable {
 public:
  explicit VectorTupleTable(size_t width);
  size_t size() const { return mTable.size(); }
  const int32_t* at(int32_t state) const {
    if (state < 0 || static_cast<size_t>(state) >= mTable.size()) return nullptr;
    return mTable[state]->data();
  }
  int32_t intern(const int32_t* states);

 private:
  using Tuple = std::vector<int32_t>;
  struct Hash {
    size_t operator()(const Tuple* tuple) const;
  };
  struct Equal {
    bool operator()(const Tuple* a, const Tuple* b) const { return a == b || (a && b && *a == *b); }
  };
  size_t mWidth;
  std::vector<std::unique_ptr<Tuple>> mTable;
  google::dense_hash_map<const Tuple*, int32_t, Hash, Equal> mIds;
};

// The operations both tuple forms share.
template <class Table>
class TupleMultiLm : public TransitionDescriber {
 public:
  TupleMultiLm(MultiLmEntries lms, const Reporting& reporting);

  int32_t getStart() const { return 0; }
  float getFinal(int32_t state);
  void setState(int32_t state);
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const;
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& batch);
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result);

  size_t numStates() const { return mStateTable.size(); }

 protected:
  const int32_t* checkedTuple(int32_t state, int line) const;

  MultiLmEntries mLms;
  Table mStateTable;
  int32_t mCurrentState = -1;
  const Reporting& mReporting;
  std::vector<int32_t> mNext;  // scratch: the members' next states
};

}  // namespace multi_lm_detail

template <int N>
class FixedSizeMultiLM : public multi_lm_detail::TupleMultiLm<multi_lm_detail::FixedTupleTable<N>> {
 public:
  // Exactly N members.
  explicit FixedSizeMultiLM(MultiLmEntries lms);
  static const char* kindName() { return "Multi-lm-with-n-lms"; }
};

class RAVIX_API MultiLm : public multi_lm_detail::TupleMultiLm<multi_lm_detail::VectorTupleTable> {
 public:
  explicit MultiLm(MultiLmEntries lms);
  static const char* kindName() { return "Multi-lm"; }
};

class RAVIX_API MultiLmWithSingleStateTracking : public TransitionDescriber {
 public:
  // Puts every other member at its start state, whose final costs must
  // have a finite weighted sum.
  MultiLmWithSingleStateTracking(MultiLmEntries lms, uint32_t trackedIndex);
  static const char* kindName() { return "Multi-lm-single-state-tracking"; }

  int32_t getStart() const { return tracked().start(); }
  float getFinal(int32_t state);
  void setState(int32_t state) { tracked().setCurrentState(state); }
  int32_t getState() const { return tracked().currentState(); }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const;
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& batch);
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result);

  uint32_t trackedIndex() const { return mTrackedLmIndex; }
  float totalFinalCostOfSingleStateMembers() const { return mTotalFinalCostOfSubLmsWithSingleStates; }

 private:
  LanguageModel& tracked() const { return *mLms[mTrackedLmIndex].lm; }

  MultiLmEntries mLms;
  uint32_t mTrackedLmIndex;
  float mTotalFinalCostOfSubLmsWithSingleStates = 0.0f;
};

// The cheapest form over members already built and kept: empty without
// members; the member itself when it is the only one with weight 1; the
// general form over one member of another weight; single-state tracking
// when at most one member has more than one state; else the fixed-size
// form for 2 to 4 members and the general one beyond.
RAVIX_API boost::shared_ptr<LanguageModel> combineMultiLmMembers(MultiLmEntries members);

}  // namespace ravix

#include "ravix/decoder/multi_lm_inl.h"
