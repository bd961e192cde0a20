/* The mixer stream queue between a writer and a reader process:
 *  - bytes per second of 9600- and 1536-byte blocks through one ring (the
 *    writer fills each block in place, the reader reads every byte), beside
 *    memcpy of the same blocks and the same read in this process;
 *  - per-block latency from the commit to the reader's return (p50, p99),
 *    beside a pipe ping-pong between the same two processes;
 *  - heap allocations per block on both sides.
 * Targets: at least 0.5x memcpy at 9600 bytes (1536 printed), p99 at most
 * 2x the pipe's, no allocation per block. The throughput runs in rounds
 * of ours, memcpy, the least ring and the least ring of the queue's own
 * header words between the same two processes, the side that goes first
 * changing every round, each keeping its best; a missed throughput target
 * is explained by the two least rings' figures. Runs its own shared-memory
 * service under a temporary root. */
#include "bench/report.h"
#include "bench/shm_service.h"
#include "bench/timing.h"
#include "blendapi/DataTrans.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr uint32_t kBlocks = 16;
constexpr int kThroughputBlocks = 200000;
constexpr int kThroughputRounds = 3;
constexpr int kLatencySamples = 20000;
constexpr double kThroughputTarget = 0.5;
constexpr double kLatencyTarget = 2.0;

bench::Report g_report;

uint64_t nowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool readAll(int fd, void *data, size_t size) {
    auto *p = static_cast<uint8_t *>(data);
    while (size) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads every byte of a block into a sum the compiler cannot drop.
uint64_t consume(const uint8_t *block, uint32_t size) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, block + i, 8);
        sum += w;
    }
    return sum;
}

void fill(uint8_t *block, uint32_t size, int n) { std::memset(block, n & 0xff, size); }

struct Pipes {
    int toReader[2];
    int toWriter[2];
};

// What the reader does for one request from the writer.
enum Request : uint32_t { kThroughput = 1, kLatency = 2, kPipePong = 3, kQuit = 4, kBareRing = 5, kLayoutRing = 6 };

struct ReaderResult {
    uint64_t sum = 0;
    uint64_t allocations = 0;
};

// The least a ring between two processes can be: the same window of blocks
// in memory both map, a written and a read count on their own cache lines,
// nothing else. Mapped before the reader is forked.
struct BareRing {
    alignas(64) std::atomic<uint64_t> written{0};
    alignas(64) std::atomic<uint64_t> read{0};
};
constexpr uint32_t kBareBlockMax = 9600;
BareRing *g_bare = nullptr;

uint8_t *bareBlock(uint64_t n, uint32_t size) {
    return reinterpret_cast<uint8_t *>(g_bare + 1) + size_t(n % kBlocks) * size;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

ReaderResult readBareRing(uint32_t size) {
    ReaderResult result;
    for (uint64_t i = 0; i < uint64_t(kThroughputBlocks); ++i) {
        while (g_bare->written.load(std::memory_order_acquire) <= i) relax();
        result.sum += consume(bareBlock(i, size), size);
        g_bare->read.store(i + 1, std::memory_order_release);
    }
    return result;
}

// The least the stream queue's layout allows: its header words where the
// layout puts them (both positions on the first cache line, both counters,
// which either end changes, on the second) and a trailer after every block,
// each end making the layout's stores per block with atomics and no lock.
// Mapped before the reader is forked.
constexpr uint32_t kLayoutWriteIndex = 56, kLayoutReadIndex = 60, kLayoutFree = 76, kLayoutReady = 80;
constexpr uint32_t kLayoutHeader = 136, kLayoutTrailer = 24;
constexpr uint32_t kLayoutWriting = 3, kLayoutReadyState = 4, kLayoutReading = 2, kLayoutFreeState = 0;
uint8_t *g_layout = nullptr;

uint32_t *layoutWord(uint32_t offset) { return reinterpret_cast<uint32_t *>(g_layout + offset); }
uint8_t *layoutBlock(uint64_t n, uint32_t size) {
    return g_layout + kLayoutHeader + size_t(n % kBlocks) * (size + kLayoutTrailer);
}
uint32_t *layoutTrailer(uint64_t n, uint32_t size, uint32_t field) {
    return reinterpret_cast<uint32_t *>(layoutBlock(n, size) + size + field);
}
uint32_t nextIndex(uint64_t i) { return uint32_t((i + 1) % kBlocks); }

ReaderResult readLayoutRing(uint32_t size) {
    ReaderResult result;
    for (uint64_t i = 0; i < uint64_t(kThroughputBlocks); ++i) {
        while (__atomic_load_n(layoutWord(kLayoutReady), __ATOMIC_ACQUIRE) == 0) relax();
        __atomic_store_n(layoutTrailer(i, size, 4), kLayoutReading, __ATOMIC_RELAXED);
        __atomic_fetch_sub(layoutWord(kLayoutReady), 1, __ATOMIC_ACQ_REL);
        result.sum += consume(layoutBlock(i, size), __atomic_load_n(layoutTrailer(i, size, 8), __ATOMIC_RELAXED));
        __atomic_store_n(layoutTrailer(i, size, 4), kLayoutFreeState, __ATOMIC_RELAXED);
        __atomic_store_n(layoutWord(kLayoutReadIndex), nextIndex(i), __ATOMIC_RELAXED);
        __atomic_fetch_add(layoutWord(kLayoutFree), 1, __ATOMIC_RELEASE);
    }
    return result;
}

int readerProcess(Pipes p) {
    for (;;) {
        uint32_t request = 0, size = 0;
        char name[128] = {};
        if (!readAll(p.toReader[0], &request, 4) || request == kQuit) return 0;
        if (request == kPipePong) {
            std::vector<uint64_t> lat(kLatencySamples);
            for (int i = 0; i < kLatencySamples; ++i) {
                uint64_t sent;
                if (!readAll(p.toReader[0], &sent, 8)) return 1;
                lat[i] = nowNs() - sent;
                writeAll(p.toWriter[1], "k", 1);
            }
            writeAll(p.toWriter[1], lat.data(), lat.size() * 8);
            continue;
        }
        if (request == kBareRing || request == kLayoutRing) {
            if (!readAll(p.toReader[0], &size, 4)) return 1;
            const ReaderResult result = request == kBareRing ? readBareRing(size) : readLayoutRing(size);
            writeAll(p.toWriter[1], &result, sizeof result);
            continue;
        }
        if (!readAll(p.toReader[0], &size, 4) || !readAll(p.toReader[0], name, sizeof name)) return 1;
        mixer::DataTrans q;
        if (q.Init(name) != 0) return 1;
        const int count = request == kThroughput ? kThroughputBlocks : kLatencySamples;
        std::vector<uint64_t> lat(request == kLatency ? count : 0);
        writeAll(p.toWriter[1], "r", 1);
        ReaderResult result;
        const uint64_t before = g_allocations;
        for (int i = 0; i < count; ++i) {
            int status = 0;
            uint32_t got = 0;
            const uint8_t *block = q.GetReadBuff(&status, &got, mixer::kWaitForever);
            if (!block) return 2;
            if (request == kLatency) lat[i] = nowNs() - q.lastTimestamp();
            result.sum += consume(block, got);
            q.ReleaseReadBuff();
            if (request == kLatency) writeAll(p.toWriter[1], "k", 1);
        }
        result.allocations = g_allocations - before;
        writeAll(p.toWriter[1], &result, sizeof result);
        if (request == kLatency) writeAll(p.toWriter[1], lat.data(), lat.size() * 8);
        q.DeInit();
    }
}

std::string regionName(uint32_t size, int kind, int round) {
    return "/mstreambench" + std::to_string(::getpid()) + "_" + std::to_string(size) + "_" + std::to_string(kind) +
           "_" + std::to_string(round);
}

bool startReader(Pipes &p, Request request, mixer::DataTrans &q, uint32_t size, int round = 0) {
    const std::string name = regionName(size, request, round);
    if (q.Init(name.c_str(), kBlocks, size) != 0) return false;
    char buf[128] = {};
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    uint32_t r = request;
    writeAll(p.toReader[1], &r, 4);
    writeAll(p.toReader[1], &size, 4);
    writeAll(p.toReader[1], buf, sizeof buf);
    char ready;
    return readAll(p.toWriter[0], &ready, 1);
}

// Seconds the bare ring takes for the throughput run's blocks, or -1 when
// the reader read other bytes than `expected`.
double bareRingSeconds(Pipes &p, uint32_t size, uint64_t expected) {
    if (size > kBareBlockMax) return -1;
    g_bare->written.store(0);
    g_bare->read.store(0);
    const uint32_t request = kBareRing;
    writeAll(p.toReader[1], &request, 4);
    writeAll(p.toReader[1], &size, 4);
    const double start = bench::wallSeconds();
    for (uint64_t i = 0; i < uint64_t(kThroughputBlocks); ++i) {
        while (i - g_bare->read.load(std::memory_order_acquire) >= kBlocks) relax();
        fill(bareBlock(i, size), size, int(i));
        g_bare->written.store(i + 1, std::memory_order_release);
    }
    ReaderResult result;
    if (!readAll(p.toWriter[0], &result, sizeof result)) return -1;
    const double seconds = bench::wallSeconds() - start;
    return result.sum == expected ? seconds : -1;
}

// Seconds the layout's least ring takes for the throughput run's blocks,
// or -1 when the reader read other bytes than `expected`.
double layoutRingSeconds(Pipes &p, uint32_t size, uint64_t expected) {
    if (size > kBareBlockMax) return -1;
    std::memset(g_layout, 0, kLayoutHeader);
    __atomic_store_n(layoutWord(kLayoutFree), kBlocks, __ATOMIC_RELEASE);
    const uint32_t request = kLayoutRing;
    writeAll(p.toReader[1], &request, 4);
    writeAll(p.toReader[1], &size, 4);
    const double start = bench::wallSeconds();
    for (uint64_t i = 0; i < uint64_t(kThroughputBlocks); ++i) {
        while (__atomic_load_n(layoutWord(kLayoutFree), __ATOMIC_ACQUIRE) == 0) relax();
        __atomic_store_n(layoutTrailer(i, size, 4), kLayoutWriting, __ATOMIC_RELAXED);
        __atomic_fetch_sub(layoutWord(kLayoutFree), 1, __ATOMIC_ACQ_REL);
        fill(layoutBlock(i, size), size, int(i));
        __atomic_store_n(layoutTrailer(i, size, 8), size, __ATOMIC_RELAXED);
        __atomic_store_n(layoutTrailer(i, size, 4), kLayoutReadyState, __ATOMIC_RELAXED);
        __atomic_store_n(layoutWord(kLayoutWriteIndex), nextIndex(i), __ATOMIC_RELAXED);
        __atomic_fetch_add(layoutWord(kLayoutReady), 1, __ATOMIC_RELEASE);
    }
    ReaderResult result;
    if (!readAll(p.toWriter[0], &result, sizeof result)) return -1;
    const double seconds = bench::wallSeconds() - start;
    return result.sum == expected ? seconds : -1;
}

struct Round {
    double seconds = -1;
    uint64_t sum = 0;
    uint64_t allocations = 0;
};

// Our stream: the writer fills each block in place and commits it.
Round oursRound(Pipes &p, uint32_t size, int round) {
    Round out;
    mixer::DataTrans q;
    if (!startReader(p, kThroughput, q, size, round)) return out;
    const uint64_t allocationsBefore = g_allocations;
    const double start = bench::wallSeconds();
    for (int i = 0; i < kThroughputBlocks; ++i) {
        int status = 0;
        uint8_t *block = q.GetWriteBuff(&status, mixer::kWaitForever, 0);
        if (!block) return out;
        fill(block, size, i);
        q.CommitWriteBuff(size);
    }
    const uint64_t writerAllocations = g_allocations - allocationsBefore;
    ReaderResult result;
    if (!readAll(p.toWriter[0], &result, sizeof result)) return out;
    out.seconds = bench::wallSeconds() - start;
    out.sum = result.sum;
    out.allocations = writerAllocations + result.allocations;
    return out;
}

// The floor: the same blocks filled in a ring of the same window,
// memcpy'd into a second one and read the same way.
Round memcpyRound(uint32_t size) {
    Round out;
    std::vector<uint8_t> source(size_t(size) * kBlocks), target(size_t(size) * kBlocks);
    const double start = bench::wallSeconds();
    for (int i = 0; i < kThroughputBlocks; ++i) {
        const size_t at = size_t(i % kBlocks) * size;
        fill(source.data() + at, size, i);
        std::memcpy(target.data() + at, source.data() + at, size);
        out.sum += consume(target.data() + at, size);
    }
    out.seconds = bench::wallSeconds() - start;
    return out;
}

void throughput(Pipes &p, uint32_t size, bool withTarget) {
    uint64_t expected = 0;
    {
        std::vector<uint8_t> block(size);
        for (int i = 0; i < kThroughputBlocks; ++i) {
            fill(block.data(), size, i);
            expected += consume(block.data(), size);
        }
    }
    double ours = 0, floor = 0, bare = 0, layoutRing = 0;
    uint64_t allocations = 0;
    bool same = true;
    const auto best = [](double &kept, double seconds) { kept = kept == 0 ? seconds : std::min(kept, seconds); };
    for (int round = 0; round < kThroughputRounds; ++round) {
        for (int turn = 0; turn < 4; ++turn) {
            switch ((round + turn) % 4) {
                case 0: {
                    const Round r = oursRound(p, size, round);
                    if (r.seconds < 0) return g_report.fail("the stream's round did not complete");
                    same = same && r.sum == expected;
                    allocations = std::max(allocations, r.allocations);
                    best(ours, r.seconds);
                    break;
                }
                case 1: {
                    const Round r = memcpyRound(size);
                    same = same && r.sum == expected;
                    best(floor, r.seconds);
                    break;
                }
                case 2: {
                    const double seconds = bareRingSeconds(p, size, expected);
                    if (!g_report.expect(seconds > 0, "the bare ring's reader read other bytes")) return;
                    best(bare, seconds);
                    break;
                }
                default: {
                    const double seconds = layoutRingSeconds(p, size, expected);
                    if (!g_report.expect(seconds > 0, "the layout's least ring's reader read other bytes")) return;
                    best(layoutRing, seconds);
                }
            }
        }
    }
    if (!g_report.expect(same, "the reader read other bytes")) return;
    const double bytes = double(kThroughputBlocks) * size;
    const std::string what = "throughput of " + std::to_string(size) + "-byte blocks between two processes";
    if (withTarget) {
        if (!g_report.compare(what, bytes / ours / 1e6, bytes / floor / 1e6, "MB/s", floor / ours,
                              bench::atLeast(kThroughputTarget))) {
            g_report.reason(
                "the blocks cross from the writer's core to the reader's through the caches, which one "
                "process's copy never does: the least ring of the same window between the same two "
                "processes (two counters, no lock) carries " +
                bench::number(bytes / bare / 1e6) + " MB/s (" + bench::number(floor / bare) +
                " of memcpy's) in the same rounds, ours " + bench::number(bare / ours) +
                " of it; with the queue's own header words and trailers (positions on one cache line, both "
                "ends' counters on the next, no lock) the least ring carries " +
                bench::number(bytes / layoutRing / 1e6) + " MB/s (" + bench::number(floor / layoutRing) +
                " of memcpy's), ours " + bench::number(layoutRing / ours) + " of it");
        }
    } else {
        std::printf("%s: ours %s MB/s, memcpy %s MB/s; ratio %s (no target)\n", what.c_str(),
                    bench::number(bytes / ours / 1e6).c_str(), bench::number(bytes / floor / 1e6).c_str(),
                    bench::number(floor / ours).c_str());
    }
    g_report.figure("heap allocations per " + std::to_string(size) + "-byte block (writer and reader)",
                    double(allocations) / kThroughputBlocks, "", bench::atMost(0));
}

void latency(Pipes &p) {
    const uint32_t size = 1536;
    mixer::DataTrans q;
    if (!startReader(p, kLatency, q, size)) return g_report.fail("no stream for the reader");
    for (int i = 0; i < kLatencySamples; ++i) {
        int status = 0;
        uint8_t *block = q.GetWriteBuff(&status, mixer::kWaitForever, 0);
        if (!block) return g_report.fail("no block to write");
        fill(block, size, i);
        // The timestamp is taken just before the commit it travels with.
        uint8_t *tail = block + size + 16;
        const uint64_t t = nowNs();
        std::memcpy(tail, &t, 8);
        q.CommitWriteBuff(size);
        char ack;
        if (!readAll(p.toWriter[0], &ack, 1)) return g_report.fail("the reader stopped");
    }
    ReaderResult result;
    std::vector<uint64_t> ours(kLatencySamples), pipe(kLatencySamples);
    if (!readAll(p.toWriter[0], &result, sizeof result) || !readAll(p.toWriter[0], ours.data(), ours.size() * 8))
        return g_report.fail("the reader did not report");
    uint32_t r = kPipePong;
    writeAll(p.toReader[1], &r, 4);
    for (int i = 0; i < kLatencySamples; ++i) {
        const uint64_t t = nowNs();
        writeAll(p.toReader[1], &t, 8);
        char ack;
        if (!readAll(p.toWriter[0], &ack, 1)) return g_report.fail("the pipe reader stopped");
    }
    if (!readAll(p.toWriter[0], pipe.data(), pipe.size() * 8)) return g_report.fail("no pipe figures");
    std::vector<double> a(ours.begin(), ours.end()), b(pipe.begin(), pipe.end());
    std::printf("latency, commit to the reader's return: p50 %s us (pipe %s us)\n",
                bench::number(bench::median(a) / 1e3).c_str(), bench::number(bench::median(b) / 1e3).c_str());
    const double p99 = bench::percentile(a, 0.99), pipe99 = bench::percentile(b, 0.99);
    g_report.compare("p99 latency of a block, commit to the reader's return, beside a pipe", p99 / 1e3, pipe99 / 1e3,
                     "us", p99 / pipe99, bench::atMost(kLatencyTarget));
}

}  // namespace

void *operator new(size_t size) {
    ++g_allocations;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

int main(int argc, char **argv) {
    // The shared-memory client connects at its first use, after the
    // service below is up (and separately in each process).
    if (!getenv("SHMLIB_DISABLE_ONLOAD")) {
        setenv("SHMLIB_DISABLE_ONLOAD", "1", 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    bench::ShmService service;
    if (!service.start(SHMD_PATH, "blendbench")) {
        g_report.fail("the shared-memory service did not start");
        return 1;
    }
    void *bare = mmap(nullptr, sizeof(BareRing) + size_t(kBlocks) * kBareBlockMax, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (bare == MAP_FAILED) {
        g_report.fail("no shared mapping for the bare ring");
        return 1;
    }
    g_bare = new (bare) BareRing;
    void *layout = mmap(nullptr, kLayoutHeader + size_t(kBlocks) * (kBareBlockMax + kLayoutTrailer),
                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (layout == MAP_FAILED) {
        g_report.fail("no shared mapping for the layout's ring");
        return 1;
    }
    g_layout = static_cast<uint8_t *>(layout);
    Pipes p;
    if (pipe(p.toReader) != 0 || pipe(p.toWriter) != 0) return 1;
    const pid_t reader = fork();
    if (reader == 0) _exit(readerProcess(p));
    throughput(p, 9600, true);
    throughput(p, 1536, false);
    latency(p);
    uint32_t quit = kQuit;
    writeAll(p.toReader[1], &quit, 4);
    waitpid(reader, nullptr, 0);
    return g_report.exitCode();
}
