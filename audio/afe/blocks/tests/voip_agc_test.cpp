// The call paths' gain control: speech-like signals at −40 and −20 dBFS to
// the target, the voice decision's ten frames, the per-frame gain limit, the
// receive path's volume correction, the compressor stage, reports, bypass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "voxdsp/voip_agc.h"

namespace {

// At this rate a 128-sample frame lasts 8 ms. The per-frame gain steps checked below depend on
// that, so changing either constant changes expected numbers.
constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = 128;

// The baseline the tests start from; some override a few fields before building the gain control.
// A change here can shift expected values in several tests at once.
voxdsp::VoipAgcConfig agcConfig() {
    voxdsp::VoipAgcConfig c;
    c.m_txPath = true;
    c.numBands = 128;
    c.sampleRate = kRate;
    c.channelCount = 1;
    c.frameLength = kFrame;
    c.m_targetLevel = -26.0f;
    c.m_gainSmoothingFactor = 0.1f;
    c.m_envAttack = 0.5f;
    c.m_envDecay = 0.05f;
    c.m_envFastDecay = 0.3f;
    c.m_envCountLim = 20;
    c.noiseAttackRateSlow = 0.002f;
    c.noiseAttackRateFast = 0.01f;
    c.noiseAttackCountThrshld = 300;
    c.noiseReleaseRate = 0.3f;
    c.m_dBDiff = 6.0f;
    c.m_flrMinFloor = -80.0f;
    c.m_flrMinSignal = -60.0f;
    c.m_constantGain = 6.0f;
    c.m_rmsAttack = 0.05f;
    c.m_rmsFastAttack = 0.2f;
    c.m_rmsAttackEventLimit = 20;
    c.m_rmsDecay = 0.02f;
    c.m_rmsFastDecay = 0.05f;
    c.m_rmsDecayEventLimitShort = 5;
    c.m_rmsDecayEventLimitLong = 50;
    c.m_VAD0CountThreshold = 50;
    c.m_noiseGainDecayRate = 0.01f;
    c.m_noiseAdditionalAttenuate = 6.0f;
    // The speech cases need +14 dB (−40 to −26) and −6 dB (−20 to −26). Both fit inside ±20 dB, so
    // neither limit keeps them from the target.
    c.m_maxGainDB = 20.0f;
    c.m_minGainDB = -20.0f;
    // The rate counts hundredths of a dB per second: 1000 is 10 dB/s, and times 0.008 s that is
    // 0.08 dB. A 14 dB rise therefore takes at least 175 frames, or 1.4 s.
    c.m_maxGainIncRate = 1000.0f;  // 0.08 dB per 8 ms frame
    c.m_maxGainDecRate = 2000.0f;
    c.m_SNRSmoothingConstant = 0.1f;
    c.m_SNRThreshold4GainAdjst = 6.0f;
    c.m_NoiseMindB = -90.0f;
    // The compressor test replaces this with 0.5 and then asserts useCompressor.
    c.m_compressorAttack = -1.0f;
    c.m_fblThreshdB = -1.0f;
    c.m_fblInputVoldB = 0.0f;
    c.m_fblRelease = 50.0f;
    c.m_fblLookAheadms = 1.0f;
    return c;
}

// A harmonic complex (150 Hz, formant-like peaks) at `dbfs` RMS, 1 s on and
// 0.2 s of faint noise off, for `seconds`.
std::vector<float> speechLike(double dbfs, double seconds, std::vector<bool> *on) {
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<double> voice(n, 0.0);
    for (int h = 1; h <= 20; ++h) {
        const double f = 150.0 * h;
        // Two bell curves at 500 and 1500 Hz over a floor of 0.1. The third harmonic, 450 Hz, gets
        // about 0.97 + 0.1 = 1.07, while the twentieth, 3000 Hz, is left with about 0.1.
        const double amp = std::exp(-std::pow((f - 500) / 300, 2)) + 0.6 * std::exp(-std::pow((f - 1500) / 400, 2)) + 0.1;
        // The phase 0.7·h² keeps the harmonics from peaking together in one sharp pulse per pitch
        // period.
        for (size_t i = 0; i < n; ++i) voice[i] += amp * std::sin(2 * M_PI * f * i / kRate + 0.7 * h * h);
    }
    double power = 0;
    for (double v : voice) power += v * v;
    // The RMS is taken before the pauses are cut in, so `dbfs` describes the on-periods alone. For
    // −40 dBFS the wanted RMS is 0.01.
    const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(power / n);
    std::vector<float> x(n);
    on->assign(n, false);
    uint32_t r = 1;
    for (size_t i = 0; i < n; ++i) {
        // The fixed seed and unsigned wraparound give the same noise on each run. The top 24 bits
        // become a value in [0, 1), which centred and scaled by 1e-4 is about −91 dBFS RMS.
        r = r * 1664525u + 1013904223u;
        // Without the cast this would be an integer division and t would move in whole seconds.
        const double t = std::fmod(static_cast<double>(i) / kRate, 1.2);
        (*on)[i] = t < 1.0;
        x[i] = static_cast<float>((*on)[i] ? voice[i] * scale : 1e-4 * ((r >> 8) / 16777216.0 - 0.5));
    }
    return x;
}

// Measures each frame before processing it. Samples after the last full frame are dropped, and
// `agc` keeps its state, so a second call continues where the first stopped.
std::vector<float> runAgc(voxdsp::VoipAgc &agc, const std::vector<float> &x, int32_t volume = 100) {
    voxdsp::Frame<float> in(1, kFrame), out(1, kFrame);
    std::vector<float> y;
    for (size_t f = 0; f + kFrame <= x.size(); f += kFrame) {
        std::copy(x.begin() + f, x.begin() + f + kFrame, in.data);
        agc.measureLevel(in, volume);
        agc.process(in, out);
        y.insert(y.end(), out.data, out.data + kFrame);
    }
    return y;
}

// Level of the last `segments` on-periods, leaving out each one's first 300 ms.
double onLevelDb(const std::vector<float> &y, const std::vector<bool> &on, int segments) {
    double sum = 0;
    size_t count = 0;
    const size_t period = static_cast<size_t>(1.2 * kRate), total = y.size() / period;
    // `segments` must not exceed `total`: the subtraction is unsigned, so it would wrap, skip the
    // loop and end in 0/0. A 36 s signal has 30 periods, so five segments are periods 25 to 29.
    for (size_t s = total - segments; s < total; ++s)
        for (size_t i = s * period + static_cast<size_t>(0.3 * kRate); i < s * period + kRate; ++i) {
            if (!on[i]) continue;
            sum += static_cast<double>(y[i]) * y[i];
            ++count;
        }
    return 10 * std::log10(sum / count);
}

TEST(VoipAgc, SpeechLikeSignalsReachTheTarget) {
    for (double level : {-40.0, -20.0}) {
        std::vector<bool> on;
        const std::vector<float> x = speechLike(level, 36.0, &on);
        voxdsp::VoipAgc agc(agcConfig());
        const std::vector<float> y = runAgc(agc, x);
        // Checks the generator first, so a wrong input level is not mistaken for a gain error.
        EXPECT_NEAR(onLevelDb(x, on, 5), level, 0.2);
        EXPECT_NEAR(onLevelDb(y, on, 5), -26.0, 1.5) << "input " << level << " dBFS";
    }
}

// The RMS of a constant is its magnitude, so the level is 20·log10(value): 0.1 gives −20 dB and
// 1e-6 gives −120 dB.
voxdsp::Frame<float> constantFrame(float value) {
    voxdsp::Frame<float> f(1, kFrame);
    for (int32_t i = 0; i < kFrame; ++i) f.data[i] = value;
    return f;
}

TEST(VoipAgc, VoiceOnTheTenthQualifyingFrameOffAtOnce) {
    voxdsp::VoipAgc agc(agcConfig());
    const voxdsp::Frame<float> loud = constantFrame(0.1f), silent = constantFrame(1e-6f);
    for (int32_t f = 1; f <= 10; ++f) {
        agc.measureLevel(loud, 100);
        // This holds from the first frame on, so the level follows the frame at once and just the
        // voice flag waits.
        EXPECT_NEAR(agc.level_dB, -20.0f, 1e-3f);
        EXPECT_EQ(agc.voice, f == 10) << f;
    }
    agc.measureLevel(silent, 100);
    EXPECT_FALSE(agc.voice);
}

TEST(VoipAgc, GainRisesAtMostTheFrameLimitAndStopsAtMaximum) {
    voxdsp::VoipAgcConfig c = agcConfig();
    c.m_maxGainIncRate = 12500.0f;  // 1 dB per frame
    // The target asks for about 20 dB, so this limit must take effect. At 1 dB per frame that
    // needs at least 12 of the 60 frames.
    c.m_maxGainDB = 12.0f;
    c.m_gainSmoothingFactor = 1.0f;
    c.m_SNRThreshold4GainAdjst = -100.0f;
    voxdsp::VoipAgc agc(c);
    EXPECT_FLOAT_EQ(agc.maxGainIncPerFrame, 1.0f);
    const voxdsp::Frame<float> quiet = constantFrame(0.005f);  // −46 dB, 20 dB below target
    voxdsp::Frame<float> out(1, kFrame);
    float previous = 0.0f;
    bool reachedMaximum = false;
    for (int32_t f = 0; f < 60; ++f) {
        agc.measureLevel(quiet, 100);
        agc.process(quiet, out);
        // Bounds rises alone; a falling gain passes. The 1e-4 absorbs float rounding.
        ASSERT_LE(agc.speechGain_dB, previous + 1.0f + 1e-4f) << f;
        ASSERT_LE(agc.speechGain_dB, 12.0f);
        reachedMaximum = reachedMaximum || agc.speechGain_dB == 12.0f;
        previous = agc.speechGain_dB;
    }
    EXPECT_TRUE(reachedMaximum);
}

TEST(VoipAgc, ReceivePathCorrectsTheLevelByTheVolumeTable) {
    voxdsp::VoipAgcConfig c = agcConfig();
    c.m_txPath = false;
    c.lengthVolTable = 31;
    c.voiceCallVolTable.resize(31, 16);
    c.voiceCallVolTable[15] = -12.0f;  // volume 50 → entry 15
    c.voiceCallVolTable[30] = 3.0f;    // positive entries count as 0
    voxdsp::VoipAgc agc(c);
    const voxdsp::Frame<float> frame = constantFrame(0.01f);  // −40 dB
    agc.measureLevel(frame, 50);
    // The table value is subtracted: −40 − (−12) = −28 dB.
    EXPECT_NEAR(agc.level_dB, -28.0f, 1e-3f);
    agc.measureLevel(frame, 100);
    // Taken literally, the +3 dB entry would have given −43 dB.
    EXPECT_NEAR(agc.level_dB, -40.0f, 1e-3f);
    // A short table reads its last entry rather than past it.
    c.lengthVolTable = 10;
    voxdsp::VoipAgc shortTable(c);
    shortTable.measureLevel(frame, 100);
    EXPECT_NEAR(shortTable.level_dB, -40.0f, 1e-3f);
}

TEST(VoipAgc, CompressorStageHoldsLoudFramesNearItsThreshold) {
    voxdsp::VoipAgcConfig c = agcConfig();
    c.m_compressorAttack = 0.5f;
    c.m_compressorDecay = 0.09f;
    c.m_compressorThresholdDB = -20.0f;
    c.m_compressorRatio = 100.0f;
    // With both limits at 0 dB, output over input shows the compressor's gain alone.
    c.m_maxGainDB = c.m_minGainDB = 0.0f;  // the gain stays at 0 dB
    voxdsp::VoipAgc agc(c);
    ASSERT_TRUE(agc.useCompressor);
    const voxdsp::Frame<float> loud = constantFrame(0.316f);  // −10 dB
    voxdsp::Frame<float> out(1, kFrame);
    // 100 frames, or 0.8 s, let the compressor settle before the last sample is read.
    for (int32_t f = 0; f < 100; ++f) {
        agc.measureLevel(loud, 100);
        agc.process(loud, out);
    }
    // (−20 − (−10)) × (1 − 1/100) = −9.9 dB of gain.
    EXPECT_NEAR(20 * std::log10(out.data[kFrame - 1] / 0.316f), -9.9, 0.05);
}

TEST(VoipAgc, ReportsBypassAndConstantGain) {
    voxdsp::VoipAgc agc(agcConfig());
    // Reading the estimate repeatedly must not move it from its −200 dB answer.
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(agc.getSnrEstimate(), -200.0f);
    EXPECT_EQ(agc.getSnrEstimate(), -200.0f);  // no voice yet

    const voxdsp::Frame<float> frame = constantFrame(0.05f);
    voxdsp::Frame<float> out(1, kFrame);
    agc.setBypass(true);
    agc.process(frame, out);
    for (int32_t i = 0; i < kFrame; ++i) ASSERT_EQ(out.data[i], 0.05f);
    // The bypassed frame is at about −26 dB, so a tracker reading of −50 dB shows that it was not
    // fed in.
    EXPECT_EQ(agc.levelTracker->rms_dB, -50.0f);
    EXPECT_EQ(agc.speechGain_dB, 0.0f);
    agc.restoreBypass();
    EXPECT_FALSE(agc.getBypass());

    agc.applyConstantGain(frame, out);
    // 6 dB is a factor of about 1.995, so 0.05 becomes about 0.0998.
    EXPECT_NEAR(out.data[3], 0.05f * std::pow(10.0f, 6.0f / 20.0f), 1e-6f);
    voxdsp::SBFrame sb(1, 128), sbOut(1, 128);
    sb.at(0, 31).im[3] = 1.0f;
    agc.applyConstantGain(sb, sbOut);
    EXPECT_NEAR(sbOut.at(0, 31).im[3], std::pow(10.0f, 6.0f / 20.0f), 1e-6f);

    // Non-numbers and infinities count as silence in the level.
    voxdsp::Frame<float> bad = constantFrame(0.1f);
    // One NaN would spoil a plain sum of squares. With both bad samples taken as 0, the remaining
    // 126 give about −20.07 dB.
    bad.data[5] = NAN;
    bad.data[6] = INFINITY;
    agc.measureLevel(bad, 100);
    EXPECT_TRUE(std::isfinite(agc.level_dB));
}

}  // namespace
