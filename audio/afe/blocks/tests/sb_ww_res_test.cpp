// The wake-word residual echo suppression state: sizes and derived values
// from its record, and reset.
#include <gtest/gtest.h>

#include <cmath>

#include "voxdsp/sb_ww_res.h"

namespace {

// Builds the wake-word suppressor's state from a record and checks the sizes, time constants and
// starting contents worked out in the constructor, without processing audio.
TEST(SBWWRES, DerivedValuesAndResetState) {
    voxdsp::ConfSBWWRES r;
    r.micIndexes.resize(2, 16);
    r.micIndexes.ints()[0] = 0;
    r.micIndexes.ints()[1] = 3;
    r.m_serThreshold = 10.0f;
    r.m_resBandLoHz = 300;
    r.m_resBandHiHz = 4000;
    r.m_bndGrpBW = 1000;
    r.m_erleHistTail = 0.5f;
    voxdsp::SBWWRES res(r, 128, 128);
    EXPECT_EQ(res.micIndices(), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(res.blocks(), 32);
    EXPECT_EQ(res.historyLength(), 62);  // int(0.5 · 16000 / 128)
    EXPECT_FLOAT_EQ(res.serThreshold(), 10.0f);
    EXPECT_FLOAT_EQ(res.timeConstant(0), 1.0f / 250.0f);
    EXPECT_FLOAT_EQ(res.timeConstant(1), 1.0f / 4.0f);
    EXPECT_FLOAT_EQ(res.timeConstant(2), 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(res.blockWidthHz(), 250.0f);
    // Blocks are 250 Hz wide, so 300 Hz falls in block int(1.2) = 1 and 4000 Hz gives 16. A 1000
    // Hz group spans 4 blocks, hence 32 / 4 = 8 groups.
    EXPECT_EQ(res.bandLow(), 1);
    EXPECT_EQ(res.bandHigh(), 16);
    EXPECT_EQ(res.groupCount(), 8);
    EXPECT_EQ(res.scale(), 8388608.0f);
    // The last valid corner: microphone 1 of 2, block 31 of 32, entry 61 of 62.
    EXPECT_EQ(res.history(1, 31, 61), 1.0f);
    EXPECT_EQ(res.work(9).size(), 64u);
    EXPECT_EQ(res.blockArray(3)[7].re[2], 1000.0f);
    EXPECT_EQ(res.blockArray(0)[0].re[0], 1.0f);
    EXPECT_EQ(res.blockArray(5)[0].re[0], 0.0f);
    EXPECT_EQ(res.blockTriples().size(), 96u);
    EXPECT_EQ(res.micWeight(1), 1.0f);

    // A group width of zero must yield no groups and not a division by zero.
    r.m_bndGrpBW = 0;
    EXPECT_EQ(voxdsp::SBWWRES(r, 128, 128).groupCount(), 0);
    EXPECT_EQ(voxdsp::SBWWRES(r, 0, 128).bandHigh(), 0);  // no blocks: no band width
}

}  // namespace
