#include "ravix/primitives/frame_payload.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <functional>
#include <vector>

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

primitives::FeatureVector vec(std::initializer_list<float> values) {
  auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int>(values.size()));
  int i = 0;
  for (float x : values) (*v)(i++) = x;
  return v;
}

TEST(FramePayloadTest, NewFrameState) {
  FramePayload frame(5, 1);
  EXPECT_EQ(frame.frameIndex(), 5);
  EXPECT_EQ(frame.originMarker(), 0);
  EXPECT_TRUE(frame.features().empty());
  EXPECT_EQ(frame.powerSpectra().size(), 1u);
  EXPECT_EQ(frame.alignedArrayCount(), 1u);
  EXPECT_FLOAT_EQ(frame.nonSpeechPosterior(), -1.0f);
  EXPECT_TRUE(frame.energyVadStart());
  EXPECT_FALSE(frame.energyVadEnd());
  EXPECT_TRUE(frame.isFeatureEnabled(FeatureTypeT(FeatureKind::LFBE, 20, true)));
  EXPECT_FALSE(frame.isFeatureEnabled(FeatureTypeT(FeatureKind::LFBE, 40)));
  EXPECT_FALSE(frame.isFeatureEnabled(FeatureTypeT(FeatureKind::TD)));
  EXPECT_EQ(primitives::defaultEnabledFeatureTypes().size(), 17u);
  EXPECT_THROW(frame.energyFromBandPassFilter(), std::runtime_error);
  EXPECT_THROW(frame.energyFromFft(), std::runtime_error);
  try {
    FramePayload(0, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"channel_count > 0\" failed", 0), 0u);
  }
}

TEST(FramePayloadTest, ChannelFeatures) {
  FramePayload frame(0, 2);
  const FeatureTypeT mfcc(FeatureKind::MFCC);
  EXPECT_EQ(frame.channelFeature(mfcc, 1), nullptr);
  frame.setChannelFeature(vec({1, 2}), mfcc, 1);
  EXPECT_FLOAT_EQ((*frame.channelFeature(mfcc, 1))(1), 2.0f);
  EXPECT_EQ(frame.channelFeature(mfcc, 0), nullptr);
  try {
    frame.channelFeature(mfcc, 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid channel index 2 provided. Supported range is [0-1].", 0), 0u);
  }
}

TEST(FramePayloadTest, EqualityLooksOnlyAtTheLeftTables) {
  FramePayload a(1, 1), b(1, 1);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(FramePayload(1, 1) == FramePayload(2, 1));
  EXPECT_FALSE(FramePayload(1, 1) == FramePayload(1, 2));
  a.frameData()[FeatureTypeT(FeatureKind::DEFAULT)] = {vec({1, 2})};
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(b == a);
  b.frameData()[FeatureTypeT(FeatureKind::DEFAULT)] = {vec({1, 2})};
  EXPECT_TRUE(a == b);
  a.features()[FeatureTypeT(FeatureKind::MFCC)] = {vec({-0.0f})};
  b.features()[FeatureTypeT(FeatureKind::MFCC)] = {vec({0.0f})};
  EXPECT_TRUE(a == b);
  a.features()[FeatureTypeT(FeatureKind::PLP)] = {vec({std::nanf("")})};
  b.features()[FeatureTypeT(FeatureKind::PLP)] = {vec({std::nanf("")})};
  EXPECT_FALSE(a == b);
  a.features().erase(FeatureTypeT(FeatureKind::PLP));
  b.features()[FeatureTypeT(FeatureKind::MFCC)] = {vec({0.0f, 1.0f})};
  EXPECT_THROW(static_cast<void>(a == b), std::runtime_error);
}

TEST(StftFeatureTypeTest, NamesAndException) {
  EXPECT_EQ(parseStftFeatureType("POWER"), 1);
  EXPECT_EQ(parseStftFeatureType("MAGNITUDE_AND_PHASE"), 4);
  EXPECT_EQ(parseStftFeatureType("power"), 6);
  EXPECT_EQ(parseStftFeatureType(""), 6);
  EXPECT_EQ(stftFeatureTypeName(9), "INVALID_STFT_FEATURE_TYPE");
  EXPECT_STREQ(STFTFeatureTypeException("FOO").what(),
               "Invalid STFT feature type supplied (Name: FOO, Enum value: 6). Valid STFT feature types: (Name: "
               "REAL_AND_IMAGINARY, Enum value: 0), (Name: POWER, Enum value: 1), (Name: LOG_POWER, Enum value: 2), "
               "(Name: MAGNITUDE, Enum value: 3), (Name: MAGNITUDE_AND_PHASE, Enum value: 4).");
  EXPECT_NE(std::string(STFTFeatureTypeException("BAR").what()).find("BAR"), std::string::npos);
  try {
    STFTFeatureTypeException("POWER");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempting to throw: STFTFeatureTypeException with POWER, but POWER is a valid STFT Feature "
                           "Type Name.");
  }
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

TEST(NodeFramePayloadTest, DefaultFrameAndItsScalars) {
  primitives::FramePayload frame;
  EXPECT_EQ(frame.frameIndex(), 0);
  EXPECT_EQ(frame.channelCount(), 1);
  EXPECT_EQ(frame.originMarker(), 1);
  EXPECT_EQ(frame.featureDimension(), -1);
  EXPECT_EQ(frame.sampleIndex(), 0);
  EXPECT_FALSE(frame.digitalSilence());
  EXPECT_FALSE(frame.hasFftEnergies());
  EXPECT_FALSE(frame.hasChannelSpectrum(0));
  EXPECT_EQ(frame.contextSampleIndex(), 0u);
  EXPECT_EQ(frame.contextClientProperties(), nullptr);
  frame.setSampleIndex(400);
  EXPECT_EQ(frame.contextSampleIndex(), 400u);
}

TEST(NodeFramePayloadTest, CopiesDuplicateAllFrameData) {
  primitives::FramePayload frame(4, 2, 1);
  const FeatureTypeT lfbe(FeatureKind::LFBE, 20, false);
  frame.setChannelFrame(vec({1, 2}), lfbe, 1);
  frame.setChannelTransform(vec({3}), lfbe, 0);
  frame.setChannelFeature(vec({5}), lfbe, 0);
  frame.setChannelSpectrum(boost::make_shared<std::vector<float>>(std::vector<float>{6, 7}), 1);
  frame.setFftEnergies({0.5f, 1.5f});
  frame.setDigitalSilence(true);
  frame.setMaxAbsAmplitude(1200);
  frame.setEnergyDb(61.5f);
  frame.setFeatureDimension(1);

  primitives::FramePayload copy(frame);
  (*copy.channelFrame(lfbe, 1))(0) = -1;
  (*copy.channelTransform(lfbe, 0))(0) = -1;
  (*copy.channelFeature(lfbe, 0))(0) = -1;
  (*copy.channelSpectrum(1))[0] = -1;
  EXPECT_EQ((*frame.channelFrame(lfbe, 1))(0), 1.0f);
  EXPECT_EQ((*frame.channelTransform(lfbe, 0))(0), 3.0f);
  EXPECT_EQ((*frame.channelFeature(lfbe, 0))(0), 5.0f);
  EXPECT_EQ((*frame.channelSpectrum(1))[0], 6.0f);
  EXPECT_EQ(copy.channelFrame(lfbe, 0), nullptr);
  EXPECT_FALSE(copy.hasChannelSpectrum(0));
  EXPECT_FLOAT_EQ(copy.fftEnergy(1), 1.5f);
  EXPECT_TRUE(*copy.digitalSilence());
  EXPECT_EQ(copy.maxAbsAmplitude(), 1200);
  EXPECT_FLOAT_EQ(copy.energyDb(), 61.5f);
  EXPECT_EQ(copy.featureDimension(), 1);
  EXPECT_EQ(copy.frameIndex(), 4);

  primitives::FramePayload assigned;
  assigned = frame;
  EXPECT_EQ(assigned.channelCount(), 2);
  EXPECT_NE(assigned.channelFrame(lfbe, 1), frame.channelFrame(lfbe, 1));
  EXPECT_TRUE(assigned == frame);
}

TEST(NodeFramePayloadTest, MovesLeaveTheSourceWithoutSharedReferences) {
  const FeatureTypeT lfbe(FeatureKind::LFBE, 20, false);
  auto audio = std::make_shared<const AudioPayload>(std::vector<int16_t>(160, 3), 1, 0);
  ravix::FramePayload frame(9, 1);
  frame.setChannelFeature(vec({5}), lfbe, 0);
  frame.setOriginalAudio(audio);
  frame.setDownsampled(true);
  frame.setNonSpeechPosterior(0.25f);
  frame.setEndpointingEmbedding(vec({4}));
  const float scored[] = {1, 2};
  frame.recordScoredFeatures(scored, 2, 0);
  ravix::FramePayload moved(std::move(frame));
  EXPECT_EQ(moved.frameIndex(), 9);
  EXPECT_EQ(moved.originalAudio(), audio);
  EXPECT_EQ((*moved.channelFeature(lfbe, 0))(0), 5.0f);
  EXPECT_TRUE(moved.downsampled());
  EXPECT_FLOAT_EQ(moved.nonSpeechPosterior(), 0.25f);
  EXPECT_EQ(moved.scoredFeatures(0).size(), 2u);
  EXPECT_EQ((*moved.endpointingEmbedding())(0), 4.0f);
  EXPECT_EQ(frame.endpointingEmbedding(), nullptr);
  EXPECT_EQ(frame.originalAudio(), nullptr);
  EXPECT_EQ(frame.channelFeature(lfbe, 0), nullptr);
  // A node's output frame moved back into an engine frame keeps the
  // engine's own members.
  primitives::FramePayload nodeOutput(moved);
  nodeOutput.setChannelFeature(vec({7}), lfbe, 0);
  static_cast<primitives::FramePayload&>(moved) = std::move(nodeOutput);
  EXPECT_EQ((*moved.channelFeature(lfbe, 0))(0), 7.0f);
  EXPECT_TRUE(moved.downsampled());
  ravix::FramePayload target(1, 1);
  target = std::move(moved);
  EXPECT_EQ(target.frameIndex(), 9);
  EXPECT_TRUE(target.downsampled());
  EXPECT_EQ(moved.originalAudio(), nullptr);
}

TEST(NodeFramePayloadTest, AnEngineFrameAroundANodeFrameTakesItsDataAndStartsItsOwn) {
  const FeatureTypeT lfbe(FeatureKind::LFBE, 20, false);
  primitives::FramePayload node(12, 2, 1);
  node.setChannelFrame(vec({1, 2, 3}), lfbe, 1);
  node.setFftEnergies({4.0f, 5.0f});
  node.setDigitalSilence(true);
  node.setSampleIndex(400);
  const float* window = node.channelFrame(lfbe, 1)->Data();
  ravix::FramePayload frame(std::move(node));
  EXPECT_EQ(frame.frameIndex(), 12);
  EXPECT_EQ(frame.channelCount(), 2);
  EXPECT_EQ(frame.originMarker(), 1);
  EXPECT_EQ(frame.channelFrame(lfbe, 1)->Data(), window);  // moved, not copied
  EXPECT_EQ(frame.fftEnergy(1), 5.0f);
  EXPECT_TRUE(frame.digitalSilence() && *frame.digitalSilence());
  EXPECT_EQ(frame.sampleIndex(), 400);
  EXPECT_EQ(node.channelFrame(lfbe, 1), nullptr);
  // The engine's members as a new frame of that many channels has them.
  const ravix::FramePayload fresh(12, 2);
  EXPECT_EQ(frame.alignedArrayCount(), fresh.alignedArrayCount());
  EXPECT_EQ(frame.scoredFeatures(1).size(), fresh.scoredFeatures(1).size());
  EXPECT_EQ(frame.nonSpeechPosterior(), fresh.nonSpeechPosterior());
  EXPECT_EQ(frame.energyVadStart(), fresh.energyVadStart());
  EXPECT_EQ(frame.energyVadEnd(), fresh.energyVadEnd());
  EXPECT_FALSE(frame.downsampled());
  EXPECT_TRUE(frame.frameSamples().empty());
  EXPECT_THROW(frame.energyFromBandPassFilter(), std::runtime_error);
}

TEST(NodeFramePayloadTest, ChannelChecksAndEnergyCounts) {
  primitives::FramePayload frame(0, 2, 1);
  const FeatureTypeT stft(FeatureKind::STFT, 0, false);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { frame.channelFrame(stft, 2); }, [&] { frame.setChannelTransform(vec({1}), stft, -1); },
           [&] { frame.channelSpectrum(5); }, [&] { frame.fftEnergy(2); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid channel index", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("provided. Supported range is [0-1]."), std::string::npos) << e.what();
    }
  }
  try {
    frame.setFftEnergies({1.0f});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid number of FFT energies: 1, expected 2", 0), 0u);
  }
  try {
    frame.fftEnergy(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"energy_from_fft_\" failed", 0), 0u);
  }
}

TEST(NodeFramePayloadTest, TheContextIsTheOriginalAudio) {
  auto properties = std::make_shared<ClientPropertiesMap>(ClientPropertiesMap{{"device", 7}});
  auto info = std::make_shared<ClientBufferInfo>(400, 1600, 0, 0, ArrivalTime{0, 0}, properties, 1, 0);
  auto audio = std::make_shared<AudioPayload>(info, std::vector<AudioPayload::Channel>{AudioPayload::Channel(400)});
  primitives::FramePayload frame;
  frame.setSampleIndex(3);
  frame.setOriginalAudio(audio);
  EXPECT_EQ(frame.contextSampleIndex(), 2000u);
  EXPECT_EQ(frame.contextClientProperties(), properties);
}

}  // namespace
}  // namespace ravix
