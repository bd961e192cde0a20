// The feature extractor over the framer's output: filter banks beside
// torchaudio.compliance.kaldi.fbank, STFT features beside numpy.fft.rfft,
// the criteria texts and the frame edge cases.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "ravix/node/audio_framer.h"
#include "ravix/node/feature_extractor.h"

namespace ravix {
namespace node_test {
namespace {

using node_feature_extractor::NodeBuilderFeatureExtractor;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The key under which the tests look up the extractor's results, until a storage type change moves
// them elsewhere.
const FeatureTypeT kDefault(FeatureKind::DEFAULT);

// Builds the node that feeds the extractor. At 16000 Hz a 25 ms frame is 400 samples and a 10 ms
// shift is 160; rounding to a power of two makes the frame 512. The window and pow2 given here
// must match the extractor's own settings, because it checks the length of the frames it receives.
std::unique_ptr<node::Node> Framer(const std::string& type, const std::string& window, bool pow2) {
  auto entry = ConfigDataBuilder::MakeObject("per_featuretype_config")
                   .WithMember("feature_type", type)
                   .WithMember("use_energy", false)
                   .WithMember("use_raw_energy", true)
                   .WithMember("preemphasis_coefficient", 0.97)
                   .WithMember("remove_dc_offset", true)
                   .WithMember("round_to_power_of_two", pow2)
                   .Build();
  std::vector<std::unique_ptr<ConfigData>> entries;
  // The entry is moved in with push_back because an initializer list holds const elements, from
  // which a unique_ptr can't be moved.
  entries.push_back(std::move(entry));
  auto config = ConfigDataBuilder::MakeObject("node_audio_framer")
                    .WithMember("channel_count", 1LL)
                    .WithMember("frame_length_ms", 25.0)
                    .WithMember("frame_shift_ms", 10.0)
                    .WithMember("sample_frequency_hz", 16000LL)
                    .WithMember("window_type", window)
                    .WithMember("use_max_abs_amplitude", false)
                    .WithMember("use_energy_feature", false)
                    .WithMember("per_featuretype_array", Array(std::move(entries)))
                    .Build();
  node_audio_framer::NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("NodeAudioFramer"));
  builder.Configure(*config);
  return builder.Build();
}

// Gives back the unfinished object builder, so that a test can add one more member before Build.
// With the usual arguments the result is a valid configuration, and use_energy is turned off
// because a filter bank left at its defaults is refused.
config::ConfigDataBuilder::ObjectBuilder FilterBank(const std::string& kind, long long bins, const std::string& window,
                                                    bool pow2, long long low, long long high) {
  auto object = ConfigDataBuilder::MakeObject(kind);
  object.WithMember("num_bins", bins)
      .WithMember("window_type", window)
      .WithMember("round_to_power_of_two", pow2)
      .WithMember("low_freq", low)
      .WithMember("high_freq", high)
      .WithMember("preemphasis_coeff", 0.97)
      .WithMember("use_energy", false);
  return object;
}

// Keeps the built node beside the feature dimensions announced while it was made. A vector rather
// than a single int lets a test notice a second announcement as well as a wrong value.
struct Built {
  std::unique_ptr<node::Node> node;
  std::vector<int> dimensions;
};

// The handler goes in before Configure, so an announcement made by either Configure or Build is
// recorded. It refers to the local result, so the event has to arrive before this function
// returns.
Built Extractor(const ConfigData& config) {
  Built built;
  NodeBuilderFeatureExtractor builder(std::make_shared<node::NodeMetaData>("NodeFeatureExtractor"));
  builder.SetOutboundEventHandler(
      node::TypedEventHandler<int>("feature_dimensions", [&built](int d) { built.dimensions.push_back(d); }, 0));
  builder.Configure(config);
  built.node = builder.Build();
  return built;
}

// Columns of a case are its name, the kind, the number of bins, the window, the power-of-two flag
// and the low and high frequencies. The name also selects the reference matrix, and window and
// flag go to both nodes so that they agree on the frame.
TEST(NodeFeatureExtractor, FilterBanksBesideTorchaudio) {
  const std::vector<short> mono = Samples("mono");
  for (const auto& c : ReferenceCases("fbank_cases.txt")) {
    SCOPED_TRACE(c[0]);
    const bool log = c[1] == "lfbe";
    const bool pow2 = c[4] == "1";
    const long long bins = std::stoll(c[2]);
    auto framer = Framer(log ? "LFBE" : "FBE", c[3], pow2);
    Built extractor = Extractor(*FilterBank(c[1], bins, c[3], pow2, std::stoll(c[5]), std::stoll(c[6])).Build());
    // Comparing whole vectors demands exactly one announcement, equal to the configured number of
    // bins.
    EXPECT_EQ(extractor.dimensions, std::vector<int>{static_cast<int>(bins)});
    const std::vector<FramePayload> frames = Process(*extractor.node, PushAudio(*framer, mono, 160));
    const kaldi::Matrix<double> expected = Reference("fbank_" + c[0]);
    // This must stop the test on a mismatch, since the loop below indexes frames by the
    // reference's row count.
    ASSERT_EQ(static_cast<int32_t>(frames.size()), expected.NumRows());
    // Windows are single precision (as frames hold them): a band 70 dB or
    // more below the frame's strongest carries their rounding, about 1e-8 of
    // the strongest band's amplitude; it is held to 1e-2.
    const double deep = log ? std::log(1e7) : 1e7;
    // Two maxima are kept so that the looser limit for deep bands can't hide an error in the
    // strong ones.
    double worst = 0, worstDeep = 0;
    int32_t compared = 0;
    for (int32_t f = 0; f < expected.NumRows(); ++f) {
      const FramePayload& frame = frames[static_cast<size_t>(f)];
      EXPECT_EQ(frame.currentFeatureType(), kDefault);
      EXPECT_EQ(frame.featureDimension(), bins);
      const auto feature = frame.channelFeature(kDefault, 0);
      ASSERT_TRUE(feature);
      ASSERT_EQ(feature->Dim(), expected.NumCols());
      // Zero is a sufficient start for both kinds: linear energies aren't negative, and log values
      // at or below zero are handled by the floor branch before strongest is used.
      double strongest = 0;
      for (int32_t i = 0; i < expected.NumCols(); ++i) strongest = std::max(strongest, expected(f, i));
      for (int32_t i = 0; i < expected.NumCols(); ++i) {
        const double theirs = expected(f, i);
        const double ours = (*feature)(i);
        // Below the 1.0 floor the engine's energies are the floor.
        const bool aboveFloor = log ? theirs > 0.0 : theirs > 1.0;
        // The reference has no such floor, so the expected value here is the floor itself: a
        // linear reference of 0.3 must come out as 1.0, and a log reference of -1.2 as 0.0. These
        // bins don't count as compared.
        if (!aboveFloor) {
          EXPECT_NEAR(ours, log ? 0.0 : 1.0, 1e-3) << "frame " << f << " bin " << i;
          continue;
        }
        // A small difference of natural logarithms is already a relative error, ln(1.0001) being
        // about 1e-4, so one limit serves both kinds. The division can't meet zero, because linear
        // values that get here are above 1.0.
        const double difference = log ? std::fabs(ours - theirs) : std::fabs(ours - theirs) / theirs;
        // With a strongest band of 1e9, linear bands under 100 are deep; in logarithms that is
        // 20.7 - 16.1, so bands under about 4.6.
        const bool isDeep = log ? theirs < strongest - deep : theirs < strongest / deep;
        (isDeep ? worstDeep : worst) = std::max(isDeep ? worstDeep : worst, difference);
        compared += isDeep ? 0 : 1;
      }
    }
    // More than half of all bins must have met the strict limit; otherwise floored and deep bins
    // could let the test pass with little checked.
    EXPECT_GT(compared, expected.NumRows() * expected.NumCols() / 2);
    EXPECT_LT(worst, 1e-4);
    EXPECT_LT(worstDeep, 1e-2);
  }
}

// After the name, a case lists the feature type, four flags for the DC and Nyquist bins and their
// imaginary parts, the power-of-two flag and the log power floor. The window is "povey"
// throughout.
TEST(NodeFeatureExtractor, StftBesideNumpy) {
  const std::vector<short> mono = Samples("mono");
  for (const auto& c : ReferenceCases("stft_cases.txt")) {
    SCOPED_TRACE(c[0]);
    const bool pow2 = c[6] == "1";
    auto framer = Framer("STFT", "povey", pow2);
    Built extractor = Extractor(*ConfigDataBuilder::MakeObject("stft")
                                     .WithMember("stft_feature_type", c[1])
                                     .WithMember("use_dc_bin", c[2] == "1")
                                     .WithMember("use_nyquist_bin", c[3] == "1")
                                     .WithMember("add_imaginary_dc", c[4] == "1")
                                     .WithMember("add_imaginary_nyquist", c[5] == "1")
                                     .WithMember("round_to_power_of_two", pow2)
                                     .WithMember("log_power_floor", std::stod(c[7]))
                                     .Build());
    const kaldi::Matrix<double> expected = Reference("stft_" + c[0]);
    ASSERT_EQ(extractor.dimensions, std::vector<int>{expected.NumCols()});
    const std::vector<FramePayload> frames = Process(*extractor.node, PushAudio(*framer, mono, 160));
    ASSERT_EQ(static_cast<int32_t>(frames.size()), expected.NumRows());
    const bool phase = c[1] == "MAGNITUDE_AND_PHASE";
    const bool logPower = c[1] == "LOG_POWER";
    double worst = 0;
    for (int32_t f = 0; f < expected.NumRows(); ++f) {
      const auto feature = frames[static_cast<size_t>(f)].channelFeature(kDefault, 0);
      ASSERT_TRUE(feature);
      ASSERT_EQ(feature->Dim(), expected.NumCols());
      // Errors are measured against the frame's largest absolute value, but against 1.0 when the
      // frame is quieter, so near-silent frames don't divide by almost zero. A peak of 5e5 under
      // the 1e-5 limit allows an error of 5.
      double scale = 1.0;
      for (int32_t i = 0; i < expected.NumCols(); ++i) scale = std::max(scale, std::fabs(expected(f, i)));
      for (int32_t i = 0; i < expected.NumCols(); ++i) {
        const double theirs = expected(f, i), ours = (*feature)(i);
        double difference;
        if (logPower) {
          // The transform is in float: a power within 60 dB of the frame's
          // largest keeps its digits.
          double largest = -INFINITY;
          for (int32_t j = 0; j < expected.NumCols(); ++j) largest = std::max(largest, expected(f, j));
          // Sixty decibels is a factor of 1e6 in power, or about 13.8 between logarithms: with a
          // largest value of 20, bins under 6.2 are skipped.
          if (theirs < largest - std::log(1e6)) continue;
          difference = std::fabs(ours - theirs);
        } else if (phase && i % 2 == 1 && i < expected.NumCols() - 2) {
          // Magnitudes sit at even columns with their phase right after them, except for the last
          // two columns, which are compared as plain values. The phase of a tiny magnitude is
          // mostly rounding noise, so it is skipped when the magnitude is under a thousandth of
          // the scale.
          if (expected(f, i - 1) < 1e-3 * scale) continue;
          // Phases wrap around, so the difference is first brought into the range from -pi to pi:
          // 3.14 against -3.14 differs by 6.28, which becomes about 0.003.
          difference = std::fabs(std::remainder(ours - theirs, 2 * M_PI));
        } else {
          difference = std::fabs(ours - theirs) / scale;
        }
        worst = std::max(worst, difference);
      }
    }
    // Phase gets the wider limit because its error grows as the magnitude shrinks: at the cut-off
    // of 1e-3 of the scale, an error of 1e-6 of the scale already turns the angle by about 1e-3.
    EXPECT_LT(worst, logPower || phase ? 1e-3 : 1e-5);
  }
}

// One refused configuration: the object and the text its error carries.
struct RefusalCase {
  const char* name;
  // A function instead of a finished object, so each configuration is built only when its case
  // runs, inside that case's trace.
  std::function<std::unique_ptr<ConfigData>()> config;
  // Searched for anywhere in the error, so an entry may be a full sentence or just the name of the
  // offending member.
  const char* message;
};

// The filter bank cases that pass through FilterBank each change one thing in a valid
// configuration, so the refusal can be traced to it. The 16000 Hz and 25 ms quoted in the texts
// are defaults, not set by those cases; 10.03 ms at that rate is 160.48 samples and 25.03 ms is
// 400.48.
TEST(NodeFeatureExtractor, CriteriaTexts) {
  const RefusalCase cases[] = {
      {"energy on by default",
       [] { return ConfigDataBuilder::MakeObject("lfbe").Build(); },
       "[NodeFeatureExtractor] FeatureMakerFilterBankEnergy is configured with an invalid combination of parameters: "
       "use_energy = true, raw_energy != true. Currently, the only valid combination is use_energy = false, "
       "raw_energy = true. "},
      {"raw energy off",
       [] { return FilterBank("fbe", 25, "povey", true, 20, 0).WithMember("raw_energy", false).Build(); },
       "use_energy = false, raw_energy != false."},
      {"fractional shift",
       [] { return FilterBank("lfbe", 25, "povey", true, 20, 0).WithMember("frame_shift_milli", 10.03).Build(); },
       "[NodeFeatureExtractor] Number of samples in the frame shift (160.48) is not allowed to be fractional. It is "
       "calculated based on the samplerate (16000Hz) and the frame_shift_milli (10.03 msec). Solution: Make sure "
       "frame_shift_milli * samplerate / 1000 is an integer"},
      {"shift above length",
       [] { return FilterBank("lfbe", 25, "povey", true, 20, 0).WithMember("frame_shift_milli", 30.0).Build(); },
       "[NodeFeatureExtractor] frame_shift_milli (30 msec) must be <= frame_length_milli (25 msec)"},
      {"fractional frame, filter bank",
       [] { return FilterBank("fbe", 25, "povey", true, 20, 0).WithMember("frame_length_milli", 25.03).Build(); },
       "Number of samples in a frame (400.48) can't be fractional. It is calculated based on the samplerate (16000 "
       "Hz) and the frame_length_milli (25.03 msec). Solution: Make sure frame_length_milli * samplerate / 1000 is an "
       "integer"},
      {"fractional frame, stft",
       [] {
         return ConfigDataBuilder::MakeObject("stft")
             .WithMember("stft_feature_type", std::string("POWER"))
             .WithMember("frame_length_milli", 25.03)
             .Build();
       },
       "Number of samples in a frame (400.48) can't be fractional."},
      {"unknown stft kind",
       [] { return ConfigDataBuilder::MakeObject("stft").WithMember("stft_feature_type", std::string("PHASE")).Build(); },
       "stft_feature_type"},
      {"sample rate too low",
       [] { return FilterBank("lfbe", 25, "povey", true, 20, 0).WithMember("samplerate", 2000LL).Build(); },
       "samplerate"},
      {"no bins", [] { return FilterBank("lfbe", 0, "povey", true, 20, 0).Build(); }, "num_bins"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeBuilderFeatureExtractor builder(std::make_shared<node::NodeMetaData>("NodeFeatureExtractor"));
    const std::string text = ThrownText<config::ConfigException>([&] { builder.Configure(*c.config()); });
    EXPECT_TRUE(Contains(text, c.message)) << text;
    // A refused configuration must leave the builder unconfigured, or Build would go ahead with
    // half-read settings.
    EXPECT_FALSE(builder.IsConfigured());
  }
  NodeBuilderFeatureExtractor builder(std::make_shared<node::NodeMetaData>("X"));
  // An unknown object type raises the node library's ConfigException, which names the node,
  // whereas the bad values above raise the one from the config library. The two types share a name
  // but not a namespace.
  EXPECT_EQ(ThrownText<node::ConfigException>([&] { builder.Configure(*ConfigDataBuilder::MakeObject("mfcc").Build()); }),
            "Error occurred while configuring node 'X': Config type must be either LFBE or STFT (case insentive)");
  // 10.0625 ms is 161 samples.
  EXPECT_NO_THROW(Extractor(*FilterBank("LFBE", 25, "POVEY", true, 20, 0).WithMember("frame_shift_milli", 10.0625).Build()));
}

TEST(NodeFeatureExtractor, StftDimensions) {
  auto stft = [](const char* kind, bool dc, bool imaginaryDc, bool pow2) {
    return Extractor(*ConfigDataBuilder::MakeObject("stft")
                          .WithMember("stft_feature_type", std::string(kind))
                          .WithMember("use_dc_bin", dc)
                          .WithMember("add_imaginary_dc", imaginaryDc)
                          .WithMember("round_to_power_of_two", pow2)
                          .Build())
        .dimensions;
  };
  // A 512-point transform has 257 bins, from 0 to 256; DC is switched off and Nyquist is off by
  // default, which leaves 255.
  EXPECT_EQ(stft("POWER", false, false, true), std::vector<int>{255});
  // With DC on there are 256 bins, and each contributes two values because the imaginary part of
  // DC is asked for too: 2 * 256 = 512. The lower-case kind is accepted as well.
  EXPECT_EQ(stft("real_and_imaginary", true, true, true), std::vector<int>{512});
  // Without rounding the transform has 400 points and 201 bins, less DC and Nyquist.
  EXPECT_EQ(stft("MAGNITUDE", false, false, false), std::vector<int>{199});
}

// Makes a frame whose channel 0 holds time samples of one constant value, filed under the given
// type. The samples are stored as a channel frame, not as a feature, because that is what the
// extractor reads.
FramePayload FrameWith(const FeatureTypeT& type, int32_t size, float value) {
  FramePayload frame;
  auto samples = boost::make_shared<kaldi::Vector<float>>(size);
  samples->Set(value);
  frame.setChannelFrame(samples, type, 0);
  return frame;
}

TEST(NodeFeatureExtractor, FrameEdgeCases) {
  Built lfbe = Extractor(*FilterBank("lfbe", 25, "povey", true, 20, 0).Build());
  Built fbe = Extractor(*FilterBank("fbe", 25, "povey", true, 20, 0).Build());
  // Zero power under every bin gives the floor, 1.0, or its logarithm.
  std::vector<FramePayload> out = Process(*fbe.node, {FrameWith(FeatureTypeT(FeatureKind::AUDIO), 512, 0.0f)});
  ASSERT_EQ(out.size(), 1u);
  // Exact comparison works because the floor is 1.0 itself, and its logarithm is exactly 0. The
  // samples came in under AUDIO, yet the result is filed under DEFAULT.
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ((*out[0].channelFeature(kDefault, 0))(i), 1.0f);
  out = Process(*lfbe.node, {FrameWith(kDefault, 512, 0.0f)});
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ((*out[0].channelFeature(kDefault, 0))(i), 0.0f);

  // Samples filed under MFCC aren't found, although those under AUDIO were accepted above.
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { Process(*lfbe.node, {FrameWith(FeatureTypeT(FeatureKind::MFCC), 512, 1)}); }),
            "Could not retrieve audio samples associated with DEFAULT from the input FramePayload, which says it is of "
            "type DEFAULT.");
  // A 256-sample frame gives a spectrum too short for banks laid out for 512. The node remains
  // usable after these errors, as the later steps on it show.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Process(*lfbe.node, {FrameWith(kDefault, 256, 1)}); }),
                       "powerSpectrum must be at least"));

  // A new storage type applies from the next frame; the first of two wins.
  const FeatureTypeT mfcc(FeatureKind::MFCC), plp(FeatureKind::PLP);
  // This is a reference to the node's own handler, so calling it acts on the node, and it is valid
  // no longer than the node.
  node::EventHandler& change = lfbe.node->GetInboundEventHandler("change_storage_type");
  change(std::unique_ptr<node::Packet>(node::MakePacket<std::shared_ptr<FeatureTypeT>>(
      std::vector<std::shared_ptr<FeatureTypeT>>{std::make_shared<FeatureTypeT>(mfcc), std::make_shared<FeatureTypeT>(plp)})));
  // Only the output moves: the samples are still read from DEFAULT, while the feature and the
  // frame's current type become MFCC.
  out = Process(*lfbe.node, {FrameWith(kDefault, 512, 3.0f)});
  EXPECT_TRUE(out[0].channelFeature(mfcc, 0));
  EXPECT_EQ(out[0].currentFeatureType(), mfcc);
  EXPECT_TRUE(Contains(ThrownText<node::InputException>([&] {
                         change(std::unique_ptr<node::Packet>(node::MakePacket<std::shared_ptr<FeatureTypeT>>(
                             std::vector<std::shared_ptr<FeatureTypeT>>())));
                       }),
                       "received an empty event"));

  // A null packet is the normal way to end a stream and yields null. The same null in normal mode
  // is an error, and a packet with zero frames is refused with a text of its own.
  EXPECT_EQ(lfbe.node->ProcessStreamData(nullptr, node::ProcessingMode::kEndOfStream), nullptr);
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { lfbe.node->ProcessStreamData(nullptr, node::ProcessingMode::kNormal); }),
            "No input data under normal mode !");
  EXPECT_EQ(ThrownText<node::InputException>([&] { Process(*lfbe.node, {}); }), "Received an empty packet!");
}

TEST(NodeFeatureExtractor, StftFrameEdgeCases) {
  Built logPower = Extractor(*ConfigDataBuilder::MakeObject("stft")
                                  .WithMember("stft_feature_type", std::string("LOG_POWER"))
                                  .WithMember("use_dc_bin", true)
                                  .Build());
  std::vector<FramePayload> out =
      Process(*logPower.node, {FrameWith(FeatureTypeT(FeatureKind::STFT, 0, false), 512, 0.0f)});
  ASSERT_EQ(out.size(), 1u);
  // Zero power is lifted to the default floor of 0.01 before the logarithm, giving about -4.6.
  // Index 0 is the DC bin, enabled above, and index 100 is an ordinary one.
  EXPECT_FLOAT_EQ((*out[0].channelFeature(kDefault, 0))(0), std::log(0.01f));
  EXPECT_FLOAT_EQ((*out[0].channelFeature(kDefault, 0))(100), std::log(0.01f));

  FramePayload transformed;
  // This frame carries only a transform, one value short of 512, and the error shows that the node
  // measured that transform in place of a window.
  transformed.setChannelTransform(boost::make_shared<kaldi::Vector<float>>(511), kDefault, 0);
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { Process(*logPower.node, {transformed}); }),
            "Window dimensions (511) not equal to the expected number of samples (512).");
}

}  // namespace
}  // namespace node_test
}  // namespace ravix
