// The crosstalk canceller: its IIR form against scipy.signal.sosfilt, the
// FIR form through the partitioned convolution, and the EQ index switch.
#include <gtest/gtest.h>

#include <vector>

#include "dsp_reference.h"
#include "voxdsp/crosstalk_canceller.h"

namespace {

using voxdsp::CrossTalkCanceller;
using voxdsp::CrossTalkConfig;
using voxdsp::Frame;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Streams two-channel signals through a canceller block by block and checks what comes out of each
// channel. The IIR test replays a stored input and compares the joined blocks with stored outputs,
// so filter state has to survive from one block to the next. The FIR test uses single-tap filters,
// for which the right outputs can be worked out by hand.
const voxdsp_test::DspReference &ref() { return reference("spatial_ref.py"); }

constexpr int32_t kFrame = 480;

TEST(CrossTalkCanceller, IirMatrixMatchesSosfilt) {
    CrossTalkConfig c;
    c.frameLength = kFrame;
    c.ipsi = {ref().f32("xtc_ipsi")};
    c.contra = {ref().f32("xtc_contra")};
    CrossTalkCanceller xtc(c);
    const std::vector<float> in = ref().f32("xtc_in");
    const size_t total = in.size() / 2;
    std::vector<float> out[2];
    Frame<float> block(2, kFrame), result(2, kFrame);
    // The input is planar, with channel 1 starting at index total. Each pass reads a full block,
    // so total has to be a multiple of kFrame.
    for (size_t start = 0; start < total; start += kFrame) {
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kFrame; ++i) block.at(ch, i) = in[ch * total + start + i];
        xtc.process(block, result);
        for (int32_t ch = 0; ch < 2; ++ch) out[ch].insert(out[ch].end(), &result.at(ch, 0), &result.at(ch, 0) + kFrame);
    }
    EXPECT_LT(relativeError(ref().f64("xtc_out_0"), out[0]), 1e-5);
    EXPECT_LT(relativeError(ref().f64("xtc_out_1"), out[1]), 1e-5);
}

TEST(CrossTalkCanceller, FirFormAndEqIndex) {
    CrossTalkConfig c;
    c.iir = false;
    c.frameLength = 64;
    std::vector<float> unit(64, 0.0f), half(64, 0.0f), zero(64, 0.0f);
    unit[0] = 1.0f;
    half[0] = 0.5f;
    // Index 0 passes each channel straight through; index 1 leaves half of the opposite channel.
    c.ipsi = {unit, zero};
    c.contra = {zero, half};
    CrossTalkCanceller xtc(c);
    Frame<float> in(2, 64), out(2, 64);
    for (int32_t i = 0; i < 64; ++i) {
        in.at(0, i) = 1.0f;
        in.at(1, i) = 3.0f;
    }
    xtc.process(in, out);
    EXPECT_NEAR(out.at(0, 5), 1.0f, 1e-5f);
    EXPECT_NEAR(out.at(1, 5), 3.0f, 1e-5f);
    xtc.setEQIndex(7);  // beyond the lists: nothing changes
    xtc.process(in, out);
    EXPECT_NEAR(out.at(0, 5), 1.0f, 1e-5f);
    xtc.setEQIndex(1);  // crossfades to the new pair over 50 blocks
    // This makes 51 calls, one more than the fade. Pair 1 then gives 0.5 × 3 = 1.5 on channel 0
    // and 0.5 × 1 = 0.5 on channel 1.
    for (int32_t block = 0; block <= 50; ++block) xtc.process(in, out);
    EXPECT_NEAR(out.at(0, 5), 1.5f, 1e-5f);
    EXPECT_NEAR(out.at(1, 5), 0.5f, 1e-5f);
}

}  // namespace
