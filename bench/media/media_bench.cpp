// Fetch-and-demux of a long file from a loopback HTTP server beside ffmpeg
// copying the same URL (packets listed to nowhere), less ffmpeg's own start
// (the same command on a one-second file from the same server, in the same
// rounds); both must see the same number of frames. Then bytes through the
// fetcher buffer (a writer and a reader thread) beside memcpy of the same
// amount on one thread, and beside the least ring between the same two
// threads (the floor of any exchange between them, printed beside memcpy's
// target), in the same rounds, all three checked byte for byte first.
// Prints times, ratios and the peak memory of this process.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "media/buffers/FetcherBuffer.h"
#include "media/sources/MediaFetcher.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/child.h"

using namespace Media;
using Clock = std::chrono::steady_clock;

namespace {
constexpr double kAudioMinutes = 30;
constexpr double kFetchTarget = 1.2;     // at most this times ffmpeg's time
constexpr double kBufferTarget = 0.5;    // at least this share of memcpy bandwidth
constexpr size_t kBlockBytes = 256u << 20;
constexpr size_t kCheckBytes = 64u << 20;
constexpr uint32_t kChunk = 16384;
constexpr uint32_t kReadBytes = 4 * kChunk;  // the most a read takes
// ffmpeg's side is the difference of two process runs, each as long as
// its start: more rounds steady the medians.
constexpr int kFetchRounds = 9;
constexpr int kBufferRounds = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct QuietDelegate : Sourcer::MediaFetcherDelegate {
    void onFetchStart(Sourcer::PlaylistType) override {}
    void onFetchEnd(Sourcer::PlaylistType, Sourcer::MediaFetchResult, Sourcer::MediaError) override {}
    void onABREnabled(const Sourcer::VariantInfo &) override {}
    void onNewBitrateAdded(const Sourcer::VariantInfo &, const Sourcer::VariantInfo &, float, unsigned) override {}
    void onDiscontinuity(unsigned) override {}
    std::set<std::string> getNonAllowedCodecs() override { return {}; }
    std::set<long> getAllowedSamplingRates() override { return {}; }
    bool isMidStreamABRSupported(const Sourcer::VariantInfo &) override { return false; }
    bool shouldLimitABRToSameFormat(const Sourcer::VariantInfo &) override { return false; }
    void onMediaSourceSeek(long long, bool) override {}
    void onMediaSourcePlayDuration(unsigned) override {}
    void onMetadata(const std::map<std::string, std::string> &) override {}
    void onPlaylistTypeUpdated(Sourcer::PlaylistType, const std::string &) override {}
};

double fetchAndDemux(const std::string &url, size_t &frames) {
    auto config = Common::MediaConfigBuilder("bench", "").build();
    QuietDelegate delegate;
    const auto start = Clock::now();
    auto fetcher = Sourcer::MediaFetcherInterface::create(config, url, std::chrono::milliseconds(0),
                                                          std::chrono::milliseconds(0), nullptr, delegate, nullptr, {});
    fetcher->start();
    auto source = fetcher->getDemuxedFrameSource();
    Demuxer::DemuxerInterface::DemuxerDataChunkPtr chunk;
    frames = 0;
    while (source->getNextFrame(chunk, nullptr) == Demuxer::DemuxedFrameSourceInterface::kFrame) ++frames;
    const double elapsed = seconds(Clock::now() - start);
    fetcher->stop();
    return elapsed;
}

// ffmpeg copying `url` to nowhere; with `packets`, to a line per packet,
// counted there.
double ffmpegCopy(const std::string &url, size_t *packets = nullptr) {
    const auto start = Clock::now();
    const port::testing::ProgramResult result = port::testing::runProgram(
        "/usr/bin/ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-i", url, "-c", "copy", "-f", packets ? "framecrc" : "null", "-"});
    const double elapsed = seconds(Clock::now() - start);
    if (result.code != 0) return -1;
    if (packets) {
        *packets = 0;
        size_t line = 0;
        for (size_t end; (end = result.output.find('\n', line)) != std::string::npos; line = end + 1)
            if (end > line && result.output[line] != '#') ++*packets;
    }
    return elapsed;
}

// `in`, repeated, position by position.
unsigned char patternAt(size_t position) { return static_cast<unsigned char>((position * 131) >> 3); }

// `bytes` through the fetcher buffer, a writer thread and this reader;
// seconds, or -1 when the bytes read differ from those written (checked
// when `check`).
double bufferPath(const std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t bytes, bool check) {
    auto pool = std::make_shared<FetcherQueue::SharedBufferSegmentPool>(65536, 15, 500);
    FetcherQueue::FetcherBuffer buffer(pool, 4 * 1024 * 1024);
    const auto start = Clock::now();
    std::thread writer([&] {
        int error = 0;
        size_t done = 0;
        while (done < bytes) {
            if (buffer.write(in.data() + done % in.size(), kChunk, error) == kChunk) {
                done += kChunk;
            } else {
                std::this_thread::yield();
            }
        }
        buffer.doneWriting();
    });
    int error = 0;
    size_t read = 0;
    bool same = true;
    while (true) {
        const uint32_t n = buffer.read(out.data(), kReadBytes, error);
        if (n == 0) break;
        for (uint32_t i = 0; check && i < n; ++i) same = same && out[i] == in[(read + i) % in.size()];
        read += n;
    }
    writer.join();
    const double elapsed = seconds(Clock::now() - start);
    return read == bytes && same ? elapsed : -1;
}

// `bytes` through the least ring between the same two threads: a block of
// the fetcher buffer's size, the same chunks in and reads out, two counters
// and no lock, each side yielding while it cannot go on. What crossing
// cores costs without the buffer's own work. Seconds, or -1 when the bytes
// read differ from those written (checked when `check`).
constexpr size_t kRing = 4 * 1024 * 1024;  // the fetcher buffer's size in the rounds

double leastRingPath(const std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t bytes,
                     bool check) {
    std::vector<unsigned char> ring(kRing);
    alignas(64) std::atomic<size_t> head{0};  // bytes written so far
    alignas(64) std::atomic<size_t> tail{0};  // bytes read so far
    const auto start = Clock::now();
    std::thread writer([&] {
        for (size_t done = 0; done < bytes; done += kChunk) {
            while (done + kChunk - tail.load(std::memory_order_acquire) > kRing) std::this_thread::yield();
            std::memcpy(&ring[done % kRing], in.data() + done % in.size(), kChunk);
            head.store(done + kChunk, std::memory_order_release);
        }
    });
    size_t read = 0;
    bool same = true;
    while (read < bytes) {
        size_t written = 0;
        while ((written = head.load(std::memory_order_acquire)) == read) std::this_thread::yield();
        const size_t n = std::min({written - read, size_t(kReadBytes), kRing - read % kRing});
        std::memcpy(out.data(), &ring[read % kRing], n);
        for (size_t i = 0; check && i < n; ++i) same = same && out[i] == in[(read + i) % in.size()];
        read += n;
        tail.store(read, std::memory_order_release);
    }
    writer.join();
    const double elapsed = seconds(Clock::now() - start);
    return read == bytes && same ? elapsed : -1;
}

// The least lock: one flag, a waiter watching it and yielding, never
// sleeping in the kernel.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// `bytes` through the same least ring, each write's and read's copy made
// while both sides' one lock is held, as the fetcher buffer's write and
// read copy under its lock: a byte's copy in and another's copy out can no
// longer overlap. The least work of a buffer that copies under its lock.
// Seconds, or -1 as above.
double lockedRingPath(const std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t bytes,
                      bool check) {
    std::vector<unsigned char> ring(kRing);
    alignas(64) SpinLock lock;
    size_t head = 0;  // bytes written so far, under `lock`
    size_t tail = 0;  // bytes read so far, under `lock`
    const auto start = Clock::now();
    std::thread writer([&] {
        for (size_t done = 0; done < bytes;) {
            std::unique_lock<SpinLock> held(lock);
            if (done + kChunk - tail <= kRing) {
                std::memcpy(&ring[done % kRing], in.data() + done % in.size(), kChunk);
                done += kChunk;
                head = done;
                continue;
            }
            held.unlock();
            std::this_thread::yield();
        }
    });
    size_t read = 0;
    bool same = true;
    while (read < bytes) {
        std::unique_lock<SpinLock> held(lock);
        if (head == read) {
            held.unlock();
            std::this_thread::yield();
            continue;
        }
        const size_t n = std::min({head - read, size_t(kReadBytes), kRing - read % kRing});
        std::memcpy(out.data(), &ring[read % kRing], n);
        read += n;
        tail = read;
        held.unlock();
        for (size_t i = 0; check && i < n; ++i) same = same && out[i] == in[(read - n + i) % in.size()];
    }
    writer.join();
    const double elapsed = seconds(Clock::now() - start);
    return read == bytes && same ? elapsed : -1;
}

// Two copies per byte, as through the buffer (in and out), on this thread;
// the second into the window the buffer's reader reads into.
double memcpyPath(const std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t bytes, bool check) {
    const auto start = Clock::now();
    std::vector<unsigned char> middle(kChunk);
    bool same = true;
    for (size_t done = 0; done < bytes; done += kChunk) {
        std::memcpy(middle.data(), in.data() + done % in.size(), kChunk);
        unsigned char *to = out.data() + done % kReadBytes;
        std::memcpy(to, middle.data(), kChunk);
        same = same && (!check || std::memcmp(to, in.data() + done % in.size(), kChunk) == 0);
    }
    const double elapsed = seconds(Clock::now() - start);
    return same ? elapsed : -1;
}
}  // namespace

int main() {
    bench::Report report;
    char dir[] = "/tmp/media_bench.XXXXXX";
    if (!mkdtemp(dir)) {
        report.fail("no temporary folder");
        return report.exitCode();
    }
    std::printf("making %.0f minutes of MP3 with ffmpeg...\n", kAudioMinutes);
    const std::string file = Testing::makeFixture(dir, "long.mp3", Testing::FixtureKind::Mp3, kAudioMinutes * 60);
    const std::string shortFile = Testing::makeFixture(dir, "short.mp3", Testing::FixtureKind::Mp3, 1);
    Testing::HttpTestServer server(dir);
    if (file.empty() || shortFile.empty() || !server.running()) {
        report.fail("cannot make the files or start the server");
        return report.exitCode();
    }
    const std::string url = server.url("/files/long.mp3"), shortUrl = server.url("/files/short.mp3");
    size_t packets = 0, shortPackets = 0, frames = 0;
    ffmpegCopy(url, &packets);  // the packets ffmpeg sees; warms the page cache and the server
    ffmpegCopy(shortUrl, &shortPackets);
    std::vector<double> ours, theirs, start;
    // Every round of ours sees every frame ffmpeg counted, and every run of
    // ffmpeg that is timed succeeds.
    bool sameFrames = packets > 0 && shortPackets > 0, peerRan = true;
    const auto ourRound = [&] {
        ours.push_back(fetchAndDemux(url, frames));
        sameFrames = sameFrames && frames == packets;
    };
    for (int round = 0; round < kFetchRounds; ++round) {
        // The side that goes first changes every round.
        if (round % 2 == 0) ourRound();
        theirs.push_back(ffmpegCopy(url));
        start.push_back(ffmpegCopy(shortUrl));
        peerRan = peerRan && theirs.back() > 0 && start.back() > 0;
        if (round % 2 == 1) ourRound();
    }
    std::printf("fetch+demux: %zu frames in each of %d rounds; ffmpeg: %zu packets; ffmpeg's start (a one-second "
                "file, %zu packets): %.3f s\n", frames, kFetchRounds, packets, shortPackets, bench::median(start));
    if (report.expect(peerRan, "a timed run of ffmpeg failed") &&
        report.expect(sameFrames, "the fetcher's frames and ffmpeg's packets differ in number")) {
        const double o = bench::median(ours), p = bench::median(theirs) - bench::median(start);
        report.compare("fetch+demux, 30 min MP3 over loopback HTTP (ffmpeg -c copy less its start as peer)", o, p, "s",
                       o / p, bench::atMost(kFetchTarget));
    }

    std::vector<unsigned char> in(8 * 1024 * 1024), out(8 * 1024 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = patternAt(i);
    const bool intact = bufferPath(in, out, kCheckBytes, true) > 0 && memcpyPath(in, out, kCheckBytes, true) > 0 &&
                        leastRingPath(in, out, kCheckBytes, true) > 0 && lockedRingPath(in, out, kCheckBytes, true) > 0;
    if (report.expect(intact, "bytes came out of the fetcher buffer, memcpy or a least ring changed")) {
        // All sides in the same rounds, the one that goes first changing
        // every round; each keeps its best.
        const std::vector<std::vector<double>> took =
            bench::rotate(kBufferRounds, {[&] { return bufferPath(in, out, kBlockBytes, false); },
                                          [&] { return memcpyPath(in, out, kBlockBytes, false); },
                                          [&] { return leastRingPath(in, out, kBlockBytes, false); },
                                          [&] { return lockedRingPath(in, out, kBlockBytes, false); }});
        bool ran = true;
        std::vector<double> best;
        for (const std::vector<double> &side : took) {
            ran = ran && side.size() == size_t(kBufferRounds) && *std::min_element(side.begin(), side.end()) > 0;
            best.push_back(side.empty() ? 0 : *std::min_element(side.begin(), side.end()));
        }
        const double gib = static_cast<double>(kBlockBytes) / (1 << 30);
        const double viaBuffer = gib / best[0], viaMemcpy = gib / best[1], viaRing = gib / best[2];
        const double viaLockedRing = gib / best[3];
        if (report.expect(ran, "a round through the fetcher buffer, memcpy or a least ring failed") &&
            !report.compare("fetcher buffer, writer and reader threads (memcpy twice on one thread as peer; ratio "
                            "ours / peer)", viaBuffer, viaMemcpy, "GiB/s", viaBuffer / viaMemcpy,
                            bench::atLeast(kBufferTarget))) {
            // The buffer's write and read copy under its lock, so the least
            // ring that does the same is its floor; out of reach only when
            // that floor misses too, otherwise the miss is the buffer's own.
            const bool floorMisses = viaLockedRing / viaMemcpy < kBufferTarget;
            report.reason(std::string(floorMisses ? "out of reach on this machine now: " : "NOT explained: ") +
                          "the least ring of the same size between the same two threads, copying under one lock "
                          "as the buffer's write and read do, carries " + bench::number(viaLockedRing) +
                          " GiB/s in the same rounds, " + bench::number(viaLockedRing / viaMemcpy) +
                          " of memcpy's (the bytes cross from the writer's core to the reader's, which one "
                          "thread's two copies never do, and a copy in waits for a copy out); ours is " +
                          bench::number(viaBuffer / viaLockedRing) + " of that ring's");
        }
        std::printf("fetcher buffer beside the least rings between the same two threads, in the same rounds: ours "
                    "%s GiB/s; ring copying under one lock %s GiB/s (%s of memcpy's, ours %s of it); ring without "
                    "a lock %s GiB/s (%s of memcpy's) (no target)\n",
                    bench::number(viaBuffer).c_str(), bench::number(viaLockedRing).c_str(),
                    bench::number(viaLockedRing / viaMemcpy).c_str(), bench::number(viaBuffer / viaLockedRing).c_str(),
                    bench::number(viaRing).c_str(), bench::number(viaRing / viaMemcpy).c_str());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    std::remove(file.c_str());
    std::remove(shortFile.c_str());
    rmdir(dir);
    return report.exitCode();
}
