/*
 * Sends animation frames to the LEDs through the UJO LED HAL and remembers figures about the last
 * one. setBrightness() only stores a number; show() picks it up, writes it with every colour in
 * one HAL call and stores the averages that the metrics code reads later. Those values are
 * atomics, so the setter, the thread showing frames and the metrics task share them without a
 * lock.
 */
#include "LedDevice.h"

#include <android/log.h>
#include <port/port_path.h>
#include <ujohal_led.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kTag = "Glowd/hw/LedDevice";
constexpr const char* kBootAnimationNode = "/sys/bus/i2c/devices/0-003f/boot_animation";
constexpr uint32_t kLedParam = 1;
constexpr uint8_t kLedOn = 1;

}  // namespace

// The mutex covers both the check and the creation, so two first callers cannot each open the HAL.
LedDevice* LedDevice::getInstance(const std::string&) {
    static std::mutex mutex;
    static LedDevice* device = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // Made once and kept for the life of the process.
    if (!device) device = new LedDevice();
    return device;
}

LedDevice::LedDevice() {
    const int status = ujoLedHal_open();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "openHal invoked : UJO hal initialized, result is %d", status);
    // Within the constructor this virtual call runs LedDevice's own version, even when a subclass
    // is being built. A failed query gives 0, and then no LED gets its parameter.
    const int count = getNumLeds();
    for (int i = 0; i < count; ++i) ujoLedHal_setParams(static_cast<uint8_t>(i), kLedParam);
    if (status != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to open UJO Hal");
    __android_log_print(ANDROID_LOG_INFO, kTag, "Set default brightness to %d", kDefaultBrightness);
}

LedDevice::~LedDevice() {
    const int status = ujoLedHal_close();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "closeHal API invoked : status %d", status);
    if (status != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "Closing UJO led hal failed");
}

int LedDevice::getNumLeds() {
    uint8_t count = 0;
    const int status = ujoLedHal_getNumLeds(&count);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "UJO hal could not get number of LEDs, %d", status);
        return 0;
    }
    return count;
}

int LedDevice::getBrightness() { return brightness_.load(); }

int LedDevice::getTrueBrightness() {
    ujoLedHal_state_t state{};
    const int status = ujoLedHal_getState(0, &state);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "UJO hal could not get true brightness, %d", status);
        return -1;
    }
    return state.brightness;
}

void LedDevice::setBrightness(int brightness) { brightness_.store(brightness); }

void LedDevice::show(const AnimationFrame& frame) {
    const uint32_t n = frame.getNoOfLeds();
    // Read once, so that all LEDs of this frame and lastBrightness() agree even if setBrightness()
    // runs meanwhile.
    const int brightness = brightness_.load();
    lastBrightness_.store(brightness);
    std::vector<ujoLedHal_state_t> records(n);
    long red = 0, green = 0, blue = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RGB888& colour = frame[i];
        records[i] = {kLedOn, static_cast<uint8_t>(brightness), colour.r, colour.g, colour.b};
        red += colour.r;
        green += colour.g;
        blue += colour.b;
    }
    // An empty frame would divide by zero, so it leaves the previous averages in place. Otherwise
    // the fraction is dropped: reds of 255, 0 and 1 sum to 256 and average 85.
    if (n != 0) {
        averageRed_.store(static_cast<int>(red / n));
        averageGreen_.store(static_cast<int>(green / n));
        averageBlue_.store(static_cast<int>(blue / n));
    }
    const int status = ujoLedHal_setMultiState(records.data(), static_cast<uint8_t>(n));
    if (status != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "UJO hal could not multi-set LEDs, %d", status);
}

void LedDevice::setBootAnimation(bool on) {
    FILE* node = std::fopen(port::path(kBootAnimationNode).c_str(), "w");
    // When the node cannot be opened the request is dropped without a log line.
    if (!node) return;
    std::fputs(on ? "1\n" : "0\n", node);
    std::fflush(node);
    std::fclose(node);
}

}  // namespace corvane
