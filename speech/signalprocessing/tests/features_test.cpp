// Feature makers and transforms beside independent references: DCT-II
// beside scipy, the upsampler beside scipy's upfirdn, PLP beside libkaldi's
// Plp, deltas beside torchaudio, LDA, matrix and affine transforms and the
// three CMVN modes beside numpy, the MLP maker beside torch; with their
// edge cases and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "frontend_test_support.h"
#include "kaldi/feat/feature-plp.h"
#include "port/testing/temp_root.h"
#include "ravix/signalprocessing/adaptation_feature_generators.h"
#include "ravix/signalprocessing/audio_upsampler.h"
#include "ravix/signalprocessing/channel_norm_processor_builder.h"
#include "ravix/signalprocessing/dct_feature_generator_processor.h"
#include "ravix/signalprocessing/femaker_audio.h"
#include "ravix/signalprocessing/femaker_mlp.h"
#include "ravix/signalprocessing/femaker_plp.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/frame_stacker_processor.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The reference matrices, filters, transforms and networks used below are all read from this
// directory.
const std::string& Dir() { return FeatureReferences(); }

std::vector<float> Floats(const kaldi::VectorBase<float>& v) { return std::vector<float>(v.Data(), v.Data() + v.Dim()); }

// The largest |a - b| over a row, relative to the row's largest |b|.
double RowDifference(const std::vector<float>& ours, const std::vector<float>& expected) {
  // A length mismatch counts as an infinite difference, so it fails whatever bound the caller sets
  // instead of comparing a shared prefix.
  if (ours.size() != expected.size()) return INFINITY;
  // The tiny starting scale avoids dividing by zero when the expected row is all zeros. Any real
  // difference then comes out huge and still fails.
  double scale = 1e-30;
  double worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    scale = std::max(scale, std::fabs(static_cast<double>(expected[i])));
    worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - expected[i]));
  }
  return worst / scale;
}

// Stores the values as frame data, the slot that holds a framer's windows, and sets no feature.
// Each channel gets its own vector, so lengths may differ between channels and the refusal tests
// can pass windows of a wrong size.
FramePayloadPtr FrameData(int64_t index, const std::vector<std::vector<float>>& channels,
                          const FeatureTypeT& type = FeatureTypeT()) {
  auto frame = boost::make_shared<FramePayload>(index, static_cast<int32_t>(channels.size()));
  for (size_t c = 0; c < channels.size(); ++c) {
    auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(channels[c].size()));
    for (size_t i = 0; i < channels[c].size(); ++i) (*v)(static_cast<int32_t>(i)) = channels[c][i];
    frame->setChannelFrameData(v, type, static_cast<int32_t>(c));
  }
  return frame;
}

// At 16 kHz a window of 25 ms holds 400 samples and the 10 ms step is 160 samples. With rounding
// on, the 400 grow to the next power of two, 512.
FrameExtractorConfig Framing(float lengthMs, bool round) {
  return FrameExtractorConfig(16000, 10.0f, lengthMs, 0.97f, true, "povey", round, 1, false, false);
}

// ---- DCT-II ----

TEST(DctFeatureGenerator, BesideScipyAtBothLengths) {
  // Both transform lengths are covered: 400 without rounding, which cannot use the split radix
  // FFT, and 512 with rounding, which does.
  for (const bool round : {false, true}) {
    auto dct = dct::DCTFeatureGeneratorProcessorBuilder(Framing(25.0f, round), Context()).build();
    const int32_t n = round ? 512 : 400;
    EXPECT_EQ(dct->getFeatureDimension(), n);
    EXPECT_EQ(dct->fft().splitRadix(), round);
    EXPECT_EQ(dct->getName(), "DCTFeatureGeneratorProcessor");
    auto sink = Observe(*dct);
    const auto windows = ReadMatrix(Dir(), "dct_windows_" + std::to_string(n));
    const auto expected = ReadMatrix(Dir(), "dct_" + std::to_string(n));
    ASSERT_EQ(windows.NumRows(), expected.NumRows());
    // All windows go through one processor, so anything left over from an earlier window would
    // show up as a difference in a later row.
    for (int32_t r = 0; r < windows.NumRows(); ++r) dct->receive(Frame(r, {Row(windows, r)}));
    ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), windows.NumRows());
    for (int32_t r = 0; r < windows.NumRows(); ++r) {
      EXPECT_LT(RowDifference(Values(*sink->frames[static_cast<size_t>(r)]), Row(expected, r)), 2e-6)
          << "window " << r << " of " << n;
    }
  }
}

TEST(DctFeatureGenerator, ConstantWindowsChannelsAndRefusals) {
  // 32 ms at 16 kHz is already 512 samples, so the length is a power of two without rounding.
  auto dct = dct::DCTFeatureGeneratorProcessorBuilder(Framing(32.0f, false), Context({0, 1})).build();
  ASSERT_EQ(dct->getFeatureDimension(), 512);
  auto sink = Observe(*dct);
  std::vector<float> ramp(512);
  // The repeating 0 to 6 pattern differs from the constant in channel 0, so a mix-up of channels
  // would show.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 7);
  // Windows left by the framer (frame data) serve as well as features.
  dct->receive(FrameData(0, {std::vector<float>(512, 1.0f), ramp}));
  ASSERT_EQ(sink->frames.size(), 1u);
  const std::vector<float> constant = Values(*sink->frames[0], 0);
  // The transform is unnormalised: coefficient k is twice the sum of x[n] times a cosine. For k =
  // 0 the cosine is 1, so 512 ones give 2 * 512 = 1024, and for the other k the cosines cancel to
  // zero.
  EXPECT_FLOAT_EQ(constant[0], 1024.0f);
  for (size_t k = 1; k < constant.size(); ++k) EXPECT_NEAR(constant[k], 0.0f, 2e-3) << k;
  const std::vector<float> second = Values(*sink->frames[0], 1);
  // The 512 values are 73 full runs of 0 to 6, each adding 21, and one last 0. The sum is 1533, so
  // coefficient 0 should be close to 3066.
  double sum = 0;
  for (float v : ramp) sum += v;
  EXPECT_NEAR(second[0], 2 * sum, 1e-2);

  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { dct->receive(Frame(1, {std::vector<float>(511, 1.0f)})); }),
                         "Window dimensions not equal to expected number of samples... expected = '512', actual = "
                         "'511' at "));
  // The count is still one, so the refused window sent nothing on.
  EXPECT_EQ(sink->frames.size(), 1u);
  // The builder's constructor refuses the null context itself; build() is never called here.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>(
                             [] { dct::DCTFeatureGeneratorProcessorBuilder(Framing(25.0f, false), nullptr); }),
                         "Attempted to create DCTFeatureGeneratorProcessorBuilder with null RecognitionContext at "));
}

// ---- upsampler ----

std::vector<int16_t> Audio() {
  // The signal is stored as a matrix of one row with one sample per column.
  const auto m = ReadMatrix(Dir(), "up_audio");
  std::vector<int16_t> x;
  for (int32_t i = 0; i < m.NumCols(); ++i) x.push_back(static_cast<int16_t>(m(0, i)));
  return x;
}

// The channels are laid one after the other, not interleaved, and the payload splits the run by
// the channel count. All channels must therefore have the same length.
AudioPayloadConstPtr Payload(const std::vector<std::vector<int16_t>>& channels, int64_t start) {
  std::vector<int16_t> samples;
  for (const auto& c : channels) samples.insert(samples.end(), c.begin(), c.end());
  return std::make_shared<const AudioPayload>(samples, static_cast<int32_t>(channels.size()), start);
}

// Keeps the shared pointers in order of arrival, so the payloads stay alive for the checks after
// receive() has returned.
class AudioSink : public ProcessorObserver<AudioPayloadConstPtr> {
 public:
  std::vector<AudioPayloadConstPtr> payloads;

 protected:
  void process(AudioPayloadConstPtr payload) override { payloads.push_back(payload); }
};

TEST(AudioUpsampler, BesideUpfirdnWithinTheTruncationBound) {
  const std::vector<int16_t> x = Audio();
  // A factor of 2 must select the half-band path and a factor of 3 the general one; the halfBand()
  // check below makes sure both are really exercised.
  const std::pair<const char*, uint32_t> cases[] = {{"half_band", 2}, {"three_phase", 3}};
  for (const auto& c : cases) {
    AudioUpsampler upsampler(Context(), Dir() + "/" + c.first + ".vec", c.second);
    EXPECT_EQ(upsampler.halfBand(), c.second == 2) << c.first;
    auto sink = boost::make_shared<AudioSink>();
    upsampler.addObserver(sink);
    upsampler.receive(Payload({x}, 160));
    ASSERT_EQ(sink->payloads.size(), 1u);
    const AudioPayload& out = *sink->payloads[0];
    // The start index counts samples at the output rate, so it grows with the factor: 160 becomes
    // 320 for two and 480 for three.
    EXPECT_EQ(out.bufferInfo()->getStartIndex(), 160 * static_cast<int64_t>(c.second));
    const auto expected = ReadMatrix(Dir(), std::string("up_") + (c.second == 2 ? "half" : "three"));
    ASSERT_EQ(out.size(), expected.NumCols());
    // Each accumulation step truncates toward zero: at most one unit per tap summed.
    const double bound = c.second == 2 ? 12.0 : 6.0;
    double worst = 0;
    for (int32_t i = 0; i < expected.NumCols(); ++i) {
      // The reference is not truncated, so the difference is taken in sample units and held
      // against the bound rather than scaled.
      worst = std::max(worst, std::fabs(out.getChannel(0)[static_cast<size_t>(i)] - expected(0, i)));
    }
    EXPECT_LE(worst, bound) << c.first;
  }
}

TEST(AudioUpsampler, TheWorkedCases) {
  struct Case {
    std::vector<float> h;
    uint32_t factor;
    std::vector<int16_t> x;
    std::vector<int16_t> y;
  };
  // Samples before the first count as zero. In the second row y[0] = 0.5 * 100 = 50, y[1] = 1 *
  // 100, y[2] = 0.5 * 200 + 0 * 100 = 100 and y[3] = 1 * 200 + 0.5 * 100 = 250. In the clipping
  // row 2 * 30000 = 60000 is held at 32767, where a plain cast could wrap to another sign.
  const Case cases[] = {
      {{1, 1}, 2, {100, 200}, {100, 100, 200, 200}},
      // The first odd sample uses x[0] only.
      {{0.5f, 1.0f, 0, 0.5f}, 2, {100, 200}, {50, 100, 100, 250}},
      // L = 3 over 6 taps: y[3j+k] = h[k] x[j] + h[k+3] x[j-1].
      {{0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.25f}, 3, {100, 200}, {50, 25, 100, 150, 100, 225}},
      // Truncation toward zero, and clipping where the filter overshoots.
      {{-0.027f}, 1, {100}, {-2}},
      {{2.0f, 2.0f}, 2, {30000, -30000}, {32767, 32767, -32768, -32768}},
  };
  for (const Case& c : cases) {
    AudioUpsampler upsampler(Context(), c.h, c.factor);
    EXPECT_EQ(upsampler.upsample(c.x), c.y);
  }
  AudioUpsampler three(Context(), std::vector<float>{0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.25f}, 3);
  // The output is exactly factor times the input, 160 * 3 = 480, even though the filter is longer
  // than one phase: no tail is added after the last sample.
  EXPECT_EQ(three.upsample(std::vector<int16_t>(160, 7)).size(), 480u);
}

TEST(AudioUpsampler, ChannelsInOrderAndRefusals) {
  AudioUpsampler upsampler(Context(), std::vector<float>{1.0f, 0.5f}, 2);
  auto sink = boost::make_shared<AudioSink>();
  upsampler.addObserver(sink);
  // Different constants in the two channels show whether one leaks into the other. With h[0] = 1
  // the first output of each channel is its own first input, 10 and 20. The size of 320 is per
  // channel, and the start moves from 4000 to 8000.
  upsampler.receive(Payload({std::vector<int16_t>(160, 10), std::vector<int16_t>(160, 20)}, 4000));
  ASSERT_EQ(sink->payloads.size(), 1u);
  const AudioPayload& out = *sink->payloads[0];
  EXPECT_EQ(out.channelCount(), 2);
  EXPECT_EQ(out.size(), 320);
  EXPECT_EQ(out.getChannel(0)[0], 10);
  EXPECT_EQ(out.getChannel(1)[0], 20);
  EXPECT_EQ(out.bufferInfo()->getStartIndex(), 8000);
  EXPECT_TRUE(out.adaptiveListeningAnnotation().empty());

  EXPECT_EQ(ThrownText<std::runtime_error>([] { AudioUpsampler(Context(), std::string(), 2); }),
            "Upsampling coefficients filepath cannot be empty!");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { AudioUpsampler(Context(), std::string("/nonexistent/h.vec"), 2); }),
            "Failed to load upsampling coefficients file: /nonexistent/h.vec");
  port::testing::TempRoot root("upsampler");
  const std::string bad = root.at("/bad.vec");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the upsampler opens it. The x where a number belongs makes the file unreadable, which
  // gives the same message as a file that is not there.
  std::ofstream(bad) << " [ 0.5 0.25 x ]\n";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { AudioUpsampler(Context(), bad, 2); }),
            "Failed to load upsampling coefficients file: " + bad);
}

// ---- PLP ----

// A loud, deterministic waveform of tones and noise.
std::vector<int16_t> LoudWave(size_t n) {
  // The seed fixes the engine's sequence, but normal_distribution may turn it into other values on
  // another standard library. Tests should therefore compare with results computed from the same
  // wave at run time, as they do here, and not with stored numbers.
  std::mt19937 random(17);
  std::normal_distribution<double> noise(0.0, 600.0);
  std::vector<int16_t> wave(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double v = 6000.0 * std::sin(2 * M_PI * 310 * t) + 3000.0 * std::sin(2 * M_PI * 1270 * t) + noise(random);
    // The clamp has to come before the cast, because converting a double outside the range of
    // int16_t is undefined behaviour.
    wave[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return wave;
}

// Runs the wave through a real frame extractor and returns the frames it emits. With spectra set,
// the frames also carry a stored spectrum beside the window; without it, a consumer has to compute
// its own. Frame i starts at sample 160 * i.
std::vector<FramePayloadPtr> Framed(const std::vector<int16_t>& wave, bool spectra, int32_t channels = 1,
                                    bool roundToPowerOfTwo = true) {
  const FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.97f, true, "povey", roundToPowerOfTwo, 1, false, false);
  CepstralConfig cepstral;
  int32_t value1 = 2, value2 = 2;
  auto extractor =
      FrameExtractorBuilder(config, cepstral, Context(std::vector<int32_t>(static_cast<size_t>(channels), 0)), value1,
                            value2, false, spectra, false, channels)
          .build();
  auto sink = Observe(*extractor);
  // Each channel is a copy of the same wave, so results that differ between channels point to the
  // processing and not to the input.
  std::vector<AudioPayload::Channel> audio(static_cast<size_t>(channels), wave);
  auto info = std::make_shared<ClientBufferInfo>(static_cast<int64_t>(wave.size()), 0, 0, 0, ArrivalTime{0, 0},
                                                 std::make_shared<ClientPropertiesMap>(), channels, 1000);
  extractor->receive(std::make_shared<const AudioPayload>(info, std::move(audio)));
  return sink->frames;
}

// These settings have to stay equal to the Kaldi options in the comparison below. The 23 bins and
// the 20 Hz lower edge match Kaldi's PLP defaults, which that test leaves alone. Dither is off
// because it adds random noise and would make two runs differ.
FeatureMakerPlpSettings Plp(ContextPtr context) {
  FeatureMakerPlpSettings s;
  s.numBins = 23;
  s.lowFreq = 20.0f;
  s.frameOptions.dither = 0.0f;
  s.frameOptions.preemph_coeff = 0.97f;
  s.useEnergy = false;
  s.context = std::move(context);
  return s;
}

TEST(FeatureMakerPlp, EqualToKaldisPlpOnLoudAudio) {
  const std::vector<int16_t> wave = LoudWave(8000);
  kaldi::PlpOptions options;
  options.frame_opts.dither = 0.0f;
  options.frame_opts.preemph_coeff = 0.97f;
  options.use_energy = false;
  // The warp factor passed to Compute() is 1.0, which leaves the mel bins unwarped, so these two
  // cutoffs do not shift any bin.
  options.mel_opts.vtln_low = 400.0f;
  options.mel_opts.vtln_high = -400.0f;
  kaldi::Plp kaldiPlp(options);
  kaldi::Vector<float> samples(static_cast<int32_t>(wave.size()));
  for (size_t i = 0; i < wave.size(); ++i) samples(static_cast<int32_t>(i)) = wave[i];
  kaldi::Matrix<float> expected;
  kaldiPlp.Compute(samples, 1.0f, &expected);
  // From the extractor's stored spectra and from the frame data alike.
  for (const bool spectra : {true, false}) {
    auto plp = FeatureMakerPlpBuilder(Plp(Context())).build();
    EXPECT_EQ(plp->getName(), "FeatureMakerPlp");
    EXPECT_EQ(plp->getFeatureDimension(), 13);
    auto sink = Observe(*plp);
    const auto frames = Framed(wave, spectra);
    // For 8000 samples both sides should give 1 + (8000 - 400) / 160 = 48 frames, with the
    // division rounded down. The row by row comparison relies on this match.
    ASSERT_EQ(static_cast<int32_t>(frames.size()), expected.NumRows());
    // Proves that the two rounds take different routes; without it both could use the same source
    // of spectra and the test would still pass.
    EXPECT_EQ(frames.front()->hasChannelSpectrum(0), spectra);
    for (const auto& frame : frames) plp->receive(frame);
    double worst = 0;
    for (int32_t r = 0; r < expected.NumRows(); ++r) {
      worst = std::max(worst, RelativeDifference(Values(*sink->frames[static_cast<size_t>(r)]),
                                                 Floats(kaldi::SubVector<float>(expected, r))));
    }
    EXPECT_LT(worst, 2e-3) << (spectra ? "stored spectra" : "own FFT");
  }
}

TEST(FeatureMakerPlp, SilenceChannelsAndSettings) {
  auto plp = FeatureMakerPlpBuilder(Plp(Context({0, 1}))).build();
  auto sink = Observe(*plp);
  // Digital silence: every mel energy floored at 1.0, finite cepstra.
  for (const auto& frame : Framed(std::vector<int16_t>(1600, 0), true, 2)) plp->receive(frame);
  ASSERT_FALSE(sink->frames.empty());
  for (const float v : Values(*sink->frames[0], 0)) EXPECT_TRUE(std::isfinite(v));
  // A spectrum for channel 0 only: channel 1 computes its own from its window.
  const auto loud = Framed(LoudWave(1600), true, 2);
  // 1600 samples give 8 frames, so index 3 is a full frame well inside the wave.
  FramePayloadPtr frame = loud[3];
  auto mixed = boost::make_shared<FramePayload>(frame->frameIndex(), 2);
  for (int32_t c = 0; c < 2; ++c) mixed->setChannelFrameData(frame->channelFrameData(FeatureTypeT(), c), FeatureTypeT(), c);
  // Both channels hold the same window but just channel 0 gets the stored spectrum. The two
  // cepstra must then agree, which shows that the choice of source is made per channel and not
  // once for the frame.
  mixed->setChannelSpectrum(frame->channelSpectrum(0), 0);
  plp->receive(mixed);
  const std::vector<float> a = Values(*sink->frames.back(), 0);
  const std::vector<float> b = Values(*sink->frames.back(), 1);
  EXPECT_LT(RelativeDifference(a, b), 1e-4);

  FeatureMakerPlpSettings energy = Plp(Context());
  // Just this flag differs from the helper's settings. The raw_energy = 1 in the message is a
  // default that the helper does not touch.
  energy.useEnergy = true;
  EXPECT_EQ(StartsWith(ThrownText<std::runtime_error>([&] { FeatureMakerPlpBuilder(energy).build(); }),
                       "FeatureMakerPlp is configured with un-tested combination of parameters: use_energy = 1 "
                       "raw_energy = 1 at "),
            true);
}

// ---- deltas and LDA over stacked frames ----

boost::shared_ptr<FrameStacker> ListStacker(ContextPtr context, int32_t left, int32_t right, int32_t dimension) {
  // left and right count the neighbours on each side of the centre frame, and dimension is the
  // number of values in one frame. Observers of the stacker must be built with the same left and
  // right.
  FrameStackerConfig config = makeFrameStackerRecord(left, right, dimension, 1);
  return FrameStackerBuilder(config, std::move(context), true).build();
}

TEST(MfccDeltaFeatureGenerator, InnerFramesBesideTorchaudio) {
  auto context = Context();
  auto stacker = ListStacker(context, 4, 4, 13);
  kaldi::DeltaFeaturesOptions options;
  // Kaldi's default options are order 2 with a window of 2, so the second delta reaches 2 * 2 = 4
  // frames to each side. The stacker's context of 4 is just deep enough.
  auto deltas = boost::make_shared<MfccDeltaFeatureGenerator>("MfccDelta", context, FeatureTypeT(), 4, 4, options);
  EXPECT_EQ(deltas->contextLength(), 4);
  stacker->addObserver(deltas);
  auto sink = Observe(*deltas);
  const auto input = ReadMatrix(Dir(), "delta_input");
  for (int32_t t = 0; t < input.NumRows(); ++t) stacker->receive(Frame(t, {Row(input, t)}));
  // The last four frames still wait for right neighbours that will not come. The end of the
  // session releases them, which is why the output count can equal the input count.
  stacker->receiveSessionEnd();
  ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), input.NumRows());
  const auto d1 = ReadMatrix(Dir(), "delta_1");
  const auto d2 = ReadMatrix(Dir(), "delta_2");
  // The first and last four frames depend on how missing neighbours are filled in, so they are
  // left out of the comparison.
  for (int32_t t = 4; t + 4 < input.NumRows(); ++t) {
    const std::vector<float> y = Values(*sink->frames[static_cast<size_t>(t)]);
    ASSERT_EQ(y.size(), 39u);
    // The 39 values lie in the order static, first delta, second delta, with 13 each.
    std::vector<float> expected = Row(input, t);
    for (float v : Row(d1, t)) expected.push_back(v);
    for (float v : Row(d2, t)) expected.push_back(v);
    EXPECT_LT(RelativeDifference(y, expected), 1e-5) << "frame " << t;
  }
}

TEST(MfccDeltaFeatureGenerator, ContextsOrderAndChannels) {
  kaldi::DeltaFeaturesOptions options;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // Order 2 needs 4 frames on each side, so a context of 3 is one short.
                         MfccDeltaFeatureGenerator("MfccDelta", Context(), FeatureTypeT(), 3, 3, options);
                       }),
                       "assertion \"mFrameStackerLeftContext >= mContextLen\" failed"));
  options.order = 3;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] {
              // Order 3 would need 6 frames at the default window, so a context of 9 leaves the
              // order as the one reason to refuse.
              MfccDeltaFeatureGenerator("MfccDelta", Context(), FeatureTypeT(), 9, 9, options);
            }),
            "MfccDelta supports delta order 2 only, not 3");
  options.order = 2;
  // A context of two channels is accepted when the generator is built; the refusal comes with the
  // first payload.
  MfccDeltaFeatureGenerator deltas("MfccDelta", Context({0, 1}), FeatureTypeT(), 5, 5, options);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { deltas.receive(Frame(0, {{1}, {2}})); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
}

boost::shared_ptr<const LdaTransform> Lda() {
  return UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(Dir() + "/lda.mat");
}

TEST(LfbeToMfccLdaFeatureGenerator, WindowOfStackedFramesBesideNumpy) {
  auto context = Context();
  auto stacker = ListStacker(context, 4, 4, 20);
  // The stack holds 9 frames, but the transform uses just the centre and one neighbour on each
  // side: 3 * 20 = 60 values, which must match its 60 columns.
  auto lda = LfbeToMfccLdaFeatureGeneratorBuilder(context, Lda(), 1, 1, 4, 4, FeatureTypeT()).build();
  EXPECT_EQ(lda->getName(), "LfbeToMfccLda");
  stacker->addObserver(lda);
  auto sink = Observe(*lda);
  const auto input = ReadMatrix(Dir(), "lda_input");
  for (int32_t t = 0; t < input.NumRows(); ++t) stacker->receive(Frame(t, {Row(input, t)}));
  stacker->receiveSessionEnd();
  const auto expected = ReadMatrix(Dir(), "lda_output");
  ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), input.NumRows());
  // Row i of the reference is the frame centred at i + 1.
  for (int32_t t = 1; t + 1 < input.NumRows(); ++t) {
    EXPECT_LT(RelativeDifference(Values(*sink->frames[static_cast<size_t>(t)]), Row(expected, t - 1)), 1e-5) << t;
  }
}

TEST(LfbeToMfccLdaFeatureGenerator, BuilderChecksAndMismatchedTransforms) {
  const auto lda = Lda();
  // Rows are output values and columns are input values, so each result has 24 values.
  EXPECT_EQ(lda->numRows, 24);
  EXPECT_EQ(lda->numCols, 60);
  // The builder is constructed but build() is not called, so these checks must sit in its
  // constructor. Mind the argument order: first the two contexts of the LDA, then the two of the
  // stacker.
  const auto text = [&](int32_t ldaLeft, int32_t ldaRight, int32_t left, int32_t right,
                        boost::shared_ptr<const LdaTransform> transform) {
    return ThrownText<std::runtime_error>([&] {
      LfbeToMfccLdaFeatureGeneratorBuilder(Context(), transform, ldaLeft, ldaRight, left, right, FeatureTypeT());
    });
  };
  EXPECT_TRUE(StartsWith(text(1, 1, 0, 0, lda), "Frame stacking should be enabled! at "));
  EXPECT_TRUE(StartsWith(text(3, 1, 2, 2, lda),
                         "Left context of LFBE stacked feature [2] is not deep enough for LDA MFCC features using "
                         "LDA [3]. at "));
  // The left side, 4 against 1, is deep enough here, so the message has to come from the check of
  // the right side.
  EXPECT_TRUE(StartsWith(text(1, 3, 4, 2, lda),
                         "Right context of LFBE stacked feature [2] is not deep enough for MFCC delta features using "
                         "LDA [3]. at "));
  EXPECT_EQ(text(1, 1, 4, 4, nullptr), "No transform specified to transform LFBE features to MFCC features");
  // Windows of 2 frames of 20 values do not fit 60 columns.
  auto context = Context();
  auto stacker = ListStacker(context, 4, 4, 20);
  // One left neighbour and no right one fit into the stack, so the builder accepts them. The size
  // of a frame is not known to it, and the mismatch of 40 values with 60 columns shows when the
  // first stack arrives.
  auto generator = LfbeToMfccLdaFeatureGeneratorBuilder(context, lda, 1, 0, 4, 4, FeatureTypeT()).build();
  stacker->addObserver(generator);
  // Nothing is emitted for these four frames, because frame 0 still lacks right neighbours. Frame
  // 4 completes the first stack, and the generator's error comes back through the stacker's
  // receive().
  for (int32_t t = 0; t < 4; ++t) stacker->receive(Frame(t, {std::vector<float>(20, 1.0f)}));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { stacker->receive(Frame(4, {std::vector<float>(20, 1.0f)})); }),
                         "The LDA transform has 60 columns for 2 stacked vectors of 20 values"));
  port::testing::TempRoot root("lda");
  std::ofstream(root.at("/empty.mat")) << " [ ]\n";
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(root.at("/empty.mat")); }),
            "The transform data is an empty Matrix");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(""); }),
            "Invalid transform path!");
  // The second row is one value short. The check asks for some error text and does not pin its
  // wording, unlike the cases above.
  std::ofstream(root.at("/short.mat")) << " [\n 1 2 3\n 4 5 ]\n";
  EXPECT_FALSE(ThrownText<std::runtime_error>(
                   [&] { UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(root.at("/short.mat")); })
                   .empty());
}

// ---- copies of features ----

TEST(LfbeFeatureCopier, DeepShallowAndSampleCopies) {
  const FeatureTypeT target(FeatureKind::SPEAKER_ID, 0, true);
  auto context = Context({0, 1});
  LfbeFeatureCopier deep(context, target, "LFBE_DEEP_COPY", true, false);
  LfbeFeatureCopier shallow(context, target, "LFBE_SHALLOW", false, false);
  LfbeFeatureCopier samples(context, target, "SAMPLE_SHALLOW_COPY", false, true);
  EXPECT_EQ(deep.getName(), "LFBE_DEEP_COPY");
  for (LfbeFeatureCopier* copier : {&deep, &shallow}) {
    auto frame = Frame(0, {{1, 2}, {3, 4}});
    // The target is switched off first, so the check after receive() shows that the copier
    // switched it on.
    frame->setFeatureEnabled(target, false);
    copier->receive(frame);
    EXPECT_TRUE(frame->isFeatureEnabled(target));
    // A later in-place change of the source shows through a shallow copy only.
    (*frame->channelFeature(FeatureTypeT(), 1))(0) = 30;
    // The source value was 3 at the time of the copy and is 30 now. The deep copy keeps 3, while
    // the shallow one shares the vector and reads 30.
    EXPECT_EQ(Values(*frame, 1, target), (std::vector<float>{copier == &deep ? 3.0f : 30.0f, 4.0f}));
  }
  auto frame = FrameData(0, {{5, 6}, {7, 8}});
  frame->setFeatureEnabled(target, false);
  samples.receive(frame);
  // This compares pointers, not values: source and target share one vector of samples.
  EXPECT_EQ(frame->channelFrameData(target, 1), frame->channelFrameData(FeatureTypeT(), 1));
  EXPECT_FALSE(frame->channelFeature(target, 0));
  // Unlike the two feature copies above, the sample copy leaves the target switched off and sets
  // no feature for it.
  EXPECT_FALSE(frame->isFeatureEnabled(target));

  GenericAdaptationFeatureGenerator generic(context);
  EXPECT_EQ(generic.getName(), "GenericAdaptation");
  auto adapted = Frame(1, {{1}, {2}});
  generic.receive(adapted);
  // Equal pointers again: the adaptation feature is the default feature itself, so a later change
  // in place would show in both.
  EXPECT_EQ(adapted->channelFeature(FeatureTypeT(FeatureKind::ADAPTATION), 1), adapted->channelFeature(FeatureTypeT(), 1));
  // The frame carries samples but no features, and a copier set up for features does not fall back
  // to them.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { deep.receive(FrameData(2, {{1}, {2}})); }),
                         "frame 2 has no DEFAULT feature for channel 0"));
}

// ---- matrix transforms ----

TEST(MatrixTransforms, LogicAndProcessorsBesideNumpy) {
  const auto input = ReadMatrix(Dir(), "transform_input");
  const FeatureTypeT adaptation(FeatureKind::ADAPTATION);
  LfbeToMfccConfig config;
  config.lfbeToMfccTransformFilePath = Dir() + "/lfbe_to_mfcc.mat";
  auto context = Context({0, 1});
  // Reads the default feature and writes its result under the adaptation type. The default feature
  // stays as it was for the affine step that follows, so one output frame can be checked for both
  // results.
  auto lfbeToMfcc = boost::make_shared<LfbeToMfccFeatureGenerator>(config, context, FeatureTypeT(), adaptation);
  EXPECT_EQ(lfbeToMfcc->getName(), "LfbeToMfcc");
  EXPECT_EQ(lfbeToMfcc->getInputDimension(), 40);
  EXPECT_EQ(lfbeToMfcc->getOutputDimension(), 13);
  auto affine = AffineTransformProcessorBuilder(Dir() + "/affine.mat", context).build();
  lfbeToMfcc->addObserver(affine);
  auto sink = Observe(*affine);
  // Both channels get the same row, so one reference row serves for both and a channel that is
  // skipped or handled twice would differ.
  for (int32_t t = 0; t < input.NumRows(); ++t) lfbeToMfcc->receive(Frame(t, {Row(input, t), Row(input, t)}));
  const auto matrix = ReadMatrix(Dir(), "matrix_output");
  const auto affined = ReadMatrix(Dir(), "affine_output");
  ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), input.NumRows());
  for (int32_t t = 0; t < input.NumRows(); ++t) {
    const FramePayload& frame = *sink->frames[static_cast<size_t>(t)];
    for (int32_t c = 0; c < 2; ++c) {
      EXPECT_LT(RelativeDifference(Values(frame, c, adaptation), Row(matrix, t)), 1e-5);
      EXPECT_LT(RelativeDifference(Values(frame, c), Row(affined, t)), 1e-5);
    }
  }
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { MatrixTransformLogic("logic", "", FeatureTypeT(), adaptation); }),
            "Invalid transform path!");
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { MatrixTransformLogic("logic", "/nonexistent.mat", FeatureTypeT(), adaptation); }),
            "Could not open file: /nonexistent.mat");
}

// ---- CMVN ----

TEST(ChannelNormModes, RunningWholeStreamAndFixedBesideNumpy) {
  const auto input = ReadMatrix(Dir(), "cmvn_input");
  // A new processor for each mode keeps statistics from one run out of the next. A window of -1
  // also turns off the flag passed right after it. The mode the processor chose is returned with
  // its frames.
  const auto run = [&](int32_t window, bool adapt, const std::string& statistics) {
    auto processor = boost::make_shared<ChannelNormProcessor>(
        Context(), 6, true, 4.0, -1.0f, -1.0f, -1.0f, true, window, window != -1, statistics, nullptr, 0, adapt,
        0.01f, 100.0f, true, false, "ChannelNormProcessor", false);
    auto sink = Observe(*processor);
    for (int32_t t = 0; t < input.NumRows(); ++t) processor->receive(Frame(t, {Row(input, t)}));
    // When the statistics cover the whole stream, no frame can be finished before the last one is
    // in, so the session has to end before the frames are counted.
    processor->receiveSessionEnd();
    return std::make_pair(processor->windowMode(), sink->frames);
  };
  // Each row holds the window, the adaptation flag, the statistics file, the reference and the
  // expected mode. 2147483647 is the largest int32_t, a window that no stream here can fill, so it
  // counts as unbounded. The last row uses the statistics from its file and does not adapt.
  const std::tuple<int32_t, bool, std::string, const char*, ChannelNormProcessor::WindowMode> modes[] = {
      {2147483647, true, "", "cmvn_running", ChannelNormProcessor::kUnbounded},
      {-1, true, "", "cmvn_stream", ChannelNormProcessor::kStream},
      {0, false, Dir() + "/cmvn_stats.mat", "cmvn_fixed", ChannelNormProcessor::kNoAdaptation}};
  for (const auto& mode : modes) {
    const auto result = run(std::get<0>(mode), std::get<1>(mode), std::get<2>(mode));
    // Checked before the values, so a wrong choice of mode is reported as such and not just as
    // numbers that differ.
    EXPECT_EQ(result.first, std::get<4>(mode));
    const auto expected = ReadMatrix(Dir(), std::get<3>(mode));
    ASSERT_EQ(static_cast<int32_t>(result.second.size()), expected.NumRows()) << std::get<3>(mode);
    for (int32_t t = 0; t < expected.NumRows(); ++t) {
      EXPECT_LT(RelativeDifference(Values(*result.second[static_cast<size_t>(t)]), Row(expected, t)), 1e-4)
          << std::get<3>(mode) << " frame " << t;
    }
  }
}

// ---- MLP ----

boost::shared_ptr<const inference::Network> Network(const std::string& name) {
  return inference::loadNetwork(Dir() + "/" + name);
}

TEST(FeatureMakerMlp, BesideTorch) {
  FeatureMakerMlp mlp(Network("mlp.onnx"), Context());
  EXPECT_EQ(mlp.getName(), "FeatureMakerMlp");
  EXPECT_EQ(mlp.getInputDimension(), 400);
  EXPECT_EQ(mlp.getFeatureDimension(), 16);
  auto sink = Observe(mlp);
  const auto frames = ReadMatrix(Dir(), "mlp_frames");
  const auto expected = ReadMatrix(Dir(), "mlp_output");
  // The network is fed from the frame data, not from a feature. Each row must have 400 samples,
  // the input dimension checked above.
  for (int32_t r = 0; r < frames.NumRows(); ++r) mlp.receive(FrameData(r, {Row(frames, r)}));
  ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), frames.NumRows());
  for (int32_t r = 0; r < frames.NumRows(); ++r) {
    EXPECT_LT(RowDifference(Values(*sink->frames[static_cast<size_t>(r)]), Row(expected, r)), 1e-5) << r;
  }
  // A window one sample short of the network's 400 inputs is refused before the network can run on
  // it.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { mlp.receive(FrameData(9, {std::vector<float>(399)})); }),
                       "assertion \"payload->getNumSamples(getFeatureType(), DEFAULT_AUDIO_CHANNEL_INDEX) == "
                       "mInputFeature.NumCols()\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { mlp.receive(FrameData(9, {std::vector<float>(400), std::vector<float>(400)})); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
  // Neither of the two refused frames added an output.
  EXPECT_EQ(sink->frames.size(), static_cast<size_t>(frames.NumRows()));
}

TEST(FeatureMakerMlp, ANetworkOfTwoInputsUsesOneAndSaysWhich) {
  // The sink has to exist before the maker is built, because the message is logged during
  // construction.
  test_support::ScopedLogSink log;
  FeatureMakerMlp mlp(Network("two_inputs.onnx"), Context());
  EXPECT_EQ(mlp.getInputDimension(), 400);
  EXPECT_EQ(mlp.getFeatureDimension(), 8);
  EXPECT_TRUE(log.sink->has(
      "Requested single input component name from network but there are 2 input components, using first"));
}

// ---- raw samples and the per-frame emitter ----

TEST(FeatureMakerOriginalAudio, WindowLengthsAndSamples) {
  // Window lengths follow from the rate of 16 samples per millisecond: 25 ms gives 400 and 22.5 ms
  // gives 360, so a fractional length must not be rounded to whole milliseconds first.
  EXPECT_EQ(FeatureMakerOriginalAudioBuilder(Framing(25.0f, false), Context()).build()->getFeatureDimension(), 400);
  EXPECT_EQ(FeatureMakerOriginalAudioBuilder(Framing(22.5f, false), Context()).build()->getFeatureDimension(), 360);
  auto maker = FeatureMakerOriginalAudioBuilder(Framing(25.0f, false), Context()).build();
  auto sink = Observe(*maker);
  const std::vector<int16_t> wave = LoudWave(800);
  // Rounding is off so that the extractor's windows have the 400 samples the maker expects, not
  // 512.
  const auto frames = Framed(wave, false, 1, false);
  maker->receive(frames[2]);
  const std::vector<float> features = Values(*sink->frames[0]);
  ASSERT_EQ(features.size(), 400u);
  // Frame 2 starts at 2 * 160 = 320. The comparison is exact, since a float holds each int16_t
  // value without loss; pre-emphasis or a window function applied to these samples would break it.
  for (size_t i = 0; i < features.size(); ++i) ASSERT_EQ(features[i], wave[320 + i]) << i;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { maker->receive(FrameData(0, {std::vector<float>(399)})); }),
                       "assertion \"payload->getNumSamples(getFeatureType(), channel) == mWindowLen\" failed"));
}

// The record gives a pointer and a count, so the values are copied here and stay valid after the
// callback returns.
class FeatureRecorder : public EmptyRecognizerCallback {
 public:
  void perFrameFeatures(const std::string&, const PerFrameFeatureRecord& features, int index) override {
    frames.emplace_back(index, std::vector<float>(features.values, features.values + features.numFeatures));
  }
  std::vector<std::pair<int, std::vector<float>>> frames;
};

TEST(PerFrameFeatureVectorEmitter, EveryFrameInOrderOneChannelOnly) {
  auto callback = boost::make_shared<FeatureRecorder>();
  auto emitter = createPerFrameFeatureVectorEmitter(Context({0}, RecognizerConfig(), callback));
  emitter->receive(Frame(0, {{1, 2}}));
  // The second frame has one value where the first had two: the emitter passes on each frame's own
  // length and does not hold to that of the first.
  emitter->receive(Frame(1, {{3}}));
  ASSERT_EQ(callback->frames.size(), 2u);
  EXPECT_EQ(callback->frames[1].first, 1);
  EXPECT_EQ(callback->frames[1].second, std::vector<float>{3});
  // A dropped frame makes the next emission fail; the counter stays.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { emitter->receive(Frame(3, {{4}})); }),
                       "assertion \"mFrameIndex == payload->getFrameIndex()\" failed"));
  // Two frames were emitted, so index 2 is still the next one expected after the refusal of frame
  // 3.
  EXPECT_EQ(emitter->nextFrameIndex(), 2u);
  // Index 2 is the one the emitter waits for, so the second channel is the sole reason for this
  // refusal.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { emitter->receive(Frame(2, {{4}, {5}})); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
