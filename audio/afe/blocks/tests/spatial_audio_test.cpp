// Spatial audio processing: the processed path reassembles the programme
// from sides and centre, output channel counts, the bypass crossfades, EQ
// index and tuple switches, enabling, side gain, capture files read by
// soxi, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/spatial_audio.h"

namespace {

using voxdsp::CentreExtractor;
using voxdsp::Frame;
using voxdsp::SpatialAudioConfig;
using voxdsp::SpatialAudioProcessing;

constexpr int32_t kFrame = 384;
// Mono EQ 3 + extractor 384 + crossover 3 + canceller 3 + side EQ 3.
constexpr size_t kDelay = 396;

// One four-section set passing its input times `gain` (three samples late).
std::vector<float> gainSet(float gain) {
    // Twenty floats are five coefficients for each of four sections. Entries 8 to 11 hold gain, 1,
    // 1 and 1, whose product is the gain of the whole chain; the zeros elsewhere leave no
    // filtering.
    std::vector<float> s(20, 0.0f);
    s[8] = gain;
    s[9] = s[10] = s[11] = 1.0f;
    return s;
}

// Two sets back to back, left first, 40 floats in all. The doubled length is what the log later
// reports as 2 coef channels.
std::vector<float> perChannel(float left, float right) {
    std::vector<float> s = gainSet(left), r = gainSet(right);
    s.insert(s.end(), r.begin(), r.end());
    return s;
}

SpatialAudioConfig config() {
    SpatialAudioConfig c;
    c.frameLength = kFrame;
    c.channels = 2;
    c.enable = true;
    c.bypass = false;
    // The EQ index picks among these: 0 passes the signal, 1 halves it, 2 has separate
    // coefficients for left and right. The differing gains let a test read the active set off the
    // output level.
    c.monoEq.sets = {gainSet(1.0f), gainSet(0.5f), perChannel(1.0f, 0.25f)};
    // A gain found in no common set of the singleton EQ, so an output at 0.25 on both channels can
    // only come from the tuple EQ.
    c.monoEqTuple.sets = {gainSet(0.25f)};
    c.hasCentreExtractor = true;
    c.centre.enable = true;
    c.centre.downmix = true;
    c.centre.lowLatency = true;
    // The bands add up to the side signal.
    c.crossoverLow.present = c.crossoverHigh.present = true;
    c.crossoverLow.numSets = c.crossoverHigh.numSets = 1;
    // 0.25 + 0.75 = 1, so the low and high bands sum back to the unchanged side signal.
    c.crossoverLow.coefficients = gainSet(0.25f);
    c.crossoverHigh.coefficients = gainSet(0.75f);
    c.hasCrossTalk = true;
    // Own-side path 1 and cross path 0: the canceller adds its three samples of delay but mixes
    // nothing between the channels.
    c.crossTalk.ipsi = {gainSet(1.0f)};
    c.crossTalk.contra = {gainSet(0.0f)};
    c.crossTalkDelay = 3;
    // Only one set here against two for the high band, so that EQ index 1 is missing for the low
    // band and present for the high one.
    c.sideLow.sets = {gainSet(1.0f)};
    c.sideHigh.sets = {gainSet(1.0f), gainSet(1.0f)};
    // The sides pass crossover, canceller and side EQ after the extractor, 3 + 3 + 3 = 9 samples.
    // The centre has to wait as long, or the two would not add up to the programme.
    c.centreDelay = 9;
    // 393 samples here plus 3 in the bypass EQ make 396, the delay of the processed path. The
    // crossfade mixes the two paths, so they must be aligned.
    c.bypassDelay = static_cast<int32_t>(kDelay) - 3;
    c.bypassEq.sets = {gainSet(0.5f)};
    c.hasSideGain = true;
    return c;
}

// Low-passed noise plus a slow sine, repeatable for a given seed. Different seeds change only the
// noise; the sine is common, so two such channels are partly correlated, as left and right of a
// programme are.
std::vector<float> content(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.2f);
    std::vector<float> x(n);
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        lp += 0.3f * (g(rng) - lp);
        x[i] = lp + 0.2f * std::sin(0.01f * static_cast<float>(i));
    }
    return x;
}

// Feeds a block frame by frame and keeps all it puts out, so tests can compare long stretches by
// sample position. It holds the block by reference, which must outlive it.
class Runner {
public:
    Runner(SpatialAudioProcessing &block, int32_t inChannels, int32_t outChannels)
        : block_(block), in_(inChannels, kFrame), out_(outChannels, kFrame), outs_(static_cast<size_t>(outChannels)) {}
    // One frame from position `at` of each input signal (missing ones silent).
    int32_t frame(const std::vector<std::vector<float>> &inputs, size_t at) {
        for (int32_t c = 0; c < in_.channels; ++c)
            for (int32_t i = 0; i < kFrame; ++i)
                in_.at(c, i) = static_cast<size_t>(c) < inputs.size() ? inputs[static_cast<size_t>(c)][at + static_cast<size_t>(i)] : 0.0f;
        // The return value is the tuple mode the block used for this frame; frame passes it on to
        // the caller.
        const int32_t tuple = block_.process(in_, out_);
        // Appends kFrame samples through a pointer range, which relies on the samples of a channel
        // being contiguous in the Frame.
        for (int32_t c = 0; c < out_.channels; ++c)
            outs_[static_cast<size_t>(c)].insert(outs_[static_cast<size_t>(c)].end(), &out_.at(c, 0), &out_.at(c, 0) + kFrame);
        return tuple;
    }
    // The position is read again for each frame because frame appends 384 samples. Inputs must
    // reach the end of the last frame: 120 frames need 46080 of the 48000 samples made.
    void frames(const std::vector<std::vector<float>> &inputs, size_t count) {
        for (size_t f = 0; f < count; ++f) frame(inputs, position());
    }
    // Samples put out so far, which is also the next input position as long as callers feed the
    // block from here.
    size_t position() const { return outs_[0].size(); }
    const std::vector<float> &out(int32_t c) const { return outs_[static_cast<size_t>(c)]; }

private:
    SpatialAudioProcessing &block_;
    Frame<float> in_, out_;
    std::vector<std::vector<float>> outs_;
};

// RMS of out − gain·x(delayed) over [from, to), relative to the RMS of x there.
double mismatch(const std::vector<float> &out, const std::vector<float> &x, float gain, size_t from, size_t to) {
    double e = 0.0, s = 0.0;
    for (size_t i = from; i < to; ++i) {
        // from must be at least kDelay: the index is unsigned, and a smaller i would wrap to a
        // huge value.
        const double ref = gain * static_cast<double>(x[i - kDelay]);
        e += (out[i] - ref) * (out[i] - ref);
        s += ref * ref;
    }
    // The floor keeps a silent reference from dividing by zero; an output that is silent too then
    // gives 0.
    return std::sqrt(e / std::max(s, 1e-30));
}

TEST(SpatialAudio, ProcessedPathGivesBackTheProgrammeOnFiveChannels) {
    port::testing::LogCapture quiet;
    SpatialAudioProcessing block(config());
    const std::vector<float> l = content(48000, 1), r = content(48000, 2);
    std::vector<float> mid(l.size());
    for (size_t i = 0; i < l.size(); ++i) mid[i] = 0.5f * (l[i] + r[i]);
    Runner run(block, 2, 5);
    run.frames({l, r}, 120);
    // 4000 samples is about ten times the 396-sample delay, which leaves the start-up out of the
    // comparison.
    const size_t from = 4000, to = run.position();
    EXPECT_LT(mismatch(run.out(0), l, 1.0f, from, to), 1e-4);
    EXPECT_LT(mismatch(run.out(1), r, 1.0f, from, to), 1e-4);
    EXPECT_LT(mismatch(run.out(3), mid, 1.0f, from, to), 1e-4);
    // The centre is the extractor's own, delayed.
    voxdsp::CentreExtractorConfig cc = config().centre;
    // A second extractor with the same configuration gives the expected centre, so the test does
    // not depend on how the extractor splits the signal.
    CentreExtractor cce(cc, kFrame);
    Frame<float> in(2, kFrame), out(5, kFrame);
    std::vector<float> centre;
    for (size_t f = 0; f < 120; ++f) {
        for (int32_t i = 0; i < kFrame; ++i) {
            // The block's extractor sees the mono EQ's output, three samples late.
            const size_t at = f * kFrame + static_cast<size_t>(i);
            in.at(0, i) = at >= 3 ? l[at - 3] : 0.0f;
            in.at(1, i) = at >= 3 ? r[at - 3] : 0.0f;
        }
        cce.process(in, out);
        centre.insert(centre.end(), &out.at(2, 0), &out.at(2, 0) + kFrame);
    }
    // The reference already carries the mono EQ's 3 samples and the extractor's own delay, so only
    // the 9 of the centre delay remain. The step of 97 shares no factor with 384 and so visits
    // varying places within the frames.
    for (size_t i = from; i < to; i += 97) ASSERT_NEAR(run.out(2)[i], centre[i - 9], 1e-6f) << i;
    for (size_t i = from; i < to; i += 97) ASSERT_EQ(run.out(4)[i], 0.0f);
}

TEST(SpatialAudio, ThreeOutputsCarryTheDelayedCentreInChannelTwo) {
    port::testing::LogCapture quiet;
    SpatialAudioProcessing block(config());
    const std::vector<float> x = content(48000, 3);
    Runner run(block, 2, 3);
    run.frames({x, x}, 120);
    // The mask of the lowest bins settles slowly from zero.
    const size_t from = 24000, to = run.position();
    // Identical channels are all centre, so channel 2 should approach the whole programme; the
    // wide 3 % leaves room for the mask.
    EXPECT_LT(mismatch(run.out(2), x, 1.0f, from, to), 0.03);
    // The sides are held to 1e-4 even so: whatever the mask keeps out of the centre stays in the
    // side signal, and the sum is still complete.
    EXPECT_LT(mismatch(run.out(0), x, 1.0f, from, to), 1e-4);
}

// out / x(delayed) over the samples where the input is not small.
std::vector<double> ratios(const std::vector<float> &out, const std::vector<float> &x, size_t from, size_t to) {
    // Dividing by samples near zero would blow up rounding errors, so inputs of 0.05 or less are
    // skipped. The result is therefore shorter than the range and may be empty.
    std::vector<double> r;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i - kDelay]) > 0.05f) r.push_back(out[i] / x[i - kDelay]);
    return r;
}

TEST(SpatialAudio, BypassCrossfadesFromTheOldSignalToTheNewOverOneFrame) {
    port::testing::LogCapture log;
    SpatialAudioConfig c = config();
    c.bypass = true;
    SpatialAudioProcessing block(c);
    const std::vector<float> x = content(60000, 4);
    Runner run(block, 2, 2);
    run.frames({x, x}, 20);
    // Bypassed: delayed input through the bypass EQ (gain 0.5).
    for (double q : ratios(run.out(0), x, 4000, run.position())) ASSERT_NEAR(q, 0.5, 1e-4);
    block.setBypass(false);
    // The switch takes effect in the next processed frame, so this position is the first sample of
    // the crossfade.
    const size_t off = run.position();
    run.frames({x, x}, 10);
    EXPECT_TRUE(log.contains("Turning bypass Off. Crossfading processed signal into delayed input"));
    const std::vector<double> fade = ratios(run.out(0), x, off, off + kFrame);
    // Guards front() and back(), which are undefined on an empty vector, and makes sure that
    // enough of the fade was sampled.
    ASSERT_GT(fade.size(), 20u);
    EXPECT_LT(fade.front(), 0.55);
    EXPECT_GT(fade.back(), 0.95);
    // The gain climbs from 0.5 to 1 without stepping back; the 1e-3 allows for rounding in the
    // quotients.
    for (size_t i = 1; i < fade.size(); ++i) EXPECT_GE(fade[i], fade[i - 1] - 1e-3);
    for (double q : ratios(run.out(0), x, off + kFrame, run.position())) ASSERT_NEAR(q, 1.0, 1e-3);
    block.setBypass(true);
    const size_t on = run.position();
    run.frames({x, x}, 10);
    EXPECT_TRUE(log.contains("Turning bypass On. Crossfading delayed input into processed signal"));
    EXPECT_TRUE(log.contains("Applying Bypass Singleton EQ"));
    const std::vector<double> back = ratios(run.out(0), x, on, on + kFrame);
    EXPECT_GT(back.front(), 0.95);
    EXPECT_LT(back.back(), 0.55);
    // The bypass EQ was reset at the switch: its three-sample pipeline starts empty.
    for (double q : ratios(run.out(0), x, on + kFrame, run.position())) ASSERT_NEAR(q, 0.5, 1e-3);
    EXPECT_TRUE(log.contains("State changed, m_currBypassState : 0, m_newBypassState : 1"));
}

TEST(SpatialAudio, EqIndexChangesTheStagesThatHaveItOnce) {
    port::testing::LogCapture log;
    SpatialAudioProcessing block(config());
    const std::vector<float> x = content(60000, 5);
    Runner run(block, 2, 2);
    run.frames({x, x}, 10);
    block.setEQIndex(1);
    EXPECT_TRUE(log.contains("SFX Mono EQ Singleton Updated. OldEQIdx:0, NewEQIdx:1 (1 coef channels)"));
    EXPECT_TRUE(log.contains("EQ for provided index : 1 could not be found. SFX Side Content Low EQ could not be updated."));
    EXPECT_TRUE(log.contains("SFX Side Content High EQ Updated. OldEQIdx:0, NewEQIdx:1 (1 coef channels)"));
    EXPECT_TRUE(log.contains("SFX XTC Updated. OldEQIdx:0, NewEQIdx:1"));
    EXPECT_FALSE(log.contains("Spectram"));  // no such stage
    // Choosing the current index again must do nothing, which shows as no further log lines.
    const size_t lines = log.lines().size();
    block.setEQIndex(1);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(block.eqIndex(), 1);
    const size_t at = run.position();
    run.frames({x, x}, 20);
    // The first 2000 samples are skipped: they cover the 396-sample delay and the change of
    // coefficients. The 0.5 is the mono EQ's alone, since both sets of the side high EQ pass the
    // signal unchanged.
    for (double q : ratios(run.out(0), x, at + 2000, run.position())) ASSERT_NEAR(q, 0.5, 2e-2);
    // Per-channel coefficients: left 1, right 0.25.
    block.setEQIndex(2);
    EXPECT_TRUE(log.contains("SFX Mono EQ Singleton Updated. OldEQIdx:1, NewEQIdx:2 (2 coef channels)"));
    const std::vector<float> silent(x.size(), 0.0f);
    const size_t hard = run.position();
    // With the right channel silent, the left output shows the left coefficients alone; taking the
    // right set by mistake would give 0.25 instead of 1.
    run.frames({x, silent}, 20);
    for (double q : ratios(run.out(0), x, hard + 2000, run.position())) ASSERT_NEAR(q, 1.0, 2e-2);
}

TEST(SpatialAudio, TupleModeSwitchesTheMonoEq) {
    port::testing::LogCapture log;
    SpatialAudioProcessing block(config());
    const std::vector<float> x = content(60000, 6);
    Runner run(block, 2, 2);
    run.frames({x, x}, 4);
    block.setTupleMode(1);
    EXPECT_TRUE(log.contains("SpatialAudioProcessing::setTupleMode : m_newTupleMode set to 1"));
    // setTupleMode only stores the request. The next frame adopts it, and process returns the mode
    // now in use.
    EXPECT_EQ(run.frame({x, x}, run.position()), 1);
    EXPECT_TRUE(log.contains("Tuple mode enabled, using Tuple Mono EQ"));
    const size_t at = run.position();
    run.frames({x, x}, 20);
    for (double q : ratios(run.out(0), x, at + 2000, run.position())) ASSERT_NEAR(q, 0.25, 1e-2);
    block.setTupleMode(0);
    EXPECT_EQ(run.frame({x, x}, run.position()), 0);
    EXPECT_TRUE(log.contains("Singleton mode enabled, using Singleton Mono EQ"));
}

TEST(SpatialAudio, EnablingResetsEveryStageOnceInTheFrameItIsAdopted) {
    port::testing::LogCapture log;
    SpatialAudioProcessing block(config());
    const std::vector<float> x = content(60000, 7), silent(60000, 0.0f);
    Runner run(block, 2, 2);
    run.frames({x, x}, 10);
    block.setEnable(false);
    run.frames({x, x}, 1);  // still processed; disabled from the next frame
    const size_t copied = run.position();
    run.frames({x, x}, 3);
    // While disabled the input is copied straight through, without the 396 samples of delay, hence
    // x[i] and an exact comparison.
    for (size_t i = copied; i < run.position(); ++i) ASSERT_EQ(run.out(0)[i], x[i]);
    block.setEnable(true);
    const size_t adopt = run.position();
    // Silence goes in from here on, so anything audible later could only be left over from before
    // the pause.
    run.frame({silent, silent}, adopt);
    for (size_t i = adopt; i < run.position(); ++i) ASSERT_EQ(run.out(0)[i], 0.0f);  // the copy of this frame's input
    EXPECT_EQ(log.count("Reseting Spatial Audio Processing modules"), 1u);
    EXPECT_TRUE(log.contains("State changed, m_currEnableState : 0, m_newEnableState : 1"));
    // Nothing from before the pause comes out of the delays and the extractor.
    const size_t after = run.position();
    // Four frames are 1536 samples, well beyond the 396 of delay, so any remains in the delay
    // lines would have come out by then.
    run.frames({silent, silent}, 4);
    for (size_t i = after; i < run.position(); ++i) ASSERT_EQ(run.out(0)[i], 0.0f) << i;
    EXPECT_EQ(log.count("Reseting Spatial Audio Processing modules"), 1u);
}

TEST(SpatialAudio, SideContentGainSurvivesTheResetOfEnabling) {
    port::testing::LogCapture log;
    SpatialAudioConfig c = config();
    c.enable = false;
    SpatialAudioProcessing block(c);
    // Set while the block is still disabled. The first frame after enabling resets the stages, and
    // the gain has to outlast that. -6.0206 dB is 10^(-6.0206 / 20) = 0.5.
    block.setSideContentGainInDB(-6.0206f);
    EXPECT_TRUE(log.contains("setSideContentGainInDB: Setting Spatial Audio Effect Side Content Gain : -6.02"));
    block.setEnable(true);
    const std::vector<float> x = content(60000, 8), silent(60000, 0.0f);
    Runner run(block, 2, 2);
    run.frames({x, silent}, 40);
    // A channel alone is side content: halved.
    for (double q : ratios(run.out(0), x, 6000, run.position())) ASSERT_NEAR(q, 0.5, 0.03);

    SpatialAudioConfig none = config();
    none.hasSideGain = false;
    SpatialAudioProcessing bare(none);
    bare.setSideContentGainInDB(-3.0f);
    EXPECT_TRUE(log.contains("setSideContentGainInDB: Spatial Side Content Gain module not initialized"));
}

TEST(SpatialAudio, CaptureWritesSeventeenFilesSoxiReads) {
    port::testing::TempRoot root("spatial");
    // The directory the captures go into has to exist under the temporary root before capture is
    // switched on.
    root.makeDir("/data/vizivora");
    port::testing::LogCapture quiet;
    SpatialAudioProcessing block(config());
    block.setCaptureState(1);
    const std::vector<float> x = content(20000, 9);
    Runner run(block, 2, 2);
    run.frames({x, x}, 5);
    // Capture ends before soxi reads the files, so that their headers and sample counts are
    // complete.
    block.setCaptureState(0);
    for (int32_t f = 0; f < SpatialAudioProcessing::kCaptureFiles; ++f) {
        const std::string path = root.at(SpatialAudioProcessing::capturePath(f));
        const std::string name = SpatialAudioProcessing::capturePath(f);
        // The extractor's file holds its five outputs, the delayed downmix and centre are mono,
        // and the rest are stereo.
        const int channels = name.find("CCE") != std::string::npos ? 5
                             : (name.find("DelayedDownmix") != std::string::npos || name.find("DelayedCenter") != std::string::npos) ? 1
                                                                                                                                         : 2;
        // soxi prints one property per call: -c channels, -r sample rate, -s samples per channel,
        // -e encoding. The exit code is asserted first because std::stoi throws on text that is
        // not a number.
        const auto c = port::testing::runProgram("/usr/bin/soxi", {"-c", path});
        const auto r = port::testing::runProgram("/usr/bin/soxi", {"-r", path});
        const auto s = port::testing::runProgram("/usr/bin/soxi", {"-s", path});
        const auto e = port::testing::runProgram("/usr/bin/soxi", {"-e", path});
        ASSERT_EQ(c.code, 0) << path;
        EXPECT_EQ(std::stoi(c.output), channels) << name;
        EXPECT_EQ(std::stoi(r.output), 48000) << name;
        // Every stage's file holds every frame (an absent stage, spectrum
        // matching here, records what passes its place); the bypass EQ runs
        // only while bypassed.
        const int frames = name.find("BypassEQ") != std::string::npos ? 0 : 5;
        // Five frames of 384 give 1920 samples per channel.
        EXPECT_EQ(std::stoi(s.output), frames * kFrame) << name;
        EXPECT_NE(e.output.find("Floating Point"), std::string::npos) << name << e.output;
    }
}

TEST(SpatialAudio, BadInputAndMissingStages) {
    port::testing::LogCapture log;
    SpatialAudioConfig empty;
    empty.frameLength = kFrame;
    empty.enable = true;
    empty.bypass = false;
    SpatialAudioProcessing bare(empty);
    for (const char *what : {"Center Channel Extractor", "Spatial Center Channel Delay", "Spatial Crossover - High",
                             "Spatial Crossover - Low", "Spatial Crosstalk Canceller", "Spatial Crosstalk Delay",
                             "Spatial Bypass Delay"})
        EXPECT_TRUE(log.contains(std::string("SpatialAudioProcessing: ") + what +
                                 " is not defined in Spatial Audio Processing block of AFE.cfg"))
            << what;
    Frame<float> in(2, kFrame), out(2, kFrame);
    // Carries no expectation: a block without its stages only has to get through a frame.
    bare.process(in, out);

    SpatialAudioProcessing block(config());
    Frame<float> none, six(6, kFrame), two(2, kFrame);
    block.process(none, two);
    EXPECT_TRUE(log.contains("number of input channel not supported, copying 0 input into output"));
    // More content channels than the block takes, and a NaN.
    six.at(0, 9) = NAN;
    block.process(six, two);
    // A NaN that enters a recursive filter or an overlap buffer feeds back into later output. The
    // reset has to clear that state before the finite check means anything.
    block.reset();
    // Refills both channels in full, which also overwrites the NaN at sample 9.
    for (int32_t i = 0; i < kFrame; ++i) six.at(0, i) = six.at(1, i) = 0.1f * std::sin(0.05f * static_cast<float>(i));
    bool finite = true;
    for (int k = 0; k < 8; ++k) {
        block.process(six, two);
        for (int32_t i = 0; i < kFrame; ++i) finite = finite && std::isfinite(two.at(0, i)) && std::isfinite(two.at(1, i));
    }
    EXPECT_TRUE(finite);
}

}  // namespace
