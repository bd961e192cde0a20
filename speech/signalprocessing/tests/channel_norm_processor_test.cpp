// The channel normalisation processor around its node: settings checks,
// the beamformed channel, initial statistics, the three window modes'
// release rules, metrics, state save and restore, and both builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/deque.hpp>
#include <deque>
#include <fstream>

#include "frontend_test_support.h"
#include "kaldi/base/io-funcs.h"
#include "port/testing/temp_root.h"
#include "ravix/signalprocessing/channel_norm_processor.h"
#include "ravix/signalprocessing/channel_norm_processor_builder.h"
#include "ravix/serialization/model_object_serialization.h"
#include "ravix/system/blob_streams.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

// The constructor arguments that the tests vary. The defaults pass the settings checks, so a test
// changes just what it is about. The window 2147483647 is the unbounded one, and -1 is the one
// that lasts until the session end.
struct Options {
  std::vector<int32_t> channels = {0};
  int32_t dimension = 2;
  double minFrames = 3;
  float decayWeight = -1;
  float trim = -1;
  int32_t window = 2147483647;
  bool continuous = true;
  std::string statistics;
  bool adapt = true;
  float minVariance = 0.01f;
  float maxVariance = 100;
};

// Without a context it makes one from o.channels; if the caller passes a context, o.channels is
// ignored.
boost::shared_ptr<ChannelNormProcessor> Make(const Options& o, ContextPtr context = nullptr) {
  return boost::make_shared<ChannelNormProcessor>(context ? context : Context(o.channels), o.dimension, true,
                                                  o.minFrames, o.decayWeight, -1.0f, o.trim, true, o.window,
                                                  o.continuous, o.statistics, nullptr, 0, o.adapt, o.minVariance,
                                                  o.maxVariance, true, false, "ChannelNormProcessor", false);
}

// Two zeros fit the default dimension of 2; the silence flag is set separately.
FramePayloadPtr Silent(int64_t index) {
  auto frame = Frame(index, {{0, 0}});
  frame->setDigitalSilence(true);
  return frame;
}

std::vector<int64_t> Indices(const Sink& sink) {
  std::vector<int64_t> indices;
  for (const auto& frame : sink.frames) indices.push_back(frame->frameIndex());
  return indices;
}

// Most cases start again from default Options, so that the setting under test is the one that
// fails.
TEST(ChannelNormProcessor, SettingsChecks) {
  Options o;
  o.window = 100;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { Make(o); }),
            "Invalid window size specified for normalization, supported sizes are -1 and 2147483647");
  o = Options();
  o.minFrames = 0.5;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { Make(o); }),
            "mMinNumFrames must be at least 1 or there is no data to estimate means/variances");
  o = Options();
  // With adaptation off, a positive decay weight is refused even though the window is still
  // 2147483647.
  o.adapt = false;
  o.decayWeight = 0.01f;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { Make(o); }),
            "a CMVN statistics decay rate is not supported for window sizes that are not 2147483647");
  o.decayWeight = 0;
  // The minimum of 1 frame does not apply in this mode, so 0 is accepted.
  o.minFrames = 0;
  EXPECT_EQ(Make(o)->windowMode(), ChannelNormProcessor::kNoAdaptation);
  o = Options();
  o.window = -1;
  o.decayWeight = 0.5f;
  EXPECT_TRUE(Contains(ThrownText<std::invalid_argument>([&] { Make(o); }), "decay rate"));
  o = Options();
  o.minVariance = 0;
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { Make(o); }),
                         "assertion \"varianceRange.minVariance > 0\" failed"));
  o.minVariance = 5;
  o.maxVariance = 2;
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { Make(o); }),
                         "assertion \"varianceRange.maxVariance >= varianceRange.minVariance\" failed"));
}

TEST(ChannelNormProcessor, TheBeamformedChannel) {
  test_support::ScopedLogSink log;
  Options o;
  // The beamformed channel is the one with the value 0, and its index is expected: {1, 0, 0} gives
  // 1. The second 0 causes a log line, not a failure.
  o.channels = {1, 0, 0};
  EXPECT_EQ(Make(o)->beamformedChannel(), 1);
  EXPECT_TRUE(log.sink->has("ChannelNormProcessor: more than one beamformed channel exists."));
  o.channels = {1, 2};
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { Make(o); }), "ChannelNormProcessor: no beamformed channel exists.");
}

TEST(ChannelNormProcessor, UnboundedWindowReleasesAtTheMinimum) {
  Options o;
  o.minFrames = 10;
  auto processor = Make(o);
  auto sink = Observe(*processor);
  // Nine frames are one short of minFrames, so all of them are held.
  for (int f = 0; f < 9; ++f) processor->receive(Frame(f, {{static_cast<float>(f), 1}}));
  EXPECT_TRUE(sink->frames.empty());
  EXPECT_EQ(processor->pendingCount(), 9u);
  // The tenth frame releases the whole queue, oldest first. The values 0 to 9 have mean 4.5 and
  // squared deviations adding up to 82.5; divided by 9, one less than the count, that is a
  // variance of about 9.17, so the first value of frame 0 becomes about -1.49.
  processor->receive(Frame(9, {{9, 1}}));
  EXPECT_EQ(Indices(*sink), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Normalised with the statistics of the tenth frame: mean 4.5.
  EXPECT_NEAR(Values(*sink->frames[0])[0], -4.5 / std::sqrt(82.5 / 9), 1e-4);
  processor->receive(Frame(10, {{1, 1}}));
  EXPECT_EQ(sink->frames.size(), 11u);
  EXPECT_DOUBLE_EQ(processor->accumulatedFrames(), 11.0);
}

TEST(ChannelNormProcessor, StreamWindowReleasesAtTheSessionEnd) {
  Options o;
  o.window = -1;
  o.continuous = false;
  o.minFrames = 3;
  auto context = Context();
  auto metrics = boost::make_shared<MetricsRecorder>();
  context->setMetricsSink(metrics);
  auto processor = Make(o, context);
  auto sink = Observe(*processor);
  // Under the minimum, a silent frame lets the held frames go as they are.
  processor->receive(Frame(0, {{5, 1}}));
  processor->receive(Silent(1));
  EXPECT_EQ(Indices(*sink), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(Values(*sink->frames[0]), (std::vector<float>{5, 1}));
  // Fifty frames are far above minFrames, yet none comes out before the session end: in this mode
  // the count alone does not release them.
  for (int f = 2; f < 52; ++f) processor->receive(Frame(f, {{static_cast<float>(f % 5), 1}}));
  EXPECT_EQ(sink->frames.size(), 2u);
  // Taken here so that events from the first two frames stay out of the count below.
  const size_t before = metrics->events.size();
  processor->receiveSessionEnd();
  // The 2 frames released earlier plus the 50 held ones, ending with index 51.
  EXPECT_EQ(sink->frames.size(), 52u);
  EXPECT_EQ(sink->frames.back()->frameIndex(), 51);
  EXPECT_EQ(sink->sessionEnds, 1);
  EXPECT_EQ(metrics->events.size() - before, 50u);
  for (size_t i = before; i < metrics->events.size(); ++i) {
    const auto* history = dynamic_cast<const FrameHistoryMetricsEvent*>(metrics->events[i].get());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->milestone(), 1);
    EXPECT_EQ(*history->name(), "ChannelNormProcessor");
  }
  // The statistics are cleared for the next session.
  EXPECT_DOUBLE_EQ(processor->accumulatedFrames(), 0.0);
  EXPECT_EQ(processor->pendingCount(), 0u);
}

TEST(ChannelNormProcessor, NoAdaptationPublishesEveryFrameAtOnce) {
  Options o;
  o.adapt = false;
  o.minFrames = 0;
  auto processor = Make(o);
  auto sink = Observe(*processor);
  // One frame is enough to get output, and its values come out unchanged.
  processor->receive(Frame(0, {{3, 4}}));
  ASSERT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(Values(*sink->frames[0]), (std::vector<float>{3, 4}));
}

class ChannelNormFiles : public ::testing::Test {
 protected:
  // The header from InitKaldiOutputStream tells Kaldi readers that the data is binary. The stream
  // closes on return, so the file is complete when the caller uses the path; a second call in the
  // same test overwrites it.
  std::string Statistics(const kaldi::Matrix<float>& m) {
    const std::string path = root_.at("/stats.mat");
    std::ofstream out(path, std::ios::binary);
    kaldi::InitKaldiOutputStream(out, true);
    m.Write(out, true);
    return path;
  }
  port::testing::TempRoot root_{"cnp"};
};

TEST_F(ChannelNormFiles, InitialStatistics) {
  // Row 0 holds the sums and, in the extra last column, the frame count; row 1 holds the sums of
  // squares. Dimension 40 therefore needs 41 columns.
  kaldi::Matrix<float> m(2, 41);
  m(0, 40) = 500;
  for (int i = 0; i < 40; ++i) m(1, i) = 1000;
  Options o;
  o.dimension = 40;
  o.statistics = Statistics(m);
  EXPECT_DOUBLE_EQ(Make(o)->accumulatedFrames(), 500.0);
  // A trim below the stored count lowers it from 500 to 100, while the trim of 0 further down
  // leaves it alone.
  o.trim = 100;
  EXPECT_DOUBLE_EQ(Make(o)->accumulatedFrames(), 100.0);
  o.trim = 0;
  EXPECT_DOUBLE_EQ(Make(o)->accumulatedFrames(), 500.0);
  // Dimension 41 calls for 42 columns with the count, and the file has 41.
  o.dimension = 41;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { Make(o); }),
            "There are inconsistent dimensions in ChannelNormProcessor between the initial statistics file (41) and the "
            "dimension parameter (42).");
}

TEST(ChannelNormProcessor, StateOutAndBack) {
  Options o;
  o.minFrames = 2;
  o.decayWeight = 0.5f;
  auto processor = Make(o);
  for (int f = 0; f < 5; ++f) processor->receive(Frame(f, {{2.0f * f, 1}}));
  // The decay weight holds the window count at 1 although five frames were accumulated. The saved
  // state is scaled to the frame count, which is why its sums are five times the window sums.
  ASSERT_FLOAT_EQ(processor->node().WindowCount(), 1.0f);
  // The byte already present shows that getState appends; the state itself starts one byte in.
  std::vector<uint8_t> blob = {7};
  processor->getState(blob);
  EXPECT_EQ(blob[0], 7);
  const ChannelNormSerializer saved = ChannelNormSerializer::fromBlob(std::vector<uint8_t>(blob.begin() + 1, blob.end()));
  EXPECT_FLOAT_EQ(saved.count, 5.0f);
  EXPECT_FLOAT_EQ(saved.sums(0), 5.0f * processor->node().WindowSums()(0, 0));

  auto restored = Make(Options());
  restored->setState(std::vector<uint8_t>(blob.begin() + 1, blob.end()));
  EXPECT_DOUBLE_EQ(restored->accumulatedFrames(), 5.0);
  EXPECT_FLOAT_EQ(restored->node().WindowSums()(0, 0), saved.sums(0));

  ChannelNormSerializer wide;
  wide.count = 3;
  // One entry too many for dimension 2, whereas sumsOfSquares fits, so the mismatch comes from the
  // sums.
  wide.sums.Resize(3);
  wide.sumsOfSquares.Resize(2);
  EXPECT_TRUE(Contains(ThrownText<node::ConfigException>([&] { restored->setState(wide.toBlob()); }),
                       "Window sums dimension mismatch, possibly due to incompatibility between static and mutable "
                       "models."));
  // The counts were written before the check.
  EXPECT_FLOAT_EQ(restored->node().WindowCount(), 3.0f);
}

// The earlier state layout: two queues before the count and the sums.
struct EarlierState {
  std::deque<float> counts;
  std::deque<kaldi::Vector<float>> vectors;
  ChannelNormSerializer statistics;
  // The archive holds the members in the order given here, so reordering them would change the
  // layout under test.
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& counts& vectors& statistics.count& statistics.sums& statistics.sumsOfSquares;
  }
};

std::vector<uint8_t> EarlierBlob(const EarlierState& state) {
  std::vector<uint8_t> blob;
  BlobOStream stream(blob);
  {
    // Scoped so that the archive is finished before the stream is flushed and the blob returned.
    boost::archive::binary_oarchive archive(stream);
    archive << state;
  }
  stream.flush();
  return blob;
}

TEST(ChannelNormProcessor, EarlierStatesReadAndHugeQueuesRefused) {
  EarlierState earlier;
  // The queues have to be read past to reach the count and sums, which are the values checked
  // afterwards.
  earlier.counts = {1.0f, 2.0f};
  earlier.vectors.resize(2, kaldi::Vector<float>(3));
  earlier.statistics.count = 6;
  earlier.statistics.sums.Resize(2);
  earlier.statistics.sums(1) = 4.5f;
  earlier.statistics.sumsOfSquares.Resize(2);
  const ChannelNormSerializer read = ChannelNormSerializer::fromBlob(EarlierBlob(earlier));
  EXPECT_EQ(read.count, 6.0f);
  EXPECT_EQ(read.sums(1), 4.5f);
  EXPECT_EQ(read.sumsOfSquares.Dim(), 2);
  // A queue count far beyond the blob: refused, nothing allocated.
  earlier.vectors.clear();
  std::vector<uint8_t> blob = EarlierBlob(earlier);
  // The number 2 as eight little-endian bytes, matching the size of the counts queue. Overwriting
  // it with 0x7f bytes claims about 9.2e18 entries.
  const std::vector<uint8_t> two = {2, 0, 0, 0, 0, 0, 0, 0};
  const auto at = std::search(blob.begin(), blob.end(), two.begin(), two.end());
  ASSERT_NE(at, blob.end());
  std::fill(at, at + 8, 0x7f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { ChannelNormSerializer::fromBlob(blob); }),
                       "Channel norm state declares"));
}

// Supplies a dimension and a feature type for the builder to pick up; the test sends no frames
// through it, so its processing is empty.
class FixedGenerator : public FeatureGeneratorProcessor {
 public:
  FixedGenerator() : FeatureGeneratorProcessor("gen", Context(), primitives::FeatureTypeT(primitives::FeatureKind::MFCC)) {}
  int32_t getFeatureDimension() const override { return 40; }

 protected:
  void processPayloadImpl(const FramePayloadPtr&) override {}
};

TEST(ChannelNormProcessorBuilders, DimensionsAndTypes) {
  ChannelNormSettings settings;
  settings.minFrames = 3;
  // Neither a generator nor a feature dimension is set here, and the failure comes from build, not
  // from the constructor.
  ChannelNormProcessorBuilder builder(settings, Context(), "cmvn");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { builder.build(); }),
                         "Recognizer does not have a feature generation processor."));
  // The generator's 40 is expected to win over this 13, and its MFCC type is taken over as well.
  settings.featureDimension = 13;
  ChannelNormProcessorBuilder withGenerator(settings, Context(), "cmvn");
  withGenerator.setFeatureGenerator(boost::make_shared<FixedGenerator>());
  auto processor = withGenerator.build();
  EXPECT_EQ(processor->getInputDimension(), 40);
  EXPECT_EQ(processor->getFeatureType(), primitives::FeatureTypeT(primitives::FeatureKind::MFCC));
  EXPECT_EQ(processor->getName(), "cmvn");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] { ChannelNormProcessorBuilder(ChannelNormSettings(), nullptr, "x"); }),
                         "assertion \"mContext\" failed"));

  GlobalChannelNormSettings global;
  global.featureDimension = 2;
  auto fixed = GlobalChannelNormProcessorBuilder(global, Context(), "global").build();
  auto sink = Observe(*fixed);
  // One frame in, one frame out: the global processor does not wait for a minimum here.
  fixed->receive(Frame(0, {{1, 2}}));
  EXPECT_EQ(sink->frames.size(), 1u);
  global.minVariance = 0;
  EXPECT_TRUE(StartsWith(
      ThrownText<std::runtime_error>([&] { GlobalChannelNormProcessorBuilder(global, Context(), "global").build(); }),
      "assertion \"varianceRange.minVariance > 0\" failed"));
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
