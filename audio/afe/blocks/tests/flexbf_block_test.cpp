// The FlexBF framing block: frames in, engine blocks, output one block late;
// configurations the engine cannot take are logged and stay within bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "flexbf/entry.h"
#include "port/testing/log_capture.h"
#include "voxdsp/call_blocks.h"

namespace {

using voxdsp::Frame;

// Random input and an output frame of matching length. Two instances of the same size produce the
// same sequence of frames, since each has its own generator with a fixed seed and fill() draws the
// microphones before the reference.
struct Frames {
    Frame<float> mic, ref, out;
    std::mt19937 rng{5};
    Frames(int32_t mics, int32_t length) : mic(mics, length), ref(1, length), out(1, length) {}
    void fill() {
        std::normal_distribution<float> n(0.0f, 0.1f);
        for (int32_t i = 0; i < mic.total; ++i) mic.data[i] = n(rng);
        for (int32_t i = 0; i < ref.total; ++i) ref.data[i] = 0.01f * n(rng);  // a faint loudspeaker
    }
};

TEST(FlexBF, OutputLagsOneBlockBehindTheEngine) {
    port::testing::LogCapture log;
    voxdsp::FlexBF block(4, 1, 128);
    for (const char *line : {"Setting up FlexBF...", "FlexBF Blk Reset", "Completed instantiating FlexBF"})
        EXPECT_TRUE(log.contains(line)) << line;
    Frames f(4, 128);
    // The engine takes each channel as one run of 512 samples, which is four frames of 128.
    // Channel 2, frame 3, sample 5 goes to 2 · 512 + 3 · 128 + 5 = 1413.
    std::vector<float> mics(4 * 512), ref(512), got;
    for (int frame = 0; frame < 4; ++frame) {
        f.fill();
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 128; ++i) mics[c * 512 + frame * 128 + i] = f.mic.at(c, i);
        for (int i = 0; i < 128; ++i) ref[frame * 128 + i] = f.ref.at(0, i);
        block.process(f.mic, f.ref, f.out);
        // While the first block is being collected, the output is that of the silent block run at
        // set-up, so it is exactly zero.
        for (int i = 0; i < 128; ++i) ASSERT_EQ(f.out.at(0, i), 0.0f) << frame << " " << i;
    }
    // The same engine calls made directly: the set-up's silent reset block,
    // then the first four frames.
    std::vector<float> expected(512), mask(128), silence(4 * 512, 0.0f);
    // The engine calls take no instance argument. The direct calls are therefore finished before
    // `again` is built, and are not interleaved with a live block.
    flexbf::flexBfEntryInit();
    // This output is overwritten by the next call; the call matters only for the state it leaves
    // in the engine.
    flexbf::flexBfEntry(silence.data(), silence.data(), 1, 1, expected.data(), mask.data());
    flexbf::flexBfEntry(mics.data(), ref.data(), 1, 0, expected.data(), mask.data());
    voxdsp::FlexBF again(4, 1, 128);
    // A new generator with the same seed repeats the frames that `f` produced, so `again` hears
    // what was collected in `mics` and `ref`.
    Frames g(4, 128);
    for (int frame = 0; frame < 8; ++frame) {
        g.fill();
        again.process(g.mic, g.ref, g.out);
        // Frames 4 to 7 carry the result of the block gathered from frames 0 to 3.
        if (frame >= 4) got.insert(got.end(), g.out.data, g.out.data + 128);
    }
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got, expected);
    float energy = 0.0f;
    for (float x : expected) energy += x * x;
    // Guards against a match between two silent outputs.
    EXPECT_GT(energy, 0.0f);
}

TEST(FlexBF, AuxAverageIsTheMeanMaskAndOneWithoutEcho) {
    voxdsp::FlexBF block(4, 1, 128);
    Frames f(4, 128);
    for (int frame = 0; frame < 8; ++frame) {
        f.fill();
        // Replaces the faint loudspeaker signal with true silence, so there is no echo to mask.
        // Eight frames make two engine blocks.
        for (int32_t i = 0; i < f.ref.total; ++i) f.ref.data[i] = 0.0f;
        block.process(f.mic, f.ref, f.out);
    }
    EXPECT_EQ(block.getAuxAverage(), 1.0f);
}

TEST(FlexBF, ConfigurationsTheEngineCannotTakeAreLoggedAndBounded) {
    struct Case {
        int32_t mics, refs, length;
        const char *line;
        bool silent;
    };
    // A wrong channel count is logged but still yields sound, whereas a wrong frame length yields
    // silence.
    const Case cases[] = {
        {3, 1, 128, "Incorrect numMics 3 or numRefs 1 for FlexBF, expected 4 mics and 1 ref!", false},
        {6, 2, 128, "Incorrect numMics 6 or numRefs 2 for FlexBF, expected 4 mics and 1 ref!", false},
        {4, 1, 160, "Incorrect Process Frame Length 160 for FlexBF, expected 128 @ 8ms!", true},
        {4, 1, 64, "Incorrect Process Frame Length 64 for FlexBF, expected 128 @ 8ms!", true},
    };
    for (const Case &c : cases) {
        port::testing::LogCapture log;
        voxdsp::FlexBF block(c.mics, c.refs, c.length);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_TRUE(log.contains("Completed instantiating FlexBF")) << c.line;
        Frames f(c.mics, c.length);
        float energy = 0.0f;
        // At 128 samples a frame, 16 frames are four engine blocks, well past the one-block lag.
        for (int frame = 0; frame < 16; ++frame) {
            f.fill();
            block.process(f.mic, f.ref, f.out);
            for (int32_t i = 0; i < c.length; ++i) energy += f.out.at(0, i) * f.out.at(0, i);
        }
        // Needed beside the next check, because a NaN energy is not equal to zero and would pass
        // there as sound.
        EXPECT_TRUE(std::isfinite(energy)) << c.line;
        EXPECT_EQ(energy == 0.0f, c.silent) << c.line;
    }
}

TEST(FlexBF, AsrOutputIsNeverReady) {
    port::testing::LogCapture log;
    voxdsp::FlexBF block(4, 1, 128);
    Frame<float> asr(2, 128);
    // Starts from ones so that the clearing can be seen.
    for (int32_t i = 0; i < asr.total; ++i) asr.data[i] = 1.0f;
    block.readAsrOutput(asr);
    for (int32_t i = 0; i < asr.total; ++i) ASSERT_EQ(asr.data[i], 0.0f);
    EXPECT_TRUE(log.contains("MultiMic VOIP: ASR buffer not available. Resetting sendOut for ASR!!"));
}

}  // namespace
