/* The shared data stream with one writer and ten reader processes, in
 * regions of the shared-memory service (its own shmd under a temporary
 * root), laid out as the microphone stream (272000 words of 2 bytes, ten
 * reader slots). Each phase has a region of its own: a closed writer marks
 * its stream closed for good.
 *
 *   bandwidth  BLOCKING writer, BLOCKING readers, 16000-word writes and
 *              reads: each reader's bytes per second beside the floor, the
 *              least shared ring doing the same work with the same eleven
 *              processes: the writer copies the same chunks into a ring of
 *              the same size in memory shared with the ten readers, who
 *              copy them out and fold them; a counter for the writer and
 *              one per reader, no lock, waits by spinning. All sides fold
 *              what they copied into a checksum; the sums must be equal.
 *              Target: the slowest reader at least 0.5x the ring's slowest.
 *              The same with 1600-word chunks is printed, with no target.
 *              Printed beside them, with no target: ten processes at once
 *              copying the same chunks with memcpy from a ring-sized
 *              buffer of their own, which no word crosses from a writer's
 *              process to another.
 *   real time  OVERWRITING writer at 16 kHz (1600 words every 100 ms) for
 *              20 s: every word must reach every reader, with no overrun
 *              (target: none missing), and a word read must be the one
 *              written there; the write-to-read latency is printed.
 * Rounds of floor and stream alternate, the side that goes first changing
 * every round, and each side keeps its best, so machine noise does not land
 * on one side only. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/shm_service.h"
#include "clientsdk/SharedDataStream.h"
#include "sharedmem/IShmInterface.h"

using orlinClientSDK::qvx_core::sds::Buffer;
using Stream =
    orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMicRegion = "vantor-micStream";
constexpr const char* kBandwidthRegion = "sdsbench-bandwidth";
constexpr size_t kWords = 272000;
constexpr size_t kWordSize = 2;
constexpr int kReaders = 10;
constexpr size_t kBandwidthWords = 16000 * 1700;  // 100 laps of the ring
constexpr int kRounds = 4;
constexpr double kBandwidthTarget = 0.5;
constexpr size_t kRealTimeChunk = 1600;
constexpr int kRealTimeWrites = 200;  // 20 s at one write per 100 ms
constexpr auto kRealTimePeriod = std::chrono::milliseconds(100);

// The word at stream position p: the ring-sized pattern, repeated.
uint16_t pattern(uint64_t position) { return static_cast<uint16_t>(((position % kWords) * 2654435761u) >> 9); }

// What each reader process reports, in an anonymous mapping shared by fork.
struct ReaderResult {
    double streamSeconds;
    double floorSeconds;
    double leastSeconds;
    uint64_t streamSum;
    uint64_t floorSum;
    uint64_t leastSum;
    uint64_t words;
    uint64_t wrongWords;
    uint64_t overruns;
    double latencyMs[kRealTimeWrites];
};

// The least shared ring: the writer's end and each reader's, no lock.
struct LeastRing {
    alignas(64) std::atomic<uint64_t> head;
    struct alignas(64) Tail {
        std::atomic<uint64_t> position;
    } tails[kReaders];
    alignas(64) uint16_t words[kWords];
};

struct Shared {
    std::atomic<int64_t> writeStartNs;  // when the writer began the round
    size_t chunk;
    int64_t writeTimesNs[kRealTimeWrites];
    ReaderResult results[kReaders];
    LeastRing least;
};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

uint64_t fold(const uint16_t* words, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += words[i];
    return sum;
}

// A pipe pair between the bench and one reader process: commands one way,
// one byte answers the other.
struct Channel {
    int command[2];
    int answer[2];
};

char receive(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 'Q';
}
void send(int fd, char c) {
    if (::write(fd, &c, 1) != 1) _exit(3);
}

std::shared_ptr<SharedMem::IShmInterface> shmService() {
    return SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
}

// Maps the region and lays out (create) or attaches to (open) the stream.
std::unique_ptr<Stream> mapStream(const char* region, bool create, std::shared_ptr<SharedMem::IShmInterface>* service) {
    const size_t streamSize = Stream::calculateBufferSize(kWords, kWordSize, kReaders);
    const size_t regionSize = streamSize + 1024;
    if (!*service) *service = shmService();
    if (!*service) return nullptr;
    const int fd = (*service)->openFile(region, regionSize, create ? O_CREAT | O_RDWR : O_RDWR);
    if (fd < 0) return nullptr;
    void* block = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (block == MAP_FAILED) return nullptr;
    auto buffer = std::make_shared<Buffer>(streamSize, static_cast<uint8_t*>(block));
    return create ? Stream::create(buffer, kWordSize, kReaders, kReaders - 1) : Stream::open(buffer);
}

// ---- the reader process ----

void floorRound(Shared* shared, ReaderResult* result) {
    std::vector<uint16_t> ring(kWords);
    for (size_t i = 0; i < kWords; ++i) ring[i] = pattern(i);
    std::vector<uint16_t> chunk(shared->chunk);
    uint64_t sum = 0;
    const auto began = Clock::now();
    for (uint64_t position = 0; position < kBandwidthWords; position += shared->chunk) {
        std::memcpy(chunk.data(), ring.data() + position % kWords, shared->chunk * kWordSize);
        sum += fold(chunk.data(), shared->chunk);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    result->floorSeconds = std::min(result->floorSeconds, seconds);
    result->floorSum = sum;
}

void streamRound(Stream::Reader* reader, Shared* shared, ReaderResult* result) {
    std::vector<uint16_t> chunk(shared->chunk);
    uint64_t sum = 0, position = 0, wrong = 0;
    while (position < kBandwidthWords) {
        const ssize_t got = reader->read(chunk.data(), shared->chunk);
        if (got <= 0) break;
        if (chunk[0] != pattern(position)) ++wrong;
        sum += fold(chunk.data(), static_cast<size_t>(got));
        position += static_cast<uint64_t>(got);
    }
    const double seconds = (nowNs() - shared->writeStartNs.load()) / 1e9;
    result->streamSeconds = std::min(result->streamSeconds, seconds);
    result->streamSum = sum;
    result->words = position;
    result->wrongWords += wrong;
}

void leastRound(int slot, Shared* shared, ReaderResult* result) {
    LeastRing& ring = shared->least;
    std::vector<uint16_t> chunk(shared->chunk);
    uint64_t sum = 0, position = 0;
    while (position < kBandwidthWords) {
        const uint64_t head = ring.head.load(std::memory_order_acquire);
        if (head == position) {
            std::this_thread::yield();
            continue;
        }
        const size_t count = std::min<uint64_t>(head - position, shared->chunk);
        std::memcpy(chunk.data(), ring.words + position % kWords, count * kWordSize);
        sum += fold(chunk.data(), count);
        position += count;
        ring.tails[slot].position.store(position, std::memory_order_release);
    }
    const double seconds = (nowNs() - shared->writeStartNs.load()) / 1e9;
    result->leastSeconds = std::min(result->leastSeconds, seconds);
    result->leastSum = sum;
}

void realTimeRound(Stream::Reader* reader, Shared* shared, ReaderResult* result) {
    std::vector<uint16_t> chunk(kRealTimeChunk);
    std::vector<int64_t> receivedNs(kRealTimeWrites, 0);
    const uint64_t total = kRealTimeChunk * kRealTimeWrites;
    uint64_t position = 0;
    while (position < total) {
        const ssize_t got = reader->read(chunk.data(), kRealTimeChunk, std::chrono::milliseconds(1000));
        if (got == Stream::Reader::TIMEDOUT) continue;
        if (got == Stream::Reader::OVERRUN) {
            ++result->overruns;
            reader->seek(0, Stream::Reference::BEFORE_WRITER);
            continue;
        }
        if (got <= 0) break;
        const int64_t now = nowNs();
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != pattern(position + i)) ++result->wrongWords;
        }
        position += static_cast<uint64_t>(got);
        // Every write whose last word has now arrived.
        for (uint64_t k = (position - got) / kRealTimeChunk; k < position / kRealTimeChunk; ++k) {
            if ((k + 1) * kRealTimeChunk <= position && receivedNs[k] == 0) receivedNs[k] = now;
        }
    }
    result->words = position;
    for (int k = 0; k < kRealTimeWrites; ++k) {
        result->latencyMs[k] = receivedNs[k] ? (receivedNs[k] - shared->writeTimesNs[k]) / 1e6 : -1;
    }
}

int readerProcess(int slot, Channel channel, Shared* shared) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ReaderResult* result = &shared->results[slot];
    result->streamSeconds = result->floorSeconds = result->leastSeconds = 1e30;
    std::shared_ptr<SharedMem::IShmInterface> service;
    std::unique_ptr<Stream> bandwidthStream, micStream;
    std::unique_ptr<Stream::Reader> reader;
    for (;;) {
        const char command = receive(channel.command[0]);
        switch (command) {
            case 'A':  // attach
                bandwidthStream = mapStream(kBandwidthRegion, false, &service);
                micStream = mapStream(kMicRegion, false, &service);
                send(channel.answer[1], bandwidthStream && micStream ? 'a' : 'x');
                break;
            case 'F':
                floorRound(shared, result);
                send(channel.answer[1], 'f');
                break;
            case 'L':  // the least ring, from its start
                send(channel.answer[1], 'r');
                if (receive(channel.command[0]) != 'G') return 1;
                leastRound(slot, shared, result);
                send(channel.answer[1], 'd');
                break;
            case 'B':  // a new reader at the writer, then the stream round
            case 'T':  // the same for real time
                reader.reset();
                reader = (command == 'B' ? bandwidthStream : micStream)
                             ->createReader(slot, Stream::ReaderPolicy::BLOCKING, true, true);
                send(channel.answer[1], reader ? 'r' : 'x');
                if (!reader) break;
                if (receive(channel.command[0]) != 'G') return 1;
                if (command == 'B') {
                    streamRound(reader.get(), shared, result);
                } else {
                    realTimeRound(reader.get(), shared, result);
                }
                send(channel.answer[1], 'd');
                break;
            default:
                return 0;
        }
    }
}

// ---- the bench ----

struct Readers {
    std::vector<pid_t> pids;
    std::vector<Channel> channels;

    void sendAll(char c) {
        for (auto& channel : channels) send(channel.command[1], c);
    }
    bool expectAll(char want) {
        bool all = true;
        for (auto& channel : channels) all = receive(channel.answer[0]) == want && all;
        return all;
    }
};

// The floor's round before the stream's, or after it.
bool floorRound(Readers* readers) {
    readers->sendAll('F');
    return readers->expectAll('f');
}

bool bandwidthRound(Stream::Writer* writer, Readers* readers, Shared* shared, size_t chunk, bool floorFirst) {
    shared->chunk = chunk;
    if (floorFirst && !floorRound(readers)) return false;

    readers->sendAll('B');
    if (!readers->expectAll('r')) return false;
    std::vector<uint16_t> ring(kWords);
    for (size_t i = 0; i < kWords; ++i) ring[i] = pattern(i);
    shared->writeStartNs = nowNs();
    readers->sendAll('G');
    uint64_t position = 0;
    while (position < kBandwidthWords) {
        const size_t offset = position % kWords;
        const size_t count = std::min<size_t>(chunk, kWords - offset);
        const ssize_t wrote = writer->write(ring.data() + offset, count);
        if (wrote <= 0) return false;
        position += static_cast<uint64_t>(wrote);
    }
    return readers->expectAll('d') && (floorFirst || floorRound(readers));
}

// The writer's side of the least ring: the same chunks, each copied in
// once every reader has left its place.
bool leastRound(Readers* readers, Shared* shared, size_t chunk) {
    LeastRing& ring = shared->least;
    ring.head.store(0);
    for (auto& tail : ring.tails) tail.position.store(0);
    readers->sendAll('L');
    if (!readers->expectAll('r')) return false;
    std::vector<uint16_t> source(kWords);
    for (size_t i = 0; i < kWords; ++i) source[i] = pattern(i);
    shared->writeStartNs = nowNs();
    readers->sendAll('G');
    for (uint64_t position = 0; position < kBandwidthWords; position += chunk) {
        for (;;) {
            uint64_t slowest = position;
            for (const auto& tail : ring.tails)
                slowest = std::min(slowest, tail.position.load(std::memory_order_acquire));
            if (position + chunk - slowest <= kWords) break;
            std::this_thread::yield();
        }
        std::memcpy(ring.words + position % kWords, source.data() + position % kWords, chunk * kWordSize);
        ring.head.store(position + chunk, std::memory_order_release);
    }
    return readers->expectAll('d');
}

bool realTimeRound(Stream* stream, Readers* readers, Shared* shared) {
    auto writer = stream->createWriter(Stream::WriterPolicy::OVERWRITING, true);
    readers->sendAll('T');
    if (!writer || !readers->expectAll('r')) return false;
    readers->sendAll('G');
    std::vector<uint16_t> chunk(kRealTimeChunk);
    const auto start = Clock::now();
    for (int k = 0; k < kRealTimeWrites; ++k) {
        std::this_thread::sleep_until(start + k * kRealTimePeriod);
        for (size_t i = 0; i < kRealTimeChunk; ++i) chunk[i] = pattern(k * kRealTimeChunk + i);
        shared->writeTimesNs[k] = nowNs();
        if (writer->write(chunk.data(), kRealTimeChunk) != static_cast<ssize_t>(kRealTimeChunk)) return false;
    }
    writer->close();
    return readers->expectAll('d');
}

bench::Report g_report;

void reportBandwidth(Shared* shared, size_t chunk, bool withTarget) {
    double slowest = 1e30, fastest = 0, floorSlowest = 1e30, leastSlowest = 1e30;
    bool equal = true;
    for (int r = 0; r < kReaders; ++r) {
        const ReaderResult& result = shared->results[r];
        const double bytes = double(kBandwidthWords) * kWordSize;
        slowest = std::min(slowest, bytes / result.streamSeconds);
        fastest = std::max(fastest, bytes / result.streamSeconds);
        floorSlowest = std::min(floorSlowest, bytes / result.floorSeconds);
        leastSlowest = std::min(leastSlowest, bytes / result.leastSeconds);
        equal = equal && result.words == kBandwidthWords && result.streamSum == result.floorSum &&
                result.leastSum == result.floorSum && result.wrongWords == 0;
    }
    if (!g_report.expect(equal, "a reader's words differ from the floor's")) return;
    const std::string what = "bandwidth, " + std::to_string(chunk) + "-word writes and reads, slowest of " +
                             std::to_string(kReaders) + " readers vs the least shared ring of the same chunks";
    printf(
        "bandwidth, %zu-word writes and reads: slowest reader %.1f MB/s, fastest %.1f MB/s; the least shared ring, "
        "slowest of %d readers, %.1f MB/s; memcpy of the same chunks from private buffers, slowest of %d processes, "
        "%.1f MB/s (ours %.3g of it, no target)\n",
        chunk, slowest / 1e6, fastest / 1e6, kReaders, leastSlowest / 1e6, kReaders, floorSlowest / 1e6,
        slowest / floorSlowest);
    const double ratio = slowest / leastSlowest;
    if (withTarget) {
        g_report.compare(what, slowest / 1e6, leastSlowest / 1e6, "MB/s", ratio, bench::atLeast(kBandwidthTarget));
    } else {
        printf("%s: ratio %.2f (no target)\n", what.c_str(), ratio);
    }
}

void reportRealTime(Shared* shared) {
    std::vector<double> latencies;
    uint64_t overruns = 0, wrong = 0, missing = 0;
    for (int r = 0; r < kReaders; ++r) {
        const ReaderResult& result = shared->results[r];
        overruns += result.overruns;
        wrong += result.wrongWords;
        missing +=
            kRealTimeChunk * kRealTimeWrites - std::min<uint64_t>(result.words, kRealTimeChunk * kRealTimeWrites);
        for (double latency : result.latencyMs) {
            if (latency >= 0) latencies.push_back(latency);
        }
    }
    if (!g_report.expect(wrong == 0, "a reader read words the writer did not write there")) return;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))];
    };
    printf(
        "real time, 1600 words every 100 ms for 20 s: %zu words to each of %d readers, %llu overruns, %llu "
        "words missing; write-to-read latency median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        kRealTimeChunk * kRealTimeWrites, kReaders, static_cast<unsigned long long>(overruns),
        static_cast<unsigned long long>(missing), at(0.5), at(0.99), latencies.empty() ? 0.0 : latencies.back());
    g_report.figure("real time, overruns and words missing at " + std::to_string(kReaders) + " readers",
                    double(overruns + missing), "", bench::atMost(0));
}

}  // namespace

int main() {
    bench::ShmService service;
    if (!service.start(SHMD_PATH, "sdsbench")) {
        g_report.fail("the shared-memory service did not start");
        return 1;
    }
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    auto* shared = new (memory) Shared();

    // The readers are forked before this process has threads of its own.
    Readers readers;
    for (int slot = 0; slot < kReaders; ++slot) {
        Channel channel;
        if (pipe(channel.command) != 0 || pipe(channel.answer) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) _exit(readerProcess(slot, channel, shared));
        readers.pids.push_back(pid);
        readers.channels.push_back(channel);
    }

    std::shared_ptr<SharedMem::IShmInterface> shm;
    auto bandwidthStream = mapStream(kBandwidthRegion, true, &shm);
    auto micStream = mapStream(kMicRegion, true, &shm);
    if (!bandwidthStream || !micStream) {
        g_report.fail("no stream in the regions");
        return 1;
    }
    readers.sendAll('A');
    if (!readers.expectAll('a')) {
        g_report.fail("a reader could not attach");
        return 1;
    }
    printf(
        "sds_bench: one writer, %d reader processes, streams of %zu words of %zu bytes in the shared-memory "
        "service's regions\n",
        kReaders, kWords, kWordSize);

    bool ran = true;
    auto writer = bandwidthStream->createWriter(Stream::WriterPolicy::BLOCKING);
    for (size_t chunk : {size_t{16000}, size_t{1600}}) {
        for (auto& result : shared->results) result.streamSeconds = result.floorSeconds = result.leastSeconds = 1e30;
        for (int round = 0; round < kRounds && ran; ++round) {
            // The least ring goes last, then first, like the floor.
            const bool leastFirst = round % 2 == 1;
            ran = (!leastFirst || leastRound(&readers, shared, chunk)) &&
                  bandwidthRound(writer.get(), &readers, shared, chunk, round % 2 == 0) &&
                  (leastFirst || leastRound(&readers, shared, chunk));
        }
        if (!ran) break;
        reportBandwidth(shared, chunk, chunk == 16000);
    }
    if (ran) {
        for (auto& result : shared->results) result.wrongWords = 0;
        ran = realTimeRound(micStream.get(), &readers, shared);
        if (ran) reportRealTime(shared);
    }
    if (!ran) g_report.fail("a round did not complete");
    readers.sendAll('Q');
    for (pid_t pid : readers.pids) waitpid(pid, nullptr, 0);
    return g_report.exitCode();
}
