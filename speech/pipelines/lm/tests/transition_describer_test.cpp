/*
 * Checks the default descriptions of TrivialTransitionDescriber against a scripted model whose
 * costs can be worked out by hand. The model starts in state 3; the tests describe steps from
 * other states and then check that it stands in 3 again, also after a throw. The last test covers
 * transitionFrom, which does not put the earlier state back.
 */
#include "ravix/pipelines/transition_describer.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A model whose transitions cost 10 × state + label and throw on label 99.
class ScriptedLm : public ravix::TrivialTransitionDescriber {
 public:
  ScriptedLm() : TrivialTransitionDescriber("scripted") {}
  void setState(int32_t state) override {
    // Counts the calls, so a test can tell a skipped move from a move to the same state.
    ++sets;
    state_ = state;
  }
  int32_t getState() const override { return state_; }
  ravix::LmTransition transition(int32_t label) override {
    if (label == 99) throw std::runtime_error("server gone");
    return {10.0f * static_cast<float>(state_) + static_cast<float>(label), state_ + 1, label};
  }
  float finalCost(int32_t state) override { return 0.5f * static_cast<float>(state); }

  int sets = 0;

 private:
  int32_t state_ = 3;
};

TEST(TransitionDescriber, DescriptionsRestoreTheStateAndNameTheFirstDescriber) {
  ScriptedLm lm, other;
  ravix::TransitionDescription description;
  lm.describeTransition(7, description, 2);
  EXPECT_EQ(lm.getState(), 3);
  // Label 99 throws before a value is recorded, so this call adds nothing to description.values.
  EXPECT_THROW(lm.describeTransition(5, description, 99), std::runtime_error);
  EXPECT_EQ(lm.getState(), 3);
  other.describeFinal(4, description, false);
  // A known final cost and state -1 add no value, which leaves the two entries checked below: 10 *
  // 7 + 2 = 72 and 0.5 * 4 = 2.
  other.describeFinal(6, description, true);
  other.describeFinal(-1, description, false);
  EXPECT_EQ(description.describer, &lm);
  ASSERT_EQ(description.values.size(), 2u);
  EXPECT_EQ(description.values[0], std::make_pair(0, 72.0f));
  EXPECT_EQ(description.values[1], std::make_pair(0, 2.0f));
}

TEST(TransitionDescriber, StateDescriptionsThroughTheDescriberInterface) {
  ScriptedLm lm;
  ravix::TransitionDescriber& describer = lm;
  fst::StateDescription state;
  describer.describeState(4, nullptr, &state, false);
  EXPECT_EQ(state.Name(), std::optional<std::string>("scripted"));
  EXPECT_EQ(state.FinalWeight(), fst::OptionalWeight::Value(2.0f));
  fst::StateDescription known;
  known.SetName(std::string("outer"));
  describer.describeState(4, nullptr, &known, true);
  EXPECT_EQ(known.Name(), std::optional<std::string>("outer"));
  EXPECT_FALSE(known.FinalWeight().HasValue());

  std::vector<fst::StateDescription> targets;
  describer.describeTransition(7, &state, 2, 8, &targets, nullptr);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].Name(), std::optional<std::string>("scripted"));
  EXPECT_EQ(targets[0].Weight(), fst::OptionalWeight::Value(72.0f));
  EXPECT_EQ(lm.getState(), 3);
  EXPECT_THROW(describer.describeTransition(5, &state, 99, 6, &targets, nullptr), std::runtime_error);
  EXPECT_EQ(lm.getState(), 3);
  // The failed call must not leave a half-filled target behind.
  EXPECT_EQ(targets.size(), 1u);
}

TEST(TransitionDescriber, TransitionFromMovesTheModelOnlyWhenItStandsElsewhere) {
  ScriptedLm lm;
  // The model already stands in 3, so no setState call is expected and the cost is 10 * 3 + 1 =
  // 31.
  EXPECT_EQ(ravix::transitionFrom(lm, 3, 1).cost, 31.0f);
  EXPECT_EQ(lm.sets, 0);
  const ravix::LmTransition moved = ravix::transitionFrom(lm, 8, 1);
  EXPECT_EQ(moved.cost, 81.0f);
  EXPECT_EQ(moved.nextState, 9);
  EXPECT_EQ(lm.sets, 1);
  EXPECT_EQ(lm.getState(), 8);
}

}  // namespace
