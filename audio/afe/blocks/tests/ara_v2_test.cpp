// The ARA_V2 adaptive reference canceller: a target beam that is a mix of a
// reference beam is cancelled; modes with no targets, mode changes,
// processing off, and the Bluetooth mode's dynamic reference choice.
#include <gtest/gtest.h>

#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/ara_v2.h"

namespace {

using voxdsp::AraV2Vector;
using voxdsp::SBFrame;
using voxdsp::vcplx;

// The 16 bins fill four groups of four lanes, and config() sets fftLen to twice the bin count, 32.
constexpr int32_t kBeams = 3, kBins = 16, kGroups = kBins / 4;

// The buffer is sized first because the values are then written through its integer view, one per
// element.
void setList(voxdsp::AlignedBuffer &b, std::vector<int32_t> values) {
    b.resize(static_cast<int32_t>(values.size()), 16);
    for (size_t i = 0; i < values.size(); ++i) b.ints()[i] = values[i];
}

// The values are given row by row, and their count must be a multiple of columns because the row
// count comes from an integer division. {1, 0, 0} with one column makes three rows: target 0
// refers to beam 1, targets 1 and 2 to beam 0.
void setTable(voxdsp::IntMatrix &m, std::vector<int32_t> values, int32_t columns) {
    m.rows = static_cast<int32_t>(values.size()) / columns;
    m.columns = columns;
    setList(m.values, values);
}

voxdsp::ConfAraV2 config(int32_t noPlaybackTargets = 1) {
    voxdsp::ConfAraV2 c;
    c.numBeams = kBeams;
    c.mergeNoPlayback = noPlaybackTargets;
    c.mergeInternal = 1;
    c.mergeBluetooth = 1;
    c.maxRefBeams = 1;
    c.refsNoPlayback = c.refsInternal = c.refsBluetooth = 1;
    c.fftLen = 2 * kBins;
    c.errStartFreq = 500;
    c.errStopFreq = 7000;
    c.maxTailLength = 40;
    c.tailNoPlayback = c.tailInternal = c.tailBluetooth = 40;
    // Each route gets the same lists, with beam 0 as the only target, so a change of mode in these
    // tests does not change which beams are used.
    for (int32_t route = 0; route < voxdsp::kAraRoutes; ++route) {
        setList(c.mergeIndexes[route], {0});
        setTable(c.targetToRef[route], {1, 0, 0}, 1);
    }
    return c;
}

// Beam 1 and 2 noise; beam 0 = 0.5 × beam 1.
struct Scene {
    SBFrame beams{kBeams, kBins};
    uint32_t seed = 9;
    float next() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    // A loud2 of 0 or less keeps beam 2 at a tenth of full scale. The factor scales only its real
    // part: with 4 its power is about 16 against 2 for beam 1, eight times as much, and beam 0 has
    // about a quarter of beam 1's.
    void step(float loud2 = 0.0f) {
        for (int32_t g = 0; g < kGroups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                // These two samples are reused for beam 0, which makes it predictable from beam 1.
                // The extra 0.01 of fresh noise cannot be predicted and sets the floor of what can
                // be cancelled, about 0.0004 of the target's power.
                const float re = next(), im = next();
                beams.at(1, g).re[lane] = re;
                beams.at(1, g).im[lane] = im;
                beams.at(0, g).re[lane] = 0.5f * re + 0.01f * next();
                beams.at(0, g).im[lane] = 0.5f * im + 0.01f * next();
                beams.at(2, g).re[lane] = (loud2 > 0 ? loud2 : 0.1f) * next();
                beams.at(2, g).im[lane] = 0.1f * next();
            }
    }
};

// Channels are interleaved group by group, so group g of beam c lies at g * channels + c. Summing
// in double keeps small residues from being lost.
double energy(const SBFrame &f, int32_t c) {
    double sum = 0;
    for (int32_t g = 0; g < kGroups; ++g) {
        const vcplx &v = f.data[g * f.channels + c];  // interleaved
        for (int32_t lane = 0; lane < 4; ++lane) sum += double(v.re[lane]) * v.re[lane] + double(v.im[lane]) * v.im[lane];
    }
    return sum;
}

// The defaults describe a state without playback; the tests change only the arguments for
// processing off, playback and device.
void idle(voxdsp::AraV2 &ara, bool processingOff = false, int32_t playback = 0, int32_t device = 1) {
    ara.setState(true, true, 0, playback, 0, false, false, 0, processingOff, 0.0f, 1.0f, device);
}

TEST(AraV2, CancelsTheReferenceFromTheTargetAndLeavesOtherBeamsZero) {
    port::testing::LogCapture log;
    AraV2Vector ara(config());
    EXPECT_EQ(log.count("ARA_V2 reset"), 1);
    Scene scene;
    SBFrame out(kBeams, kBins);
    double before = 0, after = 0;
    for (int i = 0; i < 800; ++i) {
        scene.step();
        const double in = energy(scene.beams, 0);  // the beams frame is interleaved too
        idle(ara);
        ara.process(scene.beams, out);
        // Only the last 100 of 800 frames are summed, so the time the filter needs to converge
        // does not count against the 5 % limit, which stands for 13 dB of cancellation.
        if (i >= 700) {
            before += in;
            after += energy(out, 0);
        }
        // Beams that are no target must come out as exact zeros in each frame, also while the
        // filter is still adapting.
        ASSERT_EQ(energy(out, 1), 0.0);
        ASSERT_EQ(energy(out, 2), 0.0);
    }
    EXPECT_LT(after, 0.05 * before);
    EXPECT_GT(ara.smoothedFloor()[0], 0.0f);
}

TEST(AraV2, NoTargetsModeChangesAndProcessingOff) {
    port::testing::LogCapture log;
    AraV2Vector none(config(0));
    Scene scene;
    SBFrame out(kBeams, kBins);
    scene.step();
    idle(none);
    none.process(scene.beams, out);
    for (int32_t b = 0; b < kBeams; ++b) EXPECT_EQ(energy(out, b), 0.0);

    AraV2Vector ara(config());
    // The capture has already seen the resets of both cancellers built so far, so the test
    // compares with this baseline and not with a fixed number.
    const int before = log.count("ARA_V2 reset");
    idle(ara, false, 1, 1);  // internal speaker: mode 1
    EXPECT_EQ(ara.mode(), 1);
    EXPECT_EQ(log.count("ARA_V2 reset"), before + 1);
    idle(ara, false, 1, 1);
    EXPECT_EQ(log.count("ARA_V2 reset"), before + 1);
    idle(ara, false, 1, 2);  // line out
    EXPECT_EQ(ara.mode(), 2);

    AraV2Vector off(config());
    std::vector<vcplx> previous;
    for (int i = 0; i < 3; ++i) {
        scene.step();
        idle(off, true);
        off.process(scene.beams, out);
        // The first pass compares nothing because previous is still empty. From the second frame
        // on, the output must be the target beam of the frame before, so processing off still
        // costs one frame of delay.
        for (size_t g = 0; g < previous.size(); ++g) {
            EXPECT_EQ(out.data[g * kBeams].re[1], previous[g].re[1]);  // last frame's target
        }
        previous.clear();
        for (int32_t g = 0; g < kGroups; ++g) previous.push_back(scene.beams.at(0, g));
    }
}

TEST(AraV2, BluetoothMakesTheLoudestBeamEveryonesReference) {
    port::testing::LogCapture quiet;
    AraV2Vector ara(config());
    Scene scene;
    SBFrame out(kBeams, kBins);
    // The loop runs five frames past the sum of the switch and vote lengths, so the dynamic choice
    // has time to take hold before it is checked.
    for (int i = 0; i < voxdsp::AraV2::kSwitchFrames + voxdsp::AraV2::kVotes + 5; ++i) {
        scene.step(4.0f);  // beam 2 loudest by far, beam 1 next
        idle(ara, false, 1, 16);
        ara.process(scene.beams, out);
    }
    EXPECT_EQ(ara.mode(), 4);
    EXPECT_TRUE(ara.dynamicActive());
    // Beam 2 cannot be its own reference and takes the next loudest, beam 1. All three expected
    // values differ from the fixed table (1, 0, 0), so none can pass by being left unchanged.
    EXPECT_EQ(ara.mapping(2, 0), 1);
    EXPECT_EQ(ara.mapping(0, 0), 2);
    EXPECT_EQ(ara.mapping(1, 0), 2);
}

TEST(AraV2, GainTableFollowsItsLogistic) {
    EXPECT_FLOAT_EQ(voxdsp::AraV2::gainTable(0), 0.00074637f);
    EXPECT_FLOAT_EQ(voxdsp::AraV2::gainTable(62), 0.51663828f);
    EXPECT_EQ(voxdsp::AraV2::gainTable(127), 1.0f);
    // The rise must be strict here, so entry 126 has to stay below the 1.0 of the last entry.
    for (int32_t i = 1; i < 128; ++i) EXPECT_GT(voxdsp::AraV2::gainTable(i), voxdsp::AraV2::gainTable(i - 1));
}

}  // namespace
