// The watermark chain's front half on audio numpy marked with a key: the
// DCT of every 25 ms window, the band slice the key database's edges give,
// and the watermark decoder finding the key over the marked span only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/signalprocessing/dct_feature_generator_processor.h"
#include "ravix/signalprocessing/feature_slice_processor.h"
#include "sigmark/sigmark.h"

namespace ravix {
namespace {

using frontend_test::Context;
using frontend_test::Frame;
using frontend_test::Observe;
using frontend_test::Values;

// At this rate bin k of a 400-point DCT lies at k * 16000 / 800 = 20k Hz, so 3 to 5 kHz are bins
// 150 to 250.
constexpr uint32_t kRate = 16000;
// Samples between window starts: 12.5 ms, half of the 400-sample window, so neighbouring windows
// overlap by half.
constexpr uint32_t kShift = 200;

// Three seconds of noise; seconds 1 to 2 also carry tones on the bins of
// 3-5 kHz where key 42's pattern is +1.
std::vector<float> audio(const port::testing::TempRoot& root, bool marked) {
  // The seed is fixed and the noise is drawn before any tone phase, so the marked and unmarked
  // audio share the same noise and differ only by the tones.
  const std::string out = root.at("/audio.f32");
  const std::string script =
      "import numpy as np\n"
      "rate, N = 16000, 400\n"
      "rng = np.random.default_rng(11)\n"
      "x = rng.normal(0, 1000, 3 * rate)\n"
      "s, mask, t = 42, (1 << 64) - 1, np.arange(rate, 2 * rate)\n"
      "for k in range(150, 250):\n"
      "    s = (s * 6364136223846793005 + 1442695040888963407) & mask\n"
      "    if s >> 63 and " + std::string(marked ? "True" : "False") + ":\n"
      "        x[rate:2 * rate] += 300 * np.cos(2 * np.pi * k * rate / (2 * N) * t / rate + rng.uniform(0, 2 * np.pi))\n"
      "x.astype('<f4').tofile('" + out + "')\n";
  auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script}, "", true);
  EXPECT_EQ(result.code, 0) << result.output;
  std::ifstream in(out, std::ios::binary);
  // The size is fixed at three seconds; a shorter file leaves the stream failed, which the check
  // after the read catches.
  std::vector<float> samples(3 * kRate);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  EXPECT_TRUE(in);
  return samples;
}

// Runs the chain; returns whether the key was found over [begin, end].
bool findsKey(const std::vector<float>& samples, uint32_t begin, uint32_t end) {
  sgmk::KeyDb keys;
  // The band line supplies the two edges read back through value(0) and value(1). The key's 42
  // must equal the script's starting s, or the pattern searched for would not be the one mixed in.
  EXPECT_TRUE(keys.parse("band 3000 5000\nkey k 42\n"));
  auto dct = dct::DCTFeatureGeneratorProcessorBuilder(
                 FrameExtractorConfig(kRate, 12.5f, 25.0f, 0.97f, true, "povey", false, 1, false, false), Context())
                 .build();
  const uint32_t size = static_cast<uint32_t>(dct->getFeatureDimension());
  EXPECT_EQ(size, 400u);
  // Hertz become bin numbers: 3000 * 2 * 400 / 16000 = 150, and 250 for the upper edge. The slice
  // thus has 100 values, the length the decoder must agree on.
  auto slice = boost::make_shared<FeatureSliceProcessor>(size, sgmk::convertFrequencyToDCTBin(keys.value(0), size, kRate),
                                                         sgmk::convertFrequencyToDCTBin(keys.value(1), size, kRate));
  // Observers are attached before the first frame, because the loop reads the newest slice
  // straight after each receive.
  dct->addObserver(slice);
  auto bands = Observe(*slice);
  sgmk::DecoderConfig config;
  config.sampleRate = kRate;
  config.dctSize = size;
  config.extractionsPerFrame = 2;
  config.noiseScoreLength = 40;
  config.signalScoreLength = 20;
  config.gapLength = 10;
  config.keyHashes = {"k"};
  config.wakewordMatchHistory = 240;
  sgmk::Decoder decoder(config, &keys);
  EXPECT_EQ(decoder.bandLength(), 100u);
  int64_t index = 0;
  // Only full windows are sent, 239 of them: (48000 - 400) / 200 + 1.
  for (size_t start = 0; start + size <= samples.size(); start += kShift, ++index) {
    dct->receive(Frame(index, {std::vector<float>(samples.begin() + static_cast<long>(start),
                                                  samples.begin() + static_cast<long>(start + size))}));
    const std::vector<float> band = Values(*bands->frames.back());
    std::vector<sgmk::DecoderResult> results;
    // A window is labelled with the index of its last sample, 399 for the first and 47999 for the
    // last, the same scale as begin and end.
    EXPECT_EQ(decoder.pushDctFrame(band.data(), static_cast<uint32_t>(band.size()),
                                   static_cast<uint32_t>(start + size - 1), results), 0);
  }
  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  // The return value reports whether the query worked; a missing key is still 0, with found false.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, begin, end, 2.0f, "k", strong, found, detection), 0);
  if (found) {
    EXPECT_GE(detection.sampleIndex, begin);
    EXPECT_LE(detection.sampleIndex, end);
  }
  return found;
}

TEST(WatermarkBand, MarkedSpanFoundThroughDctAndSlice) {
  port::testing::TempRoot root{"wmband"};
  const auto marked = audio(root, true);
  EXPECT_TRUE(findsKey(marked, kRate, 2 * kRate));
  // The range ends 1000 samples before the tones start, more than a window's length, so no window
  // ending in it contains any of them.
  EXPECT_FALSE(findsKey(marked, 0, kRate - 1000));
  // Searching all of the unmarked audio shows that noise alone does not pass for the key. The end
  // is inclusive, hence the - 1.
  EXPECT_FALSE(findsKey(audio(root, false), 0, 3 * kRate - 1));
}

}  // namespace
}  // namespace ravix
