// The callback table's view of a model that is walked label by label
// through the describer interface (a current state, transitions from it,
// final costs): batches are answered one query at a time, the model never
// has a single state and keeps no rescored result.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/pipelines/transition_describer.h"

namespace ravix {

// `Kind` names the kind (static `kindName()`) and says whether the model
// forgets states outside a set (static constexpr bool `kRetainsStates`,
// calling the model's `retainStates`). The model answers `getStart()`.
template <class T, class Kind>
class WalkedLm {
 public:
  explicit WalkedLm(std::unique_ptr<T> model) : mModel(std::move(model)) {}

  static const char* kindName() { return Kind::kindName(); }
  int32_t getStart() { return mModel->getStart(); }
  float getFinal(int32_t state) { return mModel->finalCost(state); }
  void setState(int32_t state) { mModel->setState(state); }
  int32_t getState() const { return mModel->getState(); }
  rescore::Transition getTransition(int32_t label) {
    const LmTransition t = mModel->transition(label);
    return {t.cost, t.nextState, t.label};
  }
  bool hasSingleState() const { return false; }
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
  std::unique_ptr<T> mModel;
};

template <class Kind, class T>
boost::shared_ptr<LanguageModel> makeWalkedLanguageModel(std::unique_ptr<T> model) {
  return makeLanguageModel(std::make_unique<WalkedLm<T, Kind>>(std::move(model)));
}

}  // namespace ravix
