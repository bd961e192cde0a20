#include "ravix/decoder/decoder_interface.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// 16 kHz, frame shift `shiftUsec`, LFR count l, time reduction t.
RavixRecognitionFrameModel frameModel(uint32_t shiftUsec, int32_t l, int32_t t) {
  return RavixRecognitionFrameModel(RavixFrameModel(25000, shiftUsec, 16000, l, t));
}

class CountingDecoder : public SingleDecoder {
 public:
  explicit CountingDecoder(const RavixRecognitionFrameModel& model)
      : SingleDecoder(SingleDecoderConfig(), DecoderSettingsRecord(), nullptr, nullptr, model) {}
  void reset() override {
    mFramesDecodedCurrentUtterance = 0;
    mActiveTokenSum = 0;
  }
  void decode(uint32_t activeTokens) {
    ++mFramesDecodedCurrentUtterance;
    ++mFramesDecodedTotal;
    mActiveTokenSum += activeTokens;
  }
};

TEST(DecoderInterface, AverageActiveTokensIsZeroWithoutFramesAndIntegerOtherwise) {
  CountingDecoder decoder(frameModel(10000, 3, 1));
  EXPECT_EQ(decoder.averageActiveTokensPerFrame(), 0);
  decoder.decode(10);
  decoder.decode(11);
  EXPECT_EQ(decoder.averageActiveTokensPerFrame(), 10);
  decoder.reset();
  EXPECT_EQ(decoder.averageActiveTokensPerFrame(), 0);
  EXPECT_EQ(decoder.numFramesDecodedTotal(), 2u);
}

TEST(DecoderInterface, SingleDecoderDefaults) {
  CountingDecoder decoder(frameModel(10000, 3, 1));
  DecoderInterface& view = decoder;
  EXPECT_EQ(view.getNumSubunits(), 1);
  EXPECT_EQ(decoder.getSubunitIndex(), 0);
  EXPECT_FALSE(view.getExpectedBackporchFrame());
  EXPECT_EQ(view.getChannelNormHistoryFrameCount(), 0);
  EXPECT_EQ(view.getUtteranceIndex(), 0u);
  EXPECT_EQ(view.getResultIndex(), 0u);
  EXPECT_EQ(view.getPreviewIndex(), 0u);
  EXPECT_FALSE(view.getTransitionModel());
}

TEST(DecoderInterface, ADecoderConfigurationNamesNoDecoderTypeUntilOneIsRead) {
  SingleDecoderConfig config;
  EXPECT_EQ(config.getDecoderType(), "none");
  EXPECT_FALSE(config.generatesLattice());
  for (const char* lattice : {"kaldi-lattice", "big-lm", "rnnt", "tarvek"}) {
    config.decoderType = lattice;
    EXPECT_TRUE(config.generatesLattice()) << lattice;
  }
  config.decoderType = "kaldi-faster";
  EXPECT_FALSE(config.generatesLattice());
}

TEST(DecoderFrameConversions, DecodedToFrontEndFrames) {
  struct Case {
    int32_t l, t;
    uint64_t decoded, frontEnd;
  };
  const Case cases[] = {{3, 1, 0, 0}, {3, 1, 1, 1},  {7, 4, 1, 1}, {0, 1, 1, 1},
                        {3, 1, 3, 7}, {3, 2, 3, 13}, {1, 1, 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(decodedToFrontEndFrames(frameModel(10000, c.l, c.t), c.decoded), c.frontEnd)
        << c.l << "x" << c.t << " " << c.decoded;
  }
}

TEST(DecoderFrameConversions, WorkedExampleOfThreeFrontEndFramesPerDecodedFrame) {
  const auto model = frameModel(10000, 3, 1);
  EXPECT_EQ(msecToDecodedFrames(model, 25), 1u);  // 2 front-end frames
  EXPECT_EQ(frontEndToDecodedFrames(model, 7), 3u);
  EXPECT_EQ(frontEndToDecodedFrames(model, 6), 2u);
  EXPECT_EQ(frontEndToDecodedFrames(model, 0), 0u);
  EXPECT_EQ(decodedToFrontEndFrames(model, 3), 7u);
  EXPECT_EQ(decodedFramesToMsec(model, 3), 70u);
  EXPECT_EQ(decodedFramesToMsec(model, 0), 0u);
}

TEST(DecoderFrameConversions, ZeroLfrCountFailsTheConversionsToDecodedFrames) {
  const auto model = frameModel(10000, 0, 1);
  for (const auto& call : {std::function<void()>([&] { frontEndToDecodedFrames(model, 7); }),
                           std::function<void()>([&] { msecToDecodedFrames(model, 70); })}) {
    EXPECT_TRUE(
        test_support::StartsWith(ThrownText<std::runtime_error>(call), "assertion \"mLfrFrameCount != 0\" failed at "));
  }
}

}  // namespace
}  // namespace ravix
