// The pipeline's seek latency and its elementary-stream path's CPU.
//
// Seek latency: a FLAC file played through the pipeline (stream fetcher,
// FFmpeg track, PCM renderer) into an output that holds its writes once
// the track's queue had time to fill. At each target the hold is let go
// and `seek` (soft) or `hardSeek` and `play` (hard: the new track needs a
// play) is called; the latency runs to the first write of the new position
// (its time stamp within 200 ms of the target). The floor, in this process
// on one thread: libavformat and libavcodec seeking the same file to the
// same target and decoding the priming amount the track needs after a seek
// (500 ms, the stream fetcher's tracks' profile) from it; for the hard seek the floor opens the file anew too,
// as the new track does. The priming amount the pipeline wrote from the new
// position is checked equal to the floor's PCM from the same sample. Median
// of the targets; targets at most 2x (soft) and 3x (hard) the floor. The
// time of each stage of the pipeline's seek (from its log lines) is printed
// beside it, and a missed line prints a sleeping thread's wake-up time,
// measured in the same rounds, for the hand-overs between the pipeline's
// threads that the floor never waits for. The output holds an underrun
// signal for a millisecond, as a device's output does.
//
// Frame-path CPU: an HLS stream (AAC in MPEG-TS segments) from the
// loopback server played through the pipeline's demuxing fetcher, the
// elementary-stream track and renderer into an output that takes every
// write at once, beside `ffmpeg -threads 1 -i URL -ar 48000 -ac 2 -f
// s16le -` in the same run; both outputs checked equal, the least CPU of
// three alternated turns each; at most 1.3x ffmpeg's.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "lyrant/AudioPipeline.h"
#include "lyrant/Log.h"
#include "lyrant/audioFetchers/DemuxAudioFetcher.h"
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/PipelineSupport.h"
#include "lyrant/testing/TrackSupport.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;
constexpr size_t kFrameBytes = 4;
// The stream fetcher prepares nothing: its tracks take the second buffering
// profile, whose initial time is the amount primed after a seek.
constexpr int64_t kPrimingMs = 500;
constexpr size_t kPrimingBytes = kRate * kPrimingMs / 1000 * kFrameBytes;
constexpr int64_t kLandedWithinMs = 200;
constexpr int64_t kLandedAfterDropMs = 1000;
constexpr int64_t kQueueMs = 750;  // the second profile's largest queue
constexpr int64_t kCheckBeforeMs = 300;
constexpr size_t kCheckMarginBytes = kRate * kFrameBytes;  // 1 s
constexpr std::chrono::milliseconds kUnderrunHold{1};
constexpr int kSeeks = 9;
// A soft seek's first PCM comes after the executor's thread, the decoding
// thread and the renderer's thread woke in turn; a hard seek's after at
// least as many.
constexpr int kHandOvers = 3;
constexpr std::chrono::milliseconds kSleeperSettles{2};
constexpr int kTurns = 3;
constexpr double kSoftTarget = 2.0;
constexpr double kHardTarget = 3.0;
constexpr double kFramesTarget = 1.3;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Holds writes when asked; once armed with a target, notes when the first
// write of that position came and keeps the priming amount from it, then
// holds again.
class SeekOutput : public lyrantbench::ImmediateOutput {
public:
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override {
        if (!data) {
            // The renderer signals an underrun again as soon as this returns:
            // a device's output holds the signal for a while (unless the
            // renderer interrupts it), and one that returned at once would
            // have the renderer spin on a core the pipeline's other threads
            // wait for.
            std::unique_lock<std::mutex> lock(mMutex);
            const uint64_t interrupts = mInterrupts;
            mChanged.wait_for(lock, kUnderrunHold, [&] { return mInterrupts != interrupts; });
            return 0;
        }
        if (!frames || *frames == 0) return 0;
        std::unique_lock<std::mutex> lock(mMutex);
        mWrites++;  // counted as it arrives, held or not
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return !mHold; });
        // The pipeline plays from the smallest common time: a write's time
        // stamp is that plus the track's position.
        const int64_t mediaNs = static_cast<int64_t>(static_cast<uint64_t>(ptsNs) -
                                                     static_cast<uint64_t>(std::numeric_limits<int64_t>::min()));
        const int64_t ptsMs = mediaNs / 1000000;
        // A new track (a hard seek's) counts its time from its first frame.
        // After an immediate stop dropped what was kept, the write after it
        // is the first heard, a little later than the target.
        const int64_t within = mDropped ? kLandedAfterDropMs : kLandedWithinMs;
        const bool landed = std::llabs(ptsMs - mTargetMs) < within || (mNewTrack && ptsMs < within);
        if (mArmed && !mFound && landed) {
            mFound = true;
            mFoundAt = Clock::now();
        }
        if (mFound && mKept.size() < kPrimingBytes) {
            const auto *bytes = static_cast<const char *>(data);
            mKept.append(bytes, std::min<size_t>(*frames * kFrameBytes, kPrimingBytes - mKept.size()));
            if (mKept.size() == kPrimingBytes) {
                mArmed = false;
                mHold = true;  // the next write waits for the next seek
            }
        }
        mChanged.notify_all();
        return 0;
    }

    void interruptWrite() override {
        std::lock_guard<std::mutex> guard(mMutex);
        ++mInterrupts;
        mChanged.notify_all();
    }

    // An immediate stop drops what the output was given and had not played
    // yet (the renderer stops so for a flush): what was kept of the new
    // position is never heard, and the first write after it is looked for.
    void stop(StopBehavior behavior) override {
        if (behavior != IMMEDIATE) return;
        std::lock_guard<std::mutex> guard(mMutex);
        if (!mArmed || !mFound) return;
        mFound = false;
        mDropped = true;
        mKept.clear();
    }

    void hold() {
        std::lock_guard<std::mutex> guard(mMutex);
        mHold = true;
    }
    // Lets writes go on, looking for `targetMs`.
    void arm(int64_t targetMs, bool newTrack) {
        std::lock_guard<std::mutex> guard(mMutex);
        mTargetMs = targetMs;
        mNewTrack = newTrack;
        mArmed = true;
        mFound = false;
        mKept.clear();
        mDropped = false;
        mHold = false;
        mChanged.notify_all();
    }
    bool waitForWrites(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mWrites >= count; });
    }
    bool waitForKept() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mKept.size() == kPrimingBytes; });
    }
    Clock::time_point foundAt() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mFoundAt;
    }
    std::string kept() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mKept;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHold = false;
    bool mArmed = false;
    bool mFound = false;
    bool mNewTrack = false;
    bool mDropped = false;
    int64_t mTargetMs = 0;
    Clock::time_point mFoundAt;
    std::string mKept;
    size_t mWrites = 0;
    uint64_t mInterrupts = 0;
};

// Where a seek's time goes: the time from the call at which each stage's
// first log line came, in the same rounds as the latency.
class StageLog : public LoggingDelegate {
public:
    struct Stage {
        const char *name;
        const char *tag;      // the end of the entry's tag
        const char *message;  // a text in its message, or ""
    };
    explicit StageLog(std::vector<Stage> stages) : mStages(std::move(stages)), mAt(mStages.size(), -1) {}

    void log(LogLevel, const char *tag, const char *message) override {
        std::lock_guard<std::mutex> guard(mMutex);
        if (!mArmed) return;
        const std::string text(tag);
        for (size_t i = 0; i < mStages.size(); ++i) {
            const std::string end(mStages[i].tag);
            const bool tagged = text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
            if (mAt[i] < 0 && tagged && std::strstr(message, mStages[i].message)) mAt[i] = ms(Clock::now() - mStart);
        }
    }
    void arm(Clock::time_point start) {
        std::lock_guard<std::mutex> guard(mMutex);
        mStart = start;
        mArmed = true;
        std::fill(mAt.begin(), mAt.end(), -1.0);
    }
    // The stages' times of the seek armed last (-1: not seen).
    std::vector<double> take() {
        std::lock_guard<std::mutex> guard(mMutex);
        mArmed = false;
        return mAt;
    }
    const std::vector<Stage> &stages() const { return mStages; }

private:
    std::mutex mMutex;
    const std::vector<Stage> mStages;
    std::vector<double> mAt;
    bool mArmed = false;
    Clock::time_point mStart;
};

// "name 1.23, name 4.56": each stage's median over the seeks that saw it
// (a stage of the other kind of seek is left out).
std::string stageMedians(const StageLog &log, const std::vector<std::vector<double>> &seeks) {
    std::string line;
    for (size_t i = 0; i < log.stages().size(); ++i) {
        std::vector<double> seen;
        for (const auto &seek : seeks)
            if (seek[i] >= 0) seen.push_back(seek[i]);
        if (seen.empty()) continue;
        line += (line.empty() ? "" : ", ") + std::string(log.stages()[i].name) + " " +
                bench::number(bench::median(seen));
    }
    return line;
}

// Milliseconds from the notification of a thread asleep on a condition
// variable until it runs: what each hand-over between the pipeline's
// threads waits for at least, on this machine at this moment; and from the
// start of a thread until it first runs (a hard seek's new track starts
// its decoding thread), in `startMs`.
double wakeUpMs(double &startMs) {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    Clock::time_point woke;
    Clock::time_point began;
    const auto starting = Clock::now();
    std::thread sleeper([&] {
        began = Clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return go; });
        woke = Clock::now();
    });
    std::this_thread::sleep_for(kSleeperSettles);
    const auto notified = Clock::now();
    {
        std::lock_guard<std::mutex> guard(mutex);
        go = true;
    }
    changed.notify_one();
    sleeper.join();
    startMs = ms(began - starting);
    return ms(woke - notified);
}

// libavformat and libavcodec on this thread.
class FloorDecoder {
public:
    bool open(const std::string &path) {
        close();
        if (avformat_open_input(&mFormat, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(mFormat, nullptr) < 0) return false;
        const AVCodec *codec = nullptr;
        mStream = av_find_best_stream(mFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (mStream < 0 || !codec) return false;
        mCodec = avcodec_alloc_context3(codec);
        if (!mCodec || avcodec_parameters_to_context(mCodec, mFormat->streams[mStream]->codecpar) < 0) return false;
        mCodec->thread_count = 1;
        return avcodec_open2(mCodec, codec, nullptr) == 0;
    }
    // `bytes` of 16-bit stereo PCM from where a seek to `targetMs` lands.
    bool seekAndDecode(int64_t targetMs, size_t bytes, std::string &pcm) {
        pcm.clear();
        AVStream *stream = mFormat->streams[mStream];
        const int64_t ts = av_rescale_q(targetMs, AVRational{1, 1000}, stream->time_base);
        if (av_seek_frame(mFormat, mStream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(mCodec);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        bool ok = true;
        while (pcm.size() < bytes) {
            if (av_read_frame(mFormat, packet) < 0) {
                ok = false;
                break;
            }
            if (packet->stream_index == mStream && avcodec_send_packet(mCodec, packet) == 0) {
                while (avcodec_receive_frame(mCodec, frame) == 0) {
                    if (frame->format != AV_SAMPLE_FMT_S16 || frame->ch_layout.nb_channels != 2) ok = false;
                    if (ok) {
                        pcm.append(reinterpret_cast<const char *>(frame->data[0]),
                                   static_cast<size_t>(frame->nb_samples) * kFrameBytes);
                    }
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
            if (!ok) break;
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (pcm.size() > bytes) pcm.resize(bytes);
        return ok;
    }
    void close() {
        avcodec_free_context(&mCodec);
        if (mFormat) avformat_close_input(&mFormat);
        mStream = -1;
    }
    ~FloorDecoder() { close(); }

private:
    AVFormatContext *mFormat = nullptr;
    AVCodecContext *mCodec = nullptr;
    int mStream = -1;
};

struct SeekFigures {
    std::vector<double> oursMs;
    std::vector<double> floorMs;
    std::vector<std::vector<double>> stagesMs;
    bool equal = true;
};

// The stages of both kinds of seek, as the pipeline logs them.
std::vector<StageLog::Stage> seekStages() {
    return {{"request taken", ":executeSeek", ""},
            {"hard request taken", ":executeHardSeek", ""},
            {"new track made", ":createTrackAndStart", ""},
            {"new demuxer open", "AVDemuxerDelegate:open", ""},
            {"queue emptied", ":decodingThread", "flushedBuffersForSeek"},
            {"renderer flushed", "AudioRenderer:renderThread", "flushing"},
            {"libavformat seek begun", "AVDemuxerDelegate:performSeek", ""},
            {"repositioned", ":decodingThread", "flushedBuffersAfterSeek"}};
}

void measureSeeks(bench::Report &report, const std::string &path, double seconds) {
    DummyMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    auto stages = std::make_shared<StageLog>(seekStages());
    LogEntry::setLogger(stages);
    auto output = std::make_shared<SeekOutput>();
    lt::RecordingPipelineOwner owner;
    auto config = std::make_shared<ClientConfigDelegate>();
    auto pipeline = std::make_shared<AudioPipeline>("bench", metrics, output, time, nullptr, owner, config, nullptr,
                                                    nullptr, nullptr);
    auto fetcher = std::make_shared<audioFetchers::IStreamAudioFetcher>(
        std::make_shared<std::ifstream>(path, std::ios::binary), false, "bench", "bench",
        pipeline->getExecutedAudioFetcherObserver(), nullptr);
    output->hold();
    if (!pipeline->setAudioFetcher(fetcher, std::make_shared<lt::TextToken>("seek")) || !pipeline->play() ||
        !output->waitForWrites(1)) {
        report.fail("the pipeline did not start playing");
        return;
    }
    // Targets far apart, so that no write of the last position passes for one of the new.
    std::vector<int64_t> targets;
    // None so near the end that the held queue reaches it (an ended
    // track decodes no more).
    const int64_t span = static_cast<int64_t>(seconds * 1000) - 2 * kPrimingMs - kQueueMs - 1000;
    for (int i = 0; i < kSeeks; ++i) targets.push_back(kPrimingMs + span * ((i * 4) % kSeeks + 1) / (kSeeks + 1));
    // The soft seeks go forward: a track whose decoder read to the end of
    // the file seeks no more.
    std::sort(targets.begin(), targets.begin() + kSeeks / 2);

    FloorDecoder floor;
    if (!floor.open(path)) {
        report.fail("libavformat could not open the file");
        return;
    }
    SeekFigures soft;
    SeekFigures hard;
    std::vector<double> wakeUps;
    std::vector<double> threadStarts;
    int turn = 0;
    for (const int64_t target : targets) {
        // The soft seeks first: a hard seek's track counts its positions
        // from where it began, so a soft seek after it would aim elsewhere.
        const bool isHard = turn++ >= kSeeks / 2;
        SeekFigures &figures = isHard ? hard : soft;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the queue fills while writes are held
        // The output lets writes go before the call: the latency runs from
        // the call, not from the output's release (whose waking renderer
        // could take this thread's core first).
        output->arm(target, isHard);
        const auto started = Clock::now();
        stages->arm(started);
        bool asked = false;
        if (isHard) {
            asked = pipeline->hardSeek(std::chrono::milliseconds(target), std::make_shared<lt::TextToken>("seek")) &&
                    pipeline->play();
        } else {
            asked = pipeline->seek(std::chrono::milliseconds(target));
        }
        if (!asked || !output->waitForKept()) {
            report.fail("a seek to " + std::to_string(target) + " ms played nothing of its position");
            return;
        }
        figures.oursMs.push_back(ms(output->foundAt() - started));
        figures.stagesMs.push_back(stages->take());
        // The floor decodes the priming amount from where its seek lands;
        // the check, from a little before the target, a little more, in which
        // the pipeline's PCM must appear whole, on a sample boundary.
        std::string reference;
        const auto floorStarted = Clock::now();
        bool decoded = isHard ? floor.open(path) : true;
        decoded = decoded && floor.seekAndDecode(target, kPrimingBytes, reference);
        figures.floorMs.push_back(ms(Clock::now() - floorStarted));
        for (int i = 0; i < kHandOvers; ++i) {
            double startMs = 0;
            wakeUps.push_back(wakeUpMs(startMs));
            threadStarts.push_back(startMs);
        }
        // The two seeks may land a packet apart: the check starts earlier.
        decoded = decoded && floor.seekAndDecode(target - kCheckBeforeMs, kPrimingBytes + kCheckMarginBytes, reference);
        const size_t at = reference.find(output->kept());
        const bool same = decoded && at != std::string::npos && at % kFrameBytes == 0;
        if (!same) {
            std::printf("%s seek to %lld ms: the PCM from the target is not libavcodec's (%s)\n",
                        isHard ? "hard" : "soft", static_cast<long long>(target),
                        decoded ? "not found in its decoding" : "libavcodec failed");
        }
        figures.equal = figures.equal && same;
    }
    output->arm(-kPrimingMs * 1000, false);  // lets the held write go: nothing is looked for
    pipeline.reset();
    LogEntry::setLogger(nullptr);
    const double softOurs = bench::median(soft.oursMs);
    const double softFloor = bench::median(soft.floorMs);
    const double hardOurs = bench::median(hard.oursMs);
    const double hardFloor = bench::median(hard.floorMs);
    report.expect(soft.equal, "soft seek: the PCM from the target differs from libavcodec's");
    report.expect(hard.equal, "hard seek: the PCM from the target differs from libavcodec's");
    std::printf("seek: %zu soft and %zu hard seeks in a %.0f s FLAC file; the PCM from each target %s\n",
                soft.oursMs.size(), hard.oursMs.size(), seconds, soft.equal && hard.equal ? "equal" : "DIFFERS");
    std::printf("soft seek stages (ms from the call, median): %s, first PCM %s\n",
                stageMedians(*stages, soft.stagesMs).c_str(), bench::number(softOurs).c_str());
    std::printf("hard seek stages (ms from the call, median): %s, first PCM %s\n",
                stageMedians(*stages, hard.stagesMs).c_str(), bench::number(hardOurs).c_str());
    const double wakeUp = bench::median(wakeUps);
    // Why a missed line missed: the hand-overs the floor on one thread never waits for.
    auto handOvers = [&](double ours, double floorMs) {
        const double threaded = floorMs + kHandOvers * wakeUp;
        report.reason("the first PCM comes after " + std::to_string(kHandOvers) +
                      " threads woke in turn (the executor's, the decoding thread, the renderer's), the floor on "
                      "one thread none: a sleeping thread's wake-up took " + bench::number(wakeUp) +
                      " ms (median of " + std::to_string(wakeUps.size()) + " in the same rounds); the floor plus " +
                      std::to_string(kHandOvers) + " of them is " + bench::number(threaded) + " ms, ours " +
                      bench::number(ours / threaded) + " of it");
    };
    if (!report.compare("soft seek to first PCM (median)", softOurs, softFloor, "ms", softOurs / softFloor,
                        bench::atMost(kSoftTarget)))
        handOvers(softOurs, softFloor);
    if (!report.compare("hard seek and play to first PCM (median)", hardOurs, hardFloor, "ms", hardOurs / hardFloor,
                        bench::atMost(kHardTarget))) {
        handOvers(hardOurs, hardFloor);
        const double start = bench::median(threadStarts);
        report.reason("the new track also starts its decoding thread: a thread's start took " + bench::number(start) +
                      " ms to its first run (median, same rounds); the floor plus the wake-ups and that start is " +
                      bench::number(hardFloor + kHandOvers * wakeUp + start) + " ms, ours " +
                      bench::number(hardOurs / (hardFloor + kHandOvers * wakeUp + start)) + " of it");
    }
}

// Takes every write at once and digests it; the digest's CPU is taken off.
class DigestingOutput : public lyrantbench::ImmediateOutput {
public:
    int32_t write(int64_t, const void *data, uint32_t *frames) override {
        if (!data || !frames || *frames == 0) return 0;
        const double started = lyrantbench::threadCpu();
        digest.add(data, *frames * kFrameBytes);
        checkerCpu += lyrantbench::threadCpu() - started;
        return 0;
    }

    lyrantbench::Digest digest;
    double checkerCpu = 0;
};

lyrantbench::Run playFrames(const std::string &url, const std::string &tempDir) {
    lyrantbench::Run run;
    DummyMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    auto output = std::make_shared<DigestingOutput>();
    lt::RecordingPipelineOwner owner;
    auto config = std::make_shared<lt::TempDirConfig>(tempDir);
    const double before = lyrantbench::processCpu();
    {
        auto pipeline = std::make_shared<AudioPipeline>("bench", metrics, output, time, nullptr, owner, config,
                                                        nullptr, nullptr, nullptr);
        auto fetcher = std::make_shared<audioFetchers::DemuxAudioFetcher>(
            url, false, "bench", "bench", pipeline->getExecutedAudioFetcherObserver(),
            Media::Sourcer::PlaybackContextHeaders{}, config, 0, 0);
        run.ok = pipeline->setAudioFetcher(fetcher, std::make_shared<lt::TextToken>("frames")) && pipeline->play() &&
                 owner.waitForState(AudioTrack::STATE_FINISHED, 1, std::chrono::minutes(30));
    }
    run.cpu = lyrantbench::processCpu() - before - output->checkerCpu;
    run.ok = run.ok && owner.calls(lt::RecordingPipelineOwner::Kind::Error).empty();
    run.digest = output->digest;
    return run;
}

void measureFrames(bench::Report &report, const port::testing::TempRoot &root, double seconds) {
    const std::string dir = root.path() + "/hls";
    mkdir(dir.c_str(), 0755);
    mkdir((root.path() + "/tmp").c_str(), 0755);
    const std::string sine = "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
    if (!lt::runFfmpeg({"-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "hls",
                        "-hls_time", "6", "-hls_playlist_type", "vod", "-hls_segment_filename", dir + "/seg%d.ts",
                        dir + "/vod.m3u8"})) {
        report.fail("ffmpeg could not make the HLS stream");
        return;
    }
    Media::Testing::HttpTestServer server(root.path());
    if (!server.running()) {
        report.fail("the loopback server did not start");
        return;
    }
    const std::string url = server.url("/files/hls/vod.m3u8");
    lyrantbench::Run ours;
    lyrantbench::Run peer;
    bool equal = true;
    for (int turn = 0; turn < kTurns; ++turn) {
        const auto engine = playFrames(url, root.path() + "/tmp");
        const auto ffmpeg = lyrantbench::ffmpegRun(
            {"-threads", "1", "-i", url, "-ar", "48000", "-ac", "2", "-f", "s16le", "-"});
        equal = equal && engine.ok && ffmpeg.ok && engine.digest == ffmpeg.digest;
        if (turn == 0 || engine.cpu < ours.cpu) ours = engine;
        if (turn == 0 || ffmpeg.cpu < peer.cpu) peer = ffmpeg;
    }
    report.expect(equal, "frame path: the pipeline's PCM differs from ffmpeg's");
    std::printf("frames: a %.0f s HLS stream (AAC, 6 s MPEG-TS segments) over loopback; outputs %s (%llu and %llu "
                "bytes)\n",
                seconds, equal ? "equal" : "DIFFER", static_cast<unsigned long long>(ours.digest.bytes),
                static_cast<unsigned long long>(peer.digest.bytes));
    report.compare("frame path CPU per audio second", ours.cpu * 1000 / seconds, peer.cpu * 1000 / seconds, "ms",
                   ours.cpu / peer.cpu, bench::atMost(kFramesTarget));
}

}  // namespace

// lyrant_pipeline_bench [MINUTES]: the seek file's and the stream's length
// (5 by default).
int main(int argc, char **argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (minutes <= 0) {
        std::fprintf(stderr, "usage: lyrant_pipeline_bench [MINUTES]\n");
        return 2;
    }
    const double seconds = minutes * 60;
    port::testing::TempRoot root{"lyrantpipebench"};
    bench::Report report;
    const std::string flac =
        lt::makeSignal(root.path(), "long.flac", seconds, kRate, 2, {"-c:a", "flac", "-sample_fmt", "s16"});
    if (flac.empty()) {
        report.fail("ffmpeg could not make the FLAC file");
        return report.exitCode();
    }
    measureSeeks(report, flac, seconds);
    std::fflush(stdout);
    measureFrames(report, root, seconds);
    // A failure says more than a missed target: what it measured is not to be trusted.
    const char *verdict = report.failed() ? "FAILED" : report.missed() != 0 ? "MISSED" : "every target met";
    std::printf("lyrant_pipeline_bench: %s\n", verdict);
    return report.exitCode();
}
