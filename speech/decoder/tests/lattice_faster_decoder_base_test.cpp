/*
 * Tests the parts of the decoder base that need no real search: the choice of the failsafe and
 * session-end labels, frame entropy, expected backporch, endpoint features, phone posteriors and
 * reset. TestSearch stubs the frame expansion, so the tests place tokens on the trellis by hand
 * and then ask the base class for its figures. Costs differ by log 3 where two tokens compete,
 * which gives posteriors of 3/4 and 1/4 that can be checked on paper. The fixture writes the phone
 * and class tables to a temporary folder and builds a search for a given label.
 */
#include "ravix/decoder/lattice_faster_decoder_base.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kaldi/base/kaldi-error.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/engine_utils.h"

namespace kaldi {
namespace {

using ravix::test_support::ThrownText;

// Phones 1 (sil), 2 (a), 3 (b), one emitting state with a self-loop each.
boost::shared_ptr<const TransitionModel> makeTransitionModel() {
  using State = HmmTopology::HmmState;
  // State 0 emits and has two transitions, its self-loop and the exit to the final state -1. Each
  // phone therefore owns two transition ids.
  HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  // A tuple is phone, HMM state and pdf, so phones 1, 2 and 3 score with pdfs 0, 1 and 2.
  return boost::make_shared<const TransitionModel>(
      topology, std::vector<TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

// The transition ids of a phone, in order.
std::vector<int32_t> idsOf(const TransitionModel& model, int32_t phone) {
  std::vector<int32_t> ids;
  // Transition ids start at 1, since 0 is epsilon on a graph arc. The scan goes upwards, so
  // front() is the phone's lowest id.
  for (int32_t t = 1; t <= model.NumTransitionIds(); ++t) {
    if (model.TransitionIdToPhone(t) == phone) ids.push_back(t);
  }
  return ids;
}

class TestSearch : public LatticeFasterDecoderBase {
 public:
  using LatticeFasterDecoderBase::LatticeFasterDecoderBase;
  // The expansion steps return empty results and add no tokens, so a frame holds just what a test
  // put there.
  EmittingResult ProcessEmitting(DecodableInterface*, int32_t, int64_t, bool, int32_t) override { return {}; }
  boost::shared_ptr<ravix::PerFrameProcessNonemittingData> ProcessNonemitting(int32_t, int64_t, float, bool) override {
    return {};
  }
  void CarryTokensOverSessionEnd(int32_t) override {}
  // A state that is not in finals costs infinity, which means not final. The call count lets a
  // test see whether the base class asks again for a cost it already has.
  float FinalCost(int32_t graphState, int32_t) override {
    ++finalCostCalls;
    const auto found = finals.find(graphState);
    return found == finals.end() ? std::numeric_limits<float>::infinity() : found->second;
  }
  float PhoneLookaheadFinalCost(int32_t, int32_t, int32_t) override {
    ++lookaheads;
    return lookaheadCost;
  }
  Trellis::Token* add(int32_t frame, int64_t state, float cost, uint32_t backporch = 0) {
    Trellis::Token* token = mTrellis->AddToken(static_cast<size_t>(frame), state, cost);
    token->backporch_frame = backporch;
    return token;
  }
  // Sets the flag directly, so that the reset test need not provoke the warning itself.
  void logFailsafeWarning() { mFailsafeWarningLogged = true; }

  std::map<int32_t, float> finals;
  float lookaheadCost = std::numeric_limits<float>::infinity();
  int finalCostCalls = 0;
  int lookaheads = 0;
};

class LatticeFasterDecoderBaseTest : public ::testing::Test {
 protected:
  boost::shared_ptr<ravix::Id2phone> id2phone(const std::string& classes) {
    const std::string symbols = root_.path() + "/phones.txt";
    const std::string classFile = root_.path() + "/classes.txt";
    // The temporary streams close at the end of their statements, so both files are complete on
    // disk before Id2phone is given their paths. A later call in the same test overwrites them.
    std::ofstream(symbols) << "<eps> 0\nsil 1\na 2\nb 3\n";
    std::ofstream(classFile) << classes;
    return boost::make_shared<ravix::Id2phone>(symbols, classFile, false);
  }
  // The default model is a new object equal to model_, so ids looked up in model_ can be compared
  // with the labels of the search. Passing nullptr leaves the search without a model.
  std::unique_ptr<TestSearch> make(boost::shared_ptr<ravix::Id2phone> table, int32_t label,
                                   boost::shared_ptr<const TransitionModel> model = makeTransitionModel()) {
    LatticeFasterDecoderConfig options;
    options.beam = 13.0f;
    options.lattice_beam = 6.0f;
    return std::unique_ptr<TestSearch>(new TestSearch(nullptr, options, std::move(table), std::move(model), label));
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<const TransitionModel> model_ = makeTransitionModel();
};

TEST_F(LatticeFasterDecoderBaseTest, LabelScanPicksTheFirstNonSpeechAndDesignatedTransitionIds) {
  const auto search = make(id2phone("NONSPEECH_CLASS sil\nBLANK_CLASS b\n"), 0);
  // With two ids per phone, sil owns 1 and 2 and b owns 5 and 6, so the labels expected here are 1
  // and 5.
  EXPECT_EQ(search->failsafeEmittingLabel(), idsOf(*model_, 1).front());
  EXPECT_EQ(search->sessionEndLabel(), idsOf(*model_, 3).front());
  EXPECT_FLOAT_EQ(search->currentBeam(), 13.0f);
  EXPECT_FLOAT_EQ(search->trellis()->LatticeBeam(), 6.0f);
}

TEST_F(LatticeFasterDecoderBaseTest, LabelScanCases) {
  const std::string noLabel = "Could not find nonspeech transition ID to assign as failsafe emitting label";
  // No phone of the table's class: nothing to pick.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { make(id2phone("# no classes\n"), 0); }), noLabel);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { make(nullptr, 0); }), noLabel);
  // Failsafe arcs off, no designated phone: no session-end label.
  auto off = make(id2phone("NONSPEECH_CLASS sil\n"), -1);
  EXPECT_EQ(off->failsafeEmittingLabel(), -1);
  EXPECT_EQ(off->sessionEndLabel(), -1);
  // No designated phone: the session-end label is the failsafe label.
  auto noBlank = make(id2phone("NONSPEECH_CLASS a\n"), 0);
  EXPECT_EQ(noBlank->failsafeEmittingLabel(), idsOf(*model_, 2).front());
  EXPECT_EQ(noBlank->sessionEndLabel(), idsOf(*model_, 2).front());
  // Without a table a given label is both.
  auto given = make(nullptr, 7);
  EXPECT_EQ(given->failsafeEmittingLabel(), 7);
  EXPECT_EQ(given->sessionEndLabel(), 7);
  // Without a transition model ids are their own phones.
  auto bare = make(id2phone("NONSPEECH_CLASS a\nBLANK_CLASS b\n"), 0, nullptr);
  // The phone numbers of a and b in the symbol table come back directly as the labels.
  EXPECT_EQ(bare->failsafeEmittingLabel(), 2);
  EXPECT_EQ(bare->sessionEndLabel(), 3);
}

TEST_F(LatticeFasterDecoderBaseTest, EntropyOfOneAndOfTwoTokens) {
  auto search = make(nullptr, 7);
  // A single token has posterior 1 whatever its cost, so the entropy is 0 even at cost 5.
  search->add(0, 1, 5.0f, 4);
  EXPECT_FLOAT_EQ(search->frameEntropy(0), 0.0f);
  search->add(1, 1, 0.0f);
  search->add(1, 2, std::log(3.0f));
  // Entropy is the mean cost plus the log of the summed exp(-cost). The posteriors are 3/4 and 1/4
  // and the sum is 4/3, so it is 0.2747 + 0.2877 = 0.5623.
  EXPECT_NEAR(search->frameEntropy(1), std::log(3.0) / 4 + std::log(4.0 / 3.0), 1e-6);
  EXPECT_NEAR(search->frameEntropy(1), 0.5623, 1e-4);
  // The same shifted by a constant cost.
  search->add(2, 1, 10.0f);
  search->add(2, 2, 10.0f + std::log(3.0f));
  EXPECT_NEAR(search->frameEntropy(2), 0.5623, 1e-4);
}

std::vector<std::string> warnings;
// A free function has no fixture to write to, so the lines go to a variable at namespace scope,
// which the test clears before use.
void recordWarning(const LogEnvelope&, const std::string& line) { warnings.push_back(line); }

TEST_F(LatticeFasterDecoderBaseTest, ExpectedBackporchWeighsFinalTokens) {
  auto search = make(nullptr, 7);
  search->add(0, 1, 0.0f, 2);
  search->add(0, 2, std::log(3.0f), 6);
  warnings.clear();
  const LogHandler previous = SetLogHandler(recordWarning);
  // Final costs not computed yet: 0, no warning.
  EXPECT_EQ(search->GetExpectedBackporchFrame(0), 0.0f);
  EXPECT_TRUE(warnings.empty());
  // Both final at cost 0: weights 3/4 and 1/4.
  search->finals = {{1, 0.0f}, {2, 0.0f}};
  EXPECT_TRUE(search->ReachedFinal(true, 0));
  // Gives 1.5 + 1.5 = 3. An unweighted mean of the two backporches would give 4.
  EXPECT_NEAR(search->GetExpectedBackporchFrame(0), 0.75 * 2 + 0.25 * 6, 1e-5);
  // Costs are computed once per token.
  search->ReachedFinal(false, 0);
  EXPECT_EQ(search->finalCostCalls, 2);
  EXPECT_TRUE(warnings.empty());
  // A frame without tokens has no weight at all.
  search->add(2, 1, 0.0f);
  EXPECT_EQ(search->GetExpectedBackporchFrame(1), 0.0f);
  // The old handler is restored before the ASSERT, because a failed ASSERT leaves the test at once
  // and would keep the recorder installed for later tests.
  SetLogHandler(previous);
  ASSERT_EQ(warnings.size(), 1u);
  // The expected text includes the function name and source position as logged, so the test pins
  // these along with the message.
  EXPECT_NE(warnings[0].find("GetExpectedBackporchFrame():lattice_faster_decoder_base.cpp:276) "
                             "GetExpectedBackporchFrame denominator is zero in frame 1"),
            std::string::npos)
      << warnings[0];
}

TEST_F(LatticeFasterDecoderBaseTest, ExpectedBackporchWithoutFinalTokensUsesAllTokens) {
  auto search = make(nullptr, 7);
  search->add(0, 1, 0.0f, 4);
  // finals is empty, so the token costs infinity to end and no final state is reached. The lone
  // token then has weight 1.
  EXPECT_FALSE(search->ReachedFinal(false, 0));
  EXPECT_FLOAT_EQ(search->GetExpectedBackporchFrame(0), 4.0f);
}

TEST_F(LatticeFasterDecoderBaseTest, EndpointFeaturesOfAFrame) {
  auto search = make(id2phone("NONSPEECH_CLASS sil\n"), 0);
  search->trellis()->SetCostOffset(0, 1.5f);
  Trellis::Token* best = search->add(0, 1, 2.0f, 3);
  best->best_in_label = idsOf(*model_, 1).front();
  best->carried_flags[0] = best->carried_flags[1] = 1;
  search->add(0, 2, 2.0f + std::log(3.0f), 8);
  search->finals = {{2, 0.5f}};
  search->lookaheadCost = 1.0f;
  const auto features = search->computeEndpointFeatures(0);
  EXPECT_TRUE(features->valid);
  EXPECT_EQ(features->bestTokNonSpeechCount, 3);
  EXPECT_TRUE(features->reachedFinal);
  EXPECT_FLOAT_EQ(features->logTotalCostOffset, 1.5f);
  // The token's cost of 2.0 less the frame's offset of 1.5. The total below is shifted by the same
  // offset.
  EXPECT_FLOAT_EQ(features->oneBestCost, 0.5f);
  EXPECT_NEAR(features->totalCost, 0.5 - std::log(4.0 / 3.0), 1e-5);
  // Posteriors 3/4 and 1/4.
  EXPECT_NEAR(features->expectedPauseDuration, 0.75 * 3 + 0.25 * 8, 1e-5);
  // State 1 is missing from finals, so only the token of state 2 counts: 0.25 * 8 = 2.
  EXPECT_NEAR(features->expectedFinalPauseDuration, 0.25 * 8, 1e-5);
  // The best token's non-speech phone reaches a final state by look-ahead.
  EXPECT_NEAR(features->expectedFinalPauseWithBestNSfinal, 0.25 * 8 + 0.75 * 3, 1e-5);
  EXPECT_NEAR(features->expectedFinalPauseWithContext, 0.75 * 3, 1e-5);
  // The look-ahead of the same state comes from the cache.
  search->computeEndpointFeatures(0);
  EXPECT_EQ(search->lookaheads, 1);
}

TEST_F(LatticeFasterDecoderBaseTest, PhonePosteriorsOfTheFramesBestTokensPerPhone) {
  auto search = make(nullptr, 7);
  Trellis::Token* a = search->add(0, 1, 1.0f);
  a->best_in_label = idsOf(*model_, 2).front();
  Trellis::Token* a2 = search->add(0, 2, 5.0f);
  // The other transition id of phone 2, so the two tokens agree in phone but not in label.
  a2->best_in_label = idsOf(*model_, 2).back();
  Trellis::Token* b = search->add(0, 3, 1.0f + std::log(3.0f));
  b->best_in_label = idsOf(*model_, 3).front();
  const std::vector<float> posteriors = search->computePhonePosteriors(0);
  // One entry for each phone from 1 to 3, plus index 0, because the vector is indexed by phone
  // number.
  ASSERT_EQ(posteriors.size(), 4u);
  EXPECT_FLOAT_EQ(posteriors[1], 0.0f);
  // Only the cheaper token of phone 2 counts. Summing both would give about 0.7534, well outside
  // the tolerance.
  EXPECT_NEAR(posteriors[2], 0.75, 1e-5);
  EXPECT_NEAR(posteriors[3], 0.25, 1e-5);
}

TEST_F(LatticeFasterDecoderBaseTest, ResetGivesAFreshTrellisAndClearsTheFailsafeWarning) {
  auto search = make(nullptr, 7);
  search->add(0, 1, 0.0f);
  search->logFailsafeWarning();
  const auto before = search->trellis();
  search->ResetSearch();
  EXPECT_NE(search->trellis(), before);
  EXPECT_EQ(search->trellis()->NumFrames(), 0u);
  EXPECT_FALSE(search->failsafeWarningLogged());
  // The new trellis must get the configured lattice beam again, not a default.
  EXPECT_FLOAT_EQ(search->trellis()->LatticeBeam(), 6.0f);
}

}  // namespace
}  // namespace kaldi
