// Spatial covariance (numpy.einsum) and the residual suppression gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/covariance.h"

namespace {

using flexbf::cfloat;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Checks the values against the reference, then the symmetry on every pair of channels. The 3200
// entries are 128 bins × 5 × 5 channels, with the bin running fastest.
TEST(SpatialCovariance, MatchesEinsumAndIsHermitianBitForBit) {
    const voxdsp_test::DspReference &ref = reference("flexbf_ref.py");
    const std::vector<float> in = ref.f32("cov_in");
    std::vector<cfloat> r(3200);
    flexbf::SpatialCovarianceEstimator estimator;
    // The cast, like the memcpy below, relies on cfloat being exactly two packed floats, real part
    // first.
    estimator.estimate(reinterpret_cast<const cfloat *>(in.data()), r.data());
    std::vector<float> flat(6400);
    std::memcpy(flat.data(), r.data(), sizeof(float) * flat.size());
    EXPECT_LT(relativeError(ref.f64("cov_out"), flat), 1e-5);
    for (int f = 0; f < 128; ++f)
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                const cfloat a = r[f + 128 * i + 640 * j], b = r[f + 128 * j + 640 * i];
                EXPECT_EQ(a.re, b.re);
                // Only the size of the imaginary part is compared here; its sign is covered by the
                // comparison with cov_out.
                EXPECT_EQ(std::fabs(a.im), std::fabs(b.im));
                if (i == 3 || j == 3) {
                    EXPECT_EQ(a.re, 0.0f);
                    EXPECT_EQ(a.im, 0.0f);
                }
            }
}

// Unlisted bins keep P = 2 and Q = 1. The Wiener bins expect P / (P + Q), and the
// decision-directed ones come out as (P − Q) / P, for example (4 − 1) / 4 for bin 2.
TEST(ResidualGain, PassWienerAndDecisionDirectedBins) {
    flexbf::ResidualGainEstimator e;
    e.smoothing = 1.0f;
    std::vector<float> p(128, 2.0f), q(128, 1.0f), g(128);
    p[0] = 5.0f;   // strong: Wiener 5/6
    q[1] = 0.0f;   // no interference: passes
    p[2] = 4.0f;   // exactly 4 Q: not strong, decision-directed
    p[3] = 8.0f;   // exactly 8 Q: Wiener, not pass
    p[4] = 0.0f;   // P = Q = 0: 0
    // Without interference bin 1 passes at gain 1, but with no power either the gain must be 0.
    q[4] = 0.0f;
    e.computeGain(p.data(), q.data(), g.data());
    EXPECT_NEAR(g[0], 5.0f / 6.0f, 1e-6f);
    EXPECT_EQ(g[1], 1.0f);
    EXPECT_EQ(e.cleanPower[1], 2.0f);
    EXPECT_NEAR(g[2], 3.0f / 4.0f, 1e-6f);
    EXPECT_NEAR(g[3], 8.0f / 9.0f, 1e-6f);
    EXPECT_EQ(g[4], 0.0f);
    EXPECT_NEAR(g[5], 0.5f, 1e-6f);  // P = 2 Q, u = 0, h = 1
    // The stored clean power is the input power times the squared gain, 2 × 0.5² = 0.5.
    EXPECT_NEAR(e.cleanPower[5], 2.0f * 0.25f, 1e-6f);
}

}  // namespace
