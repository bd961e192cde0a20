// Channel normalisation over the framer's and extractor's output beside
// numpy's CMVN in its three window modes; statistics files in both Kaldi
// forms; decay, trim, mutable models, out-of-bounds reports on a moved
// clock, the build checks and the schema's refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "node_test_support.h"
#include "port/testing/temp_root.h"
#include "ravix/node/audio_framer.h"
#include "ravix/node/channel_norm.h"
#include "ravix/node/feature_extractor.h"

namespace ravix {
namespace node_test {
namespace {

using node_channel_norm::ChannelNormState;
using node_channel_norm::NodeBuilderChannelNorm;
using node_channel_norm::NodeChannelNorm;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

// Frame() stores features under this key and Value() reads them back under it. It matches the
// "DEFAULT" object name that NormConfig gives feature_config, so changing one without the other
// leaves the node looking for a different feature.
const FeatureTypeT kDefault(FeatureKind::DEFAULT);

// A clock the test moves by hand.
class ManualClock : public util::SteadyClock {
 public:
  int64_t nowNsec() const override { return now; }
  // In nanoseconds, so the start is 1000 s. Time stands still unless a test adds to this field,
  // which lets the out-of-bounds test stop one nanosecond short of a second.
  int64_t now = 1000000000000;
};

// The defaults describe an adapting node with one channel of two values and the infinite window.
// Each test changes just the fields it is about, so a new default here shifts the numbers worked
// out in many tests.
struct NormOptions {
  bool adapt = true;
  bool continuous = true;
  bool meanNorm = true;
  bool varianceNorm = true;
  // With the infinite window, frames are held until this many have been counted. The default of 3
  // is what the release tests rely on when they expect two empty results first.
  long long minFrames = 3;
  // 2147483647 selects the infinite window and -1 the stream window, which holds frames until the
  // end. The schema refuses a value such as 100.
  long long window = 2147483647;
  long long dimension = 2;
  long long channels = 1;
  double minVariance = 0.01;
  double maxVariance = 100.0;
  double decayWeight = 0.0;  // absent when 0
  double decayMinFrames = -1.0;
  // The negative default leaves the statistics uncut. Zero is not the same as unset: it cuts them
  // down to no frames at all.
  double trimFrames = -1.0;
  bool saveHistory = false;
  bool dynamicReset = false;
  long long timeoutMinutes = 0;
  // An empty path leaves the member out of the configuration, and the node then starts without
  // initial statistics.
  std::string statistics;
  // NormConfig looks at lower alone to decide whether to write the range, so setting only upper
  // has no effect. The two may differ in length, which one refusal case needs.
  std::vector<double> lower, upper;
  // A non-empty mean path also switches on global_cmn_basedon_mean_sigma and writes the sigma path
  // with it, so a test has to set both.
  std::string mean, sigma;
};

std::unique_ptr<ConfigData> FloatArray(const std::vector<double>& values) {
  // The elements are unique_ptrs and cannot be copied out of an initializer list, so they are
  // pushed one by one and the whole vector is moved into the array.
  std::vector<std::unique_ptr<ConfigData>> elements;
  for (double v : values) elements.push_back(std::make_unique<ConfigData>(v, -1, -1));
  return Array(std::move(elements));
}

// The front end names the root "node_channel_norm"; the node checks it as
// its own root whatever its name.
std::unique_ptr<ConfigData> NormConfig(const NormOptions& o) {
  // The builder is kept in a variable so that the optional members below can still be added after
  // the fixed chain. Their calls change it in place and the returned reference is dropped.
  auto object = ConfigDataBuilder::MakeObject("node_channel_norm");
  object.WithMember("adapt_norm_stats", o.adapt)
      .WithMember("continuous_norm_estimation", o.continuous)
      .WithMember("do_mean_norm", o.meanNorm)
      .WithMember("do_variance_norm", o.varianceNorm)
      .WithMember("min_frames_norm", o.minFrames)
      .WithMember("norm_window_size", o.window)
      .WithMember("channel_count", o.channels)
      .WithMember("mean_and_var_min_variance", o.minVariance)
      .WithMember("mean_and_var_max_variance", o.maxVariance)
      .WithMember("current_frame_decay_min_frames", o.decayMinFrames)
      .WithMember("stats_trim_frames", o.trimFrames)
      .WithMember("save_channel_history", o.saveHistory)
      .WithMember("dynamic_cmvn_reset_enabled", o.dynamicReset)
      .WithMember("cms_out_of_bounds_timeout_mins", o.timeoutMinutes)
      .WithMember("feature_config",
                  ConfigDataBuilder::MakeObject("DEFAULT").WithMember("feature_dimensions", o.dimension).Build());
  // Only an exact 0 omits the weight. A negative one is still written, and the refusal test
  // depends on that to reach the node's own check.
  if (o.decayWeight != 0.0) object.WithMember("current_frame_decay_weight", o.decayWeight);
  if (!o.statistics.empty()) object.WithMember("mean_and_var_stats_file_path", o.statistics);
  if (!o.mean.empty()) {
    object.WithMember("global_cmn_basedon_mean_sigma", true)
        .WithMember("mean_stats_file_path", o.mean)
        .WithMember("sigma_stats_file_path", o.sigma);
  }
  if (!o.lower.empty()) {
    object.WithMember("mean_and_var_stats_range", ConfigDataBuilder::MakeObject("mean_and_var_stats_range")
                                                      .WithMember("lower_cms_limit", FloatArray(o.lower))
                                                      .WithMember("upper_cms_limit", FloatArray(o.upper))
                                                      .Build());
  }
  return object.Build();
}

// The clock has to be handed over before Build() makes the node; without one the builder keeps its
// own. Exceptions from Configure() and from Build() both pass through to the caller, so a test
// wrapped around this function does not show which of the two steps refused.
std::unique_ptr<node::Node> BuildNorm(const NormOptions& options, std::shared_ptr<const util::SteadyClock> clock = {}) {
  NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("NodeChannelNorm"));
  if (clock) builder.SetClock(std::move(clock));
  builder.Configure(*NormConfig(options));
  return builder.Build();
}

// A frame of one feature vector per channel under DEFAULT.
FramePayload Frame(int64_t index, const std::vector<std::vector<float>>& channels, bool silent = false) {
  FramePayload frame(index, static_cast<int32_t>(channels.size()), 1);
  for (size_t c = 0; c < channels.size(); ++c) {
    // The vector takes its size from the data, not from the configured dimension, so a test can
    // send three values to a node set up for two.
    auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(channels[c].size()));
    for (size_t i = 0; i < channels[c].size(); ++i) (*v)(static_cast<int32_t>(i)) = channels[c][i];
    frame.setChannelFeature(v, kDefault, static_cast<int32_t>(c));
  }
  frame.setDigitalSilence(silent);
  // The numbers follow the framer settings used below: at 16 kHz a 25 ms frame is 400 samples and
  // a 10 ms shift is 160. Frame 3 therefore carries 400 + 3 * 160 = 880, which the out-of-bounds
  // test checks.
  frame.setSampleIndex(400 + 160 * index);
  return frame;
}

float Value(const FramePayload& frame, int32_t i, int32_t channel = 0) {
  return (*frame.channelFeature(kDefault, channel))(i);
}

// The framer's and extractor's 23-bin filter banks of the sox audio.
std::vector<FramePayload> FilterBankFrames() {
  auto entry = ConfigDataBuilder::MakeObject("per_featuretype_config")
                   .WithMember("feature_type", std::string("LFBE"))
                   .WithMember("use_energy", false)
                   .WithMember("use_raw_energy", true)
                   .WithMember("preemphasis_coefficient", 0.97)
                   .WithMember("remove_dc_offset", true)
                   .WithMember("round_to_power_of_two", true)
                   .Build();
  // Array() takes a vector of unique_ptrs, so the entry is moved in; it is empty afterwards and
  // must not be used again.
  std::vector<std::unique_ptr<ConfigData>> entries;
  entries.push_back(std::move(entry));
  node_audio_framer::NodeBuilderAudioFramer framerBuilder(std::make_shared<node::NodeMetaData>("NodeAudioFramer"));
  framerBuilder.Configure(*ConfigDataBuilder::MakeObject("node_audio_framer")
                               .WithMember("channel_count", 1LL)
                               .WithMember("frame_length_ms", 25.0)
                               .WithMember("frame_shift_ms", 10.0)
                               .WithMember("sample_frequency_hz", 16000LL)
                               .WithMember("window_type", std::string("povey"))
                               .WithMember("use_max_abs_amplitude", false)
                               .WithMember("use_energy_feature", false)
                               .WithMember("per_featuretype_array", Array(std::move(entries)))
                               .Build());
  auto framer = framerBuilder.Build();
  node_feature_extractor::NodeBuilderFeatureExtractor extractorBuilder(
      std::make_shared<node::NodeMetaData>("NodeFeatureExtractor"));
  // The 23 bins have to agree with the dimension of 23 set in the window-mode test and with the
  // columns of the numpy references.
  extractorBuilder.Configure(*ConfigDataBuilder::MakeObject("lfbe")
                                  .WithMember("num_bins", 23LL)
                                  .WithMember("preemphasis_coeff", 0.97)
                                  .WithMember("use_energy", false)
                                  .Build());
  auto extractor = extractorBuilder.Build();
  // The audio runs through the framer first and the resulting frames go straight into the
  // extractor, so the normaliser is tested on real upstream output and not on handmade vectors.
  return Process(*extractor, PushAudio(*framer, Samples("mono"), 160));
}

void WriteBinaryStatistics(const std::string& path, const kaldi::Matrix<double>& statistics) {
  std::ofstream out(path, std::ios::binary);
  // This writes Kaldi's binary marker, by which a reader tells the binary form from text. Without
  // it the matrix bytes that follow would be taken for text.
  kaldi::InitKaldiOutputStream(out, true);
  // The values are narrowed to float, so the file holds a float matrix although the reference is
  // double. The stream closes when the function returns, so the file is complete before a node
  // opens it.
  kaldi::Matrix<float>(statistics).Write(out, true);
}

class NodeChannelNormFiles : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so the tests of this group do not
  // share a root object.
  port::testing::TempRoot root_{"cmvn"};
};

// The extractor's features x differ from torchaudio's, floored alike, by
// up to 1e-4 (more in a few bands deep below a pure tone); normalising with
// scale s carries a difference d in x as about d·s·(1 + |output|), through
// the feature itself and through the statistics.
void ExpectBesideNumpy(const std::vector<FramePayload>& input, const std::vector<FramePayload>& output,
                       const std::string& name) {
  const kaldi::Matrix<double> features = Reference("cmvn_features");
  const kaldi::Matrix<double> expected = Reference(name);
  const kaldi::Matrix<double> scales = Reference(name + "_scales");
  // A fatal assertion leaves only this function. It has to come before the loops, which index
  // output by the rows of the reference and would run past its end if frames were lacking.
  ASSERT_EQ(static_cast<int32_t>(output.size()), expected.NumRows());
  int32_t outside = 0;
  for (int32_t f = 0; f < expected.NumRows(); ++f) {
    EXPECT_EQ(output[static_cast<size_t>(f)].frameIndex(), f);
    for (int32_t i = 0; i < expected.NumCols(); ++i) {
      // The difference actually measured in the input is used where it exceeds 1e-4, so a band in
      // which the extractor itself deviates gets a wider bound and is not blamed on the
      // normaliser.
      const double d = std::max(1e-4, std::fabs(Value(input[static_cast<size_t>(f)], i) - features(f, i)));
      // With d = 1e-4, a scale of 0.5 and an expected value of 2, the bound is 1e-4 + 3 * 1e-4 *
      // 0.5 * 3 = 5.5e-4. The leading 1e-4 keeps it above zero for very small scales.
      const double tolerance = 1e-4 + 3 * d * scales(f, i) * (1 + std::fabs(expected(f, i)));
      const double difference = std::fabs(Value(output[static_cast<size_t>(f)], i) - expected(f, i));
      // The order of the two conditions matters: outside grows only for values beyond the
      // tolerance. The first five are printed in detail, the rest are merely counted, and the
      // check after the loops reports the total.
      if (difference > tolerance && ++outside <= 5) {
        ADD_FAILURE() << name << " frame " << f << " bin " << i << ": " << Value(output[static_cast<size_t>(f)], i)
                      << " against " << expected(f, i) << " (input " << Value(input[static_cast<size_t>(f)], i)
                      << " against " << features(f, i) << ")";
      }
    }
  }
  EXPECT_EQ(outside, 0) << name;
}

// Returning by value gives Process() frames of its own to consume, while the caller keeps the list
// for the next node and for the comparison.
std::vector<FramePayload> Copies(const std::vector<FramePayload>& frames) { return frames; }

TEST_F(NodeChannelNormFiles, ThreeWindowModesBesideNumpy) {
  const std::vector<FramePayload> features = FilterBankFrames();
  const kaldi::Matrix<double> statistics = Reference("cmvn_stats");
  const std::string binary = root_.at("/stats.bin");
  WriteBinaryStatistics(binary, statistics);
  // The text reference and the binary file just written hold the same statistics, so both must
  // lead to the same fixed-mode result.
  for (const std::string& file : {ReferenceDir() + "/cmvn_stats.txt", binary}) {
    SCOPED_TRACE(file);
    NormOptions fixed;
    // Without adaptation the statistics from the file stay as loaded, so the result does not
    // depend on the order or number of frames seen.
    fixed.adapt = false;
    fixed.dimension = 23;
    fixed.statistics = file;
    auto node = BuildNorm(fixed);
    ExpectBesideNumpy(features, Process(*node, Copies(features)), "cmvn_fixed");
  }

  NormOptions stream;
  stream.window = -1;
  stream.continuous = false;
  stream.minFrames = 10;
  stream.dimension = 23;
  auto streaming = BuildNorm(stream);
  // Nothing may come out before the end, because in this mode the first frame is normalised with
  // statistics that include the last one.
  EXPECT_TRUE(Process(*streaming, Copies(features)).empty());
  ExpectBesideNumpy(features, Finish(*streaming), "cmvn_stream");

  NormOptions infinite;
  infinite.dimension = 23;
  auto running = BuildNorm(infinite);
  std::vector<FramePayload> released;
  // One frame goes in per packet and whatever comes out is appended. The packets before minFrames
  // yield nothing and the one that reaches it yields the held frames too, so the list ends up as
  // long as the input.
  for (const FramePayload& frame : features) {
    for (FramePayload& out : Process(*running, {frame})) released.push_back(std::move(out));
  }
  ExpectBesideNumpy(features, released, "cmvn_infinite");
}

TEST_F(NodeChannelNormFiles, StatisticsFileDimensions) {
  // The layout is Kaldi's: row 0 holds the sums and, in the extra last column, the frame count;
  // row 1 holds the sums of squares. Forty features therefore need 41 columns. The constructor
  // zeroes the matrix, so the unused last cell of row 1 stays 0.
  kaldi::Matrix<double> statistics(2, 41);
  for (int32_t i = 0; i < 40; ++i) {
    // Divided by the count of 10 the mean of feature i is i. The variance is (100 * i * i + 50) /
    // 10 - i * i = 9 * i * i + 5, which is positive for every i, including 0.
    statistics(0, i) = 10.0 * i;
    statistics(1, i) = 100.0 * i * i + 50.0;
  }
  statistics(0, 40) = 10.0;
  const std::string good = root_.at("/d41.bin");
  WriteBinaryStatistics(good, statistics);
  NormOptions options;
  options.adapt = false;
  options.dimension = 40;
  options.statistics = good;
  auto node = BuildNorm(options);
  auto& norm = dynamic_cast<NodeChannelNorm&>(*node);
  EXPECT_FLOAT_EQ(norm.WindowCount(), 10.0f);
  EXPECT_FLOAT_EQ(norm.CurrentMeans()(0, 3), 3.0f);

  const std::string narrow = root_.at("/d40.bin");
  // Cutting the last column removes the count. The 41 in the expected text is the configured 40
  // features plus that column.
  WriteBinaryStatistics(narrow, kaldi::Matrix<double>(statistics.Range(0, 2, 0, 40)));
  options.statistics = narrow;
  // This builder is made by hand because the test asks it afterwards whether it counts as
  // configured, and BuildNorm would not give it back.
  NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("N"));
  EXPECT_EQ(ThrownText<node::ConfigException>([&] { builder.Configure(*NormConfig(options)); }),
            "Error occurred while configuring node 'N': There are inconsistent dimensions in NodeChannelNorm between "
            "the initial statistics file (40) and the dimension parameter (41).");
  EXPECT_FALSE(builder.IsConfigured());

  const std::string oneRow = root_.at("/one.bin");
  WriteBinaryStatistics(oneRow, kaldi::Matrix<double>(statistics.Range(0, 1, 0, 41)));
  options.statistics = oneRow;
  EXPECT_TRUE(Contains(ThrownText<node::ConfigException>([&] { BuildNorm(options); }),
                       "The initial statistics file holds 1 rows, but needs two"));

  // Two exception types are in play: a file that exists but cannot be parsed raises
  // node::ConfigException, while a path that does not exist raises config::ConfigException, naming
  // the member.
  options.statistics = root_.writeFile("/garbage.txt", "[ 1 2 x");
  EXPECT_TRUE(Contains(ThrownText<node::ConfigException>([&] { BuildNorm(options); }),
                       "The data cannot be read from mean_and_var_stats_file_path: "));
  options.statistics = root_.at("/missing.bin");
  EXPECT_TRUE(Contains(ThrownText<config::ConfigException>([&] { BuildNorm(options); }), "mean_and_var_stats_file_path"));
}

// The count is 10 with sums 20 and 40. Trimming to 4 frames multiplies count and sums by 4 / 10,
// so the second sum drops from 40 to 16. The mean is 4 either way, since 40 / 10 equals 16 / 4.
TEST_F(NodeChannelNormFiles, TrimmedInitialStatistics) {
  kaldi::Matrix<double> statistics(2, 3);
  statistics(0, 0) = 20;
  statistics(0, 1) = 40;
  statistics(0, 2) = 10;
  statistics(1, 0) = 100;
  statistics(1, 1) = 400;
  const std::string file = root_.at("/s.bin");
  WriteBinaryStatistics(file, statistics);
  NormOptions options;
  options.statistics = file;
  options.trimFrames = 4;
  auto node = BuildNorm(options);
  auto& norm = dynamic_cast<NodeChannelNorm&>(*node);
  EXPECT_FLOAT_EQ(norm.WindowCount(), 4.0f);
  EXPECT_DOUBLE_EQ(norm.WindowNumFrames(), 4.0);
  EXPECT_FLOAT_EQ(norm.WindowSums()(0, 1), 16.0f);
  // The means were made before the cut.
  EXPECT_FLOAT_EQ(norm.CurrentMeans()(0, 1), 4.0f);
  // Zero is a valid cut and discards the loaded statistics, so the node starts as if it had seen
  // no frames.
  options.trimFrames = 0;
  auto cleared = BuildNorm(options);
  EXPECT_DOUBLE_EQ(dynamic_cast<NodeChannelNorm&>(*cleared).WindowNumFrames(), 0.0);
}

// Sigma acts as a standard deviation, not a variance: (5 - 1) / 2 = 2 and (10 - 2) / 4 = 2. Taking
// a square root first would give about 2.83 for the first value.
TEST_F(NodeChannelNormFiles, GlobalMeanAndSigma) {
  NormOptions options;
  options.adapt = false;
  options.mean = root_.writeFile("/mean.txt", " [ 1 2 ]\n");
  options.sigma = root_.writeFile("/sigma.txt", " [ 2 4 ]\n");
  auto node = BuildNorm(options);
  const std::vector<FramePayload> out = Process(*node, {Frame(0, {{5, 10}})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(Value(out[0], 0), 2.0f);
  EXPECT_FLOAT_EQ(Value(out[0], 1), 2.0f);

  // The mean file still has two values, so the three in this one are the only mismatch and the
  // message must name the sigma path.
  options.sigma = root_.writeFile("/sigma3.txt", " [ 2 4 8 ]\n");
  EXPECT_EQ(ThrownText<node::ConfigException>([&] { BuildNorm(options); }),
            "Error occurred while configuring node 'RavixNodeChannelNorm': The dimension of sigma_stats_file_path was "
            "3 but expecting it to be equal to the dimension 2");
}

TEST(NodeChannelNorm, FixedStatisticsReleaseEveryFrameAtOnce) {
  NormOptions options;
  options.adapt = false;
  auto node = BuildNorm(options);
  int history = 0;
  node->SetOutboundEventHandler(node::TypedEventHandler<FrameHistoryMetricsEvent>(
      "frame_history_metrics_event", [&history](FrameHistoryMetricsEvent) { ++history; }, 0));
  // Two frames are fewer than the default minFrames of 3, yet both come out at once: with fixed
  // statistics there is nothing to wait for.
  const std::vector<FramePayload> out = Process(*node, {Frame(0, {{3, -1}}), Frame(1, {{4, 2}})});
  ASSERT_EQ(out.size(), 2u);
  // Zero means and unit scales without a statistics file.
  EXPECT_FLOAT_EQ(Value(out[1], 0), 4.0f);
  // No history event is expected in this mode, in contrast to the stream window, where the same
  // handler receives two for each frame.
  EXPECT_EQ(history, 0);
}

TEST(NodeChannelNorm, StreamWindowHoldsUntilTheEnd) {
  NormOptions options;
  options.window = -1;
  options.continuous = false;
  options.minFrames = 3;
  auto node = BuildNorm(options);
  std::vector<std::pair<uint64_t, int>> history;
  node->SetOutboundEventHandler(node::TypedEventHandler<FrameHistoryMetricsEvent>(
      "frame_history_metrics_event",
      [&history](FrameHistoryMetricsEvent e) { history.emplace_back(e.frameIndex(), e.milestone()); }, 0));
  // Four frames already exceed the minimum of 3. The empty result shows that this window waits for
  // the end and not for the minimum.
  EXPECT_TRUE(Process(*node, {Frame(0, {{1, 10}}), Frame(1, {{2, 20}}), Frame(2, {{3, 30}}), Frame(3, {{4, 40}})}).empty());
  const std::vector<FramePayload> out = Finish(*node, node::ProcessingMode::kEndOfUtterance);
  ASSERT_EQ(out.size(), 4u);
  // Mean 2.5, unbiased variances 5/3 and 500/3 (the latter clamped to 100).
  EXPECT_NEAR(Value(out[0], 0), -1.5 / std::sqrt(5.0 / 3.0), 1e-5);
  // The second feature has mean 25, so the last frame is 40 - 25 = 15 above it. Its variance of
  // about 166.7 is cut to maxVariance, 100, whose root is the divisor 10.
  EXPECT_NEAR(Value(out[3], 1), 15.0 / 10.0, 1e-5);
  // Four frames at two milestones make eight events. Entry 4 is frame 0 again, now with milestone
  // 1, so the events of milestone 0 fill the first half.
  EXPECT_EQ(history.size(), 8u);
  EXPECT_EQ(history[0], (std::pair<uint64_t, int>(0, 0)));
  EXPECT_EQ(history[4], (std::pair<uint64_t, int>(0, 1)));
  // The statistics are gone for the next stream.
  EXPECT_DOUBLE_EQ(dynamic_cast<NodeChannelNorm&>(*node).WindowNumFrames(), 0.0);
}

TEST(NodeChannelNorm, StreamTrimKeepsTheLastFrames) {
  NormOptions options;
  options.window = -1;
  options.continuous = false;
  options.trimFrames = 2;
  auto node = BuildNorm(options);
  Process(*node, {Frame(0, {{1, 1}}), Frame(1, {{2, 1}}), Frame(2, {{3, 1}}), Frame(3, {{4, 1}}), Frame(4, {{5, 1}})});
  EXPECT_EQ(Finish(*node).size(), 5u);
  auto& norm = dynamic_cast<NodeChannelNorm&>(*node);
  // The end of the stream leaves two frames' worth of statistics here, where the test above,
  // without a trim, finds none.
  EXPECT_DOUBLE_EQ(norm.WindowNumFrames(), 2.0);
  EXPECT_FLOAT_EQ(norm.WindowCount(), 2.0f);
  // The cut scales the totals and does not pick out frames: the sum 1 + 2 + 3 + 4 + 5 = 15 becomes
  // 15 * 2 / 5 = 6. Adding only the last two frames would give 9.
  EXPECT_FLOAT_EQ(norm.WindowSums()(0, 0), 6.0f);
}

TEST(NodeChannelNorm, InfiniteWindowReleasesOnceEnoughFramesArrived) {
  NormOptions options;
  auto node = BuildNorm(options);
  // Packets carry one frame apiece so that the test can see which arrival releases the held ones.
  EXPECT_TRUE(Process(*node, {Frame(0, {{1, 0}})}).empty());
  EXPECT_TRUE(Process(*node, {Frame(1, {{2, 0}})}).empty());
  std::vector<FramePayload> out = Process(*node, {Frame(2, {{3, 0}})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].frameIndex(), 0);
  // All three with the statistics of the third: mean 2, variance 1.
  EXPECT_NEAR(Value(out[0], 0), -1.0, 1e-6);
  EXPECT_NEAR(Value(out[2], 0), 1.0, 1e-6);
  // Once the minimum has been reached nothing is held any more, so the fourth frame comes out
  // alone and the first three are not sent again.
  out = Process(*node, {Frame(3, {{4, 0}})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frameIndex(), 3);
}

TEST(NodeChannelNorm, SilentFramesDoNotCountAndReleaseHeldFramesEarly) {
  NormOptions options;
  auto node = BuildNorm(options);
  EXPECT_TRUE(Process(*node, {Frame(0, {{1, 0}})}).empty());
  // The silent frame pushes out the held one although only one frame has been counted and three
  // are required.
  const std::vector<FramePayload> out = Process(*node, {Frame(1, {{0, 0}}, true)});
  ASSERT_EQ(out.size(), 2u);
  // Released as they came.
  EXPECT_FLOAT_EQ(Value(out[0], 0), 1.0f);
  // Still 1 after two frames: the silent one left the statistics untouched.
  EXPECT_DOUBLE_EQ(dynamic_cast<NodeChannelNorm&>(*node).WindowNumFrames(), 1.0);
}

TEST(NodeChannelNorm, DecayAndTheEmittedModel) {
  NormOptions options;
  options.minFrames = 2;
  options.decayWeight = 0.5;
  auto node = BuildNorm(options);
  Process(*node, {Frame(0, {{2, 4}}), Frame(1, {{4, 8}}), Frame(2, {{6, 12}})});
  auto& norm = dynamic_cast<NodeChannelNorm&>(*node);
  // Two frames plainly, then the third weighted by one half: sums relative
  // to one frame.
  EXPECT_FLOAT_EQ(norm.WindowCount(), 1.0f);
  // The first two frames have the mean (2 + 4) / 2 = 3, which is weighted by 0.5, and the third
  // frame's 6 gets the other half, making 4.5.
  EXPECT_FLOAT_EQ(norm.WindowSums()(0, 0), 0.5f * 3 + 0.5f * 6);
  // The number of frames seen is kept apart from the weighted count, which is 1 here. The emitted
  // model needs it to get back to full totals.
  EXPECT_DOUBLE_EQ(norm.WindowNumFrames(), 3.0);

  std::vector<ChannelNormState> emitted;
  node->SetOutboundEventHandler(node::TypedEventHandler<ChannelNormState>(
      "emit_mutable_model", [&emitted](ChannelNormState s) { emitted.push_back(s); }, 0));
  // The trigger does not need a payload: a null packet is accepted here, and the next test sends
  // an int instead.
  node->GetInboundEventHandler("trigger_mutable_model_emission")(std::unique_ptr<node::Packet>());
  ASSERT_EQ(emitted.size(), 1u);
  // The emitted state is scaled back from one frame to the three seen: count 3 and sum 3 * 4.5 =
  // 13.5.
  EXPECT_FLOAT_EQ(emitted[0].count, 3.0f);
  EXPECT_FLOAT_EQ(emitted[0].sums(0), 3.0f * 4.5f);
  // The member lists hold addresses. The state has been copied into the vector, so the copy must
  // answer with its own fields and not with those of the object it came from.
  EXPECT_EQ(emitted[0].ScalarMembers()[0], &emitted[0].count);
  EXPECT_EQ(emitted[0].VectorMembers()[1], &emitted[0].sumsOfSquares);
}

TEST(NodeChannelNorm, MutableModelsOutAndBack) {
  NormOptions options;
  options.channels = 2;
  auto source = BuildNorm(options);
  Process(*source, {Frame(0, {{1, 2}, {1, 2}}), Frame(1, {{3, 6}, {3, 6}}), Frame(2, {{5, 4}, {5, 4}})});
  std::vector<ChannelNormState> emitted;
  source->SetOutboundEventHandler(node::TypedEventHandler<ChannelNormState>(
      "emit_mutable_model", [&emitted](ChannelNormState s) { emitted.push_back(s); }, 0));
  source->GetInboundEventHandler("trigger_mutable_model_emission")(
      std::unique_ptr<node::Packet>(node::MakePacket<int>(1)));
  ASSERT_EQ(emitted.size(), 1u);
  // The channels' statistics are joined end to end, so two channels of two values give four. The
  // count is given once and not per channel.
  ASSERT_EQ(emitted[0].sums.Dim(), 4);
  EXPECT_FLOAT_EQ(emitted[0].count, 3.0f);

  // Another node takes one channel's statistics and carries on from them.
  auto target = BuildNorm(options);
  // Range(0, 2) takes the first channel out of the joined vectors. The handler expects statistics
  // of a single channel's dimension, as the refusal of the full state further down shows.
  ChannelNormState one(kaldi::Vector<float>(emitted[0].sums.Range(0, 2)),
                       kaldi::Vector<float>(emitted[0].sumsOfSquares.Range(0, 2)), emitted[0].count);
  node::EventHandler& set = target->GetInboundEventHandler("set_mutable_model");
  set(std::unique_ptr<node::Packet>(node::MakePacket<ChannelNormState>(one)));
  auto& norm = dynamic_cast<NodeChannelNorm&>(*target);
  EXPECT_DOUBLE_EQ(norm.WindowNumFrames(), 3.0);
  // Channel 1 has the mean 9 / 3 = 3 although only one channel's statistics were handed in: they
  // are applied to both channels.
  EXPECT_FLOAT_EQ(norm.CurrentMeans()(1, 0), 3.0f);
  const std::vector<FramePayload> out = Process(*target, {Frame(3, {{3, 4}, {3, 4}})});
  // The three frames taken over already satisfy minFrames, so the first frame of this node is
  // released at once. The value 3 leaves the mean at 12 / 4 = 3, hence an output of 0.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(Value(out[0], 0, 1), 0.0, 1e-6);

  const std::string prefix = "NodeChannelNorm could not set mutable model: ";
  EXPECT_EQ(ThrownText<node::InputException>([&] { set(std::unique_ptr<node::Packet>()); }),
            prefix + "Inbound event packet cannot be nullptr");
  EXPECT_EQ(ThrownText<node::InputException>([&] {
              set(std::unique_ptr<node::Packet>(node::MakePacket<ChannelNormState>(std::vector<ChannelNormState>{one, one})));
            }),
            prefix + "Expecting inbound event packet size of 1, but received 2");
  EXPECT_EQ(ThrownText<node::InputException>([&] {
              set(std::unique_ptr<node::Packet>(node::MakePacket<ChannelNormState>(emitted[0])));
            }),
            prefix + "Window sums dimension from the mutable model was 4 but the expected dimension is 2");
  // The sums are valid here and only the squares have the wrong dimension, so the check on the
  // sums passes and the second one is reached.
  ChannelNormState squares(one.sums, kaldi::Vector<float>(3), 1);
  EXPECT_EQ(ThrownText<node::InputException>(
                [&] { set(std::unique_ptr<node::Packet>(node::MakePacket<ChannelNormState>(squares))); }),
            prefix + "Window sum of sqaures dimension from the mutable model was 3 but the expected dimension is 2");

  // With no outbound handler set, emission throws instead of dropping the model, so a caller must
  // register the handler before sending the trigger.
  auto silent = BuildNorm(options);
  EXPECT_TRUE(Contains(ThrownText<node::HandlerException>([&] {
                         silent->GetInboundEventHandler("trigger_mutable_model_emission")(std::unique_ptr<node::Packet>());
                       }),
                       "The Node 'NodeChannelNorm' is trying to trigger event 'emit_mutable_model' but failed because "
                       "Event function is not set."));
}

TEST(NodeChannelNorm, OutOfBoundsReportsOnAMovedClock) {
  auto clock = std::make_shared<ManualClock>();
  NormOptions options;
  // One frame is enough, so the limits are tested from the first frame on. Its mean of 5 lies
  // outside -1 to 1.
  options.minFrames = 1;
  options.lower = {-1, -1};
  options.upper = {1, 1};
  auto node = BuildNorm(options, clock);
  std::vector<FeatureOutOfBoundsEvent> events;
  node->SetOutboundEventHandler(node::TypedEventHandler<FeatureOutOfBoundsEvent>(
      "out_of_bounds_cms_event", [&events](FeatureOutOfBoundsEvent e) { events.push_back(e); }, 0));
  auto& norm = dynamic_cast<NodeChannelNorm&>(*node);
  Process(*node, {Frame(0, {{5, 0}}), Frame(1, {{5, 0}})});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].report);
  EXPECT_EQ(events[0].sampleIndex, 400u);
  EXPECT_EQ(events[0].kind, OutOfBoundsFeatureType::CMS);
  EXPECT_EQ(events[0].data->at("means"), (std::vector<float>{5, 0}));
  EXPECT_EQ(events[0].data->at("windowNumFrames"), std::vector<float>{1});
  EXPECT_EQ(events[0].data->count("scales"), 1u);
  // Within the same second the event goes out unfilled.
  EXPECT_FALSE(events[1].report);
  EXPECT_FALSE(events[1].data);
  // The count covers events that went out unfilled too, so it is 2 although only one carried a
  // report.
  EXPECT_EQ(norm.OutOfBoundsCount(), 2);
  // One nanosecond is missing to a full second since the last filled event. Elapsed time is judged
  // in whole seconds, so this still counts as 0 and the event stays unfilled.
  clock->now += 999999999;
  Process(*node, {Frame(2, {{5, 0}})});
  EXPECT_FALSE(events.back().report);
  clock->now += 1;
  Process(*node, {Frame(3, {{5, 0}})});
  EXPECT_TRUE(events.back().report);
  EXPECT_EQ(events.back().sampleIndex, 400u + 3 * 160);
  // Back in bounds (the mean of five frames is 0): no event, the count
  // starts again.
  Process(*node, {Frame(4, {{-20, 0}})});
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(norm.OutOfBoundsCount(), 0);

  // A timeout of one minute is 60 whole seconds.
  options.timeoutMinutes = 1;
  // This second node reads the same clock but has a reporting interval of its own: its first frame
  // is reported at once, however recently the other node reported.
  auto slow = BuildNorm(options, clock);
  std::vector<bool> reports;
  slow->SetOutboundEventHandler(node::TypedEventHandler<FeatureOutOfBoundsEvent>(
      "out_of_bounds_cms_event", [&reports](FeatureOutOfBoundsEvent e) { reports.push_back(e.report); }, 0));
  Process(*slow, {Frame(0, {{5, 0}})});
  // Exactly 60 s is not enough, because the elapsed whole seconds must exceed the timeout; 61 do.
  // The same rule with timeout 0 explains why one full second sufficed above.
  clock->now += 60 * 1000000000LL;
  Process(*slow, {Frame(1, {{5, 0}})});
  clock->now += 1000000000LL;
  Process(*slow, {Frame(2, {{5, 0}})});
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST(NodeChannelNorm, SavedHistoryAndDynamicResets) {
  NormOptions options;
  options.minFrames = 2;
  options.saveHistory = true;
  options.dynamicReset = true;
  auto node = BuildNorm(options);
  std::vector<SaveChannelHistoryEvent> saved;
  node->SetOutboundEventHandler(node::TypedEventHandler<SaveChannelHistoryEvent>(
      "save_channel_history_event", [&saved](SaveChannelHistoryEvent e) { saved.push_back(e); }, 0));
  Process(*node, {Frame(0, {{1, 2}}), Frame(1, {{3, 4}})});
  // History is saved for frame 0 as well, although it is still held back when it arrives. The
  // second event carries the running totals: count 2 and 2 + 4 = 6 for the second value.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].frameIndex, 0u);
  EXPECT_FLOAT_EQ(saved[1].windowCount, 2.0f);
  EXPECT_FLOAT_EQ(saved[1].windowSums(1), 6.0f);
  FramePayload reset = Frame(2, {{5, 6}});
  // The mark applies to one feature type and takes effect with dynamicReset on. The statistics are
  // cleared before this frame is added, so the count afterwards is 1 and not 3.
  reset.markFeatureForReset(kDefault);
  Process(*node, {reset});
  EXPECT_DOUBLE_EQ(dynamic_cast<NodeChannelNorm&>(*node).WindowNumFrames(), 1.0);
}

TEST(NodeChannelNorm, ProcessingErrors) {
  auto node = BuildNorm(NormOptions());
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { Process(*node, {Frame(0, {{1, 2}, {3, 4}})}); }),
            "There is mismatch in channel count between node configuration (1) and payload (2).");
  EXPECT_EQ(ThrownText<node::InputException>([&] { node->ProcessStreamData(nullptr, node::ProcessingMode::kNormal); }),
            "Input data is empty");
  EXPECT_TRUE(Contains(ThrownText<node::ComputeException>([&] { Process(*node, {Frame(0, {{1, 2, 3}})}); }),
                       "has a feature of 3 values"));
  // An unknown mode with no data returns null, whereas the same null in normal mode raises an
  // error.
  EXPECT_EQ(node->ProcessStreamData(nullptr, static_cast<node::ProcessingMode>(3)), nullptr);
}

// One refused configuration: what changes and the text the error carries.
struct RefusalCase {
  const char* name;
  // Receives a fresh set of defaults, so a case states only what it breaks and the cases do not
  // influence one another.
  std::function<void(NormOptions&)> change;
  const char* message;
};

TEST(NodeChannelNorm, BuildChecksAndSchemaRefusals) {
  // The messages are matched as substrings, so a case may quote only the telling part. The
  // zero-decay case uses -0.5 because NormConfig leaves a weight of exactly 0 out and the check
  // would not be reached.
  const RefusalCase cases[] = {
      {"decay with the stream window", [](NormOptions& o) { o.decayWeight = 0.5; o.window = -1; },
       "Error occurred while configuring node 'NodeChannelNorm': a CMVN statistics decay rate "
       "(current_frame_decay_weight) is not supported for window sizes that are not 2147483647"},
      {"decay without adaptation", [](NormOptions& o) { o.decayWeight = 0.5; o.adapt = false; },
       "adapt_norm_stats is disabled, which means that current_frame_decay_weight cannot be set."},
      {"no frames to estimate from", [](NormOptions& o) { o.minFrames = 0; },
       "min_num_frame_threshold must be at least 1 or there is no data to estimate means/variances"},
      {"zero decay", [](NormOptions& o) { o.decayWeight = -0.5; },
       "The decay weight cannot be negative, and 0.0 is equivalent to no-decay"},
      {"variances crossed", [](NormOptions& o) { o.minVariance = 5; o.maxVariance = 2; },
       "mean_and_var_max_variance (2) must be >= than mean_and_var_min_variance (5)"},
      {"window size", [](NormOptions& o) { o.window = 100; }, "norm_window_size"},
      {"limits of another dimension", [](NormOptions& o) { o.lower = {0}; o.upper = {1, 1}; },
       "The dimension of lower CMS limit was 1 but expecting it to be equal to the dimension 2"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    NormOptions options;
    c.change(options);
    NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("NodeChannelNorm"));
    std::string text;
    // Some refusals come from the schema and others from the node's own checks, with different
    // exception types. Both steps are therefore run in one block and the common base class is
    // caught.
    try {
      builder.Configure(*NormConfig(options));
      builder.Build();
      // If nothing is thrown, this text takes the place of the error, so the comparison fails and
      // says why.
      text = "nothing thrown";
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_TRUE(Contains(text, c.message)) << text;
  }

  NormOptions beam;
  auto config = NormConfig(beam);
  // NormOptions has no field for this member, so it is put into the finished configuration. With
  // one channel the valid numbers run from 0 to 0, which makes 1 the first one refused.
  config->MutableObject().MutableMembers()["beamformed_channel"] = std::make_unique<ConfigData>(1LL, -1, -1);
  NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("N"));
  EXPECT_TRUE(Contains(ThrownText<config::ConfigException>([&] { builder.Configure(*config); }),
                       "must be a valid channel (between 0 and 0, specified in channel_count)"));
  // A new configuration is needed: the old one still holds the bad beamformed channel, which could
  // be refused before the feature type is looked at. The builder itself is reused after its failed
  // attempt.
  config = NormConfig(beam);
  config->MutableObject().MutableMembers()["feature_config"] =
      ConfigDataBuilder::MakeObject("MFCC").WithMember("feature_dimensions", 2LL).Build();
  EXPECT_TRUE(Contains(ThrownText<config::ConfigException>([&] { builder.Configure(*config); }),
                       "Feature type must be one of the LFBE, STFT, or DEFAULT"));
}

TEST(NodeChannelNorm, FeatureDimensionsByFeatureType) {
  // Replaces the default feature_config and reads the dimension after Configure() alone; no node
  // has to be built for it.
  auto dimension = [](std::unique_ptr<ConfigData> feature) {
    auto config = NormConfig(NormOptions());
    config->MutableObject().MutableMembers()["feature_config"] = std::move(feature);
    NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("N"));
    builder.Configure(*config);
    return builder.Config().featureDimension;
  };
  // The 64 bins and one energy value make 65.
  EXPECT_EQ(dimension(ConfigDataBuilder::MakeObject("LFBE").WithMember("use_energy", true).WithMember("num_bins", 64LL).Build()),
            65);
  // A frame of 25 ms at 16 kHz has 400 samples, rounded up to 512. That gives 512 / 2 + 1 = 257
  // bins, and leaving out the DC bin while keeping the Nyquist bin makes 256.
  EXPECT_EQ(dimension(ConfigDataBuilder::MakeObject("STFT")
                          .WithMember("use_nyquist_bin", true)
                          .WithMember("use_dc_bin", false)
                          .WithMember("round_to_power_of_two", true)
                          .WithMember("frame_length_milli", 25.0)
                          .WithMember("sample_rate", 16000LL)
                          .WithMember("stft_feature_type", std::string("POWER"))
                          .Build()),
            256);
}

}  // namespace
}  // namespace node_test
}  // namespace ravix
