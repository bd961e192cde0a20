/*
 * Checks how FramePayload files score shelves by feature type, integer posterior type and
 * component name, and what a lookup answers or throws. The shelf helper wraps a single number, and
 * that number later tells which stored shelf a lookup returned. The payload tests fill the table
 * through addScoreShelf or directly through scoreTable(), then compare scores or exact exception
 * texts. A separate table test pins the printed form of each listed feature kind together with its
 * numeric order.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>

#include "ravix/primitives/frame_payload.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;
using test_support::ThrownText;

boost::shared_ptr<ScoreShelfAbc> shelf(float score) {
  return boost::make_shared<SimpleScoreShelf>(std::vector<float>{score});
}

TEST(FramePayloadScores, LookupFailuresAndTheirTexts) {
  FramePayload payload(0, 1);
  const FeatureTypeT lfbe(FeatureKind::LFBE, 64, true);
  payload.addScoreShelf(shelf(1), lfbe, 0, "am");
  payload.addScoreShelf(shelf(2), lfbe, 0, "vad");
  // A null shelf still makes an entry named "am", so the later lookup gets past the name and fails
  // on the missing shelf instead.
  payload.addScoreShelf(nullptr, lfbe, 1, "am");
  payload.scoreTable()[lfbe][2];  // an empty list

  EXPECT_EQ(ThrownText<std::logic_error>([&] { payload.scores(FeatureTypeT(FeatureKind::MFCC), 0); }),
            "No scoreShelf for FeatureType MFCC, RavixPosteriorType 0");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { payload.scores(lfbe, 5); }),
            "No scoreShelf for FeatureType LFBE_64_VAD, RavixPosteriorType 5");
  // Two names are filed under type 0, so the default name is ambiguous and the call throws instead
  // of picking one.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { payload.scores(lfbe, 0); }),
            "Cannot call FramePayload::scores with default arg componentName  when there're multiple component names");
  // An unknown name ends in out_of_range, a subclass of logic_error, with the container's own text
  // rather than a FramePayload message.
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { payload.scores(lfbe, 0, "lm"); }), "unordered_map::at: key not found");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { payload.scores(lfbe, 1, "am"); }),
            "No scoreShelf for FeatureType LFBE_64_VAD, RavixPosteriorType 1 and componentName \"am\"");
  // An empty list has no second name to be ambiguous with, so this reaches the message that quotes
  // the empty component name.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { payload.scores(lfbe, 2); }),
            "No scoreShelf for FeatureType LFBE_64_VAD, RavixPosteriorType 2 and componentName \"\"");
  EXPECT_EQ(payload.scores(lfbe, 0, "vad")->getScore(0), 2.0f);
  EXPECT_EQ(payload.scores(lfbe, 0, "am")->getScore(0), 1.0f);
}

TEST(FramePayloadScores, TheOnlyComponentAnswersTheDefaultNameAndTheFirstOfANameWins) {
  FramePayload payload(0, 1);
  const FeatureTypeT type(FeatureKind::DEFAULT);
  payload.addScoreShelf(shelf(3), type, 0, "named");
  EXPECT_EQ(payload.scores(type, 0)->getScore(0), 3.0f);
  // A list filled directly with a repeated name: the first entry counts,
  // and the list still has one component.
  payload.scoreTable()[type][0].emplace_back("named", shelf(4));
  EXPECT_EQ(payload.scores(type, 0, "named")->getScore(0), 3.0f);
  EXPECT_EQ(payload.scores(type, 0)->getScore(0), 3.0f);
}

TEST(FeatureTypePrinter, EveryKindInKindOrderWithItsProperties) {
  // Rows must follow the numeric order of FeatureKind, starting at 0. A size of 0 prints no
  // number, as in SPEAKER_ID_VAD.
  const std::pair<FeatureTypeT, const char*> cases[] = {
      {FeatureTypeT(FeatureKind::DEFAULT), "DEFAULT"},
      {FeatureTypeT(FeatureKind::ACOUSTIC_EVENT), "ACOUSTIC_EVENT"},
      {FeatureTypeT(FeatureKind::ADAPTATION), "ADAPTATION"},
      {FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true), "SPEAKER_ID_VAD"},
      {FeatureTypeT(FeatureKind::WHISPER), "WHISPER"},
      {FeatureTypeT(FeatureKind::LFBE, 20, true), "LFBE_20_VAD"},
      {FeatureTypeT(FeatureKind::FBE, 40, false), "FBE_40"},
      {FeatureTypeT(FeatureKind::MLP), "MLP"},
      {FeatureTypeT(FeatureKind::PLP), "PLP"},
      {FeatureTypeT(FeatureKind::AUDIO), "AUDIO"},
      {FeatureTypeT(FeatureKind::MFCC), "MFCC"},
      {FeatureTypeT(FeatureKind::STFT, 257, true), "STFT_257_VAD"},
      {FeatureTypeT(FeatureKind::LANGUAGE_ID), "LANGUAGE_ID"},
      {FeatureTypeT(FeatureKind::DCT, 256, false), "DCT_256"},
      {FeatureTypeT(FeatureKind::TD), "TD"},
      {FeatureTypeT(FeatureKind::TI), "TI"},
      {FeatureTypeT(FeatureKind::UNKNOWN), "UNKNOWN"},
  };
  // Row position is the expected enum value: LFBE is the sixth row, so its kind must be 5.
  int kind = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.first.kind()), kind++);
    std::ostringstream text;
    // The qualified call names the primitives operator directly, so argument-dependent lookup
    // plays no part.
    primitives::operator<<(text, c.first);
    EXPECT_EQ(text.str(), c.second);
  }
}

}  // namespace
}  // namespace ravix
