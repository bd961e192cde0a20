// The low-power sound detector: quiet and sound with the hangover, the
// gating flags, both callbacks and the usage record's rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/low_power_sound_detector.h"

namespace {

using voxdsp::Frame;
using voxdsp::LowPowerModeSoundDetector;
using voxdsp::LpmsdMetrics;

constexpr int32_t kFrame = 128;
// At 16 kHz a 128-sample frame lasts 8 ms, so 125 frames make one second and the half-second
// hangover of 62.5 frames is expected as 62.
constexpr int32_t kRate = 16000;
constexpr float kPi = 3.14159265358979f;

// Only the upload period varies between tests. The default of 10 minutes is 75000 frames, far more
// than the few hundred the state tests feed, so no usage record falls due in them.
voxdsp::LowPowerModeSoundDetectorConfig config(float uploadMinutes = 10.0f) {
    voxdsp::LowPowerModeSoundDetectorConfig c;
    c.m_enable = true;
    c.enableV2 = true;
    c.m_alphaFast = 0.9f;
    c.m_fastVarianceThres = 1.0f;
    c.fastVarianceThresV2 = 1e-6f;
    c.m_hangoverTime = 0.5f;
    c.m_uploadFreq = uploadMinutes;
    return c;
}

voxdsp::ConfParametricEQ highPass() {
    voxdsp::ConfParametricEQ eq;
    eq.frameLength = kFrame;
    eq.numChannels = 1;
    eq.samplingRate = kRate;
    eq.numBiquads = 4;
    eq.commonCoefficients = true;
    // The high-pass keeps steady offsets and rumble out of the level; the 0.7071 is the
    // Butterworth Q.
    eq.definitions.push_back({voxdsp::HIGH_PASS, 100.0f, 0.7071f, 0.0f});
    return eq;
}

// The generator has a fixed seed and the sample count carries on between calls, so each run hears
// the same noise and the tone keeps its phase from one frame to the next. Quiet frames advance the
// count too.
class Room {
public:
    // Steady noise; with `sound`, syllable-like tone bursts 30 dB louder.
    void next(Frame<float> &frame, bool sound) {
        for (int32_t j = 0; j < kFrame; ++j, ++n_) {
            float s = noise_(rng_);
            // A block of 1600 samples is 100 ms: the tone sounds in even blocks (samples 0 to
            // 1599) and pauses in odd ones (1600 to 3199). The pauses last about 12 frames, well
            // inside the 62-frame hangover, so they must not be taken for quiet.
            if (sound && (n_ / 1600) % 2 == 0) s += 0.3f * std::sin(2 * kPi * 600.0f * n_ / kRate);
            frame.at(0, j) = s;
            if (frame.channels > 1) frame.at(1, j) = 0.5f;  // only the first channel is listened to
        }
    }

private:
    std::mt19937 rng_{11};
    std::normal_distribution<float> noise_{0.0f, 0.003f};
    int64_t n_ = 0;
};

TEST(LowPowerModeSoundDetector, QuietAndSoundWithHangoverAndStateCallback) {
    LowPowerModeSoundDetector lpmsd(config(), highPass(), kFrame, kRate);
    EXPECT_EQ(lpmsd.framesPerSecond(), 125u);
    EXPECT_EQ(lpmsd.hangoverFrames(), 62);
    int calls = 0;
    // Neither state uses 9. The callback records this storage and not the state, so the lists
    // checked below also prove that the detector writes the new state before it calls back.
    uint8_t stored = 9;
    std::vector<uint8_t> seen;
    ASSERT_EQ(lpmsd.registerStateChangeCallback([&] { ++calls, seen.push_back(stored); }, &stored), 1);
    Room room;
    Frame<float> frame(2, kFrame);
    for (int32_t f = 0; f < 250; ++f) {
        room.next(frame, false);
        lpmsd.process(frame);
    }
    EXPECT_EQ(lpmsd.state(), 1);
    // A single entry shows that the callback marks changes only: the initial state 0 is not
    // announced, and the later quiet frames do not repeat the 1.
    EXPECT_EQ(seen, std::vector<uint8_t>({1}));
    for (int32_t f = 0; f < 250; ++f) {
        room.next(frame, true);
        lpmsd.process(frame);
    }
    EXPECT_EQ(lpmsd.state(), 0);
    // Ten bursts with their pauses add just one 0, since the hangover bridges each pause.
    EXPECT_EQ(seen, std::vector<uint8_t>({1, 0}));
    int32_t quietAfter = -1;
    // The loop stops at the first frame reported quiet and keeps its zero-based index. If quiet
    // never comes, the index stays -1 and the lower bound below fails.
    for (int32_t f = 0; f < 400 && quietAfter < 0; ++f) {
        room.next(frame, false);
        if (lpmsd.process(frame) == 1) quietAfter = f;
    }
    // The variance settles within some frames, then the hangover runs out.
    EXPECT_GE(quietAfter, lpmsd.hangoverFrames());
    EXPECT_LE(quietAfter, lpmsd.hangoverFrames() + 60);
    EXPECT_EQ(seen, std::vector<uint8_t>({1, 0, 1}));
    EXPECT_EQ(calls, 3);
    // The linear-RMS variant reaches quiet too, after its own hangover.
    for (int32_t f = 0; f < 200; ++f) {
        room.next(frame, false);
        lpmsd.process(frame);
    }
    EXPECT_EQ(lpmsd.stateV2(), 1);
    EXPECT_EQ(lpmsd.reportedState(), lpmsd.state());

    ASSERT_EQ(lpmsd.unregisterStateChangeCallback(), 1);
    // These 50 frames are 6400 samples, or four burst blocks, so they hold two blocks' worth of
    // tone wherever the pattern stands. The state would change again, and a callback still
    // registered would raise the count to 4.
    for (int32_t f = 0; f < 50; ++f) {
        room.next(frame, true);
        lpmsd.process(frame);
    }
    EXPECT_EQ(calls, 3);
}

TEST(LowPowerModeSoundDetector, SilenceIsMinusNinetyAndGatingOverridesTheLevel) {
    LowPowerModeSoundDetector lpmsd(config(), highPass(), kFrame, kRate);
    Frame<float> silent(1, kFrame);
    lpmsd.process(silent);
    // The exact comparison pins a fixed floor; the logarithm of zero power would otherwise be
    // minus infinity. The frame is never written, so this relies on a new frame holding zeros.
    EXPECT_EQ(lpmsd.lastLevel(), -90.0f);
    struct Case {
        bool muted, playback, call, diagnostics;
        uint8_t state;
    };
    // Muting alone gives 1, and playback or a call overrides it with 0, while diagnostics does
    // not. Without muting, any one of the three gives 0. The first row expects 1 after a single
    // earlier silent frame, so muting must act at once and not wait for the hangover.
    const Case cases[] = {{true, false, false, false, 1}, {true, true, false, false, 0},
                          {true, false, true, false, 0},  {true, false, false, true, 1},
                          {false, true, false, false, 0}, {false, false, true, false, 0},
                          {false, false, false, true, 0}};
    for (const Case &c : cases) {
        // All four flags are set for each row, so none carries over from the row before.
        lpmsd.setMuted(c.muted);
        lpmsd.setPlaybackPresent(c.playback);
        lpmsd.setVoiceCallMode(c.call);
        lpmsd.setDiagnosticsRunning(c.diagnostics);
        EXPECT_EQ(lpmsd.process(silent), c.state) << c.muted << c.playback << c.call << c.diagnostics;
    }
}

TEST(LowPowerModeSoundDetector, ShadowModeReportsTheSecondVariant) {
    voxdsp::LowPowerModeSoundDetectorConfig c = config();
    c.shadowModeV2 = true;
    // A variance cannot be negative, so this threshold holds the second variant at 0 while the
    // first reaches 1. Only when the two differ can the reported state show which one it follows.
    c.fastVarianceThresV2 = -1.0f;  // never quiet
    LowPowerModeSoundDetector lpmsd(c, highPass(), kFrame, kRate);
    Room room;
    Frame<float> frame(1, kFrame);
    for (int32_t f = 0; f < 300; ++f) {
        room.next(frame, false);
        lpmsd.process(frame);
    }
    EXPECT_EQ(lpmsd.state(), 1);
    EXPECT_EQ(lpmsd.stateV2(), 0);
    EXPECT_EQ(lpmsd.reportedState(), 0);
}

TEST(LowPowerModeSoundDetector, MetricRecordRoundsToWholeSeconds) {
    struct Case {
        float minutes;
        bool eventOn;
        LpmsdMetrics expected;
    };
    // 90.6 s and 90.4 s of frames, all in state 1 (muted, no playback).
    const Case cases[] = {{90.6f / 60.0f, false, {91, 0, 0, 90, 91, 0}},
                          {90.4f / 60.0f, true, {90, 1, 0, 90, 0, 91}}};
    for (const Case &c : cases) {
        LowPowerModeSoundDetector lpmsd(config(c.minutes), highPass(), kFrame, kRate);
        LpmsdMetrics result;
        int calls = 0;
        // The capture must exist before the first registration, because the messages of the
        // rejected calls are checked.
        port::testing::LogCapture log;
        EXPECT_EQ(lpmsd.registerMetricCallback(nullptr, &result), 0);
        EXPECT_TRUE(log.contains("LPMSD API: Undefined callback!"));
        EXPECT_EQ(lpmsd.registerMetricCallback([&] { ++calls; }, nullptr), 0);
        EXPECT_TRUE(log.contains("LPMSD API: Bad pointer to result!"));
        ASSERT_EQ(lpmsd.registerMetricCallback([&] { ++calls; }, &result), 1);
        lpmsd.setMuted(true);
        lpmsd.setAcousticEventState(c.eventOn);
        Frame<float> frame(1, kFrame);
        // Exactly one period is fed, so the callback has to come by its last frame. The record is
        // read only after the count confirms this.
        for (int32_t f = 0; f < lpmsd.metricPeriodFrames(); ++f) lpmsd.process(frame);
        ASSERT_EQ(calls, 1) << c.minutes;
        EXPECT_TRUE(log.contains("LPMSD: invoking metric callback"));
        EXPECT_EQ(result.secondsState1, c.expected.secondsState1) << c.minutes;
        EXPECT_EQ(result.secondsState0, c.expected.secondsState0) << c.minutes;
        // The second variant stays in state 0 while gated.
        EXPECT_EQ(result.secondsV2State1, c.expected.secondsV2State1);
        EXPECT_EQ(result.secondsV2State0, c.expected.secondsV2State0);
        EXPECT_EQ(result.secondsEventOff, c.expected.secondsEventOff);
        EXPECT_EQ(result.secondsEventOn, c.expected.secondsEventOn);
        ASSERT_EQ(lpmsd.unregisterMetricCallback(), 1);
        // A second full period would bring a second call if the callback were still registered.
        for (int32_t f = 0; f < lpmsd.metricPeriodFrames(); ++f) lpmsd.process(frame);
        EXPECT_EQ(calls, 1);
    }
}

TEST(LowPowerModeSoundDetector, StateCallbackRegistrationErrorsKeepThePrevious) {
    LowPowerModeSoundDetector lpmsd(config(), highPass(), kFrame, kRate);
    port::testing::LogCapture log;
    uint8_t stored = 0;
    int first = 0;
    ASSERT_EQ(lpmsd.registerStateChangeCallback([&] { ++first; }, &stored), 1);
    EXPECT_TRUE(log.contains("LPMSDAPI: Registered state change callback and result storage."));
    // Each bad argument is paired with a good one, so either alone must be enough for a refusal.
    EXPECT_EQ(lpmsd.registerStateChangeCallback(nullptr, &stored), 0);
    EXPECT_TRUE(log.contains("LPMSD API: Undefined state change callback!"));
    EXPECT_EQ(lpmsd.registerStateChangeCallback([] {}, nullptr), 0);
    EXPECT_TRUE(log.contains("LPMSD API: Bad pointer to state result!"));
    // Muting forces state 1 on the very next frame, with no hangover to feed. The first callback
    // and its storage must answer, which shows that the two refused calls replaced neither.
    lpmsd.setMuted(true);
    Frame<float> frame(1, kFrame);
    lpmsd.process(frame);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(log.contains("LPMSD: invoking state change callback. State: 1"));
}

}  // namespace
