// The spectral post-filter: the floor relative to microphone 1, the cap at 1
// and the per-band equaliser.
#include <gtest/gtest.h>

#include <vector>

#include "flexbf/post_filter.h"

namespace {

using flexbf::cfloat;

TEST(SpectralPostFilter, FloorCapAndEqualiser) {
    flexbf::SpectralPostFilter filter;
    std::vector<cfloat> y(16 * 128, cfloat{0.5f, 0.0f});  // output power 0.25 per bin
    std::vector<float> p0(128, 1.0f), level(128, -40.0f), gains(128), relative(128);
    p0[10] = 0.0f;  // u = 0.25 / 1e-9: output far above the input, x = 0
    for (int f = 0; f < 16; ++f) y[f * 128 + 20] = {0.0f, 0.0f};  // no output: u = 0
    filter.apply(y.data(), p0.data(), level.data(), gains.data(), relative.data());
    EXPECT_EQ(level[0], -37.0f);  // offsets +3, 0, -3 dB
    EXPECT_EQ(level[10], -40.0f);
    EXPECT_EQ(level[30], -43.0f);
    for (int f = 0; f < 128; ++f) {
        const float eq = f < 64 ? 5.623413f : (f < 80 ? 3.1622777f : (f < 96 ? 1.7782794f : 0.56234133f));
        EXPECT_LE(gains[f], eq * 1.0f + 1e-6f) << f;
        // The overall gain relative to microphone 1 is u × the gain before equalisation.
        const float u = (f == 20 ? 0.0f : 0.25f) / (p0[f] + 1e-9f);
        EXPECT_NEAR(relative[f], u * gains[f] / eq, 1e-5f * (1.0f + relative[f])) << f;
    }
    // No output power: the residual gain is 0 and the floor rule scales that 0.
    EXPECT_EQ(gains[20], 0.0f);
    EXPECT_EQ(y[3 * 128 + 20].re, 0.0f);
    EXPECT_FLOAT_EQ(y[5 * 128 + 100].re, 0.5f * gains[100]);
}

}  // namespace
