// The band mixer and the multi-band compressor: static curves from sox's
// stepped sine levels, attack and release times, the exact look-ahead delay,
// the crossover's band sum below threshold, remapping, clamps and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/mb_compressor.h"

namespace {

using voxdsp::AlignedBuffer;
using voxdsp::ConfMBCompressor;
using voxdsp::FilterBank;
using voxdsp::Frame;
using voxdsp::MBCompressor;
using voxdsp::MBMixer;
using voxdsp_test::reference;

const voxdsp_test::DspReference &ref() { return reference("dynamics_ref.py"); }

constexpr int32_t kRate = 48000;
constexpr int32_t kFrame = 480;

void fill(AlignedBuffer &buffer, std::initializer_list<float> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (float v : values) buffer[i++] = v;
}
// Channel and band indices are written through the integer view, because the same buffer type
// otherwise stores floats.
void fillInts(AlignedBuffer &buffer, std::initializer_list<int32_t> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (int32_t v : values) buffer.ints()[i++] = v;
}

// One band, one channel, instant level (0 ms times), no look-ahead.
void singleBand(ConfMBCompressor &r, float thresholdDb, float ratio, float inDb = 0.0f, float outDb = 0.0f) {
    r.numBands = 1;
    r.numChannels = 1;
    fillInts(r.processChannels, {0});
    fillInts(r.processBands, {0});
    fill(r.m_inputGain, {inDb});
    fill(r.m_outputGain, {outDb});
    fill(r.m_threshold, {thresholdDb});
    fill(r.m_ratio, {ratio});
    fill(r.m_attackTime, {0.0f});
    fill(r.m_releaseTime, {0.0f});
}

// Mean power in dB, so a full-scale sine reads about -3 dB and silence gives minus infinity. The
// sum is kept in double to hold down rounding error.
double powerDb(const float *x, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / n);
}

// Runs `signal` (one channel) frame by frame; returns the output.
std::vector<float> run(MBCompressor &block, const std::vector<float> &signal) {
    Frame<float> in(1, kFrame), out(1, kFrame);
    std::vector<float> result;
    // Only whole frames are processed and a shorter remainder is dropped, so the result can be
    // shorter than the signal. The block keeps its state from frame to frame.
    for (size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[start + i];
        block.process(in, out);
        result.insert(result.end(), out.data, out.data + kFrame);
    }
    return result;
}

TEST(MBCompressor, StaticCurveFromSteppedSineLevels) {
    const std::vector<float> steps = ref().f32("steps");
    const std::vector<double> levels = ref().f64("steps_levels_db");
    const int32_t stepLength = ref().i32("steps_length").at(0);
    struct Curve {
        float threshold, ratio, inDb, outDb;
    };
    // The curves cover two plain settings, one with gain on both sides, and a ratio of 1 where
    // only the output gain may show.
    for (const Curve &k : {Curve{-20, 4, 0, 0}, Curve{-30, 2, 0, 0}, Curve{-12, 10, 3, -2}, Curve{-40, 1, 0, 6}}) {
        ConfMBCompressor record;
        singleBand(record, k.threshold, k.ratio, k.inDb, k.outDb);
        MBCompressor block(kFrame, kRate, record);
        const std::vector<float> out = run(block, steps);
        for (size_t s = 0; s < levels.size(); ++s) {
            // These offsets also index the output, so the steps must fill whole frames; otherwise
            // the dropped remainder would put the last read beyond its end.
            const size_t last = (s + 1) * stepLength - kFrame;  // the settled last frame of the step
            const double in = powerDb(steps.data() + last, kFrame) + k.inDb;
            // Above the threshold, the excess is divided by the ratio. At threshold -20 and ratio
            // 4, an input of -8 dB is 12 dB over and becomes -8 + 0.75 * (-12) = -17, or 3 dB
            // over. Input gain counts before this step and output gain after it.
            const double compressed = in > k.threshold ? in + (1.0 - 1.0 / k.ratio) * (k.threshold - in) : in;
            EXPECT_NEAR(powerDb(out.data() + last, kFrame), compressed + k.outDb, 0.2)
                << "threshold " << k.threshold << " ratio " << k.ratio << " at " << levels[s] << " dB";
        }
    }
}

// Frames until the level has covered 63 % of a step (the time constant).
int32_t framesToSettle(MBCompressor &block, float from, float to) {
    Frame<float> in(1, kFrame), out(1, kFrame);
    const float target = from + 0.63f * (to - from);
    // A sine of amplitude A has mean power A * A / 2, so a level of 0.125 needs an amplitude of
    // 0.5.
    const float amplitude = std::sqrt(2.0f * to);
    for (int32_t frame = 1; frame < 1000; ++frame) {
        // At 1 kHz a frame holds exactly ten cycles, so restarting the phase each frame leaves no
        // jump and every frame has the same power.
        for (int32_t i = 0; i < kFrame; ++i)
            in.at(0, i) = amplitude * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
        block.process(in, out);
        // The first half picks the direction: at or above the target when rising, below it when
        // falling. The second half ignores a level that has not moved yet. When both ends are
        // equal, the call returns after one frame if the level is still short of the target, and
        // gives up after 999 frames if it never is.
        if ((to > from) == (block.bandLevel(0) >= target) && block.bandLevel(0) != from) return frame;
    }
    return -1;
}

TEST(MBCompressor, AttackAndReleaseFollowTheirTimeConstants) {
    constexpr float kAttackMs = 400.0f, kReleaseMs = 1000.0f;
    ConfMBCompressor record;
    singleBand(record, -40, 2);
    fill(record.m_attackTime, {kAttackMs});
    fill(record.m_releaseTime, {kReleaseMs});
    MBCompressor block(kFrame, kRate, record);
    // The level is updated once per frame, and 37 % of a step must remain after the attack time.
    // For 400 ms that is 40 frames, so the coefficient is 1 - 0.37^(1/40), about 0.0246.
    EXPECT_NEAR(block.attackCoefficient(0), 1.0 - std::pow(0.37, kFrame / (kAttackMs * 0.001 * kRate)), 1e-7);
    const float loud = 0.125f, quiet = 0.0f;
    const int32_t attackFrames = framesToSettle(block, quiet, loud);
    // A frame is 10 ms, so the 10 % tolerance accepts 36 to 44 frames.
    EXPECT_NEAR(attackFrames * kFrame * 1000.0 / kRate, kAttackMs, 0.1 * kAttackMs);
    // Settle fully, then release towards silence (the level falls from `loud`).
    for (int32_t i = 0; i < 400; ++i) framesToSettle(block, loud, loud);
    Frame<float> silence(1, kFrame), out(1, kFrame);
    int32_t releaseFrames = 0;
    // Release is complete when 37 % of the level is left, here 0.04625. The frame limit ends the
    // loop if the level never falls that far.
    while (block.bandLevel(0) > (1.0f - 0.63f) * loud && releaseFrames < 1000) {
        block.process(silence, out);
        ++releaseFrames;
    }
    EXPECT_NEAR(releaseFrames * kFrame * 1000.0 / kRate, kReleaseMs, 0.1 * kReleaseMs);
}

TEST(MBCompressor, LookAheadDelaysByExactlyItsSamples) {
    ConfMBCompressor record;
    singleBand(record, 0, 1);
    record.m_lookAheadTime = 2.0f;
    MBCompressor block(kFrame, kRate, record);
    ASSERT_EQ(block.lookAheadSamples(), 96);
    std::vector<float> signal(3 * kFrame, 0.0f);
    // The impulse sits at sample 430 and must come out at 526, in the next frame, so the delay
    // line has to carry it across the frame boundary. Threshold 0 and ratio 1 leave the gain at
    // one, which allows an exact comparison.
    signal[kFrame - 50] = 0.5f;
    const std::vector<float> out = run(block, signal);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == kFrame - 50 + 96 ? 0.5f : 0.0f) << i;
}

TEST(MBCompressor, BelowThresholdTheOutputIsTheCrossoverBandSum) {
    constexpr int32_t kChannels = 2;
    ConfMBCompressor record;
    record.numBands = 4;
    record.numChannels = kChannels;
    fillInts(record.processChannels, {0, 1});
    fillInts(record.processBands, {0, 1, 2, 3});
    // Three crossover frequencies separate the four bands.
    fill(record.filterBankFC, {100, 500, 4000});
    for (AlignedBuffer *b :
         {&record.m_inputGain, &record.m_outputGain, &record.m_attackTime, &record.m_releaseTime, &record.m_threshold})
        fill(*b, {0, 0, 0, 0});
    // A ratio of 4 would change the level if any band crossed its 0 dB threshold. The input stays
    // within 0.1 of zero, at least 20 dB below full scale, so the compressor should add no gain
    // change.
    fill(record.m_ratio, {4, 4, 4, 4});
    MBCompressor block(kFrame, kRate, record);
    // The expected output is built from the same filter bank and band mixer. Both paths must see
    // every frame in the same order, as the filters carry state between frames.
    FilterBank bank(kChannels, kFrame, kRate);
    bank.setCrossover(100, 0);
    bank.setCrossover(500, 1);
    bank.setCrossover(4000, 2);
    MBMixer mixer(kChannels, 4, kFrame);
    Frame<float> in(kChannels, kFrame), out(kChannels, kFrame), bands(4 * kChannels, kFrame), sum(kChannels, kFrame);
    uint32_t seed = 7;
    for (int32_t frame = 0; frame < 10; ++frame) {
        for (int32_t c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < kFrame; ++i) {
                // Unsigned overflow wraps, so the sequence is well defined and the same on each
                // run. The top 24 bits scale to 0 up to 1, which the next line shifts and shrinks
                // to -0.1 up to 0.1.
                seed = seed * 1664525u + 1013904223u;
                in.at(c, i) = 0.2f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
            }
        block.process(in, out);
        bank.process(in, bands);
        mixer.sumBands(bands, sum);
        for (int32_t c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < kFrame; ++i)
                ASSERT_FLOAT_EQ(out.at(c, i), sum.at(c, i)) << frame << " " << c << " " << i;
    }
}

TEST(MBCompressor, RemapProcessesOnlyTheNamedChannels) {
    ConfMBCompressor record;
    singleBand(record, -40, 100, 0, 0);
    // The single processing slot now points to channel 1 instead of channel 0.
    fillInts(record.processChannels, {1});
    MBCompressor block(kFrame, kRate, record);
    Frame<float> in(2, kFrame), out(2, kFrame);
    for (int32_t i = 0; i < kFrame; ++i) {
        in.at(0, i) = 0.5f * std::sin(0.13f * i);
        in.at(1, i) = 0.5f * std::sin(0.13f * i);
        // The marker lies far outside the signal's range, so any write to channel 0 would show.
        out.at(0, i) = 9.0f;
    }
    block.process(in, out);
    EXPECT_EQ(out.at(0, 17), 9.0f);  // no slot names channel 0
    // A sine of amplitude 0.5 is at about -9 dB, 31 dB over the threshold. At ratio 100 only 0.3
    // dB of that remains, giving about -39.7 dB.
    EXPECT_LT(powerDb(&out.at(1, kFrame / 2), kFrame / 2), -38.0);
}

TEST(MBCompressor, ClampsWarnAndBadInputIsSurvived) {
    ConfMBCompressor record;
    // All four values are out of range: threshold above 0 dB, ratio below 1, input gain above 24
    // dB and output gain below -96 dB.
    singleBand(record, 5, 0.5f, 30, -100);
    record.m_lookAheadTime = 20.0f;
    {
        // The limits are applied and logged during construction, so the capture has to come first.
        port::testing::LogCapture log;
        MBCompressor block(kFrame, kRate, record);
        for (const char *line :
             {"Input gain has been limited to 24.000000 dB instead of 30.000000 dB for band 0",
              "Output gain has been limited to -96.000000 dB instead of -100.000000 dB for band 0",
              "Threshold has been limited to 0.000000 dB instead of 5.000000 dB for band 0",
              "Compression ratio has been limited to 1.000000 instead of 0.500000 for band 0",
              "Lookahead time has been limited to 16.000000 ms instead of 20.000000 ms", "MBCompressor Blk Reset"})
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
        // The limited 16 ms at 48 kHz make 768 samples.
        EXPECT_EQ(block.lookAheadSamples(), 768);
    }

    // Four bands asked with one-value arrays: logged, the missing values default.
    ConfMBCompressor shortRecord;
    singleBand(shortRecord, -20, 2);
    shortRecord.numBands = 4;
    shortRecord.numChannels = 9;
    port::testing::LogCapture log;
    MBCompressor block(kFrame, kRate, shortRecord);
    EXPECT_TRUE(log.contains("\"Threshold\" has 1 values, band 1 uses 0.000000")) << log.dump();
    // Nine channels were asked for and five are kept, so the frames below need five channels to be
    // accepted.
    EXPECT_EQ(block.numChannels(), 5);

    Frame<float> narrow(2, kFrame), out(5, kFrame);
    // The marker shows that a refused frame leaves the output untouched.
    out.at(0, 0) = 3.0f;
    block.process(narrow, out);
    EXPECT_TRUE(log.contains("does not fit 5 channels of 480")) << log.dump();
    EXPECT_EQ(out.at(0, 0), 3.0f);

    Frame<float> in(5, kFrame);
    in.at(0, 5) = NAN;
    block.process(in, out);
    // A NaN in a recursive filter or level would feed back into each later sample, so reset has to
    // clear that state. The input sample is replaced as well, or the next frame would bring the
    // NaN back.
    block.reset();
    in.at(0, 5) = 0.25f;
    block.process(in, out);
    block.process(in, out);
    for (int32_t c = 0; c < 5; ++c)
        for (int32_t i = 0; i < kFrame; ++i) ASSERT_TRUE(std::isfinite(out.at(c, i))) << c << " " << i;
}

TEST(MBCompressor, BypassCopiesTheFrame) {
    ConfMBCompressor record;
    singleBand(record, -40, 10);
    record.bypass = true;
    MBCompressor block(kFrame, kRate, record);
    Frame<float> in(1, kFrame), out(1, kFrame);
    for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = 0.9f * std::sin(0.2f * i);
    // The length is shorter than the capacity. Bypass must pass the length on, yet all 480 samples
    // are compared, so the copy covers the whole frame and not just the first 100.
    in.length = 100;
    block.process(in, out);
    EXPECT_EQ(out.length, 100);
    for (int32_t i = 0; i < kFrame; ++i) EXPECT_EQ(out.at(0, i), in.at(0, i));
}

TEST(MBMixer, SumsBandsInOrderOrCopiesWhenBypassed) {
    MBMixer mixer(2, 4, 8);
    Frame<float> bands(8, 8), out(2, 8);
    // Channels are ordered band by band, so output 0 adds channels 0, 2, 4 and 6. Its first sample
    // is 0 + 20 + 40 + 60 = 120, and that of output 1 is 10 + 30 + 50 + 70 = 160.
    for (int32_t ch = 0; ch < 8; ++ch)
        for (int32_t i = 0; i < 8; ++i) bands.at(ch, i) = static_cast<float>(ch * 10 + i);
    mixer.sumBands(bands, out);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_EQ(out.at(c, i), bands.at(c, i) + bands.at(2 + c, i) + bands.at(4 + c, i) + bands.at(6 + c, i));
    // Bypass does not sum: the outputs receive the first band's channels alone.
    mixer.bypass = true;
    mixer.sumBands(bands, out);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out.at(c, i), bands.at(c, i));
}

}  // namespace
