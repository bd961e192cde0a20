/*
 * Checks how a raw confidence score is turned into a mapped one and how the table for it is read
 * from configuration. A mapping is two parallel lists: raw scores in ascending order and the value
 * for each. The first group of tests calls mapScore() on hand-made mappings, including ones the
 * parser would refuse, and the second feeds JSON to parseConfidenceScoreMapping() through the
 * parse() helper and compares the error texts.
 */
#include "ravix/confidence/score_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::StartsWith;
using test_support::ThrownText;

// All four numbers are exact in binary, so ties and points can be hit precisely.
const ScoreMapping kQuarters{{0.25F, 0.75F}, {0.125F, 0.875F}};

// Interpolating 0.375 goes a quarter of the way from 0.25 to 0.75: 0.125 + 0.25 x 0.75 = 0.3125.
// Outside the points the end values apply unchanged, with no extrapolation in either mode.
TEST(MapScoreTest, NearestPointAndInterpolation) {
  struct Case {
    float x;
    bool interpolate;
    float expected;
  };
  const Case cases[] = {
      {0.125F, false, 0.125F}, {0.125F, true, 0.125F},   // below the first point
      {0.875F, false, 0.875F}, {0.875F, true, 0.875F},   // above the last
      {0.375F, false, 0.125F}, {0.375F, true, 0.3125F},  // nearer the lower point
      {0.5F, false, 0.875F},   {0.5F, true, 0.5F},       // a tie takes the upper point
      {0.25F, false, 0.125F},  {0.75F, true, 0.875F},    // on a point
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(mapScore(c.x, kQuarters, c.interpolate), c.expected) << c.x << " " << c.interpolate;
  }
}

// A mapping without a single full pair leaves the score as it is; one raw score with no partner
// counts as empty too. NaN has no position among the points and must take the first mapped value
// even when interpolating.
TEST(MapScoreTest, EmptyMappingReturnsTheScoreAndNanMapsLowest) {
  EXPECT_EQ(mapScore(0.4F, ScoreMapping{}, false), 0.4F);
  EXPECT_EQ(mapScore(0.4F, ScoreMapping{{0.5F}, {}}, true), 0.4F);
  EXPECT_EQ(mapScore(std::numeric_limits<float>::quiet_NaN(), kQuarters, true), 0.125F);
}

// The points are one denormal step apart, so the slope 1 / tiny overflows a float to infinity.
// Dividing the offset by the gap first gives tiny / tiny = 1 and the right result.
TEST(MapScoreTest, StaysOnTheSegmentWhenRawScoresAreAnUlpApart) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  const ScoreMapping steep{{0.0F, tiny}, {0.0F, 1.0F}};
  EXPECT_EQ(mapScore(tiny, steep, true), 1.0F);
}

// The raw score nearest to 0.95 is 0.9, but it has no mapped partner. The result has to come from
// the last full pair, 0.75 to 0.875, without reading past the shorter list.
TEST(MapScoreTest, ListsOfUnequalLengthAreReadOnlyInPairs) {
  const ScoreMapping ragged{{0.25F, 0.75F, 0.9F}, {0.125F, 0.875F}};
  EXPECT_EQ(mapScore(0.95F, ragged, false), 0.875F);
}

// Wraps the mapping under the name "m", which is the name that then appears in the expected error
// texts.
boost::optional<ScoreMapping> parse(const std::string& mapping, const char* mappedKey = kStableScoresKey) {
  return parseConfidenceScoreMapping(Json::parse("{\"m\": " + mapping + "}"), "m", mappedKey);
}

TEST(ParseConfidenceScoreMappingTest, ReadsNumbersAndArrays) {
  const auto single = parse(R"({"raw_scores": 0.5, "cdf_stable_scores": 0.7})");
  ASSERT_TRUE(single);
  // A plain number is read as a list with one element.
  EXPECT_EQ(single->rawScores, std::vector<float>{0.5F});
  EXPECT_EQ(single->mappedScores, std::vector<float>{0.7F});

  const auto listed =
      parse(R"({"raw_scores": [0.0, 0.5, 0.5, 1.0], "cdf_calibrated_scores": [0, 0.2, 0.4, 1]})", kCalibratedScoresKey);
  ASSERT_TRUE(listed);
  // Equal neighbours such as 0.5, 0.5 are accepted, so the order need not be strictly ascending,
  // and whole numbers may stand among fractions.
  EXPECT_EQ(listed->rawScores, (std::vector<float>{0.0F, 0.5F, 0.5F, 1.0F}));
  EXPECT_EQ(listed->mappedScores, (std::vector<float>{0.0F, 0.2F, 0.4F, 1.0F}));
}

// No document and no entry of that name both mean "not configured", which is not an error. Once
// the entry exists, a missing key in it does throw.
TEST(ParseConfidenceScoreMappingTest, AbsentMappingOrDocumentGivesNone) {
  EXPECT_FALSE(parseConfidenceScoreMapping(nullptr, "m", kStableScoresKey));
  EXPECT_FALSE(parseConfidenceScoreMapping(Json::parse(R"({"other": {}})"), "m", kStableScoresKey));
}

// Each row breaks one rule and is otherwise valid, so the text identifies the check that fired.
// Out-of-range values are collected: -0.1 and 1.2 are both named in one message. The sorting
// message is the same for either list.
TEST(ParseConfidenceScoreMappingTest, RefusesBadMappingsWithTheirTexts) {
  struct Case {
    const char* mapping;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"raw_scores": [0.0, 0.6, 0.5], "cdf_stable_scores": [0, 0.1, 0.2]})",
       "Confidence score mapping arrays must be sorted in config. Found unsorted array for m."},
      {R"({"raw_scores": [0.0, 0.5], "cdf_stable_scores": [0.3, 0.2]})",
       "Confidence score mapping arrays must be sorted in config. Found unsorted array for m."},
      {R"({"raw_scores": [-0.1, 1.2], "cdf_stable_scores": [0.0, 1.0]})",
       "Confidence score mappings must be in the range [0, 1]. Found out of range raw score value -0.1 in m. "
       "Found out of range raw score value 1.2 in m."},
      {R"({"raw_scores": [0.0, 1.0], "cdf_stable_scores": [-0.5, 1.5]})",
       "Confidence score mappings must be in the range [0, 1]. Found out of range mapped score value -0.5 in m. "
       "Found out of range mapped score value 1.5 in m."},
      {R"({"raw_scores": [0.1, 0.2], "cdf_stable_scores": [0.3]})",
       "Confidence score mapping arrays must have the same length for raw_scores and cdf_stable_scores. Found "
       "unequal sized arrays for m."},
      {R"({"raw_scores": [0.1, "x"], "cdf_stable_scores": [0.3, 0.4]})",
       "The type expected was not found in all elements of the key (raw_scores)"},
      {R"({"raw_scores": [0.1], "cdf_stable_scores": true})",
       "The type expected was not found in all elements of the key (cdf_stable_scores)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { parse(c.mapping); }), c.expected) << c.mapping;
  }
}

// Two empty lists have equal length and are trivially sorted and in range, so only the explicit
// non-empty assertion stops them. The texts are compared as prefixes and include the location, so
// moving those assertions means updating the numbers here.
TEST(ParseConfidenceScoreMappingTest, MissingKeysAndEmptyListsFailTheirAssertions) {
  EXPECT_TRUE(
      StartsWith(ThrownText<std::runtime_error>([] { parse(R"({"cdf_stable_scores": [0.1]})"); }),
                 "assertion \"mapping->hasObjectMember(RAW_SCORES_KEY)\" failed at config/confidence_config:116"));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] { parse(R"({"raw_scores": [0.1]})"); }),
                         "assertion \"mapping->hasObjectMember(mappedType)\" failed at config/confidence_config:117"));
  EXPECT_TRUE(
      StartsWith(ThrownText<std::runtime_error>([] { parse(R"({"raw_scores": [], "cdf_stable_scores": []})"); }),
                 "assertion \"!rawScores.empty()\" failed at config/confidence_config:129"));
}

}  // namespace
}  // namespace ravix
