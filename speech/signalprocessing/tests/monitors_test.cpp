// The front end's monitors and pass-through stages: energy aggregation,
// the gatekeepers and the digital-silence notifier, the AED toggler and the
// frame-history starter, the energy range tracker, the LFBE out-of-range
// notifier on a moved clock, and the device arbitration report.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "frontend_test_support.h"
#include "port/testing/temp_root.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/node/channel_norm_events.h"
#include "ravix/signalprocessing/device_arbitration_processor.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/signalprocessing/frame_history_stages.h"
#include "ravix/signalprocessing/gatekeeper.h"
#include "ravix/signalprocessing/range_tracker.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

// A frame cut from audio starting at `start`, with the client's properties.
FramePayloadPtr AudioFrame(int64_t index, int64_t start, const ClientPropertiesMap& properties = {},
                           int32_t channels = 1, int32_t length = 400) {
  // The features {1, 2} are filler and unrelated to the audio. A stage that reads sample positions
  // or client properties takes them from the payload attached below, so a frame made with plain
  // Frame() has neither.
  auto frame = Frame(index, std::vector<std::vector<float>>(static_cast<size_t>(channels), {1, 2}));
  // The start sample is the frame's position in the stream. Callers that want consecutive frames
  // pass index * 160, which makes neighbours overlap by 240 of the default 400 samples.
  auto info = std::make_shared<ClientBufferInfo>(length, start, 0, 0, ArrivalTime{0, 0},
                                                 std::make_shared<ClientPropertiesMap>(properties), channels, 0);
  std::vector<AudioPayload::Channel> audio(static_cast<size_t>(channels), AudioPayload::Channel(length, 100));
  frame->setOriginalAudio(std::make_shared<const AudioPayload>(info, std::move(audio)));
  return frame;
}

// Lists the names of the frame-history events with the given milestone, in the order they were
// recorded. Other kinds of metrics event fail the cast and are skipped, so a sink with mixed
// events can be queried.
std::vector<std::string> StageNames(const MetricsRecorder& metrics, int milestone) {
  std::vector<std::string> names;
  for (const auto& event : metrics.events) {
    const auto* history = dynamic_cast<const FrameHistoryMetricsEvent*>(event.get());
    if (history && history->milestone() == milestone) names.push_back(*history->name());
  }
  return names;
}

// ---- energy aggregation ----

TEST(EnergyAggregation, StrategiesAndTheirChoice) {
  const MaxEnergyAggregationStrategy max;
  const AverageEnergyAggregationStrategy average;
  EXPECT_EQ(max.aggregate({7}), 7);
  EXPECT_EQ(average.aggregate({7}), 7);
  // Selection by index needs the index to lie inside the vector: 0 is the last valid index of one
  // energy, while index 2 of two energies is refused below with both numbers in the text.
  EXPECT_EQ(SelectEnergyAggregationStrategy(0).aggregate({7}), 7);
  EXPECT_EQ(max.aggregate({3, 5, 5}), 5);
  // The mean is taken in floating point, (1 + 2) / 2 = 1.5, a value a float holds exactly, so
  // plain equality works.
  EXPECT_EQ(average.aggregate({1, 2}), 1.5f);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] { SelectEnergyAggregationStrategy(2).aggregate({1, 2}); }),
                         "Energy vector is not large enough (2), expected to select index 2 at "));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { max.aggregate({}); }),
                         "assertion \"!perChannelEnergies.empty()\" failed"));

  // The outer vector is the channels and the maximum is taken position by position across them:
  // max(1, 4) = 4 and max(9, 2) = 9. The result is therefore not a copy of one channel.
  EXPECT_EQ(max.aggregateVectors({{1, 9}, {4, 2}}), (std::vector<float>{4, 9}));
  // Channels that hold no energies are accepted and give an empty result, whereas a list with no
  // channels at all throws.
  EXPECT_TRUE(max.aggregateVectors({{}, {}}).empty());
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { max.aggregateVectors({}); }),
                         "Energy vector is empty, must contain energy values per channel. at "));
  // The lengths are compared with channel 0. Channel 1 agrees with 4 values, so the message names
  // channel 2 with its 3.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { max.aggregateVectors({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1}}); }),
                         "Energy vector does not have consistent number of energies per channel, [0] = 4, [2] = 3."));

  // The choice goes by the position of the first entry of type 0. In {2, 0, 0} that is index 1,
  // and the second 0 at index 2 plays no part.
  ChannelTypeList list;
  list.types = {ChannelType{2}, ChannelType{0}, ChannelType{0}};
  const auto chosen = ChannelAggregationStrategyConfig::create(list);
  const auto* select = dynamic_cast<const SelectEnergyAggregationStrategy*>(chosen.get());
  ASSERT_TRUE(select);
  EXPECT_EQ(select->index(), 1u);
  // With no entry of type 0 there is no channel to select, and the average over the channels is
  // used instead.
  list.types = {ChannelType{1}, ChannelType{3}};
  EXPECT_TRUE(dynamic_cast<const AverageEnergyAggregationStrategy*>(ChannelAggregationStrategyConfig::create(list).get()));
}

// ---- gatekeepers and the notifier ----

TEST(UtteranceGatekeeper, DropsAudioBeforeTheClientsSample) {
  // The sink and the metrics recorder are set up before any frame is sent, so what the gatekeeper
  // drops shows up as an event in one and as a gap in the other.
  auto context = Context();
  auto metrics = boost::make_shared<MetricsRecorder>();
  context->setMetricsSink(metrics);
  UtteranceGatekeeper gatekeeper(context);
  auto sink = Observe(gatekeeper);
  test_support::ScopedLogSink log;
  gatekeeper.dropSamplesBefore(16000);
  EXPECT_TRUE(log.sink->has("Search will ignore audio before sample #16000"));
  // This frame covers samples 15840 to 16239 and so reaches past the limit, yet it is dropped: the
  // frame's first sample decides. The next one starts exactly at 16000 and is kept, so the limit
  // itself is inclusive.
  gatekeeper.receive(AudioFrame(0, 15840));
  gatekeeper.receive(AudioFrame(1, 16000));
  // Frames without their audio pass.
  gatekeeper.receive(Frame(2, {{1}}));
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames[0]->frameIndex(), 1);
  // A dropped frame never reaches the later stages, so the gatekeeper closes its history itself.
  // One frameEnd for three frames shows that the two passed on are left open here.
  EXPECT_EQ(StageNames(*metrics, 0), std::vector<std::string>{"frameEnd"});
  const std::string text = ThrownText<std::runtime_error>([&] { gatekeeper.dropSamplesBefore(-1); });
  EXPECT_TRUE(StartsWith(text, "Expected dropSamplesBefore to be non-negative but it was actually -1 at ")) << text;
  // The refused call leaves the earlier limit of 16000 in force.
  EXPECT_EQ(gatekeeper.droppedBefore(), 16000u);
}

// Silent frames are swallowed, and the session end is sent only on the change from sound to
// silence. Frames 0 to 3 are silent, silent, sounding, silent, which makes two ends and one frame
// passed on. The very first frame counts as a change when it is silent.
TEST(DigitalSilenceGatekeeper, EndsTheSessionWhenSilenceBegins) {
  DigitalSilenceGatekeeper gatekeeper(Context());
  auto sink = Observe(gatekeeper);
  const auto frame = [](int64_t index, bool silent) {
    auto f = Frame(index, {{1}});
    f->setDigitalSilence(silent);
    return f;
  };
  gatekeeper.receive(frame(0, true));
  gatekeeper.receive(frame(1, true));
  EXPECT_EQ(sink->sessionEnds, 1);
  gatekeeper.receive(frame(2, false));
  gatekeeper.receive(frame(3, true));
  EXPECT_EQ(sink->sessionEnds, 2);
  ASSERT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(sink->frames[0]->frameIndex(), 2);
}

TEST(DigitalSilenceNotifier, RunsBehindTheWindowAndTheMuteProperty) {
  RecognizerConfig config;
  // With a window of three, a frame is judged only once three later frames have arrived. That
  // delay leaves time for a mute property to discard frames still waiting.
  config.muteStateDigitalSilenceBufferNumFrames = 3;
  config.muteStateClientPropertyName = "muted";
  auto context = Context({0}, config);
  auto metrics = boost::make_shared<MetricsRecorder>();
  context->setMetricsSink(metrics);
  DigitalSilenceNotifier notifier(context);
  auto sink = Observe(notifier);
  test_support::ScopedLogSink log;
  // Counts afresh from the recorder at each call, so the same lambda serves for the check after
  // each frame and for the final one.
  const auto count = [&] {
    return std::count_if(metrics->events.begin(), metrics->events.end(), [](const auto& e) {
      return dynamic_cast<const DigitalSilenceMetricsEvent*>(e.get()) != nullptr;
    });
  };
  const char* pattern = "SSSSAAAA";
  for (int64_t i = 0; i < 8; ++i) {
    auto frame = Frame(i, {{1}});
    frame->setDigitalSilence(pattern[i] == 'S');
    // Frame 0 is judged when frame 3 arrives, hence i - 2 events: 1 at i = 3 and 4 at i = 6. At i
    // = 7 the sounding frame 4 is judged, so the count stays at 4 and the run ends.
    notifier.receive(frame);
    // The events start with the fourth frame.
    EXPECT_EQ(count(), std::max<int64_t>(0, std::min<int64_t>(i - 2, 4))) << i;
  }
  // The delay applies to the judgement alone. The frames themselves are passed on at once, so all
  // eight are out while the last three still wait in the window.
  EXPECT_EQ(sink->frames.size(), 8u);
  const auto lines = log.sink->lines();
  // The run is logged once it is over, when the first sounding frame leaves the window, and the
  // run length then returns to 0.
  const auto run = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.second == "Observed consecutive frames of digital silence: 4";
  });
  ASSERT_NE(run, lines.end());
  EXPECT_EQ(run->first, util::LOG_INFO);
  EXPECT_EQ(notifier.runLength(), 0u);
  // Mute status 0 clears the window: frames still in it are never counted.
  for (int64_t i = 8; i < 10; ++i) {
    // Frames 8 and 9 are silent and would be counted if they left the window in the usual way.
    auto frame = AudioFrame(i, i * 160, {{"muted", 1}});
    frame->setDigitalSilence(true);
    notifier.receive(frame);
  }
  auto unmuted = AudioFrame(10, 1600, {{"muted", 0}});
  notifier.receive(unmuted);
  // Three more frames are just enough to push frames 8 to 10 out of a window of three. Without the
  // clearing, the count would rise from 4 to 6 here.
  for (int64_t i = 11; i < 14; ++i) notifier.receive(Frame(i, {{1}}));
  EXPECT_EQ(count(), 4);

  RecognizerConfig none;
  // A window of zero frames is refused by the constructor, before any frame is received.
  none.muteStateDigitalSilenceBufferNumFrames = 0;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { DigitalSilenceNotifier(Context({0}, none)); }),
                       "assertion \"mBufferNumFrames >= 1\" failed"));
}

// ---- the toggler and the starter ----

TEST(AedFeatureToggler, FollowsTheClientProperty) {
  const FeatureTypeT aed(FeatureKind::ACOUSTIC_EVENT);
  AedFeatureTogglerProcessor toggler(Context(), aed);
  EXPECT_EQ(toggler.getName(), "AedFeatureToggler");
  auto sink = Observe(toggler);
  toggler.receive(AudioFrame(0, 0, {{"AcousticEventDetectionEnabled", 1}}));
  toggler.receive(AudioFrame(1, 160, {{"AcousticEventDetectionEnabled", 0}}));
  // This frame has client properties but not the one the stage looks for, and a missing property
  // counts as disabled.
  toggler.receive(AudioFrame(2, 320));
  auto bare = Frame(3, {{1}});
  // A frame without audio carries no properties to consult. Its flag is turned off by hand first,
  // so the check shows that the stage does not turn it on.
  bare->setFeatureEnabled(aed, false);
  toggler.receive(bare);
  ASSERT_EQ(sink->frames.size(), 4u);
  EXPECT_TRUE(sink->frames[0]->isFeatureEnabled(aed));
  EXPECT_FALSE(sink->frames[1]->isFeatureEnabled(aed));
  EXPECT_FALSE(sink->frames[2]->isFeatureEnabled(aed));
  EXPECT_FALSE(sink->frames[3]->isFeatureEnabled(aed));
}

TEST(FrameHistoryStarter, OneStartPerFrameInOrder) {
  auto context = Context();
  auto metrics = boost::make_shared<MetricsRecorder>();
  context->setMetricsSink(metrics);
  FrameHistoryStarter starter(context);
  auto sink = Observe(starter);
  for (int64_t i = 0; i < 3; ++i) starter.receive(Frame(i, {{1}}));
  EXPECT_EQ(sink->frames.size(), 3u);
  ASSERT_EQ(metrics->events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The cast has to succeed before the fields are read, which is why it is asserted: a null
    // pointer would otherwise be dereferenced in the next check.
    const auto* history = dynamic_cast<const FrameHistoryMetricsEvent*>(metrics->events[i].get());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->frameIndex(), i);
    EXPECT_EQ(history->milestone(), 1);
    EXPECT_EQ(*history->name(), "frameStart");
  }
}

// Frame-history events are built only for a sink that reads them: none
// for the context's default sink or one that declines them, while the
// frames still pass.
TEST(FrameHistoryStarter, NoEventsForASinkThatTakesNoFrameHistory) {
  // This guards the premise of the loop below: a context that is given no sink of its own answers
  // that it takes no frame history.
  EXPECT_FALSE(Context()->getMetricsSink()->takesFrameHistory());
  for (bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    auto context = Context();
    auto metrics = boost::make_shared<MetricsRecorder>();
    metrics->takesHistory = takes;
    context->setMetricsSink(metrics);
    EXPECT_EQ(context->getMetricsSink()->takesFrameHistory(), takes);
    FrameHistoryStarter starter(context);
    auto sink = Observe(starter);
    for (int64_t i = 0; i < 3; ++i) starter.receive(Frame(i, {{1}}));
    // Passing frames on must not depend on the sink's answer, so this count is the same in both
    // rounds while the number of events is 3 or 0.
    EXPECT_EQ(sink->frames.size(), 3u);
    EXPECT_EQ(StageNames(*metrics, 1).size(), takes ? 3u : 0u);
  }
}

// ---- the energy range tracker ----

FramePayloadPtr Energies(int64_t index, std::vector<float> energies) {
  // The frame gets as many channels as there are energies, each with one filler feature, so that
  // the two agree in number.
  auto frame = Frame(index, std::vector<std::vector<float>>(energies.size(), {1}));
  frame->setEnergyFromBandPassFilter(std::move(energies));
  return frame;
}

TEST(EnergyThresholdProcessor, ResetsTrackingAndFlags) {
  EnergyVadConfig config;
  // Both flags are judged against thresholds inside the tracked range. Setting this value to 1000
  // takes the width of that range out of the calculation, which keeps the expected flags easy to
  // work out.
  config.highPerMil = 1000.0f;
  auto tracker = EnergyThresholdProcessorBuilder(config, Context()).build();
  EXPECT_EQ(tracker->getName(), "energy-threshold");
  auto sink = Observe(*tracker);
  // The first positive frame only resets; the upper bound follows a loud
  // frame after the hysteresis; with high_per_mil 1000 both thresholds
  // come from the minimum range alone.
  tracker->receive(Energies(0, {20, 5}));
  // The two channels' energies 20 and 5 give 20, so the tracked value is not their mean of 12.5.
  // After a reset both bounds sit on the frame's own energy.
  EXPECT_EQ(tracker->range(), std::make_pair(20.0f, 20.0f));
  EXPECT_FALSE(sink->frames.back()->energyVadStart());
  EXPECT_TRUE(sink->frames.back()->energyVadEnd());
  tracker->receive(Energies(1, {40, 0}));
  // The upper bound jumps to 40 at once while the lower one creeps up by 0.03125. That step is
  // 1/32, which a float holds exactly, so the pair can be compared without a tolerance.
  EXPECT_EQ(tracker->range(), std::make_pair(20.03125f, 40.0f));
  EXPECT_TRUE(sink->frames.back()->energyVadStart());
  EXPECT_FALSE(sink->frames.back()->energyVadEnd());
  // A frame of energy 0 resets, and so does the next positive one.
  tracker->receive(Energies(2, {0}));
  EXPECT_EQ(tracker->range(), std::make_pair(0.0f, 0.0f));
  tracker->receive(Energies(3, {30}));
  EXPECT_EQ(tracker->range(), std::make_pair(30.0f, 30.0f));
  tracker->receive(Energies(4, {35}));
  // Unlike frame 1, which moved the lower bound by only 1/32, the second positive frame after a
  // zero one carries both bounds to its own energy. Frame 5 with the same energy then leaves the
  // lower bound at 35.
  EXPECT_EQ(tracker->range(), std::make_pair(35.0f, 35.0f));
  tracker->receive(Energies(5, {35}));
  EXPECT_EQ(tracker->range().first, 35.0f);
  EXPECT_EQ(sink->frames.size(), 6u);

  // The stage needs the band-pass energies to be set earlier in the chain; a frame without them
  // throws instead of being passed on.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { tracker->receive(Frame(6, {{1}})); }),
                       "assertion \"mEnergyFromBandPassFilter\" failed"));
  // Each entry spoils one field of an otherwise default configuration, with the refused value
  // nearest to the allowed range. The message can therefore only come from that field. Note the
  // signs: minHunt must be positive and maxHunt negative.
  const std::pair<std::function<void(EnergyVadConfig&)>, const char*> refusals[] = {
      {[](EnergyVadConfig& c) { c.minHunt = 0; }, "Expected minHunt to be positive, got a non-positive value"},
      {[](EnergyVadConfig& c) { c.maxHunt = 0; }, "Expected maxHunt to be negative, got a non-negative value"},
      {[](EnergyVadConfig& c) { c.minHysteresis = 1; }, "Expected minHysteresis to be greater than or equal to 2"},
      {[](EnergyVadConfig& c) { c.maxHysteresis = 0; }, "Expected maxHysteresis to be greater than or equal to 1"}};
  for (const auto& refusal : refusals) {
    EnergyVadConfig bad;
    refusal.first(bad);
    EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { EnergyThresholdProcessorBuilder(bad, Context()).build(); }),
                           refusal.second));
  }
}

TEST(EnergyThresholdProcessor, QuietFramesEndAndLoudFramesStart) {
  auto tracker = EnergyThresholdProcessorBuilder(EnergyVadConfig(), Context()).build();
  auto sink = Observe(*tracker);
  int64_t index = 0;
  // The quiet part cycles through 20, 21 and 22 so that the range has some width before the jump.
  // Frames 0 to 49 are quiet, 50 to 69 loud and 70 to 89 quiet again.
  for (int i = 0; i < 50; ++i) tracker->receive(Energies(index++, {20.0f + static_cast<float>(i % 3)}));
  for (int i = 0; i < 20; ++i) tracker->receive(Energies(index++, {60.0f}));
  for (int i = 0; i < 20; ++i) tracker->receive(Energies(index++, {20.0f}));
  // Loud frames after the hysteresis start; the quiet frames after them end.
  EXPECT_TRUE(sink->frames[55]->energyVadStart());
  // Frame 55 is the sixth loud one and frame 80 the eleventh quiet one after it. Both lie some way
  // behind the change, because the flags need not switch on the first frame of a new level.
  EXPECT_FALSE(sink->frames[55]->energyVadEnd());
  EXPECT_TRUE(sink->frames[80]->energyVadEnd());
  EXPECT_FALSE(sink->frames[80]->energyVadStart());
}

// ---- the LFBE out-of-range notifier ----

class MovedClock : public util::SteadyClock {
 public:
  int64_t nowNsec() const override { return now; }
  // Time in nanoseconds, starting at one second. It stands still until a test adds to it, so
  // time-outs can be passed without waiting.
  int64_t now = 1000000000;
};

class MetaRecorder : public MetaStreamSink {
 public:
  // The shared pointer is kept, so events can be examined after the stage has moved on to later
  // frames.
  void add(const boost::shared_ptr<const MetaDataElement>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetaDataElement>> events;
};

class LfbeRanges : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so the text has to be read by a builder before the next
  // call. The stream is a temporary and closes at the end of its statement, which puts the whole
  // text on disk before the path is returned.
  std::string File(const std::string& text) {
    const std::string path = root_.at("/ranges.json");
    std::ofstream(path) << text;
    return path;
  }
  // Builds a notifier for three bins, each allowed from 0 to 5, running on the fixture's clock. A
  // frame with another number of bins does not fit these limits.
  boost::shared_ptr<LfbeOutOfRangeNotifier> Build(ContextPtr context, uint32_t timeout = 60) {
    LfbeRangeConfig config;
    config.rangeFilePath = File(
        R"({"object_type_name": "out-of-bounds-lfbe-ranges", "object_type_version": 1,
            "lower-lfbe-limit": [0, 0, 0], "upper-lfbe-limit": [5, 5, 5]})");
    config.outOfBoundsTimeoutSeconds = timeout;
    return LfbeOutOfRangeNotifierBuilder(config, std::move(context), clock_).build();
  }
  port::testing::TempRoot root_{"lfberange"};
  std::shared_ptr<MovedClock> clock_ = std::make_shared<MovedClock>();
};

const FeatureOutOfBoundsEvent& Event(const MetaRecorder& meta, size_t i) {
  // A missing event or one of another kind throws here, through at() or the reference cast, so
  // callers need no null check.
  return dynamic_cast<const FeatureOutOfBoundsEvent&>(*meta.events.at(i));
}

TEST_F(LfbeRanges, ReportsOncePerTimeOutAndLogsTheRun) {
  auto context = Context({0, 1});
  auto meta = boost::make_shared<MetaRecorder>();
  context->setMetaStreamSink(meta);
  auto notifier = Build(context);
  auto sink = Observe(*notifier);
  test_support::ScopedLogSink log;
  notifier->receive(Frame(0, {{1, 2, 3}, {1, 2, 3}}));
  // The 9 exceeds the upper limit of 5 and opens a run of out-of-range frames. Frame 2 continues
  // it with -1 below the lower limit of 0, and frame 3, back in range, closes it.
  notifier->receive(Frame(1, {{1, 9, 3}, {1, 2, 3}}));
  // The first channel in range, the second out: the second's values.
  notifier->receive(Frame(2, {{1, 2, 3}, {-1, 2, 3}}));
  notifier->receive(Frame(3, {{1, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(sink->frames.size(), 4u);
  ASSERT_EQ(meta->events.size(), 2u);
  EXPECT_TRUE(Event(*meta, 0).report);
  EXPECT_EQ(Event(*meta, 0).frameIndex, 1u);
  EXPECT_EQ(Event(*meta, 0).data->at("lfbeFeatures"), (std::vector<float>{1, 9, 3}));
  // The second event falls inside the time-out. It is still sent, so nothing is lost from the
  // stream, but it is marked as not to be reported.
  EXPECT_FALSE(Event(*meta, 1).report);
  // The run is logged by the first good frame after it. The count is 2, for frames 1 and 2, while
  // the frame number is that of frame 3, which ended the run.
  EXPECT_TRUE(log.sink->has("FeatureMakerLfber: Out of bounds Lfbe.  Saw: 2 frames out of boundswith final frame 3"));
  EXPECT_EQ(notifier->outOfRangeCount(), 0u);
  // Past the time-out the next one is reported in full again.
  clock_->now += 61LL * 1000000000;
  // The clock has moved on by 61 seconds against a time-out of 60. The 30 is in the second
  // channel, whose values the event then carries.
  notifier->receive(Frame(4, {{1, 2, 3}, {1, 2, 30}}));
  ASSERT_EQ(meta->events.size(), 3u);
  EXPECT_TRUE(Event(*meta, 2).report);
  EXPECT_EQ(Event(*meta, 2).data->at("lfbeFeatures"), (std::vector<float>{1, 2, 30}));
}

TEST_F(LfbeRanges, RangeFilesAndLimitsRefused) {
  // A missing or mistyped limit surfaces as a logic_error from the JSON layer, and an unsupported
  // object version as a runtime_error, so the checks differ in the type they catch.
  LfbeRangeConfig config;
  config.rangeFilePath = File(R"({"object_type_name": "out-of-bounds-lfbe-ranges", "object_type_version": 1,
                                  "lower-lfbe-limit": [0]})");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { LfbeOutOfRangeNotifierBuilder(config, Context()).build(); }),
            "JSON Object does not contain item named 'upper-lfbe-limit'");
  config.rangeFilePath = File(R"({"object_type_name": "out-of-bounds-lfbe-ranges", "object_type_version": 2,
                                  "lower-lfbe-limit": [0], "upper-lfbe-limit": [1]})");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { LfbeOutOfRangeNotifierBuilder(config, Context()).build(); }),
                         "expected: object_type_name=out-of-bounds-lfbe-ranges object_type_version={1,}"));
  config.rangeFilePath = File(R"({"object_type_name": "out-of-bounds-lfbe-ranges", "object_type_version": 1,
                                  "lower-lfbe-limit": 3, "upper-lfbe-limit": [1]})");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { LfbeOutOfRangeNotifierBuilder(config, Context()).build(); }),
            "Conversion of array for key \"lower-lfbe-limit\" failed. Expected Array but got 2");
  // The context is checked when the builder is constructed; build() is not needed to get the
  // failure.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { LfbeOutOfRangeNotifierBuilder(config, nullptr); }),
                       "assertion \"mContext\" failed"));
  // Limits for fewer bins than the frame has.
  auto notifier = Build(Context());
  // The limits from Build() cover three bins and this frame has four. The mismatch cannot be seen
  // when the file is loaded, so it shows only when the frame arrives, as an out_of_range.
  EXPECT_FALSE(ThrownText<std::out_of_range>([&] { notifier->receive(Frame(0, {{1, 2, 3, 4}})); }).empty());
}

// ---- device arbitration ----

class ArbitrationRecorder : public EmptyRecognizerCallback {
 public:
  void arbitrationJson(const boost::shared_ptr<Json>& json) override { reports.push_back(json); }
  void jsonData(const std::string&, const std::string& name, const boost::shared_ptr<Json>& json, bool,
                bool) override {
    // Only the name and the object are kept; the first string and the two flags are not examined
    // by these tests.
    data.emplace_back(name, json);
  }
  // An experiment without an entry answers with an empty string, so a test that fills in no
  // treatments runs with none assigned.
  std::string splitbenchValue(const std::string& name) override {
    const auto found = treatments.find(name);
    return found == treatments.end() ? "" : found->second;
  }
  std::vector<boost::shared_ptr<Json>> reports;
  std::vector<std::pair<std::string, boost::shared_ptr<Json>>> data;
  std::map<std::string, std::string> treatments;
};

// The defaults describe the ordinary report. Tests vary the audio length to move the report to
// another frame and the percentiles to reach the ends of the sorted energies.
DeviceArbitrationConfig Arbitration(uint64_t audioMsec = 1265, float fg = 0.9f, float bg = 0.1f) {
  DeviceArbitrationConfig config;
  config.enabled = true;
  config.algorithmType = 1;
  auto percentile = boost::make_shared<ArbitrationPercentileConfig>();
  percentile->audioLengthMsec = audioMsec;
  percentile->foregroundPercentile = fg;
  percentile->backgroundPercentile = bg;
  config.percentile = percentile;
  config.experimental = boost::make_shared<ArbitrationExperimentalFeaturesConfig>();
  return config;
}

// A frame of one band energy and a flat half spectrum of `level`.
FramePayloadPtr ArbitrationFrame(int64_t index, float energy, float level = 2.0f, int32_t channels = 1) {
  // Frames start 160 samples apart, so wake word positions given in samples can be turned into
  // frame numbers by hand.
  auto frame = AudioFrame(index, index * 160, {}, channels);
  frame->setEnergyFromBandPassFilter(std::vector<float>(static_cast<size_t>(channels), energy));
  for (int32_t c = 0; c < channels; ++c) {
    frame->setChannelSpectrum(boost::make_shared<std::vector<float>>(512, level), c);
  }
  return frame;
}

std::vector<double> Numbers(const Json& array) {
  std::vector<double> values;
  for (const auto& e : array.elements()) values.push_back(e->asDouble());
  return values;
}

TEST(DeviceArbitration, TheReportOnTheLastFrameOfTheWindow) {
  auto callback = boost::make_shared<ArbitrationRecorder>();
  auto context = Context({0}, RecognizerConfig(), callback);
  auto meta = boost::make_shared<MetaRecorder>();
  context->setMetaStreamSink(meta);
  DeviceArbitrationProcessor processor(Arbitration(), context);
  EXPECT_EQ(processor.getName(), "DeviceArbitration");
  // The number is the index of the last frame, not the number of frames: (1265 - 25) / 10 = 124,
  // for 25 ms frames every 10 ms. The report thus rests on 125 energies, frames 0 to 124.
  EXPECT_EQ(processor.reportFrameCount(), 124u);
  auto sink = Observe(processor);
  // Energies 1 ... 125 in a shuffled order.
  std::vector<float> energies;
  // Since 37 and 125 share no factor, i * 37 mod 125 takes each value from 0 to 124 once. The
  // energies are a true permutation of 1 to 125, and the percentiles can only come out right if
  // they are sorted.
  for (int i = 1; i <= 125; ++i) energies.push_back(static_cast<float>((i * 37) % 125 + 1));
  for (int64_t f = 0; f < 124; ++f) processor.receive(ArbitrationFrame(f, energies[static_cast<size_t>(f)]));
  EXPECT_TRUE(callback->reports.empty());
  processor.receive(ArbitrationFrame(124, energies[124]));
  ASSERT_EQ(callback->reports.size(), 1u);
  const Json& report = *callback->reports[0];
  // Sorted energies at floor(0.9 n) and floor(0.1 n) of n = 125.
  EXPECT_EQ(report.getMember("foreground_strength")->asDouble(), 113.0);
  EXPECT_EQ(report.getMember("background_strength")->asDouble(), 13.0);
  EXPECT_EQ(report.getMember("version")->asInt(), 2);
  const Json& features = *report.getMember("audio_signal_info")->getMember("features");
  EXPECT_EQ(features.getMember("voice_energy")->asDouble(), 113.0);
  // No wake word range was set, and -1 stands for that in the report.
  EXPECT_EQ(features.getMember("frame_ww_start_index")->asInt(), -1);
  EXPECT_EQ(Numbers(*features.getMember("frame_energy_list")).size(), 125u);
  // A flat half spectrum of 2 x 0.5 per bin: 8 bins per band.
  EXPECT_EQ(Numbers(*features.getMember("spectral_energy_list")), std::vector<double>(32, 8.0));
  // The default frame model has no pre-emphasis: nothing de-emphasised.
  EXPECT_TRUE(Numbers(*features.getMember("deemphasized_spectral_energy_list")).empty());
  // Lists that belong to features switched off here are left out of the object, unlike the
  // de-emphasised list above, which is present but empty. A reader of the report has to handle
  // both forms.
  EXPECT_FALSE(features.hasMember("dynamic_noise_spectral_energy_list"));
  EXPECT_FALSE(features.hasMember("frame_centroid_list"));
  ASSERT_EQ(meta->events.size(), 1u);
  const auto& event = dynamic_cast<const ArbitrationEnergyEvent&>(*meta->events[0]);
  // The same two strengths also go to the metadata stream, so that event and the callback's report
  // must agree.
  EXPECT_EQ(event.voiceEnergy, 113.0f);
  EXPECT_EQ(event.noiseEnergy, 13.0f);
  // Later frames pass and add nothing.
  processor.receive(ArbitrationFrame(125, 500));
  // The energy of 500 would raise the upper percentile if it were taken in. The frame reaches the
  // sink, but the list stays at 125 energies and no second report follows.
  EXPECT_EQ(sink->frames.size(), 126u);
  EXPECT_EQ(processor.frameEnergies().size(), 125u);
  EXPECT_EQ(callback->reports.size(), 1u);
}

TEST(DeviceArbitration, PercentilesOfOneEnergyAndOfAll) {
  // With a single energy, floor(1.0 * 1) = 1 lies one past the end, so the position has to be held
  // to the last element. The 0.5 round gives position 0 without that limit.
  for (const float fg : {0.5f, 1.0f}) {
    auto callback = boost::make_shared<ArbitrationRecorder>();
    // 25 ms of audio: the report comes with the first frame.
    DeviceArbitrationProcessor one(Arbitration(25, fg, 0.0f), Context({0}, RecognizerConfig(), callback));
    EXPECT_EQ(one.reportFrameCount(), 0u);
    one.receive(ArbitrationFrame(0, 42));
    ASSERT_EQ(callback->reports.size(), 1u);
    EXPECT_EQ(callback->reports[0]->getMember("foreground_strength")->asDouble(), 42.0);
    EXPECT_EQ(callback->reports[0]->getMember("background_strength")->asDouble(), 42.0);
  }
  auto callback = boost::make_shared<ArbitrationRecorder>();
  // 55 ms gives (55 - 25) / 10 = 3, so four energies, 10, 9, 8 and 7, arrive in falling order.
  // Position floor(1.0 * 4) = 4 is held to 3, the largest, and position 0 is the smallest.
  DeviceArbitrationProcessor all(Arbitration(55, 1.0f, 0.0f), Context({0}, RecognizerConfig(), callback));
  for (int64_t f = 0; f <= 3; ++f) all.receive(ArbitrationFrame(f, static_cast<float>(10 - f)));
  ASSERT_EQ(callback->reports.size(), 1u);
  EXPECT_EQ(callback->reports[0]->getMember("foreground_strength")->asDouble(), 10.0);
  EXPECT_EQ(callback->reports[0]->getMember("background_strength")->asDouble(), 7.0);
}

TEST(DeviceArbitration, WakewordFramesNoiseReductionAndExperiments) {
  auto callback = boost::make_shared<ArbitrationRecorder>();
  callback->treatments = {{"ESP_LFBE_GENERATION_476834", "T2"}, {"ESP_RAVIX_SC_REMOVAL_341292", "C"},
                          {"ESP_DYNAMIC_NOISE_EXP_SE_353350", "T1"}};
  DeviceArbitrationConfig config = Arbitration(95);
  auto experimental = boost::make_shared<ArbitrationExperimentalFeaturesConfig>();
  experimental->noiseCancellingSpectralEnergies = true;
  config.experimental = experimental;
  // ESP framing with pre-emphasis: de-emphasised bands are reported too.
  kaldi::FrameExtractionOptions esp;
  esp.dither = 0.0f;
  esp.preemph_coeff = 0.97f;
  config.frameExtraction = esp;
  DeviceArbitrationProcessor processor(config, Context({0}, RecognizerConfig(), callback));
  EXPECT_EQ(processor.reportFrameCount(), 7u);
  // Frames 3 to 5 overlap the wake word.
  processor.setWakewordSampleRange(720, 960);
  for (int64_t f = 0; f <= 7; ++f) processor.receive(ArbitrationFrame(f, 1));
  ASSERT_EQ(callback->reports.size(), 1u);
  const Json& features = *callback->reports[0]->getMember("audio_signal_info")->getMember("features");
  // Frame f covers samples 160f up to but not including 160f + 400. Frame 2 ends at 720 and frame
  // 6 begins at 960, so both only touch the range and are left out; frame 3 (480 to 880) and frame
  // 5 (800 to 1200) overlap it.
  EXPECT_EQ(features.getMember("frame_ww_start_index")->asInt(), 3);
  EXPECT_EQ(features.getMember("frame_ww_end_index")->asInt(), 5);
  // The coefficient is a float that went through JSON as a double, so it is brought back to float
  // before the comparison.
  EXPECT_FLOAT_EQ(static_cast<float>(features.getMember("preemphasis_coefficient")->asDouble()), 0.97f);
  EXPECT_EQ(Numbers(*features.getMember("deemphasized_spectral_energy_list")).size(), 32u);
  EXPECT_EQ(Numbers(*features.getMember("dynamic_noise_spectral_energy_list")).size(), 32u);
  // There is one centroid for each frame, 8 for indices 0 to 7, while the spectral lists have one
  // value for each of the 32 bands.
  EXPECT_EQ(Numbers(*features.getMember("frame_centroid_list")).size(), 8u);
  // The LFBE buffer of the beamformed channel: 8 frames of 64 log energies,
  // 32-bit floats in base64 without fill.
  ASSERT_EQ(callback->data.size(), 1u);
  EXPECT_EQ(callback->data[0].first, "esp_lfbe_features_from_ravix");
  const std::string lfbe = callback->data[0].second->getMember("lfbe_list")->getString();
  // 8 * 64 * 4 = 2048 bytes become four characters for every three bytes, rounded up: (8192 + 2) /
  // 3 = 2731 in integer division.
  EXPECT_EQ(lfbe.size(), (8u * 64u * 4u * 4u + 2u) / 3u);
  EXPECT_EQ(lfbe.find('='), std::string::npos);

  // Without a beamformed channel the LFBE object is empty.
  auto second = boost::make_shared<ArbitrationRecorder>();
  second->treatments = {{"ESP_LFBE_GENERATION_476834", "T2"}};
  DeviceArbitrationProcessor noBeam(Arbitration(25), Context({1}, RecognizerConfig(), second));
  EXPECT_EQ(noBeam.beamformedChannel(), -1);
  noBeam.receive(ArbitrationFrame(0, 1));
  // The object is still sent, so the receiver gets exactly one message for the report even when
  // there is nothing to put in it.
  ASSERT_EQ(second->data.size(), 1u);
  EXPECT_TRUE(second->data[0].second->members().empty());
}

TEST(BandSpectrogram, BandsNoiseReductionAndSizes) {
  // The argument is the full transform size and a frame supplies half as many bins: 1024 means 512
  // bins, or 16 for each of the 32 bands. With no frame marked as wake word, the mean is the plain
  // band sum.
  BandSpectrogram spectrogram(1024);
  // 512 bins of 1: 16 bins per band.
  spectrogram.markAndAdd(std::vector<float>(512, 1.0f), false, false);
  EXPECT_EQ(spectrogram.noiseReducedMean(), std::vector<float>(32, 16.0f));
  BandSpectrogram marked(512);
  // Four unmarked frames before the wake word set the noise level: 256 bins over 32 bands is 8
  // bins of 1, a sum of 8 per band.
  for (int f = 0; f < 4; ++f) marked.markAndAdd(std::vector<float>(256, 1.0f), false, false);
  // The wake word at twice the noise: kept, above the 1.5 ratio; a band at
  // the noise level is reduced by 0.707 of it.
  std::vector<float> word(256, 2.0f);
  // The first 8 bins are exactly band 0. It sits at the noise level with a sum of 8, while the
  // other bands reach 16, twice the noise.
  std::fill(word.begin(), word.begin() + 8, 1.0f);
  marked.markAndAdd(word, true, false);
  marked.markAndAdd(word, true, false);
  // This loud frame comes after the wake word and must not disturb the result. Seven frames are
  // offered and only six are counted, so it is not taken in.
  marked.markAndAdd(std::vector<float>(256, 9.0f), false, false);
  EXPECT_EQ(marked.startFrame(), 4);
  EXPECT_EQ(marked.endFrame(), 5);
  EXPECT_EQ(marked.frameCount(), 6u);
  const std::vector<float> mean = marked.noiseReducedMean();
  // Band 0 has a ratio of 8 / 8 = 1, below 1.5, and keeps 8 - 5.656 = 2.344. Band 1 has 16 / 8 = 2
  // and stays at 16.
  EXPECT_FLOAT_EQ(mean[0], 8.0f - 0.707f * 8.0f);
  EXPECT_FLOAT_EQ(mean[1], 16.0f);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] { BandSpectrogram(16); }),
                         "Spectrogram size 8 is not divisible by the number of frequency bands 32 at "));
  // Two bytes are 16 bits and fill three characters of six bits. Standard base64 would add one '='
  // to reach a group of four, and it is left off here.
  EXPECT_EQ(base64WithoutPadding(reinterpret_cast<const uint8_t*>("ab"), 2), "YWI");
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
