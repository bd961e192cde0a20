/*
 * Combines several weighted language models into one whose costs are the weighted sums of its
 * members' costs. The factory function at the end looks at how many members have more than one
 * state and picks the simplest combination that can represent them. If at most one does, that
 * member's state id serves as the state of the whole; otherwise tuples of member states are
 * interned into ids of their own. The tracking variant places the other members at their start
 * state on construction and relies on them staying there.
 */
#include "ravix/decoder/multi_lm.h"

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace multi_lm_detail {

namespace {
// These wrappers let the constants below hold a function, so initialising them does not call
// instance().
const fst::SDArcType& fixedSizeArcType() { return FixedSizeMultiLmRescorerSDAT::instance(); }
const fst::SDArcType& generalArcType() { return MultiLmRescorerSDAT::instance(); }
}  // namespace

const Reporting kFixedSizeReporting{"<FixedSizeMultiLM: state ID not found!>",
                                    "<FixedSizeMultiLM: source state ID not found!>",
                                    "<FixedSizeMultiLM: target state ID not found!>",
                                    fixedSizeArcType,
                                    "decoder/multi_lm.h",
                                    186,
                                    199};
const Reporting kGeneralReporting{"<MultiLm: state ID not found!>",
                                  "<MultiLM: source state ID not found!>",
                                  "<MultiLM: target state ID not found!>",
                                  generalArcType,
                                  "decoder/multi_lm",
                                  137,
                                  148};

// Reports the mismatch without stopping, so the caller carries on with its result.
void logInconsistentLabels() {
  util::logMessage(util::LOG_ERROR, "Labels were not found to be consistent across all sub LMs");
}

void failShortMemberResult(const Reporting& reporting) {
  throwRuntimeErrorAt("a sub LM answered its batch with fewer results than it was asked", reporting.source,
                      reporting.transitionLine);
}

// Maps tuples of width member states to consecutive ids. The hash map needs its empty key set
// before first use, and null can serve because intern looks up and inserts only pointers to tuples
// it has allocated.
VectorTupleTable::VectorTupleTable(size_t width) : mWidth(width), mIds(16) {
  mIds.set_empty_key(nullptr);
  mIds.min_load_factor(0.2f);
  mIds.max_load_factor(0.5f);
}

// Hashes the states in the tuple and not its address, so a newly built tuple can find an equal one
// stored earlier.
size_t VectorTupleTable::Hash::operator()(const Tuple* tuple) const {
  size_t seed = 0;
  for (const int32_t s : *tuple) boost::hash_combine(seed, s);
  return seed >> 2;
}

// Expects states to point at mWidth ids. Ids are given in order of first appearance: with an empty
// table (3,7) gets 0, (3,8) gets 1, and (3,7) again returns 0 while the temporary copy is freed.
int32_t VectorTupleTable::intern(const int32_t* states) {
  auto tuple = std::make_unique<Tuple>(states, states + mWidth);
  const auto found = mIds.find(tuple.get());
  if (found != mIds.end()) return found->second;
  const auto id = static_cast<int32_t>(mTable.size());
  // The key is a plain pointer to a tuple that mTable owns. Moving the unique_ptr into mTable, or
  // growing mTable, leaves the tuple at its address, so the key stays valid as long as the entry
  // is kept.
  mIds.insert({tuple.get(), id});
  mTable.push_back(std::move(tuple));
  return id;
}

}  // namespace multi_lm_detail

MultiLm::MultiLm(MultiLmEntries lms)
    : TupleMultiLm(std::move(lms), multi_lm_detail::kGeneralReporting) {}

namespace {

const char* const kInlSource = "decoder/multi_lm_inl";
constexpr int kFiniteTotalLine = 41;
const char* const kMultiLmSource = "decoder/multi_lm";
constexpr int kTrackingBatchLine = 75;

const fst::SDArcType& trackingArcType(bool tracked) {
  if (tracked) return MultiLmRescorerWithThisStateTrackingSDAT::instance();
  return MultiLmRescorerWithOtherStateTrackingSDAT::instance();
}

}  // namespace

// Suits members of which at most the tracked one has several states. The others have a constant
// final cost, which is added up once here. They are also set to their start state, since
// getTransition asks for transitions without naming a state. An infinite total is refused, as no
// state of the combination could then be final.
MultiLmWithSingleStateTracking::MultiLmWithSingleStateTracking(MultiLmEntries lms, uint32_t trackedIndex)
    : mLms(std::move(lms)), mTrackedLmIndex(trackedIndex) {
  WeightedCostSum total;
  for (uint32_t j = 0; j < mLms.size(); ++j) {
    if (j == mTrackedLmIndex) continue;
    LanguageModel& lm = *mLms[j].lm;
    const int32_t start = lm.start();
    lm.setCurrentState(start);
    total.add(mLms[j].weight, lm.finalCost(start));
  }
  mTotalFinalCostOfSubLmsWithSingleStates = total.value;
  if (mTotalFinalCostOfSubLmsWithSingleStates == rescore::INFINITE_COST) {
    throwRuntimeErrorAt("assertion \"mTotalFinalCostOfSubLmsWithSingleStates != rescore::INFINITE_COST\" failed",
                        kInlSource, kFiniteTotalLine);
  }
}

float MultiLmWithSingleStateTracking::getFinal(int32_t state) {
  WeightedCostSum sum;
  // The stored total already contains the members' weights, so it enters with weight 1.
  sum.add(1.0f, mTotalFinalCostOfSubLmsWithSingleStates);
  sum.add(mLms[mTrackedLmIndex].weight, tracked().finalCost(state));
  return sum.value;
}

// Uses the current state held by each member, so the tracked one must have been positioned
// beforehand. Every member adds to the cost, but the next state is the tracked member's own id.
rescore::Transition MultiLmWithSingleStateTracking::getTransition(int32_t label) {
  WeightedCostSum sum;
  int32_t next = rescore::NO_STATE_ID;
  for (uint32_t i = 0; i < mLms.size(); ++i) {
    const rescore::Transition r = mLms[i].lm->transition(label);
    sum.add(mLms[i].weight, r.cost);
    if (i == mTrackedLmIndex) next = r.nextState;
  }
  return {sum.value, next, label};
}

bool MultiLmWithSingleStateTracking::hasSingleState() const {
  for (const MultiLmEntry& entry : mLms) {
    if (!entry.lm->singleState()) return false;
  }
  return true;
}

// The tracked member gets the batch unchanged. The others get the same words asked from their
// start state and no final-cost queries, because their share is already in the stored total.
// Results keep the order of the queries.
BatchQueryResult MultiLmWithSingleStateTracking::batchQuery(const BatchQuery& batch) {
  std::vector<BatchQuery> members;
  for (uint32_t i = 0; i < mLms.size(); ++i) {
    if (i == mTrackedLmIndex) {
      members.push_back(batch);
      continue;
    }
    BatchQuery other;
    const int32_t start = mLms[i].lm->start();
    for (const TransitionQuery& query : batch.transitionQueries) other.transitionQueries.push_back({start, query.words});
    members.push_back(std::move(other));
  }
  if (members.size() != mLms.size()) {
    throwRuntimeErrorAt("assertion \"batchQueries.size() == mLms.size()\" failed", kMultiLmSource, kTrackingBatchLine);
  }
  std::vector<BatchQueryResult> answers(mLms.size());
  for (uint32_t i = 0; i < mLms.size(); ++i) answers[i] = mLms[i].lm->query(members[i]);

  BatchQueryResult result;
  const BatchQueryResult& trackedAnswer = answers[mTrackedLmIndex];
  // The first member's answer sets the number of results and their labels. A member that returned
  // fewer raises an error before its list is read past the end.
  const size_t transitions = answers[0].transitionResults.size();
  for (size_t k = 0; k < transitions; ++k) {
    const int32_t label = answers[0].transitionResults[k].label;
    WeightedCostSum sum;
    for (uint32_t i = 0; i < mLms.size(); ++i) {
      if (k >= answers[i].transitionResults.size()) {
        throwRuntimeErrorAt("a sub LM answered its batch with fewer results than it was asked", kMultiLmSource,
                            kTrackingBatchLine);
      }
      const rescore::Transition& r = answers[i].transitionResults[k];
      // A differing label is logged and the cost is still added; the result keeps the first
      // member's label.
      if (r.label != label) multi_lm_detail::logInconsistentLabels();
      sum.add(mLms[i].weight, r.cost);
    }
    result.transitionResults.push_back({sum.value, trackedAnswer.transitionResults[k].nextState, label});
  }
  for (const float cost : trackedAnswer.finalCosts) {
    WeightedCostSum sum;
    sum.add(1.0f, mTotalFinalCostOfSubLmsWithSingleStates);
    sum.add(mLms[mTrackedLmIndex].weight, cost);
    result.finalCosts.push_back(sum.value);
  }
  return result;
}

// Adds one child per member, in member order. describeTransition relies on that order when it
// looks up a member's source description by index.
void MultiLmWithSingleStateTracking::describeState(int32_t state, const fst::SymbolTable* symbols,
                                                   fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  DescriptionWeightSum final;
  for (uint32_t i = 0; i < mLms.size(); ++i) {
    const bool isTracked = i == mTrackedLmIndex;
    fst::StateDescription& child = description->AddChild(trackingArcType(isTracked));
    mLms[i].lm->describeState(isTracked ? state : mLms[i].lm->start(), symbols, &child, knownFinal);
    final.add(child.FinalWeight(), mLms[i].weight);
  }
  description->FinalWeight() = final.result();
}

void MultiLmWithSingleStateTracking::describeTransition(int32_t sourceState,
                                                        const fst::StateDescription* sourceDescription, int32_t label,
                                                        int32_t targetState,
                                                        std::vector<fst::StateDescription>* targetDescriptions,
                                                        const fst::SymbolTable* symbols) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription out;
  DescriptionWeightSum weight;
  for (uint32_t i = 0; i < mLms.size(); ++i) {
    const bool isTracked = i == mTrackedLmIndex;
    LanguageModel& lm = *mLms[i].lm;
    fst::StateDescription& child = out.AddChild(trackingArcType(isTracked));
    // Stays null when no source description was given or it has too few children, so the member
    // must describe the transition without it.
    const fst::StateDescription* memberSource =
        sourceDescription != nullptr && i < sourceDescription->NumChildren() ? sourceDescription->GetChild(i).node.get()
                                                                             : nullptr;
    std::vector<fst::StateDescription> described;
    const int32_t start = lm.start();
    lm.describeTransition(isTracked ? sourceState : start, memberSource, label, isTracked ? targetState : start,
                          &described, symbols);
    // A member may return several descriptions, of which the first is used. If it returns none,
    // the child keeps its default content, and its weight still enters the sum.
    if (!described.empty()) child = std::move(described.front());
    weight.add(child.Weight(), mLms[i].weight);
  }
  out.Weight() = weight.result();
  targetDescriptions->push_back(std::move(out));
}

void MultiLmWithSingleStateTracking::setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result) {
  for (const MultiLmEntry& entry : mLms) entry.lm->rescoredResult(result);
}

namespace {

constexpr size_t kLargestFixedSize = 4;

// Callers must pass two to four members, as the default branch treats anything other than two or
// three as four.
boost::shared_ptr<LanguageModel> fixedSize(MultiLmEntries members) {
  switch (members.size()) {
    case 2:
      return makeLanguageModel(std::make_unique<FixedSizeMultiLM<2>>(std::move(members)));
    case 3:
      return makeLanguageModel(std::make_unique<FixedSizeMultiLM<3>>(std::move(members)));
    default:
      return makeLanguageModel(std::make_unique<FixedSizeMultiLM<4>>(std::move(members)));
  }
}

}  // namespace

// Returns null for an empty list, which means no rescoring. Otherwise the result depends on the
// members' weights and on how many of them have more than one state.
boost::shared_ptr<LanguageModel> combineMultiLmMembers(MultiLmEntries members) {
  if (members.empty()) {
    util::logMessage(util::LOG_INFO, "Rescoring multi-lm was empty so switching to a null rescorer.");
    return nullptr;
  }
  if (members.size() == 1) {
    // A lone member can stand in for the combination only if its weight is exactly 1. With any
    // other weight a wrapper is needed to scale its costs.
    if (members[0].weight == 1.0f) {
      util::logMessage(util::LOG_INFO, "Rescoring multi-lm has been optimized away to the single underlying rescoring lm.");
      return members[0].lm;
    }
    return makeLanguageModel(std::make_unique<MultiLm>(std::move(members)));
  }
  int32_t multiState = -1;
  // Remembers the first member with several states and leaves as soon as a second turns up, since
  // one tracked state is then not enough. Of the members (several, one, several) the third
  // triggers this, and three members give the fixed-size form. More than four get the general one.
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].lm->singleState()) continue;
    if (multiState != -1) {
      if (members.size() <= kLargestFixedSize) return fixedSize(std::move(members));
      return makeLanguageModel(std::make_unique<MultiLm>(std::move(members)));
    }
    multiState = static_cast<int32_t>(i);
  }
  // If no member has several states, the first is tracked; the choice does not matter for
  // correctness, as each member stays in its single state.
  const auto tracked = static_cast<uint32_t>(multiState == -1 ? 0 : multiState);
  return makeLanguageModel(std::make_unique<MultiLmWithSingleStateTracking>(std::move(members), tracked));
}

}  // namespace ravix
