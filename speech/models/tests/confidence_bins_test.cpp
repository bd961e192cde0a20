/*
 * Checks that a confidence score maps to the right bin, from two boundaries or from a table, and
 * that unusable boundaries are refused.
 */
#include "ravix/models/confidence_bins.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ravix {
namespace {

TEST(ConfidenceBinsTest, ScoresFallIntoTheirBins) {
  struct Case {
    int score;
    int bin;
  };
  // An upper boundary belongs to the lower bin: 300 gives 1 and 301 gives 2. Scores below zero
  // fall into bin 1, while 1001 gives -1.
  const Case cases[] = {{-5, 1}, {0, 1}, {300, 1}, {301, 2}, {700, 2}, {701, 3}, {1000, 3}, {1001, -1}};
  for (const auto& c : cases) EXPECT_EQ(confidenceBinOf(c.score, 300, 700), c.bin) << c.score;
}

TEST(ConfidenceBinsTest, TableLookUpByUpperBoundUnsigned) {
  const std::vector<ConfidenceBin> bins{ConfidenceBin(1, 0, 300), ConfidenceBin(2, 300, 700),
                                        ConfidenceBin(3, 700, 1000)};
  // Scores are unsigned here, so 0xffffffff is a huge value without a bin, not -1.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 1}, {300, 1}, {301, 2}, {1000, 3}, {1001, -1}, {0xffffffffu, -1}};
  for (const auto& c : cases) EXPECT_EQ(findConfidenceBin(c.first, bins), c.second) << c.first;
  EXPECT_EQ(findConfidenceBin(5, {}), -1);
}

TEST(ConfidenceBinsTest, BoundariesOutsideTheScaleAreRefused) {
  // Equal, reversed, zero, negative and top-of-scale boundaries share one assertion text.
  const int bad[][2] = {{0, 500}, {500, 500}, {600, 500}, {500, 1000}, {-1, 500}};
  for (const auto& b : bad) {
    try {
      confidenceBinOf(10, b[0], b[1]);
      ADD_FAILURE() << b[0] << " " << b[1];
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("assertion \"low < high\" failed"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ravix
