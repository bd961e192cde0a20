// Audio-feature bands against numpy, their timing, and the level of a band
// that stays at its background.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/esp_features.h"

namespace {

using voxdsp::EspFeatureExtraction;
using voxdsp::Frame;

constexpr int32_t kFrame = 128;

const voxdsp_test::DspReference &ref() { return voxdsp_test::reference("esp_ref.py"); }

void feed(EspFeatureExtraction &esp, const std::vector<float> &signal) {
    Frame<float> frame(2, kFrame);
    for (size_t at = 0; at + kFrame <= signal.size(); at += kFrame) {
        for (int32_t j = 0; j < kFrame; ++j) {
            frame.at(0, j) = signal[at + j];
            frame.at(1, j) = 1.0f;  // only the first channel counts
        }
        esp.process(frame);
    }
}

TEST(EspFeatureExtraction, BandsAndFeaturesMatchNumpy) {
    port::testing::LogCapture log;
    EspFeatureExtraction esp(kFrame, false);
    EXPECT_TRUE(log.contains("ESP Feature Extraction Blk Reset"));
    feed(esp, ref().f32("signal"));
    EXPECT_EQ(esp.analysedFrames(), ref().i32("count")[0]);
    const std::vector<double> latest = ref().f64("latest");
    for (int32_t k = 0; k < EspFeatureExtraction::kBands; ++k)
        EXPECT_NEAR(esp.latestBands()[k], latest[k], 1e-4 * latest[k]) << k;
    float features[EspFeatureExtraction::kBands];
    int32_t count = 0;
    esp.getFeatures(features, &count);
    ASSERT_EQ(count, 32);
    const std::vector<double> expected = ref().f64("features");
    for (int32_t k = 0; k < count; ++k) EXPECT_NEAR(features[k], expected[k], 0.01) << k;
}

TEST(EspFeatureExtraction, FirstFrameAfter400SamplesThenOnePer160) {
    EspFeatureExtraction esp(kFrame, false);
    Frame<float> frame(1, kFrame);
    const int64_t expected[] = {0, 0, 0, 1, 2, 3, 4, 4, 5, 6};  // after 128, 256, … samples
    for (int32_t f = 0; f < 10; ++f) {
        esp.process(frame);
        EXPECT_EQ(esp.analysedFrames(), expected[f]) << f;
    }
    esp.reset();
    EXPECT_EQ(esp.analysedFrames(), 0);
    esp.setBypass(true);
    for (int32_t f = 0; f < 10; ++f) esp.process(frame);
    EXPECT_EQ(esp.analysedFrames(), 0);
}

TEST(EspFeatureExtraction, ABandAtItsBackgroundReportsLessThanItsLevel) {
    // A steady tone: after 110 frames every band sits at its background, so
    // its feature is 20·log10(0.293 × level).
    EspFeatureExtraction esp(kFrame, false);
    std::vector<float> tone(160 * 130 + 400);
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = 0.25f * std::sin(2.0f * 3.14159265f * 2000.0f * n / 16000.0f);
    feed(esp, tone);
    float features[32];
    int32_t count = 0;
    esp.getFeatures(features, &count);
    const float level = esp.latestBands()[8];  // 2 kHz: bin 64, band 8
    EXPECT_NEAR(features[8], 20.0f * std::log10(0.293f * level), 0.05f);
    // Quiet bands never report below 0 dB.
    for (float f : features) EXPECT_GE(f, 0.0f);
}

TEST(EspFeatureExtraction, FewerThan110FramesCountZerosInTheBackground) {
    EspFeatureExtraction esp(kFrame, false);
    std::vector<float> tone(128 * 90);  // 70 analysis frames: the background covers 10 real ones
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = 0.25f * std::sin(2.0f * 3.14159265f * 2000.0f * n / 16000.0f);
    feed(esp, tone);
    ASSERT_EQ(esp.analysedFrames(), 70);
    float features[32];
    int32_t count = 0;
    esp.getFeatures(features, &count);
    const float level = esp.latestBands()[8];
    // background = 10/50 of the level: below 1.5 × background never holds.
    EXPECT_NEAR(features[8], 20.0f * std::log10(level), 0.05f);
}

}  // namespace
