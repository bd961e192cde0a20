// The residual echo gate: clearing, the silence gate, the noise level and
// the comfort noise's generator.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "flexbf/residual_echo_gate.h"

namespace {

using flexbf::cfloat;

std::vector<cfloat> spectrum(float value) { return std::vector<cfloat>(16 * 128, cfloat{value, -value}); }

TEST(ResidualEchoGate, MaskOneLeavesTheSpectrumAndMaskZeroClearsIt) {
    auto gate = std::make_unique<flexbf::ResidualEchoGate>();
    std::vector<float> p0(128, 1.0f), level(128, -20.0f), ones(128, 1.0f), zeros(128, 0.0f);
    std::vector<uint8_t> adapted(128, 1);
    std::vector<cfloat> y = spectrum(1e-5f);  // quiet, but every bin kept: no gate
    gate->apply(y.data(), p0.data(), level.data(), ones.data(), adapted.data());
    for (const cfloat &v : y) EXPECT_EQ(v.re, 1e-5f);
    // Clean and adapted: the level moves towards the bin power (2e-10).
    EXPECT_NEAR(gate->noiseLevel[3], 1e-9f + 0.06609237f * (2e-10f - 1e-9f), 1e-15f);

    y = spectrum(0.3f);
    const uint32_t before = gate->noiseSource.state[0];
    gate->apply(y.data(), p0.data(), level.data(), zeros.data(), adapted.data());
    for (const cfloat &v : y) {
        EXPECT_EQ(v.re, 0.0f);
        EXPECT_EQ(v.im, 0.0f);
    }
    EXPECT_NE(gate->noiseSource.state[0], before);  // two rows drawn anyway
}

TEST(ResidualEchoGate, NearlySilentPartlyEchoBlockIsPushedDown) {
    auto gate = std::make_unique<flexbf::ResidualEchoGate>();
    std::vector<float> p0(128, 1.0f), level(128, -20.0f), mask(128, 1.0f);
    std::vector<uint8_t> adapted(128, 0);
    for (int f = 0; f < 64; ++f) mask[f] = 0.2f;  // half the bins echo: kept fraction 0.5
    std::vector<cfloat> y = spectrum(1e-4f);
    gate->apply(y.data(), p0.data(), level.data(), mask.data(), adapted.data());
    EXPECT_EQ(y[0].re, 0.0f);
    EXPECT_FLOAT_EQ(y[100].re, 1e-6f);
    EXPECT_EQ(gate->noiseLevel[100], 1e-9f);  // not adapted: level unchanged
}

}  // namespace
