// Counts the voice client's bad user-perceived audio latencies and declares
// the critical condition once enough of them arrived.
#ifndef LOADHEALERD_DEVICE_UPL_MONITOR_H
#define LOADHEALERD_DEVICE_UPL_MONITOR_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "loadhealerd/sampler.h"

namespace corvane {
namespace util {
class VipcWrapper;
class VipcPayload;
}  // namespace util
}  // namespace corvane

namespace loadhealerd {

class DeviceUplMonitor : public Sampler {
public:
    explicit DeviceUplMonitor(LoadHealerD *config);
    ~DeviceUplMonitor() override;
    bool init() override;
    bool sample(uint64_t, bool) override { return true; }
    void dumpReport() override;
    bool deinit() override;
    // Starts processing the last received payload on a thread of its own.
    bool collect() override;

    // The event callback the socket IPC calls.
    static void onEvent(const std::string &eventName, corvane::util::VipcPayload &payload, void *userData);
    void processPayload(const std::string &text);
    void recordDupl(int value);

    int badSamples() const;
    int totalSamples() const;
    // Waits until no payload is being processed.
    void waitIdle();

private:
    mutable std::mutex mutex_;  // guards the counters and the in-flight count
    std::condition_variable drained_;
    int inFlight_ = 0;
    std::string lastPayload_;
    int badSampleCount_ = 0;
    int totalSampleCount_ = 0;
    History badSampleHistory_;
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper_;
};

}  // namespace loadhealerd

#endif
