// The recovery: waits until the device has been up long enough and is
// idle (or until the wait has gone on too long), then reboots it.
#ifndef LOADHEALERD_IDLE_DETECTOR_H
#define LOADHEALERD_IDLE_DETECTOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loadhealerd/metric.h"
#include "loadhealerd/sampler.h"

namespace corvane {
namespace util {
class VipcWrapper;
class VipcPayload;
}  // namespace util
}  // namespace corvane

namespace loadhealerd {

// Seconds since boot (0 when unknown).
uint32_t uptimeSeconds();
// Sleeps that many seconds.
void sleepSeconds(int seconds);

class IdleDetector {
public:
    // Where the detector reads the seconds since boot: the system's uptime,
    // or a clock a test sets.
    using UptimeSource = std::function<uint32_t()>;
    // How it lets seconds pass between its looks without a signal to watch:
    // a sleep, or a test's clock moved on.
    using Sleeper = std::function<void(int seconds)>;

    // `signalFd` (may be -1) becomes readable on SIGTERM, which ends the
    // wait without a reboot; without one, the pauses go to `sleeper`.
    IdleDetector(LoadHealerD *config, int signalFd, UptimeSource uptime = uptimeSeconds,
                 Sleeper sleeper = sleepSeconds);
    ~IdleDetector();

    void execute(CriticalCondition condition);
    bool initialize();
    static void onEvent(const std::string &eventName, corvane::util::VipcPayload &payload, void *userData);
    void onIdleChanged(corvane::util::VipcPayload &payload);
    bool idle() const { return idle_.load(); }
    static void rebootDevice();

private:
    // False when the wait ended on SIGTERM.
    bool waitForIdleAndRecover(uint32_t startUptime);
    // Sleeps `seconds`; false when SIGTERM came meanwhile.
    bool pause(int seconds);

    LoadHealerD *config_;
    int signalFd_;
    std::string name_ = "loadhealerd";
    LoadhealerdMetric metric_;
    std::atomic<bool> idle_{false};
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper_;
    UptimeSource uptime_;
    Sleeper sleeper_;
};

}  // namespace loadhealerd

#endif
