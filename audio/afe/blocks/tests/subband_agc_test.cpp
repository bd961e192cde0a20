// The sub-band AGC: harmonic sub-band frames at −40 and −20 dB brought to the
// desired level, the voice counts, the hangover, the release stopping at 1,
// the low-SNR and suppressor rules per bin and the loudest-bin ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "voxdsp/subband_agc.h"

namespace {

constexpr int32_t kBands = 128;

voxdsp::SubbandAgcConfig sbConfig() {
    voxdsp::SubbandAgcConfig c;
    c.numBands = kBands;
    c.sampleRate = 16000;  // 16 ms frames of 128 bins
    c.numRefFrame = 10;
    c.snrCountThLevel0 = 20;
    c.snrCountThLevel1 = 10;
    c.snrCountThLevel2 = 5;
    c.inputAdaptFactor = 0.5f;
    c.noiseAdaptFactor = 1.01f;
    c.noiseIncMin = 1e-6f;
    c.noiseMagMax = 1.0f;
    c.snrMaxdB = 40.0f;
    c.snrMindB = 0.0f;
    c.snrThdB = 10.0f;
    c.voiceSnrThLevel0dB = 6.0f;
    c.voiceSnrThLevel1dB = 10.0f;
    c.voiceSnrThLevel2dB = 15.0f;
    c.gainMaxdB = 30.0f;
    c.desireddBFs = -26.0f;
    c.noiseGateThdB = -70.0f;
    c.attackTimeMs = 200.0f;
    c.releaseTimeMs = 500.0f;
    c.initGaindB = 0.0f;
    c.slewRatedB = 60.0f;
    c.guardBanddB = 2.0f;
    c.desireddBFsDelta = 1.0f;
    return c;
}

void setBin(voxdsp::SBFrame &f, int32_t k, float re, float im = 0.0f) {
    f.at(0, k / 4).re[k % 4] = re;
    f.at(0, k / 4).im[k % 4] = im;
}

// Harmonic bins every third bin (30 of them) over a faint floor, scaled so
// that the frame's RMS over all bins is `db`.
voxdsp::SBFrame harmonicFrame(double db, bool on) {
    voxdsp::SBFrame f(1, kBands);
    const double rms = std::pow(10.0, db / 20.0);
    const double peak = rms * std::sqrt(static_cast<double>(kBands) / 30.0);
    for (int32_t k = 0; k < kBands; ++k) {
        const bool harmonic = on && k % 3 == 1 && k < 90;
        setBin(f, k, static_cast<float>(harmonic ? peak * (1.0 - 0.3 * std::sin(0.5 * k)) : rms * 1e-3));
    }
    return f;
}

double frameDb(const voxdsp::SBFrame &f) { return 10 * std::log10(f.bandEnergy(0, 0, kBands) / kBands); }

TEST(SubbandAgc, SteadyHarmonicFramesReachTheDesiredLevel) {
    for (double level : {-40.0, -20.0}) {
        voxdsp::SubbandAgcConfig c = sbConfig();
        c.noiseAdaptFactor = 1.0005f;  // the noise estimate stays below a steady voice for minutes
        voxdsp::SubbandAgc agc(c);
        voxdsp::SBFrame out(1, kBands);
        double sum = 0;
        int32_t count = 0;
        // 0.5 s of floor, then 15 s of steady voice; the last 5 s measured.
        for (int32_t f = 0; f < 970; ++f) {
            const voxdsp::SBFrame in = harmonicFrame(level, f >= 30);
            agc.process(in, out);
            if (f >= 970 - 312) {
                sum += std::pow(10.0, frameDb(out) / 10);
                ++count;
            }
        }
        EXPECT_NEAR(10 * std::log10(sum / count), -26.0, 1.5) << "input " << level << " dB";
    }
}

TEST(SubbandAgc, VoiceNeedsOneOfTheThreeCounts) {
    // 4 bins at 20 dB SNR miss every count; 5 meet the third.
    for (int32_t loud : {4, 5}) {
        voxdsp::SubbandAgcConfig c = sbConfig();
        c.attackTimeMs = 0.001f;  // the smoothed SNR follows at once
        voxdsp::SubbandAgc agc(c);
        voxdsp::SBFrame in(1, kBands), out(1, kBands);
        for (int32_t k = 0; k < kBands; ++k) setBin(in, k, 0.001f);
        for (int32_t f = 0; f < 30; ++f) agc.process(in, out);  // magnitudes and noise settle at the floor
        for (int32_t k = 0; k < loud; ++k) setBin(in, 10 * k, 0.001f * 40.0f);
        agc.process(in, out);
        EXPECT_EQ(agc.active, loud == 5) << loud;
    }
}

TEST(SubbandAgc, HangoverAfterAVoiceRunThenReleaseStopsAtOne) {
    voxdsp::SubbandAgcConfig c = sbConfig();
    c.inputAdaptFactor = 0.0f;  // magnitudes unsmoothed: voice ends with the voiced frames
    voxdsp::SubbandAgc agc(c);
    // Six voiced frames over the same floor as the quiet ones...
    const voxdsp::SBFrame quiet = harmonicFrame(-30.0, false);
    voxdsp::SBFrame out(1, kBands);
    for (int32_t f = 0; f < 30; ++f) agc.process(quiet, out);
    agc.gain = agc.previousGain = 1.5f;
    voxdsp::SBFrame voiced = harmonicFrame(-30.0, true);
    for (int32_t f = 0; f < 6; ++f) agc.process(voiced, out);
    ASSERT_TRUE(agc.active);
    ASSERT_EQ(agc.voiceRun, 6);
    // ...then silence: fifteen frames still active with the gain held.
    for (int32_t f = 0; f < 15; ++f) {
        agc.process(quiet, out);
        EXPECT_TRUE(agc.active) << f;
    }
    agc.gain = agc.previousGain = 1.5f;
    agc.releaseCoef = 0.9f;  // 0.9/1.5 + 0.1 × 1.5 = 0.75 would cross 1
    agc.process(quiet, out);
    EXPECT_FALSE(agc.active);
    EXPECT_EQ(agc.gain, 1.0f);
}

TEST(SubbandAgc, BinRulesLowSnrSuppressorAndLoudestBin) {
    voxdsp::SubbandAgcConfig c = sbConfig();
    c.desireddBFs = 0.0f;  // asks for far more gain than the loudest bin allows
    voxdsp::SubbandAgc agc(c);
    voxdsp::SBFrame in(1, kBands), out(1, kBands);
    for (int32_t k = 0; k < kBands; ++k) setBin(in, k, 1e-4f);
    for (int32_t f = 0; f < 30; ++f) agc.process(in, out);
    for (int32_t k = 7; k < 70; k += 10) setBin(in, k, 0.5f);
    std::vector<float> suppressor(kBands, 1.0f);
    suppressor[9] = -1.0f;  // at or below the threshold 0: that bin keeps gain 1
    agc.setResBinGains(suppressor.data());
    for (int32_t f = 0; f < 200; ++f) {
        agc.process(in, out);
        // The bin of magnitude 0.5 keeps the gain at or below 2.
        ASSERT_LE(agc.gain, 2.0f + 1e-6f);
        ASSERT_EQ(agc.binGain[9], 1.0f);
    }
    EXPECT_NEAR(agc.gain, 2.0f, 1e-5f);
    // Bins at the minimum SNR get gain 1 however large the AGC gain.
    for (int32_t k : {3, 50, 100}) {
        ASSERT_EQ(agc.smoothedSnr[k], agc.snrMin);
        EXPECT_EQ(agc.binGain[k], 1.0f) << k;
    }
    // A NaN bin counts as silence.
    in.at(0, 5).re[2] = NAN;
    in.at(0, 6).im[1] = INFINITY;
    agc.process(in, out);
    EXPECT_TRUE(std::isfinite(agc.gain));
    EXPECT_TRUE(std::isfinite(agc.level));
    EXPECT_EQ(agc.magnitude[25], 0.0f);
    EXPECT_EQ(agc.magnitude[22], 0.0f);
}

}  // namespace
