// Decode and render CPU per audio second: 20-minute MP3, AAC, FLAC and Opus
// files played through the FFmpeg track and the PCM renderer (read by the
// stream fetcher) into an output that takes every write at once (and holds
// an underrun signal for a millisecond, as a device's output holds it while
// it plays out silence; their count is printed), beside
// `ffmpeg -threads 1 -i FILE -ar 48000 -ac 2 -f s16le -` on the same file in
// the same run, its CPU from wait4. Both outputs are checked equal (the
// files are 48 kHz stereo: no rate change on either side); the digest the
// output takes of the PCM is the checker's work, and its CPU is taken off
// the engine's (ffmpeg's side is digested in this process). Each side runs
// three times in alternation and its least CPU counts. Also printed:
// allocations per written buffer in the steady state (the middle half) and
// the peak of queued PCM beside the 5000 ms bound of the profile used.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "lyrant/AudioRenderer.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/temp_root.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every allocation of the process is counted.
void *operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrantbench::Digest;
using lyrantbench::processCpu;
using lyrantbench::Run;
using lyrantbench::threadCpu;

namespace {

constexpr double kMinutes = 20;
constexpr std::chrono::milliseconds kUnderrunHold{1};
constexpr double kTarget = 1.25;  // at most this times ffmpeg's CPU
constexpr int kTurns = 3;
constexpr int kRate = 48000;
constexpr uint64_t kFrameBytes = 4;
constexpr int64_t kQueueBoundMs = 5000;
// The steady state: from a quarter to three quarters of the file.
double gSteadyFromSeconds = 0;
double gSteadyToSeconds = 0;

// Takes every write at once and digests the PCM; counts allocations and
// the queued PCM of the track in the steady state.
class DigestingOutput : public lyrantbench::ImmediateOutput {
public:
    int32_t write(int64_t, const void *data, uint32_t *frames) override {
        if (!data || !frames || *frames == 0) {
            // The renderer asks again at once after an underrun signal; a
            // device's output holds the call while it plays out silence.
            // Without the hold the render thread would spin here while the
            // decoder refills the queue, and that spin would count as the
            // engine's decoding CPU.
            ++underruns;
            std::this_thread::sleep_for(kUnderrunHold);
            return 0;
        }
        const double at = static_cast<double>(digest.bytes) / (kRate * kFrameBytes);
        const uint64_t before = gAllocations.load(std::memory_order_relaxed);
        // The checker's work is not the engine's: its CPU is taken off.
        const double started = threadCpu();
        digest.add(data, *frames * kFrameBytes);
        checkerCpu += threadCpu() - started;
        if (at >= gSteadyFromSeconds && at < gSteadyToSeconds) {
            if (steadyWrites == 0) steadyAllocationsStart = before;
            ++steadyWrites;
            steadyAllocationsEnd = gAllocations.load(std::memory_order_relaxed);
        }
        if (auto t = track.lock()) {
            const uint64_t queued = t->bufferedData();
            peakQueuedBytes = std::max<uint64_t>(peakQueuedBytes, queued);
        }
        return 0;
    }

    Digest digest;
    double checkerCpu = 0;
    uint64_t steadyWrites = 0;
    uint64_t steadyAllocationsStart = 0;
    uint64_t steadyAllocationsEnd = 0;
    uint64_t peakQueuedBytes = 0;
    uint64_t underruns = 0;
    std::weak_ptr<AudioTrack> track;
};

class FinishWaiter : public AudioTrack::Observer {
public:
    void onTrackStateChange(std::shared_ptr<AudioTrack>, AudioTrack::State, AudioTrack::State to, uint32_t) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (to == AudioTrack::STATE_FINISHED || to == AudioTrack::STATE_STOPPED) mDone = true;
        mChanged.notify_all();
    }
    void onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t) override {}
    void onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t) override {}
    void onTrackError(std::shared_ptr<AudioTrack>, utils::LyrantError::MediaError, const std::string &message,
                      uint32_t) override {
        std::lock_guard<std::mutex> lock(mMutex);
        errors += message + ";";
    }
    void onMetadata(std::shared_ptr<AudioTrack>, const std::map<std::string, std::string> &, uint32_t) override {}
    void onFirstAudioRendered(std::shared_ptr<AudioTrack>, AudioTrack::TimePoint) override {}
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
    }
    std::string errors;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
};

Run playThroughEngine(const std::string &path, DigestingOutput &output) {
    Run run;
    DummyMetricsDelegate metrics;
    lt::SteadyTimeDelegate clock;
    auto out = std::shared_ptr<DigestingOutput>(&output, [](DigestingOutput *) {});
    auto renderer = std::make_shared<AudioRenderer>(metrics, out, clock);
    auto waiter = std::make_shared<FinishWaiter>();
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    auto fetcher = std::make_shared<audioFetchers::IStreamAudioFetcher>(
        stream, false, "bench", "bench", std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), nullptr);
    const double before = processCpu();
    auto track = LibavAudioTrack::create("bench", metrics, std::make_shared<lt::TextToken>("bench"),
                                         std::make_shared<FetcherResource>(fetcher), 0, renderer, waiter, nullptr,
                                         std::make_shared<ClientConfigDelegate>(), std::make_shared<MediaFramePool>(),
                                         AudioTrack::RESOURCE_TYPE_DEMUXED_FIRST, std::make_shared<AVWrapper>());
    output.track = track;
    track->initialize();
    run.ok = track->play(0);
    if (run.ok) waiter->wait();
    run.cpu = processCpu() - before - output.checkerCpu;
    renderer->render(nullptr);
    run.ok = run.ok && waiter->errors.empty();
    run.digest = output.digest;
    if (!waiter->errors.empty()) std::printf("  track errors: %s\n", waiter->errors.c_str());
    return run;
}

Run ffmpegDecode(const std::string &path) {
    return lyrantbench::ffmpegRun({"-threads", "1", "-i", path, "-ar", "48000", "-ac", "2", "-f", "s16le", "-"});
}

struct Codec {
    const char *name;
    const char *file;
    std::vector<std::string> args;
};

}  // namespace

// lyrant_bench [MINUTES]: files of that length (20 by default).
int main(int argc, char **argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : kMinutes;
    if (minutes <= 0) {
        std::fprintf(stderr, "usage: lyrant_bench [MINUTES]\n");
        return 2;
    }
    port::testing::TempRoot root{"lyrantbench"};
    const Codec codecs[] = {{"MP3", "long.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
                            {"AAC", "long.m4a", {"-c:a", "aac", "-b:a", "160k"}},
                            {"FLAC", "long.flac", {"-c:a", "flac", "-sample_fmt", "s16"}},
                            {"Opus", "long.opus", {"-c:a", "libopus", "-b:a", "128k"}}};
    const double audioSeconds = minutes * 60;
    gSteadyFromSeconds = audioSeconds / 4;
    gSteadyToSeconds = audioSeconds * 3 / 4;
    bool allMet = true;
    bool allEqual = true;
    std::printf("lyrant_bench: decode + render CPU per audio second, %.0f-minute files at 48 kHz stereo\n", minutes);
    for (const auto &codec : codecs) {
        const std::string path = lt::makeSignal(root.path(), codec.file, audioSeconds, kRate, 2, codec.args);
        if (path.empty()) {
            std::printf("%s: ffmpeg could not make the file\n", codec.name);
            return 1;
        }
        // Turns in alternation; each side's least CPU counts (the machine
        // is shared: the least is the least disturbed), every output checked.
        DigestingOutput output;
        Run ours;
        Run peer;
        bool equal = true;
        for (int turn = 0; turn < kTurns; ++turn) {
            DigestingOutput turnOutput;
            const Run engine = playThroughEngine(path, turnOutput);
            const Run ffmpeg = ffmpegDecode(path);
            equal = equal && engine.ok && ffmpeg.ok && engine.digest == ffmpeg.digest;
            if (turn == 0 || engine.cpu < ours.cpu) {
                ours = engine;
                output = turnOutput;
            }
            if (turn == 0 || ffmpeg.cpu < peer.cpu) peer = ffmpeg;
        }
        allEqual = allEqual && equal;
        const double ratio = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
        const bool met = equal && ratio <= kTarget;
        allMet = allMet && met;
        const double steadyAllocations =
            output.steadyWrites ? static_cast<double>(output.steadyAllocationsEnd - output.steadyAllocationsStart) /
                                      static_cast<double>(output.steadyWrites)
                                : -1;
        const double peakMs = static_cast<double>(output.peakQueuedBytes) * 1000.0 / (kRate * kFrameBytes);
        std::printf(
            "%s: engine %.3f s CPU (%.2f ms per audio second), ffmpeg %.3f s CPU (%.2f ms per audio second); "
            "ratio %.3f (target <= %.2f)%s\n",
            codec.name, ours.cpu, ours.cpu * 1000 / audioSeconds, peer.cpu, peer.cpu * 1000 / audioSeconds, ratio,
            kTarget, met ? "" : " MISSED");
        const bool allocationsMet = steadyAllocations >= 0 && steadyAllocations < 1;
        allMet = allMet && allocationsMet;
        std::printf(
            "%s: outputs %s (%llu and %llu bytes); steady-state allocations per buffer %.3f over %llu "
            "buffers%s; peak queued PCM %.0f ms beside the %lld ms bound; %llu underrun signals\n",
            codec.name, equal ? "equal" : "DIFFER", static_cast<unsigned long long>(ours.digest.bytes),
            static_cast<unsigned long long>(peer.digest.bytes), steadyAllocations,
            static_cast<unsigned long long>(output.steadyWrites), allocationsMet ? "" : " MISSED", peakMs,
            static_cast<long long>(kQueueBoundMs), static_cast<unsigned long long>(output.underruns));
        std::fflush(stdout);
    }
    std::printf("lyrant_bench: %s\n", allMet ? "every target met" : "MISSED");
    return allEqual ? 0 : 1;
}
