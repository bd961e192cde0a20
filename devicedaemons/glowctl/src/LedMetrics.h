// The LED metrics: every 2 minutes the ring's brightness and average
// colours ("LED"), and while automatic brightness runs, every 30 minutes the
// room light in lux ("AutoBrightnessManager"), on a timer that also fires
// while the device sleeps.
#ifndef GLOWCTL_LED_METRICS_H
#define GLOWCTL_LED_METRICS_H

#include <pwr_timer.h>
#include <vantorutil/ScheduledExecutor.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "LedDevice.h"

namespace corvane {

class LedMetricsReporter {
public:
    static constexpr std::chrono::milliseconds kInterval{120000};

    LedMetricsReporter(LedDevice* device, std::shared_ptr<util::ScheduledExecutor> executor);
    ~LedMetricsReporter();
    LedMetricsReporter(const LedMetricsReporter&) = delete;
    LedMetricsReporter& operator=(const LedMetricsReporter&) = delete;

    void start();
    void stop();
    // The periodic task (null before start or when the executor refused it).
    std::shared_ptr<util::ScheduledExecutor::Task> task() const { return task_; }
    // One "LED" record of the device's last frame.
    static void report(LedDevice& device);

private:
    LedDevice* device_;
    std::shared_ptr<util::ScheduledExecutor> executor_;
    std::shared_ptr<util::ScheduledExecutor::Task> task_;
};

class BrightnessInLuxMetrics {
public:
    static constexpr unsigned kIntervalMinutes = 30;
    static constexpr int kTimerKind = 4;

    // `lux` reads the room light now.
    explicit BrightnessInLuxMetrics(std::function<double()> lux, unsigned intervalMinutes = kIntervalMinutes);
    ~BrightnessInLuxMetrics();
    BrightnessInLuxMetrics(const BrightnessInLuxMetrics&) = delete;
    BrightnessInLuxMetrics& operator=(const BrightnessInLuxMetrics&) = delete;

    void start();
    void stop();
    bool started() const;
    uint64_t periodMs() const { return static_cast<uint64_t>(intervalMinutes_) * 60000u; }
    // One record for the given local time.
    void record(const std::tm& local);
    // "BrightnessInLux_HH_MM", the minute rounded down to the interval.
    static std::string counterName(const std::tm& local, unsigned intervalMinutes);

private:
    static void onExpiry(void* context);

    std::function<double()> lux_;
    const unsigned intervalMinutes_;
    mutable std::mutex mutex_;
    pwr_timer_struct timer_{};
    bool started_ = false;
};

}  // namespace corvane

#endif
