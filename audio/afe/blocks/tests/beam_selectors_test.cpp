// Beam selectors: the SNR selector's call divider, hold and reselect rules and
// a source that wins its beam; the SIR selector's shared vote ring; the
// reference beam selector's kept order; the interference localiser's marks.
#include <gtest/gtest.h>

#include <vector>

#include "voxdsp/beam_selectors.h"

namespace {

// Drives four selector classes with small hand-made level arrays and checks which beam they settle
// on and when. The tests feed constant levels over repeated calls, because the results depend on
// counters, smoothed levels and votes kept inside the selector, not on one call alone. The SNR
// tests start from a shared record and change single fields, while the other classes get records
// filled in place. Call counts are part of the expectations, so adding or removing a call moves
// the results.
voxdsp::ConfSNRBeamSelector snrRecord() {
    voxdsp::ConfSNRBeamSelector r;
    r.m_energyAdaptationFactorFast = 0.5f;
    r.m_energyAdaptationFactorSlow = 0.9f;
    r.m_energyRatio = 1.0f;
    r.m_noiseAdaptationFactor = 1.001f;
    r.m_bufferSize = 4;
    r.m_hangoverPeriod = 2;
    r.m_SNRThreshold = 3.0f;
    return r;
}

TEST(BeamSelector, DividerDecidesOnCallThreeThenEveryFourth) {
    voxdsp::BeamSelector selector(snrRecord(), 4, 512, 128);  // divider 4
    std::vector<float> levels(4, 1e-3f);
    std::vector<int32_t> decided;
    for (int32_t call = 1; call <= 12; ++call) {
        // Comparing the counter around the call finds the deciding calls even when the chosen beam
        // stays the same.
        const int32_t before = selector.decisions();
        selector.selectBeam(levels.data(), nullptr, 0, false);
        if (selector.decisions() != before) decided.push_back(call);
    }
    EXPECT_EQ(decided, (std::vector<int32_t>{3, 7, 11}));
}

TEST(BeamSelector, ALoudSourceWinsItsBeamAfterTheHoldAndReselect) {
    voxdsp::ConfSNRBeamSelector r = snrRecord();
    r.m_noiseAdaptationFactor = 2.0f;  // the noise catches up with a steady level quickly
    // The last two arguments are equal here, unlike the 512 and 128 that gave divider 4, so single
    // calls show single steps of the hold.
    voxdsp::BeamSelector selector(r, 6, 128, 128);
    std::vector<float> levels(6, 1e-3f);
    for (int i = 0; i < 200; ++i) selector.selectBeam(levels.data(), nullptr, 0, false);
    EXPECT_EQ(selector.selectedBeam, 0);  // no beam above the threshold: unchanged
    EXPECT_EQ(selector.holdCounter(), 1);
    // Beam 4 rises to a hundred times the settled level while the others stay, so it alone can
    // pass the threshold.
    levels[4] = 1e-1f;
    selector.selectBeam(levels.data(), nullptr, 0, false);  // clears the hold
    EXPECT_EQ(selector.selectedBeam, 0);
    EXPECT_EQ(selector.holdCounter(), 0);
    selector.selectBeam(levels.data(), nullptr, 0, false);  // reselect: taken directly
    EXPECT_EQ(selector.selectedBeam, 4);
    EXPECT_EQ(selector.holdCounter(), 2);
    EXPECT_GT(selector.snrDb[4], 3.0f);
    // An allowed list without beam 4 keeps the selected beam allowed.
    const int32_t allowed[2] = {1, 2};
    selector.selectBeam(levels.data(), allowed, 2, false);
    // A 1 means excluded: beams 1 and 2 are on the list and beam 4 is the current selection, which
    // leaves 0, 3 and 5.
    EXPECT_EQ(selector.excluded, (std::vector<uint8_t>{1, 0, 0, 1, 0, 1}));
}

TEST(SIRBeamSelector, VotesForTheBeamAboveItsNullsAndSkipsWriteNothing) {
    voxdsp::ConfSIRBeamSelector r;
    r.m_nRefsPerInput = 2;
    r.m_nSelectedBeams = 3;
    r.beamHistory = 10;
    voxdsp::SIRBeamSelector selector(r, 3);
    // Each row of three holds a beam followed by its two null references, so beam 2 is judged
    // against beams 0 and 1.
    const int32_t table[] = {0, 1, 2, 1, 0, 2, 2, 0, 1};
    const float energies[3] = {1.0f, 2.0f, 8.0f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(selector.selectBeams(energies, table, true, false), 2);
    // Beam 2 gives 8 / (1 + 2), against 1 / (2 + 8) for beam 0 and 2 / (1 + 8) for beam 1.
    EXPECT_FLOAT_EQ(selector.bestSir(), 8.0f / 3.0f);
    EXPECT_EQ(selector.selected()[0], 2);
    EXPECT_EQ(selector.selected()[1], 1);  // equal counts: the higher index first
    selector.selectBeams(energies, table, false, false);  // skipped
    // Five voting calls filled entries 0 to 4, so a value other than -1 here would mean the
    // skipped call had voted.
    EXPECT_EQ(selector.ringEntry(5), -1);
}

TEST(RefBeamSelector, ASwappedPairKeepsThePreviousOrder) {
    voxdsp::ConfReferenceBeamSelector r;
    r.m_secondBeamIndex = 1;
    r.m_thresholdBeamIndex = 2;
    r.m_pwrRatioThreshold = 1.0f;
    r.m_numFramesForTransition = 2;
    voxdsp::RefBeamSelector selector(r, 6);
    const float first[6] = {0.1f, 0.1f, 5.0f, 0.1f, 0.1f, 3.0f};
    const float second[6] = {0.1f, 0.1f, 3.0f, 0.1f, 0.1f, 5.0f};
    selector.selectReferenceBeams(first);
    EXPECT_EQ(selector.refCount, 0);  // one vote of two
    selector.selectReferenceBeams(first);
    EXPECT_EQ(selector.refs[0], 2);
    EXPECT_EQ(selector.refs[1], 5);
    EXPECT_EQ(selector.refCount, 2);
    selector.selectReferenceBeams(second);
    // The second call completes the two-frame transition; after one call an unchanged order would
    // only show that the vote was still open.
    selector.selectReferenceBeams(second);
    EXPECT_EQ(selector.refs[0], 2);
    EXPECT_EQ(selector.refs[1], 5);
}

TEST(InterferenceLocalizer, SteadyLoudNoiseMarksItsBeams) {
    voxdsp::ConfInterferenceLocalizer r;
    r.m_noiseAdaptationFactor = 0.5f;
    r.m_noiseThreshold = 1e-6f;
    r.m_noiseFloor = 1e-4f;
    r.m_diffThreshold = 6.0f;
    r.m_accumulatePeriod = 10;
    r.m_subsetBeamNum = 2;
    voxdsp::InterferenceLocalizer localizer(r, 8);
    // Beams 5 and 7 start out not allowed, before any level has been seen.
    EXPECT_EQ(localizer.allowed, (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 1, 0}));
    std::vector<float> levels(8, 1e-3f);
    levels[3] = 1e-1f;
    // Nine calls stay one short of the accumulate period of 10, so the starting marks must still
    // stand.
    for (int i = 0; i < 9; ++i) localizer.localize(levels.data(), true);
    EXPECT_EQ(localizer.allowed[5], 0);  // not evaluated yet
    localizer.localize(levels.data(), true);
    EXPECT_EQ(localizer.found, 1);
    EXPECT_EQ(localizer.allowed, (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 1}));
}

}  // namespace
