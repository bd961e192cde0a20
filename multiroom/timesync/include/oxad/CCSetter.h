// The engine's writer of the common clock into the "CommonClockShmem"
// region of the shared-memory service, which other processes read with
// android::CommonClockStorage.
#ifndef OXAD_CCSETTER_H
#define OXAD_CCSETTER_H

#include <cstdint>

namespace android {

// Maps the region on first use and runs the storage's writer operations.
class BpCommonClockSetter {
public:
    BpCommonClockSetter() = default;
    virtual ~BpCommonClockSetter();
    BpCommonClockSetter(const BpCommonClockSetter &) = delete;
    BpCommonClockSetter &operator=(const BpCommonClockSetter &) = delete;

    virtual int32_t init(uint64_t localFreq);
    virtual int32_t setSkewAndDrift(int64_t time, int64_t skew, double drift);
    virtual int32_t getSkewAndDrift(int64_t *time, int64_t *skew, double *drift);
    virtual int32_t setDriftAdjustment(double adjustment);
    virtual int32_t getDriftAdjustment(double *adjustment);
    virtual int32_t setSkewAdjustment(int64_t adjustment);
    virtual int32_t getSkewAdjustment(int64_t *adjustment);

private:
    int32_t map();

    void *mRegion = nullptr;
};

// Process-wide facade, serialised by one mutex; each call creates the
// setter when there is none and repeats once after an unreachable region.
class CCSetter {
public:
    static int32_t init(uint64_t localFreq);
    static int32_t setSkewAndDrift(int64_t time, int64_t skew, double drift);
    static int32_t getSkewAndDrift(int64_t *time, int64_t *skew, double *drift);
    static int32_t setDriftAdjustment(double adjustment);
    static int32_t getDriftAdjustment(double *adjustment);
    static int32_t setSkewAdjustment(int64_t adjustment);
    static int32_t getSkewAdjustment(int64_t *adjustment);
};

}  // namespace android

#endif
