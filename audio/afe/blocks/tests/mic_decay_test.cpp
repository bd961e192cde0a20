// The microphone decay detector: a microphone 6 dB less sensitive than the
// others in a quiet room is found and compensated; the documented example
// levels, loud rooms, recovery and the hold flag.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/mic_decay_detector.h"

namespace {

using voxdsp::Frame;
using voxdsp::MicDecayDetector;
using voxdsp::MicDecayDetectorConfig;

constexpr int32_t kFrame = 128;
constexpr float kPi = 3.14159265358979f;

voxdsp::MicDecayDetectorConfig config(int32_t mics) {
    voxdsp::MicDecayDetectorConfig c;
    c.m_numChannels = mics;
    c.m_frameLen = kFrame;
    c.m_framesPeriod = 20;
    c.m_bufferPeriod = 5;
    c.m_accumThreshold = 3;
    c.m_noiseAdaptationFactor = 0.9f;
    c.m_noiseCeiling = -30.0f;
    c.m_noiseFloor = -90.0f;
    c.m_diffThreshold = -3.0f;
    return c;
}

// Sines of exactly 16 cycles per frame: the frame power is level exactly.
void fillTones(Frame<float> &frame, const std::vector<float> &powersDb) {
    for (int32_t c = 0; c < frame.channels; ++c) {
        const float amplitude = std::sqrt(2.0f * std::pow(10.0f, powersDb[c] / 10.0f));
        for (int32_t j = 0; j < kFrame; ++j) frame.at(c, j) = amplitude * std::sin(2 * kPi * 16.0f * j / kFrame + c);
    }
}

float powerDb(const Frame<float> &frame, int32_t c) {
    double sum = 0.0;
    for (int32_t j = 0; j < kFrame; ++j) sum += double(frame.at(c, j)) * frame.at(c, j);
    return static_cast<float>(10.0 * std::log10(sum / kFrame));
}

TEST(MicDecayDetector, FindsAndCompensatesAMicrophoneSixDbLessSensitive) {
    MicDecayDetector detector(config(4));
    std::mt19937 rng(3);
    std::normal_distribution<float> room(0.0f, 1e-3f);  // -60 dB diffuse noise
    Frame<float> mic(4, kFrame);
    const float sensitivity[4] = {1.0f, 1.0f, 0.5f, 1.0f};
    port::testing::LogCapture log;
    auto capture = [&](const float *gains) {
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t j = 0; j < kFrame; ++j) mic.at(c, j) = room(rng) * sensitivity[c] * gains[c];
    };
    const float unity[4] = {1, 1, 1, 1};
    for (int32_t f = 0; f < 20 * 5; ++f) {
        capture(unity);
        detector.process(mic, false);
    }
    EXPECT_EQ(detector.getNumCorrectedMics(), 1);
    float gains[4];
    detector.getGains(gains);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains[1], 1.0f);
    EXPECT_EQ(gains[3], 1.0f);
    EXPECT_NEAR(20.0f * std::log10(gains[2]), 6.02f, 0.5f);
    EXPECT_NEAR(detector.getMaxGain_dB(), 20.0f * std::log10(gains[2]), 1e-5f);
    EXPECT_TRUE(log.contains("Mic decay detected. Mic 2: -6.")) << log.dump();

    // Compensated, the weak microphone's level meets the others'.
    double levels[4] = {};
    for (int32_t f = 0; f < 50; ++f) {
        capture(gains);
        for (int32_t c = 0; c < 4; ++c) levels[c] += powerDb(mic, c) / 50.0;
    }
    EXPECT_NEAR(levels[2], 0.5 * (levels[0] + levels[1]), 0.6);
}

TEST(MicDecayDetector, ExampleLevelsCorrectOnlyTheFourthMicrophone) {
    MicDecayDetectorConfig c = config(4);
    c.m_diffThreshold = -6.0f;
    MicDecayDetector detector(c);
    Frame<float> mic(4, kFrame);
    fillTones(mic, {-60.0f, -60.0f, -61.0f, -70.0f});
    port::testing::LogCapture log;
    for (int32_t f = 0; f < 20 * 5; ++f) detector.process(mic, false);
    float gains[4];
    detector.getGains(gains);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains[2], 1.0f);
    EXPECT_NEAR(gains[3], 3.1623f, 1e-3f);
    EXPECT_EQ(detector.getNumCorrectedMics(), 1);
    EXPECT_TRUE(log.contains("Mic 3: -10.00 dB.")) << log.dump();
    EXPECT_FALSE(log.contains("Mic 2:"));
    // The quiet history set the lower ceiling from its sorted maxima.
    EXPECT_TRUE(log.contains("noiseCeilingLower = -60.00 dB."));

    // Back within the threshold for a whole buffer: every gain returns to 1.
    // (Levels at or above the lower ceiling, -60 dB now, no longer count.)
    fillTones(mic, {-63.0f, -63.0f, -64.0f, -65.0f});
    for (int32_t f = 0; f < 20 * 5; ++f) detector.process(mic, false);
    detector.getGains(gains);
    for (float g : gains) EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(detector.getNumCorrectedMics(), 0);
    EXPECT_EQ(detector.getMaxGain_dB(), 0.0f);
}

TEST(MicDecayDetector, LoudRoomsAndHoldNeverDecide) {
    MicDecayDetector loud(config(2));
    MicDecayDetector held(config(2));
    Frame<float> mic(2, kFrame);
    for (int32_t f = 0; f < 500; ++f) {
        fillTones(mic, {-20.0f, -40.0f});  // above the ceiling
        loud.process(mic, false);
        fillTones(mic, {-60.0f, -75.0f});
        held.process(mic, f % 15 == 0);  // hold before any period completes
    }
    EXPECT_EQ(loud.getNumCorrectedMics(), 0);
    EXPECT_EQ(loud.smoothedPower(0), std::pow(10.0f, -9.0f));
    EXPECT_EQ(held.getNumCorrectedMics(), 0);
    float gains[2];
    held.getGains(gains);
    EXPECT_EQ(gains[1], 1.0f);
}

}  // namespace
