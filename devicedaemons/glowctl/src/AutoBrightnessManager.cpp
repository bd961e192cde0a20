#include "AutoBrightnessManager.h"

#include <ujo_log.h>

#include <cmath>
#include <stdexcept>

namespace corvane {
namespace {

constexpr const char* kTag = "Glowd/AutoBrightnessManager";
constexpr double kSettled = 0.005;
constexpr double kLowTarget = 0.2;
constexpr long kMicrosPerSecond = 1000000;
constexpr int kPercent = 100;

void debug(const char* text) { ujoLog_log(0, UJO_LOG_DEBUG, kTag, "%s", text); }

}  // namespace

AutoBrightnessManager::AutoBrightnessManager(std::function<void(int)> setBrightness, const AmbientEngineConfig& config,
                                             PeriodWait periodWait)
    : setBrightness_(std::move(setBrightness)), periodWait_(std::move(periodWait)) {
    try {
        engine_ = std::make_unique<AmbientEngine>(config, AmbientLightSensor::get());
        luxMetrics_ = std::make_unique<BrightnessInLuxMetrics>([this] { return engine_->lux(); });
    } catch (const std::runtime_error& error) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "No automatic brightness: %s", error.what());
    }
}

AutoBrightnessManager::~AutoBrightnessManager() {
    stop();
    luxMetrics_.reset();
    engine_.reset();
}

void AutoBrightnessManager::start() {
    if (thread_.joinable() || !engine_ || !engine_->sensorOpen()) {
        debug("Auto brightness service has already been running or cannot get started.");
        return;
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    luxMetrics_->start();
    debug("Auto brightness service starts running");
}

void AutoBrightnessManager::stop() {
    if (!thread_.joinable()) {
        debug("Auto brightness service has already stopped running");
        return;
    }
    luxMetrics_->stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    thread_.join();
    debug("Auto brightness service stops running");
}

double AutoBrightnessManager::limitStep(double target, double current, unsigned sampleRate, unsigned responseTime) {
    double step = 1.0 / (static_cast<double>(sampleRate) * responseTime);
    const bool rising = target > current;
    if (rising && target < kLowTarget) step /= 2;
    if (std::fabs(target - current) <= step) return target;
    return rising ? current + step : current - step;
}

bool AutoBrightnessManager::pause(std::chrono::microseconds period) {
    if (periodWait_) {
        periodWait_(period);
        return running_.load();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, period, [this] { return !running_.load(); });
}

void AutoBrightnessManager::run() {
    const unsigned rate = engine_->sampleRate();
    const auto fastPeriod = std::chrono::microseconds(kMicrosPerSecond / rate);
    const auto slowPeriod = std::chrono::microseconds(kMicrosPerSecond);
    auto period = fastPeriod;
    fast_ = true;
    double current = 1.0;
    while (running_) {
        const double target = engine_->brightness();
        const bool away = std::fabs(target - current) > kSettled;
        if (away && fast_) {
            current = limitStep(target, current, rate, engine_->responseTime());
            setBrightness_(static_cast<int>(current * kPercent));
            if (!pause(period)) return;
        } else if (away) {
            fast_ = true;
            engine_->setFilterRate(rate);
            period = fastPeriod;
        } else if (fast_) {
            fast_ = false;
            engine_->setFilterRate(1);
            period = slowPeriod;
        } else if (!pause(period)) {
            return;
        }
    }
}

}  // namespace corvane
