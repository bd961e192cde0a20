// End-of-speech estimation: the strategy by setting, offsets and limits in
// milliseconds, the report flags, the client's end-of-speech event and the
// secondary estimate as metrics.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/decode_event.h"
#include "ravix/utterance_detection/end_of_speech_estimation.h"
#include "uttdet_test_support.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Sink and visitor in one: add() passes itself to the event's accept(), which picks the visit
// overload by the event's real type. Template argument 0 is the primary estimate, 1 the secondary.
// The using declaration keeps the base's other overloads visible, which the two overrides would
// otherwise hide.
class Metrics : public MetricsSink, public MetricsEventVisitor {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& e) override { e->accept(*this); }
  using MetricsEventVisitor::visit;
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>& e) override { primary.push_back(e.getEosSample()); }
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<1>& e) override {
    secondary.push_back(e.getEosFrame());
    secondaryTotals.push_back(e.getEouSample());
  }
  std::vector<boost::optional<int64_t>> primary, secondary;
  std::vector<int64_t> secondaryTotals;
};

// Members are initialised in the order they stand, so recorder has to come before the context
// built on it.
struct EosSetup {
  boost::shared_ptr<uttdet_test::Recorder> recorder = boost::make_shared<uttdet_test::Recorder>();
  ContextPtr context = uttdet_test::Context(recorder);
  boost::shared_ptr<Metrics> metrics = boost::make_shared<Metrics>();
  boost::shared_ptr<EstimatedBackporchMetricsCalculator> calculator =
      boost::make_shared<EstimatedBackporchMetricsCalculator>();
  // The sink goes into the context before a test makes a processor. The estimate is filed under
  // result 3, the same resultIndex that Result() carries; the two have to agree.
  EosSetup() {
    context->setMetricsSink(metrics);
    // The endpointer estimated 31 decoder frames for result 3.
    calculator->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(0, 3, 2, 0, 0, 31.0f));
  }
  // A flag of 1 lets the estimate be valid; the first test passes 0 to see it refused. The
  // extractor is new and receives no verdicts.
  boost::shared_ptr<EndOfSpeechEstimationProcessor> processor(EosEstimationSetting primary, int32_t flag = 1,
                                                              boost::optional<EosEstimationSetting> secondary = {}) {
    return boost::make_shared<EndOfSpeechEstimationProcessor>(context, calculator, flag, false, nullptr, primary,
                                                              secondary, makeUttdetVadFeatureExtractor(true, {}),
                                                              nullptr);
  }
};

// Frames 0 to 199 of 160 samples and a tail of 240 give the end sample 32240. The default of 100
// frames exceeds the estimated 31, so the frame limit only takes effect when a test asks for
// fewer.
EosResult Result(uint32_t frames = 100) {
  EosResult r;
  r.resultIndex = 3;
  r.utteranceId = 3;
  r.lastFrameIndex = 199;
  r.frameCount = frames;
  r.originalAudioEndSample = 200 * 160 + 240;
  return r;
}

TEST(EndOfSpeechEstimation, MillisecondsFromTheBackPorch) {
  EosSetup setup;
  struct Case {
    boost::optional<int32_t> finalOffset;
    uint32_t frames;
    int32_t flag;
    bool valid;
    int32_t wantMs;
  };
  // The estimate starts at 31 * 10 = 310 ms. An offset of 50 leaves 260, one of 400 would give -90
  // and is raised to 0, and a result of 20 frames caps it at 20 * 10 = 200.
  const Case cases[] = {
      {50, 100, 1, true, 260},  // 31 frames of 10 ms, less 50 ms
      {boost::none, 100, 1, true, 310},
      {boost::none, 20, 1, true, 200},  // at most the result's frames
      {400, 100, 1, true, 0},           // never negative
      {boost::none, 100, 0, false, 0},  // nothing to report
  };
  for (const Case& c : cases) {
    EosEstimationSetting setting;
    setting.finalEosOffsetMs = c.finalOffset;
    const auto processor = setup.processor(setting, c.flag);
    const EndOfSpeechEstimate e = estimateEndOfSpeech(*processor, Result(c.frames), setting);
    EXPECT_EQ(e.valid, c.valid);
    EXPECT_EQ(e.backPorchMs, c.wantMs) << c.frames;
    EXPECT_EQ(e.unassistedBackPorchMs, -1);
  }
}

TEST(EndOfSpeechEstimation, SettingsTypesAndRefusals) {
  EXPECT_EQ(parseEosEstimationType("vad_assisted_phone_alignment_walkback"), kEosVadAssistedPhoneAlignmentWalkback);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { parseEosEstimationType("guess"); }),
                       "Unsupported type of eos estimation: guess"));
  EosSetup setup;
  EosEstimationSetting walkback;
  walkback.type = kEosVadWalkback;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { setup.processor(walkback); }),
                       "Missing the vad_queue_spec, as the type is vad_walkback"));
  // A default spec satisfies the constructor; that VAD is not configured only shows when
  // estimate() runs.
  walkback.vadQueueSpec = VadQueueDetectionSpec();
  const auto processor = setup.processor(walkback);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { processor->estimate(Result(), walkback); }),
                       "EOS setting of vad_walkback type requires DNN VAD to be configured."));
  // Without VAD verdicts the assisted walk back is the endpointer's (no
  // phone table) estimate.
  EosEstimationSetting assisted;
  assisted.type = kEosVadAssistedPhoneAlignmentWalkback;
  // estimate() goes by the setting it is handed, not by the one the processor was made with, so
  // one processor serves all three settings here.
  EXPECT_EQ(processor->estimate(Result(), assisted).backPorchMs, 310);
  EosEstimationSetting unknown;
  unknown.type = 9;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { processor->estimate(Result(), unknown); }),
                       "Unrecognized EOS estimation type: 9"));
}

class Results : public ProcessorObserver<EosResultPtr> {
 public:
  std::vector<EosResultPtr> results;

 protected:
  void process(EosResultPtr r) override { results.push_back(r); }
};

TEST(EndOfSpeechEstimation, FinalResultsTellTheClientAndReportTheSecondary) {
  EosSetup setup;
  EosEstimationSetting primary;
  primary.finalEosOffsetMs = 50;
  // No offset is set, so the secondary keeps the full 310 ms, 31 frames, beside the primary's 260.
  EosEstimationSetting secondary;
  const auto processor = setup.processor(primary, 1, secondary);
  auto sink = boost::make_shared<Results>();
  processor->addObserver(sink);
  auto partial = boost::make_shared<EosResult>(Result());
  // Type 1 makes the result a partial one: observers still get it, but the client is told nothing.
  partial->resultType = 1;
  processor->receive(partial);
  EXPECT_TRUE(setup.recorder->events.empty());
  processor->receive(boost::make_shared<EosResult>(Result()));
  ASSERT_EQ(sink->results.size(), 2u);
  // End sample 32240 less 260 ms of 16 samples.
  const std::vector<std::pair<int, uint64_t>> want = {{END_OF_SPEECH, 32240 - 260 * 16}};
  EXPECT_EQ(setup.recorder->events, want);
  // One entry although two results came in: the partial one adds no metrics either.
  ASSERT_EQ(setup.metrics->primary.size(), 1u);
  EXPECT_EQ(setup.metrics->primary[0], boost::optional<int64_t>(32240 - 260 * 16));
  ASSERT_EQ(setup.metrics->secondary.size(), 1u);
  // The secondary counts frames back from lastFrameIndex: 199 - 31 = 168.
  EXPECT_EQ(setup.metrics->secondary[0], boost::optional<int64_t>(199 - 31));
  // Without original audio the secondary's samples are zero.
  test_support::ScopedLogSink log;
  auto silent = boost::make_shared<EosResult>(Result());
  silent->originalAudioEndSample = boost::none;
  processor->receive(silent);
  EXPECT_TRUE(log.sink->has("Result payload has no original audio. Setting end of utterance and speech sample "
                            "indices to zero."));
  // back() belongs to the silent result, since each final result appends one entry.
  EXPECT_EQ(setup.metrics->secondaryTotals.back(), 0);
}

}  // namespace
}  // namespace ravix
