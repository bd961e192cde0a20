/*
 * Drives the decoder with the search replaced by a scripted subclass, and checks how frames and
 * end events turn into search steps, results, metrics and resets. The fixture builds a context
 * whose metrics and meta elements land in one sink, a clock that moves by a fixed step, and an
 * observer that stores published results. A test sends frames through receive and then an ending
 * payload through receiveEvent, and compares what the scripted search recorded with what the
 * observer and the sink got. The last part tests the adapter that gives the search a score for
 * each transition id.
 */
#include "ravix/decoder/kaldi_decoder.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <stdexcept>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// Phones 1..3, one emitting state with a self-loop each; pdf p - 1.
boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // State 0 has pdf class 0 and either loops or moves on to state 1 with probability one half;
  // state 1 has no transitions, so it ends the phone. Two transitions for each of the three
  // phones, which share this one entry, give the transition ids 1 to 6 that the scripted search
  // asks for.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  kaldi::HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  // Each tuple reads phone, HMM state, pdf, so phone 2 gets pdf 1.
  return boost::make_shared<const kaldi::TransitionModel>(
      topology, std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

// Only the fourth value varies between tests. With 3 there, successive decoded frames lie three
// front-end frames apart, which the interval and end-range tests rely on.
RavixRecognitionFrameModel frameModel(int32_t lfr) {
  return RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, lfr, 1));
}

// Every event the context's sinks are given.
struct Sinks : MetricsSink, MetaStreamSink {
  // Each base declares its own add for its own event type, so one object can serve a context as
  // both sinks.
  void add(const boost::shared_ptr<const MetricsEvent>& e) override { metrics.push_back(e); }
  void add(const boost::shared_ptr<const MetaDataElement>& e) override { meta.push_back(e); }
  // Picks the metrics of one dynamic type in order of arrival, so that tests can index them. The
  // pointers are borrowed from `metrics` and last only as long as it holds the events.
  template <typename T>
  std::vector<const T*> of() const {
    std::vector<const T*> found;
    for (const auto& e : metrics) {
      if (auto* t = dynamic_cast<const T*>(e.get())) found.push_back(t);
    }
    return found;
  }
  std::vector<boost::shared_ptr<const MetricsEvent>> metrics;
  std::vector<boost::shared_ptr<const MetaDataElement>> meta;
};

// The pipeline, gofer and tensor provider are left empty; only the recognizer config and the sinks
// differ from call to call.
std::shared_ptr<RecognitionContext> makeContext(const RecognizerConfig& config, const boost::shared_ptr<Sinks>& sinks) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  auto context = std::make_shared<RecognitionContext>(
      "0001", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), config, boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(),
      true, std::unique_ptr<TensorProvider>());
  context->setMetricsSink(sinks);
  context->setMetaStreamSink(sinks);
  return context;
}

// Moves by `stepNsec` at every reading.
class SteppingClock : public util::SteadyClock {
 public:
  explicit SteppingClock(int64_t stepNsec) : step_(stepNsec) {}
  // Advances before it returns, so the first reading is one step and not 0, and two successive
  // readings are exactly one step apart. The counter is mutable because the interface makes
  // reading the clock const.
  int64_t nowNsec() const override { return now_ += step_; }

 private:
  int64_t step_;
  mutable int64_t now_ = 0;
};

// Fixed graph counters. The defaults of 30 cached and 40 composed states give a hit ratio of 750
// per thousand; the fields are public so that a test can make the pair inconsistent before it
// decodes. `finished` counts how often the graph is told to finish.
class CountingStatistics : public DecodingGraphStatistics {
 public:
  uint64_t dynamicFstMapFirstCounter() const override { return 2; }
  uint64_t dynamicFstMapSecondCounter() const override { return 3; }
  uint64_t hclgCacheVisitedStates() const override { return cached; }
  uint64_t composedFstVisitedStates() const override { return composed; }
  void finish() override { ++finished; }
  uint64_t cached = 30;
  uint64_t composed = 40;
  int finished = 0;
};

// A search that records what the processor asks of it.
class ScriptedDecoder : public KaldiDecoder {
 public:
  using KaldiDecoder::KaldiDecoder;
  // The arguments of one prepareResult call. `limitFrames` is false when the utterance ends at the
  // last decoded frame; when it ends earlier, it is true and `frameCount` says how many frames to
  // keep.
  struct Prepared {
    bool endOfUtterance, limitFrames;
    uint64_t frameCount;
  };
  // The arguments of one getResult call. `audioSamples` is -1 when no audio was passed, which
  // tells that case from audio of length 0.
  struct Built {
    int kind;
    FrameInformation info;
    int64_t audioSamples;
    boost::optional<EndRange> endRange;
  };

  float getFrameBestCost(int) override { return 0.0f; }
  boost::shared_ptr<kaldi::Trellis> GetTrellisPtr() override { return nullptr; }
  bool ReachedFinal(bool, uint64_t) override { return true; }
  bool prepareResult(bool eou, bool limit, uint64_t count) override {
    prepared.push_back({eou, limit, count});
    return true;
  }
  // Sets the inherited flag that marks the search as started. The count shows that a second
  // setupComplete does not start it again.
  void InitDecoding() override {
    ++inits;
    mInited = true;
  }
  bool GetBestPath(kaldi::Lattice*) override { return false; }
  // Reads the scores during the call, since `decodable` is handed in by reference for this frame
  // only.
  void decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame, bool skip) override {
    decodedFrames.push_back(frame);
    skips.push_back(skip);
    // A frame flagged as the session's end fails whichever test is running, as none of them sends
    // one.
    EXPECT_FALSE(sessionEndFrame);
    // Transition ids 1..6; the score of each is its pdf's.
    std::vector<float> row;
    // Starts at 1 because Kaldi numbers transition ids from 1 and keeps 0 for epsilon.
    for (int32_t t = 1; t <= 6; ++t) row.push_back(decodable.LogLikelihood(frame, t));
    likelihoods.push_back(row);
    numIndices = decodable.NumIndices();
  }
  int getNumActiveTokens() override { return activeTokens; }
  void beforeFinalResult() override { ++beforeFinals; }
  // Copies the base class's counters into the result as they stand while it is built. That lets a
  // test check when they advance: the first preview carries index 0, and the counter moves on only
  // afterwards.
  ResultPtr getResult(bool reachedFinal, int kind, const FrameInformation& info,
                      std::shared_ptr<const AudioPayload> audio, const boost::optional<EndRange>& endRange) override {
    built.push_back({kind, info, audio ? audio->size() : -1, endRange});
    auto result = boost::make_shared<LargeVocabResultPayload>();
    result->resultType = static_cast<AsrResultType>(kind);
    result->resultIndex = getResultIndex();
    result->previewIndex = getPreviewIndex();
    result->utteranceIndex = getUtteranceIndex();
    return result;
  }
  // Sets `valid` so that a test can recognise these features in the event that carries them.
  boost::shared_ptr<SubunitEndPointFeatures> getEndpointFeatures() override {
    auto features = boost::make_shared<SubunitEndPointFeatures>();
    features->valid = true;
    return features;
  }
  boost::shared_ptr<OneBestInfo> getOneBestInfo() override { return boost::make_shared<OneBestInfo>(); }
  // Counts the call and then lets the base class do the real reset, which the tests check through
  // the frame counter.
  void reset() override {
    ++resets;
    KaldiDecoder::reset();
  }
  using KaldiDecoder::makeAlignments;

  // The constant 5 active tokens keep the average per frame at 5 however many frames are decoded.
  int inits = 0, resets = 0, beforeFinals = 0, activeTokens = 5, numIndices = 0;
  std::vector<int> decodedFrames;
  std::vector<bool> skips;
  std::vector<std::vector<float>> likelihoods;
  std::vector<Prepared> prepared;
  std::vector<Built> built;
};

// Stands downstream of the decoder and keeps the published results in order. It holds shared
// pointers, so the results stay readable after the decoder has reset itself for the next
// utterance.
class ResultCollector : public ProcessorObserver<boost::shared_ptr<LargeVocabResultPayload>> {
 public:
  std::vector<boost::shared_ptr<LargeVocabResultPayload>> results;
  int setups = 0;
  void setupComplete() override { ++setups; }

 protected:
  void process(boost::shared_ptr<LargeVocabResultPayload> result) override { results.push_back(result); }
};

class KaldiDecoderTest : public ::testing::Test {
 protected:
  // Returns a decoder that is already set up and ready for frames. Each call replaces `context_`,
  // but the sinks, statistics and collector are shared by the whole test, so several decoders made
  // in one test report into the same objects. An `overrideMsec` of -1 means no override.
  boost::shared_ptr<ScriptedDecoder> make(int32_t previewFrames = 1, int32_t lfr = 1, bool previews = false,
                                          int32_t overrideMsec = -1) {
    RecognizerConfig config;
    config.publishPreviewResults = previews;
    config.previewIntervalMsecOverride = overrideMsec;
    context_ = makeContext(config, sinks_);
    DecoderSettingsRecord settings;
    settings.previewIntervalFrames = previewFrames;
    SingleDecoderConfig decoderConfig;
    decoderConfig.name = "decoder";
    // The false and the null after the frame model say that no id2phone is required and that none
    // is given. The clock moves 1.5 ms at each reading.
    auto decoder = boost::make_shared<ScriptedDecoder>("decoder", context_, decoderConfig, settings,
                                                       makeTransitionModel(), frameModel(lfr), false, nullptr,
                                                       statistics_, std::make_shared<SteppingClock>(1500000));
    // The observer has to be added before setupComplete, or it would miss this first setup call.
    decoder->addObserver(collector_);
    decoder->setupComplete();
    return decoder;
  }

  // Frame `index` with scores 10, 20, 30 for pdfs 0..2, `samples` samples
  // of audio.
  boost::shared_ptr<FramePayload> frame(int64_t index, int64_t samples = 160) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    // The shelf is filed under the DEFAULT feature type and posterior type 0, the pair the decoder
    // looks up; a frame without it is refused.
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{10, 20, 30}),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    // A count of 0 gives a frame with no original audio at all, not one with an empty payload.
    if (samples > 0) {
      payload->setOriginalAudio(
          std::make_shared<const AudioPayload>(std::vector<int16_t>(static_cast<size_t>(samples), 1), 1, index * 160));
    }
    // The position differs from the index by 1000, so a check for 1002 after frame 2 would notice
    // if one were passed for the other.
    payload->setPositionValue(static_cast<uint64_t>(1000 + index));
    return payload;
  }
  // An end-of-utterance payload with neither scores nor audio. Its index names the last frame that
  // belongs to the utterance, which may lie before the last one decoded.
  boost::shared_ptr<FramePayload> ending(int64_t index, bool speculative) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    payload->setSpeculative(speculative);
    return payload;
  }

  boost::shared_ptr<Sinks> sinks_ = boost::make_shared<Sinks>();
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<CountingStatistics> statistics_ = boost::make_shared<CountingStatistics>();
  boost::shared_ptr<ResultCollector> collector_ = boost::make_shared<ResultCollector>();
};

TEST_F(KaldiDecoderTest, SetUpStartsTheSearchOnceAndReachesObservers) {
  auto decoder = make();
  decoder->setupComplete();
  EXPECT_EQ(decoder->inits, 1);
  // One setup comes from `make` and one from this test; both reach the observer although the
  // search was started once.
  EXPECT_EQ(collector_->setups, 2);
}

TEST_F(KaldiDecoderTest, FramesAreSearchedWithTheirPdfScoresAndCounted) {
  auto decoder = make();
  auto skipped = frame(1);
  // Skipping does not drop the frame: the search still gets it, with its skip argument true, and
  // it counts in both frame totals.
  skipped->setSkipDecoding(true);
  // Flags 0, 1 and 2 are set on the second frame only. Afterwards its foreground entry is false
  // and its double entry true, the reverse of the unflagged first frame.
  skipped->setFrameFlag(0, true);
  skipped->setFrameFlag(1, true);
  skipped->setFrameFlag(2, true);
  decoder->receive(frame(0));
  decoder->receive(skipped);
  EXPECT_EQ(decoder->decodedFrames, (std::vector<int>{0, 1}));
  EXPECT_EQ(decoder->skips, (std::vector<bool>{false, true}));
  // Transition ids 1, 2 are phone 1's (pdf 0), 3, 4 phone 2's, 5, 6 phone 3's.
  EXPECT_EQ(decoder->likelihoods[0], (std::vector<float>{10, 10, 20, 20, 30, 30}));
  // The adapter reports three indices, matching the pdfs, not the six transition ids.
  EXPECT_EQ(decoder->numIndices, 3);
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 2u);
  EXPECT_EQ(decoder->numFramesDecodedTotal(), 2u);
  EXPECT_EQ(decoder->averageActiveTokensPerFrame(), 5);
  EXPECT_EQ(decoder->foregroundFlags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(decoder->doubleFlags(), (std::vector<bool>{false, true}));
  EXPECT_EQ(decoder->audioChunks().size(), 2u);
  EXPECT_EQ(decoder->lastFrameIndex(), 1);
  // Two clock readings 1.5 ms apart per frame.
  EXPECT_EQ(context_->totalTimeSpentInDecoderMsec(), 3u);
}

TEST_F(KaldiDecoderTest, AFrameWithoutDefaultScoresFails) {
  auto decoder = make();
  auto payload = boost::make_shared<FramePayload>(0, 1);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { decoder->receive(payload); }),
            "No scoreShelf for FeatureType DEFAULT, RavixPosteriorType 0");
  // The frame that failed must not be counted, or later label and frame counts would be off by
  // one.
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 0u);
}

TEST_F(KaldiDecoderTest, PreviewIntervalOfZeroIsRefusedEvenWithoutPreviews) {
  // Only the frame setting is refused at 0. An override of 0 is accepted and ignored, as the
  // interval test below shows.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { make(0); }),
            "assertion \"Preview results interval can not have a value of 0. Default (no override) value should be "
            "-1.\" failed at decoder/kaldi_decoder:170");
}

TEST_F(KaldiDecoderTest, RequiredId2phoneMustBeGiven) {
  context_ = makeContext(RecognizerConfig(), sinks_);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              // Built directly because `make` never asks for an id2phone; here the flag is true
              // while the pointer is null.
              ScriptedDecoder decoder("decoder", context_, SingleDecoderConfig(), DecoderSettingsRecord(),
                                      makeTransitionModel(), frameModel(1), true, nullptr, statistics_);
            }),
            "assertion \"mId2phone\" failed at decoder/kaldi_decoder:165");
}

TEST_F(KaldiDecoderTest, PreviewIntervalComesFromTheOverrideOrTheFrameSetting) {
  EXPECT_EQ(make(7, 3)->previewInterval(), 3);            // ceil(7 / 3)
  // The 95 ms override covers 9 whole front-end frames, and 9 / 3 gives 3 decoded frames.
  EXPECT_EQ(make(7, 3, true, 95)->previewInterval(), 3);  // 9 front-end frames
  EXPECT_EQ(make(7, 3, true, 0)->previewInterval(), 3);   // not positive: the frame setting
  // Not configured: no interval is reached, whatever L x T.
  EXPECT_EQ(make(-1, 1)->previewInterval(), std::numeric_limits<int32_t>::max());
  // The unset value is not divided: ceil(-1 / 3) would be 0 and not the largest int32.
  EXPECT_EQ(make(-1, 3)->previewInterval(), std::numeric_limits<int32_t>::max());
}

TEST_F(KaldiDecoderTest, IntervalOneGivesAPreviewPerFrameAndItsCountMetric) {
  auto decoder = make(1, 1, true);
  for (int64_t i = 0; i < 3; ++i) decoder->receive(frame(i));
  // Events travel as boost::any, so the exact type held matters: an ending is recognised by the
  // shared pointer to a FramePayload that `ending` returns.
  decoder->receiveEvent(boost::any(ending(2, false)));
  ASSERT_EQ(collector_->results.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(collector_->results[i]->resultType, KaldiDecoder::kPreview);
    EXPECT_EQ(collector_->results[i]->previewIndex, static_cast<uint64_t>(i));
  }
  EXPECT_EQ(collector_->results[3]->resultType, KaldiDecoder::kFinal);
  // The previews used indices 0 to 2. The final result neither advances this counter nor sets it
  // back.
  EXPECT_EQ(decoder->getPreviewIndex(), 3u);
  const auto counts = sinks_->of<KeyValueMetricsEvent<UInt64MetricValue>>();
  // Without this flag the loops would pass even if no such entry had been sent.
  bool found = false;
  for (const auto* event : counts) {
    for (const auto& entry : event->getEntries()) {
      if (entry.first == "num_preview_endpoints") {
        EXPECT_EQ(entry.second.get(), 3u);
        EXPECT_EQ(event->getIndex(), 0);
        found = true;
      }
    }
  }
  EXPECT_TRUE(found);
  const auto building = sinks_->of<ResultBuildingMetricsEvent>();
  // Previews and the final result each produce one building event. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(building.size(), 4u);
  EXPECT_EQ(building[3]->getFinality(), KaldiDecoder::kFinal);
  EXPECT_EQ(building[2]->getPreviewIndex(), 2u);
}

TEST_F(KaldiDecoderTest, SpeculativeEndNeedsFramesAndResetsNothing) {
  auto decoder = make();
  // With no decoded frames a speculative end is a failed assertion, whereas a final end in the
  // same state is passed over without a result.
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { decoder->receiveEvent(boost::any(ending(0, true))); }),
      "assertion \"numFramesDecodedCurrentUtterance() > 0\" failed at decoder/kaldi_decoder:137"));
  decoder->receive(frame(0));
  decoder->receiveEvent(boost::any(ending(0, true)));
  ASSERT_EQ(collector_->results.size(), 1u);
  EXPECT_EQ(collector_->results[0]->resultType, KaldiDecoder::kSpeculative);
  // The speculative result uses up a result index, but the utterance goes on: its index and its
  // decoded frames stay.
  EXPECT_EQ(decoder->getResultIndex(), 1u);
  EXPECT_EQ(decoder->getUtteranceIndex(), 0u);
  EXPECT_EQ(decoder->resets, 0);
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 1u);
  // The search is told that the utterance ends even though the end is only speculative.
  EXPECT_TRUE(decoder->prepared.back().endOfUtterance);
}

TEST_F(KaldiDecoderTest, FinalEndWithoutFramesPublishesNothing) {
  auto decoder = make();
  decoder->receiveEvent(boost::any(ending(4, false)));
  EXPECT_TRUE(collector_->results.empty());
  EXPECT_EQ(decoder->resets, 0);
  // An end without frames does not use up an utterance number either.
  EXPECT_EQ(decoder->getUtteranceIndex(), 0u);
}

TEST_F(KaldiDecoderTest, FinalEndAtTheLastFrameKeepsEverything) {
  test_support::ScopedLogSink log;
  auto decoder = make();
  for (int64_t i = 0; i < 3; ++i) decoder->receive(frame(i));
  decoder->receiveEvent(boost::any(ending(2, false)));
  ASSERT_EQ(decoder->built.size(), 1u);
  // The ending names frame 2, the last one decoded, so there is nothing to cut and no range is
  // passed.
  EXPECT_FALSE(decoder->built[0].endRange);
  // Three chunks of 160 samples.
  EXPECT_EQ(decoder->built[0].audioSamples, 480);
  EXPECT_EQ(decoder->built[0].info.framesDecodedTotal, 3u);
  EXPECT_EQ(decoder->built[0].info.latestFramePosition, 1002u);
  EXPECT_FALSE(decoder->prepared[0].limitFrames);
  EXPECT_EQ(decoder->beforeFinals, 1);
  EXPECT_EQ(decoder->resets, 1);
  EXPECT_EQ(decoder->getUtteranceIndex(), 1u);
  EXPECT_EQ(decoder->getResultIndex(), 1u);
  // The reset after a final result empties the per-utterance state, while the utterance and result
  // indices move on to 1.
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 0u);
  EXPECT_TRUE(decoder->audioChunks().empty());
  EXPECT_EQ(context_->decoderGraphCounters(), std::make_pair(uint64_t{2}, uint64_t{3}));
  bool ratio = false;
  for (const auto* event : sinks_->of<KeyValueMetricsEvent<UInt64MetricValue>>()) {
    for (const auto& entry : event->getEntries()) {
      if (entry.first == "hclg_cache_hit_ratio") {
        // 30 cached of 40 composed states: 30 x 1000 / 40 = 750.
        EXPECT_EQ(entry.second.get(), 750u);
        ratio = true;
      }
    }
  }
  EXPECT_TRUE(ratio);
  // A session end right after the result logs nothing.
  decoder->receiveSessionEnd();
  EXPECT_FALSE(log.sink->has("flushed"));
}

TEST_F(KaldiDecoderTest, FinalEndBeforeTheLastFrameCutsAudioAndFrames) {
  // L x T = 3: frames 0, 3, 6, 9 are decoded frames; the front-end frames
  // of the utterance are 0 .. 9.
  auto decoder = make(1, 3);
  // With a factor of 3 only every third front-end index arrives, so four decoded frames span ten
  // front-end frames.
  for (int64_t i : {0, 3, 6, 9}) decoder->receive(frame(i));
  decoder->receiveEvent(boost::any(ending(6, false)));
  ASSERT_EQ(decoder->built.size(), 1u);
  // r = 6 - 0 = 6: seven audio entries (four chunks padded with three
  // empty ones), q = 2, three decoded frames.
  ASSERT_TRUE(decoder->built[0].endRange);
  // Counted from 0, so the last frame kept is 6 / 3 = 2, while the frame count passed to
  // prepareResult is one more, 3.
  EXPECT_EQ(decoder->built[0].endRange->lastDecodedFrame, 2u);
  EXPECT_EQ(decoder->built[0].endRange->endFrameIndex, 6);
  // All four chunks fall within the seven entries, so 4 x 160 samples remain although one decoded
  // frame is cut.
  EXPECT_EQ(decoder->built[0].audioSamples, 640);
  EXPECT_TRUE(decoder->prepared[0].limitFrames);
  EXPECT_EQ(decoder->prepared[0].frameCount, 3u);
}

TEST_F(KaldiDecoderTest, FinalEndCutsTheAudioChunks) {
  // One front-end frame per decoded frame: ending at frame 1 of 0 .. 4
  // keeps two chunks.
  auto decoder = make();
  for (int64_t i = 0; i < 5; ++i) decoder->receive(frame(i));
  // Frames 2, 3 and 4 were decoded before the end became known. The range ends at offset 1, which
  // keeps two frames and 2 x 160 samples.
  decoder->receiveEvent(boost::any(ending(1, false)));
  EXPECT_EQ(decoder->built[0].audioSamples, 320);
  EXPECT_EQ(decoder->built[0].endRange->lastDecodedFrame, 1u);
  EXPECT_EQ(decoder->prepared[0].frameCount, 2u);
}

TEST_F(KaldiDecoderTest, InconsistentVisitedStatesAreLoggedWithoutARatio) {
  test_support::ScopedLogSink log;
  // 50 cached against 40 composed states would make a ratio of 1250 per thousand, so the pair is
  // logged and no ratio is sent. It has to be set before the final result, when the counters are
  // read.
  statistics_->cached = 50;
  auto decoder = make();
  decoder->receive(frame(0));
  decoder->receiveEvent(boost::any(ending(0, false)));
  // The two spaces before 40 are part of the logged text.
  EXPECT_TRUE(
      log.sink->has("Total compose fst visited state number  40 is less than hclg cache visited state number 50"));
  for (const auto* event : sinks_->of<KeyValueMetricsEvent<UInt64MetricValue>>()) {
    for (const auto& entry : event->getEntries()) EXPECT_NE(entry.first, "hclg_cache_hit_ratio");
  }
}

TEST_F(KaldiDecoderTest, EndpointFeatureRequestsMakeOneEventPerFrame) {
  test_support::ScopedLogSink log;
  auto decoder = make();
  auto first = frame(0);
  // requiredInputs returns a reference to the frame's own set, so the assignment changes the
  // payload itself.
  first->requiredInputs() = {0};
  auto second = frame(1);
  second->requiredInputs() = {2};
  auto third = frame(2);
  third->requiredInputs() = {3};
  decoder->receive(first);
  decoder->receive(second);
  decoder->receive(third);
  std::vector<const EndpointFeaturesEvent*> events;
  for (const auto& e : sinks_->meta) {
    // The sink may hold other meta elements too, so only endpoint events are collected.
    if (auto* ep = dynamic_cast<const EndpointFeaturesEvent*>(e.get())) events.push_back(ep);
  }
  ASSERT_EQ(events.size(), 3u);
  // The decoder widens the frame's request: asking for 0 leaves 1 in the set as well.
  EXPECT_EQ(first->requiredInputs(), (std::set<int>{0, 1}));
  EXPECT_TRUE(events[0]->features && events[0]->features->valid);
  // An unknown type still produces an event for its frame, but with neither features nor one-best
  // info, and a log line names the type.
  EXPECT_FALSE(events[1]->features);
  EXPECT_FALSE(events[1]->oneBestInfo);
  EXPECT_TRUE(log.sink->has("Kaldi decoder was requested to emit unknown EP feature type 2"));
  EXPECT_TRUE(events[2]->oneBestInfo);
  EXPECT_EQ(events[2]->frameIndex, 2u);
  EXPECT_EQ(events[2]->subunitIndex, 0);
}

TEST_F(KaldiDecoderTest, FlushWithUnpublishedFramesLogsAndResets) {
  test_support::ScopedLogSink log;
  auto decoder = make();
  decoder->receive(frame(0));
  decoder->receiveSessionEnd();
  EXPECT_TRUE(log.sink->has(
      "Kaldi decoder was flushed and unexpectedly has processed frames that were not built into a result."));
  EXPECT_EQ(decoder->resets, 1);
  // The unpublished frame is discarded, so it cannot leak into a later utterance.
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 0u);
}

TEST_F(KaldiDecoderTest, AlignmentsNeedALabelPerDecodedFrame) {
  auto decoder = make();
  decoder->receive(frame(0));
  EXPECT_EQ(decoder->makeAlignments({4})->inputLabels, (std::vector<int32_t>{4}));
  EXPECT_EQ(
      ThrownText<std::runtime_error>([&] {
        // One frame was decoded, so two labels break the rule of one label per frame.
        decoder->makeAlignments({4, 5});
      }),
      "assertion \"inputLabels.size() == numFramesDecodedCurrentUtterance()\" failed at decoder/kaldi_decoder:27");
}

TEST_F(KaldiDecoderTest, OtherEventsGoDownstreamAndTheGraphIsFinishedOnDestruction) {
  auto decoder = make();
  decoder->receiveEvent(boost::any(std::string("other")));
  // Releases the shared pointer and so destroys the decoder; it does not call the decoder's own
  // reset. The fixture keeps its own reference to the statistics, which therefore stay readable.
  decoder.reset();
  EXPECT_EQ(statistics_->finished, 1);
}

// A shelf computing its scores on request: 100 + pdf, no contiguous row.
class LazyShelf : public ScoreShelfAbc {
 public:
  int numScores() override { return 3; }
  // A null row leaves computeScore as the only way to get a score, so pdf 1 gives 101.
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int index) override { return 100.0f + static_cast<float>(index); }
};

// The model's pdf table or not, a contiguous row for every pdf, a short
// one, or none: each transition id scores its pdf's score, and a pdf the
// shelf has no score for is refused by the shelf, never read past its row.
TEST(ScoreArrayDecodableTest, ScoresEveryTransitionIdByItsPdfWithOrWithoutThePdfTable) {
  const auto model = makeTransitionModel();
  const std::vector<int32_t> pdfs = pdfsOfTransitionIds(*model);
  // Entry 0 belongs to no transition and only fills the place, so the table can be indexed by the
  // id itself: id 5 finds pdf 2.
  EXPECT_EQ(pdfs, (std::vector<int32_t>{0, 0, 0, 1, 1, 2, 2}));
  // `table` is borrowed, and null stands for looking the pdf up in the model.
  struct Case {
    const char* name;
    boost::shared_ptr<ScoreShelfAbc> shelf;
    const std::vector<int32_t>* table;
    std::vector<float> expected;  // transition ids 1..4
  };
  const std::vector<Case> cases = {
      {"full row, table", boost::make_shared<SimpleScoreShelf>(std::vector<float>{10, 20, 30}), &pdfs,
       {10, 10, 20, 20}},
      {"full row, no table", boost::make_shared<SimpleScoreShelf>(std::vector<float>{10, 20, 30}), nullptr,
       {10, 10, 20, 20}},
      {"short row, table", boost::make_shared<SimpleScoreShelf>(std::vector<float>{10, 20}), &pdfs,
       {10, 10, 20, 20}},
      {"lazy shelf, table", boost::make_shared<LazyShelf>(), &pdfs, {100, 100, 101, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreArrayAbc2DecodableInterface decodable(*c.shelf, *model, c.table);
    std::vector<float> scores;
    // Stops at id 4 because the short row has scores for pdfs 0 and 1 only.
    for (int32_t tid = 1; tid <= 4; ++tid) scores.push_back(decodable.LogLikelihood(0, tid));
    EXPECT_EQ(scores, c.expected);
  }
  SimpleScoreShelf shortRow({10, 20});
  ScoreArrayAbc2DecodableInterface decodable(shortRow, *model, &pdfs);
  // Id 5 maps to pdf 2, but the row ends at index 1.
  EXPECT_THROW(decodable.LogLikelihood(0, 5), std::out_of_range);
  // The table ends at id 6, so id 7 fails already at finding a pdf; only the fact that it throws
  // is checked.
  EXPECT_THROW(decodable.LogLikelihood(0, 7), std::exception);
}

}  // namespace
}  // namespace ravix
