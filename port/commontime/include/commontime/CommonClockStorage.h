// The layout of the "CommonClockShmem" region (384 bytes, native byte
// order) and the operations of its one writer and its readers. Each of the
// three published values has a ring of eight entries and an index word: the
// writer fills the next entry and then publishes its index behind a full
// fence, so readers never lock and never see half an entry.
#ifndef PORT_COMMONTIME_COMMONCLOCKSTORAGE_H
#define PORT_COMMONTIME_COMMONCLOCKSTORAGE_H

#include <cstddef>
#include <cstdint>

namespace android {

class CommonClockStorage {
public:
    static constexpr size_t kSize = 384;
    static constexpr int kRingSize = 8;
    static constexpr uint64_t kCommonFreq = 1000000000;
    // Status codes: success, region unreachable, not initialised, nothing
    // published.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoRegion = -32;
    static constexpr int32_t kNotInitialised = -19;
    static constexpr int32_t kNoData = -61;

    struct TimeSyncData {
        int64_t base;  // common time (ns) at which the estimate holds
        int64_t skew;  // ns, common minus local at the base
        double drift;  // ppm of the local clock against the common clock
    };

    // Operates on a mapped region of kSize bytes (not owned).
    explicit CommonClockStorage(void *region) : mRegion(static_cast<uint8_t *>(region)) {}
    // Lays out the empty state: not initialised, nothing published.
    void reset();

    // Writer.
    int32_t init(uint64_t localFreq);
    int32_t setSkewAndDrift(int64_t base, int64_t skew, double drift);
    int32_t setDriftAdjustment(double adjustment);
    int32_t setSkewAdjustment(int64_t adjustment);

    // Readers.
    int32_t getCommonFreq(uint64_t *freq) const;
    int32_t getLocalFreq(uint64_t *freq) const;
    int32_t isCommonTimeValid(bool *valid, uint32_t *timelineId) const;
    int32_t getSkewAndDrift(int64_t *base, int64_t *skew, double *drift) const;
    int32_t getDrift(double *drift) const;
    int32_t getDriftAdjustment(double *adjustment) const;
    int32_t getSkewAdjustment(int64_t *adjustment) const;
    int32_t commonTimeToLocalTime(int64_t common, int64_t *localTicks) const;
    int32_t localTimeToCommonTime(int64_t localTicks, int64_t *common) const;

    static int32_t commonToLocalNs(const TimeSyncData &d, int64_t common, int64_t *localNs);
    static int32_t localNsToCommon(const TimeSyncData &d, int64_t localNs, int64_t *common);

private:
    int32_t publish(size_t ringOffset, size_t entrySize, size_t indexOffset, const void *entry);
    int32_t readLatest(size_t ringOffset, size_t entrySize, size_t indexOffset, void *entry) const;

    uint8_t *mRegion;
};

}  // namespace android

#endif
