// The nine exported kernels against numpy float32 transcriptions of their
// lane definitions (bit for bit), against scipy for what they compute, and
// their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp_reference.h"
#include "voxdsp/denormals.h"
#include "voxdsp/vector_kernels.h"

namespace {

using voxdsp::vcplx;
using voxdsp_test::reference;
using voxdsp_test::relativeError;
using voxdsp_test::sameBits;

// Arrays are looked up by name. The f32 results are compared bit for bit, the f64 ones within a
// relative error, since they were computed in double precision.
const voxdsp_test::DspReference &ref() { return reference("kernels_ref.py"); }

// Packs eight floats into each block, four real lanes and then four imaginary ones. A length that
// is not a multiple of eight loses its tail, and an empty input skips the memcpy.
std::vector<vcplx> toBlocks(const std::vector<float> &flat) {
    std::vector<vcplx> blocks(flat.size() / 8);
    if (!blocks.empty()) std::memcpy(blocks.data(), flat.data(), blocks.size() * sizeof(vcplx));
    return blocks;
}

// Callers read on past re into im and the following blocks, which relies on vcplx being exactly
// eight packed floats. The vector must not be empty, as front() has no element to return then.
const float *flat(const std::vector<vcplx> &blocks) { return blocks.front().re; }
const float *flat(const vcplx &block) { return block.re; }

TEST(Biquad1X4, MatchesLaneTranscriptionAndIsTheCascadeThreeSamplesLate) {
    const std::vector<float> in = ref().f32("bq4_in");
    const std::vector<float> coeffs = ref().f32("bq4_coeffs");
    // Twelve floats of state for the four sections, zeroed so that the run starts from rest like
    // the reference.
    alignas(16) float state[12] = {};
    std::vector<float> out(in.size());
    neonBiquad1X4F32_DF2T(in.data(), out.data(), coeffs.data(), state, static_cast<int32_t>(in.size()));
    EXPECT_TRUE(sameBits(ref().f32("bq4_out"), out.data(), out.size()));
    EXPECT_TRUE(sameBits(ref().f32("bq4_state"), state, 12));
    // The kernel's four sections run side by side in the lanes, each handing its output to the
    // next one sample later. Three hand-overs make the output three samples late, so the scipy
    // cascade is compared with the same delay.
    EXPECT_LT(relativeError(ref().f64("bq4_sosfilt_late"), out), 1e-5);
}

TEST(Biquad1X4, SplitCallsAndInPlaceGiveTheOneCallResult) {
    std::vector<float> samples = ref().f32("bq4_in");
    const std::vector<float> coeffs = ref().f32("bq4_coeffs");
    alignas(16) float state[12] = {};
    // Not a multiple of four, so the split falls between lane-sized steps. The second call can
    // only continue correctly if state carries everything, including samples still on their way
    // between sections.
    const int32_t first = 17;
    neonBiquad1X4F32_DF2T(samples.data(), samples.data(), coeffs.data(), state, first);
    neonBiquad1X4F32_DF2T(samples.data() + first, samples.data() + first, coeffs.data(), state,
                          static_cast<int32_t>(samples.size()) - first);
    EXPECT_TRUE(sameBits(ref().f32("bq4_out"), samples.data(), samples.size()));
}

TEST(BiquadSetCascade, IsTheKernelRunSetAfterSetForEveryCountOfSetsAndChannelPairs) {
    const std::vector<float> in = ref().f32("bq4_in");
    const std::vector<float> one = ref().f32("bq4_coeffs");
    // 13 is odd as well, so the cascade is also cut at an uneven place.
    const int32_t count = static_cast<int32_t>(in.size()), first = 13;
    for (int32_t sets = 1; sets <= 5; ++sets) {
        // Each set its own coefficients: the reference's, scaled apart.
        std::vector<float> coeffs;
        // Set s is scaled by 1 - 0.05 * s, so set 4 uses 0.8 of the reference. Different sets make
        // a wrong order or a wrong offset show up in the bits. The offsets of 20 * s below require
        // bq4_coeffs to hold 20 floats.
        for (int32_t s = 0; s < sets; ++s)
            for (size_t i = 0; i < one.size(); ++i) coeffs.push_back(one[i] * (1.0f - 0.05f * static_cast<float>(s)));
        // The expected result filters the whole signal in place with one set before the next set
        // starts. The cascade function may order its work differently but must reach the same bits
        // in both samples and state.
        std::vector<float> want = in;
        std::vector<float> wantState(static_cast<size_t>(12 * sets), 0.0f);
        for (int32_t s = 0; s < sets; ++s)
            neonBiquad1X4F32_DF2T(want.data(), want.data(), coeffs.data() + 20 * s, wantState.data() + 12 * s, count);
        // Two calls, the first out of place, the second in place.
        std::vector<float> got(in.size());
        std::vector<float> state(static_cast<size_t>(12 * sets), 0.0f);
        voxdsp::biquadSetCascade(in.data(), got.data(), coeffs.data(), state.data(), sets, first);
        // Puts the unfiltered tail behind the 13 finished outputs, so that the second call can
        // read and write the same memory.
        std::memcpy(got.data() + first, in.data() + first, (in.size() - first) * sizeof(float));
        voxdsp::biquadSetCascade(got.data() + first, got.data() + first, coeffs.data(), state.data(), sets,
                                 count - first);
        EXPECT_TRUE(sameBits(want, got.data(), got.size())) << sets << " sets";
        EXPECT_TRUE(sameBits(wantState, state.data(), state.size())) << sets << " sets";

        // Two channels: the second with its own samples (reversed) and
        // coefficients (the first's, scaled), in place.
        std::vector<float> other(in.rbegin(), in.rend()), otherCoeffs = coeffs;
        // Scaling every coefficient gives the second channel a filter of its own, so mixing up the
        // two channels' coefficients or state changes the result.
        for (float &c : otherCoeffs) c *= 0.9f;
        std::vector<float> wantOther = other, wantOtherState(wantState.size(), 0.0f);
        for (int32_t s = 0; s < sets; ++s)
            neonBiquad1X4F32_DF2T(wantOther.data(), wantOther.data(), otherCoeffs.data() + 20 * s,
                                  wantOtherState.data() + 12 * s, count);
        // Both channels start from zeroed state again, because the pair call filters the whole
        // signal at once and not in two parts.
        std::vector<float> pairState(state.size(), 0.0f), otherState(state.size(), 0.0f);
        got = in;
        voxdsp::biquadSetCascadePair(got.data(), got.data(), coeffs.data(), pairState.data(), other.data(),
                                     other.data(), otherCoeffs.data(), otherState.data(), sets, count);
        EXPECT_TRUE(sameBits(want, got.data(), got.size())) << sets << " sets, first channel";
        EXPECT_TRUE(sameBits(wantOther, other.data(), other.size())) << sets << " sets, second channel";
        EXPECT_TRUE(sameBits(wantOtherState, otherState.data(), otherState.size())) << sets << " sets";
    }
}

TEST(Biquad2X2, MatchesLaneTranscription) {
    const std::vector<float> in = ref().f32("bq4_in");
    const std::vector<float> coeffs = ref().f32("bq2_coeffs");
    alignas(16) float state[12] = {};
    std::vector<float> low(in.size()), high(in.size());
    // One input feeds two cascades of two sections each, which give the low and high outputs; both
    // share the twelve floats of state.
    neonBiquad2X2F32_DF2T(in.data(), low.data(), high.data(), coeffs.data(), state, static_cast<int32_t>(in.size()));
    EXPECT_TRUE(sameBits(ref().f32("bq2_out1"), low.data(), low.size()));
    EXPECT_TRUE(sameBits(ref().f32("bq2_out2"), high.data(), high.size()));
    EXPECT_TRUE(sameBits(ref().f32("bq2_state"), state, 12));
}

// Identity sections (b0 = 1): an impulse comes out `delay` samples late.
TEST(BiquadKernels, IdentitySectionsDelayAnImpulse) {
    alignas(16) float coeffs[20] = {};
    // Coefficients are stored in rows of four lanes. Floats 8 to 11 are the b0 row, one value per
    // section; all others stay zero.
    for (int lane = 0; lane < 4; ++lane) coeffs[8 + lane] = 1.0f;
    const int32_t count = 8;
    std::vector<float> impulse(count, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> out(count), out2(count);
    alignas(16) float state[12] = {};
    neonBiquad1X4F32_DF2T(impulse.data(), out.data(), coeffs, state, count);
    std::vector<float> expected(count, 0.0f);
    // Four sections in series mean three hand-overs of one sample, so the impulse from index 0
    // arrives at index 3.
    expected[3] = 1.0f;
    EXPECT_EQ(out, expected);

    // The same buffer now serves the other kernel, which must not start from what the first one
    // left.
    std::memset(state, 0, sizeof(state));
    neonBiquad2X2F32_DF2T(impulse.data(), out.data(), out2.data(), coeffs, state, count);
    expected.assign(count, 0.0f);
    // Each cascade here has two sections and so a single hand-over: the impulse arrives at index 1
    // in both outputs.
    expected[1] = 1.0f;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out2, expected);
}

// Handed to the kernel by address, so the order and size of the fields are the layout it reads:
// four rows of four lanes, 64 bytes in all. The alignment on the first field aligns the whole
// struct to 16 bytes.
struct AllpassBlock {
    alignas(16) float a2[4];
    float a1[4];
    // Zero is what bypasses a lane: the test with an all-zero row gets its input back unchanged
    // although a1 and a2 are not zero.
    int32_t bypass[4];
    int32_t delay[4];
};

TEST(Allpass2X2, MatchesLaneTranscriptionWithBypassAndDelayFlags) {
    const std::vector<float> in1 = ref().f32("ap_in1");
    const std::vector<float> in2 = ref().f32("ap_in2");
    AllpassBlock block;
    // Each copy takes the size of the field, so every reference array must hold at least four
    // entries.
    std::memcpy(block.a2, ref().f32("ap_a2").data(), sizeof(block.a2));
    std::memcpy(block.a1, ref().f32("ap_a1").data(), sizeof(block.a1));
    std::memcpy(block.bypass, ref().i32("ap_bypass").data(), sizeof(block.bypass));
    std::memcpy(block.delay, ref().i32("ap_delay").data(), sizeof(block.delay));
    alignas(16) float state[16] = {};
    std::vector<float> out1(in1.size()), out2(in1.size());
    neonAllpass2X2F32_DF2T(in1.data(), in2.data(), out1.data(), out2.data(), &block, state,
                           static_cast<int32_t>(in1.size()));
    EXPECT_TRUE(sameBits(ref().f32("ap_out1"), out1.data(), out1.size()));
    EXPECT_TRUE(sameBits(ref().f32("ap_out2"), out2.data(), out2.size()));
    EXPECT_TRUE(sameBits(ref().f32("ap_state"), state, 16));
}

// Allpass identity (a1 = a2 = 0 is H = z^-2 per section, so use bypass):
// every lane bypassed passes through, one sample of pipeline per cascade;
// a delay flag on lane 1 adds one more sample to the first output.
TEST(Allpass2X2, BypassedLanesPassThroughAndTheDelayFlagHoldsBack) {
    struct Case {
        int32_t delayLane1;
        int firstOutputDelay;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}}) {
        // The coefficients are non-zero, so only the bypass can explain an unchanged signal.
        AllpassBlock block{{0.3f, -0.2f, 0.5f, 0.1f}, {0.4f, 0.6f, -0.3f, 0.2f}, {0, 0, 0, 0}, {0, c.delayLane1, 0, 0}};
        alignas(16) float state[16] = {};
        // The trailing zeros leave room for the delay. With the flag set, the last non-zero
        // sample, 3.0 at index 3, comes out at index 5, the final one.
        const std::vector<float> in1 = {1.5f, -2.0f, 0.25f, 3.0f, 0.0f, 0.0f};
        const std::vector<float> in2 = {-1.0f, 0.5f, 2.0f, 0.0f, 0.0f, 0.0f};
        std::vector<float> out1(in1.size()), out2(in1.size());
        neonAllpass2X2F32_DF2T(in1.data(), in2.data(), out1.data(), out2.data(), &block, state, 6);
        for (size_t n = 0; n < in1.size(); ++n) {
            // The comparison comes first because n is unsigned: subtracting a larger delay would
            // wrap to a huge index.
            const float want1 = n >= size_t(c.firstOutputDelay) ? in1[n - c.firstOutputDelay] : 0.0f;
            // The flag on lane 1 belongs to the first cascade, so the second output stays one
            // sample late in both cases.
            const float want2 = n >= 1 ? in2[n - 1] : 0.0f;
            EXPECT_EQ(out1[n], want1) << "delay flag " << c.delayLane1 << " sample " << n;
            EXPECT_EQ(out2[n], want2) << "sample " << n;
        }
    }
}

TEST(Fir32f, MatchesPartialSumOrderAndFiltersWithReversedTaps) {
    const std::vector<float> in = ref().f32("fir_in");
    const std::vector<float> taps = ref().f32("fir_taps");
    std::vector<float> out(ref().f32("fir_out").size());
    neonFIR32f(in.data(), out.data(), taps.data(), static_cast<int32_t>(taps.size()),
               static_cast<int32_t>(out.size()));
    // Float addition is not associative, so equal bits also pin down the order in which the
    // partial sums are added.
    EXPECT_TRUE(sameBits(ref().f32("fir_out"), out.data(), out.size()));
    EXPECT_LT(relativeError(ref().f64("fir_lfilter"), out), 1e-6);
}

TEST(Fir32f, EveryFormGivesTheReferenceBits) {
    const std::vector<float> in = ref().f32("fir_in");
    const std::vector<float> taps = ref().f32("fir_taps");
    const std::vector<float> want = ref().f32("fir_out");
    for (const voxdsp::FirForm &form : voxdsp::firForms()) {
        std::vector<float> out(want.size());
        form.run(in.data(), out.data(), taps.data(), static_cast<int32_t>(taps.size()),
                 static_cast<int32_t>(out.size()));
        EXPECT_TRUE(sameBits(want, out.data(), out.size())) << form.name;
    }
}

// Output counts short of a wide form's pass, a pass and a few, and many:
// the outputs left after the whole passes take the four-lane way.
TEST(Fir32f, EveryFormMatchesThePortableOneForAnyOutputCount) {
    const std::vector<voxdsp::FirForm> forms = voxdsp::firForms();
    // Fatal on failure, since the loops below take their expected values from the first form.
    ASSERT_STREQ(forms.front().name, "portable");
    for (const int32_t tapCount : {4, 12, 512}) {
        for (const int32_t outCount : {4, 8, 12, 28, 32, 36, 68, 160}) {
            // Output n reads inputs n to n + tapCount - 1, so tapCount + outCount - 1 samples are
            // needed; 4 taps and 4 outputs read 7 of the 8 allocated.
            std::vector<float> in(static_cast<size_t>(tapCount + outCount)), taps(static_cast<size_t>(tapCount));
            for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i)) * 3.0f;
            for (size_t k = 0; k < taps.size(); ++k) taps[k] = std::cos(0.11f * static_cast<float>(k)) / 7.0f;
            std::vector<float> want(static_cast<size_t>(outCount));
            forms.front().run(in.data(), want.data(), taps.data(), tapCount, outCount);
            for (const voxdsp::FirForm &form : forms) {
                std::vector<float> out(want.size());
                form.run(in.data(), out.data(), taps.data(), tapCount, outCount);
                EXPECT_TRUE(sameBits(want, out.data(), out.size()))
                    << form.name << ", " << tapCount << " taps, " << outCount << " outputs";
            }
        }
    }
}

TEST(Fir32f, UnitTapSelectsItsInputSample) {
    alignas(16) float in[12];
    // Steps of 1.25 are exact in float and all values differ, so exact comparison works and a
    // wrong index cannot go unnoticed.
    for (int i = 0; i < 12; ++i) in[i] = static_cast<float>(i) * 1.25f - 3.0f;
    // The first and the last tap show the direction: output n is the sum of taps[k] * in[n + k],
    // so tap 3 makes output 0 equal to in[3] = 0.75.
    for (int unit : {0, 3}) {
        alignas(16) float taps[4] = {};
        taps[unit] = 1.0f;
        alignas(16) float out[8];
        neonFIR32f(in, out, taps, 4, 8);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(out[n], in[n + unit]) << "tap " << unit << " output " << n;
    }
}

TEST(ComplexMac, PlainOptimisedAndCircularMatchTranscriptions) {
    const std::vector<vcplx> a = toBlocks(ref().f32("mac_a"));
    const std::vector<vcplx> b = toBlocks(ref().f32("mac_b"));
    const int32_t n = static_cast<int32_t>(b.size());
    vcplx plain, optimised, circular;
    neonV4cplxMAC32f(&plain, a.data(), b.data(), n);
    neonV4cplxMAC32f_optimized(&optimised, a.data(), b.data(), n);
    // The plain and optimised forms add in different orders, so each has its own reference bits.
    EXPECT_TRUE(sameBits(ref().f32("mac_plain"), flat(plain), 8));
    EXPECT_TRUE(sameBits(ref().f32("mac_opt"), flat(optimised), 8));

    const std::vector<vcplx> ring = toBlocks(ref().f32("mac_ring"));
    const int32_t current = ref().i32("mac_ring_current").at(0);
    // The sum starts at the current block and wraps to the start on reaching the end pointer,
    // which lies one past the last block.
    neonV4cplxMACCircular32f_optimized(&circular, ring.data() + current, ring.data(), ring.data() + ring.size(),
                                       b.data(), n);
    EXPECT_TRUE(sameBits(ref().f32("mac_circ"), flat(circular), 8));

    const std::vector<float> p(flat(plain), flat(plain) + 8);
    EXPECT_LT(relativeError(ref().f64("mac_complex"), p), 1e-6);
}

TEST(ComplexMac, FormsAgreeForShortSumsAndARingFromItsStart) {
    const std::vector<vcplx> a = toBlocks(ref().f32("mac_a"));
    const std::vector<vcplx> b = toBlocks(ref().f32("mac_b"));
    for (int32_t n : {2, 3}) {
        vcplx plain, optimised, circular;
        neonV4cplxMAC32f(&plain, a.data(), b.data(), n);
        neonV4cplxMAC32f_optimized(&optimised, a.data(), b.data(), n);
        // Starting at the first block of a ring of exactly n blocks, the sum never has to wrap. It
        // then adds in the same order as the optimised form, so those two must agree in every bit,
        // while the plain form only comes close.
        neonV4cplxMACCircular32f_optimized(&circular, a.data(), a.data(), a.data() + n, b.data(), n);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_NEAR(plain.re[lane], optimised.re[lane], 1e-5f) << "n " << n;
            EXPECT_NEAR(plain.im[lane], optimised.im[lane], 1e-5f) << "n " << n;
        }
        EXPECT_EQ(std::memcmp(&optimised, &circular, sizeof(vcplx)), 0) << "n " << n;
    }
}

TEST(AdaptiveEstimate, PlainAndCircularMatchTranscriptions) {
    const std::vector<vcplx> refBlocks = toBlocks(ref().f32("ad_ref"));
    const std::vector<vcplx> error = toBlocks(ref().f32("ad_err"));
    const float leak = ref().f32("ad_leak").at(0);
    std::vector<vcplx> taps = toBlocks(ref().f32("ad_taps"));
    const int32_t n = static_cast<int32_t>(taps.size());
    vcplx estimate;
    // Updates the taps in place and returns the estimate in the same pass, so both are checked.
    neonAdaptAndComputeRefEstimate1(&estimate, refBlocks.data(), taps.data(), n, error.data(), leak);
    EXPECT_TRUE(sameBits(ref().f32("ad_est"), flat(estimate), 8));
    EXPECT_TRUE(sameBits(ref().f32("ad_taps_out"), flat(taps), taps.size() * 8));

    const std::vector<vcplx> ring = toBlocks(ref().f32("ad_ring"));
    const int32_t current = ref().i32("ad_ring_current").at(0);
    // The call above has overwritten the taps; the circular form needs the original ones to match
    // its reference.
    taps = toBlocks(ref().f32("ad_taps"));
    neonAdaptAndComputeRefEstimateCircular1(&estimate, ring.data() + current, ring.data(),
                                            ring.data() + ring.size(), taps.data(), n, error.data(), leak);
    EXPECT_TRUE(sameBits(ref().f32("ad_est_circ"), flat(estimate), 8));
    EXPECT_TRUE(sameBits(ref().f32("ad_taps_circ"), flat(taps), taps.size() * 8));
}

TEST(AdaptiveEstimate, NoErrorAndNoLeakKeepsTapsAndGivesTheDotProduct) {
    const std::vector<vcplx> refBlocks = toBlocks(ref().f32("ad_ref"));
    std::vector<vcplx> taps = toBlocks(ref().f32("ad_taps"));
    const std::vector<vcplx> before = taps;
    const int32_t n = static_cast<int32_t>(taps.size());
    const vcplx zero{};
    vcplx estimate, dot;
    // With a leak of 1 and no error, each tap is multiplied by one and gets nothing added, so it
    // must keep its exact bits.
    neonAdaptAndComputeRefEstimate1(&estimate, refBlocks.data(), taps.data(), n, &zero, 1.0f);
    EXPECT_EQ(std::memcmp(taps.data(), before.data(), taps.size() * sizeof(vcplx)), 0);
    // The estimate matches a dot product that starts at reference block 1, not 0, so n taps need n
    // + 1 reference blocks. The two add in different orders, hence the tolerance.
    neonV4cplxMAC32f(&dot, refBlocks.data() + 1, before.data(), n);
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_NEAR(estimate.re[lane], dot.re[lane], 1e-5f);
        EXPECT_NEAR(estimate.im[lane], dot.im[lane], 1e-5f);
    }
}

// Inside the guard a result below the normal range is flushed to zero and a
// sub-normal operand reads as zero; the caller's own mode is back afterwards.
TEST(ScopedFlushDenormals, FlushesInsideAndRestoresTheCallersMode) {
    // Volatile keeps the compiler from working out the products at build time, where the
    // processor's flush mode has no effect.
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    volatile float subnormal = std::numeric_limits<float>::denorm_min();
    // Half of the smallest normal number, 2^-126, is 2^-127, which is subnormal. If the thread
    // already flushed such values, the checks below would prove nothing, so the test stops here.
    ASSERT_EQ(std::fpclassify(smallest * half), FP_SUBNORMAL);
    {
        // The guard needs a name: an unnamed temporary would be destroyed at the end of the
        // statement and restore the mode before the checks.
        const voxdsp::ScopedFlushDenormals flush;
        EXPECT_EQ(smallest * half, 0.0f);
        EXPECT_EQ(subnormal * 2.0f, 0.0f);
        {
            // Its destructor must put back the mode it found, which is flushing, instead of simply
            // switching flushing off.
            const voxdsp::ScopedFlushDenormals nested;
        }
        EXPECT_EQ(smallest * half, 0.0f) << "a nested guard leaves the outer mode";
    }
    EXPECT_EQ(std::fpclassify(smallest * half), FP_SUBNORMAL);
    EXPECT_EQ(std::fpclassify(subnormal * 2.0f), FP_SUBNORMAL);
}

}  // namespace
