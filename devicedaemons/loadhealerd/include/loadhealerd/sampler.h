// What every sampler of the daemon offers to the monitoring loop.
#ifndef LOADHEALERD_SAMPLER_H
#define LOADHEALERD_SAMPLER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "loadhealerd/circular_buffer.h"
#include "loadhealerd/config.h"

namespace loadhealerd {

enum CriticalCondition : int32_t { SYSTEM_MEM = 0, DEVICE_UPL = 1, NONE = 2 };

using History = std::shared_ptr<CircularBuffer<int64_t>>;

inline History makeHistory(int capacity) {
    return std::make_shared<CircularBuffer<int64_t>>(capacity > 0 ? static_cast<size_t>(capacity) : 0);
}

// Whether `tick` is due for a sampler with `interval` (ticks below 1 count as 1).
inline bool isDue(uint64_t tick, int interval) {
    return interval <= 1 || tick % static_cast<uint64_t>(interval) == 0;
}

// Values of a report history are logged 60 per line.
constexpr size_t kReportValuesPerLine = 60;

class Sampler {
public:
    explicit Sampler(LoadHealerD *config) : config(config) {}
    virtual ~Sampler() = default;
    virtual bool init() = 0;
    virtual bool sample(uint64_t tick, bool force) = 0;
    virtual void dumpReport() = 0;
    virtual bool deinit() = 0;
    virtual bool collect() = 0;
    virtual void setCriticalCondition(CriticalCondition condition) { criticalCondition = condition; }
    CriticalCondition condition() const { return criticalCondition.load(); }

protected:
    // Written by event threads of the latency monitor, read by the loop.
    std::atomic<CriticalCondition> criticalCondition{NONE};
    LoadHealerD *config;
};

}  // namespace loadhealerd

#endif
