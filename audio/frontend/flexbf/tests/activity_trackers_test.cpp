// The envelope follower, the sliding minimum and the feature tracker against
// transcriptions (float64 and numpy float32), and their edge cases.
#include <gtest/gtest.h>

#include <vector>

#include "dsp_reference.h"
#include "flexbf/activity_trackers.h"
#include "flexbf/level_tracker.h"

namespace {

using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Every array the trackers are checked against, inputs and expected outputs alike, is looked up by
// name in one script's results, so renaming an array there breaks the matching test here.
const voxdsp_test::DspReference &ref() { return reference("trackers_ref.py"); }

// Covers both hold variants. The rising pass is cut in two calls, so it matches only if the level
// and the hold count carry over from one call to the next.
TEST(EnvelopeFollower, RiseAndFallHoldMatchTheTranscription) {
    const std::vector<double> x = ref().f64("env_in");
    std::vector<double> y(x.size());
    voxdsp::EnvelopeFollower f;
    f.init(0.3, 0.01, 0.8, 3);
    f.processRiseHold(x.data(), y.data(), 250);
    // The second call takes whatever follows sample 250, so env_in has to be longer than that or
    // the count turns negative.
    f.processRiseHold(x.data() + 250, y.data() + 250, static_cast<int32_t>(x.size()) - 250);
    // Exact equality on doubles: even reordering the arithmetic inside the follower can change a
    // last bit and fail this.
    EXPECT_EQ(y, ref().f64("env_rise"));
    f.init(0.3, 0.01, 0.2, 5);
    f.processFallHold(x.data(), y.data(), static_cast<int32_t>(x.size()));
    EXPECT_EQ(y, ref().f64("env_fall"));
}

// Works the hold rule by hand from a level of 0 with a constant input of 1. The first argument of
// init closes half the gap on ordinary rising samples, and the third, 0.9, replaces it on every
// third one.
TEST(EnvelopeFollower, EveryThirdRisingSampleUsesTheHoldCoefficient) {
    voxdsp::EnvelopeFollower f;
    f.init(0.5, 0.1, 0.9, 3);
    const double ones[6] = {1, 1, 1, 1, 1, 1};
    double y[6];
    f.processRiseHold(ones, y, 6);
    EXPECT_DOUBLE_EQ(y[0], 0.5);
    EXPECT_DOUBLE_EQ(y[1], 0.75);
    // The hold sample: 0.75 + 0.9 × 0.25 = 0.975.
    EXPECT_DOUBLE_EQ(y[2], 0.75 + 0.9 * 0.25);
    // The count has started over, so 0.5 applies again: 0.975 + 0.5 × 0.025 = 0.9875.
    EXPECT_DOUBLE_EQ(y[3], y[2] + 0.5 * (1 - y[2]));
}

TEST(MinimumTracker, MatchesTheTranscriptionAcrossExpiries) {
    const std::vector<double> x = ref().f64("min_in");
    std::vector<double> y(x.size());
    voxdsp::MinimumTracker t;
    t.init(60, 4);
    t.process(x.data(), y.data(), static_cast<int32_t>(x.size()));
    EXPECT_EQ(y, ref().f64("min_out"));
}

// The smallest value comes first and the later ones never go below 2.0, so the output can rise
// only because the 1.0 has expired.
TEST(MinimumTracker, KeepsTheFirstSampleUntilItExpires) {
    voxdsp::MinimumTracker t;
    t.init(8, 2);
    std::vector<double> x = {1.0, 3.0, 2.5, 4.0, 2.0, 5.0, 6.0, 7.0, 8.0, 9.0, 9.5, 9.7, 9.9};
    std::vector<double> y(x.size());
    t.process(x.data(), y.data(), static_cast<int32_t>(x.size()));
    // Outputs 9 to 11 are left unchecked; the test fixes only that 1.0 holds through index 8 and
    // is gone by index 12.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(y[i], 1.0) << i;
    EXPECT_GT(y.back(), 1.0);  // expired: a sub-window minimum took over
}

TEST(FeatureTracker, DecisionsLevelsAndRatiosMatchTheTranscription) {
    const std::vector<float> x = ref().f32("ft_in"), votes = ref().f32("ft_votes");
    voxdsp::FeatureTracker t;
    t.setRatioThreshold(1.5f);
    std::vector<int32_t> decisions;
    std::vector<float> levels, ratios;
    for (size_t i = 0; i < x.size(); ++i) {
        // Both updates run for each sample before anything is read, so the three recorded values
        // belong to the same step.
        t.update(x[i]);
        t.updateRatio(votes[i]);
        decisions.push_back(t.decision());
        levels.push_back(t.level());
        ratios.push_back(t.ratio());
    }
    // Decisions are integers and must agree exactly, while the float32 levels and ratios get a
    // relative tolerance.
    EXPECT_EQ(decisions, ref().i32("ft_decisions"));
    EXPECT_LT(relativeError(ref().f64("ft_levels"), levels), 1e-5);
    EXPECT_LT(relativeError(ref().f64("ft_ratios"), ratios), 1e-5);
}

TEST(FeatureTracker, FirstInputWarmUpAndVoteBoundaries) {
    voxdsp::FeatureTracker t;
    // The first input seeds all three averages directly, with no ramp up from zero.
    t.update(2.0f);
    EXPECT_EQ(t.fast(), 2.0f);
    EXPECT_EQ(t.slow(), 2.0f);
    EXPECT_EQ(t.minimum(), 2.0f);
    EXPECT_FALSE(t.decision());
    for (int i = 0; i < 50; ++i) {
        t.update(i % 2 ? 5.0f : 0.1f);
        EXPECT_FALSE(t.decision());
        // The warm-up sets level to the warm average; with no active decision
        // in the last 15 frames the same update then blends in the delayed
        // average of the history (at most 5 here) by 0.005.
        EXPECT_NEAR(t.level(), 0.995f * t.warmAverage(), 0.005f * 5.0f);
    }
    voxdsp::FeatureTracker r;
    r.update(1.0f);
    // A vote of 0.6 feeds only the active average, whereas 0.3 below feeds both.
    r.updateRatio(0.6f);  // active average only
    EXPECT_FLOAT_EQ(r.activeAverage(), 0.19999999f);
    EXPECT_FLOAT_EQ(r.ratio(), 1e-6f);  // inactive average still 0
    r.updateRatio(0.3f);                // both
    EXPECT_FLOAT_EQ(r.activeAverage(), 0.99f * 0.19999999f + 0.00999999f);
    // About 0.208 / 0.01 = 20.8, now that the divisor is no longer 0.
    EXPECT_FLOAT_EQ(r.ratio(), r.activeAverage() / 0.00999999f);
}

}  // namespace

namespace {

// Feeds blocks of 128 bin powers through one tracker, so later blocks depend on the state left by
// earlier ones; high is compared after the last block to check that accumulated state.
TEST(LevelTracker, InputFormMatchesTheTranscription) {
    const std::vector<float> powers = ref().f32("lt_in");
    flexbf::LevelTracker tracker;
    std::vector<float> snr(128), weighted(128), snrs, frames;
    for (size_t b = 0; b < powers.size() / 128; ++b) {
        float frame = 0;
        tracker.trackInput(powers.data() + b * 128, snr.data(), &frame, weighted.data());
        snrs.insert(snrs.end(), snr.begin(), snr.end());
        frames.push_back(frame);
    }
    EXPECT_LT(relativeError(ref().f64("lt_snr"), snrs), 1e-4);
    EXPECT_LT(relativeError(ref().f64("lt_frame"), frames), 1e-4);
    const std::vector<float> high(tracker.high, tracker.high + 128);
    EXPECT_LT(relativeError(ref().f64("lt_high"), high), 1e-5);

    std::vector<float> level(128);
    // A separate tracker keeps the input form's history out of the output form, whose level is
    // expected 9 below its own high.
    flexbf::LevelTracker output;
    output.trackOutput(powers.data(), level.data());
    EXPECT_FLOAT_EQ(level[0], output.high[0] - 9.0f);
}

}  // namespace
