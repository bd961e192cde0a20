// Fingerprint windows and bitmasks: uniform and Povey sums with their
// warm-up, the one-frame Povey window, and bitmasks of growing band
// differences into the sink.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/fingerprinter/fingerprint_generator.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// A braced list gives the band values, even with one element: Bands({5}) is a single band of
// energy 5, not five bands, because list initialisation prefers the initializer list to the size
// constructor.
BandVector Bands(std::vector<float> values) {
  auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) (*v)(static_cast<int32_t>(i)) = values[i];
  return v;
}

// A null result, meaning the window is not full yet, becomes an empty vector, so an unexpected one
// shows up as a failed comparison and not as a null dereference.
std::vector<float> Values(const BandVector& v) {
  return v ? std::vector<float>(v->Data(), v->Data() + v->Dim()) : std::vector<float>();
}

TEST(FingerprintFeatureGenerator, UniformSumsWarmUpAndReset) {
  UniformWindowFeatureGenerator g(2, 3);
  EXPECT_FALSE(g.generate(Bands({1, 10})));
  EXPECT_FALSE(g.generate(Bands({2, 20})));
  auto third = g.generate(Bands({3, 30}));
  EXPECT_EQ(Values(third), (std::vector<float>{6, 60}));
  (*third)(0) = 1000;  // the caller's own copy
  // The window has moved on by one frame: 2 + 3 + 4 = 9 and 20 + 30 + 40 = 90. The 1000 written
  // into the previous result must not reach the running sums.
  EXPECT_EQ(Values(g.generate(Bands({4, 40}))), (std::vector<float>{9, 90}));
  g.reset();
  EXPECT_FALSE(g.generate(Bands({1, 1})));
  EXPECT_FALSE(g.generate(Bands({1, 1})));
  // Only the three frames since the reset count. A sum kept across the reset would make this
  // larger than 3, and a kept frame buffer would have given a result earlier.
  EXPECT_EQ(Values(g.generate(Bands({1, 1}))), (std::vector<float>{3, 3}));
  UniformWindowFeatureGenerator one(1, 1);
  EXPECT_EQ(Values(one.generate(Bands({7}))), std::vector<float>{7});
  // The generator was built for two bands and gets one.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { g.generate(Bands({1})); }),
                       "assertion \"frontendFrameFeatures->Dim() == mBinNum\" failed"));
}

TEST(FingerprintFeatureGenerator, PoveyWeights) {
  // With exponent 1 the weights are 0.5 - 0.5 cos(2 pi i / 4), which gives 0, 0.5, 1, 0.5, 0; the
  // tolerance absorbs the rounding of the cosine.
  const PoveyWindowFeatureGenerator five(1, 5, 1.0f);
  const std::vector<float> want = {0, 0.5f, 1, 0.5f, 0};
  ASSERT_EQ(five.weights().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(five.weights()[i], want[i], 1e-7) << i;
  PoveyWindowFeatureGenerator g(1, 5, 1.0f);
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) EXPECT_FALSE(g.generate(Bands({x})));
  // The end frames, 1 and 5, have weight 0, so the sum is 1 + 3 + 2 = 6.
  EXPECT_NEAR(Values(g.generate(Bands({5})))[0], 0.5 * 2 + 3 + 0.5 * 4, 1e-5);
  // The window formula divides by the size minus one, which is zero here, so a single frame needs
  // its own case.
  PoveyWindowFeatureGenerator one(1, 1, 2.0f);
  EXPECT_EQ(Values(one.generate(Bands({7}))), std::vector<float>{7});
}

// A generator wired to its own sink with a one-frame window, so the features are the fed bands
// themselves and a frame's bits depend only on it and the frame before. The context is initialised
// before the constructor body, which uses it.
struct Fingerprints {
  ContextPtr context = contextOrDefault(nullptr);
  boost::shared_ptr<FingerprintSink> sink;
  boost::shared_ptr<FingerprintGeneratorProcessor> processor;
  Fingerprints(uint32_t bins, bool takeLog) {
    sink = boost::make_shared<FingerprintSink>(3000, context->getFrameModel(), static_cast<int>(bins), "", 0);
    processor = boost::make_shared<FingerprintGeneratorProcessor>(context, sink, bins, 1, takeLog);
  }
  void feed(int64_t index, std::vector<float> bands) {
    auto frame = boost::make_shared<FramePayload>(index, 1);
    frame->setChannelFeature(Bands(std::move(bands)), primitives::FeatureTypeT(), 0);
    processor->receive(frame);
  }
};

TEST(FingerprintGenerator, BitsOfGrowingBandDifferences) {
  Fingerprints f(3, false);
  f.feed(0, {1, 2, 3});  // diffs 1 1
  // The first frame has no earlier differences to compare with, so it is only remembered and adds
  // no word.
  EXPECT_TRUE(f.sink->bitmasks.empty());
  f.feed(1, {1, 5, 3});  // diffs 4 -2: bit 0
  f.feed(2, {0, 0, 9});  // diffs 0 9: bit 1
  f.feed(3, {0, 0, 9});  // constant: nothing grows
  // Three words for four frames. A frame in which nothing grows still adds a word, 0, which keeps
  // the sink in step with the frames.
  EXPECT_EQ(std::vector<uint32_t>(f.sink->bitmasks.begin(), f.sink->bitmasks.end()),
            (std::vector<uint32_t>{1, 2, 0}));
  // The end of stream warms up again.
  f.processor->receiveSessionEnd();
  // Had the earlier differences survived the session end, this frame would have added a fourth
  // word.
  f.feed(4, {9, 0, 0});
  EXPECT_EQ(f.sink->bitmasks.size(), 3u);
  // Thirty-three bands use all 32 bits.
  Fingerprints wide(33, false);
  std::vector<float> flat(33, 1.0f), rising(33);
  // Squares have differences 2i + 1, from 1 to 63, all above the 0 of the flat frame, so each of
  // the 32 bits is set.
  for (size_t i = 0; i < 33; ++i) rising[i] = static_cast<float>(i * i);
  wide.feed(0, flat);
  wide.feed(1, rising);
  EXPECT_EQ(wide.sink->bitmasks.back(), 0xffffffffu);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         auto two = boost::make_shared<FramePayload>(5, 2);
                         f.processor->receive(two);
                       }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
  // One channel passes the channel check, but the payload carries no feature.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { f.processor->receive(boost::make_shared<FramePayload>(5, 1)); }),
                       "Missing required FeatureType: "));
  // Thirty-four bands would need 33 bits, one more than a word has.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Fingerprints bad(34, false); }),
                       "assertion \"numFeatureBins <= 33\" failed"));
}

// Two bands give one difference and so one bit. No frame here has both bands at zero: that would
// be infinity minus infinity, a NaN, for which every ordered comparison is false.
TEST(FingerprintGenerator, LogsOfZeroEnergyAreMinusInfinity) {
  Fingerprints f(2, true);
  f.feed(0, {1, 0});                 // diff -inf
  f.feed(1, {1, static_cast<float>(M_E)});  // diff 1 > -inf
  f.feed(2, {0, 1});                 // diff +inf > 1
  f.feed(3, {1, 0});                 // -inf
  EXPECT_EQ(std::vector<uint32_t>(f.sink->bitmasks.begin(), f.sink->bitmasks.end()),
            (std::vector<uint32_t>{1, 1, 0}));
}

// The length must be one frame plus whole shifts: 45 - 25 = 20 is two shifts, so 3 frames, while
// 50 - 25 = 25 is two and a half and is refused.
TEST(FingerprintGenerator, SummingLengthInFrames) {
  const auto model = makeDefaultFrameModel();  // 25 ms frames every 10 ms
  EXPECT_EQ(fingerprintFrameBufferSize(*model, 25), 1);
  EXPECT_EQ(fingerprintFrameBufferSize(*model, 45), 3);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { fingerprintFrameBufferSize(*model, 50); }),
                       "fingerprinter.feature_sum_length_msec value does not result in an even number of summed "
                       "frames: 50"));
}

}  // namespace
}  // namespace ravix
