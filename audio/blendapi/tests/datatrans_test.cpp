// The stream queue between its two ends: both ends in this process, each
// with its own mapping of a region of the shared-memory service. Header
// words are checked at their byte offsets, written here as numbers.
#include "BlendTestSupport.h"
#include "port/audiohost/StreamRegion.h"
#include "port/futex.h"

#include "sharedmem/sharedmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

namespace {

using blendtest::ShmdTest;
using mixer::DataTrans;

uint32_t u32(const uint8_t *q, size_t offset) {
    uint32_t v;
    std::memcpy(&v, q + offset, 4);
    return v;
}
uint64_t u64(const uint8_t *q, size_t offset) {
    uint64_t v;
    std::memcpy(&v, q + offset, 8);
    return v;
}
void put32(uint8_t *q, size_t offset, uint32_t v) { std::memcpy(q + offset, &v, 4); }

class DataTransTest : public ShmdTest {
protected:
    // A client end with `blocks` blocks of `bytes` and a mixer end on it.
    void attach(uint32_t blocks, uint32_t bytes) {
        name_ = regionName();
        ASSERT_EQ(client_.Init(name_.c_str(), blocks, bytes), 0);
        ASSERT_EQ(mixer_.Init(name_.c_str()), 0);
    }
    // Writes one block of `bytes` copies of `fill` from the client end.
    void write(uint8_t fill, uint32_t bytes, uint64_t timestamp) {
        int status = -1;
        uint8_t *block = client_.GetWriteBuff(&status, mixer::kNoWait, timestamp);
        ASSERT_NE(block, nullptr) << status;
        std::memset(block, fill, bytes);
        ASSERT_TRUE(client_.CommitWriteBuff(bytes));
    }
    bool regionExists(const std::string &name) {
        int fd = SharedMem::shm_open(name.c_str(), O_RDWR, 0666);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    std::string name_;
    DataTrans client_, mixer_;
};

TEST_F(DataTransTest, CreateRefusesBadArgumentsWithoutMakingARegion) {
    port::testing::LogCapture log;
    struct Case {
        uint32_t blocks, bytes;
    } cases[] = {{0, 100}, {65536, 8}, {4, 65512}, {4, 70000}, {65535, 65511}};
    for (const Case &c : cases) {
        const std::string name = regionName("bad");
        DataTrans q;
        EXPECT_EQ(q.Init(name.c_str(), c.blocks, c.bytes), 2) << c.blocks << "x" << c.bytes;
        EXPECT_FALSE(regionExists(name));
    }
    EXPECT_TRUE(log.contains("E Mixer_DataTrans:InitFailed:reason=invalidSize,name=/mstream"));
    DataTrans q;
    EXPECT_EQ(q.Init(nullptr, 4, 8), 2);
    EXPECT_TRUE(log.contains("E Mixer_DataTrans:InitFailed:reason=nullName,name=(null),error=0:"));
    // The largest stride that passes: 65504 + 24 bytes.
    EXPECT_EQ(q.Init(regionName().c_str(), 2, 65504), 0);
}

TEST_F(DataTransTest, CreateLaysOutTheHeaderAndTrailers) {
    attach(4, 1);
    const uint8_t *q = mixer_.queue();
    EXPECT_EQ(u32(q, 52), 136u + 4 * 32);  // memSize
    EXPECT_EQ(u32(q, 56), 0u);              // writeIndex
    EXPECT_EQ(u32(q, 60), 0u);              // readIndex
    EXPECT_EQ(u32(q, 64), 4u);              // numBlk
    EXPECT_EQ(u32(q, 68), 32u);             // blkSize
    EXPECT_EQ(u32(q, 72), 8u);              // userBlkSize
    EXPECT_EQ(u32(q, 76), 4u);              // numBlkFree
    EXPECT_EQ(u32(q, 80), 0u);              // numBlkReady
    EXPECT_EQ(u32(q, 92), 0xffffffffu);     // rate unset
    EXPECT_EQ(u32(q, 96), 0xffffffffu);
    EXPECT_EQ(u32(q, 100), 0xffffffffu);
    EXPECT_EQ(q[104], 0);                   // hangUp
    EXPECT_EQ(u32(q, 112), 0x80000000u);    // no status
    EXPECT_EQ(u64(q, 120), 0u);
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t tail = 136 + (i + 1) * 32 - 24;
        EXPECT_EQ(u32(q, tail), 0xbababeefu) << i;
        EXPECT_EQ(u32(q, tail + 4), 0u);
        EXPECT_EQ(u64(q, tail + 16), 0u);
    }
    EXPECT_EQ(mixer_.GetNumBlk(), 4u);
    EXPECT_EQ(mixer_.GetUserBlkSize(), 8u);
    EXPECT_EQ(mixer_.GetRate(), -1);
}

TEST_F(DataTransTest, BlocksReachTheReaderWithSizeAndTimestampInOrder) {
    attach(4, 64);
    for (int round = 0; round < 3; ++round) {  // wraps the ring
        for (uint8_t b = 1; b <= 3; ++b) write(uint8_t(b + round * 10), b * 8, 1000 * round + b);
        EXPECT_EQ(mixer_.GetNumBlkReady(), 3u);
        EXPECT_EQ(mixer_.GetTimestamp(), 1000u * round + 1);
        for (uint8_t b = 1; b <= 3; ++b) {
            int status = -1;
            uint32_t size = 0;
            uint8_t *block = mixer_.GetReadBuff(&status, &size, mixer::kNoWait);
            ASSERT_NE(block, nullptr) << status;
            EXPECT_EQ(size, b * 8u);
            EXPECT_EQ(block[0], uint8_t(b + round * 10));
            EXPECT_EQ(block[size - 1], uint8_t(b + round * 10));
            EXPECT_EQ(mixer_.lastTimestamp(), 1000u * round + b);
            ASSERT_TRUE(mixer_.ReleaseReadBuff());
        }
        EXPECT_EQ(mixer_.GetTimestamp(), 0u);
    }
    EXPECT_EQ(client_.GetNumBlkFree(), 4u);
}

TEST_F(DataTransTest, FullRingGivesElevenAtOnceOrWaitsForARelease) {
    attach(2, 16);
    write(1, 16, 1);
    write(2, 16, 2);
    int status = -1;
    EXPECT_EQ(client_.GetWriteBuff(&status, mixer::kNoWait, 0), nullptr);
    EXPECT_EQ(status, 11);
    auto waiter = std::async(std::launch::async, [&] {
        int s = -1;
        uint8_t *b = client_.GetWriteBuff(&s, mixer::kWaitForever, 3);
        return b ? 0 : s;
    });
    uint32_t size;
    ASSERT_NE(mixer_.GetReadBuff(&status, &size, mixer::kNoWait), nullptr);
    ASSERT_TRUE(mixer_.ReleaseReadBuff());
    EXPECT_EQ(waiter.get(), 0);
}

TEST_F(DataTransTest, AWriterWaitingWithoutLimitEndsAtTheHangUp) {
    attach(1, 16);
    write(1, 16, 1);
    auto waiter = std::async(std::launch::async, [&] {
        int s = -1;
        client_.GetWriteBuff(&s, mixer::kWaitForever, 0);
        return s;
    });
    mixer_.DeInit();
    EXPECT_EQ(waiter.get(), 112);
}

// A writer's process gives its wait for room up: the wait under way, or
// else the next one, ends cancelled at once; the one after waits again, and
// a writer with room is not held back meanwhile.
TEST_F(DataTransTest, AWokenWriterGivesItsWaitUpOnce) {
    attach(2, 16);
    write(1, 16, 1);
    client_.WakeWriter();
    int status = -1;
    EXPECT_NE(client_.GetWriteBuff(&status, mixer::kWaitForever, 2), nullptr);
    ASSERT_TRUE(client_.CommitWriteBuff(16));
    EXPECT_EQ(client_.GetWriteBuff(&status, mixer::kWaitForever, 3), nullptr);
    EXPECT_EQ(status, ECANCELED);
    EXPECT_EQ(client_.GetWriteBuff(&status, 5, 3), nullptr);
    EXPECT_EQ(status, 110);
    auto waiter = std::async(std::launch::async, [&] {
        int s = -1;
        client_.GetWriteBuff(&s, mixer::kWaitForever, 4);
        return s;
    });
    client_.WakeWriter();
    EXPECT_EQ(waiter.get(), ECANCELED);
    EXPECT_EQ(client_.GetNumBlkFree(), 0u);
}

TEST_F(DataTransTest, ABoundedWaitEndsTimedOut) {
    attach(1, 16);
    int status = -1;
    uint32_t size;
    port::testing::LogCapture log;
    EXPECT_EQ(mixer_.GetReadBuff(&status, &size, 5), nullptr);
    EXPECT_EQ(status, 110);
    write(1, 16, 1);
    EXPECT_EQ(client_.GetWriteBuff(&status, 5, 0), nullptr);
    EXPECT_EQ(status, 110);
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:TimedOut:W 0 R 0 Free 0 Rdy 1 hup 0 Count 0:"));
}

TEST_F(DataTransTest, AfterTheReaderHangsUpTheWriterGets112WithFreeBlocks) {
    attach(4, 16);
    mixer_.DeInit();
    EXPECT_TRUE(client_.IsHungUp());
    int status = -1;
    EXPECT_EQ(client_.GetWriteBuff(&status, 1500, 0), nullptr);
    EXPECT_EQ(status, 112);
    EXPECT_FALSE(client_.CommitWriteBuff(16));
    EXPECT_EQ(client_.GetNumBlkFree(), 0u);
}

TEST_F(DataTransTest, TheReaderDrainsReadyBlocksAfterTheWriterHangsUp) {
    attach(4, 16);
    for (uint8_t b = 1; b <= 3; ++b) write(b, 16, b);
    client_.DeInit();
    for (uint8_t b = 1; b <= 3; ++b) {
        int status = -1;
        uint32_t size = 0;
        uint8_t *block = mixer_.GetReadBuff(&status, &size, 1500);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], b);
        EXPECT_TRUE(mixer_.ReleaseReadBuff());
    }
    int status = -1;
    uint32_t size = 0;
    EXPECT_EQ(mixer_.GetReadBuff(&status, &size, 1500), nullptr);
    EXPECT_EQ(status, 112);
}

TEST_F(DataTransTest, ASecondReadWithoutReleaseGives114) {
    attach(4, 16);
    write(1, 16, 1);
    write(2, 16, 2);
    int status = -1;
    uint32_t size = 0;
    ASSERT_NE(mixer_.GetReadBuff(&status, &size, 0), nullptr);
    EXPECT_EQ(mixer_.GetReadBuff(&status, &size, 0), nullptr);
    EXPECT_EQ(status, 114);
}

TEST_F(DataTransTest, CountersAddSubtractAndReset) {
    attach(4, 16);
    EXPECT_EQ(client_.AddCount(100), 100u);
    EXPECT_EQ(mixer_.SubCount(30), 70u);
    EXPECT_EQ(mixer_.SubCount(500), 0u);
    EXPECT_EQ(client_.AddCount(0), 0u);
    EXPECT_EQ(mixer_.AddUnderflowMs(20), 20u);
    EXPECT_EQ(mixer_.AddUnderflowMs(5), 25u);
    EXPECT_EQ(client_.GetResetUnderflowMs(), 25u);
    EXPECT_EQ(client_.GetResetUnderflowMs(), 0u);
    DataTrans detached;
    EXPECT_EQ(detached.AddCount(5), 0u);
    EXPECT_EQ(detached.GetNumBlkFree(), 0u);
    EXPECT_TRUE(detached.IsHungUp());
}

TEST_F(DataTransTest, FlushEmptiesTheRing) {
    attach(4, 16);
    write(1, 16, 1);
    write(2, 16, 2);
    client_.AddCount(32);
    mixer_.AddUnderflowMs(7);
    mixer_.Flush();
    EXPECT_EQ(mixer_.GetNumBlkReady(), 0u);
    EXPECT_EQ(client_.GetNumBlkFree(), 4u);
    EXPECT_EQ(client_.AddCount(0), 0u);
    EXPECT_EQ(client_.GetResetUnderflowMs(), 0u);
    write(3, 16, 3);
    int status;
    uint32_t size;
    uint8_t *block = mixer_.GetReadBuff(&status, &size, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(u32(mixer_.queue(), 56), 1u);
}

TEST_F(DataTransTest, EitherEndLeavingFirstLeavesTheNameUnlinkedOnce) {
    for (bool clientFirst : {true, false}) {
        port::testing::LogCapture log;
        attach(4, 16);
        DataTrans &first = clientFirst ? client_ : mixer_;
        DataTrans &second = clientFirst ? mixer_ : client_;
        EXPECT_TRUE(first.DeInit());
        EXPECT_TRUE(log.contains("I Mixer_DataTrans:DeInit:DataTrans Hangup & Closed:"));
        EXPECT_TRUE(regionExists(name_));
        EXPECT_TRUE(second.DeInit());
        EXPECT_FALSE(regionExists(name_)) << "service still holds " << name_;
        EXPECT_EQ(log.count("Closed & unlinked"), 1u);
        EXPECT_TRUE(first.DeInit());  // detached: nothing more
        EXPECT_EQ(log.count("Closed & unlinked"), 1u);
    }
}

TEST_F(DataTransTest, SafeCleanUpUnlinksAndWakesTheClient) {
    attach(1, 16);
    write(1, 16, 1);
    auto waiter = std::async(std::launch::async, [&] {
        int s = -1;
        client_.GetWriteBuff(&s, mixer::kWaitForever, 0);
        return s;
    });
    mixer_.SafeCleanUp();
    EXPECT_EQ(waiter.get(), 112);
    EXPECT_FALSE(regionExists(name_));
}

TEST_F(DataTransTest, ADamagedBlockIsResetReportedAndTheStreamGoesOn) {
    attach(2, 16);
    port::testing::LogCapture log;
    uint8_t *q = mixer_.queue();
    put32(q, 136 + 40 - 24, 0x12345678u);  // block 0's check word
    int status = -1;
    EXPECT_EQ(client_.GetWriteBuff(&status, 0, 0), nullptr);
    EXPECT_EQ(status, 14);
    EXPECT_TRUE(log.contains("E Mixer_DataTrans:GetWriteBuff:check 12345678 state 0:"));
    EXPECT_EQ(u32(q, 136 + 40 - 24), 0xbababeefu);
    write(5, 16, 5);
    put32(q, 136 + 40 - 24 + 4, 3);  // a ready block now claims "being written"
    uint32_t size;
    EXPECT_EQ(mixer_.GetReadBuff(&status, &size, 0), nullptr);
    EXPECT_EQ(status, 14);
    EXPECT_EQ(u32(q, 136 + 40 - 24 + 4), 0u);
    // The damaged block is passed over: the next one reads.
    write(6, 16, 6);
    uint8_t *block = mixer_.GetReadBuff(&status, &size, 0);
    ASSERT_NE(block, nullptr) << status;
    EXPECT_EQ(block[0], 6);
}

// A flush while both ends hold a block, from the mixer's queue end and from
// the mixer's own view of the region: the reader's block stays its own
// (the writer's next block goes after it, the release frees it), the
// writer's block is taken back (its commit fails), the ready one is gone.
TEST_F(DataTransTest, AFlushLeavesTheReadersHeldBlockAndTakesTheWritersBack) {
    for (bool regionFlushes : {false, true}) {
        SCOPED_TRACE(regionFlushes ? "stream region" : "queue end");
        attach(4, 16);
        port::audiohost::StreamRegion region;
        std::string error;
        ASSERT_TRUE(region.open(name_, &error)) << error;
        write(1, 16, 1);
        write(2, 16, 2);
        int status = -1;
        uint32_t size = 0;
        const uint8_t *held = mixer_.GetReadBuff(&status, &size, 0);
        ASSERT_NE(held, nullptr) << status;
        ASSERT_NE(client_.GetWriteBuff(&status, 0, 3), nullptr) << status;
        if (regionFlushes)
            region.flush();
        else
            mixer_.Flush();
        const uint8_t *q = mixer_.queue();
        EXPECT_EQ(u32(q, 56), 1u);  // the writer goes on after the held block
        EXPECT_EQ(u32(q, 60), 0u);
        EXPECT_EQ(u32(q, 76), 3u);
        EXPECT_EQ(u32(q, 80), 0u);
        EXPECT_FALSE(client_.CommitWriteBuff(16));
        write(4, 16, 4);
        EXPECT_EQ(held[0], 1);
        EXPECT_TRUE(mixer_.ReleaseReadBuff());
        const uint8_t *next = mixer_.GetReadBuff(&status, &size, 0);
        ASSERT_NE(next, nullptr) << status;
        EXPECT_EQ(next[0], 4);
        EXPECT_TRUE(mixer_.ReleaseReadBuff());
        EXPECT_EQ(client_.GetNumBlkFree(), 4u);
        EXPECT_EQ(mixer_.GetNumBlkReady(), 0u);
        client_.DeInit();
        mixer_.DeInit();
    }
}

// An end that died inside a block operation leaves its busy bit set: a
// flush from either view gives up after its lock wait and resets nothing
// under it, and the ring goes on once the bit is gone.
TEST_F(DataTransTest, AFlushGivesUpBesideAnEndThatStaysInsideItsOperation) {
    for (bool regionFlushes : {false, true}) {
        SCOPED_TRACE(regionFlushes ? "stream region" : "queue end");
        attach(4, 16);
        port::audiohost::StreamRegion region;
        std::string error;
        ASSERT_TRUE(region.open(name_, &error)) << error;
        port::testing::LogCapture log;
        write(1, 16, 1);
        uint8_t *q = mixer_.queue();
        put32(q, 116, u32(q, 116) | 2);  // the reader's busy bit
        if (regionFlushes)
            region.flush();
        else
            mixer_.Flush();
        if (!regionFlushes)
            EXPECT_TRUE(log.contains("W Mixer_DataTrans:Flush():an end stays inside a block operation:"));
        EXPECT_EQ(u32(q, 116) & 0xff, 2u);  // no exclusion left behind
        EXPECT_EQ(mixer_.GetNumBlkReady(), 1u);
        put32(q, 116, u32(q, 116) & ~2u);
        int status = -1;
        uint32_t size = 0;
        const uint8_t *block = mixer_.GetReadBuff(&status, &size, 0);
        ASSERT_NE(block, nullptr) << status;
        EXPECT_EQ(block[0], 1);
        EXPECT_TRUE(mixer_.ReleaseReadBuff());
        client_.DeInit();
        mixer_.DeInit();
    }
}

// Both ends stream while the mixer's end flushes again and again: a flush
// may drop what is in the ring (and fail a commit under way), but the ends
// never fall out of step and a block the reader holds is never handed to
// the writer (the reader gives the flush time to come between its take
// and its look at the block). Whatever arrives comes in order, every block
// written after the last flush arrives, and the drained ring counts all
// its blocks free.
TEST_F(DataTransTest, FlushesAmidBothEndsStreamingNeverLeaveThemOutOfStep) {
    attach(4, 16);
    constexpr uint32_t kFlushedBlocks = 20000, kAfter = 2000, kEnd = kFlushedBlocks + kAfter;
    const uint32_t waitMs = uint32_t(port::testing::scaled(std::chrono::milliseconds(20000)).count());
    std::atomic<uint32_t> attempted{0}, lastFlushAt{0};
    std::atomic<bool> writerDone{false};
    auto writer = std::async(std::launch::async, [&] {
        for (uint32_t n = 1; n <= kEnd; ++n) {
            int status = -1;
            uint8_t *block = client_.GetWriteBuff(&status, waitMs, n);
            if (!block) {
                writerDone = true;
                return status;
            }
            std::memcpy(block, &n, 4);
            client_.CommitWriteBuff(4);  // false when a flush came in between
            attempted = n;
        }
        writerDone = true;
        return 0;
    });
    auto flusher = std::async(std::launch::async, [&] {
        while (attempted < kFlushedBlocks && !writerDone) {
            mixer_.Flush();
            lastFlushAt = attempted.load();
            std::this_thread::yield();
        }
    });
    std::vector<uint32_t> got;
    int status = 0;
    // Every block passed over as damaged was written once: more than that
    // many means the ends are out of step.
    for (uint32_t damaged = 0; (got.empty() || got.back() != kEnd) && damaged <= kEnd;) {
        uint32_t size = 0;
        const uint8_t *block = mixer_.GetReadBuff(&status, &size, waitMs);
        if (!block && status == 14 && ++damaged) continue;  // a block a flush reset under the reader
        if (!block) break;
        std::this_thread::yield();
        uint32_t n;
        std::memcpy(&n, block, 4);
        got.push_back(n);
        mixer_.ReleaseReadBuff();
    }
    EXPECT_EQ(writer.get(), 0);
    flusher.get();
    ASSERT_FALSE(got.empty()) << "status " << status;
    EXPECT_EQ(got.back(), kEnd) << "status " << status;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) && std::adjacent_find(got.begin(), got.end()) == got.end());
    // The block under way at the last flush may be lost; none after it.
    const uint32_t from = lastFlushAt + 2;
    const auto first = std::lower_bound(got.begin(), got.end(), from);
    EXPECT_EQ(uint32_t(got.end() - first), kEnd - from + 1);
    EXPECT_EQ(client_.GetNumBlkFree(), 4u);
    EXPECT_EQ(mixer_.GetNumBlkReady(), 0u);
}

// Regions made by hand, as a broken or hostile client would leave them.
class OpenChecks : public DataTransTest {
protected:
    std::string region(uint32_t bytes, uint32_t memSize, uint32_t numBlk, uint32_t blkSize) {
        const std::string name = regionName("raw");
        int fd = SharedMem::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(SharedMem::shm_set_size(fd, static_cast<int>(bytes)), 0);
        uint8_t header[136] = {};
        put32(header, 52, memSize);
        put32(header, 64, numBlk);
        put32(header, 68, blkSize);
        put32(header, 72, blkSize - 24);
        EXPECT_EQ(::pwrite(fd, header, std::min<uint32_t>(bytes, 136), 0), ssize_t(std::min<uint32_t>(bytes, 136)));
        ::close(fd);
        return name;
    }
};

TEST_F(OpenChecks, OpenRefusesMissingShortAndLyingRegions) {
    port::testing::LogCapture log;
    struct Case {
        const char *what;
        uint32_t bytes, memSize, numBlk, blkSize;
        const char *line;
    } cases[] = {
        {"shorter than a header", 100, 200, 1, 64, "reason=invalidMemoryRead"},
        {"memSize below the header", 200, 100, 1, 64, "reason=invalidShmOpenMemorySize"},
        {"memSize beyond the region", 200, 136 + 4 * 64, 4, 64, "reason=invalidShmOpenMemorySize"},
        {"ring not filling memSize", 136 + 4 * 64, 136 + 4 * 64, 3, 64, "reason=invalidShmOpenMemorySize"},
        {"no blocks", 136 + 64, 136 + 64, 0, 64, "reason=invalidShmOpenMemorySize"},
    };
    for (const Case &c : cases) {
        log.clear();
        DataTrans q;
        EXPECT_EQ(q.Init(region(c.bytes, c.memSize, c.numBlk, c.blkSize).c_str()), 14) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.dump();
        EXPECT_EQ(q.queue(), nullptr);
    }
    DataTrans q;
    EXPECT_EQ(q.Init(regionName("none").c_str()), 14);
    // A sound region made the same way opens.
    EXPECT_EQ(q.Init(region(136 + 2 * 64, 136 + 2 * 64, 2, 64).c_str()), 0);
}

TEST_F(DataTransTest, AHeldLockFailsTheRingOperationsWithEleven) {
    attach(2, 16);
    port::testing::LogCapture log;
    put32(mixer_.queue(), 0, 1);  // a peer holds the mutex and never lets go
    int status = -1;
    EXPECT_EQ(client_.GetWriteBuff(&status, 1500, 0), nullptr);
    EXPECT_EQ(status, 11);
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:GetWriteBuff():pthread_mutex_timedlock:error: "));
    // That wait ran out on the realtime clock; from here each wait tries
    // the lock and lets its limit pass at once.
    client_.setLockWait([](std::atomic<uint32_t> &mutex, std::chrono::milliseconds) {
        struct timespec passed;
        clock_gettime(CLOCK_REALTIME, &passed);
        return port::futex::lockUntil(mutex, &passed);
    });
    put32(mixer_.queue(), 84, 42);
    EXPECT_EQ(client_.AddCount(1), 42u);  // the value read without the lock
    put32(mixer_.queue(), 0, 0);
    EXPECT_NE(client_.GetWriteBuff(&status, 0, 0), nullptr);
}

}  // namespace
