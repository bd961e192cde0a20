// The ambient-light engine over the scripted light sensor: bounds, filter
// and curve.
#include <gtest/gtest.h>

#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "AmbientEngine.h"

namespace {

using corvane::AmbientEngine;
using corvane::AmbientEngineConfig;
using corvane::AmbientLightSensor;
using corvane::FilterEma;

AmbientEngineConfig glowctlConfig() { return AmbientEngineConfig(3, 20, 100, 0, 100); }

void expectError(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(AmbientEngineConfigTest, ValuesOutsideTheirRangeAreRefused) {
    const std::string prefix = "Ambient Light Engine Config: ";
    AmbientEngineConfig config = glowctlConfig();
    expectError([&] { config.setSampleRate(0); }, prefix + "sampleRate out of bound");
    expectError([&] { config.setSampleRate(41); }, prefix + "sampleRate out of bound");
    expectError([&] { config.setResponseTime(0); }, prefix + "ResponseTime out of bound");
    expectError([&] { config.setResponseTime(61); }, prefix + "ResponseTime out of bound");
    expectError([&] { config.setBrightnessCap(101); }, prefix + "brightnessCap out of bound");
    expectError([&] { config.setLuxCapMin(401); }, prefix + "luxCapMin out of bound");
    expectError([&] { config.setLuxCapMax(401); }, prefix + "luxCapMax out of bound");
    EXPECT_NO_THROW(config.setBrightnessCap(0));
    EXPECT_NO_THROW(config.setLuxCapMin(0));
    EXPECT_NO_THROW(config.setLuxCapMax(0));
    EXPECT_NO_THROW(config.setSampleRate(40));
    EXPECT_NO_THROW(config.setResponseTime(60));
}

TEST(FilterEmaTest, AlphaFromResponseAndRate) {
    FilterEma filter;
    filter.configure(3, 1);
    EXPECT_NEAR(filter.alpha(), 0.785, 0.001);
    port::testing::LogCapture log;
    expectError([&] { filter.configure(0, 20); }, "FilterEma cannot have 0 responseSecs or 0 sampleRateHz");
    EXPECT_TRUE(log.contains("FilterEma cannot have 0 responseSecs or 0 sampleRateHz"));
    // 99 % of a step after responseSecs seconds of samples.
    filter.configure(3, 20);
    double state = 0;
    for (int i = 0; i < 60; ++i) state = filter.sample(100.0);
    EXPECT_NEAR(state, 99.0, 1e-9);
}

class AmbientEngineTest : public ::testing::Test {
protected:
    void script(const std::string& text) { root_.writeFile("/data/alshal/lux", text); }
    port::testing::TempRoot root_{"ambient"};
};

TEST_F(AmbientEngineTest, CurveFromDarknessToTheSensorsMaximum) {
    script("0 0 400\n");
    AmbientEngine engine(glowctlConfig(), AmbientLightSensor::get());
    EXPECT_TRUE(engine.sensorOpen());
    EXPECT_EQ(engine.config().luxCapMax(), 400u);
    EXPECT_DOUBLE_EQ(engine.brightness(), 0.005);  // never 0
    script("400 0 400\n");
    double b = 0;
    for (int i = 0; i < 200; ++i) b = engine.brightness();
    EXPECT_NEAR(b, 0.999, 1e-6);
    EXPECT_DOUBLE_EQ(engine.lux(), 400);
}

TEST_F(AmbientEngineTest, ReadingsAboveTheMaximumCountAsTheMaximum) {
    script("400 0 400\n");
    double atMax = 0;
    {
        AmbientEngine engine(glowctlConfig(), AmbientLightSensor::get());
        atMax = engine.brightness();
    }
    script("5000 0 400\n");
    AmbientEngine engine(glowctlConfig(), AmbientLightSensor::get());
    EXPECT_DOUBLE_EQ(engine.brightness(), atMax);
}

TEST_F(AmbientEngineTest, FilterRateChangesKeepTheConfiguredRate) {
    script("100 0 400\n");
    AmbientEngine engine(glowctlConfig(), AmbientLightSensor::get());
    engine.setFilterRate(1);
    EXPECT_NEAR(engine.filterAlpha(), 0.785, 0.001);
    EXPECT_EQ(engine.sampleRate(), 20u);
    EXPECT_EQ(engine.responseTime(), 3u);
}

TEST_F(AmbientEngineTest, UnusableSensorRangesAreRefused) {
    script("5 50 50\n");  // minimum equal to maximum
    expectError([] { AmbientEngine(glowctlConfig(), AmbientLightSensor::get()); },
                "Ambient Light Engine Config: empty lux range");
    script("5 0 1000\n");
    expectError([] { AmbientEngine(glowctlConfig(), AmbientLightSensor::get()); },
                "Ambient Light Engine Config: luxCapMax out of bound");
}

TEST_F(AmbientEngineTest, SensorClosesWithItsLastUser) {
    script("1 0 10\n");
    auto first = AmbientLightSensor::get();
    auto second = AmbientLightSensor::get();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->opened());
    EXPECT_DOUBLE_EQ(first->maxLux(), 10);
    first.reset();
    second.reset();
    auto again = AmbientLightSensor::get();
    EXPECT_TRUE(again->opened());
    ::unlink(root_.at("/data/alshal/lux").c_str());
    again.reset();
    auto closed = AmbientLightSensor::get();
    EXPECT_FALSE(closed->opened());  // no script: the HAL does not open
    EXPECT_DOUBLE_EQ(closed->lux(), 0.0);
}

}  // namespace
