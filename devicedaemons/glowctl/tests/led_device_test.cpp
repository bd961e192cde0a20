// Frames, colours and the LED device, judged from what the LED HAL recorded.
#include <gtest/gtest.h>

#include <port/led/led_recording.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "LedDevice.h"

namespace {

using corvane::AnimationFrame;
using corvane::LedDevice;
using corvane::RGB888;
using port::led::readRecording;

// A 12-LED frame whose LED at position p is (p + 1, 0, 0).
AnimationFrame numbered(uint32_t n = 12) {
    AnimationFrame frame(n);
    for (uint32_t p = 0; p < n; ++p) frame[p].set(static_cast<uint8_t>(p + 1), 0, 0);
    return frame;
}

TEST(AnimationFrame, StartsEmptyAndDark) {
    AnimationFrame frame(4);
    EXPECT_TRUE(frame.isEmpty());
    EXPECT_EQ(frame.getLengthMs(), 0u);
    EXPECT_EQ(frame.getStartTime(), 0);
    EXPECT_EQ(frame.getNoOfLeds(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(static_cast<const AnimationFrame&>(frame)[i].isEmptyLed());
    EXPECT_FALSE(RGB888(0, 0, 1).isEmptyLed());
}

TEST(AnimationFrame, ReadOnlyIndexRotatesByTheBeamOffset) {
    AnimationFrame frame = numbered();
    frame.onBeamIndex(3);
    const AnimationFrame& shown = frame;
    EXPECT_EQ(shown[0].r, 10);  // position 9
    EXPECT_EQ(shown[3].r, 1);   // position 0
    EXPECT_EQ(frame[0].r, 1);   // the writable index is not rotated
    // Offsets beyond the ring and below zero wrap in unsigned arithmetic.
    frame.onBeamIndex(-1);
    EXPECT_EQ(shown[0].r, (0u + 12u + 1u) % 12u + 1u);
    EXPECT_EQ(AnimationFrame(frame).getBeamOffset(), -1);
}

class LedDeviceTest : public ::testing::Test {
protected:
    LedDevice* device() { return LedDevice::getInstance("ring"); }
    port::testing::TempRoot root_{"glow"};
};

TEST_F(LedDeviceTest, ShowWritesRotatedRecordsWithTheBrightness) {
    port::testing::LogCapture log;
    LedDevice* led = device();
    EXPECT_EQ(led, LedDevice::getInstance("other"));
    EXPECT_TRUE(log.contains("openHal invoked : UJO hal initialized, result is 0")) << log.dump();
    EXPECT_TRUE(log.contains("Set default brightness to 80"));
    EXPECT_EQ(led->getNumLeds(), 12);
    EXPECT_EQ(led->getBrightness(), 80);

    AnimationFrame frame = numbered();
    frame.onBeamIndex(3);
    led->show(frame);
    led->setBrightness(40);
    EXPECT_EQ(led->getTrueBrightness(), 80);  // not before the next frame
    EXPECT_EQ(led->lastBrightness(), 80);
    led->show(AnimationFrame(12));
    EXPECT_EQ(led->getTrueBrightness(), 40);

    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].leds.size(), 12u);
    EXPECT_EQ(frames[0].leds[0].red, 10);
    EXPECT_EQ(frames[0].leds[3].red, 1);
    EXPECT_EQ(frames[0].leds[0].state, 1);
    EXPECT_EQ(frames[0].leds[0].brightness, 80);
    // A dark frame is still written with state 1 and the brightness.
    for (const auto& rec : frames[1].leds) {
        EXPECT_EQ(rec.state, 1);
        EXPECT_EQ(rec.brightness, 40);
        EXPECT_EQ(rec.red | rec.green | rec.blue, 0);
    }
    EXPECT_EQ(led->averageRed(), 0);
}

TEST_F(LedDeviceTest, AveragesOfTheLastFrame) {
    AnimationFrame frame(4);
    frame[0].set(100, 7, 1);
    frame[1].set(50, 0, 2);
    device()->show(frame);
    EXPECT_EQ(device()->averageRed(), 37);
    EXPECT_EQ(device()->averageGreen(), 1);
    EXPECT_EQ(device()->averageBlue(), 0);
}

TEST_F(LedDeviceTest, FailingCountGivesNoLeds) {
    root_.writeFile("/data/ledhal/num_leds", "x");
    port::testing::LogCapture log;
    LedDevice* led = device();
    EXPECT_EQ(led->getNumLeds(), 0);
    EXPECT_TRUE(log.contains("UJO hal could not get number of LEDs, -1")) << log.dump();
    EXPECT_EQ(led->getTrueBrightness(), -1);
    EXPECT_TRUE(log.contains("UJO hal could not get true brightness, -1"));
}

TEST_F(LedDeviceTest, BootAnimationNodeGetsOneDigitAndANewline) {
    const std::string node = root_.path() + "/sys/bus/i2c/devices/0-003f/boot_animation";
    device()->setBootAnimation(true);  // no node: nothing happens
    EXPECT_NE(::access(node.c_str(), F_OK), 0);
    root_.writeFile("/sys/bus/i2c/devices/0-003f/boot_animation", "");
    device()->setBootAnimation(true);
    std::stringstream text;
    text << std::ifstream(node).rdbuf();
    EXPECT_EQ(text.str(), "1\n");
    device()->setBootAnimation(false);
    std::stringstream off;
    off << std::ifstream(node).rdbuf();
    EXPECT_EQ(off.str(), "0\n");
}

}  // namespace
