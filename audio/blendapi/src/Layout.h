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
// Two bytes, 0 between operations: 1 while the writer's end (116) or the
// reader's (117) is inside a ring operation it runs without the mutex; a
// flush, under the mutex, waits for both to be 0 before it resets the ring.
constexpr uint32_t kWriterInRing = 116;
constexpr uint32_t kReaderInRing = 117;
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

// How the ends share the ring without the mutex: each block moves through
// its trailer's states, and each state change is published in the order
// the peer reads it.
//  - writer: takes a block while numBlkFree > 0 (free--, state Writing),
//    commits it (size, then state Ready with release, writeIndex on,
//    ready++ with release);
//  - reader: takes a block while numBlkReady > 0 (read with acquire; state
//    Reading, ready--), releases it (state Free with release, readIndex on,
//    free++ with release);
//  - writeIndex is changed by the writer only, readIndex by the reader only,
//    the two counters by both with atomic read-modify-writes; a flush (or
//    anything else that resets the ring) holds the mutex and waits for the
//    in-ring bytes above, and a ring operation that finds the mutex held
//    runs under it instead;
//  - a blocked end sleeps on its condition with its waiters bit set before
//    its last look, and the peer notifies only when that bit is set.
// Word access in place: every access is atomic; the relaxed ones are
// ordered by the mutex or by the release and acquire ones above.
inline uint32_t load32(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + offset), __ATOMIC_RELAXED);
}
inline void store32(uint8_t *base, uint32_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(base + offset), value, __ATOMIC_RELAXED);
}
inline uint64_t load64(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint64_t *>(base + offset), __ATOMIC_RELAXED);
}
inline void store64(uint8_t *base, uint32_t offset, uint64_t value) {
    __atomic_store_n(reinterpret_cast<uint64_t *>(base + offset), value, __ATOMIC_RELAXED);
}
inline uint32_t acquire32(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + offset), __ATOMIC_ACQUIRE);
}
inline void release32(uint8_t *base, uint32_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(base + offset), value, __ATOMIC_RELEASE);
}
// The value after adding `delta` (two's complement for a subtraction).
inline uint32_t add32(uint8_t *base, uint32_t offset, uint32_t delta) {
    return __atomic_add_fetch(reinterpret_cast<uint32_t *>(base + offset), delta, __ATOMIC_ACQ_REL);
}
// Replaces the word by `change(value, arg)` atomically; returns the new value.
inline uint32_t update32(uint8_t *base, uint32_t offset, uint32_t (*change)(uint32_t, uint32_t), uint32_t arg) {
    auto *word = reinterpret_cast<uint32_t *>(base + offset);
    uint32_t before = __atomic_load_n(word, __ATOMIC_RELAXED), after;
    do {
        after = change(before, arg);
    } while (!__atomic_compare_exchange_n(word, &before, after, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    return after;
}
// Adds one to a count of blocks unless it already holds `cap` or more (a
// damaged count, then set to `cap`): false then.
inline bool addOneUpTo(uint8_t *base, uint32_t offset, uint32_t cap) {
    auto *word = reinterpret_cast<uint32_t *>(base + offset);
    uint32_t before = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        const uint32_t after = before >= cap ? cap : before + 1;
        if (__atomic_compare_exchange_n(word, &before, after, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
            return before < cap;
        }
    }
}
inline uint8_t load8(const uint8_t *base, uint32_t offset) {
    return __atomic_load_n(base + offset, __ATOMIC_RELAXED);
}
inline void store8(uint8_t *base, uint32_t offset, uint8_t value) { __atomic_store_n(base + offset, value, __ATOMIC_RELAXED); }

}  // namespace layout
}  // namespace mixer

#endif
