// The LED HAL's recording and settings, the light sensor's script, and the
// viewer reading a recording.
#include <gtest/gtest.h>

#include <port/testing/child.h>
#include <port/testing/eventually.h>
#include <port/testing/temp_root.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "port/led/led_recording.h"
#include "ujohal_als.h"
#include "ujohal_led.h"

namespace {

using port::led::readRecording;

class LedHal : public port::testing::PortRootTest {
protected:
    void TearDown() override {
        ujoLedHal_close();
        PortRootTest::TearDown();
    }
    std::string host(const std::string& devicePath) { return root_ + devicePath; }
    void write(const std::string& devicePath, const std::string& text) {
        FILE* f = std::fopen(host(devicePath).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

TEST_F(LedHal, EveryFrameIsRecordedInOrderWithItsTime) {
    ASSERT_EQ(ujoLedHal_open(), 0);
    uint8_t count = 0;
    ASSERT_EQ(ujoLedHal_getNumLeds(&count), 0);
    EXPECT_EQ(count, 12);
    ujoLedHal_state_t state{9, 9, 9, 9, 9};
    ASSERT_EQ(ujoLedHal_getState(0, &state), 0);
    EXPECT_EQ(state.brightness, 0);

    ujoLedHal_state_t first[2] = {{1, 80, 255, 0, 0}, {1, 80, 0, 0, 0}};
    ujoLedHal_state_t second[1] = {{1, 40, 1, 2, 3}};
    ASSERT_EQ(ujoLedHal_setMultiState(first, 2), 0);
    ASSERT_EQ(ujoLedHal_setMultiState(second, 1), 0);
    ASSERT_EQ(ujoLedHal_getState(0, &state), 0);
    EXPECT_EQ(state.brightness, 40);
    EXPECT_EQ(state.blue, 3);

    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].leds.size(), 2u);
    EXPECT_EQ(frames[0].leds[0].red, 255);
    EXPECT_EQ(frames[0].leds[1].state, 1);
    EXPECT_EQ(frames[1].leds[0].green, 2);
    EXPECT_LE(frames[0].timeNs, frames[1].timeNs);

    EXPECT_EQ(ujoLedHal_close(), 0);
    EXPECT_EQ(ujoLedHal_close(), -1);
    EXPECT_EQ(ujoLedHal_setMultiState(second, 1), -1);
}

TEST_F(LedHal, CountSettingAndItsFailures) {
    struct Case {
        const char* text;
        int result;
        int count;
    };
    ::mkdir(host("/data").c_str(), 0755);
    ::mkdir(host("/data/ledhal").c_str(), 0755);
    for (const Case& c : {Case{"8\n", 0, 8}, Case{"255", 0, 255}, Case{"0", -1, 0}, Case{"256", -1, 0},
                          Case{"eight", -1, 0}, Case{"8 9", -1, 0}}) {
        SCOPED_TRACE(c.text);
        write("/data/ledhal/num_leds", c.text);
        uint8_t count = 0;
        EXPECT_EQ(ujoLedHal_getNumLeds(&count), c.result);
        if (c.result == 0) {
            EXPECT_EQ(count, c.count);
        }
    }
    write("/data/ledhal/num_leds", "8");
    EXPECT_EQ(ujoLedHal_setParams(7, 1), 0);
    EXPECT_EQ(ujoLedHal_setParams(8, 1), -1);
    ujoLedHal_state_t state;
    EXPECT_EQ(ujoLedHal_getState(8, &state), -1);
}

TEST_F(LedHal, HoldFileStallsTheWriterUntilLifted) {
    ASSERT_EQ(ujoLedHal_open(), 0);
    write("/data/ledhal/hold", "");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ujoLedHal_state_t one{1, 80, 1, 1, 1};
        ujoLedHal_setMultiState(&one, 1);
        done = true;
    });
    // Once the writer is seen waiting for the hold, it cannot have written
    // or returned: the hold is still there.
    EXPECT_TRUE(port::testing::eventually([] { return port::led::heldWriters() == 1; }));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(readRecording().empty());
    ::unlink(host("/data/ledhal/hold").c_str());
    writer.join();
    EXPECT_EQ(readRecording().size(), 1u);
}

TEST_F(LedHal, RecordingCutShortKeepsTheWholeEntries) {
    const uint8_t bytes[] = {5, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 10, 20, 30,  // one LED
                             6, 0, 0, 0, 0, 0, 0, 0, 2, 1, 80, 1};          // cut short
    const auto frames = port::led::decodeRecording(bytes, sizeof bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].timeNs, 5);
    EXPECT_EQ(frames[0].leds[0].blue, 30);
}

TEST_F(LedHal, ViewerShowsEachFrame) {
    ASSERT_EQ(ujoLedHal_open(), 0);
    ujoLedHal_state_t leds[2] = {{1, 80, 255, 0, 0}, {0, 0, 0, 0, 0}};
    ASSERT_EQ(ujoLedHal_setMultiState(leds, 2), 0);
    ASSERT_EQ(ujoLedHal_setMultiState(leds, 1), 0);
    auto result = port::testing::runProgram(LEDVIEW, {});
    EXPECT_EQ(result.code, 0);
    size_t lines = 0;
    for (char c : result.output) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << result.output;
    EXPECT_NE(result.output.find("\x1b[38;2;255;0;0m"), std::string::npos);
    EXPECT_EQ(port::testing::runProgram(LEDVIEW, {root_ + "/none"}).code, 1);
}

class LightSensor : public LedHal {};

TEST_F(LightSensor, ReadsTheScriptAnewEachTime) {
    double value = -1;
    EXPECT_EQ(ujoAmbientLightSensorHal_open(), -1);  // no script yet
    EXPECT_EQ(ujoAmbientLightSensorHal_getLux(&value), -1);
    ::mkdir(host("/data").c_str(), 0755);
    ::mkdir(host("/data/alshal").c_str(), 0755);
    write("/data/alshal/lux", "12.5 0 400\n");
    ASSERT_EQ(ujoAmbientLightSensorHal_open(), 0);
    ASSERT_EQ(ujoAmbientLightSensorHal_getLux(&value), 0);
    EXPECT_DOUBLE_EQ(value, 12.5);
    ASSERT_EQ(ujoAmbientLightSensorHal_getMaxLux(&value), 0);
    EXPECT_DOUBLE_EQ(value, 400);
    write("/data/alshal/lux", "300 1 400\n");
    ASSERT_EQ(ujoAmbientLightSensorHal_getLux(&value), 0);
    EXPECT_DOUBLE_EQ(value, 300);
    ASSERT_EQ(ujoAmbientLightSensorHal_getMinLux(&value), 0);
    EXPECT_DOUBLE_EQ(value, 1);
    write("/data/alshal/lux", "bright");
    value = 7;
    EXPECT_EQ(ujoAmbientLightSensorHal_getLux(&value), -1);
    EXPECT_DOUBLE_EQ(value, 7);
    EXPECT_EQ(ujoAmbientLightSensorHal_close(), 0);
    EXPECT_EQ(ujoAmbientLightSensorHal_getLux(&value), -1);
}

}  // namespace
