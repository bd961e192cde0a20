/*
 * Passes clock estimates from one writer to its readers through a mapped region and converts
 * between local ticks and common time. The setters hand their value to publish, the getters fetch
 * the newest through readLatest, and the conversions combine the newest estimate with the tick
 * ratio stored by init. reset comes first, then init; a conversion needs both the ratio and a
 * published estimate. Readers copy an entry without a lock and learn from a publication counter
 * whether the copy is whole.
 */
#include "commontime/CommonClockStorage.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "commontime/LinearTransform.h"

namespace android {
namespace {

// Byte offsets of the region's fields.
constexpr size_t kInitialised = 0;
constexpr size_t kCommonFreqAt = 8;
constexpr size_t kLocalFreqAt = 16;
constexpr size_t kNumeratorAt = 24;
constexpr size_t kDenominatorAt = 32;
// A block is eight entries, an index and a counter: 40 + 8 * 24 = 232, 240 + 8 * 8 = 304, 312 + 8
// * 8 = 376. The last counter ends at 384, the region's size.
constexpr size_t kTimeSyncRing = 40;
constexpr size_t kTimeSyncEntry = 24;
constexpr size_t kTimeSyncIndex = 232;
constexpr size_t kDriftRing = 240;
constexpr size_t kDriftIndex = 304;
constexpr size_t kSkewRing = 312;
constexpr size_t kSkewIndex = 376;
constexpr int32_t kEmptyIndex = -1;
// Each ring's padding word after its index counts publications (wrapping),
// so that a reader can tell that the writer may have reused the entry it was
// copying: entry i is overwritten only by the eighth publication after the
// one that published i.
constexpr size_t kCounterAfterIndex = 4;
// The writer fills an entry before it raises the counter. At a difference of 7 the eighth
// publication may already be writing over the copied entry, so 6 is the largest difference that
// proves a copy whole.
constexpr uint32_t kSafePublicationsDuringRead = CommonClockStorage::kRingSize - 2;
constexpr int kReadAttempts = 1000;

int32_t *word32(uint8_t *region, size_t at) { return reinterpret_cast<int32_t *>(region + at); }
const int32_t *word32(const uint8_t *region, size_t at) { return reinterpret_cast<const int32_t *>(region + at); }

uint64_t load64(const uint8_t *region, size_t at) {
    uint64_t v;
    std::memcpy(&v, region + at, sizeof(v));
    return v;
}
void store64(uint8_t *region, size_t at, uint64_t v) { std::memcpy(region + at, &v, sizeof(v)); }

// In publish this fence keeps the new entry's bytes from being written ahead of the previous
// counter step, on which the check in readLatest rests.
int32_t loadIndex(const uint8_t *region, size_t at) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return __atomic_load_n(word32(region, at), __ATOMIC_ACQUIRE);
}

bool inRing(int32_t index) { return index >= 0 && index < CommonClockStorage::kRingSize; }

// Converting a double outside the int64 range is undefined, so it is clamped first. The limit is
// 2^63, which a double holds exactly, unlike the largest int64.
int64_t saturatingInt64(double v) {
    constexpr double kLimit = 9.2233720368547758e18;
    if (std::isnan(v)) return 0;
    if (v >= kLimit) return std::numeric_limits<int64_t>::max();
    if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

void encode(const CommonClockStorage::TimeSyncData &d, uint8_t out[kTimeSyncEntry]) {
    std::memcpy(out, &d.base, 8);
    std::memcpy(out + 8, &d.skew, 8);
    std::memcpy(out + 16, &d.drift, 8);
}

CommonClockStorage::TimeSyncData decode(const uint8_t in[kTimeSyncEntry]) {
    CommonClockStorage::TimeSyncData d{};
    std::memcpy(&d.base, in, 8);
    std::memcpy(&d.skew, in + 8, 8);
    std::memcpy(&d.drift, in + 16, 8);
    return d;
}

}  // namespace

void CommonClockStorage::reset() {
    std::memset(mRegion, 0, kSize);
    // Zero is a valid ring index, so without this a fresh region would offer an all-zero entry as
    // published.
    for (size_t at : {kTimeSyncIndex, kDriftIndex, kSkewIndex}) *word32(mRegion, at) = kEmptyIndex;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

int32_t CommonClockStorage::init(uint64_t localFreq) {
    uint64_t numerator = kCommonFreq;
    uint64_t denominator = localFreq;
    // Reducing keeps later products small: a local clock of 19200000 Hz gives 625/12, so ticks are
    // multiplied by 625 instead of a billion.
    LinearTransform::reduce(&numerator, &denominator);
    store64(mRegion, kCommonFreqAt, kCommonFreq);
    store64(mRegion, kLocalFreqAt, localFreq);
    store64(mRegion, kNumeratorAt, numerator);
    store64(mRegion, kDenominatorAt, denominator);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // Stored last, with release, so a getter that sees 1 also sees the frequencies.
    __atomic_store_n(word32(mRegion, kInitialised), 1, __ATOMIC_RELEASE);
    return kOk;
}

int32_t CommonClockStorage::publish(size_t ringOffset, size_t entrySize, size_t indexOffset, const void *entry) {
    int32_t index = loadIndex(mRegion, indexOffset);
    // An empty ring starts at entry 1, and 7 is followed by 0. An index outside the ring counts as
    // empty.
    int32_t next = inRing(index) ? (index + 1) % kRingSize : 1;
    std::memcpy(mRegion + ringOffset + entrySize * size_t(next), entry, entrySize);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(word32(mRegion, indexOffset), next, __ATOMIC_RELEASE);
    uint32_t *counter = reinterpret_cast<uint32_t *>(mRegion + indexOffset + kCounterAfterIndex);
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
    return kOk;
}

int32_t CommonClockStorage::readLatest(size_t ringOffset, size_t entrySize, size_t indexOffset, void *entry) const {
    const uint32_t *counter = reinterpret_cast<const uint32_t *>(mRegion + indexOffset + kCounterAfterIndex);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        uint32_t before = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
        int32_t index = loadIndex(mRegion, indexOffset);
        if (!inRing(index)) return kNoData;
        std::memcpy(entry, mRegion + ringOffset + entrySize * size_t(index), entrySize);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        uint32_t after = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
        // Unsigned subtraction survives the counter's wrap: from 4294967294 to 1 is 3. A failed
        // check copies again from the newest entry; after the last attempt the buffer may hold a
        // mix, so it counts only on kOk.
        if (after - before <= kSafePublicationsDuringRead) return kOk;
    }
    return kNoData;  // the writer kept lapping this reader
}

int32_t CommonClockStorage::setSkewAndDrift(int64_t base, int64_t skew, double drift) {
    uint8_t entry[kTimeSyncEntry];
    encode({base, skew, drift}, entry);
    return publish(kTimeSyncRing, kTimeSyncEntry, kTimeSyncIndex, entry);
}

int32_t CommonClockStorage::setDriftAdjustment(double adjustment) {
    return publish(kDriftRing, sizeof(adjustment), kDriftIndex, &adjustment);
}

int32_t CommonClockStorage::setSkewAdjustment(int64_t adjustment) {
    return publish(kSkewRing, sizeof(adjustment), kSkewIndex, &adjustment);
}

int32_t CommonClockStorage::getCommonFreq(uint64_t *freq) const {
    if (__atomic_load_n(word32(mRegion, kInitialised), __ATOMIC_ACQUIRE) == 0) return kNotInitialised;
    *freq = load64(mRegion, kCommonFreqAt);
    return kOk;
}

int32_t CommonClockStorage::getLocalFreq(uint64_t *freq) const {
    if (__atomic_load_n(word32(mRegion, kInitialised), __ATOMIC_ACQUIRE) == 0) return kNotInitialised;
    *freq = load64(mRegion, kLocalFreqAt);
    return kOk;
}

int32_t CommonClockStorage::isCommonTimeValid(bool *valid, uint32_t *timelineId) const {
    *valid = inRing(loadIndex(mRegion, kTimeSyncIndex));
    *timelineId = 0;
    return kOk;
}

int32_t CommonClockStorage::getSkewAndDrift(int64_t *base, int64_t *skew, double *drift) const {
    uint8_t entry[kTimeSyncEntry];
    int32_t status = readLatest(kTimeSyncRing, kTimeSyncEntry, kTimeSyncIndex, entry);
    if (status != kOk) return status;
    TimeSyncData d = decode(entry);
    *base = d.base;
    *skew = d.skew;
    *drift = d.drift;
    return kOk;
}

int32_t CommonClockStorage::getDrift(double *drift) const {
    int64_t base, skew;
    return getSkewAndDrift(&base, &skew, drift);
}

int32_t CommonClockStorage::getDriftAdjustment(double *adjustment) const {
    return readLatest(kDriftRing, sizeof(*adjustment), kDriftIndex, adjustment);
}

int32_t CommonClockStorage::getSkewAdjustment(int64_t *adjustment) const {
    return readLatest(kSkewRing, sizeof(*adjustment), kSkewIndex, adjustment);
}

// Only the drift since base goes through a double, so large times keep their nanoseconds. With
// base 1000, skew 100 and drift 50, common 1001000 gives 1001000 - 100 - 50 = 1000850.
int32_t CommonClockStorage::commonToLocalNs(const TimeSyncData &d, int64_t common, int64_t *localNs) {
    *localNs = common - d.skew - saturatingInt64(double(common - d.base) * d.drift * 1e-6);
    return kOk;
}

// Solves the formula of commonToLocalNs for common, hence the division: 1000850 + 100 - 1000 =
// 999950, over 0.99995 is 1000000, plus base is 1001000.
int32_t CommonClockStorage::localNsToCommon(const TimeSyncData &d, int64_t localNs, int64_t *common) {
    *common = d.base + saturatingInt64(double(localNs + d.skew - d.base) / (1 - d.drift * 1e-6));
    return kOk;
}

int32_t CommonClockStorage::commonTimeToLocalTime(int64_t common, int64_t *localTicks) const {
    TimeSyncData d{};
    int32_t status = getSkewAndDrift(&d.base, &d.skew, &d.drift);
    if (status != kOk) return status;
    int64_t localNs = 0;
    commonToLocalNs(d, common, &localNs);
    uint64_t numerator = load64(mRegion, kNumeratorAt);
    uint64_t denominator = load64(mRegion, kDenominatorAt);
    // reset leaves the ratio at 0/0, so an estimate published without init ends here instead of
    // dividing by zero.
    if (numerator == 0) return kNotInitialised;
    *localTicks = int64_t(uint64_t(localNs) * denominator / numerator);
    return kOk;
}

int32_t CommonClockStorage::localTimeToCommonTime(int64_t localTicks, int64_t *common) const {
    TimeSyncData d{};
    int32_t status = getSkewAndDrift(&d.base, &d.skew, &d.drift);
    if (status != kOk) return status;
    uint64_t numerator = load64(mRegion, kNumeratorAt);
    uint64_t denominator = load64(mRegion, kDenominatorAt);
    if (denominator == 0) return kNotInitialised;
    // Multiplies first to keep the fraction: at 625/12, 25 ticks give 15625 / 12 = 1302 ns, while
    // dividing first would give 1250.
    int64_t localNs = int64_t(uint64_t(localTicks) * numerator / denominator);
    return localNsToCommon(d, localNs, common);
}

}  // namespace android
