#include "ravix/decoder/ravix_fast.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// Phones 1 (sil), 2 (speech), 3 (blank): transition ids 1..6, pdf phone - 1.
boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  kaldi::HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  return boost::make_shared<const kaldi::TransitionModel>(
      topology, std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

int32_t firstIdOf(const kaldi::TransitionModel& model, int32_t phone) {
  for (int32_t t = 1; t <= model.NumTransitionIds(); ++t) {
    if (model.TransitionIdToPhone(t) == phone) return t;
  }
  return -1;
}

class RavixFasterDecoderTest : public ::testing::Test {
 protected:
  // A chain of states whose arcs carry the given transition ids, the last
  // state final.
  void chain(const std::vector<int32_t>& ids) {
    std::ostringstream text;
    for (size_t i = 0; i < ids.size(); ++i) text << i << " " << i + 1 << " " << ids[i] << " " << i + 1 << " 0.5\n";
    text << ids.size() << "\n";
    std::ofstream(root_.path() + "/g.txt") << text.str();
    const auto compiled =
        port::testing::runProgram("/usr/bin/fstcompile", {root_.path() + "/g.txt", root_.path() + "/g.fst"}, "", true);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    graph_.reset(fst::StdVectorFst::Read(root_.path() + "/g.fst"));
  }
  boost::shared_ptr<RavixFasterDecoder> make(int32_t limit, boost::shared_ptr<Id2phone> table = nullptr) {
    SingleDecoderConfig config;
    config.beam = 50.0f;
    auto decoder = boost::make_shared<RavixFasterDecoder>(
        makeDefaultRecognitionContext(), config, DecoderSettingsRecord(), model_,
        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), std::move(table),
        boost::make_shared<StaticGraphStatistics>(), *graph_, limit);
    decoder->setupComplete();
    return decoder;
  }
  boost::shared_ptr<Id2phone> table() {
    std::ofstream(root_.path() + "/phones.txt") << "<eps> 0\nsil 1\nspeech 2\nblank 3\n";
    std::ofstream(root_.path() + "/classes.txt") << "NONSPEECH_CLASS sil\nBLANK_CLASS blank\n";
    return boost::make_shared<Id2phone>(root_.path() + "/phones.txt", root_.path() + "/classes.txt", true);
  }
  boost::shared_ptr<FramePayload> frame(int64_t index) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{-1, -2, -3}),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    return payload;
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
  std::unique_ptr<fst::StdVectorFst> graph_;
};

TEST_F(RavixFasterDecoderTest, TrellisIsNotAvailableAndAFrameWithoutSurvivorsFails) {
  chain({firstIdOf(*model_, 1)});
  auto decoder = make(5);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { decoder->GetTrellisPtr(); }),
            "Unimplemented method RavixFasterDecoder");
  decoder->receive(frame(0));
  // The chain ends: nothing survives the second frame.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { decoder->receive(frame(1)); }),
            "Error in RavixFasterDecoder::processOne: no surviving tokens: frame is 2");
}

TEST_F(RavixFasterDecoderTest, ReachedFinalChecksTheFrameAndResultsRefuseAFrameRange) {
  chain({firstIdOf(*model_, 2), firstIdOf(*model_, 2)});
  auto decoder = make(5);
  decoder->receive(frame(0));
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { decoder->ReachedFinal(true, 3); }),
      "assertion \"*frame == (numFramesDecodedCurrentUtterance() - 1)\" failed at decoder/ravix_fast:"));
  EXPECT_FALSE(decoder->ReachedFinal(true, 0));
  decoder->receive(frame(1));
  EXPECT_TRUE(decoder->ReachedFinal(false, 0));
  EXPECT_FLOAT_EQ(decoder->getFrameBestCost(0), 0.5f + 2.0f + 0.5f + 2.0f);
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] {
        decoder->getResult(true, KaldiDecoder::kFinal, {}, nullptr, KaldiDecoder::EndRange{0, 0});
      }),
      "assertion \"!resultFrames\" failed at decoder/ravix_fast:"));
  const auto oneBest = decoder->getOneBestInfo();
  EXPECT_TRUE(oneBest->flag);
  EXPECT_EQ(oneBest->words, (std::vector<int32_t>{1, 2}));
}

TEST_F(RavixFasterDecoderTest, TrailingNonSpeechCountWalksAtMostTheLimit) {
  const int32_t sil = firstIdOf(*model_, 1), speech = firstIdOf(*model_, 2), blank = firstIdOf(*model_, 3);
  chain({speech, sil, blank, sil});
  struct Case {
    int32_t limit;
    int32_t count;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{10, 3}}) {
    auto decoder = make(c.limit, table());
    for (int64_t i = 0; i < 4; ++i) decoder->receive(frame(i));
    EXPECT_EQ(decoder->getEndpointFeatures()->bestTokNonSpeechCount, c.count) << c.limit;
  }
}

TEST_F(RavixFasterDecoderTest, OnlyBlanksWithinTheLimitCountNothingAndSaySo) {
  const int32_t speech = firstIdOf(*model_, 2), blank = firstIdOf(*model_, 3);
  chain({speech, blank, blank});
  test_support::ScopedLogSink log;
  auto decoder = make(2, table());
  for (int64_t i = 0; i < 3; ++i) decoder->receive(frame(i));
  EXPECT_EQ(decoder->getEndpointFeatures()->bestTokNonSpeechCount, 0);
  EXPECT_TRUE(log.sink->has("We see blank arcs which we are not classifying as speech or non-speech"));
}

}  // namespace
}  // namespace ravix
