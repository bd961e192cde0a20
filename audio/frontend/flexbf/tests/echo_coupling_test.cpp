// The echo coupling estimator against a float64 transcription over six
// blocks, and its silent-reference bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/echo_coupling.h"

namespace {

using flexbf::cfloat;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

TEST(EchoCoupling, MasksFollowTheTranscriptionAndSilentBinsPass) {
    const voxdsp_test::DspReference &ref = reference("flexbf_ref.py");
    const std::vector<float> cov = ref.f32("echo_cov");
    flexbf::EchoCouplingEstimator estimator;
    // A converged coupling estimate, so the masks span 0 … 1 (from its start
    // at 15 dB it would take minutes of blocks to come down).
    estimator.couplingTracker.initialised = 1;
    for (float &e : estimator.couplingTracker.est) e = -16.0f;
    std::vector<float> masks, mask(128), p0(128);
    const size_t blockFloats = 2 * 3200;
    for (size_t b = 0; b < cov.size() / blockFloats; ++b) {
        const cfloat *r = reinterpret_cast<const cfloat *>(cov.data() + b * blockFloats);
        for (int f = 0; f < 128; ++f) p0[f] = r[f].re;
        estimator.estimate(r, p0.data(), mask.data());
        EXPECT_EQ(mask[7], 1.0f) << b;
        masks.insert(masks.end(), mask.begin(), mask.end());
        for (float m : mask) {
            EXPECT_GE(m, 0.0f);
            EXPECT_LE(m, 1.0f);
        }
    }
    EXPECT_LT(relativeError(ref.f64("echo_masks"), masks), 1e-4);
    // Each block moves the estimate by one step at most: bin 7's coupling is
    // minus infinity, so it stepped down once per block.
    EXPECT_NEAR(estimator.couplingTracker.est[7], -16.0f - 6 * 0.012255412f, 1e-5f);
    float lowest = 1.0f, highest = 0.0f;
    for (size_t k = 0; k < masks.size(); ++k)
        if (k % 128 != 7) {
            lowest = std::min(lowest, masks[k]);
            highest = std::max(highest, masks[k]);
        }
    EXPECT_LT(lowest, 0.5f);
    EXPECT_GT(highest, 0.5f);
}

}  // namespace
