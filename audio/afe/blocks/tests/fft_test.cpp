// FFTs and the power spectrum against numpy.fft (relative to the RMS of the
// reference: 1e-5 up to 1024 points, 1e-4 up to 16384), and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "voxdsp/fft.h"
#include "voxdsp/power_spectrum.h"
#include "voxdsp/vector_ops.h"

namespace {

using voxdsp::FftPlan;
using voxdsp::fftPlanCreate;
using voxdsp::fftPlanDestroy;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

const voxdsp_test::DspReference &ref() { return reference("fft_ref.py"); }

// Rounding error builds up over the butterfly stages, 10 of them at 1024 points and 14 at 16384,
// hence the looser bound for long transforms.
double toleranceFor(int32_t n) { return n <= 1024 ? 1e-5 : 1e-4; }

// Ties a plan to a scope, so it is released even when an ASSERT leaves the test early. Don't copy
// one: both copies would destroy the same plan.
struct Plan {
    Plan(int32_t n, int32_t direction) : plan(fftPlanCreate(n, direction)) {}
    ~Plan() { fftPlanDestroy(plan); }
    FftPlan *plan;
};

// relativeError takes its reference as doubles; every float converts exactly, so this adds no
// error.
std::vector<double> widen(const std::vector<float> &v) { return std::vector<double>(v.begin(), v.end()); }

TEST(Fft, RealForwardMatchesNumpyAndInverseReturnsTheInput) {
    for (int32_t n = 4; n <= 16384; n *= 2) {
        const std::vector<float> in = ref().f32("real_in_" + std::to_string(n));
        Plan forward(n, 1), inverse(n, -1);
        // A real transform of n points gives n / 2 + 1 complex bins, stored as n + 2 floats. The
        // −7 fill proves that the imaginary parts of DC and Nyquist, at 1 and n + 1, are really
        // written as zero and not just left alone.
        std::vector<float> spectrum(n + 2, -7.0f);
        voxdsp::fftRealExecute(in.data(), spectrum.data(), forward.plan);
        EXPECT_LT(relativeError(ref().f64("real_out_" + std::to_string(n)), spectrum), toleranceFor(n)) << n;
        EXPECT_EQ(spectrum[1], 0.0f) << n;
        EXPECT_EQ(spectrum[n + 1], 0.0f) << n;

        spectrum[1] = 123.0f;  // the inverse ignores position 1
        std::vector<float> back(n);
        // The round trip is compared without any scaling here, so the inverse itself has to divide
        // by n.
        voxdsp::fftRealExecute(spectrum.data(), back.data(), inverse.plan);
        EXPECT_LT(relativeError(widen(in), back), toleranceFor(n)) << n;
    }
}

TEST(Fft, ComplexForwardMatchesNumpyAndInverseReturnsTheInput) {
    for (int32_t n = 4; n <= 16384; n *= 2) {
        const std::vector<float> in = ref().f32("complex_in_" + std::to_string(n));
        Plan forward(n, 1), inverse(n, -1);
        // Complex data is interleaved, real part first, so n points take 2n floats in each
        // direction.
        std::vector<float> spectrum(2 * n), back(2 * n);
        voxdsp::fftComplexExecute(in.data(), spectrum.data(), forward.plan);
        EXPECT_LT(relativeError(ref().f64("complex_out_" + std::to_string(n)), spectrum), toleranceFor(n)) << n;
        voxdsp::fftComplexExecute(spectrum.data(), back.data(), inverse.plan);
        EXPECT_LT(relativeError(widen(in), back), toleranceFor(n)) << n;
    }
}

// A created plan's tables hold the recurrence's own twiddles: its results
// are those of the transforms without a table (a plan written out as
// {n, direction}), bit for bit, in both directions and both kinds.
TEST(Fft, PlansWithTablesGiveExactlyTheRecurrencesResults) {
    for (int32_t n = 4; n <= 4096; n *= 2) {
        for (const int32_t direction : {1, -1}) {
            // 2n + 2 floats cover each call below: the complex transforms read 2n, the real
            // inverse n + 2 and the real forward n.
            std::vector<float> in(2 * n + 2);
            for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i * i % 101)) - 0.2f;
            Plan made(n, direction);
            // Without tables both sides would run the recurrence and the comparison would prove
            // nothing.
            ASSERT_NE(made.plan->tables, nullptr);
            // The members not listed are left at their defaults, so this plan has no tables. It is
            // a plain local, not made by fftPlanCreate, and must not go to fftPlanDestroy.
            const FftPlan bare{n, direction};
            std::vector<float> tabled(2 * n + 2), recurred(2 * n + 2);
            voxdsp::fftRealExecute(in.data(), tabled.data(), made.plan);
            voxdsp::fftRealExecute(in.data(), recurred.data(), &bare);
            EXPECT_EQ(tabled, recurred) << "real " << n << " " << direction;
            // The output buffers are reused, but both have received the same real results, so
            // parts that a call leaves unwritten still compare equal.
            voxdsp::fftComplexExecute(in.data(), tabled.data(), made.plan);
            voxdsp::fftComplexExecute(in.data(), recurred.data(), &bare);
            EXPECT_EQ(tabled, recurred) << "complex " << n << " " << direction;
        }
    }
}

// Every form of the real transform this processor runs gives the bits of
// the transform without a table, in both directions, at every size the
// forms split and the sizes beside them.
TEST(Fft, EveryRealFormGivesExactlyTheRecurrencesResults) {
    // The list depends on the processor that runs the test; the portable form comes first.
    const std::vector<voxdsp::FftRealForm> forms = voxdsp::fftRealForms();
    ASSERT_STREQ(forms.front().name, "portable");
    for (int32_t n = 4; n <= 4096; n *= 2) {
        for (const int32_t direction : {1, -1}) {
            std::vector<float> in(n + 2);
            for (size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.29f * static_cast<float>(i * i % 97)) + 0.1f;
            Plan made(n, direction);
            const FftPlan bare{n, direction};
            std::vector<float> recurred(n + 2);
            voxdsp::fftRealExecute(in.data(), recurred.data(), &bare);
            for (const voxdsp::FftRealForm &form : forms) {
                // A new zeroed buffer for each form, so values from the form before cannot hide
                // one that writes too little. The inverse fills n floats, and the last two stay
                // zero on both sides.
                std::vector<float> out(n + 2);
                form.run(in.data(), out.data(), made.plan);
                EXPECT_EQ(out, recurred) << form.name << " " << n << " " << direction;
            }
        }
    }
}

TEST(Fft, ConstantSignalHasOnlyADcBin) {
    const int32_t n = 64;
    const float c = 0.75f;
    std::vector<float> in(n, c), spectrum(n + 2);
    Plan forward(n, 1);
    voxdsp::fftRealExecute(in.data(), spectrum.data(), forward.plan);
    // The forward transform is unscaled, so DC is the plain sum: 64 · 0.75 = 48.
    EXPECT_FLOAT_EQ(spectrum[0], n * c);
    for (int32_t i = 1; i < n + 2; ++i) EXPECT_NEAR(spectrum[i], 0.0f, 1e-5f) << i;
}

TEST(Fft, DestroyingNullIsANoOp) { fftPlanDestroy(nullptr); }

TEST(FreqToBin, ConvertsAndClamps) {
    struct Case {
        float frequency;
        int32_t bins;
        float rate;
        int32_t bin;
    };
    // The bins span 0 to half the rate, so the bin is frequency · 2 · bins / rate, rounded down:
    // 400 · 512 / 16000 = 12.8 gives 12. Half the rate itself gives 256, one past the end, and is
    // clamped to 255.
    const Case cases[] = {
        {400.0f, 256, 16000.0f, 12}, {8000.0f, 256, 16000.0f, 255}, {12000.0f, 256, 16000.0f, 255},
        {-50.0f, 256, 16000.0f, 0},  {0.0f, 128, 48000.0f, 0},      {1000.0f, 128, 48000.0f, 5},
    };
    for (const Case &c : cases) EXPECT_EQ(voxdsp::freqToBin(c.frequency, c.bins, c.rate), c.bin) << c.frequency;
}

TEST(PowerSpectrum, MatchesNumpyAndPacksNyquistIntoSlotOne) {
    const std::vector<float> in = ref().f32("power_in");
    voxdsp::PowerSpectrum ps(512);
    // 512 points give 256 powers, one fewer than the 257 bins of the real transform.
    std::vector<float> power(256);
    ps.powerSpectrum(in.data(), power.data());
    EXPECT_LT(relativeError(ref().f64("power_out"), power), 1e-5);

    Plan forward(512, 1);
    std::vector<float> packed(514);
    voxdsp::fftRealExecute(in.data(), packed.data(), forward.plan);
    // The imaginary part of DC is always zero, so its slot can carry the real part of Nyquist,
    // which the unpacked layout keeps at position 512.
    EXPECT_EQ(ps.transform(in.data())[1], packed[512]);
}

TEST(PowerSpectrum, ConstantSignalAndInPlaceInput) {
    const int32_t n = 32;
    const float c = -1.5f;
    voxdsp::PowerSpectrum ps(n);
    // The order matters: fill input(), transform it in place, then ask for the powers. The
    // expected DC power is (32 · −1.5)² = 2304, without normalisation.
    for (int32_t i = 0; i < n; ++i) ps.input()[i] = c;
    ps.transformInPlace();
    const float *power = ps.powers();
    EXPECT_FLOAT_EQ(power[0], (n * c) * (n * c));
    for (int32_t k = 1; k < n / 2; ++k) EXPECT_NEAR(power[k], 0.0f, 1e-6f) << k;
    // The transform has overwritten the input buffer, so clear is checked on a buffer holding
    // spectrum values.
    ps.clear();
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(ps.input()[i], 0.0f);
}

TEST(VectorOps, ElementwiseOperationsInPlace) {
    std::vector<float> a = {1.0f, -2.0f, 3.5f}, b = {0.5f, 4.0f, -1.0f}, w = {1.0f, 0.0f, 0.25f}, dst(3);
    voxdsp::vecCrossfade32f(dst.data(), a.data(), b.data(), w.data(), 3);
    // The weight belongs to a and 1 − w to b: the last element is 3.5 · 0.25 − 1 · 0.75 = 0.125.
    EXPECT_EQ(dst, (std::vector<float>{1.0f, 4.0f, 3.5f * 0.25f + -1.0f * 0.75f}));
    voxdsp::vecAddScale32f(dst.data(), a.data(), b.data(), 2.0f, 3);
    // The sum is formed first and then scaled: (1 + 0.5) · 2 = 3, not 1 + 0.5 · 2 = 2.
    EXPECT_EQ(dst, (std::vector<float>{3.0f, 4.0f, 5.0f}));
    // From here dst is also an input, so each expected result builds on the one before.
    voxdsp::vecMul32f(dst.data(), dst.data(), a.data(), 3);
    EXPECT_EQ(dst, (std::vector<float>{3.0f, -8.0f, 17.5f}));
    voxdsp::vecAdd32f(dst.data(), dst.data(), b.data(), 3);
    EXPECT_EQ(dst, (std::vector<float>{3.5f, -4.0f, 16.5f}));
    voxdsp::vecScale32f(dst.data(), dst.data(), -2.0f, 3);
    EXPECT_EQ(dst, (std::vector<float>{-7.0f, 8.0f, -33.0f}));
    std::vector<float> z = {1.0f, 2.0f, -3.0f, -4.0f};
    // The length counts complex values, not floats: 2 covers all four, and just the imaginary
    // parts at 1 and 3 change sign.
    voxdsp::vecConj32fc(z.data(), 2);
    EXPECT_EQ(z, (std::vector<float>{1.0f, -2.0f, -3.0f, 4.0f}));
    const float strided[] = {1.0f, 9.0f, 2.0f, 9.0f, 3.0f};
    // Strides 2 and 1 step over the nines: 1 · 1 + 2 · −2 + 3 · 3.5 = 7.5.
    EXPECT_EQ(voxdsp::vecDotStrided32f(strided, a.data(), 2, 1, 3), 1.0f * 1.0f + 2.0f * -2.0f + 3.0f * 3.5f);
}

TEST(VectorOps, CrossfadeWeightsOneAndZeroSelectAOrB) {
    std::vector<float> a = {1.0f, -2.0f, 3.5f}, b = {0.5f, 4.0f, -1.0f}, dst(3);
    const std::vector<float> ones(3, 1.0f), zeros(3, 0.0f);
    voxdsp::vecCrossfade32f(dst.data(), a.data(), b.data(), ones.data(), 3);
    // Equality can be exact: with a weight of 1 or 0 one product is zero and the other is the
    // input unchanged.
    EXPECT_EQ(dst, a);
    voxdsp::vecCrossfade32f(dst.data(), a.data(), b.data(), zeros.data(), 3);
    EXPECT_EQ(dst, b);
}

}  // namespace
