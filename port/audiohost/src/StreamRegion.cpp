/*
 * Works the mixer's end of a block queue in shared memory: open() checks and maps a region,
 * takeBlock() and putBlock() move whole blocks, and the other methods exchange commands, states
 * and flags with the client. The layout is a 136-byte header followed by equal blocks, each ending
 * in a 24-byte trailer with check word, state, size and timestamp. Block operations go without the
 * mutex where they can, guarded by marks in the header, while the rest take it. After leave() or
 * cleanUp() nothing is mapped, and further calls do nothing or report a hang-up.
 */
#include "port/audiohost/StreamRegion.h"

#include "port/futex.h"
#include "sharedmem/IShmInterface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace port {
namespace audiohost {

namespace {

// Header offsets and trailer fields of the queue.
constexpr uint32_t kMutex = 0, kCondDataAvail = 4, kCondSpaceAvail = 8, kCondAsyncEvent = 12;
constexpr uint32_t kAsyncFlags = 48, kMemSize = 52, kWriteIndex = 56, kReadIndex = 60, kNumBlk = 64, kBlkSize = 68,
                   kUserBlkSize = 72, kNumBlkFree = 76, kNumBlkReady = 80, kCount = 84, kUnderflowMs = 88,
                   kRate = 92, kNumCh = 96, kSampleSize = 100, kHangUp = 104, kCmd = 108, kStatusCode = 112,
                   kFirstFrame = 120, kIoState = 128, kHeader = 136;
// The marks of the block operations (port::futex::enterMarked) and their
// bits: each end's busy and sleeping bits.
constexpr uint32_t kRingMarks = 116;
constexpr uint32_t kWriterBusy = 1, kReaderBusy = 2, kWriterSleeps = 4, kReaderSleeps = 8;
constexpr uint32_t kTrailer = 24, kCheck = 0xbababeefu;
// The mixer copies a block out (or in) under the lock, so it frees (or
// readies) it at once, without the intermediate states.
constexpr uint32_t kFree = 0, kReady = 4;
// The client's reader marks the block it holds.
constexpr uint32_t kReading = 2;
constexpr uint32_t kStopFlag = 1;
constexpr uint32_t kLockMs = 1000;

// Relaxed access cannot tear but gives no order; order comes from the mutex or from ldAcq and
// stRel on the block states and counters.
uint32_t ld(const uint8_t *p, uint32_t o) { return __atomic_load_n(reinterpret_cast<const uint32_t *>(p + o), __ATOMIC_RELAXED); }
void st(uint8_t *p, uint32_t o, uint32_t v) { __atomic_store_n(reinterpret_cast<uint32_t *>(p + o), v, __ATOMIC_RELAXED); }
void st64(uint8_t *p, uint32_t o, uint64_t v) {
    __atomic_store_n(reinterpret_cast<uint64_t *>(p + o), v, __ATOMIC_RELAXED);
}
uint32_t ldAcq(const uint8_t *p, uint32_t o) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(p + o), __ATOMIC_ACQUIRE);
}
// Pairs with ldAcq: whoever sees the new state also sees the data written before it.
void stRel(uint8_t *p, uint32_t o, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(p + o), v, __ATOMIC_RELEASE);
}
uint32_t *word(uint8_t *p, uint32_t o) { return reinterpret_cast<uint32_t *>(p + o); }
// The counters both ends change, in one step each, sequentially consistent:
// the look at the peer's sleeping bit after them needs no fence
// (port::futex::notifyMarked).
void add(uint8_t *p, uint32_t o, uint32_t n) { __atomic_fetch_add(word(p, o), n, __ATOMIC_SEQ_CST); }
// Has no floor and would wrap below 0, so takeBlock() and putBlock() return first when the counter
// they lower reads 0.
void sub(uint8_t *p, uint32_t o, uint32_t n) { __atomic_fetch_sub(word(p, o), n, __ATOMIC_SEQ_CST); }
// Less `n`, but not below 0 (the count), or plus one, but not above `limit`.
void subClamped(uint8_t *p, uint32_t o, uint32_t n) {
    uint32_t v = __atomic_load_n(word(p, o), __ATOMIC_RELAXED);
    // A failed exchange loads the present value into `v`, so the empty loop simply tries again.
    // 100 less 300 gives 0.
    while (!__atomic_compare_exchange_n(word(p, o), &v, n >= v ? 0 : v - n, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
}
void addBelow(uint8_t *p, uint32_t o, uint32_t limit) {
    uint32_t v = __atomic_load_n(word(p, o), __ATOMIC_RELAXED);
    // At the limit nothing is written.
    while (v < limit && !__atomic_compare_exchange_n(word(p, o), &v, v + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
}

uint64_t ld64(const uint8_t *p, uint32_t o) {
    return __atomic_load_n(reinterpret_cast<const uint64_t *>(p + o), __ATOMIC_RELAXED);
}

SharedMem::sp<SharedMem::IShmInterface> service() {
    // Looked up at the first call and kept for the life of the process.
    static auto s = SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
    return s;
}

// The service takes names without the leading slashes: "/abc" becomes "abc".
std::string serviceName(const std::string &name) {
    size_t i = 0;
    while (i < name.size() && name[i] == '/') ++i;
    return name.substr(i);
}

}  // namespace

StreamRegion::~StreamRegion() { unmap(); }

// Maps a region after checking its header against the file; on false nothing is mapped and `error`
// names the cause.
bool StreamRegion::open(const std::string &name, std::string *error) {
    auto shm = service();
    if (!shm) {
        *error = "no shared-memory service";
        return false;
    }
    const int fd = shm->openFile(serviceName(name).c_str(), 0, O_RDWR);
    if (fd < 0) {
        *error = "no region " + name;
        return false;
    }
    struct stat s {};
    uint8_t header[kHeader];
    // Read through the file, not a mapping: touching mapped pages beyond the end of a file that is
    // too short would raise SIGBUS.
    const bool read = ::fstat(fd, &s) == 0 && ::pread(fd, header, kHeader, 0) == static_cast<ssize_t>(kHeader);
    const uint32_t memSize = read ? ld(header, kMemSize) : 0, numBlk = read ? ld(header, kNumBlk) : 0,
                   blkSize = read ? ld(header, kBlkSize) : 0, user = read ? ld(header, kUserBlkSize) : 0;
    // Computed in 64 bits so that large values cannot wrap into a match. For example, 4 blocks of
    // 3840 bytes: each is 3864 with its trailer, and 136 + 4 * 3864 = 15592 must equal the stated
    // size.
    const bool sound = read && numBlk > 0 && blkSize == uint64_t(user) + kTrailer &&
                       kHeader + uint64_t(numBlk) * blkSize == memSize && uint64_t(s.st_size) >= memSize;
    if (!sound) {
        ::close(fd);
        *error = "bad header in " + name;
        return false;
    }
    void *m = ::mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) {
        *error = "cannot map " + name;
        return false;
    }
    q_ = static_cast<uint8_t *>(m);
    name_ = name;
    size_ = memSize;
    // The geometry is used from these members from now on and not read again from the header,
    // which the client can write; offsets thus stay within the mapping.
    numBlk_ = numBlk;
    blkSize_ = blkSize;
    userBlkSize_ = user;
    return true;
}

// Waits at most kLockMs for the queue's mutex, so a client that died holding it cannot stop the
// mixer for good. On false the mutex is not held, and the caller must not unlock it.
bool StreamRegion::lock() {
    struct timespec deadline;
    if (!port::futex::realtimeAfterMs(kLockMs, &deadline)) return false;
    return port::futex::lockUntil(port::futex::wordAt(q_ + kMutex), &deadline) == 0;
}

// `index` must be below numBlk_. With 3864-byte blocks, the trailer of block 0 is at 136 + 3864 -
// 24 = 3976.
uint8_t *StreamRegion::tailOf(uint32_t index) const { return q_ + kHeader + (index + 1) * blkSize_ - kTrailer; }

void StreamRegion::unlock() { port::futex::unlock(port::futex::wordAt(q_ + kMutex)); }

// One block operation of one end: without the mutex unless somebody holds
// it (perhaps a flush), then under it.
class StreamRegion::Op {
public:
    Op(StreamRegion &r, uint32_t busyBit) : r_(r), marks_(port::futex::wordAt(r.q_ + kRingMarks)), busyBit_(busyBit) {
        uint32_t turn;
        // The mutex is tried only if the marks could not be entered, so at most one of the two
        // flags is set.
        unlocked_ = ld(r.q_, kMutex) == 0 && port::futex::enterMarked(marks_, busyBit_, &turn);
        locked_ = !unlocked_ && r.lock();
    }
    ~Op() {
        if (unlocked_) port::futex::leaveMarked(marks_, busyBit_);
        if (locked_) r_.unlock();
    }
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    // False if neither way in worked within the time limit; the queue must then not be touched.
    bool held() const { return unlocked_ || locked_; }

private:
    StreamRegion &r_;
    port::futex::Word &marks_;
    uint32_t busyBit_;
    bool unlocked_ = false, locked_ = false;
};

// Takes the next ready block into `out`. Damaged means a block was skipped and the caller may go
// on at once; Locked, that the queue could not be entered in time.
StreamRegion::Take StreamRegion::takeBlock(std::vector<uint8_t> &out, uint64_t &timestamp) {
    if (!q_) return Take::HungUp;
    Take result = Take::Block;
    {
        Op op(*this, kReaderBusy);
        if (!op.held()) return Take::Locked;
        const uint32_t index = ld(q_, kReadIndex);
        uint8_t *tail = index < numBlk_ ? tailOf(index) : nullptr;
        // The hang-up is reported only when nothing is ready, so blocks committed before it are
        // still handed out. The flag is a single byte, hence the mask.
        if (ldAcq(q_, kNumBlkReady) == 0) return ld(q_, kHangUp) & 0xff ? Take::HungUp : Take::Empty;
        if (!tail || ld(tail, 0) != kCheck || ldAcq(tail, 4) != kReady) {
            // Reset and passed over, so the stream goes on.
            if (tail) {
                st(tail, 0, kCheck);
                st(tail, 4, kFree);
            }
            result = Take::Damaged;
        } else {
            // The size lies in shared memory; the limit keeps the copy within the block.
            const uint32_t size = std::min(ld(tail, 8), userBlkSize_);
            const uint8_t *block = q_ + kHeader + index * blkSize_;
            out.assign(block, block + size);
            timestamp = ld64(tail, 16);
            // Freed only after the copy: a writer that sees the free state may overwrite the block
            // at once.
            stRel(tail, 4, kFree);
            subClamped(q_, kCount, size);
        }
        // Wraps after the last block, 3 to 0 with four of them, and brings an index out of range
        // back to 0.
        st(q_, kReadIndex, index + 1 >= numBlk_ ? 0 : index + 1);
        sub(q_, kNumBlkReady, 1);
        // Held to the number of blocks, so the free count cannot grow past what exists, even after
        // a damaged block.
        addBelow(q_, kNumBlkFree, numBlk_);
    }
    // Outside the inner scope, so the block operation is over before a sleeping writer wakes.
    port::futex::notifyMarked(port::futex::wordAt(q_ + kCondSpaceAvail), port::futex::wordAt(q_ + kRingMarks),
                              kWriterSleeps);
    return result;
}

// Puts one block in for the client to read. Here Empty means that no block is free; anything but
// Block means the data was not taken.
StreamRegion::Take StreamRegion::putBlock(const uint8_t *data, uint32_t size, uint64_t timestamp) {
    if (!q_) return Take::HungUp;
    {
        Op op(*this, kWriterBusy);
        if (!op.held()) return Take::Locked;
        const uint32_t index = ld(q_, kWriteIndex);
        uint8_t *tail = index < numBlk_ ? tailOf(index) : nullptr;
        // Checked before the space, unlike in takeBlock(): with the reader gone, a new block is of
        // no use.
        if (ld(q_, kHangUp) & 0xff) return Take::HungUp;
        if (ldAcq(q_, kNumBlkFree) == 0) return Take::Empty;
        if (!tail || ld(tail, 0) != kCheck || ldAcq(tail, 4) != kFree) {
            if (tail) {
                // The write index does not move, so the next call finds this block reset and can
                // use it.
                st(tail, 0, kCheck);
                st(tail, 4, kFree);
            }
            return Take::Damaged;
        }
        size = std::min(size, userBlkSize_);
        std::memcpy(q_ + kHeader + index * blkSize_, data, size);
        st(tail, 8, size);
        st64(tail, 16, timestamp);
        // Last of the trailer's fields, so a reader that sees the block ready finds its data, size
        // and timestamp complete.
        stRel(tail, 4, kReady);
        st(q_, kWriteIndex, index + 1 >= numBlk_ ? 0 : index + 1);
        sub(q_, kNumBlkFree, 1);
        add(q_, kCount, size);
        // Raised after the byte count, so a block seen as ready has its bytes counted already.
        add(q_, kNumBlkReady, 1);
    }
    port::futex::notifyMarked(port::futex::wordAt(q_ + kCondDataAvail), port::futex::wordAt(q_ + kRingMarks),
                              kReaderSleeps);
    return Take::Block;
}

// Fetches and clears the pending command under the lock, so each is handed out once. 0 means none,
// or that the lock could not be had; the command then waits for the next call.
int StreamRegion::takeCommand() {
    if (!q_ || !lock()) return 0;
    const int cmd = static_cast<int>(ld(q_, kCmd));
    st(q_, kCmd, 0);
    unlock();
    return cmd;
}

// Like the setters below, it gives up without a word if the region is unmapped or the lock times
// out.
void StreamRegion::setStatus(int32_t status) {
    if (!q_ || !lock()) return;
    st(q_, kStatusCode, static_cast<uint32_t>(status));
    unlock();
}

void StreamRegion::setIoState(int32_t state) {
    if (!q_ || !lock()) return;
    st(q_, kIoState, static_cast<uint32_t>(state));
    // Told on the space condition, where the client waits for the state.
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondSpaceAvail));
    unlock();
}

void StreamRegion::setFormat(int32_t rate, int32_t channels, int32_t sampleSize) {
    if (!q_ || !lock()) return;
    st(q_, kRate, static_cast<uint32_t>(rate));
    st(q_, kNumCh, static_cast<uint32_t>(channels));
    st(q_, kSampleSize, static_cast<uint32_t>(sampleSize));
    unlock();
}

void StreamRegion::setFirstFrame(uint64_t timestamp) {
    if (!q_ || !lock()) return;
    st64(q_, kFirstFrame, timestamp);
    unlock();
}

void StreamRegion::raiseFlags(uint32_t flags) {
    if (!q_ || !lock()) return;
    // Added to the flags already there, so one the client has not yet read is not lost.
    st(q_, kAsyncFlags, ld(q_, kAsyncFlags) | flags);
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondAsyncEvent));
    unlock();
}

void StreamRegion::addUnderflowMs(uint32_t ms) {
    if (!q_ || !lock()) return;
    add(q_, kUnderflowMs, ms);
    unlock();
}

// Empties the queue. It holds the mutex and also shuts out block operations, since those can run
// without the mutex.
void StreamRegion::flush() {
    if (!q_ || !lock()) return;
    struct timespec deadline;
    port::futex::Word &marks = port::futex::wordAt(q_ + kRingMarks);
    if (!port::futex::realtimeAfterMs(kLockMs, &deadline) ||
        !port::futex::excludeMarked(marks, kWriterBusy | kReaderBusy, deadline)) {
        unlock();  // an end stays inside a block operation: nothing is reset under it
        return;
    }
    // A block the client's reader holds stays its own until its release
    // (handed to the writer, it would be overwritten while being read);
    // a block the client's writer holds is taken back, its commit fails.
    const uint32_t r = ld(q_, kReadIndex);
    // The index is checked first because tailOf() needs one in range.
    const bool reading = r < numBlk_ && ld(tailOf(r), 0) == kCheck && ld(tailOf(r), 4) == kReading;
    // With four blocks and the reader holding block 2: read 2, write 3, free 3, ready 0. With none
    // held: read 0, write 0, free 4, ready 0.
    st(q_, kReadIndex, reading ? r : 0);
    st(q_, kWriteIndex, reading && r + 1 < numBlk_ ? r + 1 : 0);
    st(q_, kNumBlkFree, reading ? numBlk_ - 1 : numBlk_);
    st(q_, kNumBlkReady, 0);
    st(q_, kCount, 0);
    st(q_, kUnderflowMs, 0);
    for (uint32_t i = 0; i < numBlk_; ++i) {
        // The held block's trailer stays as it is, so the reader can still release it.
        if (reading && i == r) continue;
        uint8_t *tail = tailOf(i);
        st(tail, 0, kCheck);
        st(tail, 4, kFree);
        st(tail, 8, 0);
    }
    // Ended before the wake-up, so a woken writer is not shut out.
    port::futex::endExclusion(marks);
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondSpaceAvail));
    unlock();
}

// An unmapped region counts as hung up. Reads one flag and needs no lock.
bool StreamRegion::hungUp() const { return !q_ || (ld(q_, kHangUp) & 0xff) != 0; }

// Gives up this end. The first end to leave sets the hang-up flag and wakes the other; the one
// that finds it set is the last and deletes the region.
void StreamRegion::leave() {
    if (!q_) return;
    // Leaving goes on without the lock if it cannot be had; the result is kept so that only a lock
    // taken is released.
    const bool locked = lock();
    const bool last = (ld(q_, kHangUp) & 0xff) != 0;
    if (!last) {
        __atomic_store_n(q_ + kHangUp, uint8_t(1), __ATOMIC_RELAXED);
        // All three conditions are woken, so a client asleep on any of them gets to see the
        // hang-up.
        port::futex::notifyAll(port::futex::wordAt(q_ + kCondDataAvail));
        port::futex::notifyAll(port::futex::wordAt(q_ + kCondSpaceAvail));
        // Replaces pending flags instead of adding to them: the stop is all that is left to tell.
        st(q_, kAsyncFlags, kStopFlag);
        port::futex::notifyAll(port::futex::wordAt(q_ + kCondAsyncEvent));
    }
    if (locked) unlock();
    if (last) {
        bool deleted = false;
        if (auto shm = service()) shm->deleteFile(serviceName(name_).c_str(), true, deleted);
    }
    unmap();
}

// For a client that has died: hangs up as leave() does but always deletes the region, since no
// other end will come to do it. The wake-ups still serve any waiter left on the region.
void StreamRegion::cleanUp() {
    if (!q_) return;
    const bool locked = lock();
    __atomic_store_n(q_ + kHangUp, uint8_t(1), __ATOMIC_RELAXED);
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondDataAvail));
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondSpaceAvail));
    st(q_, kAsyncFlags, kStopFlag);
    port::futex::notifyAll(port::futex::wordAt(q_ + kCondAsyncEvent));
    if (locked) unlock();
    bool deleted = false;
    if (auto shm = service()) shm->deleteFile(serviceName(name_).c_str(), true, deleted);
    unmap();
}

// May be called again: the null pointer makes later calls, including the destructor's, do nothing.
void StreamRegion::unmap() {
    if (q_) ::munmap(q_, size_);
    q_ = nullptr;
}

}  // namespace audiohost
}  // namespace port
