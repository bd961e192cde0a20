// The output controllers: use-case mappings, the normalised level window,
// the battery-driven limiter threshold and its curves, and the microphone
// occlusion fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "port/testing/log_capture.h"
#include "voxdsp/output_controllers.h"

namespace {

using voxdsp::BatteryLevelHandler;
using voxdsp::ChannelMapper;
using voxdsp::ConfBatteryLevelHandler;
using voxdsp::ConfChannelMapper;
using voxdsp::ConfInterpolationCurve;
using voxdsp::ConfMicOcclusionDetector;
using voxdsp::Frame;
using voxdsp::MchLimiter;
using voxdsp::MicOcclusionFallback;
using voxdsp::NormalizedLevelReporter;

TEST(ChannelMapper, SelectsUseCaseMappings) {
    ConfChannelMapper r;
    r.numInputChannels = 2;
    r.numOutputChannels = 2;
    r.useCaseGains.resize(5);
    for (int32_t u = 0; u < 5; ++u) {
        r.useCaseGains[u].resize(4, 16);
        // Every gain encodes its place as ten times the use case plus the index, so 41 can only be
        // entry 1 of use case 4.
        for (int32_t i = 0; i < 4; ++i) r.useCaseGains[u][i] = static_cast<float>(10 * u + i);
    }
    ChannelMapper mapper(r);
    mapper.SetMapper(0);
    EXPECT_EQ(mapper.mapping()[3], 3.0f);
    mapper.SetMapper(4);
    EXPECT_EQ(mapper.mapping()[1], 41.0f);
    port::testing::LogCapture log;
    // Five mappings make 0 … 4 valid. A number past the end is logged and refused, and the mapping
    // chosen before stays in force, as the checks below show.
    mapper.SetMapper(5);
    EXPECT_TRUE(log.contains("void ChannelMapper::SetMapper(enum deviceUseCaseMap) wrong device set 5!!"))
        << log.dump();
    EXPECT_EQ(mapper.useCase(), 4);
    EXPECT_EQ(mapper.mapping()[1], 41.0f);
}

void feed(NormalizedLevelReporter &reporter, float amplitude, int32_t frames) {
    Frame<float> frame(1, 128);
    // Alternating signs at a constant magnitude make the rms equal to the amplitude. Four such
    // frames of 128 samples fill one measuring block of 512.
    for (int32_t i = 0; i < 128; ++i) frame.at(0, i) = (i % 2 ? amplitude : -amplitude);
    for (int32_t f = 0; f < frames; ++f) reporter.process(frame);
}

TEST(NormalizedLevelReporter, TheWindowFollowsTheLevel) {
    NormalizedLevelReporter reporter(false, 128);
    EXPECT_EQ(reporter.normalizedLevel(), 0.0f);
    feed(reporter, 100.0f / 32768.0f, 4);  // rms 100: the floor
    EXPECT_NEAR(reporter.normalizedLevel(), 0.0f, 1e-6f);
    // The window is 150 wide and starts at 100, so an rms of 175 reads (175 − 100) / 150 = 0.5.
    feed(reporter, 175.0f / 32768.0f, 4);
    EXPECT_NEAR(reporter.normalizedLevel(), 0.5f, 1e-3f);
    feed(reporter, 1000.0f / 32768.0f, 4);  // > floor + 150: the window moves up
    EXPECT_NEAR(reporter.normalizedLevel(), 1.0f, 1e-6f);
    feed(reporter, 900.0f / 32768.0f, 4);
    // The jump to 1000 left the window at 850 … 1000, so 900 reads 50 / 150, about 0.33.
    EXPECT_NEAR(reporter.normalizedLevel(), (900.0f - 850.0f) / 150.0f, 1e-3f);
    feed(reporter, 10.0f / 32768.0f, 4);  // below the floor: reads 0
    EXPECT_NEAR(reporter.normalizedLevel(), 0.0f, 1e-6f);
    // Three frames are not a block of 512: nothing new is reported.
    feed(reporter, 1000.0f / 32768.0f, 3);
    EXPECT_NEAR(reporter.normalizedLevel(), 0.0f, 1e-6f);
    // The reporting side reads while frames arrive.
    std::thread reader([&reporter] {
        // Which level the reader meets depends on timing, so only the upper bound is checked.
        for (int i = 0; i < 1000; ++i) EXPECT_LE(reporter.normalizedLevel(), 1.0f);
    });
    feed(reporter, 500.0f / 32768.0f, 400);
    // The thread holds a reference to the reporter and must be joined before either goes out of
    // scope.
    reader.join();
    NormalizedLevelReporter off(true, 128);
    // An rms of 16384 would read 1 on a working reporter; the disabled one stays at 0.
    feed(off, 0.5f, 8);
    EXPECT_EQ(off.normalizedLevel(), 0.0f);
}

std::shared_ptr<ConfInterpolationCurve> curve(int32_t type, std::initializer_list<float> xs,
                                              std::initializer_list<float> ys) {
    auto c = std::make_shared<ConfInterpolationCurve>();
    c->type = type;
    c->numPoints = static_cast<int32_t>(xs.size());
    // Both arrays take their size from xs, so ys must not have more values than xs.
    c->inputs.resize(c->numPoints, 16);
    c->outputs.resize(c->numPoints, 16);
    int32_t i = 0;
    for (float x : xs) c->inputs[i++] = x;
    i = 0;
    for (float y : ys) c->outputs[i++] = y;
    return c;
}

TEST(BatteryLevelHandler, CurvesMoveTheLimiterThreshold) {
    const auto linear = curve(voxdsp::kInterpolationLinear, {0, 20, 100}, {-6, -2, 0});
    // Halfway between 0 and 20 the output is halfway between −6 and −2.
    EXPECT_FLOAT_EQ(BatteryLevelHandler::evaluate(*linear, 10), -4.0f);
    EXPECT_EQ(BatteryLevelHandler::evaluate(*linear, 100), 0.0f);  // at the last breakpoint
    // Below the first breakpoint the result is 0, not the first output of −6.
    EXPECT_EQ(BatteryLevelHandler::evaluate(*linear, -5), 0.0f);
    // A step curve holds the output of the last breakpoint reached: 10 still gives −6, 20 already
    // gives −3, and 80 lies past the end and keeps −1.
    const auto step = curve(voxdsp::kInterpolationStep, {0, 20, 50}, {-6, -3, -1});
    EXPECT_EQ(BatteryLevelHandler::evaluate(*step, 10), -6.0f);
    EXPECT_EQ(BatteryLevelHandler::evaluate(*step, 20), -3.0f);
    EXPECT_EQ(BatteryLevelHandler::evaluate(*step, 80), -1.0f);
    // An unknown type gives 0 although both outputs are 5.
    auto other = curve(9, {0, 1}, {5, 5});
    EXPECT_EQ(BatteryLevelHandler::evaluate(*other, 0.5f), 0.0f);

    MchLimiter limiter(2, 480, 48000, 0);
    // Set before the handler is built, because the handler takes the limiter's threshold at that
    // moment as its base.
    limiter.setThreshold_dB(-1.0f);
    ConfBatteryLevelHandler record;
    record.levelToThreshold = linear;
    BatteryLevelHandler handler(record, &limiter);
    EXPECT_NEAR(handler.baseDb(), -1.0f, 1e-5f);
    port::testing::LogCapture log;
    handler.onBatteryLevelChanged(10.0f);
    // The curve's output is added to the base: −1 + (−4) = −5 dB. The limiter keeps its threshold
    // as a linear amplitude, hence the conversion.
    EXPECT_NEAR(20.0f * std::log10(limiter.threshold()), -5.0f, 1e-4f);
    EXPECT_TRUE(log.contains("Adjusting full-band limiter's thresh to -5.00 dB")) << log.dump();
    log.clear();
    // The same level again leads to the same threshold, which is logged but not applied to the
    // limiter a second time.
    handler.onBatteryLevelChanged(10.0f);
    EXPECT_TRUE(log.contains("limThreshdB = -5.00 dB")) << log.dump();
    EXPECT_FALSE(log.contains("Adjusting")) << log.dump();
    // Without a limiter the handler still accepts level changes, and its threshold stays at 0 dB.
    BatteryLevelHandler none(record, nullptr);
    none.onBatteryLevelChanged(10.0f);
    EXPECT_EQ(none.thresholdDb(), 0.0f);
}

TEST(MicOcclusionFallback, RoutesTheChosenMicrophoneWhileActive) {
    ConfMicOcclusionDetector r;
    MicOcclusionFallback off(r);
    EXPECT_FALSE(off.enabled());
    r.enableAOD = true;
    MicOcclusionFallback fallback(r);
    EXPECT_TRUE(fallback.enabled());
    std::mutex lock;
    Frame<float> processed(3, 16), out(1, 16);
    // Only channel 2 carries a signal, a ramp equal to the sample index, so a 5 at sample 5 proves
    // both the channel and the position.
    for (int32_t i = 0; i < 16; ++i) processed.at(2, i) = static_cast<float>(i);
    fallback.microphone = 2;
    fallback.apply(processed, out, lock);
    EXPECT_EQ(out.at(0, 5), 0.0f);  // not active
    fallback.active = true;
    fallback.apply(processed, out, lock);
    EXPECT_EQ(out.at(0, 5), 5.0f);
    // Valid microphones are 0 … 2 here. An index past the channel count is reported in the log
    // instead of being routed.
    fallback.microphone = 7;
    port::testing::LogCapture log;
    fallback.apply(processed, out, lock);
    EXPECT_TRUE(log.contains("microphone 7 of 3 channels cannot be routed")) << log.dump();
}

}  // namespace
