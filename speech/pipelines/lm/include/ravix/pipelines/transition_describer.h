// Language models that the rescorers walk label by label: a current state,
// the transition on a label from it (cost, next state, label) and final
// costs, plus the descriptions travelogues record of those steps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace ravix {

// Models that can describe their states and transitions for diagnostics:
// the language models and the objects behind them.
class RAVIX_API TransitionDescriber {
 public:
  virtual ~TransitionDescriber();
  // Fills the description of `state`; with `knownFinal` false the state's
  // final cost is described too.
  virtual void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                             bool knownFinal) = 0;
  // Describes the transition on `label` from `sourceState` to `targetState`.
  virtual void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription,
                                  int32_t label, int32_t targetState,
                                  std::vector<fst::StateDescription>* targetDescriptions,
                                  const fst::SymbolTable* symbols) = 0;
};

// Next state -1 marks a label the model cannot take.
struct LmTransition {
  float cost;
  int32_t nextState;
  int32_t label;
};

class TrivialTransitionDescriber;

// What a describer records of one step: who described it and (index, value)
// pairs.
struct TransitionDescription {
  const TrivialTransitionDescriber* describer = nullptr;
  std::vector<std::pair<int32_t, float>> values;
};

// A describer with a name.
class RAVIX_API SimpleTransitionDescriber : public TransitionDescriber {
 public:
  explicit SimpleTransitionDescriber(std::string name) : mName(std::move(name)) {}
  ~SimpleTransitionDescriber() override = default;
  SimpleTransitionDescriber(const SimpleTransitionDescriber&) = delete;
  SimpleTransitionDescriber& operator=(const SimpleTransitionDescriber&) = delete;

  const std::string& name() const { return mName; }

 private:
  std::string mName;
};

class RAVIX_API TrivialTransitionDescriber : public SimpleTransitionDescriber {
 public:
  using SimpleTransitionDescriber::SimpleTransitionDescriber;

  // Names the description after this model (unless it is named) and,
  // unless `knownFinal` or `state` is -1, gives it the state's final cost.
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  // Appends the target's description: this model's name and the cost of
  // the transition on `label` from `sourceState`; the current state is
  // restored afterwards, also when the transition throws.
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

  // Records (0, final cost of `state`) unless `known` or `state` is -1.
  virtual void describeFinal(int32_t state, TransitionDescription& description, bool known);
  // Records (0, cost of the transition on `label` from `state`); the
  // current state is restored afterwards, also when the transition throws.
  virtual void describeTransition(int32_t state, TransitionDescription& description, int32_t label);

  virtual void setState(int32_t state) = 0;
  virtual int32_t getState() const = 0;
  virtual LmTransition transition(int32_t label) = 0;
  virtual float finalCost(int32_t state) = 0;

  // Names this describer in a description that names none yet.
  virtual void setDescriber(TransitionDescription& description) const;
};

// The transition on `label` from `state`, moving the model there first when
// it stands elsewhere.
RAVIX_API LmTransition transitionFrom(TrivialTransitionDescriber& lm, int32_t state, int32_t label);

}  // namespace ravix
