// Decides whether system memory is critically low or leaking, from sliding
// windows of /proc/meminfo samples and the low-memory killer's kill counts.
#ifndef LOADHEALERD_SYSTEM_MEMORY_SAMPLER_H
#define LOADHEALERD_SYSTEM_MEMORY_SAMPLER_H

#include <array>

#include "loadhealerd/sampler.h"

namespace loadhealerd {

// Apart from swapUsed, the fields carry the names of /proc/meminfo keys, whose values the kernel
// gives in kB. Everything starts at 0, so a key that was never read looks the same as one reported
// as 0.
struct MemInfo {
    uint64_t MemFree = 0;
    uint64_t Shmem = 0;
    uint64_t Unevictable = 0;
    uint64_t SwapCached = 0;
    uint64_t Cached = 0;
    uint64_t Buffers = 0;
    uint64_t MemAvailable = 0;
    uint64_t SUnreclaim = 0;
    uint64_t SwapTotal = 0;
    uint64_t SwapFree = 0;
    uint64_t swapUsed = 0;
};

class SystemMemorySampler : public Sampler {
public:
    explicit SystemMemorySampler(LoadHealerD *config);
    bool init() override;
    bool sample(uint64_t tick, bool force) override;
    void dumpReport() override;
    // There is nothing to undo here; the daemon still calls it through Sampler once monitoring has
    // ended and before recovery starts.
    bool deinit() override { return true; }
    bool collect() override;

    // These getters take no lock, unlike those of DeviceUplMonitor, so call them from the thread
    // that updates the counts.
    uint64_t badSamples() const { return badSampleCount_; }
    uint64_t sUnreclaimBadSamples() const { return sUnreclaimBadSampleCount_; }
    int64_t minimumBucketThreshold() const { return minimumBucketThreshold_; }

private:
    bool readMemInfo();
    void readZoneWatermarks();
    bool checkMemory();
    bool checkLmkStats();
    bool windowFront(const History &history, int64_t &out);

    uint64_t heartbeatCount_ = 0;
    int32_t memoryThresholdKb_ = 0;
    int64_t minimumBucketThreshold_ = 0;
    uint64_t badSampleCount_ = 0;
    uint64_t sUnreclaimBadSampleCount_ = 0;
    History otherFreeHistory_;
    History otherFileHistory_;
    History swapFreeHistory_;
    History sUnreclaimHistory_;
    uint64_t lowWatermarkKb_ = 0;
    uint64_t highWatermarkKb_ = 0;
    MemInfo memInfo_;
    // The empty braces zero the counts; without them the array elements would start out
    // indeterminate.
    std::array<uint64_t, 6> lmkStats_{};
};

}  // namespace loadhealerd

#endif
