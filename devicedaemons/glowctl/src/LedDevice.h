// The LED ring as glowctl drives it: frames written through the LED HAL
// with the current brightness, and the hardware boot-animation node.
#ifndef GLOWCTL_LED_DEVICE_H
#define GLOWCTL_LED_DEVICE_H

#include <glowctl/AnimationFrame.h>

#include <atomic>
#include <string>

namespace corvane {

class LedDevice {
public:
    static constexpr int kDefaultBrightness = 80;

    // The one device of the process, made on first use; the name is not used.
    static LedDevice* getInstance(const std::string& name);
    virtual ~LedDevice();

    virtual int getNumLeds();
    virtual int getBrightness();
    // The brightness the HAL reports for LED 0; -1 when it cannot.
    virtual int getTrueBrightness();
    // Takes effect with the next frame shown.
    virtual void setBrightness(int brightness);
    virtual void show(const AnimationFrame& frame);
    virtual void setBootAnimation(bool on);

    int lastBrightness() const { return lastBrightness_.load(); }
    int averageRed() const { return averageRed_.load(); }
    int averageGreen() const { return averageGreen_.load(); }
    int averageBlue() const { return averageBlue_.load(); }

protected:
    LedDevice();

private:
    std::atomic<int> brightness_{kDefaultBrightness};
    std::atomic<int> lastBrightness_{0};
    std::atomic<int> averageRed_{0};
    std::atomic<int> averageGreen_{0};
    std::atomic<int> averageBlue_{0};
};

}  // namespace corvane

#endif
