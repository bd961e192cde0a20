/*
 * Collects time sync client statistics: a histogram with fixed-width buckets and two parallel sets
 * of counters, one for the recent period and one for the lifetime. A caller brackets a slot with
 * slotStarted() and slotFinished(), and the latter adds the slot's duration to both sets.
 * clearRecent() begins a new recent period and leaves the totals alone. Nothing here locks, so
 * callers that share an object between threads must serialize access themselves.
 */
#include "oxad/TimeSyncClientStats.h"

#include <sstream>
#include <stdexcept>

#include "oxad/Log.h"
#include "oxad/TimeSyncDebugConfig.h"

namespace Oxad {
namespace {
constexpr int kLogFailure = 1;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kMsPerSec = 1000;
}  // namespace

UniformBuckets::UniformBuckets(unsigned long long bucketSize) : mBucketSize(bucketSize) {
    if (bucketSize == 0) throw std::runtime_error("bucketSize cannot be zero");
}

void UniformBuckets::clear() {
    mBuckets.clear();
    mCount = 0;
    mSum = 0;
    mMin = UINT64_MAX;
    mMax = 0;
}

void UniformBuckets::insert(unsigned long long value) {
    // The key is the bucket's lower bound: with a bucket size of 50, the value 120 is stored under
    // 120 - 20 = 100.
    ++mBuckets[value - value % mBucketSize];
    ++mCount;
    mSum += value;
    mMin = std::min<uint64_t>(mMin, value);
    mMax = std::max<uint64_t>(mMax, value);
}

std::string UniformBuckets::toString() const {
    if (mCount == 0) return "no data";
    std::ostringstream out;
    for (const auto &bucket : mBuckets) {
        out << "[" << bucket.first << "," << bucket.first + mBucketSize << "):" << bucket.second << ", ";
    }
    out << "avg:" << mSum / mCount << ", min:" << mMin << ", max:" << mMax;
    return out.str();
}

std::map<std::string, std::string> UniformBuckets::toMetricMetadata(unsigned long long width, unsigned count) const {
    // The width must be a multiple of the bucket size, otherwise a stored bucket could straddle
    // two ranges and its count could not be split.
    if (width == 0 || count == 0 || width % mBucketSize != 0) {
        OXAD_LOG(kLogFailure, "UniformBuckets:toMetricMetadata:bad size or count");
        return {};
    }
    std::map<uint64_t, uint64_t> ranges;
    for (const auto &bucket : mBuckets) {
        // The last range is open ended: with width 100 and count 3, bucket 450 gives min(4, 2) = 2
        // and is counted in ge200.
        uint64_t index = std::min<uint64_t>(bucket.first / width, count - 1);
        ranges[index] += bucket.second;
    }
    std::map<std::string, std::string> metadata;
    // operator[] creates missing ranges as 0, so empty ranges still appear in the result.
    for (unsigned i = 1; i < count; ++i) metadata["lt" + std::to_string(i * width)] = std::to_string(ranges[i - 1]);
    metadata["ge" + std::to_string((count - 1) * width)] = std::to_string(ranges[count - 1]);
    return metadata;
}

TimeSyncClientStats::Counts::Counts()
    : sent(0), recvdOnTime(0), lateOrDuplicate(0), slots(0), emptySlots(0), activeMs(0),
      startTime(BootTimeClock::now()) {}

std::string TimeSyncClientStats::Counts::toString() const {
    int64_t activeSec = activeMs / kMsPerSec;
    int64_t elapsedSec = (BootTimeClock::now() - startTime).count() / kNsPerSec;
    std::ostringstream out;
    out << "Stats:sent=" << sent << ",recvdOnTime=" << recvdOnTime << ",lateOrDuplicate=" << lateOrDuplicate
        << ",slots=" << slots << ",emptySlots=" << emptySlots << ",activeSec=" << activeSec
        << ",elapsedSec=" << elapsedSec << ",exchangesPerSec=";
    // activeMs was cut to whole seconds, so 999 ms of activity also ends up here.
    if (activeSec == 0) {
        out << (recvdOnTime > 0 ? "inf" : "nan");  // spelled out: 0/0 would print as "-nan"
    } else {
        out.precision(3);
        out << double(recvdOnTime) / double(activeSec);
    }
    return out.str();
}

TimeSyncClientStats::TimeSyncClientStats()
    : recentRoundTripsMs(TimeSyncDebugConfig::roundTripBucketSize()), slotStartTime(BootTimeClock::now()) {}

void TimeSyncClientStats::slotStarted() { slotStartTime = BootTimeClock::now(); }

void TimeSyncClientStats::slotFinished() {
    int64_t ms = (BootTimeClock::now() - slotStartTime).count() / kNsPerMs;
    recent.activeMs += ms;
    total.activeMs += ms;
    ++recent.slots;
    ++total.slots;
}

void TimeSyncClientStats::clearRecent() {
    // The fresh Counts also restarts startTime, so elapsedSec is measured from this clear.
    recent = Counts();
    recentRoundTripsMs.clear();
}

}  // namespace Oxad
