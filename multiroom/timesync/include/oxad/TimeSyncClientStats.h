// Counters of one run of the time-sync client, and the fixed-width
// histogram it keeps its round-trip times in.
#ifndef OXAD_TIMESYNCCLIENTSTATS_H
#define OXAD_TIMESYNCCLIENTSTATS_H

#include <cstdint>
#include <map>
#include <string>

#include "oxad/BootTimeClock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT UniformBuckets {
public:
    // Throws std::runtime_error for a width of 0.
    explicit UniformBuckets(unsigned long long bucketSize);
    void clear();
    void insert(unsigned long long value);
    // "[0,50):2, [50,100):1, avg:30, min:10, max:60", or "no data".
    std::string toString() const;
    // The counts folded into `count` ranges of `width` ("lt<w>", ...,
    // "ge<(count-1)w>"); empty (logged) when the sizes do not fit.
    std::map<std::string, std::string> toMetricMetadata(unsigned long long width, unsigned count) const;

private:
    uint64_t mBucketSize;
    std::map<uint64_t, uint64_t> mBuckets;
    uint64_t mCount = 0;
    uint64_t mSum = 0;
    uint64_t mMin = UINT64_MAX;
    uint64_t mMax = 0;
};

class OXA_EXPORT TimeSyncClientStats {
public:
    struct OXA_EXPORT Counts {
        Counts();
        std::string toString() const;

        uint64_t sent;
        uint64_t recvdOnTime;
        uint64_t lateOrDuplicate;
        uint64_t slots;
        uint64_t emptySlots;
        int64_t activeMs;
        BootTimeClock::time_point startTime;
    };

    TimeSyncClientStats();
    void slotStarted();
    void slotFinished();
    void clearRecent();

    Counts total;
    Counts recent;
    UniformBuckets recentRoundTripsMs;
    BootTimeClock::time_point slotStartTime;
};

}  // namespace Oxad

#endif
