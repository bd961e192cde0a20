// Utterance detection on the real front end: sox-made noise bursts between
// quiet stretches go through the frame extractor, the energy tracker, the
// VAD annotation and the controller; the client sees start of utterance,
// start of speech and end of utterance once per burst, at the frames the
// configured windows predict from the frames' energy flags. Also the
// detectors and bounds, and the external detection processor.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/scorer/downsampler_processor.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/range_tracker.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/api_event_manager.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/json.h"
#include "ravix/utterance_detection/external_utterance_detection.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"
#include "uttdet_test_support.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;
using uttdet_test::Ref;

using uttdet_test::Context;
using uttdet_test::Recorder;

std::vector<int16_t> Bursts() {
  const auto m = Ref("bursts");
  std::vector<int16_t> samples;
  for (int32_t i = 0; i < m.NumCols(); ++i) samples.push_back(static_cast<int16_t>(m(0, i)));
  return samples;
}

void Push(ProcessorObserver<AudioPayloadPtr>& head, const std::vector<int16_t>& samples, size_t push = 1600) {
  for (size_t at = 0; at < samples.size(); at += push) {
    const size_t count = std::min(push, samples.size() - at);
    head.receive(std::make_shared<const AudioPayload>(
        std::vector<int16_t>(samples.begin() + at, samples.begin() + at + count), 1, static_cast<int64_t>(at)));
  }
}

struct Windows {
  uint32_t startWindow, startCount, endWindow, endCount;
};

struct Chain {
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  ContextPtr context = Context(recorder);
  boost::shared_ptr<UttdetVadFeatureExtractor> votes;
  boost::shared_ptr<FrameExtractor> extractor;
  boost::shared_ptr<uttdet_test::Sink> sink = boost::make_shared<uttdet_test::Sink>();
  // Every frame with its energy flags, as the VAD annotation sees it.
  boost::shared_ptr<uttdet_test::Sink> flags = boost::make_shared<uttdet_test::Sink>();
  boost::shared_ptr<UtteranceDetectorControllerProcessor> controller;

  // All speech without windows, else the VAD queue in both directions.
  explicit Chain(const boost::optional<Windows>& windows) {
    votes = makeUttdetVadFeatureExtractor(true, voteFrameModel(context->getFrameModel()));
    context->setMetaStreamSink(votes);
    context->setMetricsSink(votes);
    const FrameExtractorConfig framing(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false);
    int32_t v1 = 0, v2 = 0;
    extractor = FrameExtractorBuilder(framing, CepstralConfig(), context, v1, v2, false, false, true, 1).build();
    auto energy = EnergyThresholdProcessorBuilder(EnergyVadConfig(), context).build();
    auto annotation = buildVadAnnotationProcessor(VadSpec{kVadModeEnergy}, VadSpec{kVadModeEnergy}, nullptr, context, 0);
    UtteranceDetectionParams params;
    params.context = context;
    params.vadFeatex = votes;
    auto endpoint = boost::make_shared<EndpointUttdetLogicConfig>();
    if (windows) {
      params.spec.startOfSpeechMode = kModeVadQueue;
      auto start = boost::make_shared<VadQueueDetectionSpec>();
      start->window = windows->startWindow;
      start->count = windows->startCount;
      params.spec.detectionSpec = start;
      endpoint->mode = kModeVadQueue;
      endpoint->vadQueue.window = windows->endWindow;
      endpoint->vadQueue.count = windows->endCount;
    }
    params.endpointConfig = endpoint;
    controller = boost::make_shared<UtteranceDetectorControllerProcessor>(params);
    extractor->addObserver(energy);
    energy->addObserver(flags);
    energy->addObserver(annotation);
    annotation->addObserver(controller);
    controller->addObserver(sink);
  }
};

// What the windows predict from the frames' energy flags: (start frame,
// end frame) per utterance. A start at frame t needs `count` start flags in
// the `window` frames up to t since the last end; the utterance begins at
// the oldest held frame. Its end is the first later frame whose window,
// wholly after the start frame, holds `count` end flags.
std::vector<std::pair<uint64_t, uint64_t>> Predicted(const std::vector<bool>& startFlags,
                                                     const std::vector<bool>& endFlags, const Windows& w) {
  std::vector<std::pair<uint64_t, uint64_t>> utterances;
  const uint64_t n = startFlags.size();
  uint64_t since = 0;
  uint64_t t = 0;
  while (t < n) {
    uint64_t speech = 0;
    if (t + 1 >= w.startWindow && t + 1 - w.startWindow >= since)
      for (uint64_t i = t + 1 - w.startWindow; i <= t; ++i) speech += startFlags[i] ? 1 : 0;
    if (speech < w.startCount || t + 1 < w.startWindow) {
      ++t;
      continue;
    }
    const uint64_t first = std::max<uint64_t>(since, t + 1 - w.startWindow);
    uint64_t u = t + 1;
    for (; u < n; ++u) {
      if (u + 1 < w.endWindow || u + 1 - w.endWindow < first + 1) continue;
      uint64_t quiet = 0;
      for (uint64_t i = u + 1 - w.endWindow; i <= u; ++i) quiet += endFlags[i] ? 1 : 0;
      if (quiet >= w.endCount) break;
    }
    utterances.emplace_back(first, std::min(u, n - 1));
    since = u;  // the next start counts from the end frame on
    t = u + 1;
  }
  return utterances;
}

TEST(UtteranceDetection, BurstsBetweenSilencesGiveOneUtteranceEachAtThePredictedFrames) {
  const Windows cases[] = {{1, 1, 1, 1}, {10, 6, 20, 15}};
  for (const Windows& w : cases) {
    Chain chain(w);
    Push(*chain.extractor, Bursts());
    chain.extractor->receiveSessionEnd();
    std::vector<bool> start, end;
    for (const auto& frame : chain.flags->frames) {
      start.push_back(frame->energyVadStart());
      end.push_back(frame->energyVadEnd());
    }
    const auto predicted = Predicted(start, end, w);
    ASSERT_EQ(predicted.size(), 2u) << "window " << w.startWindow;
    std::vector<std::pair<int, uint64_t>> want;
    for (const auto& utt : predicted) {
      want.emplace_back(START_OF_UTTERANCE, utt.first * 160);
      want.emplace_back(START_OF_SPEECH, utt.first * 160);
      want.emplace_back(END_OF_UTTERANCE, utt.second * 160 + 400);
    }
    EXPECT_EQ(chain.recorder->events, want) << "window " << w.startWindow;
    // The bursts start at 0.5 s and 1.9 s: frames 50 and 190, give or take
    // the energy tracker's hysteresis and the windows.
    EXPECT_NEAR(static_cast<double>(predicted[0].first), 50.0, 12.0);
    EXPECT_NEAR(static_cast<double>(predicted[1].first), 190.0, 12.0);
    EXPECT_EQ(chain.context->getUtteranceCount(false), 2u);
    EXPECT_FALSE(chain.controller->inUtterance());
  }
}

TEST(UtteranceDetection, AllSpeechOpensAtOnceAndTheEndOfStreamForcesTheEnd) {
  Chain chain(boost::none);
  const std::vector<int16_t> audio = Bursts();
  Push(*chain.extractor, audio);
  EXPECT_TRUE(chain.controller->inUtterance());
  chain.extractor->receiveSessionEnd();
  ASSERT_FALSE(chain.sink->frames.empty());
  const uint64_t lastEnd = static_cast<uint64_t>(chain.sink->frames.back()->getSampleRange().end());
  const std::vector<std::pair<int, uint64_t>> want = {
      {START_OF_UTTERANCE, 0}, {START_OF_SPEECH, 0}, {END_OF_UTTERANCE, lastEnd}};
  EXPECT_EQ(chain.recorder->events, want);
  EXPECT_EQ(chain.sink->sessionEnds, 1);
  EXPECT_FALSE(chain.controller->inUtterance());
}

// ---- detectors and bounds ----

FramePayloadPtr Frame(int64_t index, int64_t samples = 160) {
  auto frame = boost::make_shared<FramePayload>(index, 1);
  frame->setOriginalAudio(
      std::make_shared<const AudioPayload>(std::vector<int16_t>(static_cast<size_t>(samples), 0), 1, index * samples));
  return frame;
}

// Records the downsampler's dropped frames and every other event that
// reaches the decoder's side.
class EventSink : public uttdet_test::Sink {
 public:
  std::vector<int64_t> downsampled;  // their frame indices
  std::vector<int> others;

 protected:
  void processEvent(boost::any event) override {
    if (const auto* frame = boost::any_cast<std::shared_ptr<DownsampledFramePayload>>(&event))
      downsampled.push_back((*frame)->frame->frameIndex());
    else if (const auto* value = boost::any_cast<int>(&event))
      others.push_back(*value);
  }
};

TEST(UtteranceDetection, DroppedFramesOfADownsamplerGoOnOnlyInsideUtterancesWithForwardingOn) {
  const auto dropped = [](int64_t index) {
    return boost::any(std::make_shared<DownsampledFramePayload>(Frame(index)));
  };
  for (const bool forward : {false, true}) {
    auto recorder = boost::make_shared<Recorder>();
    UtteranceDetectionParams params;
    params.context = Context(recorder);
    params.endpointConfig = boost::make_shared<EndpointUttdetLogicConfig>();
    params.vadSpec = VadSpec{kVadModeEnergy, forward};
    auto controller = boost::make_shared<UtteranceDetectorControllerProcessor>(params);
    auto sink = boost::make_shared<EventSink>();
    controller->addObserver(sink);

    controller->receiveEvent(dropped(100));  // before the utterance opens
    controller->receiveEvent(boost::any(1));
    controller->receive(Frame(0));  // all speech: the utterance opens here
    ASSERT_TRUE(controller->inUtterance());
    controller->receiveEvent(dropped(101));
    controller->receive(Frame(1));
    controller->receiveEvent(dropped(102));
    controller->receiveEvent(boost::any(2));
    controller->receiveSessionEnd();  // the forced end closes it
    ASSERT_FALSE(controller->inUtterance());
    controller->receiveEvent(dropped(103));
    controller->receiveEvent(boost::any(3));

    EXPECT_EQ(sink->downsampled, forward ? std::vector<int64_t>({101, 102}) : std::vector<int64_t>()) << forward;
    EXPECT_EQ(sink->others, std::vector<int>({1, 2, 3})) << forward;
    EXPECT_EQ(sink->frames.size(), 2u);
  }
}

TEST(UtteranceDetectors, TheVadQueueStartHoldsItsWindowOfFrames) {
  auto votes = makeUttdetVadFeatureExtractor(true, VoteFrameModel{true, 1, 10000});
  VadQueueDetectionSpec spec;
  spec.window = 30;
  spec.count = 30;
  VadQueueStartOfUtteranceDetector detector(votes, spec, VoteFrameModel{true, 1, 10000});
  for (int64_t f = 0; f < 100; ++f) {
    votes->visit(VadDecisionForOutUttFrames(static_cast<uint64_t>(f), f >= 60));
    const auto range = detector.detect(Frame(f));
    EXPECT_EQ(static_cast<bool>(range), f >= 89) << f;
    if (range) {
      EXPECT_EQ(detector.backlog().size(), 30u);
      EXPECT_EQ(detector.backlog().front()->frameIndex(), 60);
      break;
    }
    EXPECT_EQ(detector.backlog().size(), std::min<size_t>(30, static_cast<size_t>(f + 1)));
  }
}

class Ends : public EndOfUtteranceDetectionLogic {
 public:
  EpResult detect(const FramePayloadPtr&, uint64_t) override {
    ++calls;
    return EpResult{1, true};
  }
  float getExpectedDelay() const override { return 0; }
  int32_t getEndpointSettingType() const override { return 0; }
  void collectRequiredInputs(uint64_t, std::set<int>&) const override {}
  void setUtteranceStartFrame(uint64_t) override {}
  int calls = 0;
};

TEST(UtteranceDetectors, LengthLimitsComeBeforeTheLogic) {
  struct Case {
    float min, max;
    int frame;  // the frame (counted from 1) checked
    EpResult want;
    int logicCalls;
  };
  const Case cases[] = {{0.3f, 10.0f, 29, {0, false}, 0},
                        {0.3f, 10.0f, 30, {1, true}, 1},
                        {0.3f, 10.0f, 1000, {1, false}, 0},
                        {0.0f, 0.0f, 5000, {1, true}, 1}};
  for (const Case& c : cases) {
    auto logic = boost::make_shared<Ends>();
    EndOfUtteranceDetector detector(c.min, c.max, c.frame - 1, makeDefaultFrameModel(), logic);
    EXPECT_EQ(detector.evaluate(Frame(0), 0), c.want) << c.frame;
    EXPECT_EQ(logic->calls, c.logicCalls) << c.frame;
    EXPECT_EQ(detector.endDetected(), c.want.type == 1);
  }
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] {
                         EndOfUtteranceDetector(2.0f, 1.0f, 0, makeDefaultFrameModel(), boost::make_shared<Ends>());
                       }),
                       "assertion \"(minUttLengthMillis < maxUttLengthMillis) || (maxUttLengthMillis == 0)\" failed"));
}

TEST(UtteranceBoundsCollector, RangesAgainstTheEarliestDecodingIndex) {
  auto bounds = boost::make_shared<UtteranceBoundsCollector>(makeDefaultFrameModel());
  DeterminedStartOfUtteranceDetector detector(bounds);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { detector.detect(Frame(0)); }),
                       "assertion \"!ranges.empty()\" failed"));
  bounds->visit(DeterminedUtteranceBoundariesMetricsEvent(0, 0, 100));
  bounds->visit(DeterminedUtteranceBoundariesMetricsEvent(1, 1000, 2000));
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] {
                         bounds->visit(DeterminedUtteranceBoundariesMetricsEvent(2, 50, 150));
                       }),
                       "[50,150) intersected with [0,100)"));
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] {
                         bounds->visit(DeterminedUtteranceBoundariesMetricsEvent(2, 300, 300));
                       }),
                       "Utterance length must be greater than zero. Range: '[300,300)'."));
  // Frames inside a range start it; the others are not kept.
  EXPECT_FALSE(detector.detect(Frame(5, 100)));
  const auto started = detector.detect(Frame(11, 100));
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, Range(1000, 2000));
  EXPECT_EQ(detector.backlog().size(), 1u);
  // A wake word ending at 1500 drops [0,100) and clamps the other.
  test_support::ScopedLogSink log;
  bounds->visit(WakewordDiscoveryMetricsEvent(1200, 1500, 1100, WakewordDiscoveryMetricsEvent::END_OF_WAKEWORD));
  EXPECT_EQ(bounds->getRanges(), std::vector<Range>{Range(1500, 2000)});
  EXPECT_TRUE(log.sink->has("Utterance end index '100' is before the earliest decoding index '1500', dropping the utterance."));
  EXPECT_TRUE(log.sink->has(
      "Utterance start index '1000' is before the earliest decoding index '1500', using it as utterance start index."));
}

// ---- external detection ----

TEST(ExternalUtteranceDetection, ReportsBeforeAndAfterTheirFrames) {
  auto recorder = boost::make_shared<Recorder>();
  auto context = Context(recorder);
  ExternalUtteranceDetectionProcessor external(context);
  EXPECT_EQ(external.getName(), "ExternalUttDet");
  auto sink = boost::make_shared<uttdet_test::Sink>();
  external.addObserver(sink);
  test_support::ScopedLogSink log;
  for (int64_t f = 0; f < 10; ++f) external.receive(Frame(f));
  EXPECT_TRUE(sink->frames.empty());
  // A start between frame starts picks the earlier frame; it and the
  // newer held frames pass on.
  external.onExternalStartOfUtterance(0, 650, 0);
  EXPECT_TRUE(log.sink->has(
      "Received external SOU sample 650 which does not match a local frame start sample, chose frame 4 with start "
      "sample 640"));
  ASSERT_EQ(sink->frames.size(), 6u);
  EXPECT_EQ(sink->frames.front()->frameIndex(), 4);
  // An end reported before its frame arrives: frames pass until the one
  // ending at or after it.
  external.onExternalEndOfUtterance(0, 2400, 0);
  EXPECT_EQ(external.state(), ExternalUtteranceDetectionProcessor::kEndPending);
  for (int64_t f = 10; f < 16; ++f) external.receive(Frame(f));
  EXPECT_EQ(sink->frames.back()->frameIndex(), 14);  // it ends at 2400
  EXPECT_EQ(sink->sessionEnds, 1);
  const std::vector<std::pair<int, uint64_t>> first = {
      {START_OF_UTTERANCE, 640}, {START_OF_SPEECH, 640}, {END_OF_UTTERANCE, 2400}};
  EXPECT_EQ(recorder->events, first);
  // A start known before its frame: earlier frames are dropped.
  external.onExternalStartOfUtterance(1, 3200, 0);
  EXPECT_EQ(external.state(), ExternalUtteranceDetectionProcessor::kStartPending);
  const size_t passed = sink->frames.size();
  for (int64_t f = 16; f < 25; ++f) external.receive(Frame(f));
  EXPECT_EQ(sink->frames.size(), passed + 5);  // frames 20-24
  EXPECT_EQ(sink->frames[passed]->frameIndex(), 20);
  // The end of stream closes it; a late end only warns.
  external.receiveSessionEnd();
  EXPECT_EQ(recorder->events.back(), std::make_pair(static_cast<int>(END_OF_UTTERANCE), uint64_t{24 * 160 + 160}));
  external.onExternalEndOfUtterance(1, 5000, 0);
  EXPECT_TRUE(log.sink->has(
      "Received external EOU sample 5000 for utterance 1, but that utterance was already ended by a flush call"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { external.onExternalStartOfUtterance(5, 0, 0); }),
                       "Received external start of utterance for utterance index 5 but expecting 2"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { external.onExternalEndOfUtterance(2, 0, 0); }),
                       "Received external end of utterance for utterance index 2 but last start of utterance "
                       "received was for utterance index 2"));
}

}  // namespace
}  // namespace ravix
