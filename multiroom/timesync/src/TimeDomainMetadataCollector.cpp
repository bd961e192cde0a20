/*
 * Counts latencies in a histogram whose ranges double from one hour upwards, and compares two
 * device clusters by the ids of their devices. Updates add to one bucket under the mutex, and the
 * reading call copies and zeroes the counts under one hold of that same mutex, so no update falls
 * between the copy and the reset.
 */
#include "oxad/TimeDomainMetadataCollector.h"

#include <algorithm>
#include <cmath>

#include "oxad/DeviceCluster.h"

namespace Oxad {
namespace {
constexpr double kSecondsPerHour = 3600.0;
}

// Bucket 0 takes all below one hour, and from there each bucket spans a doubling: 3600 s gives 1,
// 7200 s and 10800 s both give 2. The last bucket takes whatever is longer.
int TimeDomainMetadataCollector::bucketOf(int seconds) {
    if (seconds < kSecondsPerHour) return 0;  // also keeps log2 away from 0 and negatives
    double x = std::log2(seconds / kSecondsPerHour);
    return std::min(kBuckets - 1, int(x) + 1);
}

void TimeDomainMetadataCollector::updateLatencyHistogramCount(int seconds) {
    auto lock = TrackedLock(mMutex, "TimeDomainMetadataCollector", "updateLatencyHistogramCount");
    ++mLatencyHistogram[bucketOf(seconds)];
}

std::vector<int32_t> TimeDomainMetadataCollector::getLatencyHistogramCountAndReset() {
    auto lock = TrackedLock(mMutex, "TimeDomainMetadataCollector", "getLatencyHistogramCountAndReset");
    std::vector<int32_t> counts = mLatencyHistogram;
    std::fill(mLatencyHistogram.begin(), mLatencyHistogram.end(), 0);
    return counts;
}

bool TimeDomainMetadataCollector::hasSameDeviceSet(const std::shared_ptr<DeviceCluster> &a,
                                                   const std::shared_ptr<DeviceCluster> &b) {
    // Two null clusters count as the same, one null and one real cluster do not.
    if (!a || !b) return !a && !b;
    DeviceSet left = a->devices();
    DeviceSet right = b->devices();
    if (left.size() != right.size()) return false;
    return std::all_of(left.begin(), left.end(), [&right](const std::shared_ptr<Device> &l) {
        return std::any_of(right.begin(), right.end(),
                           [&l](const std::shared_ptr<Device> &r) { return r->uniqueId() == l->uniqueId(); });
    });
}

}  // namespace Oxad
