// Noise-dependent volume control from synthetic ambient noise: the noise
// estimate, the proposed volume and gain, the hold times, bypass, tables,
// the maximum volume and the diagnostics reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/ndvc.h"

namespace {

using voxdsp::ConfNDVC;
using voxdsp::Ndvc;
using voxdsp::NdvcDiagnostics;
using voxdsp::SBFrame;

constexpr int32_t kHop = 128, kRate = 16000, kBins = 128;
constexpr int32_t kInitial = 25;  // twice the 0.1 s attack time, 8 ms frames

struct Config {
    ConfNDVC c;
    Config() {
        c.attackTime = 0.1f;
        c.releaseTime = 1.0f;
        c.shortAttackTime = 0.05f;
        c.attackHoldTime = 0.2f;
        c.volumeHoldTime = 0.5f;
        c.volumeHysteresisTime = 1.0f;
        c.minNoiseFreq = 500.0f;
        c.maxNoiseFreq = 2000.0f;
        c.nominalQuietLevel = -60.0f;
        c.maxGainStep = 20.0f;
        c.maxVolume = 80;
        c.maxVolumeBoost = 100;
        c.metricPeriod = 1.0f;
        c.sensitivityFactor = 1.0f;
        c.sensitivityTable.resize(10, 16);
        for (int32_t i = 0; i < 10; ++i) c.sensitivityTable[i] = 0.5f;
        for (auto *t : {&c.voip_volTab, &c.music_volTab, &c.TTS_volTab, &c.default_volTab}) {
            t->resize(31, 16);
            for (int32_t i = 0; i < 31; ++i) (*t)[i] = -60.0f + 2.0f * i;
        }
        c.TTS_volTab[12] = -50.0f;
    }
};

// A microphone frame whose noise band (500 to 2000 Hz: bins 8 … 31 of the
// 256-point FFT at 16 kHz) carries `levelDb`.
SBFrame noiseFrame(float levelDb) {
    SBFrame frame(1, kBins);
    const float perBin = std::sqrt(std::pow(10.0f, levelDb / 10.0f) * kHop / 24.0f);
    for (int32_t b = 0; b < kBins; ++b) {
        voxdsp::vcplx &v = frame.at(0, b / 4);
        v.re[b % 4] = b >= 8 && b < 32 ? perBin : 0.0f;
    }
    return frame;
}

struct Proposals {
    int32_t lastVolume = -1;
    float lastGain = 0;
    int32_t proposals = 0;
};

Proposals run(Ndvc &ndvc, float levelDb, int32_t frames) {
    const SBFrame frame = noiseFrame(levelDb);
    Proposals r;
    for (int32_t i = 0; i < frames; ++i) {
        int32_t volume = -1;
        float gain = 0;
        ndvc.process(frame, &volume, &gain);
        r.lastGain = gain;
        if (volume >= 0) {
            r.lastVolume = volume;
            ++r.proposals;
        }
    }
    return r;
}

// The noise estimate follows a step in dB with 1 − 0.37^(T / time) per
// frame: attack upwards (the short attack once the rise has lasted the
// attack hold time), release downwards. The time constant is read back
// from the part of the step still to go after `frames` frames.
TEST(Ndvc, NoiseEstimateFollowsItsAttackShortAttackAndReleaseTimes) {
    struct Case {
        float attack, shortAttack, hold, release;
        bool rising;
        int32_t skip;  // frames before the measured stretch
        int32_t frames;
        float expected;
    };
    const Case cases[] = {
        {0.1f, 0.01f, 2.0f, 1.0f, true, 0, 20, 0.1f},
        {0.5f, 0.01f, 2.0f, 1.0f, true, 0, 80, 0.5f},
        {1.0f, 0.05f, 0.0f, 1.0f, true, 1, 10, 0.05f},  // the first frame of a rise still uses the attack
        {0.1f, 0.05f, 2.0f, 0.4f, false, 0, 60, 0.4f},
        {0.1f, 0.05f, 2.0f, 2.0f, false, 0, 300, 2.0f},
    };
    constexpr double kFrameSeconds = double(kHop) / kRate;
    for (const Case &c : cases) {
        Config config;
        config.c.attackTime = c.attack;
        config.c.shortAttackTime = c.shortAttack;
        config.c.attackHoldTime = c.hold;
        config.c.releaseTime = c.release;
        config.c.nominalQuietLevel = -90.0f;
        Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
        const float from = c.rising ? -50.0f : -20.0f, to = c.rising ? -20.0f : -50.0f;
        run(ndvc, from, static_cast<int32_t>(12.0 * std::max(c.attack, c.release) / kFrameSeconds));
        ASSERT_NEAR(ndvc.noiseLevel(), from, 0.01f);
        run(ndvc, to, c.skip);
        const double start = ndvc.noiseLevel();
        run(ndvc, to, c.frames);
        const double left = (to - ndvc.noiseLevel()) / (to - start);
        ASSERT_GT(left, 0.0);
        ASSERT_LT(left, 0.5);
        const double measured = c.frames * kFrameSeconds * std::log(0.37) / std::log(left);
        EXPECT_NEAR(measured, c.expected, 0.1 * c.expected) << c.attack << " " << c.shortAttack << " " << c.release;
    }
}

TEST(Ndvc, QuietRoomProposesNothing) {
    Config config;
    Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
    const Proposals r = run(ndvc, -80.0f, 400);
    EXPECT_EQ(r.proposals, 0);
    EXPECT_EQ(ndvc.noiseLevel(), -60.0f);  // never below the nominal quiet level
    EXPECT_EQ(ndvc.gain(), 0.0f);
}

TEST(Ndvc, AmbientNoiseRaisesTheVolume) {
    Config config;
    Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
    run(ndvc, -80.0f, kInitial + 5);
    EXPECT_EQ(ndvc.referenceLevel(), -60.0f);
    // 21 dB of noise above the reference at sensitivity 0.5: +10.5 dB, from
    // volume 40 (index 12, −36 dB) to index 17 (−26 dB), volume 57.
    const Proposals r = run(ndvc, -39.0f, 600);
    EXPECT_NEAR(ndvc.noiseLevel(), -39.0f, 0.01f);
    EXPECT_EQ(r.proposals, 1);
    EXPECT_EQ(r.lastVolume, 57);
    EXPECT_EQ(r.lastGain, 10.0f);
    EXPECT_EQ(ndvc.diagnostics().enabled_numNDVCVolChanges, 1);
    // Noise gone: back down, after the hysteresis time of the opposite step.
    const Proposals back = run(ndvc, -80.0f, 2000);
    EXPECT_EQ(back.lastVolume, 40);
    EXPECT_EQ(back.lastGain, 0.0f);
}

TEST(Ndvc, BypassTablesAndMaximumVolume) {
    Config config;
    Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
    run(ndvc, -40.0f, 600);
    port::testing::LogCapture log;
    ndvc.setBypass(true);
    EXPECT_TRUE(log.contains("NDVC disabled: m_bypass changed to TRUE")) << log.dump();
    Proposals r = run(ndvc, -40.0f, 1);
    EXPECT_EQ(r.lastVolume, 40);
    EXPECT_EQ(r.lastGain, 0.0f);
    r = run(ndvc, -40.0f, 100);
    EXPECT_EQ(r.proposals, 0);
    ndvc.setBypass(false);
    EXPECT_TRUE(log.contains("NDVC enabled: m_bypass changed to FALSE")) << log.dump();

    ndvc.setVolumeTable(7);
    EXPECT_TRUE(log.contains("NDVC Unknown volume table ID, m_volumeTable changed to MUSIC")) << log.dump();
    ndvc.setVolumeTable(Ndvc::kTts);
    EXPECT_TRUE(log.contains("NDVC m_volumeTable changed to TTS")) << log.dump();
    r = run(ndvc, -40.0f, 1);
    EXPECT_GE(r.lastVolume, 0);  // a table change proposes at once

    EXPECT_EQ(ndvc.setMaxVolume(90, 100), 80);
    EXPECT_EQ(ndvc.setMaxVolume(-5, 100), 0);
    EXPECT_EQ(ndvc.setMaxVolume(50, 100), 50);
}

TEST(Ndvc, LowUserVolumeHasNoSensitivity) {
    Config config;
    Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
    run(ndvc, -80.0f, kInitial + 5);
    ndvc.setVolume(3);
    const Proposals r = run(ndvc, -30.0f, 600);
    EXPECT_EQ(ndvc.targetIndex(), 1);  // the user's own index
    EXPECT_LE(r.proposals, 1);
}

TEST(Ndvc, VolumeChangesAreReportedFiveSecondsAfterTheLast) {
    Config config;
    Ndvc ndvc(config.c, kHop, kRate, kBins, 1);
    NdvcDiagnostics record;
    int calls = 0;
    port::testing::LogCapture log;
    EXPECT_EQ(ndvc.registerMetricsCallback(nullptr, &record), 0);
    EXPECT_TRUE(log.contains("Register NDVC metrics callback: Invalid inputs")) << log.dump();
    EXPECT_EQ(ndvc.registerMetricsCallback([&calls] { ++calls; }, &record), 1);
    run(ndvc, -50.0f, kInitial + 5);
    ndvc.setVolume(50);
    run(ndvc, -50.0f, 10);
    ndvc.setVolume(60);
    run(ndvc, -50.0f, 624);  // 5 s = 625 frames after the last change
    EXPECT_EQ(calls, 0);
    run(ndvc, -50.0f, 1);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(record.eventID, NdvcDiagnostics::NDVC_VOLCHANGE);
    EXPECT_EQ(record.volChange_volBefore, 40);
    EXPECT_EQ(record.volChange_volAfter, 60);
    EXPECT_EQ(record.volChange_isNDVCEnabled, 1);
    EXPECT_NEAR(record.volChange_noiseLevel, ndvc.diagnostics().volChange_noiseLevel, 1e-6);
    EXPECT_EQ(record.enabled_numVolChanges, 1);
    EXPECT_TRUE(log.contains("NDVC Diagnostics external data:")) << log.dump();
    EXPECT_TRUE(log.contains("NDVC data: eventID = 2   NDVC_VOLCHANGE")) << log.dump();
    ndvc.unregisterMetricsCallback();
    ndvc.setBypass(true);
    EXPECT_TRUE(log.contains("NDVC Diagnostics internal data:")) << log.dump();
    EXPECT_EQ(calls, 1);
}

}  // namespace
