// What the cluster manager keeps about time domains: when the current one
// began and how long past ones lasted, by power-of-two hour buckets.
#ifndef OXAD_TIMEDOMAINMETADATACOLLECTOR_H
#define OXAD_TIMEDOMAINMETADATACOLLECTOR_H

#include <memory>
#include <vector>

#include "oxad/BootTimeClock.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class DeviceCluster;

class OXA_EXPORT TimeDomainMetadataCollector {
public:
    static constexpr int kBuckets = 10;

    BootTimeClock::time_point timestamp() const { return mTimestamp; }
    void timestamp(const BootTimeClock::time_point &t) { mTimestamp = t; }
    bool hasTimedomainData() const { return mHasTimedomainData; }
    void hasTimedomainData(bool has) { mHasTimedomainData = has; }

    // Counts a time domain that lasted `seconds`.
    void updateLatencyHistogramCount(int seconds);
    std::vector<int32_t> getLatencyHistogramCountAndReset();
    // The bucket of a duration: 0 below one hour, k for [2^(k-1), 2^k) hours,
    // 9 from 256 hours on.
    static int bucketOf(int seconds);

    // True when both are null or both have members of the same unique ids.
    static bool hasSameDeviceSet(const std::shared_ptr<DeviceCluster> &a, const std::shared_ptr<DeviceCluster> &b);

private:
    BootTimeClock::time_point mTimestamp{};
    std::vector<int32_t> mLatencyHistogram = std::vector<int32_t>(kBuckets, 0);
    TrackedMutex mMutex;
    bool mHasTimedomainData = false;
};

}  // namespace Oxad

#endif
