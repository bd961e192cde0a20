// Moves the LED brightness smoothly toward what the room light asks for.
#ifndef GLOWCTL_AUTO_BRIGHTNESS_MANAGER_H
#define GLOWCTL_AUTO_BRIGHTNESS_MANAGER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "AmbientEngine.h"
#include "LedMetrics.h"

namespace corvane {

class AutoBrightnessManager {
public:
    // Waits out one sampling period (it may return early); the default waits
    // on the steady clock until the period passed or the manager stops. A
    // test hands one of its own and says when periods pass.
    using PeriodWait = std::function<void(std::chrono::microseconds period)>;

    // `setBrightness` is the controller's brightness operation (percent).
    // Without a usable light sensor the manager never starts.
    AutoBrightnessManager(std::function<void(int)> setBrightness, const AmbientEngineConfig& config,
                          PeriodWait periodWait = nullptr);
    virtual ~AutoBrightnessManager();

    virtual void start();
    virtual void stop();

    // The next brightness toward `target`: at most one largest step away,
    // half of it when rising toward a target below 0.2.
    static double limitStep(double target, double current, unsigned sampleRate, unsigned responseTime);
    // Sampling at the configured rate (true) or once a second (false).
    bool fastMode() const { return fast_.load(); }
    // The room-light metric, running while the manager runs (null without a sensor).
    const BrightnessInLuxMetrics* luxMetrics() const { return luxMetrics_.get(); }

private:
    void run();
    // Waits one period; false when stopped meanwhile.
    bool pause(std::chrono::microseconds period);

    std::function<void(int)> setBrightness_;
    PeriodWait periodWait_;
    std::unique_ptr<AmbientEngine> engine_;
    std::unique_ptr<BrightnessInLuxMetrics> luxMetrics_;
    std::atomic<bool> running_{false};
    std::atomic<bool> fast_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace corvane

#endif
