// The generic multi-band compressor and limiter: static curves from sox's
// stepped sine levels (mean power and peak), the biquads in the band path,
// the exact look-ahead, the full-band limiter's fade-in, clamps and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/generic_mbc.h"

namespace {

using voxdsp::AlignedBuffer;
using voxdsp::ConfGenericMBC;
using voxdsp::FilterBank;
using voxdsp::Frame;
using voxdsp::GenericMBC;
using voxdsp::MBMixer;
using voxdsp_test::reference;

const voxdsp_test::DspReference &ref() { return reference("dynamics_ref.py"); }

constexpr int32_t kRate = 48000;
// A frame is 10 ms, which holds exactly ten cycles of a 1 kHz sine, so its power over one frame
// does not depend on the phase.
constexpr int32_t kFrame = 480;

// The length of the list becomes the size of the buffer. The block reports arrays with fewer
// values than it has bands, so a short list is how a test provokes that.
void fill(AlignedBuffer &buffer, std::initializer_list<float> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (float v : values) buffer[i++] = v;
}
// Writes through the integer view of the buffer. An empty list leaves an empty buffer.
void fillInts(AlignedBuffer &buffer, std::initializer_list<int32_t> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (int32_t v : values) buffer.ints()[i++] = v;
}

// Four bands with the same tuning, one channel; 1 kHz lies wholly in band 2
// (crossovers 70, 150 and 7500 Hz). Instant levels and gains, no biquads.
ConfGenericMBC fourBands(float thresholdDb, float ratio) {
    ConfGenericMBC r;
    r.numBands = 4;
    r.numChannels = 1;
    r.m_bypassBiQuad1 = r.m_bypassBiQuad2 = true;
    fillInts(r.processChannels, {0});
    fillInts(r.processBands, {0, 1, 2, 3});
    // Four bands need three crossover frequencies, one between each pair of neighbours.
    fill(r.filterBankFC, {70, 150, 7500});
    fill(r.m_inVol[0], {0, 0, 0, 0});
    for (AlignedBuffer *b : {&r.m_levelAttack, &r.m_levelRelease, &r.m_gainSmFactorAttack, &r.m_gainSmFactorRelease})
        fill(*b, {1, 1, 1, 1});
    fill(r.m_compThresh_dB, {thresholdDb, thresholdDb, thresholdDb, thresholdDb});
    fill(r.m_compRatio, {ratio, ratio, ratio, ratio});
    // The smallest look-ahead the block accepts, 24 samples at 48 kHz.
    r.lookAheadMs = 0.5f;
    return r;
}

// Processes whole frames only and drops a shorter tail. The block's levels, gains and look-ahead
// carry over between calls, so a second call continues where the first one stopped.
std::vector<float> run(GenericMBC &block, const std::vector<float> &signal) {
    Frame<float> in(1, kFrame), out(1, kFrame);
    std::vector<float> result;
    for (size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[start + i];
        block.process(in, out);
        result.insert(result.end(), out.data, out.data + kFrame);
    }
    return result;
}

// Mean power in dB relative to 1, so a full-scale sine reads -3.01 and silence gives minus
// infinity.
double powerDb(const float *x, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / n);
}

TEST(GenericMBC, StaticCurvesOfCompressorAndLimiterModes) {
    const std::vector<float> steps = ref().f32("steps");
    const std::vector<double> levels = ref().f64("steps_levels_db");
    const int32_t stepLength = ref().i32("steps_length").at(0);
    struct Curve {
        int32_t mode;
        float threshold, ratio;
    };
    for (const Curve &k : {Curve{GenericMBC::kCompressor, -20, 4}, Curve{GenericMBC::kCompressor, -35, 2},
                           Curve{GenericMBC::kLimiter, -12, 100}, Curve{GenericMBC::kLimiter, -24, 3}}) {
        GenericMBC block(kFrame, kRate, fourBands(k.threshold, k.ratio), k.mode);
        const std::vector<float> out = run(block, steps);
        for (size_t s = 0; s < levels.size(); ++s) {
            // Start of the last frame of step s. By then the change of level and the 24-sample
            // look-ahead have passed, and input and output can be compared over the same samples.
            const size_t last = (s + 1) * stepLength - kFrame;
            // Power in dB for the compressor; for the limiter the sine's peak,
            // 3.01 dB above its power.
            const double crest = k.mode == GenericMBC::kLimiter ? 10.0 * std::log10(2.0) : 0.0;
            const double in = powerDb(steps.data() + last, kFrame) + crest;
            // Above the threshold, the excess is divided by the ratio. For threshold -20, ratio 4
            // and an input of -8 dB, the result is -8 + 0.75 · (-12) = -17 dB, which is 3 dB over
            // instead of 12.
            const double expected = in > k.threshold ? in + (1.0 - 1.0 / k.ratio) * (k.threshold - in) : in;
            EXPECT_NEAR(powerDb(out.data() + last, kFrame) + crest, expected, 0.2)
                << "mode " << k.mode << " threshold " << k.threshold << " ratio " << k.ratio << " at " << levels[s];
        }
    }
}

TEST(GenericMBC, LookAheadAndBiquadsShapeTheBandSum) {
    // Below threshold: the output is the crossover's band sum through both
    // biquads (gains 0.5 and 3), late by exactly the look-ahead.
    ConfGenericMBC r = fourBands(0, 2);
    // Switches on both biquads, which fourBands bypasses.
    r.m_bypassBiQuad1 = r.m_bypassBiQuad2 = false;
    // Only the third coefficient is non-zero, so each biquad is a plain gain without filter
    // memory. Together they give 0.5 · 3 = 1.5, the factor in the final comparison.
    fill(r.m_coeffBiQuad1, {0, 0, 0.5f, 0, 0});
    fill(r.m_coeffBiQuad2, {0, 0, 3.0f, 0, 0});
    r.lookAheadMs = 3.0f;
    GenericMBC block(kFrame, kRate, r, GenericMBC::kCompressor);
    // 3 ms · 48 samples per ms = 144.
    ASSERT_EQ(block.lookAheadSamples(), 144);
    // A separate crossover with the same three frequencies, followed by a plain band sum, rebuilds
    // the expected signal. It needs its own instance because the filters keep history between
    // frames.
    FilterBank bank(1, kFrame, kRate);
    bank.setCrossover(70, 0);
    bank.setCrossover(150, 1);
    bank.setCrossover(7500, 2);
    MBMixer mixer(1, 4, kFrame);
    std::vector<float> signal(4 * kFrame);
    // The tones lie near 380 Hz and 9.9 kHz, on either side of the 7500 Hz crossover, so more than
    // one band carries signal. The peak of at most 0.15 stays below the 0 dB threshold even after
    // the gain of 3.
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.1f * std::sin(0.05f * i) + 0.05f * std::sin(1.3f * i);
    const std::vector<float> out = run(block, signal);
    std::vector<float> expected;
    Frame<float> in(1, kFrame), bands(4, kFrame), sum(1, kFrame);
    for (size_t start = 0; start < signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[start + i];
        bank.process(in, bands);
        mixer.sumBands(bands, sum);
        expected.insert(expected.end(), sum.data, sum.data + kFrame);
    }
    // The first 144 outputs are the empty look-ahead; from there on, output 500, for example,
    // matches the band sum at 356.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], i < 144 ? 0.0f : 1.5f * expected[i - 144], 1e-6) << i;
}

TEST(GenericMBC, FullBandLimiterFadesInAndHoldsItsThreshold) {
    // A ratio of one makes the band stage do nothing, so any limiting seen below comes from the
    // full-band stage.
    ConfGenericMBC r = fourBands(0, 1);
    r.fullBandLimiterEnabled = true;
    r.m_fullBandLevelAttack = 1.0f;
    r.m_fullBandLevelRelease = 1.0f;
    r.m_fullBandGainAttack = 1.0f;
    r.m_fullBandGainRelease = 0.5f;
    r.m_fullBandCompThresh_dB = -6.0f;
    r.m_fullBandCompRatio = 100.0f;
    GenericMBC block(kFrame, kRate, r, GenericMBC::kLimiter);
    // The gain starts at zero, not one, so the signal fades in after construction.
    EXPECT_EQ(block.fullBandGain(), 0.0f);
    std::vector<float> quiet(3 * kFrame);
    // An amplitude of 0.1 is -20 dB, well below the -6 dB threshold, so the gain heads for one.
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.1f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
    run(block, quiet);
    EXPECT_FLOAT_EQ(block.fullBandGain(), 0.875f);  // 1 − 0.5³ after three quiet frames
    std::vector<float> loud(20 * kFrame);
    // 0.9 is about -0.9 dB, roughly 5 dB above the threshold.
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = 0.9f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
    const std::vector<float> out = run(block, loud);
    float top = 0.0f;
    // The first ten frames are left out so that the gain can settle before the peak is taken.
    for (size_t i = 10 * kFrame; i < out.size(); ++i) top = std::max(top, std::fabs(out[i]));
    // At ratio 100, the 5 dB of excess leaves about 0.05 dB above the threshold, inside the 0.1 dB
    // allowed.
    EXPECT_LT(20.0 * std::log10(top), -6.0 + 0.1);
}

TEST(GenericMBC, ClampsChannelCountsAndBadInput) {
    // Threshold, ratio, band volume, attack and look-ahead are each put outside their range.
    // Construction must limit them and log both the limit and the value asked for.
    ConfGenericMBC r = fourBands(-95, 200);
    fill(r.m_inVol[0], {20, 0, 0, 0});
    fill(r.m_levelAttack, {2, 1, 1, 1});
    r.lookAheadMs = 0.1f;
    {
        // The capture is declared before the block because the lines come from the constructor.
        // The inner scope ends it before the next captures begin.
        port::testing::LogCapture log;
        GenericMBC block(kFrame, kRate, r, GenericMBC::kCompressor);
        for (const char *line :
             {"Setting up GenericMBC",
              "The input volume has been limited to 15.000000 instead of 20.000000 for channel 0 and band 0",
              "The gain level for attack has been limited to 1.000000 instead of 2.000000 for band 0",
              "The comp thresh has been limited to -90.000000 instead of -95.000000 for band 3",
              "The compRatio has been limited to 100.000000 instead of 200.000000 for band 1",
              "The lookahead length has been limited to 0.500000 instead of 0.100000", "GenericMBC Blk Reset",
              "Completed instantiating GenericMBC"})
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
        EXPECT_EQ(block.lookAheadSamples(), 24);
        EXPECT_EQ(block.channelFactor(), 1.0f);
    }
    struct Channels {
        uint32_t asked;
        int32_t used;
        float factor;
        const char *line;
    };
    // Two channels are averaged with a factor of 0.5. From three upwards the factor is 0 and the
    // maximum is used instead. Seven channels are cut to five.
    for (const Channels &k : {Channels{2, 2, 0.5f, "Setting up GenericMBL"},
                              Channels{3, 3, 0.0f, "For more than 2 channels, use max value!"},
                              Channels{7, 5, 0.0f, "Generic MBC not supported for more than 5 channels!"}}) {
        ConfGenericMBC many = fourBands(-20, 2);
        many.numChannels = k.asked;
        // Empties the list inherited from fourBands, which names channel 0 only.
        fillInts(many.processChannels, {});
        port::testing::LogCapture log;
        GenericMBC block(kFrame, kRate, many, GenericMBC::kLimiter);
        EXPECT_TRUE(log.contains(k.line)) << log.dump();
        EXPECT_EQ(block.numChannels(), k.used);
        EXPECT_EQ(block.channelFactor(), k.factor);
    }

    // Short arrays and a short biquad: logged, defaults used.
    ConfGenericMBC shortRecord = fourBands(-20, 2);
    // One ratio for four bands: the bands without a value use 1.0, which means no compression.
    fill(shortRecord.m_compRatio, {2});
    shortRecord.m_bypassBiQuad1 = false;
    fill(shortRecord.m_coeffBiQuad1, {0, 0});
    shortRecord.fullBandLimiterEnabled = true;
    shortRecord.m_fullBandCompRatio = 2.0f;
    shortRecord.m_fullBandGainRelease = 0.5f;
    port::testing::LogCapture log;
    GenericMBC block(kFrame, kRate, shortRecord, GenericMBC::kCompressor);
    EXPECT_TRUE(log.contains("\"CompRatio\" has 1 values, band 1 uses 1.000000")) << log.dump();
    EXPECT_TRUE(log.contains("\"BiQuad Coeff1\" has 2 of 5 values")) << log.dump();
    // A frame without channels must leave the output alone, so the marker value 4.0 has to
    // survive.
    Frame<float> none(0, kFrame), out(1, kFrame);
    out.at(0, 0) = 4.0f;
    block.process(none, out);
    EXPECT_EQ(out.at(0, 0), 4.0f);
    Frame<float> in(1, kFrame);
    // Puts a NaN into the filters, levels and look-ahead; the reset must clear them all, since a
    // single leftover would spread through the recursive state.
    in.at(0, 9) = NAN;
    block.process(in, out);
    block.reset();
    in.at(0, 9) = 0.5f;
    block.process(in, out);
    // A second frame brings out what the first one left in the look-ahead and the filter state.
    block.process(in, out);
    for (int32_t i = 0; i < kFrame; ++i) ASSERT_TRUE(std::isfinite(out.at(0, i))) << i;
}

}  // namespace
