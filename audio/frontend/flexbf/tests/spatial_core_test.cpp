// The FlexBF spatial core against a float64 transcription over 16 blocks of
// a talker-plus-echo scene, and its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/spatial_core.h"

namespace {

using flexbf::cfloat;
using flexbf::FlexBfSpatialCore;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Bins run fastest in these buffers. A covariance holds a 5x5 matrix for 128 bins, 128 * 25 = 3200
// cells, with entry (i, j) of bin k at k + 128 * i + 640 * j. The spectra are five planes of 16 *
// 128 = 2048 cells. Indices 0 to 3 are the microphones and 4 is the reference.
constexpr int kBins = 128, kPlane = 16 * 128, kSpectra = 5 * kPlane, kMatrix = 3200;

// Cuts one block out of an array that holds the blocks end to end. `size` counts doubles, so
// complex data needs twice its cell count, and the array must reach (block + 1) * size.
std::vector<double> slice(const std::vector<double> &all, int block, int size) {
    return {all.begin() + block * size, all.begin() + (block + 1) * size};
}

// Lays complex cells out as re, im pairs for comparison with the reference arrays. The memcpy
// relies on cfloat being exactly two floats.
std::vector<float> flat(const cfloat *v, int count) {
    std::vector<float> out(2 * count);
    std::memcpy(out.data(), v, sizeof(float) * out.size());
    return out;
}

// All inputs of one step, with outputs sized for it.
struct Block {
    std::vector<cfloat> spectra = std::vector<cfloat>(kSpectra), covariance = std::vector<cfloat>(kMatrix);
    std::vector<float> mic1Power = std::vector<float>(kBins), snrDb = std::vector<float>(kBins),
                       mu = std::vector<float>(kBins, 0.5f);
    // Well above the core's starting gate of -30 dB, so the frame SNR does not clear the mask in
    // tests that leave this field alone.
    float frameSnrDb = 10.0f;
    std::vector<cfloat> output = std::vector<cfloat>(kPlane);
    std::vector<uint8_t> targetMask = std::vector<uint8_t>(kBins), adaptMask = std::vector<uint8_t>(kBins);
    std::vector<float> newPower = std::vector<float>(kBins), oldPower = std::vector<float>(kBins);

    void run(FlexBfSpatialCore &core) {
        flexbf::spatialCoreStep(core, spectra.data(), covariance.data(), mic1Power.data(), snrDb.data(), frameSnrDb,
                                mu.data(), output.data(), targetMask.data(), adaptMask.data(), newPower.data(),
                                oldPower.data());
    }
    // A white 5x5 covariance (identity times `power`) and random spectra.
    void identityScene(float power) {
        uint32_t seed = 7;
        for (cfloat &x : spectra) {
            // The generator wraps modulo 2^32, which unsigned arithmetic allows. The real part
            // takes the upper 24 bits and the imaginary part the lower 8, both scaled to [-0.5,
            // 0.5): an upper value of 4194304 gives 0.25 - 0.5 = -0.25.
            seed = seed * 1664525u + 1013904223u;
            x = {static_cast<float>(seed >> 8) / 16777216.0f - 0.5f, static_cast<float>(seed & 0xff) / 256.0f - 0.5f};
        }
        std::fill(covariance.begin(), covariance.end(), cfloat{0, 0});
        for (int k = 0; k < kBins; ++k)
            for (int i = 0; i < 5; ++i) covariance[k + 128 * i + 640 * i] = {power, 0.0f};
        std::fill(mic1Power.begin(), mic1Power.end(), power);
    }
    // One talker equally on the four microphones over a little white noise.
    void coherentScene() {
        // The noise goes first because it overwrites the covariance. Adding 1 to the 4x4
        // microphone part then gives 1.1 on the diagonal and 1.0 off it, while the reference keeps
        // 0.1 and no cross terms.
        identityScene(0.1f);
        for (int k = 0; k < kBins; ++k)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) covariance[k + 128 * i + 640 * j].re += 1.0f;
        std::fill(mic1Power.begin(), mic1Power.end(), 1.1f);
    }
};

// One core runs through the 16 blocks, so state from earlier blocks feeds later ones and an early
// deviation can show up again further on. Masks are compared exactly, since a decision is either
// right or wrong; the float results get relative tolerances.
TEST(SpatialCore, FollowsTheTranscriptionOverSixteenBlocks) {
    const voxdsp_test::DspReference &ref = reference("spatial_ref.py");
    const std::vector<float> spectra = ref.f32("core_spectra"), cov = ref.f32("core_cov"), p1 = ref.f32("core_p1"),
                             snr = ref.f32("core_snr"), frameSnr = ref.f32("core_frame_snr"), mu = ref.f32("core_mu");
    const std::vector<double> out = ref.f64("core_out"), newp = ref.f64("core_newp"), oldp = ref.f64("core_oldp"),
                              gsc = ref.f64("core_gsc"), rtf = ref.f64("core_rtf");
    const std::vector<int32_t> tmask = ref.i32("core_tmask"), adapt = ref.i32("core_adapt");
    const int blocks = static_cast<int>(frameSnr.size());
    ASSERT_EQ(blocks, 16);
    auto core = std::make_unique<FlexBfSpatialCore>();
    Block b;
    int adapted = 0;
    for (int blk = 0; blk < blocks; ++blk) {
        std::memcpy(b.spectra.data(), spectra.data() + blk * 2 * kSpectra, sizeof(cfloat) * kSpectra);
        std::memcpy(b.covariance.data(), cov.data() + blk * 2 * kMatrix, sizeof(cfloat) * kMatrix);
        std::copy_n(p1.begin() + blk * kBins, kBins, b.mic1Power.begin());
        std::copy_n(snr.begin() + blk * kBins, kBins, b.snrDb.begin());
        std::copy_n(mu.begin() + blk * kBins, kBins, b.mu.begin());
        b.frameSnrDb = frameSnr[blk];
        b.run(*core);
        for (int k = 0; k < kBins; ++k) {
            ASSERT_EQ(b.targetMask[k], tmask[blk * kBins + k]) << "block " << blk << " bin " << k;
            ASSERT_EQ(b.adaptMask[k], adapt[blk * kBins + k]) << "block " << blk << " bin " << k;
            adapted += b.adaptMask[k];
        }
        EXPECT_LT(relativeError(slice(newp, blk, kBins), b.newPower), 1e-4) << blk;
        EXPECT_LT(relativeError(slice(oldp, blk, kBins), b.oldPower), 1e-4) << blk;
        EXPECT_LT(relativeError(slice(gsc, blk, 2 * 5 * kBins), flat(core->gscFilter, 5 * kBins)), 1e-4) << blk;
        EXPECT_LT(relativeError(slice(rtf, blk, 2 * 4 * kBins), flat(core->rtfTable, 4 * kBins)), 1e-5) << blk;
        EXPECT_LT(relativeError(slice(out, blk, 2 * kPlane), flat(b.output.data(), kPlane)), 1e-4) << blk;
    }
    // The sum covers 16 * 128 = 2048 decisions. Without this floor a scene that never adapts could
    // match the reference and leave the adapting path untested.
    EXPECT_GT(adapted, 10);  // the decision paths both ran
}

TEST(SpatialCore, StartsFromTheTargetTransferFunctions) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    for (int k = 0; k < kBins; ++k) {
        EXPECT_EQ(core->rtfTable[k].re, 1e-9f);
        EXPECT_NEAR(core->rtfTable[kBins + k].re, 1.0f, 1e-6f);
        const cfloat d = core->rtfTable[2 * kBins + k];
        EXPECT_NEAR(std::hypot(d.re, d.im), 0.97300947f, 1e-6f) << k;
        // Row 2 turns by -1.17015 degrees per bin, so it stands at -117.015 degrees in bin 100.
        // Adding that back should leave 0, and remainder() drops whole turns so that a sum near 2
        // * pi also counts as near 0.
        EXPECT_NEAR(std::remainder(std::atan2(d.im, d.re) + 1.17015 * M_PI / 180 * k, 2 * M_PI), 0.0, 1e-5) << k;
        EXPECT_EQ(core->rtfReference[2 * kBins + k].re + 1e-9f, d.re);
        EXPECT_EQ(core->predictionFilter[k].re, 1.0f);
    }
    EXPECT_EQ(core->reductionTrackers[1].est[5], -5.0f);
    EXPECT_EQ(core->snrGateDb, -30.0f);
    EXPECT_EQ(core->adaptEnabled, 1);
}

TEST(SpatialCore, PresenceWeightFollowsTheSnr) {
    struct Case {
        float snrDb, presence, tolerance;
    };
    // With r = 10^(snrDb / 10) the expected weight is r / (1 + r): 0 dB gives 1 / 2, 10 dB gives
    // 10 / 11 and -2 dB gives 0.631 / 1.631 = 0.387.
    const Case cases[] = {{0.0f, 0.5f, 1e-7f}, {10.0f, 10.0f / 11.0f, 1e-6f}, {-2.0f, 0.38686318f, 1e-6f}};
    for (const Case &c : cases) {
        // Presence is kept in the core, so a fresh one stops a case from inheriting the weight of
        // the case before.
        auto core = std::make_unique<FlexBfSpatialCore>();
        Block b;
        b.coherentScene();
        std::fill(b.snrDb.begin(), b.snrDb.end(), c.snrDb);
        b.run(*core);
        ASSERT_EQ(b.targetMask[3], 1) << c.snrDb;  // a cleared mask resets the weights
        EXPECT_NEAR(core->presence[3], c.presence, c.tolerance) << c.snrDb;
    }
}

TEST(SpatialCore, DisabledAdaptationKeepsTheTableAndResolvesTheReferenceEverywhere) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    const std::vector<float> before = flat(core->rtfTable, 4 * kBins);
    core->adaptEnabled = 0;
    Block b;
    b.identityScene(2.0f);
    std::fill(b.snrDb.begin(), b.snrDb.end(), 20.0f);
    for (int k = 0; k < kBins; ++k)  // the reference correlates with microphone 1
        b.covariance[k + 128 * 4] = b.covariance[k + 640 * 4] = {1.0f, 0.0f};
    b.run(*core);
    EXPECT_EQ(flat(core->rtfTable, 4 * kBins), before);
    for (int k = 0; k < kBins; ++k) {
        EXPECT_EQ(b.targetMask[k], 0);
        // g4' = M(4,0)/M(4,4) ≈ 1/2, smoothed from 0 by mu = 0.5.
        EXPECT_NEAR(core->gscFilter[4 * kBins + k].re, 0.25f, 1e-3f) << k;
        EXPECT_EQ(core->gscFilter[k].re, -1.0f);
    }
}

// With mu = 1 the re-solved reference coefficient keeps its previous 0.
TEST(SpatialCore, ZeroCovarianceGivesZeroCoefficientsAndMicrophoneOne) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    Block b;
    // Zero power makes a quotient of covariance entries 0 / 0, so an unguarded division would show
    // up as NaN in the finite check below.
    b.identityScene(0.0f);
    std::fill(b.mu.begin(), b.mu.end(), 1.0f);
    b.run(*core);
    for (int i = 0; i < 5 * kBins; ++i) {
        ASSERT_TRUE(std::isfinite(core->gscFilter[i].re) && std::isfinite(core->gscFilter[i].im)) << i;
        // Row 0 is left out because it holds microphone 1's constant; rows 1 to 4 start at index
        // 128 and have to be 0.
        if (i >= kBins) {
            EXPECT_EQ(std::fabs(core->gscFilter[i].re) + std::fabs(core->gscFilter[i].im), 0.0f) << i;
        }
    }
    for (int i = 0; i < kPlane; ++i) {
        EXPECT_EQ(b.output[i].re, b.spectra[i].re) << i;
        EXPECT_EQ(b.output[i].im, b.spectra[i].im) << i;
    }
}

TEST(SpatialCore, CoefficientsDecayWhereNoBinAdapts) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    for (int r = 1; r < 5; ++r)
        for (int k = 0; k < kBins; ++k) core->gscFilter[r * kBins + k] = {0.1f, -0.05f};
    Block b;
    b.identityScene(1.0f);
    std::fill(b.snrDb.begin(), b.snrDb.end(), 10.0f);
    std::fill(b.mu.begin(), b.mu.end(), 1.0f);  // the reference coefficient keeps its value
    b.run(*core);
    for (int k = 0; k < kBins; ++k) {
        ASSERT_EQ(b.adaptMask[k], 0) << k;
        ASSERT_EQ(b.targetMask[k], 0) << k;
        // Rows 1 to 3 shrink by one factor per step, here from 0.1 to about 0.085. Row 4 is
        // checked apart, since mu = 1 holds it at 0.1.
        for (int r = 1; r < 4; ++r) {
            EXPECT_EQ(core->gscFilter[r * kBins + k].re, 0.1f * 0.8500275611877441f);
            EXPECT_EQ(core->gscFilter[r * kBins + k].im, -0.05f * 0.8500275611877441f);
        }
        EXPECT_EQ(core->gscFilter[4 * kBins + k].re, 0.1f);
    }
}

TEST(SpatialCore, LargeOldOutputForcesAdaptation) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    // The white scene and the SNR are those of the decay test, but the coefficients are 3 instead
    // of 0.1. Over unit power four of them weigh 4 * 9 = 36, far beyond 4 times microphone 1's
    // power.
    for (int r = 1; r < 5; ++r)
        for (int k = 0; k < kBins; ++k) core->gscFilter[r * kBins + k] = {3.0f, 0.0f};
    Block b;
    b.identityScene(1.0f);
    std::fill(b.snrDb.begin(), b.snrDb.end(), 10.0f);
    b.run(*core);
    for (int k = 0; k < kBins; ++k) {
        ASSERT_GT(b.oldPower[k], 4.0f * b.mic1Power[k]) << k;
        EXPECT_EQ(b.adaptMask[k], 1) << k;
        EXPECT_LE(b.newPower[k], b.oldPower[k]) << k;
    }
}

// A dead fourth microphone: its RTF candidate is 0 in every target bin and,
// with mu = 1, float rounding can take the table entry to exactly 0.
TEST(SpatialCore, SilentMicrophoneKeepsTheTableFinite) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    Block b;
    b.coherentScene();
    for (int k = 0; k < kBins; ++k)
        for (int i = 0; i < 5; ++i) b.covariance[k + 128 * i + 640 * 3] = b.covariance[k + 128 * 3 + 640 * i] = {0, 0};
    for (int i = 0; i < kPlane; ++i) b.spectra[3 * kPlane + i] = {0, 0};
    std::fill(b.snrDb.begin(), b.snrDb.end(), 10.0f);
    std::fill(b.mu.begin(), b.mu.end(), 1.0f);
    // The table carries over between steps, so an entry that reaches 0 in one block is met again
    // by the next; a single step would not show that.
    for (int blk = 0; blk < 4; ++blk) {
        b.run(*core);
        // Bin 50 has to be a target, or its table entry would not be pulled towards 0 and the
        // checks here would prove little.
        ASSERT_EQ(b.targetMask[50], 1) << blk;
        for (int i = 0; i < 4 * kBins; ++i)
            ASSERT_TRUE(std::isfinite(core->rtfTable[i].re) && std::isfinite(core->rtfTable[i].im)) << blk << " " << i;
        for (const cfloat &y : b.output) ASSERT_TRUE(std::isfinite(y.re) && std::isfinite(y.im)) << blk;
    }
    EXPECT_LT(std::hypot(core->rtfTable[3 * kBins + 50].re, core->rtfTable[3 * kBins + 50].im), 1e-6f);
}

TEST(SpatialCore, NonFiniteInputLeavesNoCrashAndConstructRecovers) {
    auto core = std::make_unique<FlexBfSpatialCore>();
    Block b;
    b.identityScene(1.0f);
    b.covariance[5] = {NAN, INFINITY};
    b.spectra[9] = {INFINITY, NAN};
    b.snrDb[7] = NAN;
    b.mic1Power[2] = INFINITY;
    b.run(*core);
    core->construct();
    // A second Block is used because the first still holds NaN and infinity. Zero covariance with
    // mu = 1 passes microphone 1 through, so the exact comparison fails if a non-finite value
    // outlived construct().
    Block clean;
    clean.identityScene(0.0f);
    std::fill(clean.mu.begin(), clean.mu.end(), 1.0f);
    clean.run(*core);
    for (int i = 0; i < kPlane; ++i) ASSERT_EQ(clean.output[i].re, clean.spectra[i].re) << i;
}

}  // namespace
