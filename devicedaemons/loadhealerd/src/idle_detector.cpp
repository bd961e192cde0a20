/*
 * Reboots the device at a suitable moment after a critical condition. execute subscribes to idle
 * changes, publishes the uptime and enters a loop that checks the uptime, the override limit and
 * the idle flag, pausing between passes. The event callback does no more than set that flag, so a
 * change takes effect on the loop's next pass. A signal on the descriptor ends the wait without a
 * reboot. Clock and sleep are passed in, so both can be replaced.
 */
#include "loadhealerd/idle_detector.h"

#include <cutils/properties.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vantorutil/VipcPayload.h>
#include <vantorutil/VipcWrapper.h>

#include <chrono>
#include <thread>
#include <utility>

#include "loadhealerd/log.h"
#include "loadhealerd/vipc_names.h"

namespace loadhealerd {
namespace {

constexpr const char *kClass = "IdleDetector";
constexpr const char *kSource = "IdleDetector";
// Passes 0, 10, 20 and so on are logged; with a 30 second interval that is roughly every 300
// seconds.
constexpr uint64_t kHeartbeatPasses = 10;

}  // namespace

uint32_t uptimeSeconds() {
    struct sysinfo info {};
    // A failed call reads as uptime 0. That is below any minimum uptime taken from the config
    // file, which is at least 1, so the loop treats it as too early to act.
    if (sysinfo(&info) != 0) return 0;
    return static_cast<uint32_t>(info.uptime);
}

void sleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

IdleDetector::IdleDetector(LoadHealerD *config, int signalFd, UptimeSource uptime, Sleeper sleeper)
    : config_(config), signalFd_(signalFd), metric_(name_), uptime_(std::move(uptime)), sleeper_(std::move(sleeper)) {}

IdleDetector::~IdleDetector() {
    // The callback holds a raw pointer to this object, so the subscription must not outlive it.
    if (vipcWrapper_) vipcWrapper_->unsubscribe(kVoiceClientService, kIdleChangedEvent);
}

bool IdleDetector::initialize() {
    vipcWrapper_ = corvane::util::VipcWrapper::getInstance(kOwnService);
    if (!vipcWrapper_) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Failed to open VIPC handle, name=%s", name_.c_str());
        return false;
    }
    if (!vipcWrapper_->subscribe(kVoiceClientService, kIdleChangedEvent, &IdleDetector::onEvent, this)) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "vipcSubscribeFailed=%s", kIdleChangedEvent);
        // With the handle cleared, the destructor does not try to unsubscribe.
        vipcWrapper_.reset();
        return false;
    }
    return true;
}

void IdleDetector::onEvent(const std::string &eventName, corvane::util::VipcPayload &payload, void *userData) {
    const char *f = "operator()";
    if (userData == nullptr) {
        LH_LOG(UJO_LOG_DEBUG, kClass, f, "Called callback with null pointer, eventName=%s", eventName.c_str());
        return;
    }
    if (eventName != kIdleChangedEvent) {
        LH_LOG(UJO_LOG_WARNING, kClass, f, "Called vipc callback with unrecognized event, eventName=%s",
               eventName.c_str());
        return;
    }
    // The callback is a plain function without an object; userData carries the detector that was
    // given to subscribe.
    static_cast<IdleDetector *>(userData)->onIdleChanged(payload);
}

void IdleDetector::onIdleChanged(corvane::util::VipcPayload &payload) {
    int value = 0;
    if (!payload.getIntParam(value)) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Could not read idle value");
        return;
    }
    // Anything but 0 or 1 is dropped and the last known state stays in force.
    if (value != 0 && value != 1) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Illegal idle value");
        return;
    }
    LH_LOG(UJO_LOG_INFO, kClass, __func__, "idle value changed to=%d", value);
    idle_ = value == 1;
}

void IdleDetector::rebootDevice() {
    LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Rebooting device");
    // On Android this property asks init to reboot. The call returns before the device goes down,
    // so the code after it may still run.
    property_set("sys.powerctl", "reboot");
}

void IdleDetector::execute(CriticalCondition condition) {
    MetricConfigEntry entry;
    const bool found = MetricConfig::getInstance().lookup(kIdleDetectorMetric, entry);
    if (!initialize()) return;
    const uint32_t start = uptime_();
    LH_LOG(UJO_LOG_INFO, kClass, __func__, "Starting idle detection at Uptime: %lu", static_cast<unsigned long>(start));
    // Every condition other than DEVICE_UPL is reported as a memory problem.
    const std::string metricName = condition == DEVICE_UPL ? "uptime_till_bad_dupl" : "uptime_till_critical_mem";
    // A value that does not convert to its configured type must not end the
    // process: the recovery goes on without that metric.
    try {
        // The pending event is queued before the counter is published, because
        // publishCounterMetric is what flushes the queue. In the other order the event would wait
        // for a later counter.
        if (MetricConfig::getInstance().enabled()) {
            metric_.addPendingTaviraEvent(metricName, {{"duration_type", metricName},
                                                       {"duration_value", std::to_string(start)}});
        }
        if (found && entry.qmetMetricInterface.active) metric_.publishCounterMetric(kSource, metricName, start);
    } catch (const std::exception &error) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "IdleDetector failed, reason=runttimeFailed %s", error.what());
    }
    waitForIdleAndRecover(start);
    LH_LOG(UJO_LOG_INFO, kClass, __func__, "Exiting Idle Detector");
}

// True means that a reboot was requested, false that the descriptor ended the wait first.
bool IdleDetector::waitForIdleAndRecover(uint32_t startUptime) {
    MetricConfigEntry entry;
    const bool found = MetricConfig::getInstance().lookup(kIdleDetectorMetric, entry);
    const bool qmet = found && entry.qmetMetricInterface.active;
    const bool tavira = MetricConfig::getInstance().enabled();
    const auto pending = [&](const char *name, uint64_t value) {
        if (tavira) metric_.addPendingTaviraEvent(name, {{"duration_type", name}, {"duration_value", std::to_string(value)}});
    };
    const auto counter = [&](const char *name, uint64_t value) {
        if (qmet) metric_.publishCounterMetric(kSource, name, static_cast<int>(value));
    };
    // Zero marks that the override clock has not started. It starts on the first pass at or above
    // the minimum uptime, not at startUptime. With a minimum of 3600, an override of 86400 and a
    // start at 600, it starts at about 3600 and expires at about 90000, when the logged wait is
    // 89400 seconds.
    uint32_t waitStart = 0;
    for (uint64_t pass = 0;; ++pass) {
        const uint32_t uptime = uptime_();
        const unsigned long waited = static_cast<unsigned long>(uptime - startUptime);
        // Below the minimum uptime even an idle device is left running, which keeps a condition
        // that returns soon after boot from causing rapid reboots.
        if (uptime >= static_cast<uint32_t>(config_->critical_memory_minimum_uptime_sec)) {
            try {
                if (waitStart == 0) waitStart = uptime;
                if (static_cast<int64_t>(uptime - waitStart) >= config_->critical_memory_idle_override_time_sec) {
                    LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Waited long enough, overriding idle after %lu secs", waited);
                    pending("uptime_till_idle_override", uptime);
                    counter("uptime_till_idle_override", uptime);
                    rebootDevice();
                    return true;
                }
                if (idle_) {
                    LH_LOG(UJO_LOG_ERROR, kClass, __func__,
                           "No user activity, current uptime %lu secs, was waiting for idle for %lu secs",
                           static_cast<unsigned long>(uptime), waited);
                    // Both events are queued before the first counter goes out, so a single flush
                    // can take them together.
                    pending("time_till_idle", waited);
                    pending("uptime_till_reboot", uptime);
                    counter("time_till_idle", waited);
                    counter("uptime_till_reboot", uptime);
                    rebootDevice();
                    return true;
                }
            } catch (const std::exception &error) {
                // An exception from the metrics ends this pass before the reboot, and the loop
                // tries again after the pause.
                LH_LOG(UJO_LOG_ERROR, kClass, __func__, "IdleDetector failed, reason=runttimeFailed %s", error.what());
            }
        }
        if (pass % kHeartbeatPasses == 0) {
            LH_LOG(UJO_LOG_INFO, kClass, __func__,
                   "IdleDetector heartbeat current uptime: %lu secs, waiting for idle since %lu secs",
                   static_cast<unsigned long>(uptime), waited);
        }
        if (config_->idle_detection_interval_sec >= 1 && !pause(config_->idle_detection_interval_sec)) return false;
    }
}

bool IdleDetector::pause(int seconds) {
    // Without a descriptor there is no signal to watch, so this is a plain sleep.
    if (signalFd_ < 0) {
        sleeper_(seconds);
        return true;
    }
    struct pollfd watched = {signalFd_, POLLIN, 0};
    // The poll doubles as the sleep: it lasts the full interval, 30 seconds being 30000 ms, unless
    // the descriptor becomes readable earlier.
    const int ready = poll(&watched, 1, seconds * 1000);
    // A timeout and a poll error both count as a completed pause, so the wait for idle continues.
    if (ready <= 0) return true;
    struct signalfd_siginfo info {};
    if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        LH_LOG(UJO_LOG_INFO, kClass, "waitForIdleAndRecover", "Received signal %d, ending without recovery",
               static_cast<int>(info.ssi_signo));
    }
    return false;
}

}  // namespace loadhealerd
