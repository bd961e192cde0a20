/*
 * Produces default descriptions of a language model's states and steps by driving the model itself
 * through setState, transition and finalCost. Describing a transition moves the model to the
 * source state, takes the step and puts the earlier state back through StateRestorer, so a
 * description can be made in the middle of a walk. transitionFrom differs in that it does not
 * restore the state.
 */
#include "ravix/pipelines/transition_describer.h"

namespace ravix {

TransitionDescriber::~TransitionDescriber() = default;

namespace {

// Puts a model's remembered state back when a description step ends.
class StateRestorer {
 public:
  // Reads the state at construction, so it must be created before the first setState.
  explicit StateRestorer(TrivialTransitionDescriber& lm) : lm_(lm), saved_(lm.getState()) {}
  ~StateRestorer() { lm_.setState(saved_); }
  StateRestorer(const StateRestorer&) = delete;
  StateRestorer& operator=(const StateRestorer&) = delete;

 private:
  TrivialTransitionDescriber& lm_;
  int32_t saved_;
};

}  // namespace

void TrivialTransitionDescriber::describeState(int32_t state, const fst::SymbolTable* symbols,
                                               fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  // A name set earlier stays, so an outer model can label the description first.
  if (!description->Name()) description->SetName(name());
  if (knownFinal || state == -1) return;
  description->FinalWeight() = fst::OptionalWeight::Value(finalCost(state));
}

void TrivialTransitionDescriber::describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription,
                                                    int32_t label, int32_t targetState,
                                                    std::vector<fst::StateDescription>* targetDescriptions,
                                                    const fst::SymbolTable* symbols) {
  if (targetDescriptions == nullptr) return;
  float cost = 0.0f;
  {
    // The block ends before the target is built, so the model is back in its old state by then; a
    // throw from transition leaves targetDescriptions as it was.
    StateRestorer restorer(*this);
    setState(sourceState);
    cost = transition(label).cost;
  }
  fst::StateDescription target;
  target.SetName(name());
  target.Weight() = fst::OptionalWeight::Value(cost);
  targetDescriptions->push_back(std::move(target));
}

void TrivialTransitionDescriber::describeFinal(int32_t state, TransitionDescription& description, bool known) {
  setDescriber(description);
  if (known || state == -1) return;
  description.values.emplace_back(0, finalCost(state));
}

void TrivialTransitionDescriber::describeTransition(int32_t state, TransitionDescription& description,
                                                    int32_t label) {
  setDescriber(description);
  StateRestorer restorer(*this);
  setState(state);
  // The cost is worked out before emplace_back runs, so a throw adds no value, though the
  // describer is already named.
  description.values.emplace_back(0, transition(label).cost);
}

void TrivialTransitionDescriber::setDescriber(TransitionDescription& description) const {
  // The first describer wins; later ones add values but do not replace it.
  if (description.describer == nullptr) description.describer = this;
}

LmTransition transitionFrom(TrivialTransitionDescriber& lm, int32_t state, int32_t label) {
  if (lm.getState() != state) lm.setState(state);
  return lm.transition(label);
}

}  // namespace ravix
