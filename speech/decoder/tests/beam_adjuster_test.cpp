// The per-decoder beam adjusters: the decay adjuster's compounding
// reductions, its restoring frame, its refusal of a negative factor.
#include "ravix/decoder/beam_adjuster.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ScopedLogSink;
using test_support::ThrownText;

// One row is one update() call, with the row's index as the frame number, followed by the factor
// and debug line that call must leave behind.
struct Frame {
  float reference;
  float own;
  float factor;         // afterwards
  const char* logLine;  // "" when none
};

TEST(BeamAdjusterTest, DecayCompoundsWhileLaggingAndRestoresOnTheFirstFrameThatCatchesUp) {
  ScopedLogSink log;
  DecayBeamAdjuster adjuster("sub1", 0.5f, 10.0f);
  EXPECT_EQ(adjuster.name(), "sub1");
  EXPECT_FLOAT_EQ(adjuster.adjustBeam(16.0f), 16.0f);
  // The lag is own minus reference, and the threshold is 10. A lag of 12 halves the factor on each
  // frame, 0.5, 0.25, 0.125, and a lag of 3 puts it back to 1 in one step. The last row lags by 20
  // yet is halved just once, starting again from 1.
  const std::vector<Frame> frames{
      {100, 112, 0.5f, "DecayBeamAdjuster [sub1] reducing beam factor to [0.5] in frame [0]."},
      {100, 112, 0.25f, "DecayBeamAdjuster [sub1] reducing beam factor to [0.25] in frame [1]."},
      {100, 112, 0.125f, "DecayBeamAdjuster [sub1] reducing beam factor to [0.125] in frame [2]."},
      {100, 103, 1.0f, "DecayBeamAdjuster [sub1] restoring beam factor in frame [3]."},
      {100, 101, 1.0f, ""},
      {100, 110, 1.0f, ""},  // exactly the threshold is not lagging
      {50, 70, 0.5f, "DecayBeamAdjuster [sub1] reducing beam factor to [0.5] in frame [6]."},
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // The sink keeps the lines of earlier frames, so each frame is judged by how many lines it
    // adds.
    const size_t before = log.sink->lines().size();
    adjuster.update(frames[i].reference, frames[i].own, static_cast<int>(i));
    EXPECT_FLOAT_EQ(adjuster.beamFactor(), frames[i].factor);
    EXPECT_FLOAT_EQ(adjuster.adjustBeam(16.0f), 16.0f * frames[i].factor);
    const auto lines = log.sink->lines();
    if (std::string(frames[i].logLine).empty()) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().first, util::LOG_DEBUG);
    EXPECT_EQ(lines.back().second, frames[i].logLine);
  }
  // The last frame left the factor at 0.5, so a 1 here can only come from reset().
  adjuster.reset();
  EXPECT_FLOAT_EQ(adjuster.beamFactor(), 1.0f);
}

TEST(BeamAdjusterTest, ADecayFactorOfZeroCollapsesTheBeamWhileTheSubunitLags) {
  DecayBeamAdjuster adjuster("sub0", 0.0f, 2.0f);
  adjuster.update(0, 5, 7);
  EXPECT_EQ(adjuster.adjustBeam(13.0f), 0.0f);
  // A factor of 0 cannot be multiplied back up, so catching up has to set it to 1: 13 becomes 0 at
  // a lag of 5, then 13 again at a lag of 1.
  adjuster.update(0, 1, 8);
  EXPECT_EQ(adjuster.adjustBeam(13.0f), 13.0f);
}

TEST(BeamAdjusterTest, ANegativeDecayFactorIsRefused) {
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { DecayBeamAdjuster("x", -0.5f, 1.0f); }),
            "DecayBeamAdjuster decay factor -0.5 is negative");
}

TEST(BeamAdjusterTest, TheTrivialAdjusterNeverChangesTheBeam) {
  ScopedLogSink log;
  TrivialBeamAdjuster adjuster("plain");
  // A lag of 1000 must have no effect and log nothing.
  adjuster.update(0, 1000, 1);
  EXPECT_EQ(adjuster.adjustBeam(13.0f), 13.0f);
  adjuster.reset();
  EXPECT_EQ(adjuster.adjustBeam(13.0f), 13.0f);
  EXPECT_TRUE(log.sink->lines().empty());
}

}  // namespace
}  // namespace ravix
