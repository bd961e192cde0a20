// End-of-utterance logics: the simple list (first settled decision, the
// decision table, speculative setting, required inputs), the speculative
// chain and its restart, the adaptive vote, and the factory's lists by mode.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <deque>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Answers from a script, one per frame; reads the given inputs.
class Scripted : public EndpointDecision {
 public:
  Scripted(std::string name, std::deque<DecisionResult> answers, std::set<int> inputs = {}, bool later = true,
           bool bypass = false, float delay = 0)
      : EndpointDecision(bypass), name_(std::move(name)), answers_(std::move(answers)), inputs_(std::move(inputs)),
        later_(later), delay_(delay) {}
  // Takes one answer off the script per call, not per frame number, so a decision that is skipped
  // on a frame keeps its answer for the next call. Once the script is empty it abstains and leaves
  // the frame to the others.
  DecisionResult decide(const FramePayloadPtr&) override {
    ++calls;
    const DecisionResult r = answers_.empty() ? kAbstain : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    return r;
  }
  std::string getName() const override { return name_; }
  float getExpectedDelay() const override { return delay_; }
  // Adds to the caller's set without clearing it, so the requests of several decisions end up as
  // their union.
  void collectRequiredInputs(uint64_t, std::set<int>& inputs) const override {
    inputs.insert(inputs_.begin(), inputs_.end());
  }
  bool letsLaterDecisionsRun(uint64_t) const override { return later_; }
  void setUtteranceStartFrame(uint64_t f) override { start = f; }
  int calls = 0;
  uint64_t start = 0;

 private:
  std::string name_;
  std::deque<DecisionResult> answers_;
  std::set<int> inputs_;
  bool later_;
  float delay_;
};

FramePayloadPtr Frame(int64_t i) { return boost::make_shared<FramePayload>(i, 1); }

// In an EpResult the first number is 0 for continue, 1 for an end and 2 for a speculative end; the
// second is the bypass flag of the decision that settled the frame. Over three frames b continues,
// nobody settles, and b ends. Only b has the flag, so true shows that b decided.
TEST(SimpleEndDetectionLogic, FirstSettledDecisionAndTheDecisionTable) {
  auto context = contextOrDefault(nullptr);
  auto a = boost::make_shared<Scripted>("a", std::deque<DecisionResult>{kAbstain, kAbstain, kAbstain},
                                        std::set<int>{1}, true, false, 3.0f);
  auto b = boost::make_shared<Scripted>("b", std::deque<DecisionResult>{kDecidedContinue, kAbstain, kDecidedEnd},
                                        std::set<int>{2}, false, true, 5.0f);
  auto c = boost::make_shared<Scripted>("c", std::deque<DecisionResult>{}, std::set<int>{0});
  SimpleEndDetectionLogic logic({a, b, c}, context, kSettingNormal);
  EXPECT_EQ(logic.detect(Frame(0), 0), (EpResult{0, true}));
  {
    test_support::ScopedLogSink log;
    // All three abstain here, so the logic falls back to continue, and with no decision behind the
    // result there is no bypass.
    EXPECT_EQ(logic.detect(Frame(1), 0), (EpResult{0, false}));
    EXPECT_TRUE(log.sink->has("No endpointing decision was made. Probably error in endpointing model. Defaulting to false."));
  }
  EXPECT_EQ(logic.detect(Frame(2), 0), (EpResult{1, true}));
  // Only b said end, so only b is true; a and c abstained and are listed as false. Frame 0 was
  // settled as a continue and leaves no table.
  const RecognitionContext::EndpointDecisionList want = {
      {"ep_decision_a", false}, {"ep_decision_b", true}, {"ep_decision_c", false}};
  EXPECT_EQ(context->endpointDecisions(2), want);
  EXPECT_TRUE(context->endpointDecisions(0).empty());
  // The largest of the delays 3, 5 and 0, not their sum.
  EXPECT_FLOAT_EQ(logic.getExpectedDelay(), 5.0f);
  std::set<int> inputs;
  logic.collectRequiredInputs(0, inputs);  // b lets no later decision run
  // b's own input 2 still counts; the stop applies to c behind it, whose input 0 is left out.
  EXPECT_EQ(inputs, (std::set<int>{1, 2}));
  logic.setUtteranceStartFrame(7);
  EXPECT_EQ(c->start, 7u);
}

TEST(SimpleEndDetectionLogic, ASpeculativeSettingEndsSpeculativelyAndKeepsNoTable) {
  auto context = contextOrDefault(nullptr);
  SimpleEndDetectionLogic logic({boost::make_shared<AllNonSpeechEndpointDecision>(true)}, context, kSettingSpeculative);
  EXPECT_EQ(logic.detect(Frame(4), 0), (EpResult{2, true}));
  EXPECT_TRUE(context->endpointDecisions(4).empty());
}

class Decoder : public PassThrough<int> {
 public:
  Decoder() : PassThrough<int>("decoder", nullptr) {}
};

// A simple logic of one scripted decision.
LogicPtr Logic(std::deque<DecisionResult> answers, int32_t setting, std::set<int> inputs = {}, bool bypass = false) {
  return boost::make_shared<SimpleEndDetectionLogic>(
      std::vector<boost::shared_ptr<EndpointDecision>>{
          boost::make_shared<Scripted>("s", std::move(answers), std::move(inputs), true, bypass)},
      nullptr, setting);
}

// Asks the logic which inputs it wants now and writes them on the frame. This has to come before
// detect() on the same frame, since detect() may move the logic to another detector with other
// needs.
FramePayloadPtr Requested(int64_t i, const EndOfUtteranceDetectionLogic& logic) {
  auto frame = Frame(i);
  logic.collectRequiredInputs(static_cast<uint64_t>(i), frame->requiredInputs());
  return frame;
}

// The scripts advance by calls, not by frame numbers. The first detector answers end at frames 0
// and 2. The second continues at frames 0, 1 and 2, as it also runs on a frame that moves the
// chain on, and gives its end at frame 3.
TEST(SpeculativeEndDetectionLogic, ASpeculativeEndMovesOnAndRestartsOnceTheOneBestChanges) {
  auto decoder = boost::make_shared<Decoder>();
  auto collector = boost::make_shared<EndpointFeaturesCollector>(1, decoder);
  // Files the frame's 1-best with the collector. It has to come before detect() for that frame,
  // since the logic compares the words with those of the pending speculative end.
  auto oneBest = [&](uint64_t frame, std::vector<int32_t> words) {
    auto info = boost::make_shared<OneBestInfo>();
    info->words = std::move(words);
    collector->visit(EndpointFeaturesEvent(frame, 0, nullptr, boost::none, info));
  };
  // The speculative detector ends at frames 0 and 3; the normal one at
  // frame 4 only.
  SpeculativeEndDetectionLogic logic(
      {Logic({kDecidedEnd, kDecidedEnd}, kSettingSpeculative, {}, true),
       Logic({kDecidedContinue, kDecidedContinue, kDecidedContinue, kDecidedEnd}, kSettingNormal)},
      1, collector);
  // The chain joins detectors of different settings, so it has no single type to return.
  EXPECT_THROW(logic.getEndpointSettingType(), std::logic_error);
  oneBest(0, {1});
  // The same frame goes on to the normal detector, which continues.
  EXPECT_EQ(logic.detect(Requested(0, logic), 0), (EpResult{2, true}));
  EXPECT_EQ(logic.currentDetector(), 1);
  oneBest(1, {1});
  // The words are still those of frame 0, so the speculative end stands and only the second
  // detector is asked; false is its own bypass flag.
  EXPECT_EQ(logic.detect(Requested(1, logic), 0), (EpResult{0, false}));
  // Frame 2 chooses another 1-best: the one of the pending frame 0 has
  // been superseded for one frame, so the chain goes back to the
  // speculative detector, whose end moves it on again.
  oneBest(2, {2});
  EXPECT_EQ(logic.detect(Requested(2, logic), 0), (EpResult{2, true}));
  EXPECT_EQ(logic.currentDetector(), 1);
  oneBest(3, {2});
  // The words are unchanged since the speculative end at frame 2, so there is no second restart
  // and the normal detector's end counts as 1, not 2.
  EXPECT_EQ(logic.detect(Requested(3, logic), 0), (EpResult{1, false}));
}

TEST(SpeculativeEndDetectionLogic, TheNextDetectorRunsOnlyOnTheInputsTheFrameAskedFor) {
  SpeculativeEndDetectionLogic logic({Logic({kDecidedEnd}, kSettingSpeculative, {0}),
                                      Logic({kDecidedEnd}, kSettingNormal, {1})},
                                     -1, nullptr);
  // The frame asked for the sample range only: the second detector waits.
  EXPECT_EQ(logic.detect(Requested(0, logic), 0), (EpResult{2, false}));
  // The chain has moved on though the second detector has not run. Its end is still in the script
  // and comes out at frame 1, once Requested() asks for its input 1.
  EXPECT_EQ(logic.currentDetector(), 1);
  EXPECT_EQ(logic.detect(Requested(1, logic), 0), (EpResult{1, false}));
  // A chain that ends speculatively has no detector left.
  SpeculativeEndDetectionLogic alone({Logic({kDecidedEnd}, kSettingSpeculative)}, -1, nullptr);
  // The end is still reported, but the index is now 1 and the list holds one detector, so the next
  // call fails the check 1 < 1.
  EXPECT_EQ(alone.detect(Frame(0), 0), (EpResult{2, false}));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { alone.detect(Frame(1), 0); }),
                       "assertion \"mDetectorIdx < listSize\" failed"));
}

TEST(AdaptiveEndDetectionLogic, ThreeVotesOfFiveSwitchAndEmptyTheRing) {
  auto decoder = boost::make_shared<Decoder>();
  auto collector = boost::make_shared<EndpointFeaturesCollector>(2, decoder);
  class Modes : public MetaStreamSink, public MetaDataElementVisitor {
   public:
    void add(const boost::shared_ptr<const MetaDataElement>& e) override { e->accept(*this); }
    using MetaDataElementVisitor::visit;
    void visit(const PerFrameAdaptiveEndPointingMode& e) override { special.push_back(e.endpointerInSpecialMode); }
    std::vector<bool> special;
  };
  auto modes = boost::make_shared<Modes>();
  // Both sub-logics have empty scripts and abstain on each frame, so the test turns on the votes
  // and the mode alone.
  auto defaultLogic = Logic({}, kSettingNormal);
  auto specialLogic = Logic({}, kSettingNormal);
  // Special decoder 0; decoder 1 must be worse by 2 to vote for the
  // special logic, and better than it by less than 1 to vote back.
  AdaptiveEndDetectionLogic logic(collector, 5, 3, deltaVector({{"1", 2.0f}}), deltaVector({{"1", -1.0f}}), 0,
                                  defaultLogic, specialLogic, modes, kSettingNormal);
  // Both costs have to be reported before detect(), which compares them. The vote rests on
  // otherCost - specialCost, and a difference of exactly 2 is enough.
  auto frame = [&](uint64_t f, float specialCost, float otherCost) {
    auto a = boost::make_shared<SubunitEndPointFeatures>();
    a->oneBestCost = specialCost;
    auto b = boost::make_shared<SubunitEndPointFeatures>();
    b->oneBestCost = otherCost;
    collector->visit(EndpointFeaturesEvent(f, 0, a));
    collector->visit(EndpointFeaturesEvent(f, 1, b));
    logic.detect(Frame(static_cast<int64_t>(f)), 0);
  };
  frame(0, 0, 2);    // votes
  frame(1, 0, 1);    // not: 1 < 2
  frame(2, 0, 3);    // votes
  EXPECT_FALSE(logic.inSpecialMode());
  // The ring holds frames, not just votes in favour: two for and one against make 3.
  EXPECT_EQ(logic.heldVotes(), 3u);
  frame(3, 0, 2.5);  // third vote
  // Three votes in favour out of four held are enough; the ring of 5 need not be full.
  EXPECT_TRUE(logic.inSpecialMode());
  // Switching clears the ring, so votes that led into the special logic are not counted towards
  // the way back.
  EXPECT_EQ(logic.heldVotes(), 0u);
  frame(4, 0, 0);    // special: 0 >= -1, no vote back
  EXPECT_EQ(logic.heldVotes(), 1u);
  EXPECT_TRUE(logic.inSpecialMode());
  // Frame 3 is already true: the mode is published after the frame's vote is counted, not before.
  EXPECT_EQ(modes->special, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_FLOAT_EQ(logic.getExpectedDelay(), 1.0f);
  std::set<int> inputs;
  logic.collectRequiredInputs(5, inputs);
  // The scripted sub-logics ask for nothing; the request is the adaptive logic's own, as it needs
  // the costs.
  EXPECT_EQ(inputs, std::set<int>{kInputEndpointFeatures});
}

TEST(AdaptiveEndDetectionLogic, RefusalsAndDeltas) {
  // The key is the decoder's index as text. Key 1 fills slot 1 and leaves slot 0 at 0.0, the value
  // a special decoder 0 must have.
  EXPECT_EQ(deltaVector({{"1", 2.0f}}), (std::vector<float>{0.0f, 2.0f}));
  // One entry gives slots 0 and 1, so key 2 is out of range; x is not a number at all.
  EXPECT_THROW(deltaVector({{"2", 2.0f}}), std::invalid_argument);
  EXPECT_THROW(deltaVector({{"x", 2.0f}}), std::invalid_argument);
  auto decoder = boost::make_shared<Decoder>();
  auto collector = boost::make_shared<EndpointFeaturesCollector>(1, decoder);
  auto make = [&](uint32_t capacity, std::vector<float> deltas) {
    AdaptiveEndDetectionLogic(collector, capacity, 2, deltas, std::vector<float>(deltas.size(), 0.0f), 0,
                              Logic({}, 0), Logic({}, 0), nullptr, 0);
  };
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { make(0, {0, 1}); }),
                       "Max queue size must be greater than zero."));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { make(3, {1, 0}); }),
                       "assertion \"mDeltas[mSpecialDecoderIndex] == 0.0\" failed"));
  // The constructor accepts a collector for one decoder; the refusal comes in detect(), where
  // there is no second cost to compare.
  AdaptiveEndDetectionLogic one(collector, 3, 2, {0, 1}, {0, 0}, 0, Logic({}, 0), Logic({}, 0), nullptr, 0);
  collector->visit(EndpointFeaturesEvent(0, 0, boost::make_shared<SubunitEndPointFeatures>()));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { one.detect(Frame(0), 0); }),
                       "The adaptive end-pointer must be used with more than 1 decoder/sub-decoder."));
}

// A star marks a decision that bypasses the arbitrator. A logic of another type gives an empty
// list, so the comparison fails without a null pointer being read.
std::vector<std::string> Names(const LogicPtr& logic) {
  std::vector<std::string> names;
  auto simple = boost::dynamic_pointer_cast<SimpleEndDetectionLogic>(logic);
  if (!simple) return names;
  for (const auto& d : simple->decisions()) names.push_back(d->getName() + (d->bypassArbitrator() ? "*" : ""));
  return names;
}

TEST(EndOfUtteranceFactory, DecisionListsByMode) {
  auto decoder = boost::make_shared<Decoder>();
  EndOfUtteranceLogicInputs in;
  in.collector = boost::make_shared<EndpointFeaturesCollector>(1, decoder);
  in.extractor = makeUttdetVadFeatureExtractor(true, VoteFrameModel());
  in.frameModel = makeDefaultFrameModel();
  in.determinedRange = Range(0, 1600);
  EndpointUttdetLogicConfig config;
  config.vadQueue.bypassArbitrator = true;
  struct Case {
    int32_t mode;
    bool contextual, timeout;
    std::vector<std::string> names;
  };
  // The order of the names matters as much as the names, since the first settled decision wins.
  const Case cases[] = {
      {kModeAllSpeech, false, false, {"all_speech*"}},
      {kModeVadQueue, false, false, {"vad*", "all_nonspeech*"}},
      {kModeDynamic, false, false, {"one_best", "vad*", "pause_duration", "final_pause"}},
      {kModeDynamicV2, true, true, {"contextual", "one_best", "vad*", "vad_timeout", "pause_duration", "final_pause"}},
      {kModeDetermined, false, false, {"determined_range*", "all_speech*"}},
      {kModeLooselyDetermined, false, false, {"determined_range*", "all_speech*"}},
  };
  for (const Case& c : cases) {
    config.mode = c.mode;
    // config is shared by all cases, so both options are set or cleared each time; otherwise those
    // of the kModeDynamicV2 case would carry over to the next.
    config.dynamicConfig.contextualFinalPauseDurationThreshold =
        c.contextual ? boost::optional<float>(5.0f) : boost::none;
    config.timeoutVadQueue = c.timeout ? boost::optional<VadQueueDetectionSpec>(VadQueueDetectionSpec()) : boost::none;
    test_support::ScopedLogSink log;
    const LogicPtr logic = createEndOfUtteranceDetectionLogic(config, in);
    EXPECT_EQ(Names(logic), c.names) << c.mode;
    std::string joined;
    // Drops the star and joins with commas: vad* and all_nonspeech* become "vad, all_nonspeech".
    // Without a star find() returns npos and substr() keeps the whole name.
    for (const auto& n : c.names) joined += (joined.empty() ? "" : ", ") + n.substr(0, n.find('*'));
    EXPECT_TRUE(log.sink->has("Endpointing decisions are [ " + joined + " ].")) << c.mode;
  }
  for (int32_t mode : {2, 3, 4, 14}) {
    config.mode = mode;
    EXPECT_TRUE(Contains(ThrownText<std::invalid_argument>([&] { createEndOfUtteranceDetectionLogic(config, in); }),
                         "unsupported end of speech mode"))
        << mode;
  }
  for (int32_t mode : {kModeDynamicDnn, kModeVadAssistedDnn, kModeRnntDecoderAssistedDnn}) {
    // The inputs hold no network, and these modes cannot be built without one.
    config.mode = mode;
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createEndOfUtteranceDetectionLogic(config, in); }),
                         "assertion \"network\" failed"))
        << mode;
  }
  config.mode = kModeDynamic;
  // 200 lies above the maximum pause, which config still has at its default, so the range is empty
  // and refused.
  config.dynamicConfig.endpointMinPauseDuration = 200;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createEndOfUtteranceDetectionLogic(config, in); }),
                       "assertion \"dynamicConfig.endpointMinPauseDuration <= "
                       "dynamicConfig.endpointMaxPauseDuration\" failed"));
}

TEST(EndOfUtteranceFactory, SpeculativeAndAdaptiveLogicsFromNestedConfigurations) {
  auto decoder = boost::make_shared<Decoder>();
  EndOfUtteranceLogicInputs in;
  in.collector = boost::make_shared<EndpointFeaturesCollector>(2, decoder);
  in.extractor = makeUttdetVadFeatureExtractor(true, VoteFrameModel());
  in.frameModel = makeDefaultFrameModel();
  auto speculativeEnd = boost::make_shared<EndpointUttdetLogicConfig>();
  speculativeEnd->mode = kModeVadQueue;
  speculativeEnd->settingType = kSettingSpeculative;
  auto allSpeech = boost::make_shared<EndpointUttdetLogicConfig>();
  EndpointUttdetLogicConfig config;
  config.mode = kModeSpeculative;
  config.speculative.endpointers = {speculativeEnd, allSpeech};
  config.speculative.tCount = 2;
  auto speculative = boost::dynamic_pointer_cast<SpeculativeEndDetectionLogic>(
      createEndOfUtteranceDetectionLogic(config, in));
  ASSERT_TRUE(speculative);
  std::set<int> inputs;
  speculative->collectRequiredInputs(0, inputs);
  // The request comes from the chain, which watches the 1-best for a restart; the VAD decisions of
  // its first detector add no input of their own.
  EXPECT_EQ(inputs, std::set<int>{kInputOneBestStability});
  config.speculative.endpointers.clear();
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createEndOfUtteranceDetectionLogic(config, in); }),
                       "assertion \"!mDetectorList.empty()\" failed"));

  config.mode = kModeAdaptive;
  config.adaptive.defaultConfig = allSpeech;
  config.adaptive.specialConfig = speculativeEnd;
  config.adaptive.maxQueueSize = 4;
  config.adaptive.votesNeededToSwitch = 2;
  config.adaptive.deltas = {{"1", 1.0f}};
  config.adaptive.returnDeltas = {{"1", 0.5f}};
  EXPECT_TRUE(boost::dynamic_pointer_cast<AdaptiveEndDetectionLogic>(createEndOfUtteranceDetectionLogic(config, in)));
  // The sub-logics get no network: a DNN mode among them is refused.
  auto dnn = boost::make_shared<EndpointUttdetLogicConfig>();
  dnn->mode = kModeVadAssistedDnn;
  // Only the special side is replaced, as the same set-up was accepted with speculativeEnd just
  // before.
  config.adaptive.specialConfig = dnn;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createEndOfUtteranceDetectionLogic(config, in); }),
                       "assertion \"network\" failed"));
}

}  // namespace
}  // namespace ravix
