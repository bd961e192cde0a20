// The tick loop of loadwatchd and its subscription to the performance HAL's
// memory-pressure events.
#ifndef LOADWATCHD_MONITORENGINE_H
#define LOADWATCHD_MONITORENGINE_H

#include <atomic>
#include <cstdint>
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
