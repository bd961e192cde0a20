// Endpoint decisions: the pause rules on the decoder's features, the VAD
// queries, the decoder signal, the determined range, the one-best skipping,
// the dynamic threshold and the DNN endpointers beside torch.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/primitives/audio_payload.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/endpoint_decisions.h"
#include "uttdet_test_support.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;
using uttdet_test::Ref;
using uttdet_test::References;

class Decoder : public PassThrough<int> {
 public:
  Decoder() : PassThrough<int>("decoder", nullptr) {}
};

// One subunit whose report is the frame's features (weight 1).
struct Features {
  boost::shared_ptr<Decoder> decoder = boost::make_shared<Decoder>();
  boost::shared_ptr<EndpointFeaturesCollector> collector = boost::make_shared<EndpointFeaturesCollector>(1, decoder);
  boost::shared_ptr<EndPointFeaturesCalculator> calculator = makeEndPointFeaturesCalculator(boost::none);

  // Has to be called for a frame before a decision that reads features looks at it. Leaving signal
  // out means that the decoder gave none, which is kept apart from false.
  void report(uint64_t frame, float pause, float finalPause, float context = 0, int32_t nonSpeech = 0,
              boost::optional<bool> signal = boost::none) {
    auto r = boost::make_shared<SubunitEndPointFeatures>();
    r->expectedPauseDuration = pause;
    r->expectedFinalPauseDuration = finalPause;
    r->expectedFinalPauseWithContext = context;
    r->bestTokNonSpeechCount = nonSpeech;
    collector->visit(EndpointFeaturesEvent(frame, 0, r, signal));
  }
};

// The audio starts at sample index * samplesPerFrame, so a frame knows its place in the stream:
// frame 199 covers samples 31840 to 31999. The range decision depends on this.
FramePayloadPtr Frame(int64_t index, int64_t samplesPerFrame = 160) {
  auto frame = boost::make_shared<FramePayload>(index, 1);
  frame->setOriginalAudio(std::make_shared<const AudioPayload>(std::vector<int16_t>(samplesPerFrame, 0), 1,
                                                               index * samplesPerFrame));
  return frame;
}

TEST(EndpointDecisions, PauseRulesOnTheDecodersFeatures) {
  Features f;
  EndpointDynamicConfig config;
  config.endpointMinPauseDuration = 20;
  config.expectedFinalPauseDurationThreshold = 10;
  config.endpointMaxPauseDuration = 100;
  UnderMinEndpointDecision finalPause(config, f.collector, f.calculator);
  PauseDurationEndpointDecision pause(config, f.collector, f.calculator);
  ContextualEndpointDecision contextual(false, 30, f.collector, f.calculator);
  struct Case {
    float pause, finalPause, context;
    DecisionResult finalPauseResult, pauseResult, contextualResult;
  };
  // The rows probe the limits from both sides. A final pause of 9 is too short and 10 is enough; a
  // pause of 19 fails even with a final pause of 50. A pause of 100 does not trip pause_duration
  // but 100.5 does. The context value has to exceed 30: 30 abstains and 30.5 ends.
  const Case cases[] = {
      {25, 9, 30, kDecidedContinue, kAbstain, kAbstain},
      {25, 10, 30.5, kDecidedEnd, kAbstain, kDecidedEnd},
      {19, 50, 0, kDecidedContinue, kAbstain, kAbstain},
      {100, 10, 0, kDecidedEnd, kAbstain, kAbstain},
      {100.5, 0, 0, kDecidedContinue, kDecidedEnd, kAbstain},
  };
  uint64_t frame = 0;
  for (const Case& c : cases) {
    f.report(frame, c.pause, c.finalPause, c.context);
    const auto payload = Frame(static_cast<int64_t>(frame));
    EXPECT_EQ(finalPause.decide(payload), c.finalPauseResult) << c.pause << " " << c.finalPause;
    EXPECT_EQ(pause.decide(payload), c.pauseResult) << c.pause;
    EXPECT_EQ(contextual.decide(payload), c.contextualResult) << c.context;
    ++frame;
  }
  EXPECT_EQ(finalPause.getName(), "final_pause");
  // final_pause answered end or continue in each row, without abstaining, so nothing behind it
  // could still decide. pause_duration abstains up to its limit and leaves room for others.
  EXPECT_FALSE(finalPause.letsLaterDecisionsRun(0));
  EXPECT_TRUE(pause.letsLaterDecisionsRun(0));
  std::set<int> inputs;
  pause.collectRequiredInputs(0, inputs);
  EXPECT_EQ(inputs, std::set<int>{kInputEndpointFeatures});
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { UnderMinEndpointDecision(config, nullptr, f.calculator); }),
                       "assertion \"mEndpointFeaturesCollector\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { PauseDurationEndpointDecision(config, f.collector, nullptr); }),
                       "assertion \"mFeaturesCalculator\" failed"));
}

TEST(EndpointDecisions, SignalsConstantsAndTheDeterminedRange) {
  Features f;
  DecoderEndpointSignalDecision signal(true, f.collector);
  EXPECT_TRUE(signal.bypassArbitrator());
  f.report(0, 0, 0, 0, 0, true);
  EXPECT_EQ(signal.decide(Frame(0)), kDecidedEnd);
  f.report(1, 0, 0, 0, 0, false);
  // false and an absent signal both abstain, so the signal can end an utterance but cannot hold
  // one open against later decisions.
  EXPECT_EQ(signal.decide(Frame(1)), kAbstain);
  f.report(2, 0, 0);
  EXPECT_EQ(signal.decide(Frame(2)), kAbstain);
  EXPECT_EQ(AllSpeechEndpointDecision().decide(Frame(0)), kDecidedContinue);
  EXPECT_EQ(AllNonSpeechEndpointDecision().decide(Frame(0)), kDecidedEnd);

  // [16000, 32000) with 160-sample frames: frame 199 holds sample 31999.
  SampleRangeEndpointDecision strict(false, Range(16000, 32000), false);
  // The last argument decides what happens outside the range: strict throws, while loose abstains
  // before it and ends after it.
  SampleRangeEndpointDecision loose(false, Range(16000, 32000), true);
  EXPECT_EQ(strict.decide(Frame(150)), kAbstain);
  EXPECT_EQ(strict.decide(Frame(199)), kDecidedEnd);
  EXPECT_EQ(loose.decide(Frame(199)), kDecidedEnd);
  // Frame 200 starts at sample 32000, just past the range. loose accepts the late end; strict
  // takes the same frame as a missed one.
  EXPECT_EQ(loose.decide(Frame(200)), kDecidedEnd);
  EXPECT_EQ(loose.decide(Frame(10)), kAbstain);
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { strict.decide(Frame(200)); }),
                       "Utterance detector missed end-of-utterance."));
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { strict.decide(Frame(10)); }),
                       "Utterance detector is not in utterance."));
}

TEST(EndpointDecisions, VadQueriesAndTheirDelay) {
  auto x = makeUttdetVadFeatureExtractor(true, VoteFrameModel{true, 1, 10000});
  const std::string verdicts = "ssnnn";
  // The verdicts go in before the queries, which look back over them: s is speech, n is not.
  for (size_t i = 0; i < verdicts.size(); ++i) x->visit(VadDecisionForInUttFrames(i, verdicts[i] == 's'));
  VadQueueDetectionSpec spec;
  spec.window = 3;
  spec.count = 3;
  const VoteFrameModel model{true, 1, 10000};
  // The two decisions watch the same window and answer in opposite ways. vad keeps the utterance
  // open while the window falls short of 3 non-speech frames and abstains afterwards; vad_timeout
  // abstains until then and ends it.
  VadEndpointDecision vad(false, std::unique_ptr<VadVotingQueue>(new VadVotingQueue(
                                     x, makeCountingQuery(true, spec, true, true, model))),
                          3.0f);
  VadTimeoutDecision timeout(false, std::unique_ptr<VadVotingQueue>(new VadVotingQueue(
                                        x, makeCountingQuery(true, spec, true, false, model))),
                             1.0f);
  // Frames 1 to 3 are s, n, n, one short of the count.
  EXPECT_EQ(vad.decide(Frame(3)), kDecidedContinue);
  EXPECT_EQ(vad.decide(Frame(4)), kAbstain);  // frames 2-4 non-speech
  EXPECT_EQ(timeout.decide(Frame(3)), kAbstain);
  EXPECT_EQ(timeout.decide(Frame(4)), kDecidedEnd);
  // The timeout counts from the utterance's start frame on.
  timeout.setUtteranceStartFrame(3);
  // From start frame 3 only frames 3 and 4 count, two of the three needed, so the frame that ended
  // the utterance a moment ago now abstains.
  EXPECT_EQ(timeout.decide(Frame(4)), kAbstain);
  // The last constructor argument divides the query's 3 frames: 3 / 3.0 = 1 for vad and 3 / 1.0 =
  // 3 for vad_timeout.
  EXPECT_FLOAT_EQ(vad.getExpectedDelay(), 1.0f);
  EXPECT_FLOAT_EQ(timeout.getExpectedDelay(), 3.0f);
  EXPECT_EQ(vad.getName(), "vad");
  EXPECT_EQ(timeout.getName(), "vad_timeout");
}

TEST(EndpointDecisions, OneBestSkipsAheadByTheMissingPause) {
  Features f;
  // Minimum pause 20, limit 15 non-speech frames, 3 frames per step; the
  // first check at frame 4.
  OneBestFeaturesEndpointDecision oneBest(false, 20, 15, DecisionFrameModel{3, 1}, 4, f.collector, f.calculator);
  std::set<int> inputs;
  oneBest.collectRequiredInputs(3, inputs);
  // Before its check frame the decision needs no features: it asks for none, answers continue and
  // holds back the later decisions too. That is why frame 3 gets no report here.
  EXPECT_TRUE(inputs.empty());
  EXPECT_FALSE(oneBest.letsLaterDecisionsRun(3));
  EXPECT_EQ(oneBest.decide(Frame(3)), kDecidedContinue);
  f.report(4, 18, 0, 0, 2);
  EXPECT_EQ(oneBest.decide(Frame(4)), kAbstain);
  // The check at frame 4 plus six frames for the missing pause. Until frame 10 the decision
  // continues without looking at features.
  EXPECT_EQ(oneBest.nextCheckFrame(), 10u);  // (20 - 18) * 3
  EXPECT_EQ(oneBest.decide(Frame(9)), kDecidedContinue);
  f.report(10, 19.9f, 0, 0, 2);
  EXPECT_EQ(oneBest.decide(Frame(10)), kAbstain);
  // (20 - 19.9) * 3 is about 0.3, less than a frame; without the lower bound of 1 the next check
  // would not move past frame 10.
  EXPECT_EQ(oneBest.nextCheckFrame(), 11u);  // at least one frame
  f.report(11, 0, 0, 0, 16);
  // 16 non-speech frames exceed the limit of 15 and end the utterance even with a pause of 0.
  EXPECT_EQ(oneBest.decide(Frame(11)), kDecidedEnd);
  EXPECT_TRUE(oneBest.letsLaterDecisionsRun(11));
}

TEST(DynamicThreshold, InterpolatesBetweenPointsOnceTheGateOpens) {
  auto x = makeUttdetVadFeatureExtractor(true, VoteFrameModel{true, 1, 10000});
  // Frames 0-9: the first n non-speech... built per case below.
  DynamicThresholdConfig config;
  // Between two points the threshold runs in a straight line over the count of non-speech frames
  // in the window of 10; beyond the points it stays at the nearer one. The gate needs 1 non-speech
  // frame among the last 2, else the base value 0.3 holds.
  config.dynamicThresholdWindowSize = 10;
  config.gatingWindowSize = 2;
  config.gatingWindowThreshold = 1;
  config.dynamicThresholdPoints = {{2, 0.9f}, {6, 0.5f}};
  struct Case {
    const char* verdicts;  // 10 frames, the last two opening the gate or not
    float want;
  };
  // In the first case 4 non-speech frames lie halfway from 2 to 6, so 0.9 - 0.4 * 2 / 4 = 0.7. One
  // frame is below the first point and gives 0.9; ten and nine are above the last and give 0.5.
  // The fourth case ends in two speech frames, so the gate stays shut and its two early non-speech
  // frames do not matter.
  const Case cases[] = {{"ssssssnnnn", 0.7f}, {"sssssssssn", 0.9f}, {"nnnnnnnnnn", 0.5f},
                        {"nnssssssss", 0.3f}, {"nnnnnnnnsn", 0.5f}};
  for (const Case& c : cases) {
    // Each case gets a new extractor, since the verdicts of an earlier one would otherwise stay in
    // the window.
    auto extractor = makeUttdetVadFeatureExtractor(true, VoteFrameModel{true, 1, 10000});
    for (uint64_t i = 0; i < 10; ++i) extractor->visit(VadDecisionForInUttFrames(i, c.verdicts[i] == 's'));
    EXPECT_FLOAT_EQ(DynamicThreshold(0.3f, config, extractor).value(9), c.want) << c.verdicts;
  }
  EXPECT_FLOAT_EQ(DynamicThreshold(0.3f, boost::none, x).value(9), 0.3f);
  EXPECT_FLOAT_EQ(DynamicThreshold(0.3f, config, nullptr).value(9), 0.3f);
}

boost::shared_ptr<const inference::Network> Net(const std::string& name) {
  return inference::loadNetwork(References() + "/" + name + ".onnx");
}

DnnEndpointIo Io(const std::string& name, int32_t embeddingDim, boost::shared_ptr<MetaStreamSink> sink) {
  DnnEndpointIo io;
  io.network = Net(name);
  io.inputTag = "ep_in";
  io.outputTag = "ep_out";
  io.metadata = std::move(sink);
  io.inputDump = boost::make_shared<VectorDump>(false);
  io.outputDump = boost::make_shared<VectorDump>(false);
  io.vadEpEmbeddingDim = embeddingDim;
  return io;
}

class Posteriors : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& e) override { e->accept(*this); }
  using MetaDataElementVisitor::visit;
  void visit(const PerFrameEpDnnPosteriors& e) override { values.emplace_back(e.frameIndex, e.posterior); }
  std::vector<std::pair<uint64_t, float>> values;
};

// Columns 0 to 3 of a row are the embedding and column 4 the non-speech posterior. Columns 5 to 7
// are left to the caller: the ep_dnn test reports them as non-speech count, pause and final pause.
FramePayloadPtr EmbeddedFrame(int64_t index, const kaldi::Matrix<double>& rows, int32_t r) {
  auto frame = Frame(index);
  auto embedding = boost::make_shared<kaldi::Vector<float>>(4);
  for (int32_t i = 0; i < 4; ++i) (*embedding)(i) = static_cast<float>(rows(r, i));
  frame->setEndpointingEmbedding(embedding);
  frame->setNonSpeechPosterior(static_cast<float>(rows(r, 4)));
  return frame;
}

TEST(DnnEndpointDecision, EndPosteriorsBesideTorchAgainstTheThreshold) {
  const auto rows = Ref("ep_rows");
  const auto want = Ref("ep_dnn_end");
  Features f;
  auto sink = boost::make_shared<Posteriors>();
  DnnEndpointDecision dnn(false, f.collector, f.calculator, false, Io("ep_dnn", 4, sink),
                          DynamicThreshold(0.5f, boost::none, nullptr));
  EXPECT_EQ(dnn.getName(), "ep_dnn");
  EXPECT_FALSE(dnn.letsLaterDecisionsRun(0));
  for (int32_t r = 0; r < rows.NumRows(); ++r) {
    // The features have to be with the collector before decide(), as the network's input joins
    // them to the embedding.
    f.report(r, static_cast<float>(rows(r, 6)), static_cast<float>(rows(r, 7)), 0, static_cast<int32_t>(rows(r, 5)));
    const DecisionResult result = dnn.decide(EmbeddedFrame(r, rows, r));
    ASSERT_EQ(sink->values.size(), static_cast<size_t>(r + 1));
    EXPECT_EQ(sink->values.back().first, static_cast<uint64_t>(r));
    EXPECT_NEAR(sink->values.back().second, want(0, r), 1e-5) << r;
    // An end needs a posterior strictly above 0.5. Otherwise the answer is continue, not abstain,
    // which fits a decision that lets no later one run.
    EXPECT_EQ(result, want(0, r) > 0.5 ? kDecidedEnd : kDecidedContinue) << r;
  }
  f.report(6, 0, 0);
  auto unset = EmbeddedFrame(6, rows, 0);
  // Frame 6 has its features and an embedding, so the negative posterior is the one thing left to
  // refuse.
  unset->setNonSpeechPosterior(-1.0f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { dnn.decide(unset); }),
                       "DnnVadNonSpeechPosterior hasn't been set or set to negative!"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { dnn.decide(Frame(6)); }), "assertion \"epEmbedding\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // The network's input has room for 4 embedding values and the extra
                         // features; with 5 the sum no longer matches.
                         DnnEndpointDecision(false, f.collector, f.calculator, false, Io("ep_dnn", 5, sink),
                                             DynamicThreshold(0.5f, boost::none, nullptr));
                       }),
                       "assertion \"vadDnnEpEmbeddingOutputDim + EP_DNN_INPUT_EXTRA_FEATURES_NUM == "
                       "network.InputDim(mDnnInputTag)\" failed"));
}

TEST(DnnEndpointDecision, VadAssistedReadsTheEmbeddingAlone) {
  const auto rows = Ref("ep_rows");
  const auto want = Ref("vad_assisted_end");
  auto sink = boost::make_shared<Posteriors>();
  VadAssistedDnnEndpointDecision dnn(false, Io("vad_assisted", 4, sink), DynamicThreshold(0.5f, boost::none, nullptr),
                                     contextOrDefault(nullptr));
  std::set<int> inputs;
  dnn.collectRequiredInputs(0, inputs);
  // This decision takes no collector and asks for no inputs. What it reads comes with the frame,
  // so the loop below needs no report().
  EXPECT_TRUE(inputs.empty());
  for (int32_t r = 0; r < rows.NumRows(); ++r) {
    const DecisionResult result = dnn.decide(EmbeddedFrame(r, rows, r));
    EXPECT_NEAR(sink->values.back().second, want(0, r), 1e-5) << r;
    EXPECT_EQ(result, want(0, r) > 0.5 ? kDecidedEnd : kDecidedContinue) << r;
  }
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // There are no extra features here, so the embedding size has to equal
                         // the input size: 3 against 4 fails.
                         VadAssistedDnnEndpointDecision(false, Io("vad_assisted", 3, sink),
                                                        DynamicThreshold(0.5f, boost::none, nullptr),
                                                        contextOrDefault(nullptr));
                       }),
                       "assertion \"vadDnnEpEmbeddingOutputDim == network.InputDim(mDnnInputTag)\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // The sizes agree this time, so the null context is what is refused.
                         VadAssistedDnnEndpointDecision(false, Io("vad_assisted", 4, sink),
                                                        DynamicThreshold(0.5f, boost::none, nullptr), nullptr);
                       }),
                       "assertion \"!!recognitionContext\" failed"));
}

}  // namespace
}  // namespace ravix
