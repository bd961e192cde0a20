// Tap detectors: synthetic taps (a strong transient at one microphone, far
// weaker at the other) found with the double-tap window, the lockout hold
// and the hangover while room sounds are not; the DNN detector's features
// and decision with a network the test writes; configuration errors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/tap_detector.h"

namespace {

using voxdsp::Frame;
using voxdsp::IldTapDetector;
using voxdsp::TapEventState;

// At 16 kHz a block of 128 samples lasts 8 ms, so 125 blocks make a second; the block counts in
// these tests follow from that.
constexpr int32_t kFrame = 128;
constexpr int32_t kRate = 16000;

void setIndices(voxdsp::AlignedBuffer &buffer, std::initializer_list<int32_t> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (int32_t v : values) buffer.ints()[i++] = v;
}

// Base configuration for the tests. mics changes only the microphone count, while the index lists
// stay at two entries; the error tests use this to ask for one or three microphones.
voxdsp::TapDetectorConfig ildConfig(int32_t mics = 2) {
    voxdsp::TapDetectorConfig c;
    c.numTapMics = mics;
    c.numCoherenceMics = 2;
    setIndices(c.tapMicIndexes, {0, 1});
    setIndices(c.coherenceMicIndexes, {0, 1});
    // Entry 0 is the microphone sample rate and entry 1 the microphone frame length, which the
    // detectors check against frameLength.
    c.frontEndValues[0] = kRate;
    c.frontEndValues[1] = kFrame;
    c.frameLength = kFrame;
    c.doubleTapWindowSec = 0.4f;  // 50 blocks
    c.pressLockoutSec = 1.0f;     // 125 blocks
    c.tapHangoverSec = 0.02f;     // 2 blocks
    c.lookbackFrames = 1;
    c.micVarianceWindowSec = 0.1f;
    c.micVarianceThreshold = 1.0f;
    c.ildThresholdDb = 10.0f;
    c.ildOverallThresholdDb = 15.0f;
    // The scenes' room noise has an RMS of 0.001, which is -60 dB, so noise alone stays 10 dB
    // below this threshold.
    c.micPowerThresholdDb = -50.0f;
    c.ildEps = -100.0f;
    c.smoothingCoefficient = 0.5f;
    c.coherenceStartHz = 200;
    c.coherenceEndHz = 2000;
    c.coherenceSmoothingTc = 0.01f;
    c.coherenceAttackTcSec = 0.05f;
    c.coherenceThreshold = 0.5f;
    c.hfCoherenceStartHz = 2000;
    c.hfCoherenceEndHz = 6000;
    c.hfCoherenceThreshold = 0.3f;
    c.coherenceEpsilon = 1e-10f;
    c.hfCoherenceEpsilon = 1e-10f;
    c.bandpassBypass = true;
    return c;
}

// Room noise at both microphones plus events: a tap is a decaying broadband
// transient loud at microphone 0 and 26 dB weaker at microphone 1; a room
// sound is the same transient equally loud at both.
class TapScene {
public:
    // Fills both microphones with independent noise. The generator starts from a fixed seed and
    // also drives the transients, so a scene depends on its length and on the order of the
    // addTransient calls.
    explicit TapScene(double seconds) : samples_(2, std::vector<float>(static_cast<size_t>(seconds * kRate))) {
        for (auto &ch : samples_)
            for (float &s : ch) s = noise_(rng_);
    }
    // Adds a burst of 480 samples, 30 ms, decaying with a time constant of 48 samples, 3 ms. Gains
    // of 1 and 0.05 give 20·log10(20) = 26 dB between the microphones.
    void addTransient(double at, float gain0, float gain1) {
        const size_t start = static_cast<size_t>(at * kRate);
        // The second condition cuts off a burst that would run past the end of the scene.
        for (size_t n = 0; n < 480 && start + n < samples_[0].size(); ++n) {
            // One value serves both microphones, so the burst differs between them only in level.
            const float v = 0.5f * std::exp(-static_cast<float>(n) / 48.0f) * burst_(rng_);
            samples_[0][start + n] += gain0 * v;
            samples_[1][start + n] += gain1 * v;
        }
    }
    // Whole blocks only; leftover samples at the end are not played.
    int32_t blocks() const { return static_cast<int32_t>(samples_[0].size() / kFrame); }
    void block(int32_t b, Frame<float> &frame) const {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < kFrame; ++j) frame.at(c, j) = samples_[c][b * kFrame + j];
    }

private:
    std::mt19937 rng_{5};
    std::normal_distribution<float> noise_{0.0f, 0.001f};
    std::normal_distribution<float> burst_{0.0f, 1.0f};
    std::vector<std::vector<float>> samples_;
};

struct Reported {
    int32_t block;
    int32_t result;
};

// Plays a scene through detectTap, which judges each block, and track, which turns those
// judgements into taps, and lists the nonzero results: 1 for a single tap, 2 for a double. The
// default holdAt of -1 matches no block.
std::vector<Reported> run(IldTapDetector &detector, const TapScene &scene, int32_t holdAt = -1) {
    Frame<float> frame(2, kFrame);
    std::vector<Reported> reported;
    for (int32_t b = 0; b < scene.blocks(); ++b) {
        // The hold starts before this block is judged, so the block itself already falls under the
        // lockout.
        if (b == holdAt) detector.events().setHold(0, true);
        scene.block(b, frame);
        const int32_t result = detector.track(detector.detectTap(frame, frame), false);
        if (result != 0) reported.push_back({b, result});
    }
    return reported;
}

// Rounds down to the block that contains the time: 1.0 s is block 125, and 1.1 s is 137.5, so
// block 137.
int32_t blockOf(double seconds) { return static_cast<int32_t>(seconds * kRate / kFrame); }

TEST(IldTapDetector, SingleAndDoubleTapsAreFoundAndRoomSoundsAreNot) {
    const voxdsp::TapDetectorConfig config = ildConfig();
    IldTapDetector detector(config);
    ASSERT_TRUE(detector.configured());
    EXPECT_EQ(detector.events().windowLength(), 50);
    EXPECT_EQ(detector.events().holdLength(), 125);
    EXPECT_EQ(detector.events().hangoverLength(), 2);
    TapScene scene(7.0);
    scene.addTransient(1.0, 1.0f, 0.05f);   // single tap
    scene.addTransient(3.0, 1.0f, 0.05f);   // double tap ...
    // 0.2 s is 25 blocks after the first tap, inside the window of 50. A tap counts whichever
    // microphone is the louder one.
    scene.addTransient(3.2, 0.05f, 1.0f);   // ... the second on the other microphone
    scene.addTransient(5.0, 1.0f, 1.0f);    // a clap in the room
    scene.addTransient(5.8, 0.8f, 1.0f);    // and another, a little nearer one side
    const std::vector<Reported> reported = run(detector, scene);
    // Asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].result, 1);
    // A tap is reported only when its window closes, since a second one may still follow: 125 + 49
    // = 174, with a block of slack for the onset.
    EXPECT_GE(reported[0].block, blockOf(1.0) + 49);
    EXPECT_LE(reported[0].block, blockOf(1.0) + 51);
    EXPECT_EQ(reported[1].result, 2);
    // The window runs from the first tap of the pair; the second does not extend it.
    EXPECT_GE(reported[1].block, blockOf(3.0) + 49);
    EXPECT_LE(reported[1].block, blockOf(3.0) + 51);
}

TEST(IldTapDetector, TapsOutsideTheWindowAreTwoSingles) {
    IldTapDetector detector(ildConfig());
    TapScene scene(3.0);
    scene.addTransient(0.5, 1.0f, 0.05f);
    // 0.7 s after the first is about 87 blocks, so the first window of 50 has closed and been
    // reported before this tap opens its own.
    scene.addTransient(1.2, 1.0f, 0.05f);
    const std::vector<Reported> reported = run(detector, scene);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].result, 1);
    EXPECT_EQ(reported[1].result, 1);
}

TEST(IldTapDetector, LockoutHoldDiscardsPendingAndNewTaps) {
    IldTapDetector detector(ildConfig());
    TapScene scene(5.0);
    scene.addTransient(1.0, 1.0f, 0.05f);
    scene.addTransient(1.3, 1.0f, 0.05f);  // inside the hold that starts at 1.1 s
    scene.addTransient(3.0, 1.0f, 0.05f);  // after it ended
    // The first tap falls in block 125 and would be reported around block 174. The hold from block
    // 137 drops it and, lasting 125 blocks to about 262, also covers the tap at 1.3 s, but not the
    // one in block 375.
    const std::vector<Reported> reported = run(detector, scene, blockOf(1.1));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].result, 1);
    EXPECT_GE(reported[0].block, blockOf(3.0) + 49);
}

TEST(IldTapDetector, IdenticalMicrophonesAndQuietRoomsNeverTap) {
    IldTapDetector detector(ildConfig());
    TapScene scene(2.0);
    scene.addTransient(0.5, 1.0f, 1.0f);
    Frame<float> frame(2, kFrame), same(2, kFrame);
    int32_t taps = 0;
    for (int32_t b = 0; b < scene.blocks(); ++b) {
        scene.block(b, frame);
        // Copying microphone 0 to both channels makes them equal bit for bit, so the level ratio
        // is exactly 1 and can be compared without a tolerance.
        for (int32_t j = 0; j < kFrame; ++j) same.at(0, j) = same.at(1, j) = frame.at(0, j);
        taps += detector.detectTap(same, same);
        EXPECT_EQ(detector.ild(), 1.0f);
    }
    EXPECT_EQ(taps, 0);
    // A one-sided transient too weak to pass the power threshold.
    IldTapDetector quiet(ildConfig());
    TapScene weak(1.0);
    // 0.002 × 0.5 gives a burst starting at about 0.001, no louder than the room noise and so
    // below the -50 dB power threshold, though it reaches only one microphone.
    weak.addTransient(0.5, 0.002f, 0.0f);
    for (int32_t b = 0; b < weak.blocks(); ++b) {
        weak.block(b, frame);
        EXPECT_EQ(quiet.detectTap(frame, frame), 0);
    }
}

TEST(IldTapDetector, StatesKeepTheIldsOfRecentTapsNewestFirst) {
    IldTapDetector detector(ildConfig());
    TapScene scene(2.0);
    scene.addTransient(0.5, 1.0f, 0.05f);
    // A gain of 0.3 is a difference of 20·log10(1 / 0.3) = 10.5 dB, clearly apart from the 26 dB
    // of the first tap, so the order of the stored values can be told.
    scene.addTransient(1.5, 1.0f, 0.3f);
    run(detector, scene);
    port::testing::LogCapture log;
    float small[2];
    // Two floats are 8 bytes, short of the 32 needed, so the call returns 0 and logs the required
    // size.
    EXPECT_EQ(detector.getStates(small, sizeof small), 0);
    EXPECT_TRUE(log.contains("Tap Detect: getStates needs minimum buffer size 32."));
    float states[IldTapDetector::kStoredIlds];
    ASSERT_EQ(detector.getStates(states, sizeof states), 1);
    // Each tap keeps the largest ILD of its blocks: 26 dB and about 10 dB.
    EXPECT_GT(10 * std::log10(states[1]), 22.0f);
    EXPECT_GT(10 * std::log10(states[0]), 8.0f);
    EXPECT_LT(10 * std::log10(states[0]), 13.0f);
    EXPECT_EQ(states[2], 0.0f);
    detector.printStates();
    EXPECT_TRUE(log.contains("ILD 0: "));
    EXPECT_TRUE(log.contains("ILD 7: 0.000000"));
    // Sub-band input is not the ILD detector's.
    voxdsp::SBFrame sb(2, 16);
    // Input the detector cannot handle counts as no tap: it returns 0 and logs the reason.
    EXPECT_EQ(detector.detectTap(sb), 0);
    EXPECT_TRUE(log.contains("Tap Detect: Function detectTap not defined for SBFrame input"));
    Frame<voxdsp::vcplx> complex(2, 4);
    EXPECT_EQ(detector.detectTap(complex), 0);
    EXPECT_TRUE(log.contains("Tap Detect: Function detectTap not defined for Frame<vcplx> input"));
    Frame<float> shortFrame(2, 64);
    EXPECT_EQ(detector.detectTap(shortFrame, shortFrame), 0);
    EXPECT_TRUE(log.contains("Tap Detect: Module frame size: 128, input frame size 64 mismatched"));
}

TEST(IldTapDetector, CoherenceBandsFollowTheBinRule) {
    IldTapDetector detector(ildConfig());
    // 128 bins over 0 … 8 kHz: 200 Hz → bin 3, 2000 Hz → 32, 6000 Hz → 96.
    EXPECT_EQ(detector.lowBandFirst(), 2);
    // A bin is 8000 / 128 = 62.5 Hz wide. The band starts one index below its first bin, 3 - 1 =
    // 2, and ends before index 32, which leaves 32 - 2 = 30 bins.
    EXPECT_EQ(detector.lowBandCount(), 30);
    EXPECT_EQ(detector.highBandFirst(), 31);
    // Starts at 32 - 1 = 31 and ends before 96, so 96 - 31 = 65 bins; index 31 belongs to both
    // bands.
    EXPECT_EQ(detector.highBandCount(), 65);
}

struct Decisions {
    const char *name;
    std::vector<int32_t> blocks;  // block decisions; the rest are 0
    int32_t expected;
};

TEST(TapEventState, CountsTapsWithinTheWindowThroughTheHangover) {
    // With a hangover of two blocks, two zeros between ones still belong to the same tap, while
    // three end it and the next one counts as a second. More than two taps in a window are still
    // reported as 2.
    const Decisions cases[] = {
        {"single", {1}, 1},
        {"one tap with a gap inside the hangover", {1, 0, 0, 1}, 1},
        {"gap longer than the hangover", {1, 0, 0, 0, 1}, 2},
        {"three taps", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 2},
        {"nothing", {0, 0}, 0},
    };
    for (const Decisions &c : cases) {
        TapEventState events;
        events.configure(10, 20, 2);
        std::vector<int32_t> results;
        for (int32_t b = 0; b < 30; ++b) {
            bool rising = false;
            // Blocks beyond the listed decisions count as quiet, which lets the window run out
            // within the 30 steps.
            const int32_t d = b < static_cast<int32_t>(c.blocks.size()) ? c.blocks[b] : 0;
            const int32_t r = events.step(d, &rising);
            // Packs block and result into one number: a single tap reported at block 9 becomes 9 ·
            // 10 + 1 = 91, a double 92.
            if (r) results.push_back(b * 10 + r);
        }
        if (c.expected == 0) {
            EXPECT_TRUE(results.empty()) << c.name;
            continue;
        }
        // The result comes at the window's end: block windowLength − 1.
        ASSERT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0], 9 * 10 + c.expected) << c.name;
    }
}

TEST(TapEventState, HoldCancelsThePendingTap) {
    TapEventState events;
    // The hold of 5 blocks ends long before the 30 steps do, so a tap that was merely postponed
    // would still show up in the sum.
    events.configure(10, 5, 0);
    bool rising = false;
    events.step(1, &rising);
    EXPECT_TRUE(rising);
    events.setHold(1, true);
    int32_t results = 0;
    for (int32_t b = 0; b < 30; ++b) results += events.step(0, &rising);
    EXPECT_EQ(results, 0);
}

// Builds a network with one layer and one logistic output, so its probability is logistic(weights
// · input + bias) and can be worked out by hand.
voxdsp::RadDnnConfig network(int32_t inputs, const std::vector<float> &weights, float bias) {
    voxdsp::RadDnnConfig n;
    n.inputSize = inputs;
    n.outputSize = 1;
    n.numLayers = 1;
    voxdsp::RadDnnLayer layer;
    layer.inSize = inputs;
    layer.outSize = 1;
    layer.weights = weights;
    layer.bias = {bias};
    layer.activation = 1;  // logistic
    n.layers.push_back(std::move(layer));
    for (int32_t i = 0; i < inputs; ++i) {
        // Means and scales repeat every 12 inputs, the features of one microphone, so equal
        // microphones give equal normalised inputs. Within the 12 they differ, so that a feature
        // in the wrong place shows up.
        n.meanVector.push_back(-5.0f + 0.1f * (i % 12));
        n.scalingVector.push_back(0.5f + 0.01f * (i % 12));
    }
    return n;
}

voxdsp::TapDetectorConfig dnnConfig(int32_t mics = 2) {
    voxdsp::TapDetectorConfig c = ildConfig(mics);
    c.startBand = 1;
    c.numNonAggregatedBands = 3;
    c.numBandsToAggregate = 4;
    c.detectAlpha = 0.5f;
    // The detector smooths the logarithm of the probability, so the threshold of 0.3 is given as a
    // logarithm too, about -1.20.
    c.detectedThreshold = std::log(0.3f);
    return c;
}

// Gives bin k the power scale² · ((1 + 0.1k)² + 0.25). The level differs from bin to bin, so a
// wrong band grouping changes the features.
void fillBins(voxdsp::SBFrame &frame, int32_t channel, float scale) {
    for (int32_t k = 0; k < 16; ++k) {
        voxdsp::vcplx &g = frame.at(channel, k / 4);
        g.re[k % 4] = scale * (1.0f + 0.1f * k);
        g.im[k % 4] = scale * 0.5f;
    }
}

TEST(DnnTapDetector, FeaturesNormalisedOldestFirstAndSmoothedDecision) {
    // 16 bands from band 1: 3 single bands, then groups of 4 (4, 4, 4):
    // 6 features per microphone, 2 frames (look-back 1), 2 microphones.
    constexpr int32_t kInputs = 24;
    // The weights are +1 for microphone 0 and -1 for microphone 1. With equal microphones the sums
    // cancel and only the bias of -3 is left.
    std::vector<float> weights(kInputs, 0.0f);
    for (int32_t i = 0; i < 12; ++i) weights[i] = 1.0f;    // microphone 0 louder ...
    for (int32_t i = 12; i < 24; ++i) weights[i] = -1.0f;  // ... than microphone 1
    const voxdsp::RadDnnConfig net = network(kInputs, weights, -3.0f);
    voxdsp::DnnTapDetector detector(dnnConfig(), net);
    ASSERT_TRUE(detector.configured());
    voxdsp::SBFrame frame(2, 16);
    fillBins(frame, 0, 0.01f);
    fillBins(frame, 1, 0.01f);
    // Equal microphones: p = logistic(-3), s = 0.5·ln p below ln 0.3.
    EXPECT_EQ(detector.detectTap(frame), 0);
    ASSERT_EQ(detector.featuresPerMic(), 6);
    const float s1 = detector.smoothed();
    // Smoothing starts at 0 with a factor of 0.5: ln p is -3.05, so the first value is -1.52,
    // below ln 0.3 = -1.20.
    EXPECT_NEAR(s1, 0.5f * std::log(1.0f / (1.0f + std::exp(3.0f))), 1e-4f);
    // A hundred times the amplitude raises each log feature of the newer frame by ln 100 = 4.6.
    // Weighted by the scales, which sum to 3.51, that is about 16, so the logit goes from -3 to
    // about 13.
    fillBins(frame, 0, 1.0f);
    const int32_t d1 = detector.detectTap(frame);
    // The input: per microphone its older frame, then the newer one.
    auto feature = [](float scale, int32_t f) {
        auto p = [scale](int32_t k) { return scale * scale * ((1 + 0.1f * k) * (1 + 0.1f * k) + 0.25f); };
        // Features 0 to 2 are the single bands 1 to 3; features 3 to 5 sum the powers of bands 4
        // to 7, 8 to 11 and 12 to 15. Half the logarithm of a power is the logarithm of the
        // amplitude.
        if (f < 3) return 0.5f * std::log(p(1 + f) + 1e-10f);
        float sum = 0.0f;
        for (int32_t k = 4 + 4 * (f - 3); k < 8 + 4 * (f - 3); ++k) sum += p(k);
        return 0.5f * std::log(sum + 1e-10f);
    };
    const std::vector<float> &input = detector.input();
    ASSERT_EQ(input.size(), static_cast<size_t>(kInputs));
    for (int32_t i = 0; i < kInputs; ++i) {
        // Undoes the input layout mic · 12 + frame · 6 + feature, with frame 0 the older one.
        const int32_t mic = i / 12, frameIndex = (i % 12) / 6, f = i % 6;
        const float scale = (mic == 0 && frameIndex == 1) ? 1.0f : 0.01f;
        const float expected = net.scalingVector[i] * (feature(scale, f) - net.meanVector[i]);
        EXPECT_NEAR(input[i], expected, 1e-4f * std::fabs(expected) + 1e-5f) << i;
    }
    EXPECT_GT(detector.probability(), 0.99f);
    EXPECT_EQ(d1, 1);
    // With p near 1 the logarithm is almost 0, so the value is half of -1.52, about -0.76, and
    // above the threshold.
    EXPECT_NEAR(detector.smoothed(), 0.5f * s1 + 0.5f * std::log(detector.probability() + 1e-10f), 1e-5f);
    // The loud frame stays in the look-back for one more frame, then the
    // smoothed value falls below the threshold.
    fillBins(frame, 0, 0.01f);
    // The loud frame is now the older of the two and still drives p close to 1; the smoothed value
    // halves again to about -0.38.
    EXPECT_EQ(detector.detectTap(frame), 1);
    int32_t later = 0;
    // With both frames quiet, ln p is back at -3.05. The next value is -0.19 - 1.52 = -1.71,
    // already below the threshold, and later ones sink towards -3.05.
    for (int32_t i = 0; i < 5; ++i) later += detector.detectTap(frame);
    EXPECT_EQ(later, 0);
    detector.reset();
    EXPECT_EQ(detector.smoothed(), 0.0f);
}

TEST(TapDetectorConfiguration, ErrorsLeaveTheDetectorUnconfigured) {
    port::testing::LogCapture log;
    // Its 24 inputs match the two-microphone setup, so the failures below come from the
    // configuration and not from the network.
    const voxdsp::RadDnnConfig net = network(24, std::vector<float>(24, 0.0f), 0.0f);
    {
        voxdsp::DnnTapDetector three(dnnConfig(3), net);
        EXPECT_FALSE(three.configured());
        EXPECT_TRUE(log.contains("Tap Detect Error: DNN Tap Detector only defined for exactly 2 microphones!"));
    }
    {
        IldTapDetector one(ildConfig(1));
        EXPECT_FALSE(one.configured());
        EXPECT_TRUE(log.contains("Tap Detect Error: Tap Detector only defined for 2 or more microphones!"));
    }
    {
        voxdsp::TapDetectorConfig c = ildConfig();
        // 200 = 128 + 72 leaves a remainder, so a microphone frame cannot be split into whole tap
        // frames.
        c.frontEndValues[1] = 200;
        IldTapDetector uneven(c);
        EXPECT_FALSE(uneven.configured());
        EXPECT_TRUE(log.contains("Tap Detect Error: Mic frame length 200 is not evenly divided by tap frame length 128"));
        voxdsp::DnnTapDetector dnn(dnnConfig(), net);
        EXPECT_TRUE(dnn.configured());
        c = dnnConfig();
        // 256 is an even multiple of 128, so the divisibility check above would accept it; the DNN
        // detector demands equal lengths.
        c.frontEndValues[1] = 256;
        voxdsp::DnnTapDetector longer(c, net);
        EXPECT_FALSE(longer.configured());
        EXPECT_TRUE(log.contains("DNN Tap Detect Error: Mic frame length 256 must match tap frame length 128"));
    }
    {
        IldTapDetector odd(ildConfig(), voxdsp::TapFftSetup{192, 128});
        EXPECT_FALSE(odd.configured());
        EXPECT_TRUE(log.contains("Tap Detector Error: FFT num bins must be a multiple of frame length!"));
    }
    {
        const voxdsp::TapDetectorConfig c = ildConfig();
        // The type is chosen by its name string; an unknown name gives a null pointer and a log
        // line, so callers have to check the result.
        EXPECT_EQ(voxdsp::makeTapDetector("Energy Tap Detector", c, &net), nullptr);
        EXPECT_TRUE(log.contains("Error: Tap Detector type not supported"));
        // The ILD detector uses no network, so a null one is accepted here.
        EXPECT_NE(voxdsp::makeTapDetector("ILD Tap Detector", c, nullptr), nullptr);
        EXPECT_NE(voxdsp::makeTapDetector("DNN Tap Detector", c, &net), nullptr);
    }
    // An interleaved microphone frame is refused by the DNN detector.
    voxdsp::DnnTapDetector dnn(dnnConfig(), net);
    Frame<float> interleaved(2, kFrame, 1);
    EXPECT_EQ(dnn.detectTap(interleaved, interleaved), 0);
    EXPECT_TRUE(log.contains("Tap Detect: ERROR: mic input Frame must have non-interleaved org!"));
}

}  // namespace
