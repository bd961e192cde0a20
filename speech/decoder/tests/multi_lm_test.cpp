/*
 * Checks weighted combinations of language models against sums worked out from their members. The
 * members are small FSTs written as text, compiled by the fixture and paired with a weight. The
 * same lists go into a form whose size is a template argument, a general form, and a form that
 * follows the states of one chosen member. A combined state stands for one state in each member,
 * and its id comes from the combination that made it, so a query starts from the start state or
 * from a state returned earlier. The last tests cover the choice between the forms and the texts
 * that describe states.
 */
#include "ravix/decoder/multi_lm.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fst_acceptor_lm.h"
#include "lm_test_fsts.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstAcceptorLm;
using test_support::ThrownText;

constexpr float kInf = rescore::INFINITE_COST;

// Two models over words 1..3. A: 0 -1/2-> 1 -2/1-> 0, 0 -3/4-> 2, finals 0
// and 1; B: a cycle over three states on any word, word 3 impossible from
// state 2; finals everywhere.
const char* kA = "0 1 1 2\n1 0 2 1\n0 2 3 4\n1 1 1 0.5\n2 0 1 1.5\n0 0\n1 3\n2 1\n";
// Lines of four fields are arcs: source, target, word, cost. Lines of two fields are final states
// with their cost. So "1 0 3 0.25" takes word 3 from state 1 to state 0 at 0.25, and "1 0.5" ends
// in state 1 at 0.5.
const char* kB = "0 1 1 4\n0 1 2 1\n0 2 3 2\n1 2 1 1\n1 2 2 3\n1 0 3 0.25\n2 0 1 2\n2 0 2 2.5\n0 1\n1 0.5\n2 2\n";
// One state that takes every word.
const char* kFlat = "0 0 1 1\n0 0 2 2\n0 0 3 3\n0 0.5\n";
// One state whose start is not final.
const char* kFlatNotFinal = "0 0 1 1\n0 0 2 2\n0 0 3 3\n";

class MultiLmTest : public ::testing::Test {
 protected:
  // A new model over the FST of `text`, compiled once.
  boost::shared_ptr<LanguageModel> lm(const char* text) {
    // The lookup inserts an empty entry before size() is read, so the first text is compiled as
    // "m1". The map only grows, so each new text gets a name of its own.
    auto& compiled = compiled_[text];
    if (!compiled) compiled = fsts_.compile("m" + std::to_string(compiled_.size()), text);
    return test_support::makeFstAcceptorLm(compiled, std::make_shared<FstAcceptorLm::Counts>());
  }
  // Keeps the order of the list, which matters where a test names a member by its index or expects
  // the first member to win.
  MultiLmEntries entries(std::initializer_list<std::pair<const char*, float>> members) {
    MultiLmEntries result;
    for (const auto& member : members) result.push_back({lm(member.first), member.second});
    return result;
  }

  test_support::CompiledFsts fsts_;
  std::map<std::string, std::shared_ptr<const fst::StdVectorFst>> compiled_;
};

// A member's walk from its start, for the reference sums.
struct Walk {
  boost::shared_ptr<LanguageModel> lm;
  // Becomes -1 when the member cannot take a word; the walk stops there, before the value is used
  // as a state again.
  int32_t state;
};

TEST_F(MultiLmTest, FixedAndGeneralFormsGiveTheWeightedSumsOfTheirMembers) {
  std::mt19937 random(7);
  for (int sequence = 0; sequence < 40; ++sequence) {
    // Gives A the weights 0.25, 0.5 and 0.75 in turn.
    const float wa = 0.25f + 0.25f * (sequence % 3), wb = 1.5f;
    auto fixed = makeLanguageModel(std::make_unique<FixedSizeMultiLM<2>>(entries({{kA, wa}, {kB, wb}})));
    auto general = makeLanguageModel(std::make_unique<MultiLm>(entries({{kA, wa}, {kB, wb}})));
    // These are models separate from those inside the two combinations, so moving them does not
    // disturb what is being tested. Both walks begin at FST state 0.
    std::vector<Walk> members{{lm(kA), 0}, {lm(kB), 0}};
    const float weights[] = {wa, wb};
    // Each form numbers its states itself, so the two ids are followed side by side and not
    // compared with each other.
    int32_t fixedState = fixed->start(), generalState = general->start();
    for (int step = 0; step < 6; ++step) {
      const int32_t word = 1 + static_cast<int32_t>(random() % 3);
      WeightedCostSum expected;
      bool possible = true;
      for (size_t i = 0; i < members.size(); ++i) {
        members[i].lm->setCurrentState(members[i].state);
        const rescore::Transition t = members[i].lm->transition(word);
        // One member that cannot take the word is enough to make the whole step impossible, as
        // with word 3 when B is in state 2.
        possible = possible && t.nextState != -1;
        expected.add(weights[i], t.cost);
        members[i].state = t.nextState;
      }
      fixed->setCurrentState(fixedState);
      general->setCurrentState(generalState);
      const rescore::Transition f = fixed->transition(word), g = general->transition(word);
      if (!possible) {
        EXPECT_EQ(f.cost, kInf);
        EXPECT_EQ(f.nextState, -1);
        EXPECT_EQ(g.nextState, -1);
        // There is no state to go on from, so this sequence ends early.
        break;
      }
      // For word 1 from the start with weights 0.25 and 1.5, A costs 2 and B costs 4, giving 0.5 +
      // 6 = 6.5.
      EXPECT_FLOAT_EQ(f.cost, expected.value);
      EXPECT_FLOAT_EQ(g.cost, expected.value);
      EXPECT_EQ(f.label, word);
      fixedState = f.nextState;
      generalState = g.nextState;
      // The members have already moved, so this is the cost of ending after the word. With both in
      // state 1 and the weights 0.25 and 1.5 it is 0.75 + 0.75 = 1.5.
      WeightedCostSum final;
      for (size_t i = 0; i < members.size(); ++i) final.add(weights[i], members[i].lm->finalCost(members[i].state));
      EXPECT_FLOAT_EQ(fixed->finalCost(fixedState), final.value);
      EXPECT_FLOAT_EQ(general->finalCost(generalState), final.value);
    }
  }
}

TEST_F(MultiLmTest, WeightedSumRules) {
  WeightedCostSum half;
  half.add(0.5f, 2.0f);
  half.add(0.5f, 4.0f);
  EXPECT_FLOAT_EQ(half.value, 3.0f);
  WeightedCostSum zero;
  zero.add(1.0f, 2.0f);
  // Plain arithmetic would make 0 times infinity a NaN; a weight of 0 has to leave the sum as it
  // was.
  zero.add(0.0f, kInf);
  EXPECT_FLOAT_EQ(zero.value, 2.0f);
  WeightedCostSum infinite;
  infinite.add(0.5f, kInf);
  // Once infinite, the sum stays so, whatever finite cost follows.
  infinite.add(1.0f, -3.0f);
  EXPECT_EQ(infinite.value, kInf);
  WeightedCostSum negative;
  negative.add(1.0f, -kInf);
  // A cost of minus infinity also counts as impossible and must not turn into the best possible
  // sum.
  EXPECT_EQ(negative.value, kInf);
}

TEST_F(MultiLmTest, ZeroWeightMemberStillBlocksATransition) {
  // B has no final weight at a state A is final in: weights (1, 0) give A's
  // final cost; a word B cannot take fails the multi-model.
  FixedSizeMultiLM<2> multi(entries({{kA, 1.0f}, {"0 1 1 0\n1 7\n", 0.0f}}));
  EXPECT_FLOAT_EQ(multi.getFinal(0), 0.0f);  // B's start is not final
  multi.setState(0);
  const rescore::Transition t = multi.getTransition(1);
  EXPECT_FLOAT_EQ(t.cost, 2.0f);
  multi.setState(t.nextState);
  // A could take word 2 from its state 1 at cost 1, but the other member has no arc out of its
  // state 1. The label still names the word asked for.
  const rescore::Transition blocked = multi.getTransition(2);
  EXPECT_EQ(blocked.cost, kInf);
  EXPECT_EQ(blocked.nextState, -1);
  EXPECT_EQ(blocked.label, 2);
}

TEST_F(MultiLmTest, EqualTuplesShareOneState) {
  FixedSizeMultiLM<2> multi(entries({{kFlat, 1.0f}, {kFlat, 1.0f}}));
  multi.setState(0);
  const rescore::Transition one = multi.getTransition(1);
  const rescore::Transition two = multi.getTransition(2);
  EXPECT_EQ(one.nextState, 0);
  EXPECT_EQ(two.nextState, 0);
  // Both words lead back to the pair (0, 0), which is the start, so no second entry is made.
  EXPECT_EQ(multi.numStates(), 1u);
}

TEST_F(MultiLmTest, BatchAnswersAsSingleQueriesAndChecksStates) {
  FixedSizeMultiLM<2> fixed(entries({{kA, 0.5f}, {kB, 2.0f}}));
  MultiLm general(entries({{kA, 0.5f}, {kB, 2.0f}}));
  {
    FixedSizeMultiLM<2>* multi = &fixed;
    multi->setState(0);
    // A batch takes only state ids that already exist, so the pair (1, 1) has to be reached first.
    const rescore::Transition first = multi->getTransition(1);
    const BatchQueryResult batch = multi->batchQuery({{{0, {1, 3, 2}}, {first.nextState, {2, 1}}}, {0, first.nextState}});
    ASSERT_EQ(batch.transitionResults.size(), 5u);
    multi->setState(first.nextState);
    const rescore::Transition again = multi->getTransition(2);
    // Results lie flat in the order asked: 0 to 2 are words 1, 3, 2 from the start, 3 and 4 are
    // words 2, 1 from the second state. Entry 3 costs 0.5 * 1 + 2 * 3 = 6.5.
    EXPECT_FLOAT_EQ(batch.transitionResults[3].cost, again.cost);
    EXPECT_EQ(batch.transitionResults[3].nextState, again.nextState);
    EXPECT_FLOAT_EQ(batch.transitionResults[0].cost, first.cost);
    EXPECT_FLOAT_EQ(batch.finalCosts[1], multi->getFinal(first.nextState));
  }
  // The queries above reached the pairs (0, 0), (1, 1), (2, 2), (0, 2) and (1, 2), ids 0 to 4, so
  // 5 is the first id not in use.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { fixed.batchQuery({{{5, {1}}}, {}}); }),
            "assertion \"stateId < mStateTable.size()\" failed at decoder/multi_lm:186");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { general.batchQuery({{}, {9}}); }),
            "assertion \"stateId < mStateTable.size()\" failed at decoder/multi_lm:148");
}

// Answers batches with labels one above those asked.
class MislabellingLm : public FstAcceptorLm {
 public:
  using FstAcceptorLm::FstAcceptorLm;
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    BatchQueryResult result = FstAcceptorLm::batchQuery(batch);
    // Costs and next states stay those of the base class, so the label is all that the members can
    // disagree on.
    for (auto& t : result.transitionResults) ++t.label;
    return result;
  }
};

TEST_F(MultiLmTest, InconsistentBatchLabelsAreLoggedAndTheFirstMembersKept) {
  MultiLmEntries members = entries({{kFlat, 1.0f}});
  members.push_back({makeLanguageModel(std::make_unique<MislabellingLm>(fsts_.compile("flat", kFlat),
                                                                         std::make_shared<FstAcceptorLm::Counts>())),
                     1.0f});
  MultiLm multi(std::move(members));
  // Installed after the model is built, because the recorded lines are compared as a whole list
  // below.
  test_support::ScopedLogSink log;
  const BatchQueryResult result = multi.batchQuery({{{0, {2}}}, {}});
  ASSERT_EQ(result.transitionResults.size(), 1u);
  EXPECT_EQ(result.transitionResults[0].label, 2);
  // Both members still count towards the cost, 2 + 2, although the second one answered with label
  // 3.
  EXPECT_FLOAT_EQ(result.transitionResults[0].cost, 4.0f);
  EXPECT_EQ(log.sink->lines(), (std::vector<test_support::RecordingLogger::Line>{
                                   {util::LOG_ERROR, "Labels were not found to be consistent across all sub LMs"}}));
}

TEST_F(MultiLmTest, SingleStateTrackingFollowsTheTrackedMemberOnly) {
  MultiLmWithSingleStateTracking multi(entries({{kFlat, 2.0f}, {kA, 1.0f}}), 1);
  // The untracked member never leaves its one state, so its weighted final cost, 2 * 0.5, is a
  // constant added to each final cost.
  EXPECT_FLOAT_EQ(multi.totalFinalCostOfSingleStateMembers(), 1.0f);
  EXPECT_EQ(multi.getStart(), 0);
  multi.setState(0);
  const rescore::Transition t = multi.getTransition(1);
  EXPECT_FLOAT_EQ(t.cost, 2.0f * 1 + 2.0f);
  // The state ids are those of the tracked member: this is A's own state 1.
  EXPECT_EQ(t.nextState, 1);
  EXPECT_FLOAT_EQ(multi.getFinal(1), 1.0f + 3.0f);
  multi.setState(1);
  // A cannot take word 3 from state 1: only the tracked member decides.
  EXPECT_EQ(multi.getTransition(3).nextState, -1);
  const BatchQueryResult batch = multi.batchQuery({{{1, {1, 2}}}, {0, 1}});
  ASSERT_EQ(batch.transitionResults.size(), 2u);
  // Word 1 costs 2 * 1 in the flat member and 0.5 on A's loop in state 1.
  EXPECT_FLOAT_EQ(batch.transitionResults[0].cost, 2.0f + 0.5f);
  EXPECT_EQ(batch.transitionResults[1].nextState, 0);
  EXPECT_EQ(batch.finalCosts, (std::vector<float>{1.0f, 4.0f}));
  EXPECT_FALSE(multi.hasSingleState());
}

// A one-state member that is not final would make every final cost infinite, so the constructor
// refuses it unless its weight is 0.
TEST_F(MultiLmTest, SingleStateMemberWithoutFinalStartIsRefused) {
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { MultiLmWithSingleStateTracking(entries({{kA, 1.0f}, {kFlatNotFinal, 0.5f}}), 0); }),
            "assertion \"mTotalFinalCostOfSubLmsWithSingleStates != rescore::INFINITE_COST\" failed at "
            "decoder/multi_lm_inl:41");
  // With weight 0 it costs nothing.
  MultiLmWithSingleStateTracking(entries({{kA, 1.0f}, {kFlatNotFinal, 0.0f}}), 0);
}

TEST_F(MultiLmTest, FixedSizeNeedsItsMemberCount) {
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { FixedSizeMultiLM<3> multi(entries({{kA, 1.0f}, {kB, 1.0f}})); }),
            "assertion \"lms.size() == N\" failed at decoder/multi_lm:114");
}

TEST_F(MultiLmTest, AssemblyChoosesTheCheapestForm) {
  test_support::ScopedLogSink log;
  EXPECT_FALSE(combineMultiLmMembers({}));
  EXPECT_TRUE(log.sink->has("Rescoring multi-lm was empty so switching to a null rescorer."));

  const auto single = lm(kA);
  EXPECT_EQ(combineMultiLmMembers({{single, 1.0f}}), single);
  EXPECT_TRUE(log.sink->has("Rescoring multi-lm has been optimized away to the single underlying rescoring lm."));
  // With a weight other than 1 the member cannot be handed back bare, since the weight would be
  // lost.
  EXPECT_EQ(combineMultiLmMembers({{single, 0.5f}})->name(), "Multi-lm");

  struct Case {
    std::vector<const char*> members;
    std::string kind;
  };
  // At most one member with several states gives single-state tracking, wherever it stands in the
  // list. With two or more such members, lists of two to four get the fixed-size form and the list
  // of six the general one.
  const std::vector<Case> cases{
      {{kFlat, kA, kFlat}, "Multi-lm-single-state-tracking"},
      {{kFlat, kFlat}, "Multi-lm-single-state-tracking"},
      {{kA, kB, kFlat}, "Multi-lm-with-n-lms"},
      {{kA, kB}, "Multi-lm-with-n-lms"},
      {{kA, kB, kFlat, kFlat}, "Multi-lm-with-n-lms"},
      {{kFlat, kA, kFlat, kB, kFlat, kFlat}, "Multi-lm"},
  };
  for (const Case& c : cases) {
    MultiLmEntries members;
    for (const char* text : c.members) members.push_back({lm(text), 0.5f});
    EXPECT_EQ(combineMultiLmMembers(std::move(members))->name(), c.kind) << c.members.size();
  }
}

TEST_F(MultiLmTest, DescriptionsHaveOneChildPerMember) {
  FixedSizeMultiLM<2> multi(entries({{kA, 0.5f}, {kB, 2.0f}}));
  fst::StateDescription description;
  multi.describeState(0, nullptr, &description, false);
  ASSERT_EQ(description.NumChildren(), 2u);
  EXPECT_EQ(description.GetChild(1).arcType, &FixedSizeMultiLmRescorerSDAT::instance());
  EXPECT_EQ(FixedSizeMultiLmRescorerSDAT::instance().separator(), "@#");

  fst::StateDescription unknown;
  multi.describeState(9, nullptr, &unknown, false);
  ASSERT_EQ(unknown.NumChildren(), 1u);
  EXPECT_EQ(unknown.GetChild(0).arcType, &fst::ErrorMessageSDAT::instance());
  EXPECT_EQ(*unknown.GetChild(0).message, "<FixedSizeMultiLM: state ID not found!>");

  std::vector<fst::StateDescription> targets;
  // No transition has been asked of this model, so there is no state 7 to describe, and the error
  // text takes the place of the target's children.
  multi.describeTransition(0, nullptr, 1, 7, &targets, nullptr);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(*targets[0].GetChild(0).message, "<FixedSizeMultiLM: target state ID not found!>");
}

}  // namespace
}  // namespace ravix
