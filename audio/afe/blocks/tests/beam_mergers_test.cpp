// Beam mergers: the all-band metric's every-other-call update, the group
// merger's scores, weights and equal-weight fallback, the second version's
// modes, votes, freeze and best-beam hold, the ARA merger's fast start and
// weights, and the aligned merger's active blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/beam_mergers.h"

namespace {

using voxdsp::Frame;
using voxdsp::SBFrame;
using voxdsp::vcplx;

constexpr int32_t kBins = 16, kBlocks = kBins / 4;

// Beam b holds the constant (b + 1) - (b + 1)i in each bin, so a merged value can be worked out by
// hand as the weighted sum of beam numbers.
SBFrame beamsOf(int32_t count) {
    SBFrame f(count, kBins);
    for (int32_t b = 0; b < count; ++b)
        for (int32_t j = 0; j < kBlocks; ++j)
            for (int32_t lane = 0; lane < 4; ++lane) {
                f.at(b, j).re[lane] = static_cast<float>(b + 1);
                f.at(b, j).im[lane] = -static_cast<float>(b + 1);
            }
    return f;
}

TEST(AllBandSNRBeamMetric, EveryOtherCallUpdates) {
    voxdsp::ConfAllBandSNRBeamMetric r;
    r.m_energyAdaptationFactorFast = 0.5f;
    r.m_energyAdaptationFactorSlow = 0.9f;
    r.m_noiseAdaptationFactor = 1.01f;
    r.m_energyRatio = 1.0f;
    voxdsp::AllBandSNRBeamMetric metric(r, 2);
    float metrics[2] = {-1.0f, -1.0f};
    const float energies[2] = {1.0f, 0.5f};
    // The first and third calls update the metrics. The second must hand back the same values
    // although it gets the same energies, which would otherwise move the adapting levels on.
    metric.computeMetrics(energies, metrics);
    EXPECT_FLOAT_EQ(metrics[0], 0.5f / 1e-8f);  // level 0.5 over the first noise step
    const float first = metrics[0];
    metric.computeMetrics(energies, metrics);
    EXPECT_EQ(metrics[0], first);
    metric.computeMetrics(energies, metrics);
    EXPECT_NE(metrics[0], first);
}

// Groups 0 and 1 share beam 1, and groups 0 and 2 share beam 0, so the overlap bonus can be
// tested. All gain biases are 1 and so leave the scores alone.
voxdsp::ConfGroupBeamMerger groupRecord() {
    voxdsp::ConfGroupBeamMerger r;
    r.m_beamsPerGroup = 2;
    r.m_beamGroups = {{0, 1}, {1, 2}, {3, 0}};
    r.m_beamGroupGainBias.resize(3, 16);
    for (int32_t i = 0; i < 3; ++i) r.m_beamGroupGainBias[i] = 1.0f;
    r.m_beamGroupSwitchBiasScaleFactor = 0.5f;
    r.m_beamCoefficientScaleFactor = 2.0f;
    return r;
}

TEST(GroupBeamMerger, ScoresWeightsAndTheZeroMetricFallback) {
    voxdsp::GroupBeamMerger merger(groupRecord(), kBlocks);
    // The overlap is the switch bias times the share of common beams, so a group compared with
    // itself gets the full 0.5. It favours groups close to the one chosen last.
    EXPECT_FLOAT_EQ(merger.overlap(0, 1), 0.25f);  // beam 1 in common: 0.5 · 1/2
    EXPECT_FLOAT_EQ(merger.overlap(0, 0), 0.5f);
    const SBFrame beams = beamsOf(4);
    SBFrame out(1, kBins);
    float weights[2];
    const float zeros[4] = {};
    merger.merge(beams, out, zeros, weights);  // every score 0: group 0, equal weights
    EXPECT_EQ(merger.previousGroup(), 0);
    EXPECT_FLOAT_EQ(weights[0], 0.5f);
    // The coefficient scale of 2 is applied to the mix and not to the reported weights, which stay
    // at 0.5; the result is 3.
    EXPECT_FLOAT_EQ(out.at(0, 1).re[2], 2.0f * (0.5f * 1.0f + 0.5f * 2.0f));
    const float metrics[4] = {0.0f, 1.0f, 3.0f, 0.0f};
    merger.merge(beams, out, metrics, weights);  // group 1: (1 + 0.25)·4 beats group 0's (1 + 0.5)·1
    EXPECT_EQ(merger.previousGroup(), 1);
    // The weights follow the squared metrics: 1 / (1 + 9) = 0.1 and 9 / 10 = 0.9. The centre beam
    // is the heavier of the two, beam 2.
    EXPECT_FLOAT_EQ(weights[0], 0.1f);
    EXPECT_FLOAT_EQ(weights[1], 0.9f);
    EXPECT_EQ(merger.getCentreBeam(), 2);
}

voxdsp::ConfBeamGroupSelection v2Record() {
    voxdsp::ConfBeamGroupSelection r;
    r.numBeamGroups = 2;
    r.numBeamsInGroup = 2;
    r.numBeams = 4;
    for (int32_t mode = 0; mode < 5; ++mode) {
        voxdsp::BeamGroupRoute &route = r.perRoute[mode];
        route.gains.resize(2, 16);
        route.gains[0] = route.gains[1] = 1.0f;
        route.indexes.rows = 2;
        route.indexes.columns = 2;
        route.indexes.values.resize(4, 16);
        const int32_t table[4] = {0, 1, 2, 3};
        // Rotates the table by the mode: mode 0 has the groups {0, 1} and {2, 3}, mode 1 has {1,
        // 2} and {3, 0}. Mode 4 comes round to the same groups as mode 0.
        for (int32_t i = 0; i < 4; ++i) route.indexes.values.ints()[i] = (table[i] + mode) % 4;
    }
    return r;
}

TEST(GroupBeamMergerV2, ModesVotesFreezeAndTheBestBeamHold) {
    port::testing::LogCapture log;
    voxdsp::GroupBeamMergerV2 merger(v2Record(), kBlocks);
    merger.setPlaybackState(false, false, true, 16);
    EXPECT_EQ(merger.mode(), 4);
    merger.setPlaybackState(true, false, true, 32);
    EXPECT_EQ(merger.mode(), 4);  // Bluetooth whatever the group flag says
    // The second call keeps mode 4, so only the first change of mode has logged a reset.
    EXPECT_EQ(log.count("GBM_V2 reset"), 1);
    merger.setPlaybackState(false, false, false, 1);
    EXPECT_EQ(merger.mode(), 0);
    const SBFrame beams = beamsOf(4);
    SBFrame out(1, kBins);
    const float ratio[4] = {0.1f, 0.1f, 2.0f, 1.0f}, floor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float weights[2];
    // Group 1 has the larger ratios, 2 + 1 against 0.1 + 0.1, in each call. One vote short of the
    // limit the group must still be 0; the next call switches and clears the votes.
    for (int32_t i = 0; i < voxdsp::GroupBeamMergerV2::kVoteLimit - 1; ++i)
        merger.process(ratio, floor, weights, beams, out);
    EXPECT_EQ(merger.currentGroup(), 0);
    EXPECT_EQ(merger.votes(1), voxdsp::GroupBeamMergerV2::kVoteLimit - 1);
    merger.process(ratio, floor, weights, beams, out);
    EXPECT_EQ(merger.currentGroup(), 1);
    EXPECT_EQ(merger.votes(1), 0);
    // Here the weights are linear in the ratios, 2 / (2 + 1), not squared as in the first merger.
    // Beams 2 and 3 carry 3 and 4, so the mix is about 3.33.
    EXPECT_FLOAT_EQ(weights[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(out.at(0, 2).re[1], 2.0f / 3.0f * 3.0f + 1.0f / 3.0f * 4.0f);
    EXPECT_EQ(merger.centreBeam(), 3);
    // These ratios clearly favour beam 0 and would change the weights if the freeze did not hold
    // them.
    const float other[4] = {5.0f, 0.1f, 0.1f, 0.1f};
    merger.setPlaybackState(false, true, false, 1);  // frozen: weights kept
    merger.process(other, floor, weights, beams, out);
    EXPECT_FLOAT_EQ(weights[0], 2.0f / 3.0f);
    // The best beam changes only after three more calls agree.
    std::vector<int32_t> best;
    for (int i = 0; i < 5; ++i) best.push_back(merger.selectBestBeam(ratio));
    EXPECT_EQ(best, (std::vector<int32_t>{0, 0, 0, 2, 2}));
    EXPECT_EQ(merger.getInputCount(), 1);
}

TEST(SerialARA_BeamMerger, FastStartThenSnrWeights) {
    voxdsp::ConfSNRBeamMerger r;
    r.m_SNRThreshold = 0.5f;
    r.m_energyStartFreqHz = 0;
    r.m_energyEndFreqHz = 1500;  // bin 3 of 16 at 16 kHz
    r.m_FDaplhaNoise = 0.9f;
    r.m_FDaplhaSpeech = 0.5f;
    r.m_K_N_ALPHA = 0.99f;
    r.m_K_ERG_ALPHA = 0.5f;
    r.m_K_VSS_SCALE_FACTOR = 1.0f;
    r.m_InitialFastConvTimeSec = 1;
    r.m_delta_speechOn = 0.5f;
    r.m_delta_bestBeam_speechOn = 1.0f;
    // The fast start lasts 1 s, which at 16000 samples per second and 8000 per frame is two
    // frames.
    voxdsp::SerialARA_BeamMerger merger(r, 2, kBins, 16000, 8000);  // two fast frames
    const SBFrame beams = beamsOf(2);
    SBFrame out(1, kBins);
    // The table is laid out beam after beam, with kBlocks entries each, so beam 1 starts at
    // kBlocks. Beam 0 gets four times the value of beam 1.
    std::vector<float> table(2 * kBlocks, 0.0f);
    for (int32_t t = 0; t < kBlocks; ++t) {
        table[t] = 4.0f;
        table[kBlocks + t] = 1.0f;
    }
    merger.merge(beams, out, table.data(), 0, true);
    EXPECT_EQ(merger.noiseShare(0), 1.0f);
    EXPECT_EQ(merger.speech(0), 0.0f);  // S only decays during the fast start
    // Both beams weigh the same during the fast start, and the squares of the two weights add up
    // to 1.
    EXPECT_FLOAT_EQ(merger.fullBandWeight(0), 1.0f / std::sqrt(2.0f));
    merger.merge(beams, out, table.data(), 0, true);
    // The second call is the last fast one. Only this third call runs the normal update, which
    // lowers the noise share below 1 and raises the speech value above 0.
    merger.merge(beams, out, table.data(), 0, true);
    EXPECT_LT(merger.noiseShare(0), 1.0f);
    EXPECT_GT(merger.speech(0), 0.0f);
    EXPECT_EQ(merger.frames(), 3);
}

TEST(AlignedBeamMerger, ActiveBlocksFollowTheState) {
    voxdsp::ConfAlignedBeamMerger r;
    r.m_bandHiHz = 4000;
    voxdsp::AlignedBeamMerger merger(r, 4, 128, 16000);
    EXPECT_EQ(merger.processMaxBlocks(), 16);  // 128 · 4000 / 8000 / 4
    EXPECT_EQ(merger.activeBlocks(), 16);
    merger.setState(0, 0);
    // 32 blocks are all 128 bins. Of the states tried here only (1, 0) keeps the band limit, which
    // is also in force right after construction.
    EXPECT_EQ(merger.activeBlocks(), 32);
    merger.setState(1, 0);
    EXPECT_EQ(merger.activeBlocks(), 16);
    merger.setState(1, 1);
    EXPECT_EQ(merger.activeBlocks(), 32);
}

}  // namespace
