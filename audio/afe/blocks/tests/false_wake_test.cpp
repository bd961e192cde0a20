// False wake-word prevention on synthetic echo-measure and volume sequences,
// its sub-band double-talk detector, and the microphone path's false-wake
// window with the front end's summary getters.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/false_wake_window.h"
#include "voxdsp/false_ww_prevention.h"

namespace {

using voxdsp::FalseWakeWindow;
using voxdsp::FalseWWPrevention;
using voxdsp::FalseWWPreventionConfig;

// The common base that tests adjust before they build a block. Thresholds lie in pairs, double
// talk first: volume 50 is step i = 4, so its pair is 9 and 14.
void settings(FalseWWPreventionConfig &c) {
    c.m_enable = true;
    c.m_alphaFast = 0.5f;
    c.m_alphaSlow = 0.95f;
    c.m_clipThresHigh = 3.0f;
    c.m_clipThresLow = 1.0f;
    c.m_varianceThres = 0.5f;
    c.m_timeConst = 0.5f;
    c.m_holdThres = 0.2f;
    for (int i = 0; i < FalseWWPreventionConfig::kVolumeSteps; ++i) {
        c.talkThresholds[2 * i] = 5.0f + i;        // double talk, volume step (i + 1)·10
        c.talkThresholds[2 * i + 1] = 10.0f + i;  // single talk
    }
}

// Each band is a triple of floats in the order start bin, bin count, threshold. The buffer is
// moved into the list, so the local one must not be used afterwards.
void addBand(FalseWWPreventionConfig &c, float start, float count, float threshold) {
    voxdsp::AlignedBuffer triple;
    triple.resize(3, 16);
    triple[0] = start;
    triple[1] = count;
    triple[2] = threshold;
    c.dtdParameters.push_back(std::move(triple));
}

TEST(FalseWWPrevention, JumpsOfTheEchoMeasureRaiseTheFlagAndTheHoldDecays) {
    FalseWWPreventionConfig c;
    settings(c);
    FalseWWPrevention block(c, 16);
    // The slow average keeps 0.95 of its distance per frame. After 100 frames 0.95^100 ≈ 0.006 is
    // left, so a starting gap of 20 is down to about 0.12, well under the low clip of 1.
    for (int i = 0; i < 200; ++i) {
        block.process(20.0f, 50);
        // Once steady, fast − slow stays below the low clip.
        if (i >= 100) {
            ASSERT_EQ(block.decision(), 0) << i;
        }
    }
    EXPECT_LT(block.variance(), 0.5f);
    EXPECT_EQ(block.hold(), 1.0f);  // low variance above the single-talk threshold
    block.process(30.0f, 50);       // fast − slow = 5 − 0.5 = 4.5 > 3
    EXPECT_EQ(block.decision(), 1);
    // Quiet again: the candidate drops and the hold halves each frame.
    std::vector<int32_t> decisions;
    for (int i = 0; i < 6; ++i) {
        block.process(0.0f, 50);
        decisions.push_back(block.decision());
    }
    EXPECT_EQ(decisions, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));  // x = 0 is below the double-talk threshold
    block.setInputFlag(false);
    // Without the flag this frame would qualify: 60 is over both thresholds for volume 50, and
    // fast − slow is about 30.2 − 17.3 = 12.9, over the high clip of 3.
    block.process(60.0f, 50);
    EXPECT_EQ(block.decision(), 0);  // a jump, but the AFE's input flag is off
}

TEST(FalseWWPrevention, VolumeStepsNegativeLevelsAndTheDisabledBlock) {
    FalseWWPreventionConfig c;
    settings(c);
    // A low clip of −100 and a hold threshold of 0 take the jump and hold conditions out of play,
    // so the level against the volume's threshold settles each case.
    c.m_clipThresLow = -100.0f;
    c.m_holdThres = 0.0f;
    FalseWWPrevention block(c, 16);
    struct Case {
        float level;
        int32_t volume;
        int32_t decision;
    } cases[] = {
        {4.9f, 10, 0}, {5.0f, 10, 1}, {5.9f, 11, 0}, {6.0f, 20, 1}, {13.9f, 100, 0}, {14.0f, 100, 1},
        {0.5f, 101, 1},  // above 100 the thresholds are 0
        {-3.0f, 101, 1},  // a negative level counts as 0, still ≥ 0
    };
    // One block runs the cases in order, so its averages carry over. A volume between steps takes
    // the next step up: 11 uses the pair of 20, whose double-talk threshold is 6, so 5.9 fails.
    // Equality passes, as 5.0 at volume 10 shows.
    for (const Case &k : cases) {
        block.process(k.level, k.volume);
        EXPECT_EQ(block.decision(), k.decision) << k.level << " at volume " << k.volume;
    }
    EXPECT_EQ(block.level(), 0.0f);
    // historyIndex is the slot to be written next, so the newest entry is one before it.
    EXPECT_EQ(block.history(block.historyIndex() - 1).level, 0);
    c.m_enable = false;
    FalseWWPrevention off(c, 16);
    // Level 50 at volume 101 would pass the zero threshold, so the 0 below comes from m_enable
    // alone.
    off.process(50.0f, 101);
    EXPECT_EQ(off.decision(), 0);
}

TEST(FalseWWPrevention, HistoryWrapsAndCountersAdvance) {
    FalseWWPreventionConfig c;
    settings(c);
    FalseWWPrevention block(c, 16);
    // Two frames more than the history holds, so slots 0 and 1 are overwritten. The added 0.7
    // shows that the history stores the level truncated: rounding would give one more.
    for (int i = 0; i < FalseWWPrevention::kHistoryLength + 2; ++i) block.process(static_cast<float>(i % 50) + 0.7f, 30);
    EXPECT_EQ(block.historyIndex(), 2);
    EXPECT_EQ(block.history(1).level, (FalseWWPrevention::kHistoryLength + 1) % 50);
    // The sample count runs on at 128 per frame when the history wraps.
    EXPECT_EQ(block.sampleCount(), 128 * (FalseWWPrevention::kHistoryLength + 2));
    // The second counter starts once the first passes 48000 samples (frame 376).
    EXPECT_EQ(block.laterSampleCount(), 128 * 2);
}

TEST(FalseWWPrevention, DoubleTalkDetectorNeedsTheWholeHangover) {
    FalseWWPreventionConfig c;
    settings(c);
    c.m_enableDTD = true;
    c.dtdHangoverFrames = 3;
    addBand(c, 0, 4, 1.0f);
    addBand(c, 8, 8, 2.0f);
    FalseWWPrevention block(c, 16);
    std::vector<float> loud(16, 5.0f), soft(16, 0.5f);
    std::vector<int32_t> flags;
    // With a hangover of 3 the flag rises on the third loud frame. The soft frame clears it and
    // restarts the count, so the single loud frame after it is not enough.
    for (const std::vector<float> *p : {&loud, &loud, &loud, &loud, &soft, &loud}) {
        // The powers must be set before process, which evaluates them. The size counts vectors of
        // four floats: 4 · 4 = 16 bins, as the block was built for.
        block.setBinPowers(p->data(), 4);
        block.process(10.0f, 50);
        flags.push_back(block.dtdFlag());
    }
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 1, 1, 0, 0}));
    float values[4];
    block.setBinPowers(loud.data(), 4);
    block.process(10.0f, 50);
    // Two values per band, the measured power and then its threshold, for the first two bands.
    block.dtdDiagnostics(values);
    EXPECT_FLOAT_EQ(values[0], 5.0f);
    EXPECT_FLOAT_EQ(values[1], 1.0f);
    EXPECT_FLOAT_EQ(values[2], 5.0f);
    EXPECT_FLOAT_EQ(values[3], 2.0f);
    // A spectrum of the wrong size clears the bins: no band passes.
    for (int i = 0; i < 3; ++i) {
        // 3 · 4 = 12 bins do not match the block's 16. Two loud frames in a row came just before,
        // so bins kept from them would complete the hangover and raise the flag.
        block.setBinPowers(loud.data(), 3);
        block.process(10.0f, 50);
    }
    EXPECT_EQ(block.dtdFlag(), 0);
    block.dtdDiagnostics(values);
    EXPECT_EQ(values[0], 0.0f);

    FalseWWPreventionConfig one;
    settings(one);
    addBand(one, 0, 4, 1.0f);
    FalseWWPrevention single(one, 16);
    // With a single band the second pair reads 100 and 100; with no band at all the first pair
    // reads 0.
    single.dtdDiagnostics(values);
    EXPECT_EQ(values[2], 100.0f);
    EXPECT_EQ(values[3], 100.0f);
    FalseWWPreventionConfig none;
    settings(none);
    FalseWWPrevention empty(none, 16);
    empty.dtdDiagnostics(values);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
}

TEST(FalseWakeWindow, HalfFlaggedIsAWakeDecisionAndTheMeanLevel) {
    FalseWakeWindow window;
    voxdsp::VadInfo info;
    window.summarise(nullptr, &info);  // empty: nothing to decide
    EXPECT_EQ(info.wakeDecision, 0);
    EXPECT_EQ(info.averageLevel, 0.0f);
    window.resize(4);
    window.set(0, 1, 10.0f);
    window.set(1, 0, 20.0f);
    window.set(2, 1, 30.0f);
    window.set(3, 0, 40.0f);
    window.set(4, 1, 99.0f);  // outside the window: ignored
    // Flags 1, 0, 1, 0 are 2 of 4, and exactly half is enough. The mean is (10 + 20 + 30 + 40) / 4
    // = 25, which the ignored 99 would have shifted.
    window.summarise(nullptr, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.wakeDecision, 1);
    EXPECT_FLOAT_EQ(info.averageLevel, 25.0f);
    EXPECT_EQ(window.last().wakeDecision, 1);
    // Setting a slot again replaces its entry, which leaves 1 flag of 4, under half.
    window.set(2, 0, 30.0f);
    window.summarise(nullptr, &info);
    EXPECT_EQ(info.wakeDecision, 0);
}

// Lets a unique_ptr own the raw pointer from CreateAFE, so the front end is deleted however the
// test ends.
struct AfeDeleter {
    void operator()(voxdsp::AudioFrontEndBase *afe) const { delete afe; }
};

TEST(FalseWakeWindow, FrontEndGettersBeforeABuild) {
    // Declared before the front end and so destroyed after it, which keeps the capture in place
    // during its creation and its deletion.
    port::testing::LogCapture quiet;
    std::unique_ptr<voxdsp::AudioFrontEndBase, AfeDeleter> afe(voxdsp::CreateAFE());
    EXPECT_EQ(afe->getFalseWakeDecision(), 0);
    EXPECT_EQ(afe->getFalseWakeLevel(), 0.0f);
    EXPECT_EQ(afe->getSBDTDFlag(), 0);
    voxdsp::VadInfo info;
    afe->getVADInfo(&info);
    EXPECT_EQ(info.valid, 1);
    uint8_t byte = 0;
    afe->setFlagValue(0x1234, &byte);
    // Only the low byte of the value is stored: 0x1234 leaves 0x34.
    EXPECT_EQ(byte, 0x34);
}

}  // namespace
