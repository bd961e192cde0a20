// Reports LED figures and room light as metrics, on two independent schedules. LedMetricsReporter
// runs a one-shot style executor task that re-arms itself after each report and reads the device's
// atomics. BrightnessInLuxMetrics owns a periodic power timer whose callback gets the object as
// its context, so both classes stop their schedule in the destructor. Its mutex guards the timer's
// start and stop but is not taken while recording.
#define VANTORUTIL_CALLER_LOG_TAG "Glowd"
#define VANTORUTIL_CALLER_METRICS_PROGRAM "glowctl"
#include "LedMetrics.h"

#include <ujo_log.h>
#include <vantorutil/MetricsWrapper.h>

#include <cstdio>

namespace corvane {
namespace {

constexpr const char* kProgram = "glowctl";
constexpr const char* kLuxTag = "Glowd/AutoBrightnessManagerMetrics";

std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

LedMetricsReporter::LedMetricsReporter(LedDevice* device, std::shared_ptr<util::ScheduledExecutor> executor)
    : device_(device), executor_(std::move(executor)) {}

LedMetricsReporter::~LedMetricsReporter() { stop(); }

// The four values are read one by one, so a frame shown in between can mix figures of two frames
// in one record.
void LedMetricsReporter::report(LedDevice& device) {
    util::MetricsWrapper metrics(kProgram, "LED");
    metrics.addCounter("AverageBrightness", device.lastBrightness());
    metrics.addCounter("AverageRed", device.averageRed());
    metrics.addCounter("AverageGreen", device.averageGreen());
    metrics.addCounter("AverageBlue", device.averageBlue());
}

void LedMetricsReporter::start() {
    if (!executor_ || task_) return;
    // The task restarts itself after each report; it holds itself only weakly.
    auto self = std::make_shared<std::weak_ptr<util::ScheduledExecutor::Task>>();
    // Captured as a plain pointer, so the task never touches the reporter itself; the device has
    // to outlive the task.
    LedDevice* device = device_;
    task_ = executor_->createTask(kInterval, [device, self] {
        report(*device);
        if (auto task = self->lock()) task->restart();
    });
    *self = task_;
}

void LedMetricsReporter::stop() {
    if (!task_) return;
    task_->cancel();
    // Clearing the pointer is what lets a later start() create a new task.
    task_.reset();
}

BrightnessInLuxMetrics::BrightnessInLuxMetrics(std::function<double()> lux, unsigned intervalMinutes)
    : lux_(std::move(lux)), intervalMinutes_(intervalMinutes) {}

BrightnessInLuxMetrics::~BrightnessInLuxMetrics() { stop(); }

bool BrightnessInLuxMetrics::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void BrightnessInLuxMetrics::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    int err = pwr_timer_new(&timer_, kTimerKind, PWR_TIMER_PERIODIC, &BrightnessInLuxMetrics::onExpiry, this);
    if (err != 0) {
        ujoLog_log(0, UJO_LOG_INFO, kLuxTag, "Create timer failed with err(%d)", err);
        return;
    }
    // started_ is set only once both calls succeed. If starting fails, the timer is deleted again,
    // so a later start() can create it afresh and stop() has nothing to undo.
    err = pwr_timer_start(&timer_, periodMs());
    if (err != 0) {
        ujoLog_log(0, UJO_LOG_INFO, kLuxTag, "Start timer failed with err(%d)", err);
        pwr_timer_delete(&timer_);
        return;
    }
    started_ = true;
}

void BrightnessInLuxMetrics::stop() {
    // The lock is held while waiting for a running report. record() does not take it, and lux_
    // must not call start(), stop() or started() on this object, or both sides would wait for each
    // other.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    // Waits for a report running now, so none runs after this.
    pwr_timer_stop_sync(&timer_, 0);
    pwr_timer_delete(&timer_);
    started_ = false;
}

std::string BrightnessInLuxMetrics::counterName(const std::tm& local, unsigned intervalMinutes) {
    // An interval of 0 counts as 1 to avoid dividing by zero. With 30, the time 14:47 gives 47 /
    // 30 * 30 = 30 and the name BrightnessInLux_14_30; intervals of 60 or more give minute 00.
    const int interval = intervalMinutes == 0 ? 1 : static_cast<int>(intervalMinutes);
    return "BrightnessInLux_" + twoDigits(local.tm_hour) + "_" + twoDigits(local.tm_min / interval * interval);
}

void BrightnessInLuxMetrics::record(const std::tm& local) {
    util::MetricsWrapper metrics(kProgram, "AutoBrightnessManager");
    metrics.addCounter(counterName(local, intervalMinutes_), static_cast<int>(lux_()));
    char zone[16] = {};
    std::strftime(zone, sizeof zone, "%Z", &local);
    metrics.addString("TimeZone", zone);
    metrics.addString("Day", twoDigits(local.tm_mday));
    // std::tm counts months from 0 and years from 1900, hence the two additions.
    metrics.addString("Month", twoDigits(local.tm_mon + 1));
    metrics.addString("Year", std::to_string(local.tm_year + 1900));
}

void BrightnessInLuxMetrics::onExpiry(void* context) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    static_cast<BrightnessInLuxMetrics*>(context)->record(local);
}

}  // namespace corvane
