/* Transcoding through the engine's sinks beside `ffmpeg -threads 1` doing
 * the same conversions of the same files, in one run.
 *
 * Files: 20 minutes of 44.1 kHz stereo (tones and pink noise) made here by
 * ffmpeg as MP3 (libmp3lame 192 kbit/s) and FLAC, held in memory.
 * Conversions:
 *   mp3-pcm48   MP3 -> 48 kHz 16-bit stereo PCM (transcoder sink)
 *   mp3-opus    MP3 -> Opus 128 kbit/s in Ogg (transcoder sink)
 *   flac-pcm    FLAC -> 44.1 kHz 16-bit stereo PCM (transcoder sink)
 *   demuxed     MP3 frames from the media library's frame source ->
 *               48 kHz 16-bit stereo PCM (demuxed data source and demuxed
 *               transcoder sink)
 * The sink side is fed the file's bytes in 64 KiB chunks (the demuxed side
 * reads them through its frame source) and hands its output to a receiver
 * that copies it out, as a player would; ffmpeg reads the same file as a
 * stream on its standard input (as the sinks read theirs: no seeking, no
 * size) and writes the same output format to a pipe that this program
 * drains. Both results are checked equal: the PCM sample count within the
 * resamplers' tails of 64 samples (FLAC: the PCM itself, by checksum), the
 * last Ogg granule position for Opus.
 *
 * Figures: per conversion, audio seconds per CPU second of each side (the
 * sink side counts every thread of this process, the floor the ffmpeg
 * process), best of two rounds that alternate which side goes first, and
 * the ratio sink / ffmpeg. Target: at least 0.8 for every conversion. */
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/common/MediaConfig.h"
#include "media/demux/DemuxedFrameSource.h"
#include "oxad/AudioFetcher.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/DemuxedTranscoderDataSink.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/child.h"

namespace {

using namespace Oxad;

constexpr int kMinutes = 20;
constexpr double kSeconds = kMinutes * 60.0;
constexpr int kRounds = 2;
constexpr double kTarget = 0.8;
constexpr size_t kFeedBytes = 65536;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string readAll(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// What reaches the player: copied out, counted, summed.
class Collector : public qzf::Receiver<Chunk> {
public:
    ~Collector() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override {
        if (!chunk.data) return;
        mScratch.assign(chunk.data->buffer, chunk.data->buffer + chunk.data->size);
        mBytes += chunk.data->size;
        for (uint8_t b : mScratch) mSum = mSum * 31 + b;
        keepTail(mScratch);
    }
    void onEos() override {
        std::lock_guard<std::mutex> lock(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }
    void onError(std::exception_ptr) override { onEos(); }
    void waitForEnd() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::minutes(10), [this] { return mEnded; });
    }
    uint64_t bytes() const { return mBytes; }
    uint64_t sum() const { return mSum; }
    const std::string &tail() const { return mTail; }

private:
    void keepTail(const std::vector<uint8_t> &b) {
        mTail.append(b.begin(), b.end());
        if (mTail.size() > 65536) mTail.erase(0, mTail.size() - 65536);
    }
    static constexpr char kTag = 0;
    std::vector<uint8_t> mScratch;
    uint64_t mBytes = 0;
    uint64_t mSum = 0;
    std::string mTail;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEnded = false;
};

struct Result {
    double cpu;
    uint64_t bytes;
    uint64_t sum;
    std::string tail;
};

uint64_t checksum(const std::string &s) {
    uint64_t sum = 0;
    for (unsigned char b : s) sum = sum * 31 + b;
    return sum;
}

// The granule position of the last Ogg page in the bytes.
int64_t lastGranule(const std::string &bytes) {
    const size_t at = bytes.rfind("OggS");
    if (at == std::string::npos || at + 14 > bytes.size()) return -1;
    int64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | uint8_t(bytes[at + 6 + size_t(i)]);
    return g;
}

// ffmpeg reads the file as a stream (standard input through its pipe
// protocol: no seeking, no size), as the sinks read their in-memory input.
Result runFfmpeg(const std::string &input, const std::vector<std::string> &output) {
    std::string command = "exec /usr/bin/ffmpeg -nostdin -loglevel error -threads 1 -i pipe:0";
    for (const std::string &o : output) command += " " + o;
    command += " - < " + input;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    port::testing::ProgramResult r = port::testing::runProgram("/bin/sh", {"-c", command});
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    if (r.code != 0) std::printf("ffmpeg failed: %s\n", r.output.substr(0, 200).c_str());
    return Result{cpu, r.output.size(), checksum(r.output),
                  r.output.substr(r.output.size() > 65536 ? r.output.size() - 65536 : 0)};
}

Result runSink(const std::shared_ptr<AudioPipeline::Fork> &fork, const std::string &bytes, const AudioFormat &format) {
    const double before = cpuSeconds(RUSAGE_SELF);
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto sink = std::make_shared<Transcoder::TranscoderDataSink>(
        fork, format, false, [] { return AudioPipeline::Fetcher; }, 0, 0, nullptr, nullptr, nullptr, true, nullptr);
    qzf::connect(head, sink);
    auto out = qzf::connect(sink, std::make_shared<Collector>());
    for (size_t at = 0; at < bytes.size(); at += kFeedBytes) {
        const size_t n = std::min(kFeedBytes, bytes.size() - at);
        head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data() + at), uint32_t(n)), -1, false,
                         OutputAudioFormat(), false, nullptr));
    }
    head->pushEos();
    out->waitForEnd();
    Result r{0, out->bytes(), out->sum(), out->tail()};
    sink.reset();
    head.reset();
    r.cpu = cpuSeconds(RUSAGE_SELF) - before;
    return r;
}

struct Delegate : Media::Demuxer::DemuxedFrameSourceImpl::Delegate {
    explicit Delegate(const std::string &b) : data(b) {}
    int readData(unsigned char *buffer, int size) override {
        const size_t n = std::min(size_t(size), data.size() - position);
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        return int(n);
    }
    long long seekTo(long long, int) override { return -1; }
    void seekToTime(std::chrono::milliseconds) override {}
    void stop() override {}
    void start() override { position = 0; }
    bool isSeekable() const override { return false; }
    bool isSeekableMidPlayback() const override { return false; }
    std::chrono::milliseconds getStartOffset() const override { return std::chrono::milliseconds(0); }
    void onMetadata(const std::map<std::string, std::string> &) override {}
    bool requestSinkCapacity(unsigned, unsigned) override { return true; }
    void setResetInProgress(bool) override {}
    const std::string &data;
    size_t position = 0;
};

class FramesFetcher : public AudioFetcher {
public:
    FramesFetcher(std::shared_ptr<AudioPipeline::Fork> fork,
                  std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> frames)
        : AudioFetcher(std::move(fork), "bench"), mFrames(std::move(frames)) {}
    void start(int64_t) override {}
    int64_t seekCallback(int64_t, int) override { return -1; }
    void stop() override {}
    void activate() override {}
    void deactivate() override {}
    void trickle() override {}
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return true; }
    int64_t contentLength() override { return 0; }
    bool isSeekHandler() const override { return true; }
    bool finished() const override { return false; }
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> getDemuxedFrameSource() override { return mFrames; }

private:
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> mFrames;
};

Result runDemuxed(const std::shared_ptr<AudioPipeline::Fork> &fork, const std::string &bytes, const AudioFormat &format) {
    const double before = cpuSeconds(RUSAGE_SELF);
    Media::Common::MediaConfig config = Media::Common::MediaConfigBuilder("1", "bench").build();
    auto delegate = std::make_shared<Delegate>(bytes);
    auto frames = std::make_shared<Media::Demuxer::DemuxedFrameSourceImpl>(config, delegate, std::chrono::milliseconds(0),
                                                                           std::chrono::milliseconds(0));
    auto fetcher = std::make_shared<FramesFetcher>(fork, frames);
    auto source = std::make_shared<DemuxedDataSourceImpl>(1, fetcher, nullptr, nullptr, nullptr);
    auto sink = qzf::connect(source, std::make_shared<DemuxedTranscoderDataSink>(fork, format, false));
    auto out = qzf::connect(sink, std::make_shared<Collector>());
    source->enable(true, true, true);
    out->waitForEnd();
    Result r{0, out->bytes(), out->sum(), out->tail()};
    out.reset();
    sink.reset();
    source.reset();
    r.cpu = cpuSeconds(RUSAGE_SELF) - before;
    return r;
}

AudioFormat pcm(uint32_t rate) {
    AudioFormat f;
    f.output.encoding = Output::PCM;
    f.output.container = "wav";
    f.output.sampleRate = rate;
    f.output.sampleFormat = kSampleFormatS16;
    f.output.channelLayout = kChannelLayoutStereo;
    return f;
}

AudioFormat opus() {
    AudioFormat f;
    f.output.encoding = Output::Opus;
    f.output.container = "ogg";
    f.output.sampleRate = 48000;
    f.output.sampleFormat = kSampleFormatFlt;
    f.output.channelLayout = kChannelLayoutStereo;
    f.output.bitrate = 128000;
    return f;
}

}  // namespace

int main() {
    Oxad::test::EngineRuntime runtime;
    auto pipeline = Oxad::test::TestPipeline::create(Oxad::test::TestPipeline::Settings());
    auto fork = pipeline->fork0();
    char dir[] = "/tmp/transcodebench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string mp3 = std::string(dir) + "/long.mp3";
    const std::string flac = std::string(dir) + "/long.flac";
    const std::string source = "sine=frequency=440:duration=" + std::to_string(int(kSeconds)) + ":sample_rate=44100";
    const std::string noise = "anoisesrc=d=" + std::to_string(int(kSeconds)) + ":c=pink:a=0.1:r=44100";
    for (const auto &[path, codec] : {std::pair<std::string, std::vector<std::string>>{mp3, {"-c:a", "libmp3lame", "-b:a", "192k"}},
                                      {flac, {"-c:a", "flac"}}}) {
        std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-f",
                                         "lavfi", "-i", noise, "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo",
                                         "-ar", "44100"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        if (port::testing::runProgram("/usr/bin/ffmpeg", args).code != 0) {
            std::printf("could not make %s\n", path.c_str());
            return 1;
        }
    }
    const std::string mp3Bytes = readAll(mp3);
    const std::string flacBytes = readAll(flac);

    struct Conversion {
        const char *name;
        std::function<Result()> sink;
        std::function<Result()> floor;
        bool opus;
        bool exact;
    };
    const std::vector<std::string> pcm48 = {"-ar", "48000", "-ac", "2", "-f", "s16le"};
    const std::vector<Conversion> conversions = {
        {"mp3-pcm48", [&] { return runSink(fork, mp3Bytes, pcm(48000)); }, [&] { return runFfmpeg(mp3, pcm48); }, false,
         false},
        {"mp3-opus", [&] { return runSink(fork, mp3Bytes, opus()); },
         [&] { return runFfmpeg(mp3, {"-ar", "48000", "-c:a", "libopus", "-b:a", "128k", "-f", "ogg"}); }, true, false},
        {"flac-pcm", [&] { return runSink(fork, flacBytes, pcm(44100)); },
         [&] { return runFfmpeg(flac, {"-f", "s16le"}); }, false, true},
        {"demuxed", [&] { return runDemuxed(fork, mp3Bytes, pcm(48000)); }, [&] { return runFfmpeg(mp3, pcm48); }, false,
         false},
    };
    std::printf("transcode: %d minutes of 44.1 kHz stereo, best of %d rounds, audio seconds per CPU second\n", kMinutes,
                kRounds);
    bool allMet = true;
    for (const Conversion &c : conversions) {
        double bestSink = 1e18, bestFloor = 1e18;
        Result sink{}, floor{};
        for (int round = 0; round < kRounds; ++round) {
            Result s, f;
            if (round % 2 == 0) {
                s = c.sink();
                f = c.floor();
            } else {
                f = c.floor();
                s = c.sink();
            }
            bestSink = std::min(bestSink, s.cpu);
            bestFloor = std::min(bestFloor, f.cpu);
            sink = s;
            floor = f;
        }
        // Both read the same stream; the resamplers' tails may differ by a
        // few samples.
        constexpr double kTailSamples = 64;
        bool equal;
        std::string detail;
        if (c.opus) {
            const int64_t a = lastGranule(sink.tail), b = lastGranule(floor.tail);
            equal = a > 0 && std::abs(double(a - b)) <= kTailSamples;
            detail = "last granule " + std::to_string(a) + " vs " + std::to_string(b);
        } else if (c.exact) {
            equal = sink.bytes == floor.bytes && sink.sum == floor.sum;
            detail = "pcm " + std::to_string(sink.bytes) + " vs " + std::to_string(floor.bytes) + " bytes, checksums " +
                     (sink.sum == floor.sum ? "equal" : "differ");
        } else {
            equal = std::abs(double(sink.bytes) - double(floor.bytes)) <= kTailSamples * 4;
            detail = "pcm " + std::to_string(sink.bytes) + " vs " + std::to_string(floor.bytes) + " bytes";
        }
        const double sinkSpeed = kSeconds / bestSink;
        const double floorSpeed = kSeconds / bestFloor;
        const double ratio = sinkSpeed / floorSpeed;
        const bool met = ratio >= kTarget && equal;
        allMet = allMet && met;
        std::printf("  %-10s sink %8.1f  ffmpeg -threads 1 %8.1f  ratio %.2f (target %.1f)%s  [%s: %s]\n", c.name,
                    sinkSpeed, floorSpeed, ratio, kTarget, met ? "" : " MISSED", equal ? "equal" : "NOT EQUAL",
                    detail.c_str());
    }
    std::printf("transcode: %s\n", allMet ? "all targets met" : "MISSED");
    std::remove(mp3.c_str());
    std::remove(flac.c_str());
    rmdir(dir);
    return 0;
}
