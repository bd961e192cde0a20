// The stream queue: create and open, the block ring of both ends, the
// counters and the hang-up.
#include "blendapi/DataTrans.h"

#include "Layout.h"
#include "Log.h"
#include "Metric.h"
#include "QueueLock.h"
#include "RingOp.h"
#include "port/futex.h"
#include "sharedmem/sharedmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace mixer {

using namespace layout;

namespace {

// Exclusive limit for the number of blocks and also for the stride in bytes, so 65535 is the
// largest of each.
constexpr uint32_t kMaxBlocks = 65536;
// Exclusive limit, just under 1 GiB, that keeps the region size within the int passed to
// shm_set_size.
constexpr uint32_t kMaxRingBytes = 0x3fffffffu;
// Create: read-write, create, exclusive, truncate.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_TRUNC;
constexpr int kRegionMode = 0666;
// Every 101st "no block" result of a writer is logged.
constexpr int kSilentNoBlock = 100;

// Wakes the sleepers of a condition without looking at the ring marks, for events that concern
// more than one waiting end, such as a hang-up or a flush.
void broadcast(uint8_t *q, uint32_t condition) { port::futex::notifyAll(queueWord(q, condition)); }

// Makes a block usable again but leaves its size, its timestamp and the ring counters alone; a
// caller that changes the number of free blocks has to count that itself.
void resetTrailer(uint8_t *tail) {
    store32(tail, kTrailerCheck, kCheckWord);
    store32(tail, kTrailerState, kBlockFree);
}

// One count for all queues of the process, not one for each stream.
int noBlockLogCounter = 0;

}  // namespace

DataTrans::DataTrans() = default;

// Turns the relative limit into one absolute deadline, so that the time spent in repeated attempts
// counts against the same limit.
int DataTrans::lockOnTheRealtimeClock(std::atomic<uint32_t> &mutex, std::chrono::milliseconds limit) {
    struct timespec deadline;
    if (!port::futex::realtimeAfterMs(static_cast<uint32_t>(limit.count()), &deadline)) {
        // Every wait of both ends counts on this clock.
        BLEND_E("E Mixer_DataTrans:%s():clock_gettime failed:error: %s", "getFutureTimeMs", strerror(errno));
        std::abort();
    }
    return port::futex::lockUntil(mutex, &deadline);
}

// DeInit does nothing on a detached queue, so destruction after DeInit or SafeCleanUp has no
// further effect.
DataTrans::~DataTrans() { DeInit(); }

// Creates the region and becomes its first end; the other end attaches with the one-argument Init.
// Gives 0, 2 for an invalid argument or 14 when the region cannot be made. A queue already
// attached is closed first.
int DataTrans::Init(const char *name, uint32_t numBlk, uint32_t userBlkSize) {
    if (!name) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=nullName,name=(null),error=0:");
        return 2;
    }
    if (attached()) DeInit();
    // Rounds the block up to a multiple of 8: 1001 bytes become 1008. The sum is done in 64 bits,
    // so a size close to the 32-bit limit does not wrap to a small one.
    const uint64_t user = (static_cast<uint64_t>(userBlkSize) + 7) / 8 * 8;
    const uint64_t stride = user + kTrailerSize;
    const uint64_t ring = static_cast<uint64_t>(numBlk) * stride;
    // The ring needs its own limit: 65535 blocks with a stride of 65535 pass the first two tests
    // but would take 4294836225 bytes. A ring of 0 comes from a block count of 0.
    if (numBlk >= kMaxBlocks || stride >= kMaxBlocks || ring == 0 || ring >= kMaxRingBytes) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=invalidSize,name=%s,error=0:", name);
        return 2;
    }
    int fd = SharedMem::shm_open(name, kCreateFlags, kRegionMode);
    if (fd < 0) {
        // Saved before logging, which may itself change errno.
        const int err = errno;
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=shmOpenFailed,name=%s,error=%d,errno=%d:", name, fd, err);
        // Recorded only when file descriptors have run out, in the process (EMFILE) or in the
        // whole system (ENFILE).
        if (err == EMFILE || err == ENFILE) recordShmOpenFailMetric();
        return 14;
    }
    const uint32_t memSize = static_cast<uint32_t>(kHeaderSize + ring);
    uint8_t *q = nullptr;
    // Undoes what was done so far and gives the result to return. It captures by reference and so
    // sees fd and q as they are at the call. The name may be unlinked because the exclusive create
    // proved that this call made it.
    const auto cleanUp = [&] {
        BLEND_E("E Mixer_DataTrans:InitFailed:Cleanup:");
        if (fd >= 0) ::close(fd);
        SharedMem::shm_unlink(name);
        if (q) ::munmap(q, memSize);
        return 14;
    };
    // The region must have its full length before it is mapped: touching a mapped page beyond the
    // end of the object raises SIGBUS.
    const int rc = SharedMem::shm_set_size(fd, static_cast<int>(memSize));
    if (rc != 0) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=shmSetSizeFailed,name=%s,error=%d:", name, rc);
        return cleanUp();
    }
    BLEND_D("D Mixer_DataTrans:Init:shm %s numBlk %u blkSize %u size %u Created:", name, numBlk,
            static_cast<unsigned>(stride), memSize);
    void *mapped = ::mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=mmapFailed,name=%s:", name);
        return cleanUp();
    }
    q = static_cast<uint8_t *>(mapped);
    ::close(fd);
    // The mapping outlives the descriptor, so nothing needs it from here on.
    fd = -1;
    // A zeroed header holds a free mutex and quiet conditions: futex words
    // need no further set-up.
    std::memset(q, 0, kHeaderSize);
    store32(q, kMemSize, memSize);
    store32(q, kNumBlk, numBlk);
    store32(q, kBlkSize, static_cast<uint32_t>(stride));
    store32(q, kUserBlkSize, static_cast<uint32_t>(user));
    // The ring starts with every block free; the ready count, both indexes and the hang-up flag
    // are already 0 from the cleared header.
    store32(q, kNumBlkFree, numBlk);
    // -1 marks a format value that was not set yet, and the format getters pass it on as it is.
    store32(q, kRate, static_cast<uint32_t>(-1));
    store32(q, kNumCh, static_cast<uint32_t>(-1));
    store32(q, kSampleSize, static_cast<uint32_t>(-1));
    // Without this, the first SetCmdSynchronously could take a leftover value for the mixer's
    // reply.
    store32(q, kStatusCode, static_cast<uint32_t>(kNoStatus));
    // These members have to be set before the loop below, because TailPosToPtr computes and checks
    // positions with blkSize_ and mapSize_.
    name_ = name;
    queue_ = q;
    mapSize_ = memSize;
    numBlk_ = numBlk;
    blkSize_ = static_cast<uint32_t>(stride);
    userBlkSize_ = static_cast<uint32_t>(user);
    lastTimestamp_ = 0;
    writeSeen_ = readSeen_ = RingOp::kUnknownTurn;
    // GetWriteBuff refuses a block whose trailer lacks the check word or is not free, so the
    // trailers must be ready before the first use.
    for (uint32_t i = 0; i < numBlk; ++i) {
        uint8_t *tail = TailPosToPtr(q, i);
        resetTrailer(tail);
        store32(tail, kTrailerSizeField, 0);
        store64(tail, kTrailerTimestamp, 0);
    }
    BLEND_D("D Mixer_DataTrans:Init:DataTrans %s Created:", name);
    return 0;
}

// Attaches to a region the other end created. The size to map is in the header, so the header is
// read through the descriptor first. Counters and trailers are left as they are, since blocks may
// already be queued.
int DataTrans::Init(const char *name) {
    if (attached()) DeInit();
    if (!name) name = "";
    const int fd = SharedMem::shm_open(name, O_RDWR, kRegionMode);
    if (fd < 0) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=shmOpenFailed,name=%s,error=%d:", name, fd);
        return 14;
    }
    uint8_t header[kHeaderSize];
    const ssize_t got = ::pread(fd, header, kHeaderSize, 0);
    // A region shorter than a header, for example one that has not been given its size yet, ends
    // here.
    if (got != static_cast<ssize_t>(kHeaderSize)) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=invalidMemoryRead,name=%s,error=0:", name);
        ::close(fd);
        return 14;
    }
    const uint32_t memSize = load32(header, kMemSize);
    if (memSize < kHeaderSize) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=invalidShmOpenMemorySize,name=%s,%u<%u:", name, memSize,
                kHeaderSize);
        ::close(fd);
        return 14;
    }
    // A header that claims more than the region holds, or a ring that does
    // not fill it, would let an access fall outside the mapping.
    struct stat st;
    const uint32_t numBlk = load32(header, kNumBlk), blkSize = load32(header, kBlkSize),
                   userBlkSize = load32(header, kUserBlkSize);
    // The block size, block count and total must agree exactly, computed in 64 bits so that a
    // large product cannot wrap to a matching value. fstat comes first, since the next test uses
    // its result.
    const bool geometryOk = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= memSize &&
                            blkSize == static_cast<uint64_t>(userBlkSize) + kTrailerSize && numBlk > 0 &&
                            kHeaderSize + static_cast<uint64_t>(numBlk) * blkSize == memSize;
    if (!geometryOk) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=invalidShmOpenMemorySize,name=%s,%u<%u:", name, memSize,
                static_cast<unsigned>(st.st_size));
        ::close(fd);
        return 14;
    }
    void *mapped = ::mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=mmapFailed,name=%s,error=0:", name);
        return 14;
    }
    uint8_t *q = static_cast<uint8_t *>(mapped);
    // The header was checked in a copy; the mapped one must still state the size that was mapped.
    if (load32(q, kMemSize) != memSize) {
        BLEND_E("E Mixer_DataTrans:InitFailed:reason=mmapSizeAllocatedFailed,name=%s,error=0:", name);
        ::munmap(mapped, memSize);
        return 14;
    }
    // Taken from the checked copy. Later position sums use these members and not the shared
    // header.
    name_ = name;
    queue_ = q;
    mapSize_ = memSize;
    numBlk_ = numBlk;
    blkSize_ = blkSize;
    userBlkSize_ = userBlkSize;
    lastTimestamp_ = 0;
    writeSeen_ = readSeen_ = RingOp::kUnknownTurn;
    BLEND_D("D Mixer_DataTrans:Init:DataTrans %s Opened:", name);
    return 0;
}

// The callers take the queue lock first. The flag is stored before the wake-ups, so that a woken
// reader or writer finds it. The event flags are replaced, not merged: events still pending are
// dropped in favour of the stop.
void DataTrans::raiseHangUpLocked() {
    store8(queue_, kHangUp, 1);
    broadcast(queue_, kCondDataAvail);
    broadcast(queue_, kCondSpaceAvail);
    store32(queue_, kAsyncFlags, kAsyncStop);
    broadcast(queue_, kCondAsyncEvent);
}

// The event thread works on the raw queue address, so it must have been joined before this. The
// unmapping needs mapSize_ and therefore comes before the members are cleared.
void DataTrans::detach() {
    ::munmap(queue_, mapSize_);
    queue_ = nullptr;
    mapSize_ = numBlk_ = blkSize_ = userBlkSize_ = 0;
}

// The two ends close in turn. The first finds no hang-up, raises it and leaves the name in place;
// the second finds the flag set and removes the name as well. Either way this end's event thread
// is stopped before the memory goes.
bool DataTrans::DeInit() {
    if (!attached()) return true;
    QueueLock lock(queue_, "DeInit", lockWait_);
    const bool last = load8(queue_, kHangUp) != 0;
    if (last) {
        // The event thread of this end may still be on its way out.
        store32(queue_, kAsyncFlags, load32(queue_, kAsyncFlags) | kAsyncStop);
        broadcast(queue_, kCondAsyncEvent);
        // The event thread has to take this mutex to see the stop flag, so joining it with the
        // lock held would never end.
        lock.release();
        joinEventThread();
        if (!name_.empty()) SharedMem::shm_unlink(name_.c_str());
        BLEND_I("I Mixer_DataTrans:DeInit:DataTrans Closed & unlinked:");
    } else {
        raiseHangUpLocked();
        lock.release();
        joinEventThread();
        BLEND_I("I Mixer_DataTrans:DeInit:DataTrans Hangup & Closed:");
    }
    detach();
    return true;
}

// Does the work of both ends of DeInit in one call: it raises the hang-up and removes the name
// without waiting for the other end. An end that still has the region mapped keeps its memory and
// finds the flag there.
void DataTrans::SafeCleanUp() {
    if (!attached()) return;
    QueueLock lock(queue_, "SafeCleanUp", lockWait_);
    raiseHangUpLocked();
    lock.release();
    joinEventThread();
    if (!name_.empty()) SharedMem::shm_unlink(name_.c_str());
    detach();
    BLEND_I("I Mixer_DataTrans:SafeCleanUp:DataTrans Closed & unlinked:");
}

// Reads the flag without the mutex; a detached queue counts as hung up.
bool DataTrans::IsHungUp() const { return !attached() || load8(queue_, kHangUp) != 0; }

// Blocks follow the header one stride apart: with a stride of 1040, block 2 starts 2080 bytes
// after the header. Gives null when the block would not lie wholly inside the mapping, so the
// result has to be tested.
uint8_t *DataTrans::PosToPtr(uint8_t *queue, uint32_t index) const {
    if (!queue) return nullptr;
    const uint64_t pos = kHeaderSize + static_cast<uint64_t>(index) * blkSize_;
    if (pos >= mapSize_) {
        BLEND_E("E Mixer_DataTrans:PosToPtr:pos %d >= memSize %d:", static_cast<int>(pos), static_cast<int>(mapSize_));
        return nullptr;
    }
    if (pos + blkSize_ > mapSize_) {
        BLEND_E("E Mixer_DataTrans:PosToPtr:pos2 %d > memSize %d:", static_cast<int>(pos + blkSize_),
                static_cast<int>(mapSize_));
        return nullptr;
    }
    return queue + pos;
}

// The trailer fills the last kTrailerSize bytes of a stride, so it is found by going to the start
// of the next block and stepping back: with a stride of 1040, the trailer of block 2 ends 3120
// bytes after the header.
uint8_t *DataTrans::TailPosToPtr(uint8_t *queue, uint32_t index) const {
    if (!queue) return nullptr;
    const uint64_t pos = (static_cast<uint64_t>(index) + 1) * blkSize_ + (kHeaderSize - kTrailerSize);
    if (pos >= mapSize_) {
        BLEND_E("E Mixer_DataTrans:TailPosToPtr:pos %d >= memSize %d:", static_cast<int>(pos),
                static_cast<int>(mapSize_));
        return nullptr;
    }
    return queue + pos;
}

namespace {

// In a ring of 4, index 2 gives 3 and index 3 gives 0. An index beyond the ring also comes back to
// 0.
uint32_t nextIndex(uint32_t index, uint32_t numBlk) { return index + 1 >= numBlk ? 0 : index + 1; }

// What a blocked end waits for, read without the mutex.
struct WriterWait {
    // The writer has one more reason to wake than the reader, the flag of WakeWriter, which lives
    // in the object and not in shared memory.
    const uint8_t *queue;
    const std::atomic<bool> *woken;
};
// True means only that looking again is worthwhile: GetWriteBuff repeats the tests inside a
// RingOp. The wake flag is read here but not cleared.
bool writerMayGoOn(const void *arg) {
    const auto *w = static_cast<const WriterWait *>(arg);
    return loadAcquire32(w->queue, kNumBlkFree) != 0 || load8(w->queue, kHangUp) || w->woken->load();
}
// The reader's counterpart: a ready block or a hang-up ends the sleep.
bool readerMayGoOn(const void *arg) {
    const auto *q = static_cast<const uint8_t *>(arg);
    return loadAcquire32(q, kNumBlkReady) != 0 || load8(q, kHangUp);
}

// One more free block, never more than the ring holds; false when it
// already counted them all.
bool addFreeBlock(uint8_t *q, uint32_t numBlk) {
    // The writer may lower this count at the same moment, so the limit test and the increment have
    // to be one atomic step. A failed exchange reloads the value and the limit is tested again. In
    // a ring of 4, a count of 3 becomes 4, while 4 is left alone and gives false.
    auto *word = reinterpret_cast<uint32_t *>(q + kNumBlkFree);
    uint32_t before = __atomic_load_n(word, __ATOMIC_RELAXED);
    do {
        if (before >= numBlk) return false;
    } while (!__atomic_compare_exchange_n(word, &before, before + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
    return true;
}

}  // namespace

// Gives the next free block to fill in place, to be handed on with CommitWriteBuff. On null, the
// status tells why: 2 detached, 11 no block without waiting or lock not got, 14 damaged block, 112
// hung up, ECANCELED after WakeWriter, otherwise the result of the clock or the wait.
uint8_t *DataTrans::GetWriteBuff(int *status, uint32_t timeoutMs, uint64_t timestamp) {
    int ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    if (!attached()) {
        BLEND_E("E Mixer_DataTrans:GetWriteBuff:reason=nullHandle:");
        *status = 2;
        return nullptr;
    }
    struct timespec deadline{};
    // kNoWait never reaches the sleep and kWaitForever sleeps without a deadline. For other values
    // the deadline is fixed once, so going round the loop does not extend it.
    const bool bounded = timeoutMs != kNoWait && timeoutMs != kWaitForever;
    if (bounded && !port::futex::realtimeAfterMs(timeoutMs, &deadline)) {
        *status = -1;
        BLEND_E("E Mixer_DataTrans:GetWriteBuff:reason=noTime:");
        return nullptr;
    }
    int rc = 0;
    for (;;) {
        {
            // Lives in its own scope so that it has ended before the sleep below; a writer asleep
            // inside a block operation would make Flush give up.
            RingOp op(queue_, kWriterBusy, true, "GetWriteBuff", lockWait_);
            if (!op.held()) {
                *status = 11;
                return nullptr;
            }
            // Tested before the free blocks: after a hang-up a writer gets nothing even if there
            // is room, whereas the reader may still empty the queue.
            if (load8(queue_, kHangUp)) {
                BLEND_E("E Mixer_DataTrans:GetWriteBuff:reason=HangUp:");
                *status = 112;
                return nullptr;
            }
            if (loadAcquire32(queue_, kNumBlkFree) != 0) return takeWriteBlock(op, status, timestamp);
        }
        if (timeoutMs == kNoWait) {
            rc = 11;
            break;
        }
        // The exchange uses the request up, so one WakeWriter ends one wait. It is looked at only
        // when the ring is full and the caller is willing to wait.
        if (writerWoken_.exchange(false)) {
            rc = ECANCELED;
            break;
        }
        const WriterWait wait{queue_, &writerWoken_};
        // kWriterSleeps in the ring marks is what the reader's notifyMarked goes by after it frees
        // a block. A result of 0 leads back to the tests at the top, not straight to a block.
        rc = port::futex::waitUntil(queueWord(queue_, kCondSpaceAvail), &writerMayGoOn, &wait,
                                    bounded ? &deadline : nullptr, &queueWord(queue_, kRingMarks), kWriterSleeps);
        if (rc != 0) break;
    }
    *status = rc;
    if (rc == ECANCELED) return nullptr;  // asked for: no fault
    // 11 is the everyday answer to a writer that polls with kNoWait, hence the thinned-out
    // logging; the other results are logged at once.
    if (rc == 11) {
        if (++noBlockLogCounter > kSilentNoBlock) {
            noBlockLogCounter = 0;
            BLEND_E("E Mixer_DataTrans:GetWriteBuff:retcode=%d:", rc);
        }
    } else {
        BLEND_E("E Mixer_DataTrans:GetWriteBuff:retcode=%d:", rc);
    }
    if (rc == ETIMEDOUT)
        BLEND_W("W Mixer_DataTrans:TimedOut:W %d R %d Free %d Rdy %d hup %d Count %u:",
                static_cast<int>(load32(queue_, kWriteIndex)), static_cast<int>(load32(queue_, kReadIndex)),
                static_cast<int>(load32(queue_, kNumBlkFree)), static_cast<int>(load32(queue_, kNumBlkReady)),
                load8(queue_, kHangUp), load32(queue_, kCount));
    return nullptr;
}

// Runs inside the caller's RingOp after a free block was counted. The write index stays put until
// the commit, so both calls find the same block. If that block is not free, for example because it
// is still held from an earlier get, it is reset and the status is 14.
uint8_t *DataTrans::takeWriteBlock(const RingOp &op, int *status, uint64_t timestamp) {
    const uint32_t index = op.ownIndex(queue_, kWriteIndex, writeAt_, writeSeen_);
    uint8_t *tail = TailPosToPtr(queue_, index);
    uint8_t *block = PosToPtr(queue_, index);
    if (!tail || !block || load32(tail, kTrailerCheck) != kCheckWord ||
        loadAcquire32(tail, kTrailerState) != kBlockFree) {
        BLEND_E("E Mixer_DataTrans:GetWriteBuff:check %x state %d:", tail ? load32(tail, kTrailerCheck) : 0,
                tail ? static_cast<int>(load32(tail, kTrailerState)) : -1);
        if (tail) resetTrailer(tail);
        *status = 14;
        return nullptr;
    }
    store32(tail, kTrailerState, kBlockWriting);
    store64(tail, kTrailerTimestamp, timestamp);
    // The subtraction gives the old value, hence the extra 1. A count that was already 0 wraps to
    // 4294967295, which the test against the ring size catches.
    const uint32_t free = fetchSub32(queue_, kNumBlkFree, 1) - 1;
    if (free > load32(queue_, kNumBlk)) {
        BLEND_E("E Mixer_DataTrans:GetWriteBuff:Free %d > %d:", static_cast<int>(free),
                static_cast<int>(load32(queue_, kNumBlk)));
        *status = 14;
        return nullptr;
    }
    return block;
}

void DataTrans::WakeWriter() {
    if (!attached()) return;
    // The flag stays set when no writer is waiting and then ends the next wait on a full ring.
    writerWoken_ = true;
    // A writer that looked at the flag before it was set has its waiters
    // bit in place by now, or looks again after setting it.
    broadcast(queue_, kCondSpaceAvail);
}

// Hands the held block to the reader. Gives false when detached, hung up, or when the block is no
// longer marked as being written, as after a Flush that took it back. The size is stored as given;
// the reader cuts it to the block.
bool DataTrans::CommitWriteBuff(uint32_t size) {
    if (!attached()) {
        BLEND_E("E Mixer_DataTrans:CommitWriteBuff:reason=nullHandle:");
        return false;
    }
    {
        RingOp op(queue_, kWriterBusy, false, "CommitWriteBuff", lockWait_);
        if (!op.held()) return false;
        if (load8(queue_, kHangUp)) {
            BLEND_E("E Mixer_DataTrans:CommitWriteBuff:reason=queueAlreadyHungUp:");
            return false;
        }
        const uint32_t index = op.ownIndex(queue_, kWriteIndex, writeAt_, writeSeen_);
        uint8_t *tail = TailPosToPtr(queue_, index);
        if (!tail || load32(tail, kTrailerCheck) != kCheckWord || load32(tail, kTrailerState) != kBlockWriting) {
            BLEND_E("E Mixer_DataTrans:CommitWriteBuff:check %x state %d:", tail ? load32(tail, kTrailerCheck) : 0,
                    tail ? static_cast<int>(load32(tail, kTrailerState)) : -1);
            if (tail) resetTrailer(tail);
            return false;
        }
        // The size goes in before the state is released, so a reader that sees the block as ready
        // also sees its size and its audio.
        store32(tail, kTrailerSizeField, size);
        storeRelease32(tail, kTrailerState, kBlockReady);
        writeAt_ = nextIndex(index, numBlk_);
        store32(queue_, kWriteIndex, writeAt_);
        // Counted last: the count is what lets the reader in, and by then the trailer and the
        // write index are in place.
        const uint32_t ready = fetchAdd32(queue_, kNumBlkReady, 1) + 1;
        if (ready > load32(queue_, kNumBlk)) {
            BLEND_E("E Mixer_DataTrans:CommitWriteBuff:Ready %d > %d:", static_cast<int>(ready),
                    static_cast<int>(load32(queue_, kNumBlk)));
            return false;
        }
    }
    // Done after the RingOp has ended, for a reader that marked itself as sleeping.
    port::futex::notifyMarked(queueWord(queue_, kCondDataAvail), queueWord(queue_, kRingMarks), kReaderSleeps);
    return true;
}

// Gives the oldest ready block to read in place; it stays held until ReleaseReadBuff. Status
// values are those of GetWriteBuff, with 114 added for a block that is already held.
uint8_t *DataTrans::GetReadBuff(int *status, uint32_t *size, uint32_t timeoutMs) {
    int ignoredStatus = 0;
    uint32_t ignoredSize = 0;
    if (!status) status = &ignoredStatus;
    if (!size) size = &ignoredSize;
    *status = 0;
    if (!attached()) {
        BLEND_E("E Mixer_DataTrans:GetReadBuff:reason=nullHandle:");
        *status = 2;
        return nullptr;
    }
    struct timespec deadline{};
    const bool bounded = timeoutMs != kNoWait && timeoutMs != kWaitForever;
    if (bounded && !port::futex::realtimeAfterMs(timeoutMs, &deadline)) {
        *status = -1;
        BLEND_E("E Mixer_DataTrans:GetReadBuff:reason=noTime:");
        return nullptr;
    }
    for (;;) {
        {
            RingOp op(queue_, kReaderBusy, true, "GetReadBuff", lockWait_);
            if (!op.held()) {
                *status = 11;
                return nullptr;
            }
            // Ready blocks come before the hang-up: with two blocks queued when the other end
            // leaves, two reads succeed and the third gives 112.
            if (loadAcquire32(queue_, kNumBlkReady) != 0) return takeReadBlock(op, status, size);
            if (load8(queue_, kHangUp)) {
                BLEND_I("I Mixer_DataTrans:GetReadBuff:reason=EmptyQueueHungUp, Name %s:", name_.c_str());
                *status = 112;
                return nullptr;
            }
        }
        // 0 means something changed and the loop looks again; any other result, including the 11
        // of kNoWait and a timeout, goes to the caller as the status.
        const int rc = timeoutMs == kNoWait ? 11
                                            : port::futex::waitUntil(queueWord(queue_, kCondDataAvail), &readerMayGoOn,
                                                                     queue_, bounded ? &deadline : nullptr,
                                                                     &queueWord(queue_, kRingMarks), kReaderSleeps);
        if (rc != 0) {
            *status = rc;
            BLEND_I("I Mixer_DataTrans:GetReadBuff:retcode=%d:isLpm=%d", rc, IsLowPowerMode() ? 1 : 0);
            return nullptr;
        }
    }
}

// Runs inside the caller's RingOp after a ready block was counted. The read index moves at the
// release, not here, so a second get finds the block already held.
uint8_t *DataTrans::takeReadBlock(const RingOp &op, int *status, uint32_t *size) {
    const uint32_t index = op.ownIndex(queue_, kReadIndex, readAt_, readSeen_);
    uint8_t *tail = TailPosToPtr(queue_, index);
    uint8_t *block = PosToPtr(queue_, index);
    const uint32_t state = tail ? loadAcquire32(tail, kTrailerState) : 0;
    const bool checked = tail && block && load32(tail, kTrailerCheck) == kCheckWord;
    // The held block and the counters are left untouched, so the earlier get can still be released
    // normally.
    if (checked && state == kBlockReading) {
        BLEND_E("E Mixer_DataTrans:GetReadBuff:EALREADY:");
        *status = 114;
        return nullptr;
    }
    if (!checked || state != kBlockReady) {
        BLEND_E("E Mixer_DataTrans:GetReadBuff:check %x state %d:", tail ? load32(tail, kTrailerCheck) : 0,
                static_cast<int>(state));
        // Reset to free and passed over: left where it was, it would stop
        // the reader at every later call.
        if (tail) resetTrailer(tail);
        readAt_ = nextIndex(index, numBlk_);
        store32(queue_, kReadIndex, readAt_);
        fetchSub32(queue_, kNumBlkReady, 1);
        addFreeBlock(queue_, numBlk_);
        // No release will follow for the block passed over, so a writer waiting for space has to
        // be told here.
        port::futex::notifyMarked(queueWord(queue_, kCondSpaceAvail), queueWord(queue_, kRingMarks), kWriterSleeps);
        *status = 14;
        return nullptr;
    }
    store32(tail, kTrailerState, kBlockReading);
    // A size beyond the block (a damaged trailer) is cut to the block.
    *size = std::min(load32(tail, kTrailerSizeField), userBlkSize_);
    // Kept in the object because the trailer may be reused by the writer once the block is
    // released.
    lastTimestamp_ = load64(tail, kTrailerTimestamp);
    const uint32_t ready = fetchSub32(queue_, kNumBlkReady, 1) - 1;
    if (ready > load32(queue_, kNumBlk)) {
        BLEND_E("E Mixer_DataTrans:GetReadBuff:Ready %d > %d:", static_cast<int>(ready),
                static_cast<int>(load32(queue_, kNumBlk)));
        *status = 14;
        return nullptr;
    }
    return block;
}

// Gives the held block back to the writer. Unlike the commit it does not test for a hang-up, so a
// reader emptying a closed queue can still move on.
bool DataTrans::ReleaseReadBuff() {
    if (!attached()) {
        BLEND_E("E Mixer_DataTrans:ReleaseReadBuff:reason=nullHandle:");
        return false;
    }
    {
        RingOp op(queue_, kReaderBusy, false, "ReleaseReadBuff", lockWait_);
        if (!op.held()) return false;
        const uint32_t index = op.ownIndex(queue_, kReadIndex, readAt_, readSeen_);
        uint8_t *tail = TailPosToPtr(queue_, index);
        if (!tail || load32(tail, kTrailerCheck) != kCheckWord || load32(tail, kTrailerState) != kBlockReading) {
            BLEND_E("E Mixer_DataTrans:ReleaseReadBuff:check %x state %d:", tail ? load32(tail, kTrailerCheck) : 0,
                    tail ? static_cast<int>(load32(tail, kTrailerState)) : -1);
            if (tail) resetTrailer(tail);
            return false;
        }
        // The release store makes the reader's work on the block complete before the writer can
        // see it as free. The free count follows last, after the index, because it is what lets a
        // waiting writer go on.
        storeRelease32(tail, kTrailerState, kBlockFree);
        readAt_ = nextIndex(index, numBlk_);
        store32(queue_, kReadIndex, readAt_);
        if (!addFreeBlock(queue_, numBlk_)) {
            BLEND_E("E Mixer_DataTrans:ReleaseReadBuff:Free %d > %d:", static_cast<int>(numBlk_ + 1),
                    static_cast<int>(numBlk_));
            return false;
        }
    }
    port::futex::notifyMarked(queueWord(queue_, kCondSpaceAvail), queueWord(queue_, kRingMarks), kWriterSleeps);
    return true;
}

// Reads the values one by one without the mutex, so they may belong to slightly different moments.
void DataTrans::LogStatus() const {
    if (!attached()) return;
    BLEND_I("I Mixer_DataTrans:Status:W %d R %d Free %d Rdy %d hup %d Count %u:",
            static_cast<int>(load32(queue_, kWriteIndex)), static_cast<int>(load32(queue_, kReadIndex)),
            static_cast<int>(load32(queue_, kNumBlkFree)), static_cast<int>(load32(queue_, kNumBlkReady)),
            load8(queue_, kHangUp), load32(queue_, kCount));
}

// Reports no room after a hang-up, as GetWriteBuff would refuse anyway. The ready count below
// keeps its value then, since those blocks can still be read.
uint32_t DataTrans::GetNumBlkFree() const { return IsHungUp() ? 0 : load32(queue_, kNumBlkFree); }
uint32_t DataTrans::GetNumBlkReady() const { return attached() ? load32(queue_, kNumBlkReady) : 0; }
uint32_t DataTrans::GetNumBlk() const { return attached() ? load32(queue_, kNumBlk) : 0; }
uint32_t DataTrans::GetUserBlkSize() const { return attached() ? load32(queue_, kUserBlkSize) : 0; }

// Applies one change to a shared counter. If the lock is not got, the counter stays unchanged and
// its present value is returned.
uint32_t DataTrans::counterOp(const char *op, uint32_t (*change)(uint32_t, uint32_t), uint32_t offset, uint32_t arg) {
    if (!attached()) return 0;
    QueueLock lock(queue_, op, lockWait_);
    if (!lock.held()) return load32(queue_, offset);
    // The mixer's end changes the count with its blocks, without the mutex.
    return update32(queue_, offset, change, arg);
}

uint32_t DataTrans::AddCount(uint32_t bytes) {
    return counterOp("AddCount", [](uint32_t v, uint32_t n) { return v + n; }, kCount, bytes);
}

uint32_t DataTrans::SubCount(uint32_t bytes) {
    // Stops at 0 instead of wrapping: taking 150 from a count of 100 leaves 0.
    return counterOp("SubCount", [](uint32_t v, uint32_t n) { return n >= v ? 0u : v - n; }, kCount, bytes);
}

uint32_t DataTrans::AddUnderflowMs(uint32_t ms) {
    return counterOp("AddUnderflowMs", [](uint32_t v, uint32_t n) { return v + n; }, kUnderflowMs, ms);
}

uint32_t DataTrans::GetResetUnderflowMs() {
    if (!attached()) return 0;
    QueueLock lock(queue_, "GetResetUnderflowMs", lockWait_);
    // The value is reported but not reset here, so the next call will include the same
    // milliseconds again.
    if (!lock.held()) return load32(queue_, kUnderflowMs);
    // Reading and clearing are one step, so time added in between is not lost.
    return __atomic_exchange_n(reinterpret_cast<uint32_t *>(queue_ + kUnderflowMs), 0u, __ATOMIC_ACQ_REL);
}

// Looks at the block under the read index without taking it; while the reader holds a block, that
// is the held one. 0 stands for no ready block, a detached queue or a failed lock.
uint64_t DataTrans::GetTimestamp() {
    if (!attached()) return 0;
    QueueLock lock(queue_, "GetTimestamp", lockWait_);
    if (!lock.held() || load32(queue_, kNumBlkReady) == 0) return 0;
    uint8_t *tail = TailPosToPtr(queue_, load32(queue_, kReadIndex));
    return tail ? load64(tail, kTrailerTimestamp) : 0;
}

void DataTrans::Flush() {
    if (!attached()) return;
    QueueLock lock(queue_, "Flush", lockWait_);
    if (!lock.held()) return;
    // The ends work on the ring without the mutex, so the lock alone does not keep them out. If
    // one does not leave, nothing in the ring is changed.
    if (!excludeEnds(queue_)) {
        BLEND_W("W Mixer_DataTrans:Flush():an end stays inside a block operation:");
        return;
    }
    // A block the reader holds stays its own until its release: handed to
    // the writer now, it would be overwritten while being read, and the
    // late release would free whatever the writer had put there. The
    // writer's held block is taken back (its commit then fails); only the
    // writer could reuse it, and not before that commit.
    const uint32_t r = load32(queue_, kReadIndex);
    // The index comes from shared memory and is checked against the ring before it is used.
    uint8_t *readerTail = r < numBlk_ ? TailPosToPtr(queue_, r) : nullptr;
    const bool reading = readerTail && load32(readerTail, kTrailerCheck) == kCheckWord &&
                         load32(readerTail, kTrailerState) == kBlockReading;
    // In a ring of 4 with block 2 being read, the read index stays 2, the write index becomes 3
    // and 3 blocks are free; with block 3 being read, the write index goes round to 0. With no
    // block held, both indexes are 0 and all 4 are free.
    store32(queue_, kReadIndex, reading ? r : 0);
    store32(queue_, kWriteIndex, reading && r + 1 < numBlk_ ? r + 1 : 0);
    store32(queue_, kNumBlkFree, reading ? numBlk_ - 1 : numBlk_);
    store32(queue_, kNumBlkReady, 0);
    store32(queue_, kCount, 0);
    store32(queue_, kUnderflowMs, 0);
    for (uint32_t i = 0; i < numBlk_; ++i) {
        // The held block must keep its reading state, or ReleaseReadBuff would refuse it and the
        // block would never be counted as free again.
        if (reading && i == r) continue;
        uint8_t *tail = TailPosToPtr(queue_, i);
        resetTrailer(tail);
        store32(tail, kTrailerSizeField, 0);
    }
    // Ended only when indexes, counters and trailers agree again, and before the wake-up, so that
    // a woken writer can enter the ring.
    port::futex::endExclusion(queueWord(queue_, kRingMarks));
    broadcast(queue_, kCondSpaceAvail);
}

bool DataTrans::shmFailMetricEmitted() { return shmOpenFailMetricEmitted(); }

}  // namespace mixer
