// Fetch-and-demux of a long file from a loopback HTTP server, beside
// ffmpeg copying the same URL to nowhere; and bytes through the fetcher
// buffer beside memcpy of the same amount. Prints times, ratios and the
// peak memory of this process.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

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
constexpr size_t kBufferBytes = 1u << 30;
constexpr uint32_t kChunk = 16384;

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

double ffmpegCopy(const std::string &url) {
    const auto start = Clock::now();
    port::testing::runProgram("/usr/bin/ffmpeg",
                              {"-hide_banner", "-loglevel", "error", "-i", url, "-c", "copy", "-f", "null", "-"});
    return seconds(Clock::now() - start);
}

double bufferPath(std::vector<unsigned char> &in, std::vector<unsigned char> &out) {
    auto pool = std::make_shared<FetcherQueue::SharedBufferSegmentPool>(65536, 15, 500);
    FetcherQueue::FetcherBuffer buffer(pool, 4 * 1024 * 1024);
    const auto start = Clock::now();
    std::thread writer([&] {
        int error = 0;
        size_t done = 0;
        while (done < kBufferBytes) {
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
    while (true) {
        const uint32_t n = buffer.read(out.data(), kChunk * 4, error);
        if (n == 0) break;
        read += n;
    }
    writer.join();
    const double elapsed = seconds(Clock::now() - start);
    return read == kBufferBytes ? elapsed : -1;
}

double memcpyPath(std::vector<unsigned char> &in, std::vector<unsigned char> &out) {
    const auto start = Clock::now();
    // Two copies per byte, as through the buffer (in and out).
    std::vector<unsigned char> middle(kChunk);
    for (size_t done = 0; done < kBufferBytes; done += kChunk) {
        std::memcpy(middle.data(), in.data() + done % in.size(), kChunk);
        std::memcpy(out.data() + (done % (out.size() - kChunk)), middle.data(), kChunk);
    }
    return seconds(Clock::now() - start);
}
}  // namespace

int main() {
    char dir[] = "/tmp/media_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::printf("making %.0f minutes of MP3 with ffmpeg...\n", kAudioMinutes);
    const std::string file = Testing::makeFixture(dir, "long.mp3", Testing::FixtureKind::Mp3, kAudioMinutes * 60);
    if (file.empty()) return 1;
    Testing::HttpTestServer server(dir);
    if (!server.running()) return 1;
    const std::string url = server.url("/files/long.mp3");
    ffmpegCopy(url);  // warm the page cache and the server
    size_t frames = 0;
    const double ours = fetchAndDemux(url, frames);
    const double theirs = ffmpegCopy(url);
    std::printf("fetch+demux: %.3f s for %zu frames; ffmpeg -c copy: %.3f s; ratio %.2f (target <= %.1f) %s\n", ours,
                frames, theirs, ours / theirs, kFetchTarget, ours / theirs <= kFetchTarget ? "OK" : "MISSED");

    std::vector<unsigned char> in(8 * 1024 * 1024, 7), out(8 * 1024 * 1024);
    const double viaBuffer = bufferPath(in, out);
    const double viaMemcpy = memcpyPath(in, out);
    const double gib = static_cast<double>(kBufferBytes) / (1 << 30);
    std::printf("fetcher buffer: %.2f GiB/s; memcpy: %.2f GiB/s; ratio %.2f (target >= %.1f) %s\n", gib / viaBuffer,
                gib / viaMemcpy, viaMemcpy / viaBuffer, kBufferTarget,
                viaMemcpy / viaBuffer >= kBufferTarget ? "OK" : "MISSED");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    std::remove(file.c_str());
    rmdir(dir);
    return 0;
}
