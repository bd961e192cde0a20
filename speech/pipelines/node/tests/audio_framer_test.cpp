// The audio framer on sox-made audio beside numpy's windows: push sizes,
// two channels, digital silence, amplitudes, the ending modes, the error
// texts, both schemas and the legacy chain of files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "port/testing/temp_root.h"
#include "ravix/node/audio_framer.h"
#include "ravixconf/Platform.h"

namespace ravix {
namespace node_test {
namespace {

using node_audio_framer::NodeAudioFramer;
using node_audio_framer::NodeBuilderAudioFramer;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The keys under which the tests fetch a frame's samples. They have to equal the keys the framer
// derives from the configured "LFBE" and "STFT" entries, or channelFrame finds nothing.
const FeatureTypeT kLfbe(FeatureKind::LFBE, 20, false);
const FeatureTypeT kStft(FeatureKind::STFT, 0, false);

// One element of per_featuretype_array. The defaults form a valid entry, so a test changes just
// the setting it is about.
struct FeatureEntry {
  std::string type = "LFBE";
  bool useEnergy = true;
  bool useRawEnergy = true;
  double preemphasis = 0.97;
  bool removeDc = true;
  bool roundToPowerOfTwo = true;
  std::string window;  // the node-wide window when empty
};

// Settings for the whole node. The defaults give 16000 * 25 / 1000 = 400 samples per frame and a
// shift of 160. Rounded up to a power of two, the window has 512 values. Much of the arithmetic in
// the tests below starts from these numbers.
struct FramerOptions {
  long long channels = 1;
  double lengthMs = 25.0;
  double shiftMs = 10.0;
  long long rate = 16000;
  std::string window = "povey";
  bool maxAbsAmplitude = false;
  bool energyFeature = false;
  bool alwaysEnergy = false;
  long long minSilence = 20;
  std::vector<FeatureEntry> entries = {FeatureEntry()};
};

// Writes the options as a configuration in the node's own layout. Nothing is checked here, so a
// test can pass values that the schema must refuse.
std::unique_ptr<ConfigData> FramerConfig(const FramerOptions& o) {
  std::vector<std::unique_ptr<ConfigData>> entries;
  for (const FeatureEntry& e : o.entries) {
    auto entry = ConfigDataBuilder::MakeObject("per_featuretype_config");
    entry.WithMember("feature_type", e.type)
        .WithMember("use_energy", e.useEnergy)
        .WithMember("use_raw_energy", e.useRawEnergy)
        .WithMember("preemphasis_coefficient", e.preemphasis)
        .WithMember("remove_dc_offset", e.removeDc)
        .WithMember("round_to_power_of_two", e.roundToPowerOfTwo);
    // Left out when empty, because the absence of the member is what makes the node-wide window
    // apply.
    if (!e.window.empty()) entry.WithMember("window_type", e.window);
    entries.push_back(entry.Build());
  }
  return ConfigDataBuilder::MakeObject("node_audio_framer")
      .WithMember("channel_count", o.channels)
      .WithMember("frame_length_ms", o.lengthMs)
      .WithMember("frame_shift_ms", o.shiftMs)
      .WithMember("sample_frequency_hz", o.rate)
      .WithMember("window_type", o.window)
      .WithMember("use_max_abs_amplitude", o.maxAbsAmplitude)
      .WithMember("always_compute_energy", o.alwaysEnergy)
      .WithMember("use_energy_feature", o.energyFeature)
      .WithMember("min_samples_for_frame_silence", o.minSilence)
      .WithMember("per_featuretype_array", Array(std::move(entries)))
      .Build();
}

// Goes through the real builder, so schema validation and the hand-over of emitters are part of
// each test. The builder is gone on return; the node has to work without it.
std::unique_ptr<node::Node> BuildFramer(const FramerOptions& options) {
  NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("NodeAudioFramer"));
  builder.Configure(*FramerConfig(options));
  return builder.Build();
}

// Relative to the largest value of the reference row.
double RowDifference(const kaldi::VectorBase<float>& ours, const kaldi::Matrix<double>& reference, int32_t row) {
  // A wrong dimension becomes an infinite difference, which fails any finite bound and avoids
  // reading past the shorter row.
  if (ours.Dim() != reference.NumCols()) return INFINITY;
  // Starting at 1.0 avoids a division by zero for silent rows and leaves rows of tiny values with
  // an absolute comparison.
  double largest = 1.0;
  for (int32_t i = 0; i < reference.NumCols(); ++i) largest = std::max(largest, std::fabs(reference(row, i)));
  return LargestDifference(ours, reference, row) / largest;
}

// Expects the energies in row 0 with one column per frame. The tolerance is 1e-4 absolute up to
// magnitude 1 and relative above it: an expected 20 allows 0.002.
void ExpectEnergies(const std::vector<FramePayload>& frames, const kaldi::Matrix<double>& energies, int32_t channel) {
  ASSERT_EQ(static_cast<int32_t>(frames.size()), energies.NumCols());
  for (size_t f = 0; f < frames.size(); ++f) {
    const double expected = energies(0, static_cast<int32_t>(f));
    // An all-zero frame has no finite energy; its value is Kaldi's affair.
    if (!std::isfinite(expected)) continue;
    EXPECT_NEAR(frames[f].fftEnergy(channel), expected, 1e-4 * std::max(1.0, std::fabs(expected))) << "frame " << f;
  }
}

// Each case line holds a name, the window type, the DC removal flag, the pre-emphasis coefficient
// and the rounding flag, in that order. The name also selects the two reference files, so a new
// case needs a "win_" and an "energy_" file next to its line.
TEST(NodeAudioFramer, WindowsEqualNumpys) {
  const std::vector<short> mono = Samples("mono");
  for (const auto& c : ReferenceCases("window_cases.txt")) {
    SCOPED_TRACE(c[0]);
    FramerOptions options;
    options.window = c[1];
    options.entries[0].removeDc = c[2] == "1";
    options.entries[0].preemphasis = std::stod(c[3]);
    options.entries[0].roundToPowerOfTwo = c[4] == "1";
    auto framer = BuildFramer(options);
    const std::vector<FramePayload> frames = PushAudio(*framer, mono, 160);
    const kaldi::Matrix<double> windows = Reference("win_" + c[0]);
    ASSERT_EQ(static_cast<int32_t>(frames.size()), windows.NumRows());
    double worst = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      // Stops the test before the next line dereferences a missing feature type.
      ASSERT_TRUE(frames[f].channelFrame(kLfbe, 0));
      worst = std::max(worst, RowDifference(*frames[f].channelFrame(kLfbe, 0), windows, static_cast<int32_t>(f)));
      EXPECT_EQ(frames[f].frameIndex(), static_cast<int64_t>(f));
      // The index points at the end of the frame, not at its start: frame 0 gives 400, frame 1
      // gives 560, frame 2 gives 720.
      EXPECT_EQ(frames[f].sampleIndex(), static_cast<int64_t>(400 + 160 * f));
      EXPECT_EQ(frames[f].originMarker(), 1);
    }
    EXPECT_LT(worst, 1e-5);
    ExpectEnergies(frames, Reference("energy_" + c[0]), 0);
  }
}

// Compares the side values one by one next to operator==, so a difference in silence, amplitude or
// energy is reported by itself. The energies are compared exactly, since both runs do the same
// arithmetic on the same samples.
void ExpectSameFrames(const std::vector<FramePayload>& a, const std::vector<FramePayload>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t f = 0; f < a.size(); ++f) {
    EXPECT_TRUE(a[f] == b[f]) << "frame " << f;
    EXPECT_EQ(a[f].sampleIndex(), b[f].sampleIndex());
    EXPECT_EQ(*a[f].digitalSilence(), *b[f].digitalSilence());
    EXPECT_EQ(a[f].maxAbsAmplitude(), b[f].maxAbsAmplitude());
    for (int32_t c = 0; c < a[f].channelCount(); ++c) {
      const float x = a[f].fftEnergy(c), y = b[f].fftEnergy(c);
      // NaN is unequal to itself, so two NaN energies need a test of their own; equal infinities
      // already pass the first comparison.
      EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << "frame " << f;
    }
  }
}

// How the audio is cut into packets must not change the output. Size 1 makes a frame wait over
// many calls, 100 does not divide the frame length or the shift, and 4096 yields many frames from
// one call. The run with pushes of 160, equal to the shift, serves as the reference.
TEST(NodeAudioFramer, PushSizesGiveIdenticalFrames) {
  FramerOptions options;
  options.maxAbsAmplitude = true;
  options.channels = 2;
  const std::vector<short> stereo = Samples("stereo");
  auto reference = BuildFramer(options);
  const std::vector<FramePayload> expected = PushAudio(*reference, stereo, 160, 2);
  // Without this, two empty results would count as equal and the test would pass without checking
  // anything.
  ASSERT_FALSE(expected.empty());
  for (size_t push : {1, 100, 4096}) {
    SCOPED_TRACE(push);
    auto framer = BuildFramer(options);
    ExpectSameFrames(PushAudio(*framer, stereo, push, 2), expected);
  }
}

// Each channel is compared with its own reference files, so swapped or mixed channels show up as a
// large difference. Silence is stored once per frame for both channels together.
TEST(NodeAudioFramer, TwoInterleavedChannels) {
  FramerOptions options;
  options.channels = 2;
  auto framer = BuildFramer(options);
  const std::vector<FramePayload> frames = PushAudio(*framer, Samples("stereo"), 160, 2);
  const kaldi::Matrix<double> silent = Reference("silent_stereo");
  ASSERT_EQ(static_cast<int32_t>(frames.size()), silent.NumCols());
  int32_t silentFrames = 0;
  for (int32_t c = 0; c < 2; ++c) {
    const kaldi::Matrix<double> windows = Reference("stereo_win_" + std::to_string(c));
    double worst = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      worst = std::max(worst, RowDifference(*frames[f].channelFrame(kLfbe, c), windows, static_cast<int32_t>(f)));
    }
    EXPECT_LT(worst, 1e-5) << "channel " << c;
    ExpectEnergies(frames, Reference("stereo_energy_" + std::to_string(c)), c);
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    ASSERT_TRUE(frames[f].digitalSilence());
    // The reference marks a silent frame with 1.0. The flag is an optional value, which is why its
    // presence is asserted first.
    EXPECT_EQ(*frames[f].digitalSilence(), silent(0, static_cast<int32_t>(f)) == 1.0) << "frame " << f;
    silentFrames += *frames[f].digitalSilence() ? 1 : 0;
  }
  // Silence in one channel only is not digital silence.
  EXPECT_GT(silentFrames, 0);
  // Together the two bounds prove that the recording exercises both outcomes: some frames are
  // silent in both channels, yet fewer than the mono recording has.
  EXPECT_LT(silentFrames, static_cast<int32_t>(Reference("silent_mono").Sum()));
}

TEST(NodeAudioFramer, DigitalSilenceAndAmplitudes) {
  FramerOptions options;
  options.maxAbsAmplitude = true;
  options.energyFeature = true;
  auto framer = BuildFramer(options);
  const std::vector<FramePayload> frames = PushAudio(*framer, Samples("mono"), 160);
  const kaldi::Matrix<double> silent = Reference("silent_mono");
  const kaldi::Matrix<double> amplitude = Reference("amplitude_mono");
  const kaldi::Matrix<double> decibels = Reference("amplitude_db_mono");
  ASSERT_EQ(static_cast<int32_t>(frames.size()), silent.NumCols());
  for (size_t f = 0; f < frames.size(); ++f) {
    const int32_t i = static_cast<int32_t>(f);
    EXPECT_EQ(*frames[f].digitalSilence(), silent(0, i) == 1.0) << "frame " << f;
    // Reproduces the wrap into 16 bits. The sample -32768 has magnitude 32768, which does not fit
    // int16_t; its bit pattern 0x8000 reads back as -32768. Magnitudes up to 32767 come through
    // unchanged.
    const int32_t m = static_cast<int32_t>(amplitude(0, i));
    EXPECT_EQ(frames[f].maxAbsAmplitude(), static_cast<int16_t>(static_cast<uint16_t>(m & 0xFFFF))) << "frame " << f;
    // A frame of zeros has amplitude 0, whose logarithm is minus infinity. EXPECT_NEAR cannot
    // compare infinities, so the sign and the infinity are tested instead.
    if (std::isfinite(decibels(0, i))) {
      EXPECT_NEAR(frames[f].energyDb(), decibels(0, i), 1e-4) << "frame " << f;
    } else {
      EXPECT_TRUE(std::isinf(frames[f].energyDb()) && frames[f].energyDb() < 0) << "frame " << f;
    }
  }
}

// The default minimum of 20 silent samples is met exactly in the first half and missed in the
// second.
TEST(NodeAudioFramer, SilenceNeedsTheWholeRunInEveryChannel) {
  FramerOptions options;
  options.channels = 2;
  options.entries[0].roundToPowerOfTwo = false;
  auto framer = BuildFramer(options);
  // 20 positions zero in both channels, then 19 with the second channel on.
  std::vector<short> samples(800, 5);
  // Interleaved samples put position j at 2 * j and 2 * j + 1. The 800 values are 400 positions,
  // one frame, and positions 100 to 119 are a run of exactly 20 zeros in both channels.
  for (int32_t j = 100; j < 120; ++j) samples[2 * j] = samples[2 * j + 1] = 0;
  std::vector<FramePayload> frames = PushAudio(*framer, samples, 400, 2);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(*frames[0].digitalSilence());
  // Without the reset the 240 positions kept for the next overlapping frame would still be there.
  // With 400 more that makes 640, enough for two frames, and the count of 1 below would fail.
  framer->Reset();
  // Only the second channel changes, at position 110. The first channel still has its run of 20,
  // but zeros in both channels now last 10 positions and then 9, so the frame no longer counts as
  // silent.
  samples[2 * 110 + 1] = 1;
  frames = PushAudio(*framer, samples, 400, 2);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(*frames[0].digitalSilence());
}

// Both modes are held to the same behaviour: finish the frames that are complete, discard the rest
// and start counting afresh.
TEST(NodeAudioFramer, EndingModesDropThePartialFrame) {
  for (node::ProcessingMode mode : {node::ProcessingMode::kEndOfStream, node::ProcessingMode::kEndOfUtterance}) {
    auto framer = BuildFramer(FramerOptions());
    // 100 samples wait for more; 250 more complete one frame.
    EXPECT_EQ(framer->ProcessStreamData(std::unique_ptr<node::Packet>(node::MakePacket<short>(std::vector<short>(100, 1))),
                                        node::ProcessingMode::kNormal),
              nullptr);
    // 100 waiting samples plus 400 make 500. One frame ends at 400 and the next would need 560, so
    // exactly one comes out and the remainder is dropped.
    auto out = node::PacketToTypedPacket<FramePayload>(framer->ProcessStreamData(
        std::unique_ptr<node::Packet>(node::MakePacket<short>(std::vector<short>(400, 2))), mode));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->values.size(), 1u);
    // The next stream starts again at frame 0 and sample 0.
    std::vector<FramePayload> next = PushAudio(*framer, std::vector<short>(400, 3), 400);
    // Old samples would yield more than one frame here, and counters left running would give a
    // higher frame or sample index.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].frameIndex(), 0);
    EXPECT_EQ(next[0].sampleIndex(), 400);
    // With an ending mode a null packet is allowed and simply ends the stream, whereas in normal
    // mode it is an error.
    EXPECT_EQ(framer->ProcessStreamData(nullptr, mode), nullptr);
    // 399 samples are one short of a frame, so even a single sample left from the previous stream
    // would produce output and fail this.
    EXPECT_TRUE(PushAudio(*framer, std::vector<short>(399, 3), 399).empty());
  }
}

// The texts are compared in full, so rewording an error in the framer means changing it here too.
// A null packet and a packet without samples are separate errors with separate texts.
TEST(NodeAudioFramer, ErrorTexts) {
  auto framer = BuildFramer(FramerOptions());
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { framer->ProcessStreamData(nullptr, node::ProcessingMode::kNormal); }),
            "Received null packet pointer");
  EXPECT_EQ(ThrownText<node::ComputeException>([&] {
              framer->ProcessStreamData(std::unique_ptr<node::Packet>(node::MakePacket<short>(std::vector<short>())),
                                        node::ProcessingMode::kNormal);
            }),
            "Received null pointer in packet or count == 0");

  // 401 samples over 2 channels leave 1 over, which the message has to report.
  FramerOptions two;
  two.channels = 2;
  auto stereo = BuildFramer(two);
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { PushAudio(*stereo, std::vector<short>(401, 1), 401); }),
            "Expected total number of audio samples to be divisible by channel count. Received 401 samples when "
            "channel count is 2. (1 leftover samples)");

  // The first entry pads its window to 512 values while the second keeps 400. The schema accepts
  // the mixture, so the disagreement appears when the first frame is computed.
  FramerOptions mixed;
  mixed.entries = {FeatureEntry(), FeatureEntry()};
  mixed.entries[1].type = "STFT";
  mixed.entries[1].roundToPowerOfTwo = false;
  auto disagreeing = BuildFramer(mixed);
  const std::string text =
      ThrownText<node::ComputeException>([&] { PushAudio(*disagreeing, std::vector<short>(400, 1), 400); });
  // Either order is accepted, because the test does not depend on which feature type is computed
  // first.
  EXPECT_TRUE(text == "Window dimension of result returned from Kaldi (400) disagrees with previously returned "
                      "dimension (512)" ||
              text == "Window dimension of result returned from Kaldi (512) disagrees with previously returned "
                      "dimension (400)")
      << text;
}

// Exercises a side port: a pair sent to "sample_index" comes back on "frame_index" as a triple,
// the pair followed by the frame index.
TEST(NodeAudioFramer, SampleIndexAnswersWithTheFrameIndex) {
  auto framer = BuildFramer(FramerOptions());
  std::vector<std::array<uint64_t, 3>> answers;
  framer->SetOutboundEventHandler(node::TypedEventHandler<std::array<uint64_t, 3>>(
      "frame_index", [&answers](std::array<uint64_t, 3> triple) { answers.push_back(triple); }, 0));
  // The returned handler belongs to the framer, so the reference is good just while the framer
  // lives.
  node::EventHandler& sampleIndex = framer->GetInboundEventHandler("sample_index");
  sampleIndex(std::unique_ptr<node::Packet>(node::MakePacket<std::array<uint64_t, 2>>(
      std::vector<std::array<uint64_t, 2>>{{16000, 7}, {1, 1}})));
  sampleIndex(std::unique_ptr<node::Packet>(node::MakePacket<std::array<uint64_t, 2>>(
      std::vector<std::array<uint64_t, 2>>())));
  ASSERT_EQ(answers.size(), 1u);
  // Sample 16000 divided by the shift of 160 is frame 100. The pair {1, 1} in the same packet and
  // the later empty packet add no answer of their own.
  EXPECT_EQ(answers[0], (std::array<uint64_t, 3>{16000, 7, 100}));
  // An empty packet is ignored, but a null one is refused.
  EXPECT_TRUE(Contains(ThrownText<node::InputException>([&] { sampleIndex(std::unique_ptr<node::Packet>()); }),
                       "received a null event"));
  // Calls the implementation directly, because Node::SetOutboundEventHandler would reject the port
  // "x" during its lookup and throw a different text before this one is reached.
  auto& impl = dynamic_cast<NodeAudioFramer&>(*framer).Impl();
  EXPECT_EQ(ThrownText<node::HandlerException>([&] {
              impl.SetNodeOutboundEventHandler(node::TypedEventHandler<int>("x", [](int) {}, 0), "x");
            }),
            "Trying to set Outbound EventHandler, but Node 'NodeAudioFramer' does not support 'x'.");
}

// The first entry names its own window and the second leaves it empty, so one frame shows the
// override and the fallback side by side. "HAMMING" and "stft" also check that the case of the
// letters does not matter.
TEST(NodeAudioFramer, ElementWindowsOverrideTheNodeWindow) {
  FramerOptions options;
  options.window = "rectangular";
  options.entries = {FeatureEntry(), FeatureEntry()};
  for (FeatureEntry& entry : options.entries) {
    // Removing the mean would turn a constant frame into zeros, and pre-emphasis would scale it,
    // so both are off to leave the bare window visible.
    entry.removeDc = false;
    entry.preemphasis = 0.0;
  }
  options.entries[0].window = "HAMMING";
  options.entries[1].type = "stft";
  // A constant frame shows each type's window itself.
  auto framer = BuildFramer(options);
  const std::vector<FramePayload> frames = PushAudio(*framer, std::vector<short>(400, 1000), 400);
  ASSERT_EQ(frames.size(), 1u);
  const auto hamming = frames[0].channelFrame(kLfbe, 0);
  const auto rectangular = frames[0].channelFrame(kStft, 0);
  ASSERT_TRUE(hamming && rectangular);
  for (int32_t i : {0, 100, 200, 399}) {
    // The Hamming formula over 400 points, scaled by the constant 1000: both ends give 1000 *
    // (0.54 - 0.46) = 80, and the middle comes close to 1000.
    EXPECT_NEAR((*hamming)(i), 1000 * (0.54 - 0.46 * std::cos(2 * M_PI * i / 399)), 1e-2) << i;
    EXPECT_FLOAT_EQ((*rectangular)(i), 1000.0f) << i;
  }
  // Values from 400 to 511 are padding up to the power of two, so the last one is zero even with a
  // rectangular window.
  EXPECT_EQ((*rectangular)(511), 0.0f);
}

// One refusal of the node schema per case: the message part it must carry.
struct SchemaCase {
  const char* name;
  // Applied to default options, which are valid, so the refusal comes from this one change.
  std::function<void(FramerOptions&)> change;
  const char* message;
};

TEST(NodeAudioFramer, NodeSchemaRefusals) {
  // The figures follow from the rate of 16000: 25.03 ms is 400.48 samples, 10.03 ms is 160.48 and
  // 0.05 ms is 0.8. Cases on plain ranges or names look just for the offending member, while the
  // computed conditions check the full explanation.
  const SchemaCase cases[] = {
      {"shift above length", [](FramerOptions& o) { o.shiftMs = 30; }, "Frame shift (30) must be <= frame length (25)"},
      {"fractional frame", [](FramerOptions& o) { o.lengthMs = 25.03; },
       "Number of samples in a frame 400.48 can't be fractional, it happened due to the sample rate is 16000Hz, frame "
       "length is 25.03msec. Solution: Make sure frame length * sample rate / 1000 is an integer"},
      {"shift below one sample", [](FramerOptions& o) { o.shiftMs = 0.05; },
       "Samples in Frame shift must be greater than 1! However, only 0.8 exists. It happened due to the frame shift is "
       "0.05msec, sample rate is 16000. Solution: Make sure frame shift * sample rate / 1000 > 1"},
      {"fractional shift", [](FramerOptions& o) { o.shiftMs = 10.03; },
       "Number of samples in the frame shift 160.48 can't be fractional, it happened due to the sample rate is "
       "16000Hz, frame shift is 10.03msec. Solution: Make sure frame shift * sample rate / 1000 is an integer"},
      {"no feature types", [](FramerOptions& o) { o.entries.clear(); }, "must not be empty"},
      {"a feature type twice", [](FramerOptions& o) { o.entries = {FeatureEntry(), FeatureEntry()}; },
       "feature types in array unique"},
      {"unknown feature type", [](FramerOptions& o) { o.entries[0].type = "MFCC"; }, "feature_type"},
      {"unknown window", [](FramerOptions& o) { o.window = "blackman"; }, "window_type"},
      {"no channel", [](FramerOptions& o) { o.channels = 0; }, "channel_count"},
      {"silence of no sample", [](FramerOptions& o) { o.minSilence = 0; }, "min_samples_for_frame_silence"},
      {"pre-emphasis above 1", [](FramerOptions& o) { o.entries[0].preemphasis = 1.5; }, "preemphasis_coefficient"},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.name);
    FramerOptions options;
    c.change(options);
    // A new builder for each case, so no case depends on the state another one left behind.
    NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("F"));
    const std::string text = ThrownText<config::ConfigException>([&] { builder.Configure(*FramerConfig(options)); });
    EXPECT_TRUE(Contains(text, c.message)) << text;
    // A refused configuration must not mark the builder as configured, or Build would go ahead
    // without valid settings.
    EXPECT_FALSE(builder.IsConfigured());
  }
  NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("F"));
  // Leaves out all members but one to reach the check for required properties, which FramerConfig
  // cannot do because it writes them all.
  auto missing = ConfigDataBuilder::MakeObject("node_audio_framer").WithMember("channel_count", 1LL).Build();
  EXPECT_TRUE(Contains(ThrownText<config::ConfigException>([&] { builder.Configure(*missing); }),
                       "is missing a required property"));
}

// The legacy layout: a manifest names a model whose configuration names the
// speaker-identification configuration, whose "all" section names the
// common configuration, which names the front-end configuration.
class LegacyFiles {
 public:
  // Writes the whole chain: top.json, manifest.json, sid.json, e2e.json, common.json, fe.json,
  // each naming the next. The paths inside are relative to the file that holds them, so top.json
  // says "models/manifest.json" and the others give bare names. The manifest lists the model "sid"
  // alone, so any other default makes the lookup fail.
  explicit LegacyFiles(const std::string& defaultModel = "sid") {
    // Leaves out lengths, shift, rate and silence on purpose, so the test can see the defaults of
    // the legacy layout.
    root_.writeFile("/models/fe.json", R"({
      "fe.type": "lfbe",
      "audio_analysis_config": {
        "fe.audio_analysis.window_type": "Hamming",
        "fe.audio_analysis.preemphasis_coeff": 0.5,
        "fe.use_max_abs_amplitude": true,
        "cep_config": {"fe.cep.raw_energy": 1, "fe.cep.use_energy": 1}
      }
    })");
    root_.writeFile("/models/common.json", R"({"text_independent_fe_config_filepath": "fe.json"})");
    root_.writeFile("/models/e2e.json", R"({"all": {"common_config_filepath": "common.json"}})");
    root_.writeFile("/models/sid.json", R"({"ravix_speakerid.e2e_config": "e2e.json"})");
    root_.writeFile("/models/manifest.json", R"({"default_model_name": ")" + defaultModel +
                                                 R"(", "models": {"sid": {"config_file_path": "sid.json"}}})");
    top_ = root_.writeFile("/top.json", R"({"manifest_path": "models/manifest.json"})");
  }
  const std::string& top() const { return top_; }
  // Full path of a file in the temporary tree, for tests that enter the chain lower down or
  // overwrite a link.
  std::string at(const std::string& path) const { return root_.at(path); }

 private:
  port::testing::TempRoot root_{"framer"};
  std::string top_;
};

TEST(NodeAudioFramer, LegacyLayoutThroughTheChainOfFiles) {
  LegacyFiles files;
  // The second argument selects the legacy schema; the builder, its settings and the resulting
  // node are otherwise the same.
  NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("NodeAudioFramer"), true);
  // Loading against the schema follows the chain of files, so the configuration handed to
  // Configure already holds the front-end values.
  auto config = config::Platform::GetInstance().LoadConfig(builder.GetSchema(), files.top(), "json");
  builder.Configure(*config);
  const node_audio_framer::GeneralSettings& s = builder.Settings();
  EXPECT_EQ(s.channelCount, 1);
  EXPECT_DOUBLE_EQ(s.frameLengthMs, 25.0);
  EXPECT_DOUBLE_EQ(s.frameShiftMs, 10.0);
  EXPECT_DOUBLE_EQ(s.sampleFrequency, 16000.0);
  EXPECT_EQ(s.windowType, node_audio_framer::kHamming);
  EXPECT_TRUE(s.useMaxAbsAmplitude);
  EXPECT_FALSE(s.alwaysComputeEnergy);
  // The legacy default is 200 samples, whereas the tests in the node's own layout use 20. Channel
  // count, length, shift and rate come from defaults as well.
  EXPECT_EQ(s.minSamplesForFrameSilence, 200);
  ASSERT_EQ(s.perFeatureType.size(), 1u);
  const auto& entry = s.perFeatureType.at(kLfbe);
  EXPECT_TRUE(entry.useEnergy && entry.useRawEnergy && entry.removeDcOffset);
  // The legacy layout does not pad to a power of two, so its windows keep 400 values.
  EXPECT_FALSE(entry.roundToPowerOfTwo);
  EXPECT_DOUBLE_EQ(entry.preemphasisCoefficient, 0.5);

  // The frames are those of the same settings in the node's own layout.
  FramerOptions same;
  // Repeats each legacy value that differs from the defaults of FramerOptions. Missing one, such
  // as the silence length of 200, would make the frames differ.
  same.window = "hamming";
  same.maxAbsAmplitude = true;
  same.minSilence = 200;
  same.entries[0].preemphasis = 0.5;
  same.entries[0].roundToPowerOfTwo = false;
  auto expected = BuildFramer(same);
  auto legacy = builder.Build();
  const std::vector<short> mono = Samples("mono");
  ExpectSameFrames(PushAudio(*legacy, mono, 160), PushAudio(*expected, mono, 160));

  // A value built in code is validated (and its files loaded) by the builder.
  NodeBuilderAudioFramer built(std::make_shared<node::NodeMetaData>("NodeAudioFramer"), true);
  // Enters the chain at the manifest, without top.json. There is no file for a relative path to
  // start from, so an absolute one is given. The two settings checked come from the legacy
  // defaults and from fe.json, which shows that the chain was followed.
  built.Configure(
      *ConfigDataBuilder::MakeObject("node_audio_framer").WithMember("manifest_path", files.at("/models/manifest.json")).Build());
  EXPECT_EQ(built.Settings().minSamplesForFrameSilence, 200);
  EXPECT_EQ(built.Settings().windowType, node_audio_framer::kHamming);
}

TEST(NodeAudioFramer, LegacyLayoutRefusals) {
  // The manifest names "other" as its default while its list holds "sid". The failure already
  // comes from LoadConfig, before any Configure.
  LegacyFiles files("other");
  NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("F"), true);
  const std::string text = ThrownText<config::ConfigException>(
      [&] { config::Platform::GetInstance().LoadConfig(builder.GetSchema(), files.top(), "json"); });
  EXPECT_TRUE(Contains(text, "Specified default model 'other' was attempted to be used (because an explicit "
                             "\"model_name\" was not specified in the top-level json config file), but it could not be "
                             "found in the list of models specified in the top-level manifest file under the key "
                             "\"models\""))
      << text;

  LegacyFiles fractional;
  // Replaces the last file of an otherwise good chain. The stream is a temporary, so it is flushed
  // and closed at the end of this statement, before the files are loaded.
  std::ofstream(fractional.at("/models/fe.json")) << R"({"fe.type": "LFBE", "audio_analysis_config": {
      "fe.audio_analysis.window_type": "povey", "fe.audio_analysis.frame_shift_milli": 10.03, "cep_config": {}}})";
  const std::string shift = ThrownText<config::ConfigException>(
      [&] { config::Platform::GetInstance().LoadConfig(builder.GetSchema(), fractional.top(), "json"); });
  // 16000 * 10.03 / 1000 = 160.48, so the legacy schema applies the same rule on whole samples as
  // the node's own layout.
  EXPECT_TRUE(Contains(shift, "Number of samples in the frame shift 160.48 can't be fractional")) << shift;
}

}  // namespace
}  // namespace node_test
}  // namespace ravix
