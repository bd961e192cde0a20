// The callback table's view of a model that is walked label by label
// through the describer interface (a current state, transitions from it,
// final costs): batches are answered one query at a time and the model
// keeps no rescored result. Its start state is the model's own unless its
// maker found it elsewhere, and so is whether it has a single state.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/pipelines/transition_describer.h"

namespace ravix {

template <class T>
constexpr auto keepsUntilRetained(int) -> decltype(T::kKeepsStatesUntilRetained) {
  return T::kKeepsStatesUntilRetained;
}
template <class T>
constexpr bool keepsUntilRetained(long) {
  return false;
}

// `Kind` names the kind (static `kindName()`) and says whether the model
// forgets states outside a set (static constexpr bool `kRetainsStates`,
// calling the model's `retainStates`). Without a given start the model
// answers `getStart()`. A model that is never told to forget and keeps
// every state until it is (static constexpr bool `kKeepsStatesUntilRetained`)
// keeps every state it handed out.
template <class T, class Kind>
class WalkedLm {
 public:
  static constexpr bool kKeepsEveryState = !Kind::kRetainsStates && keepsUntilRetained<T>(0);

  explicit WalkedLm(std::shared_ptr<T> model) : mModel(std::move(model)) {}
  // A model whose start state and single-state flag its maker found.
  WalkedLm(std::shared_ptr<T> model, int32_t start, bool singleState)
      : mModel(std::move(model)), mStart(start), mSingleState(singleState) {}

  static const char* kindName() { return Kind::kindName(); }
  int32_t getStart() {
    if (mStart) return *mStart;
    return startOf(*mModel, 0);
  }
  float getFinal(int32_t state) { return mModel->finalCost(state); }
  void setState(int32_t state) { mModel->setState(state); }
  int32_t getState() const { return mModel->getState(); }
  rescore::Transition getTransition(int32_t label) {
    const LmTransition t = mModel->transition(label);
    return {t.cost, t.nextState, t.label};
  }
  bool hasSingleState() const { return mSingleState; }
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) {
    mModel->describeState(state, symbols, description, knownFinal);
  }
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) {
    mModel->describeTransition(sourceState, sourceDescription, label, targetState, targetDescriptions, symbols);
  }
  void retainStates(const std::set<int32_t>& states) {
    if constexpr (Kind::kRetainsStates) mModel->retainStates(states);
  }
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    BatchQueryResult result;
    size_t words = 0;
    for (const TransitionQuery& query : batch.transitionQueries) words += query.words.size();
    result.transitionResults.reserve(words);
    result.finalCosts.reserve(batch.finalCostQueries.size());
    for (const TransitionQuery& query : batch.transitionQueries) {
      setState(query.state);
      for (const int32_t word : query.words) result.transitionResults.push_back(getTransition(word));
    }
    for (const int32_t state : batch.finalCostQueries) result.finalCosts.push_back(getFinal(state));
    return result;
  }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}

  T& model() { return *mModel; }

 private:
  // Only a model without a given start is asked for one.
  template <class U>
  static auto startOf(U& model, int) -> decltype(model.getStart()) {
    return model.getStart();
  }
  template <class U>
  static int32_t startOf(U&, long) {
    return rescore::NO_STATE_ID;
  }

  std::shared_ptr<T> mModel;
  boost::optional<int32_t> mStart;
  bool mSingleState = false;
};

template <class Kind, class T>
boost::shared_ptr<LanguageModel> makeWalkedLanguageModel(std::unique_ptr<T> model) {
  return makeLanguageModel(std::make_unique<WalkedLm<T, Kind>>(std::move(model)));
}

}  // namespace ravix
