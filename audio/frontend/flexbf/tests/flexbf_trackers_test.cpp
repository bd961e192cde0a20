// FlexBF step trackers, the noise source and the fixed-size vector routines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flexbf/fixed_vectors.h"
#include "flexbf/step_tracker.h"

namespace {

// The estimate moves by a fixed step, not by a share of the gap, and the reported direction is the
// sign of the move. That is why bin 0 overshoots 0.5 and bin 1 gets only to −2 on its way to −10.
TEST(FlexBfStepTracker, OneStepTowardsTheInputWithDirection) {
    flexbf::VectorStepTracker t;
    t.up = 1.0f;
    t.down = -2.0f;
    t.startAt(0.0f);
    std::vector<float> x(128, 0.0f), y(128), dir(128);
    x[0] = 0.5f;   // step larger than the gap: goes past to 1.0
    x[1] = -10.f;  // down by one step only
    // Without special care one NaN would stay in the estimate for good, so such an input must
    // leave both estimate and direction at 0.
    x[2] = NAN;    // unchanged
    x[3] = 0.0f;   // equal: unchanged, direction 0
    t.stepWithDirection(x.data(), y.data(), dir.data());
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_EQ(dir[0], 1.0f);
    EXPECT_EQ(y[1], -2.0f);
    EXPECT_EQ(dir[1], -1.0f);
    EXPECT_EQ(y[2], 0.0f);
    EXPECT_EQ(dir[2], 0.0f);
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_EQ(dir[3], 0.0f);
    t.startAt(5.0f);  // already initialised: no refill
    EXPECT_EQ(t.est[0], 1.0f);

    flexbf::ScalarStepTracker s;
    s.up = 0.5f;
    s.down = -0.25f;
    s.startAt(10.0f);
    float out, d;
    s.stepScalar(3.0f, &out, &d);
    // One step down from 10 is 10 − 0.25, however far away 3 is.
    EXPECT_EQ(out, 9.75f);
    EXPECT_EQ(d, -1.0f);
}

// Each of the 128 lanes runs its own generator, and one call gives 16 values per lane.
TEST(FlexBfNoise, XorshiftPerLaneFromSeedsOneTo128) {
    flexbf::UniformNoiseSource noise;
    std::vector<float> out(2048);
    noise.generate(out.data());
    // A xorshift state of zero stays zero forever, so no lane may reach it.
    EXPECT_EQ(noise.state[127] != 0u, true);
    // With shifts of 13, 17 and 5, seed 1 becomes 8193 and then 270369, which scales to about
    // −0.99987.
    EXPECT_FLOAT_EQ(out[0], (270369.0f * 2.3283064e-10f - 0.5f) * 2.0f);
    for (float v : out) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
    // Small seeds mix slowly; once mixed the values centre on zero.
    double mean = 0;
    // Only the last of these 20 blocks is averaged.
    for (int call = 0; call < 20; ++call) noise.generate(out.data());
    for (float v : out) mean += v;
    EXPECT_LT(std::fabs(mean / out.size()), 0.05);
}

TEST(FlexBfVectors, SumsMeansMasksAndReplication) {
    const flexbf::SizeRecord none{0, 1}, one{1, 1}, two{2, 1};
    const float v[3] = {2.0f, 4.0f, 9.0f};
    // An empty size must give 0 without reading v.
    EXPECT_EQ(flexbf::sumN(v, none), 0.0f);
    EXPECT_EQ(flexbf::sumN(v, one), 2.0f);
    EXPECT_EQ(flexbf::mean3(v), 5.0f);
    float d[2];
    flexbf::adjacentDifferences(v, d);
    EXPECT_EQ(d[0], 2.0f);
    EXPECT_EQ(d[1], 5.0f);

    std::vector<uint8_t> mask(128, 1);
    EXPECT_EQ(flexbf::maskFraction128(mask.data()), 1.0);
    EXPECT_EQ(flexbf::maskCount128(mask.data()), 128.0);
    mask[5] = 0;
    EXPECT_EQ(flexbf::maskCount128(mask.data()), 127.0);

    std::vector<float> rows(16 * 128), mean(128);
    // All rows are equal and hold multiples of 0.5, which add up without rounding, so the mean can
    // be compared exactly.
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 128; ++k) rows[r * 128 + k] = float(k) * 0.5f;
    flexbf::meanOf16Rows(rows.data(), mean.data());
    for (int k = 0; k < 128; ++k) EXPECT_EQ(mean[k], float(k) * 0.5f);

    float rep[6];
    flexbf::SizeRecord size{};
    // Only the first two values are taken, as the size says; the 9 must not appear.
    flexbf::replicate3(v, two, rep, &size);
    EXPECT_EQ(std::vector<float>(rep, rep + 6), (std::vector<float>{2, 4, 2, 4, 2, 4}));
    EXPECT_EQ(size.rows, 2);
    EXPECT_EQ(size.columns, 3);

    std::vector<float> second(16000, 0.25f), absolute(16000);
    // If the sign survived, the mean would be 0.24996875, which the float comparison rejects.
    second[7] = -0.25f;
    flexbf::absValues16000(second.data(), absolute.data());
    EXPECT_FLOAT_EQ(flexbf::meanOf16000(absolute.data()), 0.25f);

    float p[2] = {1.0f, -1.0f}, q[2];
    flexbf::powersOf10(p, two, q, &size);
    EXPECT_FLOAT_EQ(q[0], 10.0f);
    EXPECT_FLOAT_EQ(q[1], 0.1f);
    // Works in place, and only on the first element.
    flexbf::sqrtN(q, one);
    EXPECT_FLOAT_EQ(q[0], std::sqrt(10.0f));
}

}  // namespace
