/*
 * Checks how a pair of predicted scores becomes a start and end frame index. Scores are fractions
 * of a window that ends at the given frame; the calculator reads them from one row of a shelf,
 * limits them, and reports through a status whether it had to. With a window of 100 frames ending
 * at 1000, a start of 0.5 gives 900 + 50 + 1 = 951 and an end of 1.0 gives 900 + 100 = 1000. The
 * remaining tests cover absent scorer outputs, a short preroll and unusable input.
 */
#include "ravix/util/predicted_index_calculator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>

#include "ravix/scorer/score_shelf.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// A shelf whose row 1 holds the given scores; other rows are empty.
class RowShelf : public ScoreShelfAbc {
 public:
  explicit RowShelf(std::vector<float> row) : row_(std::move(row)) {}
  int numScores() override { return static_cast<int>(row_.size()); }
  const float* data() override { return row_.data(); }
  // Only row 1 is filled, so a calculator that asked for another row would find no scores.
  std::vector<float> getScoresAtRow(int row) override { return row == 1 ? row_ : std::vector<float>(); }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int index) override { return row_.at(static_cast<size_t>(index)); }

 private:
  std::vector<float> row_;
};

class LineRecorder : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  // Mutable because logMessage is const in the logger interface.
  mutable std::vector<std::pair<int, std::string>> lines;
};

// 10 ms frames; the client's preroll as given.
std::shared_ptr<RecognitionContext> context(uint32_t prerollMsec) {
  // One channel and no pipeline or callback; the preroll is what these tests vary.
  return std::make_shared<RecognitionContext>("p", makeDefaultFrameModel(), ChannelTypeList{{ChannelType{}}, -1},
                                              nullptr, nullptr, RecognizerConfig(), boost::weak_ptr<Pipeline>(),
                                              false, nullptr, prerollMsec, nullptr, nullptr, nullptr, nullptr, true,
                                              nullptr);
}

PredictedIndices predict(float start, float end, bool prerollBounded = false, int64_t frame = 1000) {
  // Positions 0 and 1 of the row hold the start and end scores. The preroll is 500 msec, half of
  // the window's 100 frames of 10 msec.
  PredictedIndexCalculator calculator(context(500), 100, prerollBounded, 0, 1);
  return calculator.calculate(boost::make_shared<RowShelf>(std::vector<float>{start, end}), frame, 1);
}

TEST(PredictedIndexCalculatorTest, PredictionsAndTheirClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float start;
    float end;
    bool prerollBounded;
    int64_t frame;
    int64_t startIndex;
    int64_t endIndex;
    int32_t status;
  };
  // A start is limited to -0.25 from below: 900 - 25 + 1 = 876. An end is limited to 1.25 from
  // above: 900 + 125 = 1025. With the preroll bound the start may be at most 500 / 1000 = 0.5, so
  // 0.8 and 1.2 both give 951, though with different statuses. An end of 0.4 would be 940, before
  // the start at 951, and is moved to 952. For frame 50 the start would be 50 - 100 + 1 = -49 and
  // becomes 1. NaN gives the end's lower bound 0, hence 900.
  const Case cases[] = {
      {0.5f, 1.0f, false, 1000, 951, 1000, PredictedIndices::AS_PREDICTED},
      {-0.5f, 1.0f, false, 1000, 876, 1000, PredictedIndices::CLAMPED},
      {0.8f, 1.0f, true, 1000, 951, 1000, PredictedIndices::BEYOND_PREROLL},  // start bound 0.5
      {1.2f, 1.3f, true, 1000, 951, 1025, PredictedIndices::CLAMPED},
      {0.5f, 1.3f, false, 1000, 951, 1025, PredictedIndices::CLAMPED},
      {0.5f, 0.4f, false, 1000, 951, 952, PredictedIndices::CLAMPED},  // end not after start
      {0.0f, 1.0f, false, 50, 1, 50, PredictedIndices::CLAMPED},       // start at or before frame 0
      {nan, nan, false, 1000, 876, 900, PredictedIndices::CLAMPED},  // NaN takes the lower bound
  };
  for (const auto& c : cases) {
    const auto result = predict(c.start, c.end, c.prerollBounded, c.frame);
    EXPECT_EQ(result.startIndex, c.startIndex) << c.start << " " << c.end;
    EXPECT_EQ(result.endIndex, c.endIndex) << c.start << " " << c.end;
    EXPECT_EQ(result.status, c.status) << c.start << " " << c.end;
  }
}

TEST(PredictedIndexCalculatorTest, WithoutScorerOutputsTheWholeWindow) {
  // An index of -1 means that the scorer has no such output, so the empty row is accepted and the
  // result spans the window: 901 to 1000.
  PredictedIndexCalculator calculator(context(500), 100, false, -1, -1);
  const auto result = calculator.calculate(boost::make_shared<RowShelf>(std::vector<float>{}), 1000, 1);
  EXPECT_EQ(result.startIndex, 901);
  EXPECT_EQ(result.endIndex, 1000);
  EXPECT_EQ(result.status, PredictedIndices::AS_PREDICTED);
  EXPECT_EQ(PredictedIndexCalculator::getMaxPredictedIndex(100, -1), 99);
  // The largest end is 1.25 times the window when an end is predicted, 125 - 1 = 124 counted from
  // zero; without one it is 100 - 1 = 99.
  EXPECT_EQ(PredictedIndexCalculator::getMaxPredictedIndex(100, 3), 124);
}

TEST(PredictedIndexCalculatorTest, ShortPrerollIsReported) {
  auto recorder = boost::make_shared<LineRecorder>();
  // Registered before the calculator is built, so that a warning from the constructor or from
  // calculate is recorded.
  util::registerLogger(recorder, "");
  PredictedIndexCalculator calculator(context(300), 100, true, 0, -1);
  calculator.calculate(boost::make_shared<RowShelf>(std::vector<float>{0.2f}), 1000, 1);
  // Taken out again before the assertions, because a failing ASSERT returns at once and would
  // leave the recorder installed for later tests.
  util::registerLogger(nullptr, "");
  ASSERT_EQ(recorder->lines.size(), 1u);
  EXPECT_EQ(recorder->lines[0],
            std::make_pair(int(util::LOG_WARN),
                           std::string("Client preroll length is smaller than recommended preroll length of "
                                       "500msec.Configured length: 300")));
}

TEST(PredictedIndexCalculatorTest, MissingShelfOrScoresAreErrors) {
  auto messageOf = [](PredictedIndexCalculator calculator, const boost::shared_ptr<ScoreShelfAbc>& shelf) {
    try {
      calculator.calculate(shelf, 1000, 1);
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // Cuts off the source location that follows " at ", so that the expectations do not depend
      // on it.
      return what.substr(0, what.find(" at "));
    }
    return std::string("no error");
  };
  const auto oneScore = boost::make_shared<RowShelf>(std::vector<float>{0.5f});
  EXPECT_EQ(messageOf(PredictedIndexCalculator(context(500), 100, false, 0, 1), nullptr),
            "assertion \"scoreShelf\" failed");
  // One score and a start index of 1: the size must exceed the index, and 1 > 1 is false. In the
  // next check start index 0 passes and the end index fails, which shows that the two are tested
  // separately.
  EXPECT_EQ(messageOf(PredictedIndexCalculator(context(500), 100, false, 1, -1), oneScore),
            "assertion \"scores.size() > mScorerStartIndex\" failed");
  EXPECT_EQ(messageOf(PredictedIndexCalculator(context(500), 100, false, 0, 1), oneScore),
            "assertion \"scores.size() > mScorerEndIndex\" failed");
}

}  // namespace
}  // namespace ravix
