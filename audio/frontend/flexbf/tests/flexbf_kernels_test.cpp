// FlexBF complex kernels (solves against numpy.linalg, the special cases of
// division, hypotenuse, argument, logarithm and exponential) and the STFT
// (against numpy.fft of the windowed frames, exact reconstruction).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/complex_kernels.h"
#include "flexbf/stft.h"

namespace {

using flexbf::cfloat;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

const voxdsp_test::DspReference &ref() { return reference("flexbf_ref.py"); }

// Runs through the shapes a divisor can take: equal parts, purely real, purely imaginary, and
// either part the larger. For 3 + 4i, (1 + 2i)(3 − 4i) / 25 = 0.44 + 0.08i.
TEST(FlexBfComplex, DivisionRuleCases) {
    struct Case {
        cfloat a, b, want;
    };
    const Case cases[] = {
        {{2, 0}, {1, 1}, {1, -1}},      // equal-magnitude parts: the ±0.5 branch
        {{0, 0}, {3, -7}, {0, 0}},      // zero numerator: exact zero
        {{6, 0}, {3, 0}, {2, 0}},       // real divisor, real numerator
        {{0, 6}, {3, 0}, {0, 2}},       // real divisor, imaginary numerator
        {{0, 6}, {0, 3}, {2, 0}},       // imaginary divisor
        {{6, 0}, {0, 3}, {0, -2}},
        {{1, 2}, {3, 4}, {0.44f, 0.08f}},
        {{1, 2}, {4, 3}, {0.4f, 0.2f}},
    };
    for (const Case &c : cases) {
        const cfloat got = flexbf::complexDivide(c.a, c.b);
        EXPECT_NEAR(got.re, c.want.re, 1e-6f) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
        EXPECT_NEAR(got.im, c.want.im, 1e-6f) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
    }
    // The table's tolerance would let a tiny residue through, so a zero numerator is checked again
    // for exact zeros.
    const cfloat zero = flexbf::complexDivide({0, 0}, {2, 5});
    EXPECT_EQ(zero.re, 0.0f);
    EXPECT_EQ(zero.im, 0.0f);
}

// The solver works in place: x holds the right-hand side going in and the solution coming out.
// Each system takes 32 floats of solve_a, a 4×4 complex matrix, and 8 floats of solve_b.
TEST(FlexBfComplex, RegularisedSolvesMatchNumpy) {
    const std::vector<float> a = ref().f32("solve_a"), b = ref().f32("solve_b");
    std::vector<float> got;
    for (size_t s = 0; s < b.size() / 8; ++s) {
        cfloat x[4];
        for (int i = 0; i < 4; ++i) x[i] = {b[s * 8 + 2 * i], b[s * 8 + 2 * i + 1]};
        flexbf::solveRegularized4x4(reinterpret_cast<const cfloat *>(a.data() + s * 32), x);
        for (const cfloat &v : x) {
            got.push_back(v.re);
            got.push_back(v.im);
        }
    }
    EXPECT_LT(relativeError(ref().f64("solve_x"), got), 1e-3);

    // With an all-zero matrix only the regularisation is left to divide by. The expected 1e9 means
    // it amounts to 1e-9 on the diagonal, and the result stays finite.
    const cfloat zeros[16] = {};
    cfloat unit[4] = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
    flexbf::solveRegularized4x4(zeros, unit);
    EXPECT_FLOAT_EQ(unit[0].re, 1e9f);
    EXPECT_EQ(unit[0].im, 0.0f);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(unit[i].re, 0.0f);
}

TEST(FlexBfComplex, HypotAtan2LogExpSpecialCases) {
    EXPECT_EQ(flexbf::safeHypot(3, 4), 5.0f);
    EXPECT_EQ(flexbf::safeHypot(2, 2), 2 * 1.41421354f);
    EXPECT_TRUE(std::isnan(flexbf::safeHypot(NAN, 1)));
    // The true result, about 4.24e38, is beyond the float range, so both sides are infinity here.
    EXPECT_FLOAT_EQ(flexbf::safeHypot(3e38f, 3e38f), 3e38f * 1.41421354f);
    EXPECT_EQ(flexbf::safeAtan2(1, 0), 1.57079637f);
    EXPECT_EQ(flexbf::safeAtan2(0, 0), 0.0f);
    EXPECT_EQ(flexbf::safeAtan2(-2, 0), -1.57079637f);
    // Two infinities count as equal magnitudes, giving the angle of (−1, 1), which is 3π/4, and
    // not NaN.
    EXPECT_FLOAT_EQ(flexbf::safeAtan2(INFINITY, -INFINITY), std::atan2(1.0f, -1.0f));
    EXPECT_TRUE(std::isnan(flexbf::safeAtan2(NAN, 1)));

    const cfloat l = flexbf::complexLog({-1, 0});
    EXPECT_EQ(l.re, 0.0f);
    EXPECT_EQ(l.im, 3.14159274f);
    const cfloat e = flexbf::complexExp({0, 0});
    EXPECT_EQ(e.re, 1.0f);
    EXPECT_EQ(e.im, 0.0f);
    // Multiplying e^−∞ = 0 by the cosine of infinity would give NaN, so this input needs its own
    // case to return zero.
    const cfloat z = flexbf::complexExp({-INFINITY, INFINITY});
    EXPECT_EQ(z.re, 0.0f);
    EXPECT_EQ(z.im, 0.0f);
    const cfloat huge = flexbf::complexLog({3e38f, 3e38f});
    // Here |z| itself overflows a float, yet its logarithm is only about 88.94. The real part
    // therefore cannot simply be the log of a float hypotenuse.
    EXPECT_NEAR(huge.re, std::log(3e38) + 0.5 * std::log(2.0), 1e-4);
    std::vector<cfloat> values(384);
    for (int k = 0; k < 384; ++k) values[k] = {std::cos(0.1f * k) * (k + 1), std::sin(0.1f * k) * 0.5f * (k + 1)};
    std::vector<cfloat> back = values;
    flexbf::complexLog384(back.data());
    flexbf::complexExp384(back.data());
    for (int k = 0; k < 384; ++k) {
        // The values grow with k, so the allowed error grows with them.
        EXPECT_NEAR(back[k].re, values[k].re, 1e-5f * (k + 1)) << k;
        EXPECT_NEAR(back[k].im, values[k].im, 1e-5f * (k + 1)) << k;
    }
    cfloat rows[6] = {{-1, 0}, {1, 0}, {0, 1}, {5, 5}, {5, 5}, {5, 5}};
    // One row means three values are converted; rows[3] lies just past them and must stay
    // untouched.
    flexbf::complexLogN(rows, {1, 3});
    EXPECT_EQ(rows[0].im, 3.14159274f);
    EXPECT_EQ(rows[3].re, 5.0f);  // only rows × 3 values
}

TEST(FlexBfComplex, DiagonalsAndMagnitudes) {
    cfloat m[25];
    for (int k = 0; k < 25; ++k) m[k] = {float(k), -float(k)};
    cfloat d[5];
    flexbf::diagOf(m, d);
    // Diagonal entries of a 5×5 matrix lie 6 apart, so entry k holds the value 6k.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(d[k].re, float(k * 6));
    // Writes back into the still filled m, so the zeros expected off the diagonal show that every
    // entry is overwritten.
    flexbf::diagMatrix(d, m);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(m[j * 5 + i].re, i == j ? float(i * 6) : 0.0f);
    const float three[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float out[3];
    flexbf::diag3of3(three, out);
    EXPECT_EQ(out[2], 9.0f);
    const cfloat v[3] = {{3, 4}, {0, -2}, {1, 1}};
    flexbf::magnitudes3(v, out);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 2.0f);
}

// Each step takes 512 samples for each of five channels, one channel after the other, and yields
// 16 frames per channel, a hop of 32 samples. The state carries the tail of one block into the
// next, so the blocks must go in order.
TEST(FlexBfStft, AnalysisMatchesNumpyOfTheWindowedFrames) {
    const std::vector<float> in = ref().f32("stft_in");
    flexbf::StftAnalysisState state{};
    std::vector<cfloat> spectra(5 * 16 * 128);
    std::vector<float> got;
    for (size_t offset = 0; offset < in.size(); offset += 5 * 512) {
        flexbf::stftAnalysisStep(state, in.data() + offset, spectra.data());
        for (const cfloat &v : spectra) {
            got.push_back(v.re);
            got.push_back(v.im);
        }
    }
    EXPECT_LT(relativeError(ref().f64("stft_out"), got), 1e-5);
}

// The Nyquist bin is not kept, so the input is band-limited.
TEST(FlexBfStft, SynthesisOfUnchangedSpectraReconstructsTheInput) {
    const std::vector<float> in = ref().f32("stft_limited");
    flexbf::StftAnalysisState analysis{};
    flexbf::StftSynthesisState synthesis{};
    std::vector<cfloat> spectra(5 * 16 * 128);
    std::vector<float> channel0, out;
    std::vector<float> block(512);
    for (size_t offset = 0; offset < in.size(); offset += 5 * 512) {
        // Channel 0 is the first 512 samples of each five-channel block, matching the 16 frames
        // that synthesis reads from the front of spectra.
        channel0.insert(channel0.end(), in.begin() + offset, in.begin() + offset + 512);
        flexbf::stftAnalysisStep(analysis, in.data() + offset, spectra.data());
        flexbf::stftSynthesisStep(synthesis, spectra.data(), block.data());  // channel 0's 16 frames
        out.insert(out.end(), block.begin(), block.end());
    }
    const size_t delay = flexbf::kHistory;
    // The output lags by kHistory samples, so the input loses its tail and the output its head to
    // line them up at equal length.
    std::vector<double> expected(channel0.begin(), channel0.end() - delay);
    const std::vector<float> got(out.begin() + delay, out.end());
    EXPECT_LT(relativeError(expected, got), 1e-4);
}

TEST(FlexBfStft, ConstantInputGivesDcOf32AndSilenceStaysSilent) {
    std::vector<float> ones(5 * 512, 1.0f), zeros(5 * 512, 0.0f);
    flexbf::StftAnalysisState state{};
    std::vector<cfloat> spectra(5 * 16 * 128);
    flexbf::stftAnalysisStep(state, ones.data(), spectra.data());
    // The first block's early frames still overlap the zero history; after the second call every
    // frame sees only ones.
    flexbf::stftAnalysisStep(state, ones.data(), spectra.data());
    for (int c = 0; c < 5; ++c)
        for (int f = 0; f < 16; ++f) EXPECT_NEAR(spectra[(c * 16 + f) * 128].re, 32.0f, 1e-4f);
    // The DC bin of a constant 1 is the sum of the window, which is checked on its own just below.
    float sum = 0;
    for (int n = 0; n < 256; ++n) sum += flexbf::analysisWindow()[n];
    EXPECT_NEAR(sum, 32.0f, 1e-4f);

    // Silence needs a fresh state, since the old one still holds ones that would leak into the
    // first frames.
    flexbf::StftAnalysisState quiet{};
    flexbf::stftAnalysisStep(quiet, zeros.data(), spectra.data());
    for (const cfloat &v : spectra) EXPECT_EQ(v.re, 0.0f);
    for (int c = 0; c < 5; ++c)
        for (float h : quiet.history[c]) EXPECT_EQ(h, 0.0f);
}

}  // namespace
