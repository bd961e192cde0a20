// The tuple forms' operations, instantiated by their users for each size.
#pragma once

#include "ravix/decoder/multi_lm.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace multi_lm_detail {

// The tuple of the members' start states is interned first, so it gets id 0, the id getStart()
// returns. Both the table and mNext are sized from mLms, since `lms` is already moved from by
// then. `reporting` is held by reference and must outlive the model.
template <class Table>
TupleMultiLm<Table>::TupleMultiLm(MultiLmEntries lms, const Reporting& reporting)
    : mLms(std::move(lms)), mStateTable(mLms.size()), mReporting(reporting), mNext(mLms.size(), -1) {
  for (size_t i = 0; i < mLms.size(); ++i) mNext[i] = mLms[i].lm->start();
  mStateTable.intern(mNext.data());
}

// An id the table never handed out costs infinity instead of throwing, unlike in batchQuery. With
// weights 0.5 and 2 and member costs 4 and 1, the result is 2 + 2 = 4.
template <class Table>
float TupleMultiLm<Table>::getFinal(int32_t state) {
  const int32_t* tuple = mStateTable.at(state);
  if (tuple == nullptr) return rescore::INFINITE_COST;
  WeightedCostSum sum;
  for (size_t i = 0; i < mLms.size(); ++i) sum.add(mLms[i].weight, mLms[i].lm->finalCost(tuple[i]));
  return sum.value;
}

template <class Table>
void TupleMultiLm<Table>::setState(int32_t state) {
  // The members already stand at this tuple, so repeating a state costs nothing. mCurrentState
  // begins at -1, which lets the first call with state 0 through to the members.
  if (state == mCurrentState) return;
  mCurrentState = state;
  const int32_t* tuple = mStateTable.at(state);
  if (tuple == nullptr) return;
  for (size_t i = 0; i < mLms.size(); ++i) mLms[i].lm->setCurrentState(tuple[i]);
}

// Asks each member from its own current state, so setState() must have placed the members first.
// The combined state itself does not move; the caller gets the id of the target tuple.
template <class Table>
rescore::Transition TupleMultiLm<Table>::getTransition(int32_t label) {
  WeightedCostSum sum;
  for (size_t i = 0; i < mLms.size(); ++i) {
    const rescore::Transition r = mLms[i].lm->transition(label);
    // One member without a transition rejects the label for the whole model, even a member of
    // weight 0. The slots of mNext already written do no harm, because all are rewritten before
    // the next intern.
    if (r.nextState == rescore::NO_STATE_ID) return {rescore::INFINITE_COST, rescore::NO_STATE_ID, label};
    mNext[i] = r.nextState;
    sum.add(mLms[i].weight, r.cost);
  }
  // Interning gives equal tuples equal ids: if only the start is known, reaching (5, 7) yields id
  // 1, and reaching it again by another path yields 1 too.
  return {sum.value, mStateTable.intern(mNext.data()), label};
}

template <class Table>
bool TupleMultiLm<Table>::hasSingleState() const {
  for (const MultiLmEntry& entry : mLms) {
    if (!entry.lm->singleState()) return false;
  }
  return true;
}

template <class Table>
const int32_t* TupleMultiLm<Table>::checkedTuple(int32_t state, int line) const {
  const int32_t* tuple = mStateTable.at(state);
  if (tuple == nullptr) throwRuntimeErrorAt("assertion \"stateId < mStateTable.size()\" failed", mReporting.source, line);
  return tuple;
}

// Splits the batch into one batch per member, asks each member once, and joins the answers by
// position. For states with tuples (0, 0) and (4, 2), the first member is asked about 0 and 4, the
// second about 0 and 2. At least one member is needed, as the first one's answer sets the number
// of results.
template <class Table>
BatchQueryResult TupleMultiLm<Table>::batchQuery(const BatchQuery& batch) {
  const size_t n = mLms.size();
  std::vector<BatchQuery> members(n);
  for (const TransitionQuery& query : batch.transitionQueries) {
    const int32_t* tuple = checkedTuple(query.state, mReporting.transitionLine);
    for (size_t i = 0; i < n; ++i) members[i].transitionQueries.push_back({tuple[i], query.words});
  }
  for (const int32_t state : batch.finalCostQueries) {
    const int32_t* tuple = checkedTuple(state, mReporting.finalLine);
    for (size_t i = 0; i < n; ++i) members[i].finalCostQueries.push_back(tuple[i]);
  }
  std::vector<BatchQueryResult> answers(n);
  for (size_t i = 0; i < n; ++i) answers[i] = mLms[i].lm->query(members[i]);

  BatchQueryResult result;
  const size_t transitions = answers[0].transitionResults.size();
  for (size_t k = 0; k < transitions; ++k) {
    const int32_t label = answers[0].transitionResults[k].label;
    WeightedCostSum sum;
    bool failed = false;
    for (size_t i = 0; i < n && !failed; ++i) {
      if (k >= answers[i].transitionResults.size()) failShortMemberResult(mReporting);
      const rescore::Transition& r = answers[i].transitionResults[k];
      // A differing label is only logged; the result keeps the first member's label.
      if (r.label != label) logInconsistentLabels();
      if (r.nextState == rescore::NO_STATE_ID) {
        failed = true;
        break;
      }
      mNext[i] = r.nextState;
      sum.add(mLms[i].weight, r.cost);
    }
    // A rejected label still takes its place in the results, so later ones keep their positions.
    // Its partly filled mNext is not interned.
    result.transitionResults.push_back(failed ? rescore::Transition{rescore::INFINITE_COST, rescore::NO_STATE_ID, label}
                                              : rescore::Transition{sum.value, mStateTable.intern(mNext.data()), label});
  }
  const size_t finals = answers[0].finalCosts.size();
  for (size_t k = 0; k < finals; ++k) {
    WeightedCostSum sum;
    for (size_t i = 0; i < n; ++i) {
      if (k >= answers[i].finalCosts.size()) failShortMemberResult(mReporting);
      sum.add(mLms[i].weight, answers[i].finalCosts[k]);
    }
    result.finalCosts.push_back(sum.value);
  }
  return result;
}

template <class Table>
void TupleMultiLm<Table>::describeState(int32_t state, const fst::SymbolTable* symbols,
                                        fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  std::vector<int32_t> members(mLms.size(), -1);
  // State -1 has no tuple; each member is then asked to describe -1 itself.
  if (state != -1) {
    const int32_t* tuple = mStateTable.at(state);
    if (tuple == nullptr) {
      description->AddChild(fst::ErrorMessageSDAT::instance(), std::string(mReporting.stateNotFound));
      return;
    }
    members.assign(tuple, tuple + mLms.size());
  }
  DescriptionWeightSum final;
  for (size_t i = 0; i < mLms.size(); ++i) {
    fst::StateDescription& child = description->AddChild(mReporting.arcType());
    mLms[i].lm->describeState(members[i], symbols, &child, knownFinal);
    final.add(child.FinalWeight(), mLms[i].weight);
  }
  description->FinalWeight() = final.result();
}

template <class Table>
void TupleMultiLm<Table>::describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription,
                                             int32_t label, int32_t targetState,
                                             std::vector<fst::StateDescription>* targetDescriptions,
                                             const fst::SymbolTable* symbols) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription out;
  const int32_t* source = mStateTable.at(sourceState);
  const int32_t* target = mStateTable.at(targetState);
  if (source == nullptr || target == nullptr) {
    out.AddChild(fst::ErrorMessageSDAT::instance(),
                 std::string(source == nullptr ? mReporting.sourceNotFound : mReporting.targetNotFound));
    targetDescriptions->push_back(std::move(out));
    return;
  }
  // Copies keep the member states independent of the table, whose storage can move when a new
  // tuple is interned.
  const std::vector<int32_t> sources(source, source + mLms.size());
  const std::vector<int32_t> targets(target, target + mLms.size());
  DescriptionWeightSum weight;
  for (size_t i = 0; i < mLms.size(); ++i) {
    fst::StateDescription& child = out.AddChild(mReporting.arcType());
    // Child i of the source description belongs to member i, the order in which describeState adds
    // them. Without such a child the member gets null.
    const fst::StateDescription* memberSource =
        sourceDescription != nullptr && i < sourceDescription->NumChildren() ? sourceDescription->GetChild(i).node.get()
                                                                             : nullptr;
    std::vector<fst::StateDescription> described;
    mLms[i].lm->describeTransition(sources[i], memberSource, label, targets[i], &described, symbols);
    // A member that describes nothing leaves its child empty, so child positions still match
    // member positions.
    if (!described.empty()) child = std::move(described.front());
    weight.add(child.Weight(), mLms[i].weight);
  }
  out.Weight() = weight.result();
  targetDescriptions->push_back(std::move(out));
}

template <class Table>
void TupleMultiLm<Table>::setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result) {
  for (const MultiLmEntry& entry : mLms) entry.lm->rescoredResult(result);
}

}  // namespace multi_lm_detail

// The comma expression checks the count before `lms` is moved into the base. The check must come
// first, because the base constructor interns the start tuple by copying N states from an array
// with one entry per member.
template <int N>
FixedSizeMultiLM<N>::FixedSizeMultiLM(MultiLmEntries lms)
    : multi_lm_detail::TupleMultiLm<multi_lm_detail::FixedTupleTable<N>>(
          (lms.size() == static_cast<size_t>(N) ? void() : throwRuntimeErrorAt("assertion \"lms.size() == N\" failed", "decoder/multi_lm.h", 114),
           std::move(lms)),
          multi_lm_detail::kFixedSizeReporting) {}

}  // namespace ravix
