/*
 * Drives a device-directedness verifier one decoder step at a time and checks what comes out. A
 * fixture test calls build() first, because the verifier takes the weights, store and sink that
 * are set at that moment, and then feeds frames through step(), which offers the frame's event and
 * lets the verifier score it. Decisions arrive at callback_, evaluation events at the sink and
 * counters at metrics_. The CPU clock advances by a fixed step, so CPU-time metrics have exact
 * values, while the rejection timestamp is bracketed by real clock readings. The closing tests
 * need no fixture and cover constructor checks and the frame-to-milliseconds conversion.
 */
#include "ravix/confidence/device_directedness_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "featex_test_events.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/confidence/confidence_estimator.h"
#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/confidence/directedness_feature_json_serializer.h"
#include "ravix/confidence/directedness_frame_feature_event.h"
#include "ravix/confidence/directedness_metadata_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/directedness_meta_data_serializer.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::StartsWith;
using test_support::ThrownText;

// The decoder's side of the store: the events it filed, by frame index.
class FrameEventStore : public DirectednessFrameEventSource {
 public:
  // Events filed under one frame index add up in filing order; nothing replaces or erases an
  // earlier one. A test that reuses a frame number with the same store therefore offers both
  // events to the extractors.
  void file(uint64_t frameIndex, std::shared_ptr<const MetaDataElement> event) {
    events_[frameIndex].push_back(std::move(event));
  }
  // The pointers are borrowed: the store keeps ownership, so they hold only while the store lives.
  // A frame with no filed event gives an empty list and, since find() is used, no new map entry.
  std::vector<const MetaDataElement*> directednessFrameFeatureEvents(uint64_t frameIndex) const override {
    std::vector<const MetaDataElement*> found;
    const auto it = events_.find(frameIndex);
    if (it == events_.end()) return found;
    for (const auto& event : it->second) found.push_back(event.get());
    return found;
  }

 private:
  std::map<uint64_t, std::vector<std::shared_ptr<const MetaDataElement>>> events_;
};

// Keeps decisions and their texts in two parallel lists, so entry i of one belongs to entry i of
// the other. It is the context's callback, and the decision count shows how many evaluations
// reached the client.
class DecisionRecorder : public EmptyRecognizerCallback {
 public:
  void directednessDecision(const std::string&, DirectednessDecisionData decision, const std::string& text) override {
    decisions.push_back(decision);
    texts.push_back(text);
  }
  std::vector<DirectednessDecisionData> decisions;
  std::vector<std::string> texts;
};

// Each reading is 2.5 ms of CPU time after the one before.
class SteppingCpuClock : public util::SteadyClock {
 public:
  static constexpr int64_t kStepNsec = 2500000;
  // The step is added before returning, so the first reading is 2.5 ms and two successive readings
  // differ by exactly one step. An evaluation bracketed by two readings thus costs 2.5 ms. now_ is
  // mutable because the interface makes this method const.
  int64_t nowNsec() const override { return now_ += kStepNsec; }

 private:
  mutable int64_t now_ = 0;
};

// 16 kHz engine audio arriving at 8 kHz (the sample index is half the
// frame index), 10 ms frames, four stacked frames per decoded frame: a
// decoded frame is 40 ms of audio.
std::shared_ptr<const RavixRecognitionFrameModel> frameModel() {
  const FrameExtractorConfig config(16000, 10.0F, 25.0F, 0.0F, false, "", false, 4, false, false);
  // The third argument multiplies the stacked frames, as DecodedFramesToMsecTest shows; with 1
  // here a decoded frame is 4 x 1 x 10 = 40 ms.
  return std::make_shared<const RavixRecognitionFrameModel>(config, 8000, 1, 0);
}

// Only the frame model, the channel list and the callback matter to these tests; the other
// collaborators are null or empty. The callback has to be given here, at construction, which is
// why the fixture declares callback_ before context_.
std::shared_ptr<RecognitionContext> contextWith(const boost::shared_ptr<RecognizerCallbackAbc>& callback) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  channels.beamformedChannelIndex = -1;
  return std::make_shared<RecognitionContext>(
      "rec", frameModel(), channels, callback, boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 0,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// The score is the frame's one-best posterior; its decoded-frame count is a
// second feature that weighs nothing.
const char* kFeatures = R"({"featex": [{"name": "TrellisOnebestPosterior"}, {"name": "DecodeFrameCount"}]})";

// Member order matters: context_ is built from callback_ and directednessSink_ starts as a copy of
// sink_, so each must follow the member it reads. Tests change weights_, store_ or
// directednessSink_ before build(); a later change does not reach a verifier already built from
// the old pointers.
class DirectednessVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { context_->setMetricsSink(metrics_); }

  // Each call replaces the verifier, and with it any feature serializer set on the old one, but
  // the store, sink, callback and metrics stay and keep what they recorded. The defaults give an
  // evaluation every 12 / 4 = 3 decoded frames.
  void build(const std::string& features = kFeatures, boost::optional<ScoreMapping> mapping = boost::none,
             uint64_t baseRate = 4, uint64_t interval = 12) {
    ConfidenceFeatexFactoryBuilder builder(context_, nullptr);
    const auto factory = builder.build(Json::parse(features));
    // The weights are copied and the bias is 0, so with {1.0, 0.0} the score is 1.0 x posterior +
    // 0.0 x frame count. There must be one weight for each feature value, so a test with another
    // feature list sets weights_ first.
    const auto estimator = boost::make_shared<DotProductEstimator>(factory, std::vector<double>(weights_), 0.0);
    verifier_ = std::make_unique<DeviceDirectednessVerifier>(baseRate, interval, kLowerBound, kUpperBound, store_,
                                                             estimator, mapping, directednessSink_, context_,
                                                             std::make_shared<SteppingCpuClock>());
  }

  // One decoder step; the frame's event carries `posterior` (the score)
  // and, when given, an acoustic embedding.
  void step(uint64_t frame, uint64_t utterance, uint64_t decoded, bool end, double posterior = 0.5,
            boost::shared_ptr<kaldi::Vector<float>> embedding = nullptr) {
    // The event is filed from inside the callback, so it enters the store only when the verifier
    // invokes it. Calling store_->file() beforehand would hide a verifier that reads the store too
    // early.
    verifier_->evaluationStep(frame, utterance, decoded, end, [&] {
      store_->file(frame, std::make_shared<DirectednessFrameFeatureEvent>(frame, posterior, 2, 3,
                                                                          static_cast<int64_t>(decoded), embedding));
    });
  }

  // An element of another type would come back as a null pointer, which the tests would then
  // dereference, so the sink must hold directedness events only. The pointers belong to
  // sink_->elements and must not be used once that list is cleared.
  std::vector<const DirectednessMetadataEvent*> evaluations() const {
    std::vector<const DirectednessMetadataEvent*> found;
    for (const auto& element : sink_->elements) {
      found.push_back(dynamic_cast<const DirectednessMetadataEvent*>(element.get()));
    }
    return found;
  }

  // Flattens the integer key-value events into one list of name and value, in the order they were
  // reported. Metrics of other kinds are skipped, so a test that expects no metrics at all has to
  // look at metrics_->events itself.
  std::vector<std::pair<std::string, uint64_t>> metrics() const {
    std::vector<std::pair<std::string, uint64_t>> found;
    for (const auto& event : metrics_->events) {
      const auto* keyValue = dynamic_cast<const KeyValueMetricsEvent<UInt64MetricValue>*>(event.get());
      if (!keyValue) continue;
      EXPECT_EQ(keyValue->getIndex(), -1);
      for (const auto& entry : keyValue->getEntries()) found.emplace_back(entry.first, entry.second.get());
    }
    return found;
  }

  // Both bounds are exact in binary, so tests can compare them with EXPECT_EQ and can hit a bound
  // precisely. Scores under the lower one reject; a score equal to it still defers.
  static constexpr double kLowerBound = 0.25;
  static constexpr double kUpperBound = 0.875;
  std::vector<double> weights_{1.0, 0.0};
  boost::shared_ptr<DecisionRecorder> callback_ = boost::make_shared<DecisionRecorder>();
  std::shared_ptr<RecognitionContext> context_ = contextWith(callback_);
  boost::shared_ptr<test_support::MetricsRecorder> metrics_ = boost::make_shared<test_support::MetricsRecorder>();
  std::shared_ptr<FrameEventStore> store_ = std::make_shared<FrameEventStore>();
  std::shared_ptr<test_support::MetaDataRecorder> sink_ = std::make_shared<test_support::MetaDataRecorder>();
  std::shared_ptr<MetaStreamSink> directednessSink_ = sink_;
  std::unique_ptr<DeviceDirectednessVerifier> verifier_;
};

// With an interval of 3, decoded frames 1, 4, 7 and 10 are due, which are engine frames 101, 104,
// 107 and 110. Frames 11 and 12 show that the steps after an evaluation stay silent until the next
// is due at 13.
TEST_F(DirectednessVerifierTest, EvaluatesTheFirstDecodedFrameAndThenEveryThird) {
  build();
  for (uint64_t decoded = 1; decoded <= 12; ++decoded) step(100 + decoded, 0, decoded, false);
  std::vector<int64_t> frames;
  std::vector<int64_t> indices;
  for (const auto* e : evaluations()) {
    frames.push_back(e->frameIndex);
    indices.push_back(e->evaluationIndex);
  }
  EXPECT_EQ(frames, (std::vector<int64_t>{101, 104, 107, 110}));
  EXPECT_EQ(indices, (std::vector<int64_t>{0, 1, 2, 3}));
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(callback_->decisions.size(), 4u);
  EXPECT_EQ(callback_->decisions[1].decision, DeviceDirectednessVerifier::DEFER);
  EXPECT_EQ(callback_->decisions[1].sampleIndex, 52);  // frame 104 at half the engine's rate
  EXPECT_EQ(callback_->texts[1], "{}");

  const auto* first = evaluations().front();
  // Audio length follows the engine frame index, 101 x 10 ms, and not the decoded-frame count,
  // which is 1 here and would give 40 ms.
  EXPECT_EQ(first->audioLengthMsec, 1010);
  EXPECT_EQ(first->directednessConfidence, 0.5);
  EXPECT_EQ(first->decision, "DEFER");
  EXPECT_EQ(first->scoreLowerBound, kLowerBound);
  EXPECT_EQ(first->scoreUpperBound, kUpperBound);
}

TEST_F(DirectednessVerifierTest, TheFlushOfAnEvaluatedFrameOnlyEndsTheUtterance) {
  build();
  step(7, 0, 1, false);
  // The same frame and decoded count come again, now with the end flag. Decoded frame 1 was
  // already evaluated, so this step must add no decision.
  step(7, 0, 1, true);
  EXPECT_EQ(callback_->decisions.size(), 1u);
  // The next utterance counts its decoded frames afresh.
  step(8, 1, 1, false);
  EXPECT_EQ(callback_->decisions.size(), 2u);
  // CPU time per audio is 2 x 2500 us over 2 x 40 ms, which is 62.5 and is reported as 62. The
  // endpoint latency of 2.5 ms is likewise cut to 2 whole milliseconds.
  verifier_->reportSessionEnd();
  // Two decoded frames of 40 ms and two evaluations of 2.5 ms each.
  EXPECT_EQ(metrics(),
            (std::vector<std::pair<std::string, uint64_t>>{{"ddv_latency_on_endpoint_msec", 2},
                                                           {"ddv_cputime_microseconds_per_decoded_audio_msec", 62}}));
}

TEST_F(DirectednessVerifierTest, StableScoresComeFromTheMappingUnlessTheScoreIsZero) {
  // The score 0.375 tells the two mapping modes apart: the nearest point gives 0.125 and
  // interpolation would give 0.3125. The expected 0.125 shows that the verifier maps to the
  // nearest point.
  const ScoreMapping quarters{{0.25F, 0.75F}, {0.125F, 0.875F}};
  build(kFeatures, quarters);
  step(1, 0, 1, false, 0.375);
  step(2, 0, 4, false, std::numeric_limits<double>::quiet_NaN());
  // The zero score must come last. It lies under the lower bound and rejects, and after a
  // rejection no further frame is evaluated.
  step(3, 0, 7, false, 0.0);
  const auto mapped = evaluations();
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_EQ(mapped[0]->directednessConfidenceStable, 0.125);
  // Not a number: not 0, so mapped (below every point), and deferred.
  EXPECT_TRUE(std::isnan(mapped[1]->directednessConfidence));
  EXPECT_EQ(mapped[1]->directednessConfidenceStable, 0.125);
  EXPECT_EQ(mapped[1]->decision, "DEFER");
  // Mapping 0.0 would have given 0.125, the value of the lowest point, so a stable score of 0
  // proves that the mapping was passed over.
  EXPECT_EQ(mapped[2]->directednessConfidenceStable, 0.0);

  sink_->elements.clear();
  // Frame 1 already has an event in the old store. A fresh store keeps the second verifier from
  // seeing that one next to its own, and the cleared sink makes at(0) the new evaluation.
  store_ = std::make_shared<FrameEventStore>();
  build();
  step(1, 0, 1, false, 0.375);
  EXPECT_EQ(evaluations().at(0)->directednessConfidenceStable, 0.0);
}

// A rejection is final for the session: later frames that would be due, the end of the utterance
// and the start of another add no decision.
TEST_F(DirectednessVerifierTest, AScoreBelowTheLowerBoundRejectsForTheRestOfTheSession) {
  build();
  // A score exactly on the bound must defer, so the comparison with the lower bound is strict.
  step(10, 0, 1, false, kLowerBound);
  const util::TimevalPair before = util::monotonicRawNow();
  step(13, 0, 4, false, 0.24);
  const util::TimevalPair after = util::monotonicRawNow();
  EXPECT_TRUE(verifier_->rejected());
  // Decoded frames 7 and 10 fall in this loop and would be due for evaluation. Their score of 0.0
  // would reject again if the verifier were still evaluating.
  for (uint64_t decoded = 5; decoded <= 10; ++decoded) step(10 + decoded, 0, decoded, false, 0.0);
  step(20, 0, 10, true, 0.0);
  step(30, 1, 1, false, 0.0);

  ASSERT_EQ(callback_->decisions.size(), 2u);
  EXPECT_EQ(callback_->decisions[0].decision, DeviceDirectednessVerifier::DEFER);
  EXPECT_EQ(callback_->decisions[1].decision, DeviceDirectednessVerifier::REJECT);
  EXPECT_EQ(callback_->decisions[1].sampleIndex, 6);
  EXPECT_EQ(evaluations().back()->decision, "REJECT");
  // Compared as floats, so the check holds even if the score passed through single precision,
  // where 0.24 has no exact value.
  EXPECT_FLOAT_EQ(static_cast<float>(evaluations().back()->directednessConfidence), 0.24F);

  const auto reported = metrics();
  ASSERT_EQ(reported.size(), 2u);
  // Spoken time counts decoded frames, 4 x 40 ms = 160. The engine frame index 13 would give 130.
  EXPECT_EQ(reported[0], (std::pair<std::string, uint64_t>{"ddv_spoken_time_to_reject_msec", 160}));
  EXPECT_EQ(reported[1].first, "ddv_rejection_timestamp");
  // Turns seconds and microseconds into whole milliseconds. Dropping the remainder on both
  // readings keeps the bracket valid for a timestamp that is itself in whole milliseconds.
  const auto msec = [](const util::TimevalPair& t) {
    return static_cast<uint64_t>(t.first) * 1000 + static_cast<uint64_t>(t.second) / 1000;
  };
  EXPECT_GE(reported[1].second, msec(before));
  EXPECT_LE(reported[1].second, msec(after));

  // Only the frames up to the last evaluation count: 4 decoded frames,
  // 160 ms, two evaluations of 2.5 ms; no endpoint latency once rejected.
  metrics_->events.clear();
  // 5000 us over 160 ms is 31.25, reported as 31. The frames fed after the rejection must not
  // enlarge the divisor.
  verifier_->reportSessionEnd();
  EXPECT_EQ(metrics(),
            (std::vector<std::pair<std::string, uint64_t>>{{"ddv_cputime_microseconds_per_decoded_audio_msec", 31}}));
}

TEST_F(DirectednessVerifierTest, ASessionWithoutDecodedFramesReportsNothing) {
  build();
  // The utterance ends with a decoded count of 0, so there is nothing to evaluate and no audio to
  // divide the CPU time by. The raw event list is checked afterwards, so a metric of any type
  // would fail the test.
  step(5, 0, 0, true);
  verifier_->reportSessionEnd();
  EXPECT_TRUE(callback_->decisions.empty());
  EXPECT_TRUE(metrics_->events.empty());
}

// The index belongs to the utterance id. Utterance 5 goes on to 1 after its end flag and to 2
// after utterance 2 has come between, so neither the end of an utterance nor a change of id resets
// it.
TEST_F(DirectednessVerifierTest, EvaluationsAreCountedPerUtterance) {
  build();
  step(1, 5, 1, true);
  step(2, 5, 1, false);
  step(3, 2, 1, false);
  step(4, 5, 4, false);
  std::vector<std::pair<int64_t, int64_t>> counted;
  for (const auto* e : evaluations()) counted.emplace_back(e->utteranceId, e->evaluationIndex);
  EXPECT_EQ(counted, (std::vector<std::pair<int64_t, int64_t>>{{5, 0}, {5, 1}, {2, 0}, {5, 2}}));
}

TEST_F(DirectednessVerifierTest, ExtractorErrorsPropagateAndTheFrameIsNotEvaluatedAgain) {
  // One weight for each embedding value, set before build() because the estimator gets a copy.
  weights_ = {1.0, 1.0, 1.0};
  build(R"({"featex": [{"name": "FrameAcousticEmbedding", "config": {"dimension": 3}}]})");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] {
                           step(9, 0, 1, false, 0.5, featex_test::vectorOf({1, 2}));
                         }),
                         "Specified feature dimension of 3"));
  // The embedding now has the right size, but the failed attempt already used up decoded frame 1.
  // The step must stay silent, and the next evaluation comes at decoded frame 4.
  step(9, 0, 1, false, 0.5, featex_test::vectorOf({0.1F, 0.2F, 0.3F}));
  EXPECT_TRUE(callback_->decisions.empty());
  EXPECT_TRUE(sink_->elements.empty());
  step(10, 0, 4, false, 0.5, featex_test::vectorOf({0.1F, 0.2F, 0.3F}));
  EXPECT_EQ(callback_->decisions.size(), 1u);
}

// The dump is read with jq as a separate program, so the test needs /usr/bin/jq. It runs while the
// verifier is still alive, which means both records must have reached the file without waiting for
// the stream to be destroyed.
TEST_F(DirectednessVerifierTest, DumpsOneRecordPerEvaluation) {
  port::testing::TempRoot root("ddv");
  const std::string path = root.path() + "/rec-1.directedness";
  build();
  // Set after build(), because build() creates a new verifier that has no serializer yet.
  verifier_->setFeatureSerializer(
      boost::make_shared<DirectednessFeatureJsonSerializer>(boost::make_shared<std::ofstream>(path)));
  step(40, 3, 1, false, 0.75);
  step(43, 3, 4, false, 0.125);
  const auto jq = [&path](const std::string& filter) {
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, path}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
  };
  // The engine's JSON objects keep their members by name.
  const std::string keys =
      "[\"audioLengthMsec\",\"decision\",\"directednessConfidence\",\"directednessConfidenceStable\",\"feature\","
      "\"frameIndex\",\"sampleIndex\",\"scoreLowerBound\",\"scoreUpperBound\",\"utteranceId\"]\n";
  // keys_unsorted prints the members in file order, one line for each record, so this checks the
  // order and that there are exactly two records. The evaluation index is not among the members.
  EXPECT_EQ(jq("keys_unsorted"), keys + keys);
  // Frame 43 gives sample 43 / 2 = 21 and 43 x 10 = 430 ms. The feature list holds both extractor
  // values, the posterior and the decoded-frame count, even though the count has weight 0. Stable
  // scores are 0 because no mapping was given.
  EXPECT_EQ(jq("[.utteranceId, .frameIndex, .sampleIndex, .audioLengthMsec, .directednessConfidence, "
               ".directednessConfidenceStable, .decision, .scoreLowerBound, .scoreUpperBound, .feature]"),
            "[3,40,20,400,0.75,0,\"DEFER\",0.25,0.875,[0.75,1]]\n"
            "[3,43,21,430,0.125,0,\"REJECT\",0.25,0.875,[0.125,4]]\n");
}

TEST_F(DirectednessVerifierTest, TheEvaluationsMakeTheClientsDirectednessTable) {
  const auto table = std::make_shared<DirectednessMetaDataSerializer>();
  // Has to come before build(), which passes the sink on. The recorder in sink_ then stays empty,
  // so evaluations() is of no use in this test.
  directednessSink_ = table;
  build();
  step(1, 0, 1, false, 0.75);
  step(4, 0, 4, true, 0.5);
  step(6, 1, 1, false, 0.125);
  port::testing::TempRoot root("ddv");
  auto document = Json::newObject();
  table->serialize(*document, true, 100);
  const std::string path = root.writeFile("directedness.json", document->toString());
  const auto jq = [&path](const std::string& filter) {
    return port::testing::runProgram("/usr/bin/jq", {"-c", filter, path}, "", true).output;
  };
  EXPECT_EQ(jq("[.DirectednessData[].Utterance]"), "[0,1]\n");
  // The filter yields the frame indices and then the decisions of one utterance before moving to
  // the next. Frame 4 appears although its step also carried the end flag: a due frame is
  // evaluated on the closing step too.
  EXPECT_EQ(jq("[.DirectednessData[].DirectednessIntervalData | .frameIndex, .decision]"),
            "[[1,4],[\"DEFER\",\"DEFER\"],[6],[\"REJECT\"]]\n");
}

// The directory "missing" does not exist, so the stream is in a failed state from the start. Both
// evaluations must still reach the callback and the sink, with one log line for the two lost
// records.
TEST_F(DirectednessVerifierTest, AFailedDumpIsReportedOnceAndDecodingGoesOn) {
  test_support::ScopedLogSink log;
  port::testing::TempRoot root("ddv");
  build();
  verifier_->setFeatureSerializer(boost::make_shared<DirectednessFeatureJsonSerializer>(
      boost::make_shared<std::ofstream>(root.path() + "/missing/rec-1.directedness")));
  step(40, 0, 1, false);
  step(43, 0, 4, false);
  EXPECT_EQ(callback_->decisions.size(), 2u);
  EXPECT_EQ(sink_->elements.size(), 2u);
  const auto texts = log.sink->texts();
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), "Writing the directedness feature dump failed; later records are lost."),
      1);
}

// The first call passes a zero interval along with null parts and expects the interval's text, so
// that check has to run before the one for missing parts. The second has a valid interval and a
// store but no estimator.
TEST(DirectednessVerifierConstructionTest, RefusesAZeroIntervalAndMissingParts) {
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] {
                           DeviceDirectednessVerifier(4, 0, 0.0, 1.0, nullptr, nullptr, boost::none, nullptr,
                                                      makeDefaultRecognitionContext());
                         }),
                         "assertion \"mDirectednessFrameInterval > 0\" failed"));
  EXPECT_EQ(ThrownText<std::invalid_argument>([] {
              DeviceDirectednessVerifier(4, 12, 0.0, 1.0, std::make_shared<FrameEventStore>(), nullptr, boost::none,
                                         nullptr, makeDefaultRecognitionContext());
            }),
            "The device-directedness verifier needs a meta-data store, an estimator, a recognition context and a CPU "
            "clock.");
}

// The frame length is cut to whole milliseconds before multiplying: 5 x 3 x 2 x 12 = 360, where
// the exact 12.5 ms would give 375. Zero decoded frames give 0.
TEST(DecodedFramesToMsecTest, MultipliesTheFrameModelsFactors) {
  const FrameExtractorConfig config(16000, 12.5F, 25.0F, 0.0F, false, "", false, 3, false, false);
  const RavixRecognitionFrameModel model(config, 0, 2, 0);
  // 12.5 ms frames count 12 whole milliseconds; 3 x 2 frames per decoded one.
  EXPECT_EQ(decodedFramesToMsec(model, 5), 5u * 3 * 2 * 12);
  EXPECT_EQ(decodedFramesToMsec(model, 0), 0u);
}

TEST(DirectednessFeatureJsonSerializerTest, RefusesANullStream) {
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { DirectednessFeatureJsonSerializer(nullptr); }),
            "The directedness feature dump needs an output stream.");
}

}  // namespace
}  // namespace ravix
