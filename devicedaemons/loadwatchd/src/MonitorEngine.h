// The tick loop of loadwatchd and its subscription to the performance HAL's
// memory-pressure events.
#ifndef LOADWATCHD_MONITORENGINE_H
#define LOADWATCHD_MONITORENGINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Monitor.h"

struct ujoEventMgr_eventParams_s;

namespace loadwatchd {

class MonitorEngine {
public:
    static constexpr uint32_t kPerfHalModule = 1124;
    static constexpr uint8_t kPerfHalGroup = 2;
    static constexpr uint32_t kVmPressureEvent = 1;
    static constexpr int kStartDelayUptime = 180;
    static constexpr size_t kEventBytes = 64;

    MonitorEngine();
    ~MonitorEngine();
    MonitorEngine(const MonitorEngine &) = delete;
    MonitorEngine &operator=(const MonitorEngine &) = delete;

    // The engine that event callbacks reach (null when there is none).
    static MonitorEngine *instance();
    // The tick count, also read by event threads that may outlive the engine.
    static uint64_t currentTick();

    // How the engine waits for a signal on its descriptor, the start delay
    // and each tick: up to `seconds` on its clock, with the result of select
    // (1 a signal is there, 0 the time is up, -1 an error). select on the
    // real clock by default; a test puts a clock of its own in place to pass
    // the waits without spending them.
    using SignalWait = std::function<int(int fd, long seconds)>;
    void setSignalWait(SignalWait wait) { signalWait_ = std::move(wait); }

    void setSignalFd(int fd) { signalFd_ = fd; }
    void setTickIntervalSeconds(int32_t seconds) { tickIntervalSeconds_ = seconds; }
    void addMonitor(Monitor *monitor);
    Monitor *getMonitor(const std::string &name) const;
    // Runs until a signal or a select error; throws std::runtime_error when
    // select runs out of memory.
    void run();
    bool loadwatchdEventListenerInit();

private:
    void runMonitors();
    void shutdown();

    std::vector<Monitor *> monitors_;
    std::unordered_map<std::string, Monitor *> monitorsByName_;
    int32_t tickIntervalSeconds_ = 0;
    int signalFd_ = -1;
    SignalWait signalWait_;
};

void perfhalEventCallback(ujoEventMgr_eventParams_s *params, void *context);

// The ten monitors in their order, with their built-in settings; the
// command-line sample interval replaces every built-in one when any option
// was given.
bool createMonitors(uint64_t sampleInterval, bool optionsGiven, std::vector<Monitor *> &out);
bool runDaemon(int signalFd, uint64_t sampleInterval, uint64_t tickSeconds, bool optionsGiven);
int loadwatchdMain(int argc, char **argv);

}  // namespace loadwatchd

#endif
