// Byte layout of a stream queue region: little-endian words at fixed
// offsets, the same on the device and on this host. The synchronisation
// words are 4-byte futex words (port/futex).
#ifndef BLENDAPI_LAYOUT_H
#define BLENDAPI_LAYOUT_H

#include <cstdint>
#include <cstring>

namespace mixer {
namespace layout {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the region's words are little-endian");

constexpr uint32_t kMutex = 0;
constexpr uint32_t kCondDataAvail = 4;
constexpr uint32_t kCondSpaceAvail = 8;
constexpr uint32_t kCondAsyncEvent = 12;
// 1 while the client's event thread runs, else 0 (the thread itself stays
// in the client's object).
constexpr uint32_t kAsyncThread = 16;
// Seven words, left 0: the client's callbacks are pointers of this host
// and stay in its object.
constexpr uint32_t kCallbacks = 20;
constexpr uint32_t kCallbacksSize = 28;
constexpr uint32_t kAsyncFlags = 48;
constexpr uint32_t kMemSize = 52;
constexpr uint32_t kWriteIndex = 56;
constexpr uint32_t kReadIndex = 60;
constexpr uint32_t kNumBlk = 64;
constexpr uint32_t kBlkSize = 68;
constexpr uint32_t kUserBlkSize = 72;
constexpr uint32_t kNumBlkFree = 76;
constexpr uint32_t kNumBlkReady = 80;
constexpr uint32_t kCount = 84;
constexpr uint32_t kUnderflowMs = 88;
constexpr uint32_t kRate = 92;
constexpr uint32_t kNumCh = 96;
constexpr uint32_t kSampleSize = 100;
constexpr uint32_t kHangUp = 104;
constexpr uint32_t kCmd = 108;
constexpr uint32_t kStatusCode = 112;
// The marks of the block operations (port::futex::enterMarked): each end's
// busy and sleeping bits, a flush's exclusion and its count above. 0 in a
// new queue; no bit below the count is left set between operations.
constexpr uint32_t kRingMarks = 116;
constexpr uint32_t kFirstFrameTimestamp = 120;
constexpr uint32_t kIoState = 128;
constexpr uint32_t kReserved132 = 132;
constexpr uint32_t kHeaderSize = 136;

static_assert(kCallbacks + kCallbacksSize == kAsyncFlags, "callbacks end where the flags start");
static_assert(kHangUp + 4 == kCmd, "hang-up byte and its padding");
static_assert(kFirstFrameTimestamp % 8 == 0, "the 64-bit time is 8-aligned");
static_assert(kReserved132 + 4 == kHeaderSize, "the header is 136 bytes");
static_assert(kHeaderSize % 8 == 0, "blocks start 8-aligned");

// Block trailer: the last 24 bytes of every block.
constexpr uint32_t kTrailerSize = 24;
constexpr uint32_t kTrailerCheck = 0;
constexpr uint32_t kTrailerState = 4;
constexpr uint32_t kTrailerSizeField = 8;
constexpr uint32_t kTrailerUnused = 12;
constexpr uint32_t kTrailerTimestamp = 16;
static_assert(kTrailerTimestamp + 8 == kTrailerSize, "the trailer is 24 bytes");

constexpr uint32_t kCheckWord = 0xbababeefu;
constexpr uint32_t kBlockFree = 0;
constexpr uint32_t kBlockReading = 2;
constexpr uint32_t kBlockWriting = 3;
constexpr uint32_t kBlockReady = 4;

// Bits of kRingMarks.
constexpr uint32_t kWriterBusy = 1, kReaderBusy = 2, kWriterSleeps = 4, kReaderSleeps = 8;
constexpr uint32_t kEndsBusy = kWriterBusy | kReaderBusy;

// Word access in place. Every access is atomic: the block operations of
// both ends run without the queue's mutex, the other header words are
// written under it and some are read without it. Relaxed, unless named
// otherwise: the ring's order comes from the trailer states and the two
// counters (see RingOp.h).
inline uint32_t load32(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + offset), __ATOMIC_RELAXED);
}
inline void store32(uint8_t *base, uint32_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(base + offset), value, __ATOMIC_RELAXED);
}
inline uint32_t loadAcquire32(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + offset), __ATOMIC_ACQUIRE);
}
inline void storeRelease32(uint8_t *base, uint32_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(base + offset), value, __ATOMIC_RELEASE);
}
// Read-modify-writes of a counter both ends change; each returns the value
// before. Sequentially consistent, so that the look at the peer's sleeping
// bit after them needs no fence (port::futex::notifyMarked).
inline uint32_t fetchAdd32(uint8_t *base, uint32_t offset, uint32_t n) {
    return __atomic_fetch_add(reinterpret_cast<uint32_t *>(base + offset), n, __ATOMIC_SEQ_CST);
}
inline uint32_t fetchSub32(uint8_t *base, uint32_t offset, uint32_t n) {
    return __atomic_fetch_sub(reinterpret_cast<uint32_t *>(base + offset), n, __ATOMIC_SEQ_CST);
}
// The word replaced by change(word, arg) in one step; returns the new value.
inline uint32_t update32(uint8_t *base, uint32_t offset, uint32_t (*change)(uint32_t, uint32_t), uint32_t arg) {
    auto *word = reinterpret_cast<uint32_t *>(base + offset);
    uint32_t before = __atomic_load_n(word, __ATOMIC_RELAXED), after;
    do {
        after = change(before, arg);
    } while (!__atomic_compare_exchange_n(word, &before, after, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    return after;
}
inline uint64_t load64(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint64_t *>(base + offset), __ATOMIC_RELAXED);
}
inline void store64(uint8_t *base, uint32_t offset, uint64_t value) {
    __atomic_store_n(reinterpret_cast<uint64_t *>(base + offset), value, __ATOMIC_RELAXED);
}
inline uint8_t load8(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(base + offset, __ATOMIC_RELAXED);
}
inline void store8(uint8_t *base, uint32_t offset, uint8_t value) { __atomic_store_n(base + offset, value, __ATOMIC_RELAXED); }

}  // namespace layout
}  // namespace mixer

#endif
