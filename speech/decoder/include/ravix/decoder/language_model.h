// The language model as the searches and the wrapper models see it: a
// table of plain callbacks over one opaque model object that the table
// owns. A model has a current state: position it with setState, then ask
// getTransition; final costs and batch queries name their states and may
// leave another state current.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

struct LargeVocabResultPayload;

namespace rescore {

constexpr float INFINITE_COST = std::numeric_limits<float>::infinity();
constexpr int32_t NO_STATE_ID = -1;

// An impossible transition is {INFINITE_COST, NO_STATE_ID, label}.
struct Transition {
  float cost;
  int32_t nextState;
  int32_t label;
};

}  // namespace rescore

// The transitions out of `state` on each of `words`.
struct TransitionQuery {
  int32_t state = rescore::NO_STATE_ID;
  std::vector<int32_t> words;
};

struct BatchQuery {
  std::vector<TransitionQuery> transitionQueries;
  std::vector<int32_t> finalCostQueries;
};

// One transition per (query, word) in query and word order; one final cost
// per final-cost query, in order.
struct BatchQueryResult {
  std::vector<rescore::Transition> transitionResults;
  std::vector<float> finalCosts;
};

class RAVIX_API LanguageModel : public TransitionDescriber {
 public:
  using DescribeStateFn = void (*)(void*, int32_t, const fst::SymbolTable*, fst::StateDescription*, bool);
  using DescribeTransitionFn = void (*)(void*, int32_t, const fst::StateDescription*, int32_t, int32_t,
                                        std::vector<fst::StateDescription>*, const fst::SymbolTable*);

  LanguageModel() = default;
  LanguageModel(const LanguageModel&) = delete;
  LanguageModel& operator=(const LanguageModel&) = delete;
  // Deletes the model object through `destroy`.
  ~LanguageModel() override;

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

  // The thin wrappers the searches call.
  int32_t start() const { return getStart(userData); }
  float finalCost(int32_t s) const { return getFinal(userData, s); }
  // Fails the engine's assertion for a negative state, before the model
  // sees it.
  void setCurrentState(int32_t s);
  int32_t currentState() const { return getState(userData); }
  rescore::Transition transition(int32_t label) const { return getTransition(userData, label); }
  std::string name() const { return getName(); }
  bool singleState() const { return hasSingleState(userData); }
  void retain(const std::set<int32_t>& states) const { retainStates(userData, states); }
  BatchQueryResult query(const BatchQuery& batch) const { return batchQuery(userData, batch); }
  // Whether the model keeps the data of every state it handed out, so that
  // no state ever has to be brought back.
  bool keepsEveryState() const { return keepsStates; }
  void rescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result) const {
    setRescoredResult(userData, result);
  }

  // The callback table, filled by the model's maker before the first
  // shared pointer is handed out, and never changed afterwards.
  int32_t (*getStart)(void*) = nullptr;
  float (*getFinal)(void*, int32_t) = nullptr;
  void (*setState)(void*, int32_t) = nullptr;
  int32_t (*getState)(void*) = nullptr;
  rescore::Transition (*getTransition)(void*, int32_t) = nullptr;
  void (*destroy)(void*) = nullptr;
  std::string (*getName)() = nullptr;
  bool (*hasSingleState)(void*) = nullptr;
  DescribeStateFn describeStateFn = nullptr;
  DescribeTransitionFn describeTransitionFn = nullptr;
  void (*retainStates)(void*, const std::set<int32_t>&) = nullptr;
  void* userData = nullptr;
  BatchQueryResult (*batchQuery)(void*, const BatchQuery&) = nullptr;
  void (*setRescoredResult)(void*, const boost::shared_ptr<LargeVocabResultPayload>&) = nullptr;
  bool keepsStates = false;
};

// The rescorer of searches that run without a language model: never asked,
// as if every word and final cost were 0 and the state always 0.
class RAVIX_API NullRescorer {};

namespace language_model_detail {
template <class M>
constexpr auto keepsEveryState(int) -> decltype(M::kKeepsEveryState) {
  return M::kKeepsEveryState;
}
template <class M>
constexpr bool keepsEveryState(long) {
  return false;
}
}  // namespace language_model_detail

// The callback table of a model class M whose members answer the calls of
// the same names (getStart, getFinal, setState, getState, getTransition,
// hasSingleState, describeState, describeTransition, retainStates,
// batchQuery, setRescoredResult) and whose static kindName() names its kind;
// a static constexpr bool kKeepsEveryState, where M has one, says that it
// never drops the data of a state it handed out.
template <class M>
boost::shared_ptr<LanguageModel> makeLanguageModel(std::unique_ptr<M> model) {
  auto lm = boost::shared_ptr<LanguageModel>(new LanguageModel());
  lm->getStart = [](void* ud) { return static_cast<M*>(ud)->getStart(); };
  lm->getFinal = [](void* ud, int32_t s) { return static_cast<M*>(ud)->getFinal(s); };
  lm->setState = [](void* ud, int32_t s) { static_cast<M*>(ud)->setState(s); };
  lm->getState = [](void* ud) { return static_cast<M*>(ud)->getState(); };
  lm->getTransition = [](void* ud, int32_t w) { return static_cast<M*>(ud)->getTransition(w); };
  lm->destroy = [](void* ud) { delete static_cast<M*>(ud); };
  lm->getName = []() { return std::string(M::kindName()); };
  lm->hasSingleState = [](void* ud) { return static_cast<M*>(ud)->hasSingleState(); };
  lm->describeStateFn = [](void* ud, int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* d, bool known) {
    static_cast<M*>(ud)->describeState(s, symbols, d, known);
  };
  lm->describeTransitionFn = [](void* ud, int32_t from, const fst::StateDescription* fromDescription, int32_t label,
                                int32_t to, std::vector<fst::StateDescription>* toDescriptions,
                                const fst::SymbolTable* symbols) {
    static_cast<M*>(ud)->describeTransition(from, fromDescription, label, to, toDescriptions, symbols);
  };
  lm->retainStates = [](void* ud, const std::set<int32_t>& states) { static_cast<M*>(ud)->retainStates(states); };
  lm->batchQuery = [](void* ud, const BatchQuery& batch) { return static_cast<M*>(ud)->batchQuery(batch); };
  lm->setRescoredResult = [](void* ud, const boost::shared_ptr<LargeVocabResultPayload>& result) {
    static_cast<M*>(ud)->setRescoredResult(result);
  };
  lm->keepsStates = language_model_detail::keepsEveryState<M>(0);
  lm->userData = model.release();
  return lm;
}

}  // namespace ravix
